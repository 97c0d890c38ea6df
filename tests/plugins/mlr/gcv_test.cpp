// The ridge search: the eigensolver, the GCV curve and coefficients against independent
// computations, and the selection and axis rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "MLRGcv.h"
#include "numerics/arrays.h"
#include "numerics/svd.h"
#include "reference_algebra.h"

namespace {

using mlr_test::Inverse;
using mlr_test::LD;
using mlr_test::Matrix;

// A fold's design Φ = [s·X Xᵀ, 1] for n rows of V random voxel values.
std::vector<double> design(int n, int V, double s, unsigned seed) {
  // Draws X as n rows of V standard-normal voxel values, so the same seed always gives the same
  // design.
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  std::vector<double> X(static_cast<std::size_t>(n) * V);
  for (double& x : X) x = normal(gen);
  // Each row of phi holds n kernel columns and then one intercept column, so entry (i, j) sits at
  // i·(n+1)+j; the kernel block is symmetric because its entries are inner products of voxel rows.
  std::vector<double> phi(static_cast<std::size_t>(n) * (n + 1));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double k = 0.0;
      for (int v = 0; v < V; ++v) k += X[i * V + v] * X[j * V + v];
      phi[i * (n + 1) + j] = s * k;
    }
    // The constant column makes Φ n by n+1, so G = ΦᵀΦ is (n+1) by (n+1) with rank at most n and
    // at least one zero eigenvalue.
    phi[i * (n + 1) + n] = 1.0;
  }
  return phi;
}

// n independent standard-normal targets, reproducible per seed.
std::vector<double> targets(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  std::vector<double> y(n);
  for (double& v : y) v = normal(gen);
  return y;
}

// G + λI in long double.
Matrix regularised(const std::vector<double>& phi, int n, double lambda) {
  // m = n+1 coefficients; g sums products of Φ's columns over the n rows into ΦᵀΦ, and λ only
  // lands on the diagonal, so λ = 0 gives the plain G that the curve test passes in.
  const int m = n + 1;
  Matrix g(m, std::vector<LD>(m, 0.0L));
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      for (int r = 0; r < n; ++r) g[a][b] += LD(phi[r * m + a]) * LD(phi[r * m + b]);
      if (a == b) g[a][b] += lambda;
    }
  return g;
}

// GCV with the hat matrix H = Φ (G + λI)⁻¹ Φᵀ formed explicitly.
LD referenceGcv(const std::vector<double>& phi, int n, const std::vector<double>& y,
                double lambda) {
  const int m = n + 1;
  // Builds the hat matrix entry by entry from the long double inverse, m² products per entry,
  // which is slow but shares no shortcut with the code under test.
  const Matrix inv = Inverse(regularised(phi, n, lambda));
  Matrix h(n, std::vector<LD>(n, 0.0L));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) h[i][j] += LD(phi[i * m + a]) * inv[a][b] * LD(phi[j * m + b]);
  // rr collects the squared residuals of y − Hy, and trace collects n − tr(H) one diagonal term at
  // a time.
  LD rr = 0.0L, trace = 0.0L;
  for (int i = 0; i < n; ++i) {
    LD r = y[i];
    for (int j = 0; j < n; ++j) r -= h[i][j] * y[j];
    rr += r * r;
    trace += 1.0L - h[i][i];
  }
  // Both terms are divided by M = n+1, not n, so the value equals rr·M/trace²; for n = 20 that
  // factor is 21.
  const LD M = m;
  return (rr / M) / ((trace / M) * (trace / M));
}

// c = (G + λI)⁻¹Φᵀy, accumulated in long double and rounded to double only at the end.
std::vector<double> referenceCoefficients(const std::vector<double>& phi, int n,
                                          const std::vector<double>& y, double lambda) {
  const int m = n + 1;
  const Matrix inv = Inverse(regularised(phi, n, lambda));
  std::vector<LD> phiTy(m, 0.0L);
  for (int a = 0; a < m; ++a)
    for (int r = 0; r < n; ++r) phiTy[a] += LD(phi[r * m + a]) * LD(y[r]);
  std::vector<double> c(m);
  for (int a = 0; a < m; ++a) {
    LD sum = 0.0L;
    for (int b = 0; b < m; ++b) sum += inv[a][b] * phiTy[b];
    c[a] = static_cast<double>(sum);
  }
  return c;
}

