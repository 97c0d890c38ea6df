/*
 * Builds a curve from two gamma densities on a grid of nBins steps per TR, reads it once per TR,
 * and scales it so its largest magnitude is 1.
 */
#include "numerics/response.h"

#include <cmath>

#include "numerics/special.h"
#include "work_arrays.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

#if defined(ZR_NUMERICS_VARIANT_A)
int gammapdf(int n, double* t, double h, double l, double* out) {
  // The density is formed in log space with shape h and rate l; points at or before zero give 0.
  const double log_norm = h * std::log(l) - gammln(h);
  for (int i = 0; i < n; ++i)
    out[i] = t[i] > 0 ? std::exp(log_norm + (h - 1) * std::log(t[i]) - l * t[i]) : 0;
  return 1;
}

int twogammaHRF(float TR, float* p, int nBins, double* out) {
  const double dt = static_cast<double>(TR) / nBins;
  const int last = static_cast<int>(p[6] / dt);
  detail::WorkVector<double> u(0, last), g1(0, last), g2(0, last);
  for (int i = 0; i <= last; ++i) u[i] = i - p[5] / dt;
  gammapdf(last + 1, u.get(), p[0] / p[2], dt / p[2], g1.get());
  gammapdf(last + 1, u.get(), p[1] / p[3], dt / p[3], g2.get());
  // NaN p[4] also takes this branch, which keeps only the negated second density.
  const bool undershoot_only = !(p[4] >= 0.001f);
  const int samples = static_cast<int>(p[6] / TR) + 1;
  double lo = 100, hi = -100;
  for (int k = 0; k < samples; ++k) {
    // For example, TR 2 and nBins 16 give dt 0.125; with p[6] 32, last is 256 and there are 17
    // samples, and k 16 reads index 256.
    const long i = static_cast<long>(k) * nBins;
    out[k] = i <= last ? (undershoot_only ? -g2[i] : g1[i] - g2[i] / p[4]) : 0;
    if (out[k] < lo) lo = out[k];
    if (out[k] > hi) hi = out[k];
  }
  const double s = std::fabs(lo) > std::fabs(hi) ? std::fabs(lo) : std::fabs(hi);
  // A curve whose largest magnitude is under 0.0001 is left unscaled.
  if (s >= 0.0001)
    for (int k = 0; k < samples; ++k) out[k] /= s;
  return 1;
}
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
