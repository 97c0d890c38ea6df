// Singular value decomposition and inversion against a one-sided Jacobi SVD in long double,
// the defining identities, and closed forms.
#include "svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zrtest/support.h"

namespace {

using LongMatrix = std::vector<std::vector<long double>>;  // [row][column]

// Fills column by column from an mt19937 seeded with `seed`, so a given seed and shape always give
// the same matrix, with entries uniform in [-1, 1).
Matrix<float> RandomMatrix(int rows, int columns, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  Matrix<float> a(rows, columns);
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) a.at(r, c) = value(random);
  return a;
}

// Singular values by one-sided Jacobi rotations of the columns until they are orthogonal.
std::vector<long double> JacobiSingularValues(const Matrix<float>& a) {
  // Works on a long double copy, so the reference carries far less rounding than the float
  // decomposition it checks.
  const int m = a.rows(), n = a.columns();
  LongMatrix x(m, std::vector<long double>(n));
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c) x[r][c] = a.at(r, c);
  // At most 60 sweeps over all column pairs; the loop ends early once a whole sweep needs no
  // rotation.
  for (int sweep = 0; sweep < 60; ++sweep) {
    bool rotated = false;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        long double alpha = 0, beta = 0, gamma = 0;
        for (int r = 0; r < m; ++r) {
          alpha += x[r][p] * x[r][p];
          beta += x[r][q] * x[r][q];
          gamma += x[r][p] * x[r][q];
        }
        // Skips pairs already orthogonal to within 1e-18 of their norms. A zero column gives gamma
        // 0 and alpha*beta 0, so it is skipped here before zeta would divide by zero.
        if (std::fabs(gamma) <= 1e-18L * std::sqrt(alpha * beta)) continue;
        rotated = true;
        // t is the smaller root of t^2 + 2 zeta t - 1 = 0, so the rotation is at most 45 degrees.
        // For example, alpha = beta = 1 and gamma = 0.5 give zeta = 0, t = 1 and c = s =
        // 1/sqrt(2).
        const long double zeta = (beta - alpha) / (2 * gamma);
        const long double t =
            (zeta >= 0 ? 1.0L : -1.0L) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
        const long double c = 1 / std::sqrt(1 + t * t), s = c * t;
        // Rotating columns p and q by (c, s) makes their inner product zero; later rotations of
        // other pairs can undo this, hence the sweeps.
        for (int r = 0; r < m; ++r) {
          const long double xp = x[r][p], xq = x[r][q];
          x[r][p] = c * xp - s * xq;
          x[r][q] = s * xp + c * xq;
        }
      }
    if (!rotated) break;
  }
  // Once the columns are orthogonal, their norms are the singular values. They are sorted
  // ascending so they can be compared entry by entry.
  std::vector<long double> values(n);
  for (int c = 0; c < n; ++c) {
    long double sum = 0;
    for (int r = 0; r < m; ++r) sum += x[r][c] * x[r][c];
    values[c] = std::sqrt(sum);
  }
  std::sort(values.begin(), values.end());
  return values;
}

// SIGN gives a's magnitude with b's sign, and b = 0 counts as positive. pythag must neither
// overflow at 1e30, where the square exceeds float range, nor underflow at 1e-30.
TEST(SvdHelpers, SignMaxMinAndPythag) {
  EXPECT_EQ(SIGN(-2.0f, 0.0f), 2.0f);
  EXPECT_EQ(SIGN(2.0f, -1e-9f), -2.0f);
  EXPECT_EQ(SIGN(-3.0f, 5.0f), 3.0f);
  EXPECT_EQ(MAX(1.5f, -2.0f), 1.5f);
  EXPECT_EQ(MIN(1.5f, -2.0f), -2.0f);
  EXPECT_EQ(MAX(3, 7), 7);
  EXPECT_EQ(MIN(3, 7), 3);
  EXPECT_EQ(pythag(3.0f, 4.0f), 5.0f);
  EXPECT_EQ(pythag(-4.0f, 3.0f), 5.0f);
  EXPECT_EQ(pythag(0.0f, 0.0f), 0.0f);
  const float big = pythag(1e30f, 1e30f);
  EXPECT_TRUE(std::isfinite(big));
  EXPECT_NEAR(big / 1e30f, std::sqrt(2.0f), 1e-6f);
  EXPECT_NEAR(pythag(1e-30f, 1e-30f) / 1e-30f, std::sqrt(2.0f), 1e-6f);  // no underflow
}

