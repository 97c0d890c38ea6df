// Products, transposes, scaling and copies against naive long-double loops; the 4x4 transform
// routines against closed forms.
#include <vector>

#include "numerics_test_support.h"

namespace {

using numerics_test::FillUniform;
using numerics_test::kEps;
using numerics_test::Matrix;

// An n x m matrix times an m x p matrix. The {4, 0, 3} shape has an empty inner dimension, so
// every result must be exactly 0.
struct Shape {
  int n, m, p;
};
const std::vector<Shape> kShapes = {{1, 1, 1}, {3, 4, 2},  {5, 1, 5},
                                    {7, 9, 6}, {2, 16, 3}, {4, 0, 3}};

// got against the sum of term(k) over k < m in long double, within m + 1 roundings of the sum
// of absolute terms.
template <class T, class Term>
void ExpectSum(T got, int m, Term term) {
  // The tolerance scales with the absolute terms, so cancellation does not tighten it. For float
  // with m = 4 and abs_sum 2, tol = 5 * 1.19e-7 * 2 ≈ 1.2e-6; with m = 0, abs_sum and tol are 0
  // and only an exact 0 passes.
  long double exact = 0, abs_sum = 0;
  for (int k = 0; k < m; ++k) {
    const long double t = term(k);
    exact += t;
    abs_sum += std::fabs(t);
  }
  const long double tol = (m + 1) * kEps<T> * abs_sum;
  EXPECT_LE(std::fabs(static_cast<long double>(got) - exact), tol)
      << "exact " << static_cast<double>(exact);
}

// TA is the input element type and TC the output type; each shape gets fresh matrices from one
// seeded generator.
template <class TA, class TC, class Mult>
void CheckProduct(Mult mult) {
  std::mt19937 rng(7);
  for (const auto& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.n << "x" << s.m << " * " << s.m << "x" << s.p);
    Matrix<TA> A(s.n, s.m), B(s.m, s.p);
    Matrix<TC> C(s.n, s.p);
    FillUniform(A, rng);
    FillUniform(B, rng);
    FillUniform(C, rng, 100, 200);  // stale values must be overwritten
    mult(A.get(), B.get(), C.get(), s.n, s.m, s.p);
    for (int i = 0; i < s.n; ++i)
      for (int j = 0; j < s.p; ++j)
        ExpectSum(C[i][j], s.m, [&](int k) { return static_cast<long double>(A[i][k]) * B[k][j]; });
  }
}

// The cases are float in and float out, double in and double out, and float in with double out.
TEST(Products, MatrixMatrixAgainstNaiveLongDouble) {
  CheckProduct<float, float>(numerics::matrix_matrix_mult);
  CheckProduct<double, double>(numerics::matrix_matrix_mult_d);
  CheckProduct<float, double>(numerics::matrix_matrix_mult_dOUT);
}

// Float spacing at 1 is 2^-23, so a float accumulator rounds 1 + 2^-30 back to 1. A double holds
// it exactly, and both factors 2^-15 are exact in float.
TEST(Products, DoubleOutputKeepsWhatFloatAccumulationLoses) {
  // 1 + 2^-30 per element: a float accumulator rounds the small parts away.
  Matrix<float> A(1, 2), B(2, 1);
  A[0][0] = 1;
  A[0][1] = 1.0f / (1 << 15);
  B[0][0] = 1;
  B[1][0] = 1.0f / (1 << 15);
  Matrix<double> C(1, 1);
  numerics::matrix_matrix_mult_dOUT(A, B, C, 1, 2, 1);
  EXPECT_EQ(C[0][0], 1.0 + std::ldexp(1.0, -30));
  Matrix<float> Cf(1, 1);
  numerics::matrix_matrix_mult(A, B, Cf, 1, 2, 1);
  EXPECT_EQ(Cf[0][0], 1.0f);
}

// The reference reads C[i][j] as row i of A dotted with row j, that is A·Aᵀ (n x n). Symmetry is
// checked with exact equality, so both triangles must round identically.
TEST(Products, TransposeProductIsSymmetricBitForBit) {
  std::mt19937 rng(11);
  for (const auto& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.n << "x" << s.m);
    Matrix<float> A(s.n, s.m), C(s.n, s.n);
    FillUniform(A, rng);
    numerics::transposematrix_matrix_mult(A, C, s.n, s.m);
    for (int i = 0; i < s.n; ++i)
      for (int j = 0; j < s.n; ++j) {
        ExpectSum(C[i][j], s.m, [&](int k) { return static_cast<long double>(A[i][k]) * A[j][k]; });
        EXPECT_EQ(C[i][j], C[j][i]);
      }
  }
}

