// Singular value decompositions and pseudo-inverses, checked by their defining properties:
// A = U W V^T with orthonormal factors and the designed singular values, the four
// Moore-Penrose conditions, residuals of solved systems, all in long double, over matrix
// scales 1e-9..1e7 and with rank-deficient matrices.
#include <algorithm>
#include <limits>
#include <vector>

#include "dense_reference.h"
#include "numerics_test_support.h"

namespace {

using numerics_test::kEps;
using numerics_test::Matrix;
using namespace numerics_test::dense;
// m >= n in every case below, so U is m by n and V is n by n.
struct SvdCase {
  int m, n;
  std::vector<LD> sv;  // designed singular values (before scaling); zeros make it rank-deficient
};
const std::vector<SvdCase> kSvdCases = {{3, 3, {3, 2, 1}},
                                        {5, 3, {10, 1, 0.5}},
                                        {6, 4, {2, 1.5, 1, 0.25}},
                                        {4, 4, {5, 2, 0, 0}},
                                        {5, 5, {1, 1, 1, 1, 1}},
                                        {7, 5, {4, 3, 0, 2, 0}},
                                        {2, 2, {1, 0}},
                                        {1, 1, {2}},
                                        {8, 6, {9, 7, 5, 3, 1, 0.5}}};
// The factor multiplying the designed singular values, from 1e-9 to 1e7, so the checks test
// relative accuracy at extreme magnitudes.
const std::vector<LD> kScales = {1e-9L, 1e-7L, 1e-3L, 1, 1e3L, 1e7L};

// Checks a = U diag(w) V^T, U^T U = I, V^T V = I, w >= 0 and the singular values.
template <class T>
void CheckDecomposition(const Dense& a, const Dense& u, const std::vector<LD>& w, const Dense& v,
                        const SvdCase& c, LD scale) {
  const int n = c.n;
  Dense uw = u;
  // Scales column j of U by w[j], forming U diag(w).
  for (size_t i = 0; i < uw.size(); ++i)
    for (int j = 0; j < n; ++j) uw[i][j] *= w[j];
  // The bound is 64 * n epsilons of T, so the double variant is held to a far tighter bound.
  const LD tol = 64 * n * kEps<T>;
  // The 1e-300 floor avoids dividing by 0 if the matrix is all zeros.
  const LD norm = std::max(MaxAbs(a), LD(1e-300));
  EXPECT_LE(MaxDiff(Multiply(uw, Transpose(v)), a) / norm, tol) << "reconstruction";
  EXPECT_LE(MaxDiff(Multiply(Transpose(v), v), Identity(n)), tol) << "V orthonormal";
  // U is m by n, so U^T U is the n by n identity.
  EXPECT_LE(MaxDiff(Multiply(Transpose(u), u), Identity(n)), tol) << "U orthonormal";
  std::vector<LD> got = w, want = c.sv;
  for (auto& x : want) x *= scale;
  // Both lists are sorted before comparing, since the decomposition does not order w.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  for (int j = 0; j < n; ++j) {
    EXPECT_GE(got[j], 0);
    // Relative to the largest designed value, so zero singular values are held to an absolute
    // bound of tol times the largest.
    EXPECT_LE(std::fabs(got[j] - want[j]), tol * want.back()) << "singular value " << j;
  }
}

template <class T, class Decompose>
void CheckTextbookDecompositions(Decompose decompose) {
  std::mt19937 rng(2024);
  for (LD scale : kScales)
    for (const auto& c : kSvdCases) {
      SCOPED_TRACE(testing::Message()
                   << c.m << "x" << c.n << " scale " << static_cast<double>(scale));
      // These matrices are indexed from 1, as the reads w[1][1 + j] and the re-basing in the
      // zero-based test show.
      Matrix<T> a(c.m, c.n, 1), v(c.n, c.n, 1), w(1, c.n, 1);
      const Dense original = WithSingularValues(c.m, c.n, c.sv, scale, rng);
      Store(original, a);
      // stored is A after rounding to T, the matrix actually decomposed, so rounding on storage is
      // not counted as decomposition error.
      const Dense stored = Load(a, c.m, c.n);
      // The call overwrites a with U, so a is read back as U below.
      decompose(a.get(), c.m, c.n, w[1], v.get());
      std::vector<LD> ws(c.n);
      for (int j = 0; j < c.n; ++j) ws[j] = w[1][1 + j];
      CheckDecomposition<T>(stored, Load(a, c.m, c.n), ws, Load(v, c.n, c.n), c, scale);
    }
}

