// Inner loops of the similarity core. Sums run over four interleaved partial sums, which keeps
// the rounding error low and lets the compiler use vector registers without reassociating
// anything itself; the result is the same for the same data wherever it lies in memory.
#pragma once

#include <cmath>
#include <cstddef>

namespace mdss::kernels {

inline double sum(const double* a, std::size_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += a[k];
    s1 += a[k + 1];
    s2 += a[k + 2];
    s3 += a[k + 3];
  }
  for (; k < n; ++k) s0 += a[k];
  return (s0 + s1) + (s2 + s3);
}

// Dot products of a with b[0..J-1] over n elements. Every product is accumulated the same
// way (even and odd elements apart, added at the end) whichever slot it takes, so the product
// of two equal vectors equals each one's sum of squares bit for bit.
template <int J>
inline void dots(const double* a, const double* const* b, std::size_t n, double* out) {
  double even[J] = {}, odd[J] = {};
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2) {
    const double a0 = a[k], a1 = a[k + 1];
    for (int s = 0; s < J; ++s) {
      even[s] += a0 * b[s][k];
      odd[s] += a1 * b[s][k + 1];
    }
  }
  if (k < n)
    for (int s = 0; s < J; ++s) even[s] += a[k] * b[s][k];
  for (int s = 0; s < J; ++s) out[s] = even[s] + odd[s];
}

struct CentredSums {
  double xx, yy, xy;
};

// Sums of (x - mx)^2, (y - my)^2 and (x - mx)(y - my).
inline CentredSums centredSums(const double* x, const double* y, std::size_t n, double mx,
                               double my) {
  CentredSums s[2] = {};
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2)
    for (std::size_t l = 0; l < 2; ++l) {
      const double dx = x[k + l] - mx, dy = y[k + l] - my;
      s[l].xx += dx * dx;
      s[l].yy += dy * dy;
      s[l].xy += dx * dy;
    }
  for (; k < n; ++k) {
    const double dx = x[k] - mx, dy = y[k] - my;
    s[0].xx += dx * dx;
    s[0].yy += dy * dy;
    s[0].xy += dx * dy;
  }
  return {s[0].xx + s[1].xx, s[0].yy + s[1].yy, s[0].xy + s[1].xy};
}

// Pearson's r from centred sums: 0 when the root is not a positive finite number, and never
// past +-1 (rounding of nearly collinear data can put the quotient an ulp beyond).
inline double correlation(double xy, double xx, double yy) {
  const double root = std::sqrt(xx * yy);
  if (!(root > 0.0) || !std::isfinite(root)) return 0.0;
  const double r = xy / root;
  if (std::isnan(r)) return 0.0;
  return r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
}

}  // namespace mdss::kernels