// GCV with one pseudo-inverse per ridge value through the numerics library's SVD routine.
double literalGcv(const std::vector<double>& phi, int n, const std::vector<double>& y,
                  double lambda) {
  // Forms G + λI in double and inverts it through the SVD pseudo-inverse, so directions the
  // routine drops are dropped here too, one decomposition per ridge value.
  const int m = n + 1;
  double** a = numerics::dmatrix(0, m - 1, 0, m - 1);
  double** inv = numerics::dmatrix(0, m - 1, 0, m - 1);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      double s = i == j ? lambda : 0.0;
      for (int r = 0; r < n; ++r) s += phi[r * m + i] * phi[r * m + j];
      a[i][j] = s;
    }
  numerics::getInverseMatrixUsingSVD_d(a, inv, m);
  // Keeping M Φᵀ (m by n) lets each hat entry cost m products instead of m².
  std::vector<double> mphiT(static_cast<std::size_t>(m) * n, 0.0);  // M Φᵀ
  for (int i = 0; i < m; ++i)
    for (int r = 0; r < n; ++r)
      for (int j = 0; j < m; ++j) mphiT[i * n + r] += inv[i][j] * phi[r * m + j];
  double rr = 0.0, trace = 0.0;
  for (int i = 0; i < n; ++i) {
    double r = y[i];
    for (int j = 0; j < n; ++j) {
      double hij = 0.0;
      for (int k = 0; k < m; ++k) hij += phi[i * m + k] * mphiT[k * n + j];
      r -= hij * y[j];
      // Only diagonal hat entries enter the trace.
      if (i == j) trace += 1.0 - hij;
    }
    rr += r * r;
  }
  // Frees the matrices with the same index bounds they were allocated with.
  numerics::free_dmatrix(a, 0, m - 1, 0, m - 1);
  numerics::free_dmatrix(inv, 0, m - 1, 0, m - 1);
  return (rr / m) / ((trace / m) * (trace / m));
}

// A strict comparison keeps the first of equal minima, the same tie rule smallestFinite is tested
// for below.
std::size_t argmin(const std::vector<LD>& v) {
  std::size_t best = 0;
  for (std::size_t k = 1; k < v.size(); ++k)
    if (v[k] < v[best]) best = k;
  return best;
}

TEST(SymmetricEigen, RecoversKnownSpectraAndOrthonormalVectors) {
  struct Case {
    const char* what;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {"one value", {3.5}},
      {"two values", {-1.0, 2.0}},
      {"repeated values", {2.0, 2.0, 2.0, -1.0, 5.0, 5.0}},
      {"rank deficient", {0.0, 0.0, 0.0, 4.0, 1e-3, 9.0, 0.0}},
      {"wide range", {1e8, 1.0, 1e-6, 3e4, 17.0, 1e-2, 2.0, 5e5, 0.0, 7e-4, 1e2, 6.0}},
  };
  // A fixed seed makes the rotated test matrices repeatable.
  std::mt19937 gen(7);
  std::normal_distribution<double> normal;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int m = static_cast<int>(c.values.size());
    // A = U diag(values) Uᵀ with U = a product of two Householder reflections: orthogonal.
    std::vector<LD> U(m * m, 0.0L);
    for (int i = 0; i < m; ++i) U[i * m + i] = 1.0L;
    // Each pass multiplies U on the left by a reflection I − 2vvᵀ/(vᵀv), which is orthogonal, so U
    // stays orthogonal.
    for (int rep = 0; rep < 2; ++rep) {
      std::vector<LD> v(m);
      LD vv = 0.0L;
      for (auto& x : v) {
        x = normal(gen);
        vv += x * x;
      }
      std::vector<LD> next(m * m);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
          LD s = 0.0L;
          for (int k = 0; k < m; ++k)
            s += ((i == k ? 1.0L : 0.0L) - 2.0L * v[i] * v[k] / vv) * U[k * m + j];
          next[i * m + j] = s;
        }
      U = next;
    }
    // A = U diag(values) Uᵀ is built in long double and rounded once, so its spectrum equals the
    // case's values up to that rounding.
    std::vector<double> a(m * m);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) {
        LD s = 0.0L;
        for (int k = 0; k < m; ++k) s += U[i * m + k] * c.values[k] * U[j * m + k];
        a[i * m + j] = static_cast<double>(s);
      }
    // A copy is kept for the residual checks, because a is passed to symmetricEigen as a
    // modifiable argument.
    const std::vector<double> original = a;
    std::vector<double> values, rows;
    ASSERT_TRUE(mlr::symmetricEigen(a, m, values, rows));
    ASSERT_EQ(values.size(), static_cast<std::size_t>(m));
    double largest = 0.0;
    for (double v : c.values) largest = std::max(largest, std::fabs(v));
    // The tolerance is absolute and scales with the largest magnitude: for the wide range case
    // 64·2.2e-16·1e8 is about 1.4e-6, so the tiny eigenvalues there only have to be that close.
    const double tol = 64 * std::numeric_limits<double>::epsilon() * largest;
    // Both lists are sorted, since no order of the returned eigenvalues is asserted.
    std::vector<double> got = values, want = c.values;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    for (int i = 0; i < m; ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
    // Row i of rows is taken as the eigenvector of values[i] in the order returned, m entries per
    // row.
    for (int i = 0; i < m; ++i) {
      // A q_i = g_i q_i, and the rows are orthonormal.
      for (int r = 0; r < m; ++r) {
        LD aq = 0.0L;
        for (int k = 0; k < m; ++k) aq += LD(original[r * m + k]) * rows[i * m + k];
        EXPECT_NEAR(static_cast<double>(aq), values[i] * rows[i * m + r], tol);
      }
      for (int j = 0; j < m; ++j) {
        LD dot = 0.0L;
        for (int k = 0; k < m; ++k) dot += LD(rows[i * m + k]) * rows[j * m + k];
        // Orthonormality uses a fixed 1e-13, independent of the spectrum's scale.
        EXPECT_NEAR(static_cast<double>(dot), i == j ? 1.0 : 0.0, 1e-13);
      }
    }
  }
}

