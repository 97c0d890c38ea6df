// Fuzz target: any bytes as the header of a design matrix file.
#include <cstdint>
#include <sstream>
#include <string>

#include "MLRRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const auto count = mlr::sdmDataPoints(in);
  if (count && *count < 0) __builtin_trap();
  return 0;
}
