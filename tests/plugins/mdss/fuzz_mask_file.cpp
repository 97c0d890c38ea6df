// Fuzz target: any bytes as a mask file the host refused, read for the reason against the
// grid of box (0, 6, 0, 3, 0, 3) at resolution 3.
#include <cstdint>
#include <sstream>
#include <string>

#include "MDSSMaskFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  mdss::MaskGrid grid;
  const std::int32_t box[6] = {0, 6, 0, 3, 0, 3};
  for (int i = 0; i < 6; ++i) grid.box[i] = box[i];
  grid.resolution = 3;
  (void)mdss::maskFileProblem(in, size, grid, "the maps' grid");
  return 0;
}