TEST(GcvSearch, CurveAndChoiceMatchTheExplicitHatMatrix) {
  // n = 20 rows, 30 voxels: the kernel has full rank; G (21 x 21) has rank 20, so the grid
  // stays where G + λI is well above the pseudo-inverse's threshold and a plain inverse is
  // the same operator.
  const int n = 20;
  // Scaling by 1/30 divides the kernel by the voxel count.
  const std::vector<double> phi = design(n, 30, 1.0 / 30.0, 11);
  const mlr::GcvSearch search(phi.data(), n);
  // Thirteen points from 10^-4 in half-decade steps up to 10^2.
  const std::vector<double> grid = mlr::lambdaGrid(-4.0, 0.5, 13);
  for (unsigned seed : {21u, 22u, 23u}) {
    SCOPED_TRACE(seed);
    // Targets: a smooth function of the design's columns plus noise, so the curve has an
    // interior minimum.
    std::vector<double> y = targets(n, seed);
    // The targets are mostly columns 3 and 7 of Φ, with a fifth of the noise added.
    for (int i = 0; i < n; ++i) y[i] = 0.2 * y[i] + phi[i * (n + 1) + 3] - phi[i * (n + 1) + 7];
    const std::vector<double> curve = search.curve(y.data(), grid);
    ASSERT_EQ(curve.size(), grid.size());
    // The caller's G (here from long double) serves as well as the one formed from Φ.
    const Matrix exactG = regularised(phi, n, 0.0);
    std::vector<double> G;
    for (const auto& row : exactG)
      for (LD v : row) G.push_back(static_cast<double>(v));
    const std::vector<double> fromGiven =
        mlr::GcvSearch(phi.data(), n, G.data()).curve(y.data(), grid);
    std::vector<LD> reference;
    for (std::size_t k = 0; k < grid.size(); ++k) {
      reference.push_back(referenceGcv(phi, n, y, grid[k]));
      // Relative tolerance of 1e-9 of the reference value at each grid point.
      EXPECT_NEAR(curve[k], static_cast<double>(reference[k]),
                  1e-9 * static_cast<double>(reference[k]))
          << "lambda " << grid[k];
      EXPECT_NEAR(fromGiven[k], static_cast<double>(reference[k]),
                  1e-9 * static_cast<double>(reference[k]));
    }
    const auto chosen = mlr::smallestFinite(curve);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*chosen), argmin(reference));
    // The chosen λ is printed with %f and compared with 10^(−4 + 0.5k) printed the same way, which
    // checks the grid formula too: k = 6 gives "LAMBDA=0.100000".
    char ours[64], theirs[64];
    std::snprintf(ours, sizeof ours, "LAMBDA=%f", grid[*chosen]);
    std::snprintf(theirs, sizeof theirs, "LAMBDA=%f",
                  std::pow(10.0, -4.0 + 0.5 * argmin(reference)));
    EXPECT_STREQ(ours, theirs);

    const std::vector<double> c = search.coefficients(y.data(), grid[*chosen]);
    const std::vector<double> want = referenceCoefficients(phi, n, y, grid[*chosen]);
    // The coefficient tolerance is relative to the largest reference coefficient.
    double scale = 0.0;
    for (double w : want) scale = std::max(scale, std::fabs(w));
    for (int a = 0; a <= n; ++a) EXPECT_NEAR(c[a], want[a], 1e-8 * scale) << a;
  }
}