TEST(Svd, FloatDecompositionOverScales) {
  CheckTextbookDecompositions<float>(numerics::svdcmp);
}

// The four Moore-Penrose conditions for X = pinv(A), relative to the sizes involved.
void CheckMoorePenrose(const Dense& a, const Dense& x, LD tol) {
  // AX and XA are formed once and reused by three of the four conditions.
  const Dense ax = Multiply(a, x), xa = Multiply(x, a);
  const LD na = std::max(MaxAbs(a), LD(1e-300)), nx = std::max(MaxAbs(x), LD(1e-300));
  EXPECT_LE(MaxDiff(Multiply(ax, a), a) / na, tol) << "A X A = A";
  EXPECT_LE(MaxDiff(Multiply(xa, x), x) / nx, tol) << "X A X = X";
  // AX and XA are orthogonal projections with entries of magnitude at most 1, so an absolute
  // symmetry bound is used.
  EXPECT_LE(MaxDiff(ax, Transpose(ax)), tol) << "A X symmetric";
  EXPECT_LE(MaxDiff(xa, Transpose(xa)), tol) << "X A symmetric";
}

template <class T, class Invert>
void CheckPseudoInverse(Invert invert, bool in_place) {
  std::mt19937 rng(99);
  for (LD scale : kScales)
    for (const auto& c : kSvdCases) {
      // Only square cases are inverted.
      if (c.m != c.n) continue;
      SCOPED_TRACE(testing::Message()
                   << c.n << "x" << c.n << " scale " << static_cast<double>(scale));
      Matrix<T> a(c.n, c.n), x(c.n, c.n);
      Store(WithSingularValues(c.n, c.n, c.sv, scale, rng), a);
      const Dense stored = Load(a, c.n, c.n);
      // In place passes the same storage as A and Ainv.
      EXPECT_EQ(invert(a.get(), in_place ? a.get() : x.get(), c.n), 1);
      if (!in_place) {
        // Out of place, A must come back exactly unchanged.
        EXPECT_EQ(MaxDiff(Load(a, c.n, c.n), stored), 0) << "A unchanged";
      }
      // Conditioning of the kept part is at most 20 here.
      CheckMoorePenrose(stored, Load(in_place ? a : x, c.n, c.n), 20 * 64 * c.n * kEps<T>);
    }
}

#if defined(ZR_NUMERICS_VARIANT_A)
int FloatPinv(float** A, float** Ainv, int n) {
  // This variant takes an extra flag; both wrappers keep one signature so CheckPseudoInverse can
  // use either.
  return numerics::getInverseMatrixUsingSVD(A, Ainv, n, true);
}
#else
int FloatPinv(float** A, float** Ainv, int n) {
  return numerics::getInverseMatrixUsingSVD(A, Ainv, n);
}
#endif

TEST(Svd, FloatPseudoInverseIsMoorePenrose) {
  CheckPseudoInverse<float>(FloatPinv, false);
  CheckPseudoInverse<float>(FloatPinv, true);
}

TEST(Svd, PseudoInverseExamples) {
  struct Case {
    std::vector<std::vector<float>> a, expected;
  };
  const float t = static_cast<float>(1e-6);  // the threshold for wmax = 1
  // diag(4, 2, 1) inverts to diag(0.25, 0.5, 1); [[1, 2], [3, 4]] has determinant -2, so its
  // inverse is [[4, -2], [-3, 1]] / -2 = [[-2, 1], [1.5, -0.5]].
  const std::vector<Case> cases = {
      {{{4, 0, 0}, {0, 2, 0}, {0, 0, 1}}, {{0.25f, 0, 0}, {0, 0.5f, 0}, {0, 0, 1}}},
      {{{1, 0}, {0, 1e-7f}}, {{1, 0}, {0, 0}}},
      {{{1, 0}, {0, t}}, {{1, 0}, {0, 1 / t}}},                    // at the threshold: kept
      {{{1, 0}, {0, std::nextafter(t, 0.0f)}}, {{1, 0}, {0, 0}}},  // just below: dropped
      {{{1, 2}, {3, 4}}, {{-2, 1}, {1.5f, -0.5f}}},
      {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}},  // all singular values zero: the zero matrix
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.a.size());
    SCOPED_TRACE(testing::Message() << "a[1][1] = " << c.a[1][1]);
    Matrix<float> a(n, n), x(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a[i][j] = c.a[i][j];
    FloatPinv(a, x, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        EXPECT_NEAR(x[i][j], c.expected[i][j],
                    8 * kEps<float> * std::max(1.0f, std::fabs(c.expected[i][j])));
  }
}

