// The NIfTI load path on arbitrary bytes written to a ".nii" file: an image or status 92,
// never an allocation the file does not back, never a read past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "datahandler.h"
#include "fieldmapio.h"
#include "fuzz_scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fieldmap_fuzz::ScratchFile file("/tmp/fieldmap_nifti_fuzz_XXXXXX.nii");
  if (!file.Write(data, size)) return 0;
  morvane::datahandler<double> image;
  const bool loaded = morvane::getdatafromfile(file.path(), 1, &image, nullptr);
  if (loaded != (image.status == morvane::STATUS_VALID)) std::abort();
  if (loaded) {
    if (image.data == nullptr || image.nvox != image.nx * image.ny * image.nz * image.nt)
      std::abort();
    volatile double sum = 0;
    for (std::int64_t i = 0; i < image.nvox; ++i) sum = sum + image.data[i];
  }
  return 0;
}
