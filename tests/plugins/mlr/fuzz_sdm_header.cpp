// Fuzz target: any bytes as a design matrix file, read for its data-point count and for what
// in it is not a design matrix.
#include <cstdint>
#include <sstream>
#include <string>

#include "MLRRun.h"
#include "MLRSdmFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  const auto count = mlr::sdmDataPoints(in);
  if (count && *count < 0) __builtin_trap();
  std::istringstream again(text);
  (void)mlr::sdmProblem(again);
  return 0;
}
