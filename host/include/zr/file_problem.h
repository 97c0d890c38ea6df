// Why a file named by the user cannot be read, in the file system's words, for the line a
// plug-in adds under its own failure message: the host's refusals say only that a load failed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zr {

// "<path>: no such file", "<path>: a folder, not a file", "<path>: not a regular file",
// "<path>: cannot be opened (<reason>)"; empty when it opens for reading.
inline std::string fileOpenProblem(const std::string& path) {
  if (path.empty()) return "no file name given";
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return path + (errno == ENOENT
                       ? ": no such file"
                       : ": cannot be opened (" + std::string(std::strerror(errno)) + ")");
  if (S_ISDIR(status.st_mode)) return path + ": a folder, not a file";
  if (!S_ISREG(status.st_mode)) return path + ": not a regular file";
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return path + ": cannot be opened (" + std::string(std::strerror(errno)) + ")";
  ::close(descriptor);
  return "";
}

// As fileOpenProblem, and "<path>: an empty file" for a file of no bytes.
inline std::string fileReadProblem(const std::string& path) {
  std::string problem = fileOpenProblem(path);
  struct stat status {};
  if (problem.empty() && ::stat(path.c_str(), &status) == 0 && status.st_size == 0)
    problem = path + ": an empty file";
  return problem;
}

// True when both names reach one file: the same device and inode, or, for a file not made
// yet, the same path once resolved (made absolute against the working folder, where a name
// without a folder is read and written, with the links of its existing folders followed before
// any ".." after them is applied, as the system does when it opens the name).
// Never by file name alone: a file of that name in another folder is another file. An empty
// name reaches no file.
inline bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  if (a.empty() || b.empty()) return false;
  std::error_code ignored;
  if (fs::equivalent(a, b, ignored)) return true;
  // Absolute first: weakly_canonical leaves a relative name relative when its first part does
  // not exist yet, so "new.fmr" and "<working folder>/new.fmr" would compare apart. Links are
  // resolved before "..": with "lnk" a link to another folder's "sub", "lnk/../x.fmr" lies
  // beside "sub", not beside "lnk".
  const auto resolved = [](const std::string& name) {
    std::error_code error;
    const fs::path absolute = fs::absolute(name, error);
    fs::path path = fs::weakly_canonical(absolute, error);
    if (error) path = absolute.lexically_normal();
    return path;
  };
  return resolved(a) == resolved(b);
}

}  // namespace zr
