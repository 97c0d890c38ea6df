// ReadFloatMatrixFromRtc on arbitrary bytes: a false result or a filled matrix, never a read
// or write outside the caller's rows and columns.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "numerics/numerics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/zr_rtc_fuzz_" + std::to_string(::getpid()) + ".rtc";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;
  } else {
    return 0;
  }
  // Fewer columns than some files declare, and a few rows, to exercise both refusals.
  for (int cols : {3, 9}) {
    float** m = numerics::matrix(0, 3, 0, cols - 1);
    try {
      numerics::ReadFloatMatrixFromRtc(const_cast<char*>(path.c_str()), m, 4, cols);
    } catch (...) {
      numerics::free_matrix(m, 0, 3, 0, cols - 1);
      throw;
    }
    numerics::free_matrix(m, 0, 3, 0, cols - 1);
  }
  return 0;
}