TEST(Svd, NaNInputGivesNaNNotANumberThatLooksValid) {
  // The decomposition cannot converge; the pseudo-inverse must still return, and say so.
  Matrix<float> a(3, 3), x(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = i == j ? 2.0f : 0.25f;
  // One NaN off the diagonal: the call must still return 1, and all 9 outputs must be NaN.
  a[2][0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(FloatPinv(a, x, 3), 1);
  int nan_count = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) nan_count += std::isnan(x[i][j]) ? 1 : 0;
  EXPECT_EQ(nan_count, 9);
}

TEST(Svd, TextbookDecompositionExamples) {
  Matrix<float> a(1, 1, 1), v(1, 1, 1), w(1, 1, 1);
  // 1 by 1: w = |-3| = 3 with V = 1, so U = -1 reconstructs -3 = U w V^T.
  a[1][1] = -3;
  numerics::svdcmp(a, 1, 1, w[1], v);
  EXPECT_EQ(w[1][1], 3);
  EXPECT_EQ(v[1][1], 1);
  EXPECT_EQ(a[1][1], -1);

  // The QR sweeps leave the singular values unsorted.
  Matrix<float> b(2, 2, 1), bv(2, 2, 1), bw(1, 2, 1);
  // A^T A = [[10, 14], [14, 20]] has eigenvalues 15 -/+ sqrt(221), so the singular values are
  // about 0.366 and 5.465; the smaller is expected first.
  b[1][1] = 1, b[1][2] = 2, b[2][1] = 3, b[2][2] = 4;
  numerics::svdcmp(b, 2, 2, bw[1], bv);
  EXPECT_NEAR(bw[1][1], 0.36596619, 1e-6);
  EXPECT_NEAR(bw[1][2], 5.4649857, 4e-6);
}

TEST(Svd, BackSubstitutionSolvesAndSkipsZeroedValues) {
  std::mt19937 rng(5);
  for (const auto& c : kSvdCases) {
    // svbksb is checked only on full-rank cases.
    if (std::count(c.sv.begin(), c.sv.end(), LD(0)) > 0) continue;
    SCOPED_TRACE(testing::Message() << c.m << "x" << c.n);
    const Dense original = WithSingularValues(c.m, c.n, c.sv, 1, rng);
    Matrix<float> a(c.m, c.n, 1), v(c.n, c.n, 1), w(1, c.n, 1), b(1, c.m, 1), x(1, c.n, 1);
    Store(original, a);
    const Dense stored = Load(a, c.m, c.n);
    // b_i = i - 2.5, i.e. -1.5, -0.5, 0.5, ... for i = 1, 2, 3, ...
    for (int i = 1; i <= c.m; ++i) b[1][i] = static_cast<float>(i) - 2.5f;
    numerics::svdcmp(a, c.m, c.n, w[1], v);
    numerics::svbksb(a, w[1], v, c.m, c.n, b[1], x[1]);
    // Least squares: the residual is orthogonal to the columns of A.
    std::vector<LD> r(c.m);
    for (int i = 0; i < c.m; ++i) {
      // r = A x - b in long double from the stored entries.
      r[i] = -b[1][1 + i];
      for (int j = 0; j < c.n; ++j) r[i] += stored[i][j] * x[1][1 + j];
    }
    for (int j = 0; j < c.n; ++j) {
      LD g = 0;
      for (int i = 0; i < c.m; ++i) g += stored[i][j] * r[i];
      // A^T r = 0 is the normal-equations condition of a least-squares solution.
      EXPECT_LE(std::fabs(g), 256 * c.m * kEps<float>) << "column " << j;
    }
  }
  // A zeroed singular value drops its component instead of dividing by zero.
  Matrix<float> u(2, 2, 1), v(2, 2, 1), w(1, 2, 1), b(1, 2, 1), x(1, 2, 1);
  u[1][1] = v[1][1] = u[2][2] = v[2][2] = 1;
  u[1][2] = u[2][1] = v[1][2] = v[2][1] = 0;
  w[1][1] = 2, w[1][2] = 0;
  b[1][1] = 4, b[1][2] = 6;
  numerics::svbksb(u, w[1], v, 2, 2, b[1], x[1]);
  EXPECT_EQ(x[1][1], 2);
  EXPECT_EQ(x[1][2], 0);
}

TEST(Svd, CovarianceIsInverseOfNormalMatrix) {
  std::mt19937 rng(8);
  const SvdCase c{6, 3, {4, 2, 1}};
  const Dense original = WithSingularValues(c.m, c.n, c.sv, 1, rng);
  Matrix<float> a(c.m, c.n, 1), v(c.n, c.n, 1), w(1, c.n, 1), cov(c.n, c.n, 1);
  Store(original, a);
  const Dense stored = Load(a, c.m, c.n);
  numerics::svdcmp(a, c.m, c.n, w[1], v);
  // With A = U W V^T, (A^T A)^-1 = V W^-2 V^T, so the product with A^T A below must be the
  // identity.
  numerics::svdvar(v, c.n, w[1], cov);
  const Dense product = Multiply(Multiply(Transpose(stored), stored), Load(cov, c.n, c.n));
  EXPECT_LE(MaxDiff(product, Identity(c.n)), 64 * 16 * kEps<float>);
  for (int i = 1; i <= c.n; ++i)
    for (int j = 1; j <= c.n; ++j) EXPECT_EQ(cov[i][j], cov[j][i]);
}

TEST(Svd, PythagAvoidsOverflowAndUnderflow) {
  // Squaring 1e30 or 1e38 overflows float and squaring 1e-30 underflows, so these pairs fail a
  // plain sqrt(a^2 + b^2).
  const std::vector<std::pair<float, float>> cases = {
      {3, 4},         {-3, 4},          {0, 0},         {0, -2},
      {1e30f, 1e30f}, {1e-30f, 3e-30f}, {1e38f, 1e37f}, {5, 1e-20f}};
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(testing::Message() << a << ", " << b);
    // The exact value comes from hypot in long double.
    const LD exact = std::hypot(static_cast<LD>(a), static_cast<LD>(b));
    EXPECT_LE(std::fabs(numerics::pythag(a, b) - exact), 2 * kEps<float> * exact);
  }
#if defined(ZR_NUMERICS_VARIANT_B)
  const std::vector<std::pair<double, double>> double_cases = {
      {3e300, 4e300}, {-3e-300, 4e-300}, {0, 0}, {1, 1e-200}};
  for (const auto& [a, b] : double_cases) {
    SCOPED_TRACE(testing::Message() << a << ", " << b);
    const LD exact = std::hypot(static_cast<LD>(a), static_cast<LD>(b));
    EXPECT_LE(std::fabs(numerics::pythag_d(a, b) - exact), 2 * kEps<double> * exact);
  }
#endif
}