// With transA, A is stored m x n and read as A[k][i]; with transB, B is stored p x m and read as
// B[j][k]. C is n x p in all four flag combinations.
TEST(Products, FastMatrixMatrixMultipliesWithTheFlagsAsTransposes) {
  std::mt19937 rng(12);
  const int n = 3, m = 5, p = 4;
  for (bool transA : {false, true})
    for (bool transB : {false, true}) {
      SCOPED_TRACE(testing::Message() << "transA " << transA << " transB " << transB);
      Matrix<float> A(transA ? m : n, transA ? n : m), B(transB ? p : m, transB ? m : p), C(n, p);
      FillUniform(A, rng);
      FillUniform(B, rng);
      numerics::fast_matrix_matrix_mult(A, B, C, n, m, p, transA, transB);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < p; ++j)
          ExpectSum(C[i][j], m, [&](int k) {
            return static_cast<long double>(transA ? A[k][i] : A[i][k]) *
                   (transB ? B[j][k] : B[k][j]);
          });
    }
}

// The vector is row 0 of a 1 x m matrix. y starts at 99, so any entry left unwritten fails,
// including for the m = 0 shape.
template <class T, class Mult>
void CheckMatrixVector(Mult mult) {
  std::mt19937 rng(5);
  for (const auto& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.n << "x" << s.m);
    Matrix<T> A(s.n, s.m), x(1, s.m);
    std::vector<T> y(static_cast<size_t>(s.n), T(99));
    FillUniform(A, rng);
    FillUniform(x, rng);
    mult(A.get(), x[0], y.data(), s.n, s.m);
    for (int i = 0; i < s.n; ++i)  // m = 0 must give exactly 0
      ExpectSum(y[static_cast<size_t>(i)], s.m,
                [&](int j) { return static_cast<long double>(A[i][j]) * x[0][j]; });
  }
}

TEST(Products, MatrixVectorAgainstNaiveLongDouble) {
  CheckMatrixVector<float>(numerics::matrix_vector_mult);
  CheckMatrixVector<double>(numerics::matrix_vector_mult_d);
#if defined(ZR_NUMERICS_VARIANT_A)
  CheckMatrixVector<float>(numerics::fast_matrix_vector_mult);
#endif
}

TEST(Products, VectorDot) {
  std::vector<float> a = {1.5f, -2, 4}, b = {2, 0.25f, -1};
  // 1.5*2 - 2*0.25 - 4*1 = -1.5, and every step is exact in float, so equality is exact; a zero or
  // negative length must return 0.
  EXPECT_EQ(numerics::vector_vector_mult(a.data(), b.data(), 3), 3 - 0.5f - 4);
  EXPECT_EQ(numerics::vector_vector_mult(a.data(), b.data(), 0), 0);
  EXPECT_EQ(numerics::vector_vector_mult(a.data(), b.data(), -2), 0);
}

TEST(Products, TransposeAndRowScaling) {
  std::mt19937 rng(3);
  Matrix<float> A(2, 3), T(3, 2);
  Matrix<double> Ad(2, 3), Td(3, 2);
  FillUniform(A, rng);
  FillUniform(Ad, rng);
  numerics::matrix_transpose(A, T, 2, 3);
  numerics::matrix_transpose_d(Ad, Td, 2, 3);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(T[j][i], A[i][j]);
      EXPECT_EQ(Td[j][i], Ad[i][j]);
    }

  // Row 0 is doubled and row 1 is zeroed, which checks that a zero scale writes 0 rather than
  // skipping the row.
  float d[2] = {2, 0};
  double dd[2] = {-0.5, 3};
  Matrix<float> before(2, 3);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) before[i][j] = A[i][j];
  numerics::diagmatrix_matrix_mult(d, A, 2, 3);
  numerics::diagmatrix_matrix_mult_d(dd, Td, 2, 2);  // the first two rows of a 3 x 2
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(A[0][j], 2 * before[0][j]);
    EXPECT_EQ(A[1][j], 0);
  }
  for (int j = 0; j < 2; ++j) {
    // Td is the transpose of Ad, so row r of Td is column r of Ad before scaling.
    EXPECT_EQ(Td[0][j], -0.5 * Ad[j][0]);
    EXPECT_EQ(Td[1][j], 3 * Ad[j][1]);
    EXPECT_EQ(Td[2][j], Ad[j][2]);  // row beyond n untouched
  }
}

