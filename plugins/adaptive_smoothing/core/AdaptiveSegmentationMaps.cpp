// The map the segmentation starts from, the statistics and degrees of freedom it needs, and the
// value written for a labelled voxel.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "AdaptiveSegmentation.h"

namespace asp {

// Returns the minimum, maximum and mean of the n values; the ±1e21 starts give way to the first
// element. For example, {2, -1, 5} gives {-1, 5, 2}.
std::array<float, 3> fp_stats(const float* a, int n) {
  float minimum = 1e21f, maximum = -1e21f, sum = 0;
  for (int i = 0; i < n; ++i) {
    if (a[i] < minimum) minimum = a[i];
    if (a[i] > maximum) maximum = a[i];
    sum += a[i];
  }
  return {minimum, maximum, sum / float(n)};
}

// betas holds nP planes of nvox values each, one after another. Voxel v gets the sum over j of
// plane j's value times c[j].
std::vector<float> calcSPM(const float* betas, const float* c, int nvox, int nP) {
  std::vector<float> y(nvox, 0.0f);
  for (int j = 0; j < nP; ++j) {
    const float* beta = betas + std::int64_t(j) * nvox;
    for (int v = 0; v < nvox; ++v) y[v] += beta[v] * c[j];
  }
  return y;
}

// Lag 0 returns df as it is. Otherwise a is built from X, M's diagonal and c, and its lag-p
// autocorrelation rho shrinks df by 1 + 2rho²: rho 0.5 gives df / 1.5.
float effectiveDF(float df, float** X, float** M, const float* c, int nt, int nP, int p) {
  if (p == 0) return df;
  std::vector<float> a(nt, 0.0f);
  for (int t = 0; t < nt; ++t)
    for (int j = 0; j < nP; ++j) a[t] += X[t][j] * M[j][j] * c[j];
  float lagged = 0, power = 0;
  for (int t = p; t < nt; ++t) lagged += a[t - p] * a[t];
  for (int t = 0; t < nt; ++t) power += a[t] * a[t];
  const float rho = lagged / power;
  return df / (1 + 2 * rho * rho);
}

// Unlabelled voxels give 0. A labelled voxel keeps theta unless its magnitude is below thr, when
// it gets thr itself: thr 2 and theta -1 give 2.
float outputValue(int label, float theta, float thr) {
  if (label == 0) return 0;
  return std::fabs(theta) < thr ? thr : theta;
}

}  // namespace asp
