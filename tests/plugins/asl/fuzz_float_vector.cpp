// The fixed-format number reader on arbitrary files: the first two bytes choose the digit
// counts, the rest is the file. False or values in the destination, never an access outside.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ASLRoutines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int intDigits = data[0] % 8, fracDigits = data[1] % 8;
  static const std::string path = "/tmp/zr_asl_vector_fuzz_" + std::to_string(::getpid()) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data + 2, 1, size - 2, f) == size - 2;
  std::fclose(f);
  if (!written) return 0;
  std::vector<float> values(4);
  asl::ReadFloatVectorFromTxt(path.c_str(), values.data(), 4, 1, intDigits, fracDigits);
  return 0;
}
