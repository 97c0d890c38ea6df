// The acquisition parameters the correction steps share.
#pragma once

#include <cstdint>

namespace morvane {

struct fieldmapparams {
  double bandwidth = 0.0;       // Hz per pixel along the phase-encoding direction
  double echotimediff = 0.0;    // echo-time difference, seconds
  std::int32_t pedir = 0;       // 1 +x, 2 -x, 3 +y, 4 -y, 5 +z, 6 -z
  std::int32_t applytwopi = 0;  // 1: multiply the bandwidth by 2 pi
  std::int32_t status = 0;      // 89 valid, 91 cancelled
};

}  // namespace morvane
