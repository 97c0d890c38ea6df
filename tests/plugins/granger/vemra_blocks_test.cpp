// Containers with index bases, the sub-block operations and the matrix members, against naive
// long-double loops over the same index arithmetic with nonzero bases and offsets.
#include <functional>

#include "vemra_reference.h"

namespace {

using vemra::LTMatrix;
using vemra::Matrix;
using vemra::Vector;
using vemra_test::Dense;
using vemra_test::LD;

constexpr LD kTol = 8 * FLT_EPSILON;

TEST(VemraContainers, BasesEndsAndDeepCopies) {
  Matrix<float> proto(2, 3, -1, 4, 7.0f);
  EXPECT_EQ(proto.rowEnd(), 1);
  EXPECT_EQ(proto.columnEnd(), 7);
  EXPECT_TRUE(proto.owned());
  Vector<Matrix<float>> v(3, 1, proto);
  EXPECT_EQ(v.base(), 1);
  EXPECT_EQ(v.end(), 4);
  v[2][0][6] = -3.0f;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(v[k].rowBase(), -1);
    EXPECT_EQ(v[k].columnBase(), 4);
    EXPECT_EQ(v[k][-1][4], 7.0f);
  }
  EXPECT_EQ(v[1][0][6], 7.0f);  // each element its own block
  EXPECT_EQ(proto[0][6], 7.0f);

  Vector<Matrix<float>> copy = v;
  copy[2][0][6] = 11.0f;
  EXPECT_EQ(v[2][0][6], -3.0f);

  // Rows are stored one after another, each addressed with the column indices.
  EXPECT_EQ(&proto[0][4], &proto[-1][6] + 1);

  Matrix<float> empty(0, 5, 1, 1);
  EXPECT_FALSE(empty.owned());
  Matrix<float> emptyCopy = empty;
  EXPECT_FALSE(emptyCopy.owned());
}

TEST(VemraContainers, TriangleRowsHoldOneMoreElementEach) {
  LTMatrix<float> l(4, 2, -3, 0.0f);
  EXPECT_EQ(l.rowEnd(), 6);
  float k = 0;
  for (int i = 2; i < 6; ++i)
    for (int j = -3; j <= -3 + (i - 2); ++j) l[i][j] = k++;
  // n(n+1)/2 elements in one block, row after row.
  const float* first = &l[2][-3];
  for (int e = 0; e < 10; ++e) EXPECT_EQ(first[e], static_cast<float>(e));
  LTMatrix<Matrix<float>> blocks(3, 2, 1, Matrix<float>(2, 2, 0, 0, 1.0f));
  blocks[4][3][1][1] = 5.0f;
  EXPECT_EQ(blocks[4][2][1][1], 1.0f);
  EXPECT_EQ(blocks[4][3][1][1], 5.0f);
}

// A matrix with its shape and the start index from which it is read.
struct Operand {
  int rows, cols, rowBase, colBase, start0, start1;
};
struct BlockCase {
  const char* name;
  int rows, cols, rowBase, colBase;  // target
  int r0, r1, c0, c1;                // target block
  Operand a, b;
};

// clang-format off
const BlockCase kBlockCases[] = {
    {"offset block", 4, 5, 2, -1, 3, 5, 0, 3, {3, 4, 1, 1, 2, 2}, {6, 6, -2, 0, -1, 1}},
    {"whole square", 3, 3, 0, 0, 0, 3, 0, 3, {3, 3, 0, 0, 0, 0}, {3, 3, 0, 0, 0, 0}},
    {"one element", 1, 1, 5, 5, 5, 6, 5, 6, {1, 2, 0, 7, 0, 7}, {2, 2, -3, -3, -3, -3}},
    {"operand past its base", 3, 4, 1, 1, 1, 4, 2, 4, {4, 5, 0, 0, 1, 1}, {5, 5, 10, 20, 11, 20}},
};
// clang-format on

Matrix<float> make(const Operand& o, std::mt19937& rng) {
  Matrix<float> m(o.rows, o.cols, o.rowBase, o.colBase);
  vemra_test::fillRandom(m, rng);
  return m;
}

