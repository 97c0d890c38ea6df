// A file of its own for a fuzz run's inputs (the readers under test take a path), removed
// when the run ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fieldmap_fuzz {

class ScratchFile {
 public:
  // `pattern` ends in "XXXXXX" followed by a 4-character extension.
  explicit ScratchFile(std::string pattern) {
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) std::abort();
    close(fd);
    path_ = pattern;
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // The bytes written as the whole file; false when that failed. No bytes leave the file empty
  // (and data may then be null, which fwrite must not be given).
  bool Write(const uint8_t* data, size_t size) const {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace fieldmap_fuzz