// a = U diag(w) V^T with orthonormal U and V, and singular values that match the Jacobi
// reference.
void ExpectValidDecomposition(const Matrix<float>& a) {
  const int m = a.rows(), n = a.columns();
  // svdcmp overwrites u in place with U and fills w and v. The tolerance grows with the larger
  // side: an 8 x 5 matrix allows 1.6e-4.
  Matrix<float> u = a, v;
  Vector<float> w;
  ASSERT_TRUE(svdcmp(u, w, v));
  ASSERT_EQ(w.size(), n);
  ASSERT_EQ(v.rows(), n);
  ASSERT_EQ(v.columns(), n);
  const float tolerance = 2e-5f * std::max(m, n);
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c) {
      long double sum = 0;
      // Element (r, c) of U diag(w) V^T, summed in long double.
      for (int k = 0; k < n; ++k) sum += static_cast<long double>(u.at(r, k)) * w[k] * v.at(c, k);
      EXPECT_NEAR(static_cast<double>(sum), a.at(r, c), tolerance) << "A(" << r << "," << c << ")";
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      long double uu = 0, vv = 0;
      for (int r = 0; r < m; ++r) uu += static_cast<long double>(u.at(r, i)) * u.at(r, j);
      for (int r = 0; r < n; ++r) vv += static_cast<long double>(v.at(r, i)) * v.at(r, j);
      EXPECT_NEAR(static_cast<double>(uu), i == j ? 1.0 : 0.0, tolerance) << "U'U " << i << j;
      EXPECT_NEAR(static_cast<double>(vv), i == j ? 1.0 : 0.0, tolerance) << "V'V " << i << j;
    }
  // No order of w is assumed, so the values are copied and sorted before they meet the sorted
  // reference; each must be non-negative.
  std::vector<float> sorted(w.data(), w.data() + n);
  for (float value : sorted) EXPECT_GE(value, 0.0f);
  std::sort(sorted.begin(), sorted.end());
  const std::vector<long double> reference = JacobiSingularValues(a);
  for (int k = 0; k < n; ++k)
    EXPECT_NEAR(sorted[k], static_cast<double>(reference[k]), tolerance) << "value " << k;
}

TEST(Svd, RandomSquareAndTallMatricesDecomposeIntoOrthonormalFactors) {
  // Only square and tall shapes, down to a single column; each shape gets its own seed.
  const std::pair<int, int> shapes[] = {{1, 1}, {2, 2}, {3, 3},  {6, 6}, {9, 9},
                                        {4, 2}, {8, 5}, {12, 6}, {7, 1}};
  unsigned seed = 20;
  for (auto [m, n] : shapes) {
    SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n));
    ExpectValidDecomposition(RandomMatrix(m, n, seed++));
  }
}

// A zero first column leaves a zero on the diagonal above a non-zero superdiagonal element,
// which must be rotated away before the QR steps; a zero row gives an exact zero value.
TEST(Svd, RankDeficientMatricesDecomposeToo) {
  for (int zero = 0; zero < 3; ++zero) {
    SCOPED_TRACE("zero column " + std::to_string(zero));
    Matrix<float> a = RandomMatrix(4, 4, 25 + zero);
    for (int r = 0; r < 4; ++r) a.at(r, zero) = 0.0f;
    ExpectValidDecomposition(a);
  }
  // Row 2 is zero and row 3 is twice row 1, so this 5 x 4 matrix has rank at most 3 and at least
  // one singular value of zero.
  Matrix<float> a = RandomMatrix(5, 4, 28);
  for (int c = 0; c < 4; ++c) a.at(2, c) = 0.0f;
  for (int c = 0; c < 4; ++c) a.at(3, c) = 2.0f * a.at(1, c);
  ExpectValidDecomposition(a);
}

