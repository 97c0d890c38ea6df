// Squares taken in single precision on purpose: several routines square an intermediate value
// after rounding it to float, and their results depend on that rounding.
#pragma once

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace detail {

inline float square_in_float(double v) {
  const float f = static_cast<float>(v);
  return f == 0.0f ? 0.0f : f * f;
}

}  // namespace detail
}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