// The target after a block operation: untouched outside the block, element (r0 + a, c0 + b)
// combined with value(a, b) inside it.
Dense expectedTarget(const Matrix<float>& before, const BlockCase& c,
                     const std::function<LD(LD, LD)>& combine,
                     const std::function<LD(int, int)>& value) {
  Dense e = vemra_test::whole(before);
  for (int a = 0; a < c.r1 - c.r0; ++a)
    for (int b = 0; b < c.c1 - c.c0; ++b) {
      LD& t = e(c.r0 + a - c.rowBase, c.c0 + b - c.colBase);
      t = combine(t, value(a, b));
    }
  return e;
}

TEST(VemraBlockOps, AssignAddSubtractCopyTheOffsetBlock) {
  std::mt19937 rng(3);
  for (const BlockCase& c : kBlockCases) {
    SCOPED_TRACE(c.name);
    Matrix<float> target(c.rows, c.cols, c.rowBase, c.colBase);
    vemra_test::fillRandom(target, rng);
    const Matrix<float> source = make(c.b, rng);
    const auto value = [&](int a, int b) -> LD { return source[c.b.start0 + a][c.b.start1 + b]; };
    const auto check = [&](auto asg, const std::function<LD(LD, LD)>& combine, const char* what) {
      Matrix<float> t = target;
      vemra::opasgMat<vemra::opmmat_gen, decltype(asg)>(t, c.r0, c.r1, c.c0, c.c1, source,
                                                        c.b.start0, c.b.start1);
      vemra_test::expectClose(vemra_test::whole(t), expectedTarget(target, c, combine, value), kTol,
                              what);
    };
    check(
        vemra::opasg_asg_traits{}, [](LD, LD v) { return v; }, "A = B");
    check(
        vemra::opasg_add_traits{}, [](LD t, LD v) { return t + v; }, "A += B");
    check(
        vemra::opasg_sub_traits{}, [](LD t, LD v) { return t - v; }, "A -= B");
  }
}

// Runs one product into a copy of the target and checks it against the naive sum over the
// left operand's columns from its start, with `enters` saying which terms the operation uses.
template <class Op, class Asg, class Right>
void checkProduct(const Matrix<float>& target, const BlockCase& c, const Matrix<float>& A,
                  const Right& B, bool transposed, const std::function<bool(int, int)>& enters,
                  LD sign, const char* what) {
  Matrix<float> t = target;
  vemra::opasgMatMult<Op, Asg>(t, c.r0, c.r1, c.c0, c.c1, A, c.a.start0, c.a.start1, B, c.b.start0,
                               c.b.start1);
  const int inner = A.columnEnd() - c.a.start1;
  const auto value = [&](int a, int b) {
    LD s = 0;
    for (int k = 0; k < inner; ++k) {
      const int row = transposed ? c.b.start0 + b : c.b.start0 + k;
      const int col = transposed ? c.b.start1 + k : c.b.start1 + b;
      if (!enters(row, col)) continue;
      s += static_cast<LD>(A[c.a.start0 + a][c.a.start1 + k]) * B[row][col];
    }
    return s;
  };
  const LD scale = inner;  // sums of `inner` products of magnitude below 1
  vemra_test::expectClose(vemra_test::whole(t),
                          expectedTarget(
                              target, c, [&](LD t0, LD v) { return t0 + sign * v; }, value),
                          kTol * scale, what);
}

TEST(VemraBlockOps, ProductsRunOverTheLeftOperandsColumns) {
  std::mt19937 rng(5);
  for (const BlockCase& c : kBlockCases) {
    SCOPED_TRACE(c.name);
    Matrix<float> target(c.rows, c.cols, c.rowBase, c.colBase);
    vemra_test::fillRandom(target, rng);
    const Matrix<float> A = make(c.a, rng);
    const Matrix<float> B = make(c.b, rng);
    const auto all = [](int, int) { return true; };
    // Lower triangle judged by offsets from B's own bases.
    const auto lower = [&](int row, int col) { return row - c.b.rowBase >= col - c.b.colBase; };
    using namespace vemra;
    checkProduct<opmmult_gen, opasg_add_traits>(target, c, A, B, false, all, 1, "C += A*B");
    checkProduct<opmmult_genrhsT, opasg_add_traits>(target, c, A, B, true, all, 1, "C += A*B'");
    checkProduct<opmmult_genrhsT, opasg_sub_traits>(target, c, A, B, true, all, -1, "C -= A*B'");
    checkProduct<opmmult_gengenlt, opasg_add_traits>(target, c, A, B, false, lower, 1, "C += A*L");
    checkProduct<opmmult_gengenltT, opasg_add_traits>(target, c, A, B, true, lower, 1, "C += A*L'");
  }
}

