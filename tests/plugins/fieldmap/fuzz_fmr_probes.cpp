// The FMR header probes on arbitrary text: the dimensions or false, every token bounded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fieldmapio.h"

namespace {

// A file of its own for the run's inputs, removed when the run ends.
class ScratchFile {
 public:
  ScratchFile() {
    char name[] = "/tmp/fieldmap_probe_fuzz_XXXXXX.fmr";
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

const std::string& HeaderPath() {
  static const ScratchFile file;
  return file.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = HeaderPath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) return 0;
  morvane::fmrhasfloatdatatype(path.c_str());
  int x = 0, y = 0, slices = 0;
  if (morvane::getfmrdims(path.c_str(), &x, &y, &slices) && (x < 1 || y < 1 || slices < 1))
    std::abort();
  return 0;
}
