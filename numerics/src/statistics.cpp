/*
 * Descriptive statistics, rank and two-sample tests, and incremental correlation and regression on
 * float data. Most routines read 1-based arrays, while bubbleSort, bubbleSortInd and the vector in
 * medvar are 0-based. The incremental forms keep all their state in the caller's n and running
 * sums, and each call adds one pair.
 */
#include "numerics/statistics.h"

#include <cmath>
#include <utility>
#include <vector>

#include "numerics/sorting.h"
#include "numerics/special.h"
#include "work_arrays.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

float as_float(unsigned long n) {
  return static_cast<float>(n);
}

// Pearson's r from centred sums; root_in_double takes the root of the float product in double.
float correlation(float* x, float* y, unsigned long n, bool root_in_double) {
  // Two passes: means first, then centred sums. The result is 0 for n = 0, and also when the
  // denominator is not positive, as with a constant series or NaN.
  if (n == 0) return 0;
  float mx = 0, my = 0;
  for (unsigned long j = 1; j <= n; ++j) {
    mx += x[j];
    my += y[j];
  }
  mx /= as_float(n);
  my /= as_float(n);
  float sxx = 0, syy = 0, sxy = 0;
  for (unsigned long j = 1; j <= n; ++j) {
    const float dx = x[j] - mx, dy = y[j] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  const float product = sxx * syy;
  const float den = std::sqrt(product);
  if (!(den > 0)) return 0;
  return root_in_double ? static_cast<float>(sxy / std::sqrt(static_cast<double>(product)))
                        : sxy / den;
}

// One pair into the running sums and co-moments. The co-moments gain the product of the
// deviations from the previous and the updated means, n/(n-1) times the product of the
// deviations from the updated ones, which keeps them exact for any data.
void accumulate(float x, float y, float& n, float& sx, float& sy, float& sxx, float& syy,
                float& sxy) {
  n += 1;
  sx += x;
  sy += y;
  // The first pair only starts the sums. With x = 1 then 3, the second call has mean 2, dx = 1 and
  // f = 2, so sxx becomes 2 = (1-2)² + (3-2)².
  if (n <= 1) return;
  const float dx = x - sx / n, dy = y - sy / n, f = n / (n - 1);
  sxx += f * dx * dx;
  syy += f * dy * dy;
  sxy += f * dx * dy;
}

}  // namespace

// The variance is computed in two passes. ep, the sum of deviations, corrects the rounding left in
// the mean, and the result is divided by n - 1.
void avevar(float* data, unsigned long n, float* ave, float* var) {
  float s = 0;
  for (unsigned long j = 1; j <= n; ++j) s += data[j];
  const float mean = s / as_float(n);
  float ep = 0, ss = 0;
  for (unsigned long j = 1; j <= n; ++j) {
    const float d = data[j] - mean;
    ep += d;
    ss += d * d;
  }
  *ave = mean;
  *var = (ss - ep * ep / as_float(n)) / (as_float(n) - 1);
}

void medvar(float* data, unsigned long n, float* med, float* var) {
  if (n == 0) {  // no middle value to read
    *med = *var = std::nanf("");
    return;
  }
  std::vector<float> sorted(data + 1, data + 1 + n);
  bubbleSort(sorted.data(), static_cast<int>(n));
  // For odd n the middle entry is used; for n = 4 it is the mean of sorted[1] and sorted[2].
  const float middle = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  float ep = 0, ss = 0;
  for (float v : sorted) {
    const float d = v - middle;
    ep += d;
    ss += d * d;
  }
  *med = middle;
  *var = (ss - ep * ep / as_float(n)) / (as_float(n) - 1);
}

// w must already be sorted ascending (1-based). Each entry is replaced by its rank, ties get their
// mean rank, and t³ - t is added to *s for each tie group. For w = {1, 2, 2, 5}, the ranks are 1,
// 2.5, 2.5, 4 and s = 6.
void crank(unsigned long n, float* w, float* s) {
  *s = 0;
  unsigned long j = 1;
  while (j < n) {
    if (w[j + 1] != w[j]) {
      w[j] = static_cast<float>(j);
      ++j;
      continue;
    }
    unsigned long jt = j + 1;
    while (jt <= n && w[jt] == w[j]) ++jt;
    const float rank = 0.5f * static_cast<float>(j + jt - 1);
    for (unsigned long k = j; k < jt; ++k) w[k] = rank;
    const float t = static_cast<float>(jt - j);
    *s += t * t * t - t;
    j = jt;
  }
  // A last entry outside any tie group is left for here, because the loop stops at j < n.
  if (j == n) w[n] = static_cast<float>(n);
}

void ttest(float* x, unsigned long nA, float* y, unsigned long nB, float* t, float*) {
  float aveA, varA, aveB, varB;
  avevar(x, nA, &aveA, &varA);
  avevar(y, nB, &aveB, &varB);
  const float svar =
      ((as_float(nA) - 1) * varA + (as_float(nB) - 1) * varB) / (as_float(nA) + as_float(nB) - 2);
  // Pooled variance of both samples; when it is zero, t is set to 0.
  if (svar == 0) {
    *t = 0;
    return;
  }
  const double spread = std::sqrt(svar * (1.0 / as_float(nA) + 1.0 / as_float(nB)));
  *t = static_cast<float>((aveA - aveB) / spread);
}