TEST(VemraBlockOps, TriangularOperandsReadOnlyTheirTriangle) {
  std::mt19937 rng(7);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    // The left operand's columns match the triangle's rows; the target is n x n at (-2, 6).
    const BlockCase c{
        "triangle",          n, n, -2, 6, -2, -2 + n, 6, 6 + n, {n, n + 1, 4, 0, 4, 1},
        {n, n, 3, -2, 3, -2}};
    Matrix<float> target(n, n, -2, 6);
    vemra_test::fillRandom(target, rng);
    const Matrix<float> A = make(c.a, rng);
    LTMatrix<float> L(n, 3, -2);
    vemra_test::fillRandom(L, rng);
    const auto lower = [&](int row, int col) { return row - 3 >= col + 2; };
    using namespace vemra;
    checkProduct<opmmult_gengenlt, opasg_add_traits>(target, c, A, L, false, lower, 1, "C += A*L");
    checkProduct<opmmult_gengenltT, opasg_add_traits>(target, c, A, L, true, lower, 1, "C += A*L'");
  }
}

TEST(VemraMatrixMembers, IdentityOnRectangularMatricesWithBases) {
  struct Shape {
    int rows, cols, rowBase, colBase;
  };
  for (const Shape& s : {Shape{3, 5, 2, -1}, Shape{4, 2, 0, 3}, Shape{1, 1, -7, 9}}) {
    Matrix<float> m(s.rows, s.cols, s.rowBase, s.colBase, 9.0f);
    m.setIdentity();
    for (int a = 0; a < s.rows; ++a)
      for (int b = 0; b < s.cols; ++b)
        EXPECT_EQ(m[s.rowBase + a][s.colBase + b], a == b ? 1.0f : 0.0f) << a << ", " << b;
  }
}

TEST(VemraMatrixMembers, BackMultipliesAndCopiesAgainstDenseProducts) {
  std::mt19937 rng(11);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    Matrix<float> M(3, n, 1, 1);
    vemra_test::fillRandom(M, rng);
    Matrix<float> B(n, n, -1, 2);
    vemra_test::fillRandom(B, rng);
    LTMatrix<float> L(n, 5, 5);
    vemra_test::fillRandom(L, rng);
    Matrix<float> W(3, n, 0, 0, 123.0f);  // stale scratch must not leak into the result
    const Dense m = vemra_test::whole(M);
    const Dense l = vemra_test::whole(L);
    const LD tol = kTol * n;

    Matrix<float> r = M;
    r.backMultiply(B, W);
    vemra_test::expectClose(vemra_test::whole(r), vemra_test::mul(m, vemra_test::whole(B)), tol,
                            "M*B");
    r = M;
    r.backMultiply(L, W);
    vemra_test::expectClose(vemra_test::whole(r), vemra_test::mul(m, l), tol, "M*L");
    r = M;
    r.backMultiplyT(L, W);
    vemra_test::expectClose(vemra_test::whole(r), vemra_test::mul(m, vemra_test::transpose(l)), tol,
                            "M*L'");

    // Block copies out of a larger matrix, plain and transposed.
    Matrix<float> big(6, 6, -2, 3);
    vemra_test::fillRandom(big, rng);
    r.assign(big, -1, 4);
    vemra_test::expectClose(vemra_test::whole(r), vemra_test::block(big, -1, 4, 3, n), 0, "assign");
    r.assignT(big, 0, 5);
    vemra_test::expectClose(vemra_test::whole(r),
                            vemra_test::transpose(vemra_test::block(big, 0, 5, n, 3)), 0,
                            "assignT");
  }
}

}  // namespace
