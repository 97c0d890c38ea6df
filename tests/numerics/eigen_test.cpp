// Jacobi eigen-decomposition (A V = V D with orthonormal V and the designed eigenvalues),
// eigenpair sorting, and (variant B) Gauss-Jordan and Cholesky against long-double solutions.
#include <algorithm>
#include <limits>
#include <vector>

#include "dense_reference.h"
#include "numerics_test_support.h"

namespace {

using numerics_test::ExpectFatal;
using numerics_test::kEps;
using numerics_test::Matrix;
using namespace numerics_test::dense;

// Each list is the exact set of eigenvalues built into one test matrix, so its size is the matrix
// order (1 to 8). The lists cover repeated values ({1, 1, 4}, {0, 0, ...}), negatives, a value
// near zero next to 9, and a matrix whose entries are all near 1e-10. The last case only passes
// because CheckJacobi measures errors relative to the largest stored entry.
const std::vector<std::vector<LD>> kSpectra = {{2},
                                               {3, -1},
                                               {5, 2, 1},
                                               {1, 1, 4},
                                               {4, 3, 2, 1},
                                               {1e-3L, 2, -7, 0.5L, 9},
                                               {0, 0, 1, 2, 3, 4},
                                               {10, 9, 8, 7, 6, 5, 4, 3},
                                               {1e-10L, 3e-10L, 2e-10L, 5e-10L}};

// Under variant A the routine's own result is passed back. Otherwise its result is not used and 1
// is returned. Either way both precisions meet the same `== 1` assertion in CheckJacobi.
int Jacobi(float** a, int n, float* d, float** v, int* rotations) {
#if defined(ZR_NUMERICS_VARIANT_A)
  return numerics::jacobi(a, n, d, v, rotations);
#else
  numerics::jacobi(a, n, d, v, rotations);
  return 1;
#endif
}
// The double routine's result is never used; success is always reported as 1, so the assertion in
// CheckJacobi only guards the float routine under variant A.
int JacobiD(double** a, int n, double* d, double** v, int* rotations) {
  numerics::jacobi_d(a, n, d, v, rotations);
  return 1;
}

// Decompose has the jacobi signature (matrix, order, eigenvalue row, eigenvector matrix, rotation
// count). For every spectrum it checks four things: A V = V D relative to the largest entry, V^T V
// = I, the sorted eigenvalues against the sorted design, and that the diagonal and lower triangle
// of the input are left as stored.
template <class T, class Decompose>
void CheckJacobi(Decompose decompose) {
  // A fixed seed makes every random orthogonal basis, and so every matrix, the same on each run.
  std::mt19937 rng(31);
  for (const auto& spectrum : kSpectra) {
    const int n = static_cast<int>(spectrum.size());
    SCOPED_TRACE(testing::Message()
                 << "n = " << n << ", largest " << static_cast<double>(spectrum.back()));
    // These matrices are indexed from 1, as a[i][j] for i, j in 1..n and d[1][1 + j] show. d is a
    // single row that serves as the eigenvalue vector.
    Matrix<T> a(n, n, 1), v(n, n, 1), d(1, n, 1);
    Store(WithEigenvalues(spectrum, rng), a);
    // The reference is read back after Store, so it holds the values already rounded to T. This is
    // exactly what the routine sees, and the long-double design matrix is not used.
    const Dense stored = Load(a, n, n);
    // -1 is not a valid count, so EXPECT_GE catches a routine that never writes the rotation
    // count.
    int rotations = -1;
    ASSERT_EQ(decompose(a.get(), n, d[1], v.get(), &rotations), 1);
    EXPECT_GE(rotations, 0);
    const Dense vectors = Load(v, n, n);
    // V D is V with column j scaled by eigenvalue j. With one-based storage that eigenvalue is
    // d[1][1 + j].
    Dense vd = vectors;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) vd[i][j] *= d[1][1 + j];
    // The 1e-300 floor only stops a division by zero for an all-zero matrix. Otherwise errors are
    // relative to the largest stored entry, which keeps the 1e-10 spectrum meaningful.
    const LD scale = std::max(MaxAbs(stored), LD(1e-300));
    // The tolerance grows with the order. For example, float with n = 8 allows 16 * 8 = 128 times
    // kEps<float>.
    const LD tol = 16 * n * kEps<T>;
    EXPECT_LE(MaxDiff(Multiply(stored, vectors), vd) / scale, tol) << "A V = V D";
    EXPECT_LE(MaxDiff(Multiply(Transpose(vectors), vectors), Identity(n)), tol) << "V orthonormal";
    // The eigenvalues come out in no promised order, so both lists are sorted ascending and
    // compared pair by pair.
    std::vector<LD> got(d[1] + 1, d[1] + 1 + n), want = spectrum;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    for (int j = 0; j < n; ++j)
      EXPECT_LE(std::fabs(got[j] - want[j]) / scale, tol) << "eigenvalue " << j;
    // The diagonal and the lower triangle are not touched.
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) EXPECT_EQ(a[i][j], static_cast<T>(stored[i - 1][j - 1]));
  }
}

