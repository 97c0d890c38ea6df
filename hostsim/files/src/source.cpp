/*
 * Provides byte sources that serve reads of an exact range, either from memory or from an open
 * file, and a helper that writes a byte span as one whole file. Each read checks the requested
 * range against the source's size first, so a request past the end fails rather than reading
 * short. FileSource measures the file once when it is opened, keeps the handle and closes it when
 * destroyed.
 */
#include "zrfiles/source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "zr/whole_file.h"

namespace zrfiles {

bool MemorySource::read(std::uint64_t offset, void* out, std::size_t n) {
  // Tests n against size - offset rather than offset + n, so a huge n cannot wrap around: offset 8
  // with n 4 on 10 bytes fails.
  if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
  // A zero-byte read succeeds even at offset == size and never touches the buffer pointers.
  if (n != 0) std::memcpy(out, bytes_.data() + offset, n);
  return true;
}

std::unique_ptr<FileSource> FileSource::open(const std::string& path, std::string& error) {
  std::error_code code;
  // Checked first so a folder gets its own message; the error code is ignored, so a failed check
  // simply falls through to fopen.
  if (std::filesystem::is_directory(path, code)) {
    error = "cannot read " + path + ": it is a folder";
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (std::fseek(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    error = "cannot read " + path;
    return nullptr;
  }
  // The size is taken once here; later reads are bounded by it even if the file grows.
  long size = std::ftell(file);
  if (size < 0) {
    std::fclose(file);
    error = "cannot read " + path;
    return nullptr;
  }
  return std::unique_ptr<FileSource>(new FileSource(file, static_cast<std::uint64_t>(size)));
}

FileSource::~FileSource() {
  std::fclose(file_);
}

bool FileSource::read(std::uint64_t offset, void* out, std::size_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  // fseeko takes an off_t, so offsets beyond the range of long still reach their position.
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, n, file_) == n;
}

bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::string& error) {
  const std::string problem = zr::writeWholeFile(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (problem.empty()) return true;
  error = "cannot write " + problem;
  return false;
}

}  // namespace zrfiles
