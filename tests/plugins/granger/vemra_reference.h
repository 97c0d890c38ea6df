// Long-double references for the vemra tests: a plain dense matrix with 0-based indices, the
// few textbook operations the checks need (product, transpose, Gauss-Jordan inverse,
// determinant by elimination) and conversions from the engine's containers.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vemra.h"
#include "zrtest/support.h"

namespace vemra_test {

using LD = long double;

struct Dense {
  int rows = 0;
  int cols = 0;
  std::vector<LD> v;
  Dense() = default;
  Dense(int r, int c) : rows(r), cols(c), v(static_cast<std::size_t>(r) * c, 0.0L) {}
  LD& operator()(int i, int j) { return v[static_cast<std::size_t>(i) * cols + j]; }
  LD operator()(int i, int j) const { return v[static_cast<std::size_t>(i) * cols + j]; }
};

inline Dense identity(int n) {
  Dense d(n, n);
  for (int i = 0; i < n; ++i) d(i, i) = 1;
  return d;
}

inline Dense mul(const Dense& a, const Dense& b) {
  Dense c(a.rows, b.cols);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < b.cols; ++j) {
      LD s = 0;
      for (int k = 0; k < a.cols; ++k) s += a(i, k) * b(k, j);
      c(i, j) = s;
    }
  return c;
}

inline Dense transpose(const Dense& a) {
  Dense t(a.cols, a.rows);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) t(j, i) = a(i, j);
  return t;
}

inline Dense sub(Dense a, const Dense& b) {
  for (std::size_t k = 0; k < a.v.size(); ++k) a.v[k] -= b.v[k];
  return a;
}

// Gauss-Jordan with partial pivoting.
inline Dense inverse(Dense a) {
  const int n = a.rows;
  Dense inv = identity(n);
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a(r, c)) > std::fabs(a(pivot, c))) pivot = r;
    for (int j = 0; j < n; ++j) {
      std::swap(a(c, j), a(pivot, j));
      std::swap(inv(c, j), inv(pivot, j));
    }
    const LD d = a(c, c);
    for (int j = 0; j < n; ++j) {
      a(c, j) /= d;
      inv(c, j) /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const LD f = a(r, c);
      for (int j = 0; j < n; ++j) {
        a(r, j) -= f * a(c, j);
        inv(r, j) -= f * inv(c, j);
      }
    }
  }
  return inv;
}

// Determinant by elimination with partial pivoting.
inline LD determinant(Dense a) {
  const int n = a.rows;
  LD det = 1;
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a(r, c)) > std::fabs(a(pivot, c))) pivot = r;
    if (pivot != c) {
      det = -det;
      for (int j = 0; j < n; ++j) std::swap(a(c, j), a(pivot, j));
    }
    det *= a(c, c);
    for (int r = c + 1; r < n; ++r) {
      const LD f = a(r, c) / a(c, c);
      for (int j = c; j < n; ++j) a(r, j) -= f * a(c, j);
    }
  }
  return det;
}

// The block of m with rows [r0, r0 + rows) and columns [c0, c0 + cols).
inline Dense block(const vemra::Matrix<float>& m, int r0, int c0, int rows, int cols) {
  Dense d(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) d(i, j) = m[r0 + i][c0 + j];
  return d;
}

inline Dense whole(const vemra::Matrix<float>& m) {
  return block(m, m.rowBase(), m.columnBase(), m.rows(), m.columns());
}

// A lower-triangular matrix as a dense one (zeros above the diagonal).
inline Dense whole(const vemra::LTMatrix<float>& l) {
  Dense d(l.count(), l.count());
  for (int i = 0; i < l.count(); ++i)
    for (int j = 0; j <= i; ++j) d(i, j) = l[l.rowBase() + i][l.columnBase() + j];
  return d;
}

inline void fillRandom(vemra::Matrix<float>& m, std::mt19937& rng, float lo = -1, float hi = 1) {
  std::uniform_real_distribution<float> u(lo, hi);
  for (int i = m.rowBase(); i < m.rowEnd(); ++i)
    for (int j = m.columnBase(); j < m.columnEnd(); ++j) m[i][j] = u(rng);
}

