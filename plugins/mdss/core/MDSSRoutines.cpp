#include "MDSSRoutines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "MDSSKernels.h"

namespace mdss {

void pearsndd(const double* x, const double* y, unsigned long n, double* r) {
  *r = 0.0;
  if (n == 0) return;
  const double* a = x + 1;
  const double* b = y + 1;
  const double meanX = kernels::sum(a, n) / static_cast<double>(n);
  const double meanY = kernels::sum(b, n) / static_cast<double>(n);
  const kernels::CentredSums s = kernels::centredSums(a, b, n, meanX, meanY);
  *r = kernels::correlation(s.xy, s.xx, s.yy);
}

void bubbleSortIndD(double* v, int* index, int n) {
  if (n <= 0) return;
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // A strict weak order that agrees with '<' on numbers and puts NaN after them; a stable
  // sort then gives what the pairwise exchange sort gives, in O(n log n).
  std::stable_sort(order.begin(), order.end(), [v](int a, int b) {
    if (std::isnan(v[a])) return false;
    return std::isnan(v[b]) || v[a] < v[b];
  });
  std::vector<double> sorted(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) sorted[k] = v[order[k]];
  std::copy(sorted.begin(), sorted.end(), v);
  std::copy(order.begin(), order.end(), index);
}

bool finishTextFile(zr::WholeFile& file, std::string* reason) {
  if (file.commit()) return true;
  if (reason != nullptr) *reason = file.reason();
  return false;
}

bool WriteValueLines(const char* name, long long count,
                     const std::function<double(long long)>& value, std::string* reason) {
  zr::WholeFile file(name != nullptr ? name : "");
  // A write that fails leaves the stream in error: the rest is not formatted in vain.
  for (long long k = 0; k < count && file.ok() && !std::ferror(file.stream()); ++k)
    std::fprintf(file.stream(), "%8.15g\n", value(k));
  return finishTextFile(file, reason);
}

bool WriteDoubleVector2Txt(const char* name, const double* v, int n, std::string* reason) {
  return WriteValueLines(
      name, n, [v](long long k) { return v[k + 1]; }, reason);
}

bool WriteDoubleMatrix2Txt(const char* name, const double* const* a, int rows, int cols,
                           std::string* reason) {
  const long long count = rows > 0 && cols > 0 ? static_cast<long long>(rows) * cols : 0;
  return WriteValueLines(
      name, count, [a, cols](long long k) { return a[k / cols + 1][k % cols + 1]; }, reason);
}

}  // namespace mdss
