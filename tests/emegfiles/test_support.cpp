/*
 * Gives the tests a place on disk and whole-file byte access. Each TempDir makes a fresh folder
 * under TMPDIR, or under /tmp when TMPDIR is unset or empty, and removes it with all its contents
 * when it goes out of scope. The read and write helpers move whole files in binary mode. When
 * AddressSanitizer is on, the same file also caps how large a single allocation may be.
 */
#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Under AddressSanitizer any allocation beyond 256 MiB ends the test program: a reader
// that lets a hostile count drive an allocation fails loudly instead of passing quietly.
#if defined(__SANITIZE_ADDRESS__)
#define EMEGTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EMEGTEST_ASAN 1
#endif
#endif
#ifdef EMEGTEST_ASAN
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=256:allocator_may_return_null=0";
}
#endif

namespace emegtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one. mkdtemp replaces the six trailing X characters
  // with a unique name.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/emegfiles-XXXXXX";
  // mkdtemp rewrites its argument in place, so the pattern is copied into a writable buffer that
  // ends in a NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot create a temporary folder");
  dir_ = buffer.data();
}

// The error_code overload is used so that a failed removal never throws from the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that is missing or unreadable gives an empty Bytes rather than an error.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // The stream state is checked after the write, so a failed open and a short write both throw. An
  // existing file is truncated first.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

}  // namespace emegtest
