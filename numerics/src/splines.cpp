#include "numerics/splines.h"

#include "work_arrays.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

#if defined(ZR_NUMERICS_VARIANT_A)
namespace {

bool natural(float slope) {
  return static_cast<double>(slope) > 0.99e30;
}

// The tridiagonal system of the spline's second derivatives, decomposed downwards and solved
// upwards; Real is the precision of the carried intermediates.
template <class Real>
void second_derivatives(float* x, float* y, int n, float slope0, float slope1, float* d2) {
  detail::WorkVector<float> u(0, n - 2);
  if (natural(slope0)) {
    d2[0] = u[0] = 0;
  } else {
    d2[0] = -0.5f;
    const float h = x[1] - x[0];
    u[0] = static_cast<float>((Real(3) / h) * ((y[1] - y[0]) / h - slope0));
  }
  for (int i = 1; i <= n - 2; ++i) {
    const float sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const float p = sig * d2[i - 1] + 2;
    d2[i] = static_cast<float>((Real(sig) - 1) / p);
    const float jump =
        (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = static_cast<float>((Real(6) * jump / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p);
  }
  float qe = 0, ue = 0;
  if (!natural(slope1)) {
    qe = 0.5f;
    const float h = x[n - 1] - x[n - 2];
    ue = static_cast<float>((Real(3) / h) * (slope1 - (y[n - 1] - y[n - 2]) / h));
  }
  d2[n - 1] = (ue - qe * u[n - 2]) / (qe * d2[n - 2] + 1);
  for (int k = n - 2; k >= 0; --k) d2[k] = d2[k] * d2[k + 1] + u[k];
}

}  // namespace

void spline(float* x, float* y, int n, float slope0, float slope1, float* d2) {
  second_derivatives<float>(x, y, n, slope0, slope1, d2);
}

void spline_grid(float* x, float* y, int n, float slope0, float slope1, float* d2) {
  second_derivatives<double>(x, y, n, slope0, slope1, d2);
}

void splint(float* xs, float* ys, float* d2, int n, float x, float* y) {
  // Downward scan for the interval; kept inside the table so that the last knot and points
  // beyond either end use an end interval instead of indices outside it.
  int lo = n - 2;
  while (lo > 0 && xs[lo] > x) --lo;
  const int hi = lo + 1;
  const float h = xs[hi] - xs[lo];
  const float a = (xs[hi] - x) / h, b = (x - xs[lo]) / h;
  *y =
      a * ys[lo] + b * ys[hi] + ((a * a * a - a) * d2[lo] + (b * b * b - b) * d2[hi]) * (h * h) / 6;
}

void splint_grid(float* xs, float* ys, float* d2, int n, float x, float* y) {
  // Same as truncating and testing lo < 0 or lo + 1 >= n, without converting an x far outside.
  if (!(x > -1.0f && x < static_cast<float>(n - 1))) {
    *y = 0;
    return;
  }
  const int lo = x < 0 ? 0 : static_cast<int>(x), hi = lo + 1;
  const float h = xs[hi] - xs[lo];
  const float a = (xs[hi] - x) / h, b = (x - xs[lo]) / h;
  const float curve = ((a * a * a - a) * d2[lo] + (b * b * b - b) * d2[hi]) * (h * h);
  *y = static_cast<float>(double(a * ys[lo] + b * ys[hi]) + curve / 6.0);
}
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
