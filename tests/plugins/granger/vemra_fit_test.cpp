// Cholesky, determinants, triangular inverse, the block-orthogonal VAR fit with its residual
// covariance and coefficients, and Geweke's measures, against direct long-double solves of the
// same statistics.
#include <limits>

#include "vemra_reference.h"

namespace {

using vemra::FosAvg;
using vemra::FosOrth;
using vemra::LTMatrix;
using vemra::Matrix;
using vemra::Vector;
using vemra_test::Dense;
using vemra_test::directFit;
using vemra_test::DirectFit;
using vemra_test::LD;
using vemra_test::statsOf;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A symmetric positive definite n x n matrix Q Qᵀ + n I, rounded to float.
Dense randomSpd(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  Dense q(n, n);
  for (LD& v : q.v) v = u(rng);
  Dense m = vemra_test::mul(q, vemra_test::transpose(q));
  for (int i = 0; i < n; ++i) m(i, i) += n;
  for (LD& v : m.v) v = static_cast<float>(v);
  return m;
}

TEST(VemraCholesky, FactorsABlockReadingOnlyItsUpperTriangle) {
  std::mt19937 rng(1);
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const Dense spd = randomSpd(n, rng);
    // The block occupies rows 3..3+n-1 of a matrix with bases (2, 5); everything else,
    // including the block's own lower triangle, is NaN.
    Matrix<float> M(n + 2, n + 2, 2, 5, kNaN);
    for (int i = 0; i < n; ++i)
      for (int j = i; j < n; ++j) M[3 + i][6 + j] = static_cast<float>(spd(i, j));
    LTMatrix<float> L(n, -1, 3);
    ASSERT_TRUE(vemra::cholDcmpP(M, 3, 3 + n, L));
    const Dense l = vemra_test::whole(L);
    vemra_test::expectClose(vemra_test::mul(l, vemra_test::transpose(l)), spd, 4 * n * FLT_EPSILON,
                            "L L'");

    float det = 0;
    ASSERT_TRUE(vemra::detPosDefP(M, 3, 3 + n, L, det));
    EXPECT_NEAR(det, vemra_test::determinant(spd),
                8 * n * FLT_EPSILON * vemra_test::determinant(spd));

    // A factor larger than the block: only the rows factored count (the rest holds old values).
    LTMatrix<float> larger(n + 2, 0, 0, 3.0f);
    ASSERT_TRUE(vemra::detPosDefP(M, 3, 3 + n, larger, det));
    EXPECT_NEAR(det, vemra_test::determinant(spd),
                8 * n * FLT_EPSILON * vemra_test::determinant(spd));

    Matrix<float> whole(n, n, -4, 1);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) whole[-4 + i][1 + j] = static_cast<float>(spd(i, j));
    ASSERT_TRUE(vemra::detPosDef(whole, L, det));
    EXPECT_NEAR(det, vemra_test::determinant(spd),
                8 * n * FLT_EPSILON * vemra_test::determinant(spd));
  }
}

TEST(VemraCholesky, FailsUnlessEveryPivotIsPositiveAndFinite) {
  struct Case {
    const char* name;
    int n;
    float m[4];
    bool factors;
  };
  // clang-format off
  const Case cases[] = {
      {"positive definite", 2, {4, 2, 2, 5}, true},
      {"zero pivot", 1, {0}, false},
      {"negative pivot", 1, {-1}, false},
      {"NaN pivot", 1, {kNaN}, false},
      {"infinite pivot", 1, {kInf}, false},
      {"second pivot exactly zero", 2, {1, 1, 1, 1}, false},
      {"second pivot negative", 2, {1, 2, 2, 1}, false},
      {"NaN off the diagonal", 2, {1, kNaN, kNaN, 1}, false},
      {"infinite second pivot", 2, {4, 1, 1, kInf}, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<float> M(c.n, c.n, 1, 1);
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < c.n; ++j) M[1 + i][1 + j] = c.m[i * c.n + j];
    LTMatrix<float> L(c.n, 0, 0, 0.0f);
    float det = -1;
    EXPECT_EQ(vemra::cholDcmpP(M, 1, 1 + c.n, L), c.factors);
    EXPECT_EQ(vemra::detPosDef(M, L, det), c.factors);
    if (c.factors) {  // [[4, 2], [2, 5]] = [[2, 0], [1, 2]] [[2, 1], [0, 2]]
      EXPECT_EQ(L[0][0], 2.0f);
      EXPECT_EQ(L[1][0], 1.0f);
      EXPECT_EQ(L[1][1], 2.0f);
      EXPECT_EQ(det, 16.0f);
    }
  }
}

TEST(VemraCholesky, TriangularInverse) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> diag(1, 2);
  for (int n = 1; n <= 6; ++n) {
    LTMatrix<float> L(n, 3, -2);
    vemra_test::fillRandom(L, rng);
    for (int i = 0; i < n; ++i) L[3 + i][-2 + i] = diag(rng);
    LTMatrix<float> inv(n, 0, 7, 99.0f);
    vemra::invLT(L, inv);
    vemra_test::expectClose(vemra_test::mul(vemra_test::whole(L), vemra_test::whole(inv)),
                            vemra_test::identity(n), 16 * n * FLT_EPSILON, "L * inv(L)");
  }
}

