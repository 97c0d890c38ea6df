// Fuzz targets hand their input to the readers as a file: one scratch file per process,
// rewritten for every input, on disk or in memory.
#pragma once

#include <sys/mman.h>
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

// A file that lives in memory only (no disk, no folder), reached by a path the readers open
// like any other; rewritten for every input.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(memfd_create(name, 0)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void Write(const uint8_t* data, size_t size) const {
    if (ftruncate(fd_, 0) != 0 ||
        (size && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)))
      std::abort();
  }
  const char* c_str() const { return path_.c_str(); }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

inline void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
}

}  // namespace emegfuzz
