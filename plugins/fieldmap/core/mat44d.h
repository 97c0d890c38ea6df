// The 4 x 4 double matrix of the fieldmap plug-in: 16 doubles, row-major, element (r, c) at
// index 4 * r + c. Held by value, so a matrix always has exactly one owner.
#pragma once

#include <array>

namespace morvane {

using mat44d = std::array<double, 16>;

}  // namespace morvane
