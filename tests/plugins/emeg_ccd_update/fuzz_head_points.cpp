// Arbitrary bytes as a DAT or SFH file: every line read holds at most the line limit, and
// every field parsed from it stays within the line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EMEGCCDUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/zr_head_points_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (written) {
    emeg_ccd::TextLines file;
    std::string line;
    if (file.Open(path)) {
      while (file.Next(line)) {
        if (line.size() > emeg_ccd::kMaxLineLength) __builtin_trap();
        if (emeg_ccd::ParseDatLine(line).label.size() > line.size()) __builtin_trap();
        if (emeg_ccd::ParseSfhPoint(line).label.size() > line.size()) __builtin_trap();
        if (auto count = emeg_ccd::ParseSfhCount(line); count && *count < 0) __builtin_trap();
      }
    }
  }
  std::remove(path);
  return 0;
}