// n series of a stable VAR(1) with cross-coupling, simulated in long double.
Matrix<float> randomSeries(int n, int length, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 1);
  Matrix<float> X(n, length, 0, 0);
  std::vector<LD> prev(n, 0), cur(n);
  for (int t = 0; t < length; ++t) {
    for (int a = 0; a < n; ++a) {
      cur[a] = 0.5L * prev[a] + g(rng);
      if (a > 0) cur[a] += 0.3L * prev[a - 1];
    }
    for (int a = 0; a < n; ++a) X[a][t] = static_cast<float>(cur[a]);
    prev = cur;
  }
  return X;
}

TEST(VemraVarFit, ResidualCovarianceAndCoefficientsAgainstADirectSolve) {
  for (int n = 1; n <= 3; ++n)
    for (int p = 1; p <= 4; ++p) {
      SCOPED_TRACE(testing::Message() << n << " series, order " << p);
      const FosAvg<float> s = statsOf(randomSeries(n, 300, 10 * n + p), p);
      FosOrth<float> fit(n, p);
      ASSERT_TRUE(vemra::mfos(s.Beta, s.Gamma, p, fit.OB, fit.OL, fit.OG, fit.W, fit.L));
      vemra::varEP(s.Beta, 0, 0, fit.OB, p, fit.Sigma, fit.Work);
      // The coefficients at bases (1, 1), as the engine's VOI models keep them.
      Vector<Matrix<float>> A(p, 1, Matrix<float>(n, n, 1, 1, 0.0f));
      vemra::varA(fit.OB, fit.OL, fit.OG, p, A, fit.Work, fit.W, fit.W2);

      std::vector<int> all(n);
      for (int a = 0; a < n; ++a) all[a] = a;
      const DirectFit d = directFit(s, all);
      vemra_test::expectClose(fit.Sigma, 0, 0, d.sigma, 2e-5, "Sigma");
      for (int i = 1; i <= p; ++i)
        vemra_test::expectClose(A[i], 1, 1, d.A[i], 2e-4, "A[" + std::to_string(i) + "]");
    }
}

TEST(VemraVarFit, SingleSeriesFitReadsItsBlockOfTheJointStatistics) {
  const int p = 3;
  const FosAvg<float> s = statsOf(randomSeries(3, 250, 99), p);
  for (int series = 0; series < 3; ++series) {
    SCOPED_TRACE(series);
    FosOrth<float> fit(1, p);
    ASSERT_TRUE(vemra::mfosP(s.Beta, series, series, s.Gamma, series, series, p, fit.OB, fit.OL,
                             fit.OG, fit.W, fit.L));
    vemra::varEP(s.Beta, series, series, fit.OB, p, fit.Sigma, fit.Work);
    Vector<Matrix<float>> A(p, 1, Matrix<float>(1, 1, 1, 1, 0.0f));
    vemra::varA(fit.OB, fit.OL, fit.OG, p, A, fit.Work, fit.W, fit.W2);
    const DirectFit d = directFit(s, {series});
    vemra_test::expectClose(fit.Sigma, 0, 0, d.sigma, 2e-5, "Sigma");
    for (int i = 1; i <= p; ++i) vemra_test::expectClose(A[i], 1, 1, d.A[i], 2e-4, "A");
  }
}

// Cholesky factor in long double, for the order-1 closed form.
Dense cholesky(const Dense& m) {
  const int n = m.rows;
  Dense l(n, n);
  for (int j = 0; j < n; ++j) {
    LD d = m(j, j);
    for (int k = 0; k < j; ++k) d -= l(j, k) * l(j, k);
    l(j, j) = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      LD v = m(i, j);
      for (int k = 0; k < j; ++k) v -= l(i, k) * l(j, k);
      l(i, j) = v / l(j, j);
    }
  }
  return l;
}

TEST(VemraVarFit, OrderOneIsTheClosedForm) {
  const FosAvg<float> s = statsOf(randomSeries(2, 200, 5), 1);
  FosOrth<float> fit(2, 1);
  EXPECT_EQ(fit.OG.count(), 0);
  ASSERT_TRUE(vemra::mfos(s.Beta, s.Gamma, 1, fit.OB, fit.OL, fit.OG, fit.W, fit.L));
  vemra::varEP(s.Beta, 0, 0, fit.OB, 1, fit.Sigma, fit.Work);
  const Dense beta0 = vemra_test::whole(s.Beta[0]);
  const Dense beta1 = vemra_test::whole(s.Beta[1]);
  const Dense gamma = vemra_test::whole(s.Gamma[1][1]);
  // OB[1] = Beta1 chol(Gamma11)⁻ᵀ; Sigma = Beta0 - Beta1 Gamma11⁻¹ Beta1ᵀ.
  const Dense ob =
      vemra_test::mul(beta1, vemra_test::transpose(vemra_test::inverse(cholesky(gamma))));
  vemra_test::expectClose(fit.OB[1], 0, 0, ob, 2e-5, "OB[1]");
  const Dense sigma =
      vemra_test::sub(beta0, vemra_test::mul(vemra_test::mul(beta1, vemra_test::inverse(gamma)),
                                             vemra_test::transpose(beta1)));
  vemra_test::expectClose(fit.Sigma, 0, 0, sigma, 2e-5, "Sigma");
}