#if defined(ZR_NUMERICS_VARIANT_B)
TEST(Svd, DoubleDecompositionOverScales) {
  CheckTextbookDecompositions<double>(numerics::svdcmp_d);
}

TEST(Svd, DoublePseudoInverseIsMoorePenrose) {
  CheckPseudoInverse<double>(numerics::getInverseMatrixUsingSVD_d, false);
  CheckPseudoInverse<double>(numerics::getInverseMatrixUsingSVD_d, true);
}

TEST(Svd, DoubleBackSubstitution) {
  Matrix<double> a(3, 3, 1), v(3, 3, 1), w(1, 3, 1), b(1, 3, 1), x(1, 3, 1);
  const double values[3][3] = {{4, -2, 1}, {3, 6, -4}, {2, 1, 8}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i + 1][j + 1] = values[i][j];
  b[1][1] = 11, b[1][2] = -21, b[1][3] = 24;  // solution (1, -2, 3)
  numerics::svdcmp_d(a, 3, 3, w[1], v);
  numerics::svbksb_d(a, w[1], v, 3, 3, b[1], x[1]);
  EXPECT_NEAR(x[1][1], 1, 64 * kEps<double>);
  EXPECT_NEAR(x[1][2], -2, 64 * kEps<double>);
  EXPECT_NEAR(x[1][3], 3, 64 * kEps<double>);
}
#endif

