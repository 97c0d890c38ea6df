// The NIfTI load path on arbitrary bytes written to a ".nii" file: an image or status 92,
// never an allocation the file does not back, never a read past it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datahandler.h"
#include "fieldmapio.h"

namespace {

// A file of its own for the run's inputs, removed when the run ends.
class ScratchFile {
 public:
  ScratchFile() {
    char name[] = "/tmp/fieldmap_nifti_fuzz_XXXXXX.nii";
    const int fd = mkstemps(name, 4);
    if (fd < 0) std::abort();
    close(fd);
    path_ = name;
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& ImagePath() {
  static const ScratchFile file;
  return file.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ImagePath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) return 0;
  morvane::datahandler<double> image;
  const bool loaded = morvane::getdatafromfile(path, 1, &image, nullptr);
  if (loaded != (image.status == morvane::STATUS_VALID)) std::abort();
  if (loaded) {
    if (image.data == nullptr || image.nvox != image.nx * image.ny * image.nz * image.nt)
      std::abort();
    volatile double sum = 0;
    for (std::int64_t i = 0; i < image.nvox; ++i) sum = sum + image.data[i];
  }
  return 0;
}
