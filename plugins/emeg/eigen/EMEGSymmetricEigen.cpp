#include "EMEGSymmetricEigen.h"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "numerics/eigen.h"

namespace emeg_eigen {
namespace {

// The descending leading eigenpairs of the column-major upper triangle `upper` (n x n):
// values[0..count-1] and vectors (column k of the n x count column-major array, unit length,
// signed below). Every pair by divide and conquer (dsyevd, which overwrites `upper` with the
// vectors), a leading few by dsyevr. False when LAPACK reports a failure.
bool Lapack(std::vector<double>& upper, int n, int count, std::vector<double>& values,
            std::vector<double>& vectors) {
  std::vector<double> w(static_cast<std::size_t>(n)), z;
  if (count == n) {
    if (LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'U', n, upper.data(), n, w.data()) != 0) return false;
    z.swap(upper);
  } else {
    z.resize(std::size_t(n) * std::size_t(count));
    std::vector<lapack_int> support(2 * std::size_t(count));
    lapack_int found = 0;
    const lapack_int info =
        LAPACKE_dsyevr(LAPACK_COL_MAJOR, 'V', 'I', 'U', n, upper.data(), n, 0.0, 0.0, n - count + 1,
                       n, 0.0, &found, w.data(), z.data(), n, support.data());
    if (info != 0 || found != count) return false;
  }
  // Ascending from LAPACK: the largest last.
  values.assign(std::size_t(count), 0.0);
  vectors.assign(z.size(), 0.0);
  for (int k = 0; k < count; ++k) {
    const int from = count - 1 - k;
    values[std::size_t(k)] = w[std::size_t(from)];
    std::copy_n(z.begin() + std::ptrdiff_t(from) * n, n, vectors.begin() + std::ptrdiff_t(k) * n);
  }
  // Signs: the rotations leave no sign that a rule could reproduce without running them; each
  // eigenvector is made positive at its entry of largest magnitude (the first of equal ones).
  for (int k = 0; k < count; ++k) {
    double* column = vectors.data() + std::size_t(k) * n;
    int largest = 0;
    for (int i = 1; i < n; ++i)
      if (std::fabs(column[i]) > std::fabs(column[largest])) largest = i;
    if (column[largest] < 0.0)
      for (int i = 0; i < n; ++i) column[i] = -column[i];
  }
  return true;
}

template <class T>
bool AllFinite(T** a, int n) {
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j)
      if (!std::isfinite(a[i][j])) return false;
  return true;
}

template <class T>
Solver Leading(T** a, int n, int count, T* d, T** v) {
  if (n >= kLapackOrder && AllFinite(a, n)) {
    std::vector<double> upper(std::size_t(n) * std::size_t(n), 0.0), values, vectors;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= j; ++i) upper[std::size_t(j - 1) * n + std::size_t(i - 1)] = a[i][j];
    if (Lapack(upper, n, count, values, vectors)) {
      for (int k = 0; k < count; ++k) {
        d[k + 1] = T(values[std::size_t(k)]);
        for (int i = 0; i < n; ++i) v[i + 1][k + 1] = T(vectors[std::size_t(k) * n + i]);
      }
      return Solver::kLapack;
    }
  }
  JacobiEigenpairs(a, n, d, v);
  return Solver::kJacobi;
}

}  // namespace

void JacobiEigenpairs(double** a, int n, double* d, double** v) {
  int rotations = 0;
  numerics::jacobi_d(a, n, d, v, &rotations);
  numerics::eigsrt_d(d, v, n);
}

void JacobiEigenpairs(float** a, int n, float* d, float** v) {
  int rotations = 0;
  // A decomposition that did not converge within its sweeps is used as far as it got.
  (void)numerics::jacobi(a, n, d, v, &rotations);
  numerics::eigsrt(d, v, n);
}

Solver LeadingEigenpairs(double** a, int n, int count, double* d, double** v) {
  return Leading(a, n, count, d, v);
}

Solver LeadingEigenpairs(float** a, int n, int count, float* d, float** v) {
  return Leading(a, n, count, d, v);
}

}  // namespace emeg_eigen