TEST(GcvSearch, MatchesOnePseudoInversePerPointWhereTheThresholdCuts) {
  // 8 voxels for 20 rows: G has 12 zero eigenvalues. Small ridge values fall under the
  // relative threshold there and the pseudo-inverse drops those directions.
  const int n = 20;
  // 8 voxels give a kernel of rank at most 8, scaled by 1/8.
  const std::vector<double> phi = design(n, 8, 0.125, 5);
  const std::vector<double> y = targets(n, 6);
  const mlr::GcvSearch search(phi.data(), n);
  // The grid spans 1e-12 to 10 times the largest eigenvalue, so the lowest points sit among the
  // cut directions and the highest far above them.
  const double gmax = *std::max_element(search.eigenvalues().begin(), search.eigenvalues().end());
  std::vector<double> grid;
  for (double f : {1e-12, 1e-9, 1e-7, 1e-5, 1e-3, 1e-1, 10.0}) grid.push_back(f * gmax);
  const std::vector<double> curve = search.curve(y.data(), grid);
  for (std::size_t k = 0; k < grid.size(); ++k) {
    const double literal = literalGcv(phi, n, y, grid[k]);
    EXPECT_NEAR(curve[k], literal, 1e-8 * literal) << "lambda " << grid[k];
  }
}

TEST(GcvSearch, RidgeCoefficientsOfAWellPosedSystemMatchTheSolution) {
  // The coefficients at a moderate λ solve (G + λI) c = Φᵀy.
  const int n = 12;
  // 40 voxels for 12 rows, kernel scaled by 0.05.
  const std::vector<double> phi = design(n, 40, 0.05, 3);
  const std::vector<double> y = targets(n, 4);
  const mlr::GcvSearch search(phi.data(), n);
  const double lambda = 0.3;
  const std::vector<double> c = search.coefficients(y.data(), lambda);
  const Matrix a = regularised(phi, n, lambda);
  // Compares each row of (G + λI)c with Φᵀy at an absolute tolerance of 1e-10.
  for (int i = 0; i <= n; ++i) {
    LD lhs = 0.0L, rhs = 0.0L;
    for (int j = 0; j <= n; ++j) lhs += a[i][j] * c[j];
    for (int r = 0; r < n; ++r) rhs += LD(phi[r * (n + 1) + i]) * y[r];
    EXPECT_NEAR(static_cast<double>(lhs), static_cast<double>(rhs), 1e-10) << i;
  }
}

TEST(GcvSearch, CurveGivesEveryPointsCoefficientsAsTheSingleCallDoes) {
  // The coefficients the scan hands out with its curve are those coefficients() computes on its
  // own, bit for bit, for ridge values the threshold cuts at and well above it.
  const int n = 20;
  // 8 voxels give a rank-deficient kernel and 40 a full-rank one.
  for (const int voxels : {8, 40}) {
    SCOPED_TRACE(voxels);
    const std::vector<double> phi = design(n, voxels, 1.0 / voxels, 7);
    const std::vector<double> y = targets(n, 8);
    const mlr::GcvSearch search(phi.data(), n);
    const double gmax =
        *std::max_element(search.eigenvalues().begin(), search.eigenvalues().end());
    std::vector<double> grid;
    for (double f : {1e-12, 1e-7, 1e-3, 0.5, 20.0}) grid.push_back(f * gmax);
    std::vector<double> rows;
    // The optional output receives grid.size()·(n+1) coefficients, block k for grid[k].
    const std::vector<double> curve = search.curve(y.data(), grid, &rows);
    // Asking for coefficients must leave the curve unchanged to the bit.
    EXPECT_EQ(curve, search.curve(y.data(), grid));
    ASSERT_EQ(rows.size(), grid.size() * (n + 1));
    for (std::size_t k = 0; k < grid.size(); ++k) {
      const std::vector<double> single = search.coefficients(y.data(), grid[k]);
      // Vector equality on doubles demands exactly equal values, not near ones.
      EXPECT_EQ(std::vector<double>(rows.begin() + k * (n + 1), rows.begin() + (k + 1) * (n + 1)),
                single)
          << "lambda " << grid[k];
    }
  }
}

