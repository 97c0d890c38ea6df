// Checked binary file input and output shared by the file formats of this library.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "emegfiles/file.h"
#include "zr/whole_file.h"

namespace emegfiles {

// Large transfers are split so that no single call depends on the C library
// handling byte counts beyond what a 32-bit size could hold.
constexpr size_t kMaxChunkBytes = size_t{1} << 30;

inline bool ReadExact(FILE* f, void* dst, size_t bytes) {
  auto* p = static_cast<unsigned char*>(dst);
  while (bytes > 0) {
    const size_t n = bytes < kMaxChunkBytes ? bytes : kMaxChunkBytes;
    if (std::fread(p, 1, n, f) != n) return false;
    p += n;
    bytes -= n;
  }
  return true;
}

inline bool WriteExact(FILE* f, const void* src, size_t bytes) {
  auto* p = static_cast<const unsigned char*>(src);
  while (bytes > 0) {
    const size_t n = bytes < kMaxChunkBytes ? bytes : kMaxChunkBytes;
    if (std::fwrite(p, 1, n, f) != n) return false;
    p += n;
    bytes -= n;
  }
  return true;
}

inline bool FileSize(FILE* f, uint64_t* size) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || st.st_size < 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// True when the stream is open on a regular file (not a folder, a device or a pipe).
inline bool IsRegularFile(FILE* f) {
  struct stat st;
  return f && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

// True when the path names the file the stream is open on (same device and inode).
inline bool IsSameFile(FILE* open, const char* path) {
  const auto a = FileIdOf(open), b = FileIdOf(path);
  return a && b && *a == *b;
}

inline bool MulOverflows(uint64_t a, uint64_t b, uint64_t* out) {
  return __builtin_mul_overflow(a, b, out);
}
inline bool AddOverflows(uint64_t a, uint64_t b, uint64_t* out) {
  return __builtin_add_overflow(a, b, out);
}

// Sequential reader that knows how many bytes the file still holds, so that counts read
// from the file can be checked before they size an allocation.
class FileReader {
 public:
  FileReader(FILE* f, uint64_t size) : f_(f), size_(size) {}

  uint64_t Position() const { return pos_; }
  uint64_t Remaining() const { return pos_ <= size_ ? size_ - pos_ : 0; }
  // True when n elements of elementSize bytes still fit in the file.
  bool Holds(uint64_t n, uint64_t elementSize) const {
    uint64_t bytes;
    return !MulOverflows(n, elementSize, &bytes) && bytes <= Remaining();
  }

  bool Bytes(void* dst, uint64_t bytes) {
    if (bytes > Remaining() || !ReadExact(f_, dst, static_cast<size_t>(bytes))) return false;
    pos_ += bytes;
    return true;
  }
  template <class T>
  bool Value(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    return Bytes(&v, sizeof(T));
  }

  // A name stored as its characters and one NUL: at most 512 bytes are consumed and at
  // most 511 characters kept; the result is always terminated.
  bool Name(char (&name)[512]) {
    size_t kept = 0;
    for (int i = 0; i < 512; ++i) {
      char c;
      if (!Value(c)) return false;
      if (c == '\0') break;
      if (kept < 511) name[kept++] = c;
    }
    name[kept] = '\0';
    return true;
  }

 private:
  FILE* f_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

// Sequential writer that remembers the first failure.
class FileWriter {
 public:
  explicit FileWriter(FILE* f) : f_(f) {}
  bool ok() const { return ok_; }
  uint64_t Written() const { return written_; }

  void Bytes(const void* src, uint64_t bytes) {
    if (ok_) ok_ = WriteExact(f_, src, static_cast<size_t>(bytes));
    if (ok_) written_ += bytes;
  }
  template <class T>
  void Value(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    Bytes(&v, sizeof(T));
  }
  // Characters up to the first NUL, at most 511, then one NUL.
  void Name(const char* name) {
    const size_t n = name ? strnlen(name, 511) : 0;
    Bytes(name, n);
    Value('\0');
  }

 private:
  FILE* f_;
  bool ok_ = true;
  uint64_t written_ = 0;
};

// A file written from start to end goes through a zr::WholeFile: these two tell the caller, when
// it asks, which file failed and the system's reason ("<path>: No space left on device").
inline bool Opened(const zr::WholeFile& file, std::string* problem) {
  if (file.ok()) return true;
  if (problem) *problem = file.problem();
  return false;
}
// Renames the file over its target once every byte is there; otherwise nothing is left of it.
inline bool Committed(zr::WholeFile& file, std::string* problem) {
  if (file.commit()) return true;
  if (problem) *problem = file.problem();
  return false;
}

// Copies at most width - 1 characters and always terminates.
inline void BoundedCopy(char* dst, size_t width, const char* src) {
  const size_t n = src ? strnlen(src, width - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  std::memset(dst + n, 0, width - n);
}

}  // namespace emegfiles
