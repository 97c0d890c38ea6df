#include "MDSSRoutines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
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

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool WriteValueLines(const char* name, long long count,
                     const std::function<double(long long)>& value) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name, "w"));
  if (!file) return false;
  bool ok = true;
  for (long long k = 0; k < count && ok; ++k)
    ok = std::fprintf(file.get(), "%8.15g\n", value(k)) > 0;
  return std::fclose(file.release()) == 0 && ok;
}

bool WriteDoubleVector2Txt(const char* name, const double* v, int n) {
  return WriteValueLines(name, n, [v](long long k) { return v[k + 1]; });
}

bool WriteDoubleMatrix2Txt(const char* name, const double* const* a, int rows, int cols) {
  const long long count = rows > 0 && cols > 0 ? static_cast<long long>(rows) * cols : 0;
  return WriteValueLines(name, count,
                         [a, cols](long long k) { return a[k / cols + 1][k % cols + 1]; });
}

}  // namespace mdss
