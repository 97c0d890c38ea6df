// Plain long-double linear algebra for the tests' independent computations.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

namespace mlr_test {

using LD = long double;
using Matrix = std::vector<std::vector<LD>>;

// Inverse and log |determinant| of a nonsingular matrix by Gauss-Jordan elimination with
// partial pivoting.
inline Matrix Inverse(Matrix a, LD& logDet) {
  const std::size_t g = a.size();
  Matrix inv(g, std::vector<LD>(g, 0));
  for (std::size_t i = 0; i < g; ++i) inv[i][i] = 1;
  logDet = 0;
  for (std::size_t c = 0; c < g; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < g; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    std::swap(inv[c], inv[pivot]);
    const LD d = a[c][c];
    logDet += std::log(std::fabs(d));
    for (std::size_t k = 0; k < g; ++k) {
      a[c][k] /= d;
      inv[c][k] /= d;
    }
    for (std::size_t r = 0; r < g; ++r) {
      if (r == c) continue;
      const LD f = a[r][c];
      for (std::size_t k = 0; k < g; ++k) {
        a[r][k] -= f * a[c][k];
        inv[r][k] -= f * inv[c][k];
      }
    }
  }
  return inv;
}

inline Matrix Inverse(const Matrix& a) {
  LD logDet;
  return Inverse(a, logDet);
}

}  // namespace mlr_test