TEST(GcvSearch, AnUndecomposableSystemGivesNoFiniteValue) {
  const int n = 4;
  std::vector<double> phi = design(n, 6, 1.0, 9);
  // With n = 4 and m = 5, index 5 is row 1, column 0; the infinity spreads through G so the
  // decomposition fails.
  phi[5] = std::numeric_limits<double>::infinity();
  const mlr::GcvSearch search(phi.data(), n);
  EXPECT_FALSE(search.decomposed());
  const std::vector<double> y = targets(n, 1);
  std::vector<double> rows;
  // Even undecomposed, the search returns one curve value and one coefficient block per grid
  // point, all non-finite.
  const std::vector<double> curve = search.curve(y.data(), {0.1, 1.0}, &rows);
  ASSERT_EQ(curve.size(), 2u);
  EXPECT_FALSE(mlr::smallestFinite(curve).has_value());
  ASSERT_EQ(rows.size(), 2u * (n + 1));
  for (double c : rows) EXPECT_TRUE(std::isnan(c));
}

TEST(GcvSelection, SmallestFiniteValueFirstOfEquals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> values;
    std::optional<int> chosen;
  };
  const std::vector<Case> cases = {
      {"plain minimum", {3.0, 1.0, 2.0}, 1},
      {"two equal minima: the smaller index", {5.0, 0.5, 4.0, 0.5}, 1},
      {"all equal", {2.0, 2.0, 2.0}, 0},
      {"NaN first is skipped", {nan, 4.0, 3.0}, 2},
      {"NaN between", {4.0, nan, 3.0, nan}, 2},
      {"infinities are not minima", {-inf, 7.0, inf, 6.0}, 3},
      {"zero is finite", {1.0, 0.0, 0.0}, 1},
      {"nothing finite", {nan, inf, -inf}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case names the index expected or no index, and the comparison covers both.
    EXPECT_EQ(mlr::smallestFinite(c.values), c.chosen);
  }
}

TEST(GcvSelection, AxisRangeTruncatesFiniteValuesTowardZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<float> values;
    std::optional<std::pair<float, float>> range;
  };
  // The expected range is the truncated minimum minus one and the truncated maximum plus one:
  // 250.5 gives 249 and 300.25 gives 301, and 1.9 gives 0 and 2.
  const std::vector<Case> cases = {
      {"-3.5 to 2.5", {-3.5f, -1.0f, 2.5f}, std::make_pair(-4.0f, 3.0f)},
      {"within one unit of zero", {-0.7f, 0.2f}, std::make_pair(-1.0f, 1.0f)},
      {"one value", {1.9f}, std::make_pair(0.0f, 2.0f)},
      {"non-finite values left out", {nan, -2.2f, inf, 4.9f, -inf}, std::make_pair(-3.0f, 5.0f)},
      {"large finite value", {250.5f, 300.25f}, std::make_pair(249.0f, 301.0f)},
      {"nothing finite", {nan, -inf}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mlr::plotAxisRange(c.values), c.range);
  }
}

TEST(GcvSelection, GridIsTenToTheLogValues) {
  // grid[k] = 10^(−2 + 0.5k): 0.01, 10^-1.5, 0.1, 10^-0.5.
  const std::vector<double> grid = mlr::lambdaGrid(-2.0, 0.5, 4);
  ASSERT_EQ(grid.size(), 4u);
  EXPECT_DOUBLE_EQ(grid[0], 0.01);
  EXPECT_DOUBLE_EQ(grid[1], 0.1 / std::sqrt(10.0));
  EXPECT_DOUBLE_EQ(grid[2], 0.1);
  EXPECT_DOUBLE_EQ(grid[3], std::sqrt(0.1));
  // Zero points give an empty grid.
  EXPECT_TRUE(mlr::lambdaGrid(0.0, 1.0, 0).empty());
}

}  // namespace