// Runs the float routine through the wrapper so that variant A's return value is also checked.
TEST(Eigen, JacobiFloatSatisfiesAVEqualsVD) {
  CheckJacobi<float>(Jacobi);
}
// The double routine runs through its wrapper, which always reports 1.
TEST(Eigen, JacobiDoubleSatisfiesAVEqualsVD) {
  CheckJacobi<double>(JacobiD);
}

// A matrix that is already diagonal must need no rotations. It must return its diagonal unchanged
// and in place, and the identity as V.
TEST(Eigen, JacobiExamples) {
  Matrix<float> a(3, 3, 1), v(3, 3, 1), d(1, 3, 1);
  const float diagonal[3] = {3, -1, 2};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a[i][j] = i == j ? diagonal[i - 1] : 0;
  int rotations = -1;
  // The routine takes the Matrix objects directly here, as the other calls show, not through
  // get().
  EXPECT_EQ(Jacobi(a, 3, d[1], v, &rotations), 1);
  EXPECT_EQ(rotations, 0);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(d[1][i], diagonal[i - 1]);
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(v[i][j], i == j ? 1 : 0);
  }

  // [[2, 1], [1, 2]] has eigenvalues 2 - 1 = 1 and 2 + 1 = 3. A single rotation zeroes its only
  // off-diagonal pair.
  Matrix<float> b(2, 2, 1), bv(2, 2, 1), bd(1, 2, 1);
  b[1][1] = b[2][2] = 2;
  b[1][2] = b[2][1] = 1;
  EXPECT_EQ(Jacobi(b, 2, bd[1], bv, &rotations), 1);
  // Exactly one rotation is expected, which the shared counter must now report after the 0 of the
  // diagonal case.
  EXPECT_EQ(rotations, 1);
  EXPECT_FLOAT_EQ(bd[1][1], 1);
  EXPECT_FLOAT_EQ(bd[1][2], 3);
  // The columns are copied before sorting so the checks below can show that eigsrt moves whole
  // columns bit for bit rather than recomputing them.
  const float column1[2] = {bv[1][1], bv[2][1]}, column2[2] = {bv[1][2], bv[2][2]};
  // Sorts to descending order: (1, 3) becomes (3, 1), so the two eigenvector columns must trade
  // places.
  numerics::eigsrt(bd[1], bv, 2);
  EXPECT_FLOAT_EQ(bd[1][1], 3);
  EXPECT_FLOAT_EQ(bd[1][2], 1);
  EXPECT_EQ(bv[1][1], column2[0]);
  EXPECT_EQ(bv[2][1], column2[1]);
  EXPECT_EQ(bv[1][2], column1[0]);
  EXPECT_EQ(bv[2][2], column1[1]);
}

