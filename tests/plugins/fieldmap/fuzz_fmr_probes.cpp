// The FMR header probes on arbitrary text: the dimensions or false, every token bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fieldmapio.h"
#include "fuzz_scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fieldmap_fuzz::ScratchFile file("/tmp/fieldmap_probe_fuzz_XXXXXX.fmr");
  if (!file.Write(data, size)) return 0;
  morvane::fmrhasfloatdatatype(file.path().c_str());
  int x = 0, y = 0, slices = 0;
  if (morvane::getfmrdims(file.path().c_str(), &x, &y, &slices) && (x < 1 || y < 1 || slices < 1))
    std::abort();
  return 0;
}