#if defined(ZR_NUMERICS_VARIANT_A)
TEST(Svd, ZeroBasedDecompositionOverScales) {
  CheckTextbookDecompositions<float>([](float** a, int m, int n, float* w, float** v) {
    // Re-base the 1-based arrays to 0-based views of the same storage.
    std::vector<float*> rows(m), vrows(n);
    // rows[i] points at element 1 of row i + 1, so rows[0][0] is a[1][1]; w + 1 re-bases w the
    // same way.
    for (int i = 0; i < m; ++i) rows[i] = a[i + 1] + 1;
    for (int i = 0; i < n; ++i) vrows[i] = v[i + 1] + 1;
    EXPECT_TRUE(numerics::svdcmp_kevo(m, n, rows.data(), w + 1, vrows.data()));
  });
}

TEST(Svd, InvertMatrixIsMoorePenrose) {
  std::mt19937 rng(17);
  for (LD scale : kScales)
    for (const auto& c : kSvdCases) {
      // Only square matrices without zero singular values are inverted here.
      if (c.m != c.n || std::count(c.sv.begin(), c.sv.end(), LD(0)) > 0) continue;
      SCOPED_TRACE(testing::Message() << c.n << " scale " << static_cast<double>(scale));
      Matrix<float> a(c.n, c.n), x(c.n, c.n);
      Store(WithSingularValues(c.n, c.n, c.sv, scale, rng), a);
      const Dense stored = Load(a, c.n, c.n);
      ASSERT_TRUE(numerics::invertMatrix(a.get(), x.get(), c.n));
      CheckMoorePenrose(stored, Load(x, c.n, c.n), 20 * 64 * c.n * kEps<float>);
    }

  // Rows and columns 0 and 3 form [[2, 1], [0, 1]], whose inverse is [[0.5, -0.5], [0, 1]]; the
  // diagonal 4 and 0.5 invert to 0.25 and 2.
  float m4[4][4] = {{2, 0, 0, 1}, {0, 4, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, 0, 1}}, inv4[4][4];
  numerics::invertMatrix(m4, inv4);
  EXPECT_EQ(m4[0][0], 2);  // A unchanged
  const float expected[4][4] = {{0.5f, 0, 0, -0.5f}, {0, 0.25f, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(inv4[i][j], expected[i][j], 16 * kEps<float>);
}

TEST(Svd, ZeroBasedNonConvergenceIsReportedNotHidden) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Matrix<float> a(3, 3), v(3, 3), w(1, 3), x(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = i == j ? 1.0f : 0.5f;
  // With a NaN, invertMatrix must return false and leave every x entry at its preset 7.
  a[1][2] = nan;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) x[i][j] = 7;
  EXPECT_FALSE(numerics::invertMatrix(a.get(), x.get(), 3));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(x[i][j], 7);  // Ainv untouched

  // inv4 starts zeroed, so each NaN found must have been written by the call.
  float m4[4][4] = {{1, 0, 0, 0}, {0, nan, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 0}}, inv4[4][4] = {};
  numerics::invertMatrix(m4, inv4);
  for (auto& row : inv4)
    for (float e : row) EXPECT_TRUE(std::isnan(e));
}

TEST(Svd, HomogeneousInverse) {
  float T[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}};
  // Input and output share one array; an identity rotation with translation (1, 2, 3) inverts to
  // translation (-1, -2, -3).
  numerics::invertH4x4Matrix(T, T);
  const float expected[4][4] = {{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}, {0, 0, 0, 1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(T[i][j], expected[i][j], 8 * kEps<float>);

  // Scaled rotation with translation: Inv * M is the identity.
  const double c = std::cos(0.7), s = std::sin(0.7);
  // Scale 2 with a rotation by 0.7 in the xy plane, scale 0.5 along z, and translation (4, -1, 2).
  float M[4][4] = {{static_cast<float>(2 * c), static_cast<float>(-2 * s), 0, 4},
                   {static_cast<float>(2 * s), static_cast<float>(2 * c), 0, -1},
                   {0, 0, 0.5f, 2},
                   {0, 0, 0, 1}};
  float Inv[4][4];
  numerics::invertH4x4Matrix(M, Inv);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      LD sum = 0;
      // Inv * M is summed in long double so that only the inverse's own error is measured.
      for (int k = 0; k < 4; ++k) sum += static_cast<LD>(Inv[i][k]) * M[k][j];
      EXPECT_NEAR(static_cast<double>(sum), i == j ? 1.0 : 0.0, 64 * kEps<float>) << i << "," << j;
    }
}
#endif

}  // namespace
