// Fuzz targets hand their input to the readers as a file: one scratch file per process,
// rewritten for every input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace emegfuzz {

// A fresh path in the temporary folder, removed when the process ends.
class ScratchFile {
 public:
  explicit ScratchFile(const char* suffix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/emegfuzz-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    std::remove(pattern.c_str());
    path_ = pattern + suffix;
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  const char* c_str() const { return path_.c_str(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
}

}  // namespace emegfuzz
