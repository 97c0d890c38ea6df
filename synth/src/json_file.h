// Writing the generators' JSON files (the truth beside every data set).
#pragma once

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace zr::synth {

// The failure to write `path`, with the system's reason when it left one in errno.
inline std::runtime_error CannotWrite(const std::string& path) {
  const int error = errno;
  return std::runtime_error("cannot write " + path + ": " +
                            (error != 0 ? std::strerror(error) : "the file is incomplete"));
}

// Writes `j` with the given indent and a final line end; throws CannotWrite when the file
// cannot be written whole.
inline void WriteJsonFile(const nlohmann::json& j, const std::string& path, int indent) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << j.dump(indent) << '\n';
  out.close();
  if (!out) throw CannotWrite(path);
}

}  // namespace zr::synth
