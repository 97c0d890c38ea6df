// The VMR histogram's own reader on arbitrary bytes: either no histogram (-1), or every voxel
// the header announces, all present in the file, counted once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "fuzz_scratch_file.h"
#include "histograms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fieldmap_fuzz::ScratchFile file("/tmp/fieldmap_vmrhist_fuzz_XXXXXX.vmr");
  if (!file.Write(data, size)) return 0;
  const auto counts = morvane::makehistogramvmr(file.path().c_str(), 16);
  if (counts.size() == 1 && counts[0] == -1) {
    if (size >= 8) {
      const std::uint64_t n = std::uint64_t(data[2] | data[3] << 8) * (data[4] | data[5] << 8) *
                              (data[6] | data[7] << 8);
      if (n <= size - 8) std::abort();  // the voxels were there
    }
    return 0;
  }
  if (size < 8 || counts.size() != 16) std::abort();
  const std::uint64_t n =
      std::uint64_t(data[2] | data[3] << 8) * (data[4] | data[5] << 8) * (data[6] | data[7] << 8);
  if (n > size - 8 || std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}) != n)
    std::abort();
  return 0;
}