void tutest(float* x, unsigned long nA, float* y, unsigned long nB, float* t, float*) {
  float aveA, varA, aveB, varB;
  avevar(x, nA, &aveA, &varA);
  avevar(y, nB, &aveB, &varB);
  if (varA == 0 && varB == 0) {
    *t = 0;
    return;
  }
  // Each sample keeps its own variance.
  const float spread2 = varA / as_float(nA) + varB / as_float(nB);
  *t = static_cast<float>((aveA - aveB) / std::sqrt(static_cast<double>(spread2)));
}

void pearsn2(float* x, float* y, unsigned long n, float* r) {
  *r = correlation(x, y, n, false);
}

void pearsn(float* x, float* y, unsigned long n, float* r, float*, float*) {
  *r = correlation(x, y, n, false);
}

void pearsn_prob(float* x, float* y, unsigned long n, float* r, float* prob, float* z) {
#if defined(ZR_NUMERICS_VARIANT_A)
  if (n < 3) {
    *r = 0;
    *z = 0;
    *prob = 1;
    return;
  }
#else
  (void)z;
#endif
  // Here the root is taken in double, unlike pearsn and pearsn2.
  const float rr = correlation(x, y, n, true);
  *r = rr;
  // No degree of freedom left (n <= 2): nothing to test, as the conversions answer.
  if (n < 3) {
    *prob = 1;
    return;
  }
  const float df = as_float(n - 2);
  // The 1e-20 terms keep the denominator off zero when r is exactly ±1.
  const float t =
      static_cast<float>(rr * std::sqrt(df / ((1.0 - rr + 1e-20) * (1.0 + rr + 1e-20))));
  *prob = betai(0.5f * df, 0.5f, df / (df + t * t));
}

void pearsn_inc(float x, float y, float& n, float& sx, float& sy, float& sxx, float& syy,
                float& sxy, float* r) {
  accumulate(x, y, n, sx, sy, sxx, syy, sxy);
  const float den = std::sqrt(sxx * syy);
  *r = den > 0 ? sxy / den : 0;
}

void regr_inc(float x, float y, float& n, float& sx, float& sy, float& sxx, float& syy, float& sxy,
              float* a, float* b, float* ymean) {
  accumulate(x, y, n, sx, sy, sxx, syy, sxy);
  *b = sxx > 0 ? sxy / sxx : 0;
  *ymean = sy / n;
  *a = *ymean - *b * sx / n;
}

void spear(float* x, float* y, unsigned long n, float* D, float* zD, float* pD, float* rs,
           float* prs) {
  detail::WorkVector<float> wx(1, static_cast<long>(n)), wy(1, static_cast<long>(n));
  for (unsigned long j = 1; j <= n; ++j) {
    wx[j] = x[j];
    wy[j] = y[j];
  }
  float s1 = 0, s2 = 0;
  // sort2 moves each partner along with its key, so the pairs stay aligned while x is ranked and
  // then y is ranked.
  sort2(n, wx.get(), wy.get());
  crank(n, wx.get(), &s1);
  sort2(n, wy.get(), wx.get());
  crank(n, wy.get(), &s2);
  double sum = 0;
  for (unsigned long j = 1; j <= n; ++j) {
    const float d = wx[j] - wy[j];
    sum += d * d;
  }
  *D = static_cast<float>(sum);
  const float N = as_float(n);
  const float T = N * N * N - N;
  // The mean and variance of D under no association include the tie sums s1 and s2.
  const float mD = T / 6 - (s1 + s2) / 12;
  const float f = (1 - s1 / T) * (1 - s2 / T);
  const float vD = ((N - 1) * N * N * (N + 1) * (N + 1) / 36) * f;
  // When all values in either series are tied, f is 0; rs and prs are zeroed and the other outputs
  // are left unwritten.
  if (vD == 0 || f == 0) {
    *rs = 0;
    *prs = 0;
    return;
  }
  *zD = (*D - mD) / std::sqrt(vD);
  *pD = erfcc(std::fabs(*zD) / 1.4142136f);
  *rs = (1 - (6 / T) * (*D + (s1 + s2) / 12)) / std::sqrt(f);
}

void kstwo(float* x, unsigned long nA, float* y, unsigned long nB, float* d, float*) {
  // Both caller arrays are sorted in place.
  sort(nA, x);
  sort(nB, y);
  float best = 0, fn1 = 0, fn2 = 0;
  unsigned long j1 = 1, j2 = 1;
  while (j1 <= nA && j2 <= nB) {
    const float d1 = x[j1], d2 = y[j2];
    // Equal values advance both empirical distributions in the same pass before the gap is
    // measured.
    if (d1 <= d2) fn1 = as_float(j1++) / as_float(nA);
    if (d2 <= d1) fn2 = as_float(j2++) / as_float(nB);
    const float gap = std::fabs(fn2 - fn1);
    if (gap > best) best = gap;
  }
  *d = best;
}

void bubbleSort(float* a, int n) {
  for (int i = 0; i < n - 1; ++i)
    for (int j = n - 1; j > i; --j)
      if (a[j - 1] > a[j]) std::swap(a[j - 1], a[j]);
}

// idx ends up holding each sorted entry's original 0-based position.
void bubbleSortInd(float* a, int* idx, int n) {
  for (int k = 0; k < n; ++k) idx[k] = k;
  for (int i = 0; i < n - 1; ++i)
    for (int j = n - 1; j > i; --j)
      if (a[j - 1] > a[j]) {
        std::swap(a[j - 1], a[j]);
        std::swap(idx[j - 1], idx[j]);
      }
}

#if defined(ZR_NUMERICS_VARIANT_A)
double fmin(double x, double y) {
  // Returns y whenever y >= x fails, which includes either value being NaN.
  return y >= x ? x : y;
}
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
