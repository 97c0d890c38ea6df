// Long-double dense matrices: the independent reference for the decomposition tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "numerics_test_support.h"

namespace numerics_test::dense {

using LD = long double;
using Dense = std::vector<std::vector<LD>>;

// rows x cols matrix of zeros, stored as a vector of rows.
inline Dense Zero(int rows, int cols) {
  return Dense(rows, std::vector<LD>(cols, 0));
}

// Random n x n orthogonal matrix by Gram-Schmidt in long double.
inline Dense RandomOrthogonal(int n, std::mt19937& rng) {
  // Columns start as standard normal draws, then are orthogonalized against the earlier columns
  // and normalized.
  std::normal_distribution<double> dist;
  Dense q = Zero(n, n);
  for (int j = 0; j < n; ++j) {
    std::vector<LD> col(n);
    for (auto& x : col) x = dist(rng);
    // Orthogonalization runs twice, so rounding left by the first pass is removed and the columns
    // stay orthogonal to long-double precision.
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < j; ++k) {
        LD dot = 0;
        for (int i = 0; i < n; ++i) dot += q[i][k] * col[i];
        for (int i = 0; i < n; ++i) col[i] -= dot * q[i][k];
      }
    LD norm = 0;
    for (auto x : col) norm += x * x;
    norm = std::sqrt(norm);
    // Dividing by the norm gives unit columns, so q^T q is the identity.
    for (int i = 0; i < n; ++i) q[i][j] = col[i] / norm;
  }
  return q;
}

// m x n matrix with the given singular values (padded with zeros), times scale.
inline Dense WithSingularValues(int m, int n, const std::vector<LD>& sv, LD scale,
                                std::mt19937& rng) {
  // Builds left * diag(sv * scale) * right^T; only the first sv.size() columns of each factor are
  // used, so sv.size() must not exceed m or n, and any further singular values are zero.
  const Dense left = RandomOrthogonal(m, rng), right = RandomOrthogonal(n, rng);
  Dense a = Zero(m, n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j)
      for (size_t k = 0; k < sv.size(); ++k) a[i][j] += left[i][k] * sv[k] * scale * right[j][k];
  return a;
}

// Symmetric n x n matrix Q diag(eigenvalues) Q^T with a random orthogonal Q.
inline Dense WithEigenvalues(const std::vector<LD>& eigenvalues, std::mt19937& rng) {
  const int n = static_cast<int>(eigenvalues.size());
  const Dense q = RandomOrthogonal(n, rng);
  Dense a = Zero(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) a[i][j] += q[i][k] * eigenvalues[k] * q[j][k];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) a[i][j] = a[j][i];  // exactly symmetric
  return a;
}

inline Dense Multiply(const Dense& a, const Dense& b) {
  // Rows come from a and columns from b; the inner dimension is b.size(), so a[0].size() must
  // match it.
  Dense c = Zero(static_cast<int>(a.size()), static_cast<int>(b[0].size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b[0].size(); ++j)
      for (size_t k = 0; k < b.size(); ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

inline Dense Transpose(const Dense& a) {
  Dense t = Zero(static_cast<int>(a[0].size()), static_cast<int>(a.size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[0].size(); ++j) t[j][i] = a[i][j];
  return t;
}

// Largest absolute entry; 0 for a matrix with no entries.
inline LD MaxAbs(const Dense& a) {
  LD m = 0;
  for (const auto& row : a)
    for (LD x : row) m = std::max(m, std::fabs(x));
  return m;
}

// Largest entrywise absolute difference; b must have at least a's shape.
inline LD MaxDiff(const Dense& a, const Dense& b) {
  LD m = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[0].size(); ++j) m = std::max(m, std::fabs(a[i][j] - b[i][j]));
  return m;
}

inline Dense Identity(int n) {
  Dense d = Zero(n, n);
  for (int i = 0; i < n; ++i) d[i][i] = 1;
  return d;
}

// Dense index 0 maps to the matrix's base index, so entry (i, j) lands at m[base + i][base + j],
// converted to T.
template <class T>
inline void Store(const Dense& a, const Matrix<T>& m) {
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[0].size(); ++j)
      m[m.base() + i][m.base() + j] = static_cast<T>(a[i][j]);
}

// Reverses Store: reads rows x cols entries starting at the matrix's base index into a long-double
// matrix.
template <class T>
inline Dense Load(const Matrix<T>& m, int rows, int cols) {
  Dense a = Zero(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) a[i][j] = m[m.base() + i][m.base() + j];
  return a;
}

}  // namespace numerics_test::dense