// Sort has the eigsrt signature (one-based eigenvalue row, eigenvector matrix, order) and is run
// once per precision.
template <class T, class Sort>
void CheckEigsrt(Sort sort) {
  // d = (1, 5, 5): the later 5 is taken first, so columns 1 and 3 exchange and nothing else.
  Matrix<T> v(3, 3, 1), d(1, 3, 1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) v[i][j] = static_cast<T>(10 * i + j);
  // The eigenvalues are 1, 5, 5: a tie that the comment above resolves by taking the later 5
  // first.
  d[1][1] = 1, d[1][2] = 5, d[1][3] = 5;
  sort(d[1], v.get(), 3);
  EXPECT_EQ(d[1][1], 5);
  EXPECT_EQ(d[1][2], 5);
  EXPECT_EQ(d[1][3], 1);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(v[i][1], 10 * i + 3);
    EXPECT_EQ(v[i][2], 10 * i + 2);
    EXPECT_EQ(v[i][3], 10 * i + 1);
  }
  // A longer random case ends descending with every column following its value.
  std::mt19937 rng(4);
  // The values are drawn from [-5, 5] and stored in T, so ties are unlikely and the order is
  // strict in practice.
  std::uniform_real_distribution<double> dist(-5, 5);
  const int n = 9;
  Matrix<T> w(n, n, 1), e(1, n, 1);
  for (int j = 1; j <= n; ++j) {
    e[1][j] = static_cast<T>(dist(rng));
    // Column j is eigenvalue j times the row number. After sorting, each column must still equal
    // its own eigenvalue times i.
    for (int i = 1; i <= n; ++i) w[i][j] = e[1][j] * i;
  }
  sort(e[1], w.get(), n);
  for (int j = 1; j <= n; ++j) {
    if (j > 1) {
      // Each value must be no smaller than the one after it: descending order.
      EXPECT_GE(e[1][j - 1], e[1][j]);
    }
    // Exact equality holds because the same two T operands are multiplied again, giving the same
    // product.
    for (int i = 1; i <= n; ++i) EXPECT_EQ(w[i][j], e[1][j] * i);
  }
}

TEST(Eigen, EigsrtSortsDescendingAndCarriesColumns) {
  // Both precisions must give the same ordering and the same column moves.
  CheckEigsrt<float>(numerics::eigsrt);
  CheckEigsrt<double>(numerics::eigsrt_d);
}

// A NaN in the matrix keeps the off-diagonal sum from ever reaching 0.
template <class T>
void FillNaNFixture(const Matrix<T>& a) {
  // The diagonal is 2 and the off-diagonal entries are 0.5, so without the NaN the matrix would be
  // an ordinary symmetric one.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a[i][j] = i == j ? T(2) : T(0.5);
  // The NaN is placed at both (1, 3) and (3, 1), so the matrix stays symmetric in form.
  a[1][3] = a[3][1] = std::numeric_limits<T>::quiet_NaN();
}

// Under variant A the float routine reports non-convergence by returning 0. Otherwise it, and the
// double routine in every variant, must stop through ExpectFatal with the iteration message.
TEST(Eigen, NonConvergenceIsSignalledNotFatalToTheProcess) {
  Matrix<float> a(3, 3, 1), v(3, 3, 1), d(1, 3, 1);
  FillNaNFixture(a);
  int rotations = 0;
#if defined(ZR_NUMERICS_VARIANT_A)
  EXPECT_EQ(numerics::jacobi(a, 3, d[1], v, &rotations), 0);
#else
  ExpectFatal([&] { numerics::jacobi(a, 3, d[1], v, &rotations); },
              "Too many iterations in routine jacobi");
#endif
  // The same fixture in double precision, for jacobi_d.
  Matrix<double> ad(3, 3, 1), vd(3, 3, 1), dd(1, 3, 1);
  FillNaNFixture(ad);
  ExpectFatal([&] { numerics::jacobi_d(ad, 3, dd[1], vd, &rotations); },
              "Too many iterations in routine jacobi");
}