template <class T, class Copy>
void CheckCopyModes(Copy copy) {
  // Source and destination are 3 x 3 1-based allocations (indices 0..3) filled with
  // distinct values; the case table gives which destination cells change, and from where.
  struct Case {
    int mode, from, to;  // index offsets of source and destination; -1: nothing copied
  };
  // Modes 0 to 3 select whether source and destination are read at offset 0 or 1. For mode 2 (0 to
  // 1), dst[1][1] = src[0][0] = 0 and dst[2][2] = src[1][1] = 11. Modes 7 and -1 must leave every
  // cell at -1.
  const std::vector<Case> cases = {{0, 0, 0}, {1, 1, 1},   {2, 0, 1},
                                   {3, 1, 0}, {7, -1, -1}, {-1, -1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // Four rows and columns at base 0 give indices 0..3, enough for a 2 x 2 block at either
    // offset.
    Matrix<T> src(4, 4), dst(4, 4);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        src[i][j] = static_cast<T>(10 * i + j);
        dst[i][j] = -1;
      }
    copy(src.get(), dst.get(), 2, 2, c.mode);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // Only the 2 x 2 block starting at the destination offset may change; every other cell
        // must keep its -1.
        const bool written = c.to >= 0 && i >= c.to && i < c.to + 2 && j >= c.to && j < c.to + 2;
        const T expected = written ? src[i - c.to + c.from][j - c.to + c.from] : T(-1);
        EXPECT_EQ(dst[i][j], expected) << "dst[" << i << "][" << j << "]";
      }
    copy(src.get(), dst.get(), 0, 2, c.mode);  // an empty block copies nothing
  }
}

TEST(Products, CopyMatrixModes) {
  CheckCopyModes<float>(numerics::copy_matrix);
  CheckCopyModes<double>(numerics::copy_matrix_d);
}

#if defined(ZR_NUMERICS_VARIANT_A)
TEST(Products, FourByFourTransforms) {
  float S[4][4], I[4][4], out[4];
  // The scale matrix sends (1,1,1,1) to (2,3,4,1), and its product with the identity must equal it
  // exactly.
  numerics::makeScaleMatrix(S, 2, 3, 4);
  numerics::makeIdentityMatrix(I);
  float v[4] = {1, 1, 1, 1};
  numerics::multiplyMatrixVector(S, v, out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 4);
  EXPECT_EQ(out[3], 1);
  float P[4][4], St[4][4];
  numerics::multiplyMatrixMatrix(S, I, P);
  numerics::transposeMatrix(S, St);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(P[i][j], S[i][j]);
      EXPECT_EQ(St[i][j], S[j][i]);
      EXPECT_EQ(I[i][j], i == j ? 1.f : 0.f);
    }

  // Pure translation: the inverse translates back; Inv may be M itself.
  float T[4][4];
  numerics::makeIdentityMatrix(T);
  T[0][3] = 1;
  T[1][3] = 2;
  T[2][3] = 3;
  // Input and output are the same array, so the in-place result must still negate the translation
  // exactly.
  numerics::invertRotationTranslationMatrix(T, T);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(T[i][j], j == 3 && i < 3 ? -(i + 1.f) : (i == j ? 1.f : 0.f));

  // Rotation about z by 90 degrees (a float approximation) followed by a translation.
  const double angle = 0.3 + std::acos(-1.0) / 2;
  float M[4][4], Inv[4][4], product[4][4];
  numerics::makeIdentityMatrix(M);
  // The rotation entries are the float-rounded cosine and sine, so Inv·M is only approximately the
  // identity.
  M[0][0] = M[1][1] = static_cast<float>(std::cos(angle));
  M[0][1] = static_cast<float>(-std::sin(angle));
  M[1][0] = static_cast<float>(std::sin(angle));
  M[0][3] = 5;
  M[1][3] = -7;
  M[2][3] = 0.5f;
  numerics::invertRotationTranslationMatrix(M, Inv);
  numerics::multiplyMatrixMatrix(Inv, M, product);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(product[i][j], i == j ? 1.0 : 0.0, 16 * kEps<float> * 8) << i << "," << j;
}
#endif

}  // namespace
