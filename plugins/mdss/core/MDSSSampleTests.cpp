#include "MDSSSampleTests.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "MDSSRoutines.h"
#include "numerics/conversions.h"
#include "numerics/statistics.h"

namespace mdss {

void nptest(const float* x, int n, float* result) {
  *result = 0.0f;
  if (n < 1) return;
  std::vector<double> v(x + 1, x + 1 + n);
  std::vector<int> index(static_cast<std::size_t>(n));
  bubbleSortIndD(v.data(), index.data(), n);
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  int count = 0;
  if (median > 0) {
    for (int i = 1; i <= n; ++i) count += x[i] >= 2.0f;
    *result = static_cast<float>(count) / static_cast<float>(n);
  } else if (median < 0) {
    for (int i = 1; i <= n; ++i) count += x[i] <= -2.0f;
    *result = -static_cast<float>(count) / static_cast<float>(n);
  }
}

double grubbsCriticalValue(int n, float alpha) {
  const double t =
      numerics::p_to_t(alpha / static_cast<float>(2 * n), static_cast<unsigned long>(n - 2));
  const double dn = n;
  return ((dn - 1) / std::sqrt(dn)) * std::sqrt(t * t / (dn - 2 + t * t));
}

namespace {

// Whether the value lies farther than G standard deviations from the mean of its part
// (v[from..to], 1-based, v sorted); the distance is mean - value at the low end, value - mean at
// the high end. A part without spread holds no outlier.
bool isOutlier(std::vector<float>& v, int from, int to, float value, bool low, double G) {
  float mean = 0, variance = 0;
  numerics::avevar(v.data() + from - 1, static_cast<unsigned long>(to - from + 1), &mean,
                   &variance);
  if (!(variance > 0)) return false;
  const double distance = low ? mean - value : value - mean;
  return !(G >= distance / std::sqrt(static_cast<double>(variance)));
}

}  // namespace

void grubbtest(const float* x, int n, float alpha, float* result) {
  *result = 0.0f;
  if (n <= 2) return;
  // A value that is not a number has no place in the sorted sample.
  if (std::any_of(x + 1, x + n + 1, [](float value) { return std::isnan(value); })) return;
  std::vector<float> v(static_cast<std::size_t>(n) + 1, 0.0f);  // 1-based: v[1..n]
  std::copy(x + 1, x + n + 1, v.begin() + 1);
  numerics::bubbleSort(v.data() + 1, n);
  const double G = grubbsCriticalValue(n, alpha);

  // Each end stops before fewer than three values would stay.
  int i = 1;
  while (i < n - 2 && isOutlier(v, i, n, v[i], true, G)) ++i;
  int j = n;
  while (j > i + 2 && isOutlier(v, 1, j, v[j], false, G)) --j;

  const int k = j - i + 1;
  bool spread = false;
  double mean = 0;
  for (int m = i; m <= j; ++m) {
    mean += v[m];
    spread = spread || v[m] != v[i];
  }
  mean /= k;
  if (!spread) return;
  double logs = 0;
  for (int m = i; m <= j; ++m) {
    if (mean > 0 && v[m] > 0) logs += std::log10(static_cast<double>(v[m]));
    if (mean <= 0 && v[m] < 0) logs += std::log10(-static_cast<double>(v[m]));
  }
  const double gm = std::pow(10.0, logs / k);
  double S = 0;
  for (int m = i; m <= j; ++m) S += (v[m] - gm) * (v[m] - gm);
  if (!(S > 0)) return;
  *result = static_cast<float>(std::sqrt(static_cast<double>(k)) * gm / std::sqrt(S));
}

bool WriteFloatMatrix2Txt(const char* name, const float* const* a, int rows, int cols) {
  const long long count = rows > 0 && cols > 0 ? static_cast<long long>(rows) * cols : 0;
  return WriteValueLines(name, count, [a, cols](long long k) {
    return static_cast<double>(a[k / cols + 1][k % cols + 1]);
  });
}

}  // namespace mdss
