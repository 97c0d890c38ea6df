// Library-internal forms of the special functions for routines that hold their arguments in
// double precision.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace detail {

// betai(a, b, x) with x and its complement 1 - x given separately in double, so that a value
// of x near 1 keeps the digits of 1 - x; the variant's argument guards apply as in betai.
float betai_split(float a, float b, double x, double complement);

}  // namespace detail
}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