#if defined(ZR_NUMERICS_VARIANT_B)
// Solves a x = b in long double by Gaussian elimination with partial pivoting.
Dense SolveReference(Dense a, Dense b) {
  // n is the order of a and m is the number of right-hand-side columns. The copies of a and b are
  // overwritten, and b ends up holding the solution.
  const size_t n = a.size(), m = b[0].size();
  for (size_t c = 0; c < n; ++c) {
    // Partial pivoting takes the row with the largest magnitude in column c among rows c..n-1.
    // Rows are swapped in both a and b so the system is unchanged.
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(b[c], b[p]);
    // Eliminates column c from every lower row. Each right-hand-side column gets the same row
    // operation.
    for (size_t r = c + 1; r < n; ++r) {
      const LD f = a[r][c] / a[c][c];
      for (size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
      for (size_t k = 0; k < m; ++k) b[r][k] -= f * b[c][k];
    }
  }
  // Back substitution from the last row up. Writing `c-- > 0` lets the unsigned index visit n-1
  // down to 0 without wrapping.
  for (size_t c = n; c-- > 0;) {
    for (size_t k = 0; k < m; ++k) {
      LD s = b[c][k];
      for (size_t j = c + 1; j < n; ++j) s -= a[c][j] * b[j][k];
      // Earlier rows read b[j][k] for j > c, which already hold solved values, so overwriting b in
      // place is correct.
      b[c][k] = s / a[c][c];
    }
  }
  return b;
}

// Each case gives the designed singular values of a and the number of right-hand sides. The float
// gaussj result is compared against the long-double solve of the same rounded data.
TEST(Eigen, GaussJordanAgainstLongDoubleSolutions) {
  std::mt19937 rng(77);
  struct Case {
    std::vector<LD> sv;
    int rhs;
  };
  // The largest condition numbers are 8 / 1 = 8 for the six-by-six case and 5 / 0.5 = 10 for the
  // five-by-five case.
  const std::vector<Case> cases = {
      {{2}, 1}, {{3, 1}, 2}, {{4, 2, 1}, 3}, {{5, 3, 2, 1, 0.5L}, 2}, {{8, 1, 7, 2, 6, 3}, 1}};
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.sv.size());
    SCOPED_TRACE(testing::Message() << "n = " << n << ", " << c.rhs << " right-hand sides");
    Matrix<float> a(n, n, 1), b(n, c.rhs, 1);
    // The matrix is built from the case's singular values through WithSingularValues with a fixed
    // seed, so the condition number below holds by design.
    Store(WithSingularValues(n, n, c.sv, 1, rng), a);
    std::uniform_real_distribution<double> dist(-3, 3);
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= c.rhs; ++k) b[i][k] = static_cast<float>(dist(rng));
    const Dense stored_a = Load(a, n, n), stored_b = Load(b, n, c.rhs);
    // gaussj overwrites b with the solutions and a with what the check below treats as the
    // inverse.
    numerics::gaussj(a, n, b, c.rhs);
    const Dense expected = SolveReference(stored_a, stored_b);
    // The condition number is the largest singular value divided by the smallest. For example, {4,
    // 2, 1} gives 4.
    const LD cond =
        *std::max_element(c.sv.begin(), c.sv.end()) / *std::min_element(c.sv.begin(), c.sv.end());
    // For the five-by-five case: 8 * 5 * 10 = 400 times kEps<float>.
    const LD tol = 8 * n * cond * kEps<float>;
    // The error is made relative to the largest solution entry, with a floor of 1 so that small
    // solutions are judged absolutely.
    EXPECT_LE(MaxDiff(Load(b, n, c.rhs), expected) / std::max(MaxAbs(expected), LD(1)), tol)
        << "solutions";
    // The original a times the returned a must give the identity, which shows gaussj leaves the
    // inverse in a.
    EXPECT_LE(MaxDiff(Multiply(stored_a, Load(a, n, n)), Identity(n)), tol) << "inverse";
  }
}

// The first row doubled gives the second, so the matrix has rank 1 and gaussj must stop with its
// singular-matrix message.
TEST(Eigen, GaussJordanReportsSingularMatrices) {
  Matrix<float> a(2, 2, 1), b(2, 1, 1);
  // [[1, 2], [2, 4]] with right-hand side (1, 1).
  a[1][1] = 1, a[1][2] = 2, a[2][1] = 2, a[2][2] = 4;
  b[1][1] = b[2][1] = 1;
  ExpectFatal([&] { numerics::gaussj(a, 2, b, 1); }, "gaussj: Singular Matrix-2");
  // Nothing but NaN left to pivot on.
  Matrix<float> c(2, 2, 1), cb(2, 1, 1);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) c[i][j] = std::numeric_limits<float>::quiet_NaN();
  cb[1][1] = cb[2][1] = 1;
  ExpectFatal([&] { numerics::gaussj(c, 2, cb, 1); }, "gaussj: Singular Matrix-2");
}