inline void fillRandom(vemra::LTMatrix<float>& l, std::mt19937& rng, float lo = -1, float hi = 1) {
  std::uniform_real_distribution<float> u(lo, hi);
  for (int i = 0; i < l.count(); ++i)
    for (int j = 0; j <= i; ++j) l[l.rowBase() + i][l.columnBase() + j] = u(rng);
}

// Every element of a float result against its long-double reference, to tol · (1 + |ref|).
inline void expectClose(const vemra::Matrix<float>& actual, int r0, int c0, const Dense& expected,
                        LD tol, const std::string& what) {
  for (int i = 0; i < expected.rows; ++i)
    for (int j = 0; j < expected.cols; ++j) {
      const LD ref = expected(i, j);
      EXPECT_NEAR(static_cast<LD>(actual[r0 + i][c0 + j]), ref, tol * (1 + std::fabs(ref)))
          << what << " at (" << i << ", " << j << ")";
    }
}

inline void expectClose(const Dense& actual, const Dense& expected, LD tol,
                        const std::string& what) {
  ASSERT_EQ(actual.rows, expected.rows) << what;
  ASSERT_EQ(actual.cols, expected.cols) << what;
  for (int i = 0; i < expected.rows; ++i)
    for (int j = 0; j < expected.cols; ++j)
      EXPECT_NEAR(actual(i, j), expected(i, j), tol * (1 + std::fabs(expected(i, j))))
          << what << " at (" << i << ", " << j << ")";
}

using zrtest::SeedClock;

// A stable bivariate VAR of order p with x driving y, simulated in long double from its own
// generator, as a 2 x n float matrix with bases (rowBase, colBase).
inline vemra::Matrix<float> coupledSeries(int n, int rowBase, int colBase, unsigned seed,
                                          LD coupling = 0.5L) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  vemra::Matrix<float> m(2, n, rowBase, colBase);
  LD x1 = 0, x2 = 0, y1 = 0;
  for (int t = 0; t < n; ++t) {
    const LD x = 0.6L * x1 - 0.3L * x2 + g(rng);
    const LD y = 0.4L * y1 + coupling * x1 + 0.2L * x2 + 0.7L * g(rng);
    m[rowBase][colBase + t] = static_cast<float>(x);
    m[rowBase + 1][colBase + t] = static_cast<float>(y);
    x2 = x1;
    x1 = x;
    y1 = y;
  }
  return m;
}

// Lag statistics of all rows of X over all its columns, one segment.
inline vemra::FosAvg<float> statsOf(const vemra::Matrix<float>& X, int p) {
  vemra::FosAvg<float> s(X.rows(), p);
  vemra::accum_actavgs(X, 0, X.rows(), 0, X.columns(), X, 0, X.rows(), 0, s.C, s.Beta, s.Gamma, p,
                       s.W, s.W2);
  return s;
}

// The VAR fit of the series `idx` solved directly: G the full regressor covariance built from
// the stored Gamma blocks (and their transposes above the diagonal), B = [Beta1 .. Betap].
struct DirectFit {
  Dense sigma;
  std::vector<Dense> A;  // 1..p
  Dense gammaInverse;    // G⁻¹, for the coefficients' standard errors
};

inline DirectFit directFit(const vemra::FosAvg<float>& s, const std::vector<int>& idx) {
  const int n = static_cast<int>(idx.size());
  const int p = s.p;
  Dense G(n * p, n * p), B(n, n * p), beta0(n, n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      beta0(a, b) = s.Beta[0][idx[a]][idx[b]];
      for (int i = 1; i <= p; ++i) {
        B(a, (i - 1) * n + b) = s.Beta[i][idx[a]][idx[b]];
        for (int j = 1; j <= p; ++j) {
          const LD v = j <= i ? s.Gamma[i][j][idx[a]][idx[b]] : s.Gamma[j][i][idx[b]][idx[a]];
          G((i - 1) * n + a, (j - 1) * n + b) = v;
        }
      }
    }
  DirectFit f;
  f.gammaInverse = inverse(G);
  const Dense coef = mul(B, f.gammaInverse);
  f.sigma = sub(beta0, mul(coef, transpose(B)));
  f.A.assign(p + 1, Dense(n, n));
  for (int i = 1; i <= p; ++i)
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) f.A[i](a, b) = coef(a, (i - 1) * n + b);
  return f;
}

}  // namespace vemra_test
