// 0-based cubic splines (variant A).
//
// Tables are n floats each: abscissae xs in increasing order, values ys and the second
// derivatives d2. An end slope above 9.9e29 gives a natural end (second derivative 0); pass
// 1e30 for that.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

#if defined(ZR_NUMERICS_VARIANT_A)
// Second derivatives d2[0..n-1] (n >= 2) of the cubic spline through (x[i], y[i]) with the
// given end slopes, in single precision.
void spline(float* x, float* y, int n, float slope0, float slope1, float* d2);
// The same with the end terms, the elimination factors and right-hand sides carried in double.
void spline_grid(float* x, float* y, int n, float slope0, float slope1, float* d2);
// Spline value at x for xs[0] <= x <= xs[n-1]; outside, the end interval's cubic is
// extrapolated rather than reading past the table.
void splint(float* xs, float* ys, float* d2, int n, float x, float* y);
// Spline value at x on the unit grid xs = 0, 1, ..., n-1: the interval starts at x truncated
// toward zero; 0 when that interval is not inside the table (also at x = n-1).
void splint_grid(float* xs, float* ys, float* d2, int n, float x, float* y);
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