// choldcd works on zero-based matrices. It leaves the diagonal of L in p and its strict lower part
// in a, and keeps a's upper triangle.
TEST(Eigen, CholeskyAgainstLongDoubleFactor) {
  Matrix<double> small(2, 2), p2(1, 2);
  small[0][0] = 4, small[0][1] = 2, small[1][0] = 2, small[1][1] = 3;
  // For [[4, 2], [2, 3]]: L11 = sqrt 4 = 2, L21 = 2 / 2 = 1, and L22 = sqrt(3 - 1 * 1) = sqrt 2.
  numerics::choldcd(small, 2, p2[0]);
  EXPECT_EQ(p2[0][0], 2);
  EXPECT_EQ(p2[0][1], std::sqrt(2.0));
  // The strict lower entry becomes L21 = 1.
  EXPECT_EQ(small[1][0], 1);
  // The upper entry keeps its input value 2.
  EXPECT_EQ(small[0][1], 2);

  std::mt19937 rng(13);
  // These are positive eigenvalues, so each matrix is positive definite. They include a triple 5
  // and a 1e-6 that gives condition 7e6.
  const std::vector<std::vector<LD>> spectra = {
      {1}, {2, 0.5L}, {9, 4, 1}, {1e-6L, 1, 3, 7, 2}, {5, 5, 5, 1, 2, 3, 4}};
  for (const auto& spectrum : spectra) {
    const int n = static_cast<int>(spectrum.size());
    SCOPED_TRACE(testing::Message() << "n = " << n);
    Matrix<double> a(n, n), p(1, n);
    Store(WithEigenvalues(spectrum, rng), a);
    Dense ref = Load(a, n, n);
    // The input is saved before ref is factored in place, so the upper triangle can be checked
    // afterwards.
    const Dense upper = ref;
    numerics::choldcd(a, n, p[0]);
    // Long-double Cholesky of the same (double) matrix.
    for (int j = 0; j < n; ++j) {
      // Long-double Cholesky–Crout: the diagonal is the square root of a_jj minus the squares
      // already in row j.
      for (int k = 0; k < j; ++k) ref[j][j] -= ref[j][k] * ref[j][k];
      ref[j][j] = std::sqrt(ref[j][j]);
      for (int i = j + 1; i < n; ++i) {
        // Each entry below the diagonal subtracts the dot product of rows i and j over the earlier
        // columns, then divides by L_jj.
        for (int k = 0; k < j; ++k) ref[i][j] -= ref[i][k] * ref[j][k];
        ref[i][j] /= ref[j][j];
      }
    }
    // The condition number is the largest eigenvalue over the smallest. For {9, 4, 1} it is 9.
    const LD cond = *std::max_element(spectrum.begin(), spectrum.end()) /
                    *std::min_element(spectrum.begin(), spectrum.end());
    for (int i = 0; i < n; ++i) {
      // The diagonal error is scaled by the reference diagonal itself.
      EXPECT_LE(std::fabs(p[0][i] - ref[i][i]), 8 * n * cond * kEps<double> * ref[i][i]);
      // Entries of L scale like the square root of A's entries, so the off-diagonal tolerance uses
      // sqrt(MaxAbs(upper)).
      for (int j = 0; j < i; ++j)
        EXPECT_LE(std::fabs(a[i][j] - ref[i][j]),
                  8 * n * cond * kEps<double> * std::sqrt(MaxAbs(upper)));
      for (int j = i; j < n; ++j) EXPECT_EQ(a[i][j], upper[i][j]);  // upper triangle kept
    }
  }

  // [[1, 2], [2, 1]] has eigenvalues 3 and -1, so it is not positive definite.
  Matrix<double> indefinite(2, 2), pi(1, 2);
  indefinite[0][0] = 1, indefinite[0][1] = indefinite[1][0] = 2, indefinite[1][1] = 1;
  numerics::choldcd(indefinite, 2, pi[0]);
  // L11 = 1 and L21 = 2, so the second pivot is 1 - 4 = -3 and its square root is NaN.
  EXPECT_TRUE(std::isnan(pi[0][1]));
}
#endif

}  // namespace
