// Files as every part of the project opens and closes them: an owning stream pointer, a close
// that reports whether everything written reached the file, and the identity (device and
// inode) that tells whether two paths name one file.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace emegfiles {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

inline FilePtr OpenFile(const char* path, const char* mode) {
  return FilePtr(path ? std::fopen(path, mode) : nullptr);
}

// Closes the file and reports whether everything written reached it (a full disk often
// shows only when the buffer is flushed).
inline bool CloseChecked(FilePtr& file) {
  FILE* f = file.release();
  if (!f) return false;
  const bool ok = std::fflush(f) == 0 && !std::ferror(f);
  return (std::fclose(f) == 0) && ok;
}

// Two names of one file (a second path, "./", a symbolic or hard link) share this.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

inline std::optional<FileId> FileIdOf(FILE* open) {
  struct stat st;
  if (!open || fstat(fileno(open), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Empty when nothing exists at the path (a link is followed).
inline std::optional<FileId> FileIdOf(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace emegfiles