TEST(Svd, MatrixThatNeverConvergesReturnsFalse) {
  Matrix<float> a = RandomMatrix(4, 4, 30);
  // A single NaN must make both svdcmp and invertMatrix report failure by returning false.
  a.at(1, 2) = std::numeric_limits<float>::quiet_NaN();
  Matrix<float> u = a, v;
  Vector<float> w;
  EXPECT_FALSE(svdcmp(u, w, v));
  EXPECT_FALSE(invertMatrix(a));
}

TEST(MatrixInverse, IdentityAndDiagonalInvertInClosedForm) {
  // invertMatrix replaces its argument with the inverse and returns whether it succeeded.
  Matrix<float> identity = Matrix<float>::identity(6);
  ASSERT_TRUE(invertMatrix(identity));
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(identity.at(r, c), r == c ? 1.0f : 0.0f, 1e-7f);
  Matrix<float> diagonal(3, 3, 0.0f);
  diagonal.at(0, 0) = 2.0f;
  diagonal.at(1, 1) = 4.0f;
  diagonal.at(2, 2) = 8.0f;
  ASSERT_TRUE(invertMatrix(diagonal));
  const float expected[3] = {0.5f, 0.25f, 0.125f};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(diagonal.at(r, c), r == c ? expected[r] : 0.0f, 1e-7f);
}

TEST(MatrixInverse, WellConditionedMatricesTimesTheirInverseGiveTheIdentity) {
  for (unsigned seed = 40; seed < 46; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Matrix<float> a = RandomMatrix(6, 6, seed);
    for (int i = 0; i < 6; ++i) a.at(i, i) += 4.0f;  // diagonally dominant
    Matrix<float> inverse = a;
    ASSERT_TRUE(invertMatrix(inverse));
    LongMatrix la(6, std::vector<long double>(6));
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) la[r][c] = a.at(r, c);
    // A long double reference inverse. The float result is checked both by its product with a and
    // entry by entry against this reference.
    const LongMatrix reference = zrtest::Inverse(la);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) {
        long double product = 0;
        for (int k = 0; k < 6; ++k)
          product += static_cast<long double>(inverse.at(r, k)) * a.at(k, c);
        EXPECT_NEAR(static_cast<double>(product), r == c ? 1.0 : 0.0, 1e-5);
        EXPECT_NEAR(inverse.at(r, c), static_cast<double>(reference[r][c]), 1e-5);
      }
  }
}

TEST(MatrixInverse, ExactlyZeroSingularValueGivesThePseudoInverse) {
  // Rank 2: the third row and column are 0, so the bidiagonal form has an exact 0.
  Matrix<float> a(3, 3, 0.0f);
  a.at(0, 0) = 1.0f;
  a.at(0, 1) = 2.0f;
  a.at(1, 0) = 3.0f;
  a.at(1, 1) = 4.0f;
  const Matrix<float> original = a;
  // The upper block [[1,2],[3,4]] has determinant -2, so its inverse is [[-2,1],[1.5,-0.5]]. The
  // zero singular value is left at zero rather than inverted.
  ASSERT_TRUE(invertMatrix(a));
  // The Moore-Penrose inverse: the 2 x 2 block inverted, zeros elsewhere.
  const float expected[3][3] = {{-2.0f, 1.0f, 0.0f}, {1.5f, -0.5f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.at(r, c), expected[r][c], 1e-5f) << r << "," << c;
  // A A+ A = A.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Checks the pseudo-inverse identity A A+ A = A for every element in double.
      double sum = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sum += original.at(r, i) * a.at(i, j) * original.at(j, c);
      EXPECT_NEAR(sum, original.at(r, c), 1e-5);
    }
}

TEST(MatrixInverse, NonSquareMatrixIsRefusedUntouched) {
  Matrix<float> a = RandomMatrix(2, 3, 50);
  const Matrix<float> before = a;
  // A 2 x 3 matrix is refused with false, and its contents must compare equal to what they were
  // before the call.
  EXPECT_FALSE(invertMatrix(a));
  EXPECT_TRUE(a == before);
}

}  // namespace
