// Writing the generators' files (the JSON truth beside every data set, the plain files written
// as a plain open writes them), and the message a failed write gives: "cannot write <path>:
// <reason>", the reason the writer itself met.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zr::synth {

// The failure to write `path` with the system's reason for `error`, the error number taken
// from the call that failed (errno read later may belong to another call, or be gone).
inline std::runtime_error CannotWrite(const std::string& path, int error) {
  return std::runtime_error("cannot write " + path + ": " +
                            (error != 0 ? std::strerror(error) : "the file is incomplete"));
}

// The failure a writer told in its own words, "<path>: <reason>" (zr::WholeFile::problem(),
// the `problem` of the emegfiles writers).
inline std::runtime_error WriterFailure(const std::string& problem) {
  return std::runtime_error("cannot write " + problem);
}

// A write through the host's file code (zrfiles), whose error already reads "cannot write
// <path>: <reason>" (or names the file and what was refused before any write).
inline void Written(bool ok, const std::string& error) {
  if (!ok) throw std::runtime_error(error);
}

// Writes `bytes` as the file `path`, as a plain open for writing does (made, or cut to nothing
// and written over); throws CannotWrite with the reason of the call that failed.
inline void WritePlainFile(const std::string& path, std::string_view bytes) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw CannotWrite(path, errno);
  errno = 0;
  bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int error = whole ? 0 : errno;
  // What is still buffered goes out on closing: its failure counts when fwrite took everything.
  errno = 0;
  if (std::fclose(file) != 0 && whole) {
    whole = false;
    error = errno;
  }
  if (!whole) throw CannotWrite(path, error);
}

// Writes `j` with the given indent and a final line end; throws CannotWrite when the file
// cannot be written whole.
inline void WriteJsonFile(const nlohmann::json& j, const std::string& path, int indent) {
  WritePlainFile(path, j.dump(indent) + '\n');
}

}  // namespace zr::synth