TEST(VemraGeweke, MeasuresAgainstFullAndRestrictedSolves) {
  struct Case {
    int p;
    LD coupling;  // x(t-1) -> y(t)
    unsigned seed;
  };
  for (const Case& c : {Case{1, 0.5L, 1}, Case{2, 0.5L, 2}, Case{3, 0.0L, 3}, Case{4, 0.8L, 4}}) {
    SCOPED_TRACE(testing::Message() << "order " << c.p << ", coupling " << (double)c.coupling);
    const Matrix<float> X = vemra_test::coupledSeries(400, 0, 0, c.seed, c.coupling);
    const FosAvg<float> s = statsOf(X, c.p);
    FosOrth<float> full(2, c.p), rx(1, c.p), ry(1, c.p);
    float x2y = 0, y2x = 0, xy = 0;
    ASSERT_TRUE(vemra::gewekeX2Y(s, 0, 1, full, rx, ry, x2y, y2x, xy));

    const DirectFit f = directFit(s, {0, 1});
    const DirectFit fx = directFit(s, {0});
    const DirectFit fy = directFit(s, {1});
    const LD refX2y = std::log(fy.sigma(0, 0) / f.sigma(1, 1));
    const LD refY2x = std::log(fx.sigma(0, 0) / f.sigma(0, 0));
    const LD refXy = std::log(f.sigma(0, 0) * f.sigma(1, 1) / vemra_test::determinant(f.sigma));
    EXPECT_NEAR(x2y, refX2y, 1e-4);
    EXPECT_NEAR(y2x, refY2x, 1e-4);
    EXPECT_NEAR(xy, refXy, 1e-4);
    // The simulated direction shows: y gains from x's past only when coupled, and x gains
    // nothing from y's once the order covers x's own two lags.
    if (c.coupling > 0) {
      EXPECT_GT(x2y, 0.1f);
    }
    if (c.p >= 2) {
      EXPECT_LT(y2x, 0.05f);
    }

    // Swapping the roles swaps the directed measures.
    float x2ySwapped = 0, y2xSwapped = 0, xySwapped = 0;
    ASSERT_TRUE(vemra::gewekeX2Y(s, 1, 0, full, rx, ry, x2ySwapped, y2xSwapped, xySwapped));
    EXPECT_NEAR(x2ySwapped, refY2x, 1e-4);
    EXPECT_NEAR(y2xSwapped, refX2y, 1e-4);
    EXPECT_NEAR(xySwapped, refXy, 1e-4);
  }
}

TEST(VemraGeweke, IllDefinedVoxelsFailInsteadOfGivingNaN) {
  struct Case {
    const char* name;
    int row;      // series changed: 0 = reference x, 1 = voxel y
    int at;       // time point changed, or -1 for the whole series
    float value;  // the value written there
    float scale;  // applied to both series first
  };
  // clang-format off
  const Case cases[] = {
      {"constant reference", 0, -1, 5.0f, 1},
      {"constant voxel", 1, -1, -2.0f, 1},
      {"NaN in the voxel", 1, 17, kNaN, 1},
      {"NaN in the reference", 0, 0, kNaN, 1},
      {"infinite value", 1, 30, kInf, 1},
      // Positive pivots, but the 2 x 2 determinants underflow to 0 in float.
      {"amplitude too small for float determinants", 0, 3, 1e-12f, 1e-12f},
  };
  // clang-format on
  const int p = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<float> raw = vemra_test::coupledSeries(60, 1, 1, 7);
    for (int r = 1; r <= 2; ++r)
      for (int t = 1; t <= 60; ++t) raw[r][t] *= c.scale;
    const int first = c.at < 0 ? 1 : 1 + c.at;
    const int last = c.at < 0 ? 60 : 1 + c.at;
    for (int t = first; t <= last; ++t) raw[1 + c.row][t] = c.value;
    // As the engine prepares a segment: detrended into a work matrix, then its statistics.
    Matrix<float> work(2, 60, 0, 0);
    vemra::dtrendRowsToRes(raw, 1, 3, 1, 61, work, 0, 0);
    FosAvg<float> s = statsOf(work, p);
    FosOrth<float> full(2, p), rx(1, p), ry(1, p);
    float x2y = 1, y2x = 1, xy = 1;
    EXPECT_FALSE(vemra::gewekeX2Y(s, 0, 1, full, rx, ry, x2y, y2x, xy));
    // A failed fit leaves the caller's values alone.
    EXPECT_EQ(x2y, 1.0f);
    EXPECT_EQ(y2x, 1.0f);
    EXPECT_EQ(xy, 1.0f);
  }
}

}  // namespace
