// Helpers for the signal-routine tests: a fresh working folder, whole-file reads, long-double
// dense matrices and random fixtures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numerics_test_support.h"
#include "zrtest/support.h"

namespace signaltest {

using numerics_test::ExpectFatal;
using numerics_test::Matrix;
using LD = long double;
using Dense = std::vector<std::vector<LD>>;

// A new temporary folder made the working folder for the test's life.
class FreshWorkingFolder {
 public:
  FreshWorkingFolder() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~FreshWorkingFolder() { std::filesystem::current_path(previous_); }
  FreshWorkingFolder(const FreshWorkingFolder&) = delete;
  FreshWorkingFolder& operator=(const FreshWorkingFolder&) = delete;
  std::string Path(const std::string& name) const { return dir_.Path(name); }

 private:
  std::filesystem::path previous_;
  zrtest::TempDir dir_{"emeg_signal"};
};

inline Dense Zero(int rows, int cols) {
  return Dense(rows, std::vector<LD>(cols, 0));
}

inline Dense Multiply(const Dense& a, const Dense& b) {
  Dense c = Zero(static_cast<int>(a.size()), static_cast<int>(b[0].size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t k = 0; k < b.size(); ++k)
      for (size_t j = 0; j < b[0].size(); ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

inline Dense Transpose(const Dense& a) {
  Dense t = Zero(static_cast<int>(a[0].size()), static_cast<int>(a.size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[0].size(); ++j) t[j][i] = a[i][j];
  return t;
}

// Largest absolute element of a - b.
inline LD MaxDifference(const Dense& a, const Dense& b) {
  LD worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[0].size(); ++j) worst = std::max(worst, std::fabs(a[i][j] - b[i][j]));
  return worst;
}

inline Dense Identity(int n) {
  Dense id = Zero(n, n);
  for (int i = 0; i < n; ++i) id[i][i] = 1;
  return id;
}

// Random n x n orthogonal matrix by twice-repeated Gram-Schmidt in long double.
inline Dense RandomOrthogonal(int n, std::mt19937& rng) {
  std::normal_distribution<double> dist;
  Dense q = Zero(n, n);
  for (int j = 0; j < n; ++j) {
    std::vector<LD> col(n);
    for (auto& x : col) x = dist(rng);
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < j; ++k) {
        LD dot = 0;
        for (int i = 0; i < n; ++i) dot += q[i][k] * col[i];
        for (int i = 0; i < n; ++i) col[i] -= dot * q[i][k];
      }
    LD norm = 0;
    for (auto x : col) norm += x * x;
    for (int i = 0; i < n; ++i) q[i][j] = col[i] / std::sqrt(norm);
  }
  return q;
}

// Q1 diag(values) Q2^T with random orthogonal Q1, Q2 (Q2 = Q1 when symmetric).
inline Dense WithSpectrum(const std::vector<LD>& values, bool symmetric, std::mt19937& rng) {
  const int n = static_cast<int>(values.size());
  const Dense left = RandomOrthogonal(n, rng);
  const Dense right = symmetric ? left : RandomOrthogonal(n, rng);
  Dense a = Zero(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) a[i][j] += left[i][k] * values[k] * right[j][k];
  return a;
}

// Inverse by Gauss-Jordan elimination with partial pivoting in long double.
inline Dense Inverse(Dense a) {
  const int n = static_cast<int>(a.size());
  Dense inv = Identity(n);
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    std::swap(a[col], a[pivot]);
    std::swap(inv[col], inv[pivot]);
    const LD p = a[col][col];
    for (int j = 0; j < n; ++j) {
      a[col][j] /= p;
      inv[col][j] /= p;
    }
    for (int r = 0; r < n; ++r) {
      if (r == col) continue;
      const LD factor = a[r][col];
      for (int j = 0; j < n; ++j) {
        a[r][j] -= factor * a[col][j];
        inv[r][j] -= factor * inv[col][j];
      }
    }
  }
  return inv;
}

// A library matrix (0-based) filled from a dense one, and the other way round.
inline void Fill(const Matrix<float>& m, const Dense& a) {
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[0].size(); ++j) m[i][j] = static_cast<float>(a[i][j]);
}
inline Dense ToDense(float** m, int rows, int cols) {
  Dense a = Zero(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) a[i][j] = m[i][j];
  return a;
}

}  // namespace signaltest
