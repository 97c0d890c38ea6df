/*
 * Tests the Vector and Matrix templates: bounds-checked and mirrored element access, linear
 * interpolation, element-wise and product arithmetic, copy, move and resize rules, the printed
 * text, and element-count limits. Matrices keep their elements column by column, as the layout
 * test shows, so several expectations rely on data(), copyData() and resize() seeing that order.
 * The helper builders make fixed or seeded-random fixtures, so each run sees the same values.
 * Products are checked against plain loops summed in long double. The printing tests build their
 * expected texts from numbers() and the same numbering rule numberedMatrix uses.
 */
#include "matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "rivo_test_support.h"
#include "vector.h"

namespace {

template <class T>
Matrix<T> randomMatrix(int rows, int columns, std::mt19937& random) {
  // The values are uniform in [-5, 5). The caller's seeded generator makes every test that uses
  // this helper repeatable.
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  Matrix<T> matrix(rows, columns);
  // Filling runs column by column, but each value goes through at(r, c), so the result does not
  // depend on the storage order.
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) matrix.at(r, c) = T(value(random));
  return matrix;
}

// The 2 x 3 matrix with element (r, c) = 10 r + c.
Matrix<double> tens() {
  // Element (1, 2) is 12 and (0, 1) is 1, so a printed or transposed value shows at once which row
  // and column it came from.
  Matrix<double> matrix(2, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) matrix.at(r, c) = 10 * r + c;
  return matrix;
}

// A matrix whose element (r, c) is 100 r + c.
Matrix<float> numberedMatrix(int rows, int columns) {
  // With 100 r + c, a value read back names its row and column as long as there are fewer than 100
  // columns.
  Matrix<float> matrix(rows, columns);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) matrix.at(r, c) = float(100 * r + c);
  return matrix;
}

// The numbers from..to (inclusive) separated by blanks.
std::string numbers(int from, int to, int step = 1) {
  // For example, numbers(0, 3) gives "0 1 2 3". A step of 2 from 1 to 5 gives "1 3 5".
  std::string text;
  for (int i = from; i <= to; i += step) text += (text.empty() ? "" : " ") + std::to_string(i);
  return text;
}

TEST(VectorAccess, GetOutsideMirrorAndStorage) {
  const Vector<double> vector(std::vector<double>{2, 4, 8, 16});
  EXPECT_EQ(vector.size(), 4);
  // sizeInBytes is the element count times the element size: 4 doubles give 32.
  EXPECT_EQ(vector.sizeInBytes(), 32);
  // get returns the given default for any index outside [0, size), on either side.
  EXPECT_EQ(vector.get(-1, 7.0), 7.0);
  EXPECT_EQ(vector.get(4, 7.0), 7.0);
  EXPECT_EQ(vector.get(3, 7.0), 16.0);
  // mirror reflects about the end element without repeating it. Index -1 maps to 1 (value 4), and
  // 4 maps to 2 (value 8). A one-element vector maps every index to 0.
  EXPECT_EQ(vector.mirror(-1), 4.0);
  EXPECT_EQ(vector.mirror(4), 8.0);
  EXPECT_EQ(Vector<float>(1, 3.0f).mirror(-5), 3.0f);
  // Both the member and the static mirrorIndex must agree with the step-by-step reflection for
  // indices up to three lengths past either end.
  for (int n = 1; n <= 6; ++n) {
    const Vector<float> sized(n, 0.0f);
    for (int i = -3 * n; i <= 3 * n; ++i) {
      EXPECT_EQ(sized.mirrorIndex(i), reflectByWalking(i, n)) << n << " " << i;
      EXPECT_EQ(Matrix<float>::mirrorIndex(i, n), reflectByWalking(i, n)) << n << " " << i;
    }
  }
}

TEST(VectorLinear, EdgeCasesAndLongDoubleReference) {
  const Vector<float> vector(std::vector<float>{2, 4, 8});
  struct Case {
    float t;
    float expected;
  };
  // linear(t) blends floor(t) and floor(t) + 1 and treats outside elements as 0. At t = 1.25 it
  // gives 0.75·4 + 0.25·8 = 5. At 2.5 it gives 0.5·8 + 0.5·0 = 4. At -0.5 it gives 0.5·2 = 1. At 3
  // both neighbours are outside, so the result is 0.
  const Case cases[] = {{1.25f, 5.0f}, {2.5f, 4.0f},  {-0.5f, 1.0f}, {0.0f, 2.0f},
                        {2.0f, 8.0f},  {-1.0f, 0.0f}, {3.0f, 0.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(vector.linear(c.t), c.expected) << c.t;

  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  std::uniform_real_distribution<float> position(-2.0f, 9.0f);
  Vector<double> values(7);
  for (int i = 0; i < 7; ++i) values[i] = value(random);
  for (int trial = 0; trial < 500; ++trial) {
    const float t = position(random);
    // The floor is taken in long double, so the reference weight (t − i) is exact for any float t.
    const long double i = std::floor(static_cast<long double>(t));
    const auto at = [&](long double k) -> long double {
      return k >= 0 && k < 7 ? values[static_cast<int>(k)] : 0.0L;
    };
    // This is the same blend as the fixed cases. Positions from -2 to 9 cross both ends of the 7
    // values, so the zero-outside rule is exercised.
    const long double expected = (t - i) * at(i + 1) + (i + 1 - t) * at(i);
    EXPECT_NEAR(values.linear(t), static_cast<double>(expected), 1e-13) << t;
  }
}

TEST(VectorLinear, NonFiniteAndFarPositionsGiveZero) {
  const Vector<float> floats(4, 1.0f);
  const Vector<double> doubles(4, 1.0);
  // NaN, the infinities and positions far beyond the length all give exactly 0 rather than an
  // out-of-range read.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
    EXPECT_EQ(floats.linear(bad), 0.0f) << bad;
    EXPECT_EQ(doubles.linear(bad), 0.0) << bad;
  }
}

TEST(VectorArithmetic, OperatorsDotAndExtremes) {
  const Vector<double> a(std::vector<double>{1.5, -2.0, 4.0});
  // The element-wise results have a's three elements, so b's fourth value 99 never takes part.
  const Vector<double> b(std::vector<double>{2.0, 0.5, -1.0, 99.0});  // longer: only 3 used
  EXPECT_EQ(a + b, Vector<double>(std::vector<double>{3.5, -1.5, 3.0}));
  EXPECT_EQ(a - b, Vector<double>(std::vector<double>{-0.5, -2.5, 5.0}));
  EXPECT_EQ(a * b, Vector<double>(std::vector<double>{3.0, -1.0, -4.0}));
  EXPECT_EQ(a / b, Vector<double>(std::vector<double>{0.75, -4.0, -4.0}));
  EXPECT_EQ(-a, Vector<double>(std::vector<double>{-1.5, 2.0, -4.0}));
  EXPECT_EQ(+a, a);
  EXPECT_EQ(a * 2.0, Vector<double>(std::vector<double>{3.0, -4.0, 8.0}));
  EXPECT_EQ(a / 2.0, Vector<double>(std::vector<double>{0.75, -1.0, 2.0}));
  EXPECT_EQ(a + 1.0, Vector<double>(std::vector<double>{2.5, -1.0, 5.0}));
  EXPECT_EQ(a - 1.0, Vector<double>(std::vector<double>{0.5, -3.0, 3.0}));
  Vector<double> c = a;
  c += b;
  c -= 1.0;
  c *= b;
  c /= 2.0;
  c -= a;
  c += 0.25;
  c /= b;
  c *= 4.0;
  // ((a + b − 1) · b / 2 − a + 0.25) / b · 4, element by element.
  for (int i = 0; i < 3; ++i)
    EXPECT_DOUBLE_EQ(c[i], ((a[i] + b[i] - 1) * b[i] / 2 - a[i] + 0.25) / b[i] * 4) << i;

  // The dot product also uses only the first three pairs: 3 − 1 − 4 = -2.
  EXPECT_EQ(a.dot(b), 1.5 * 2.0 + -2.0 * 0.5 + 4.0 * -1.0);
  EXPECT_EQ(a.min(), -2.0);
  EXPECT_EQ(a.max(), 4.0);
  // With mixed signed zeros, the tests require min and max both to come back with a clear sign
  // bit.
  const Vector<float> zeros(std::vector<float>{0.0f, -0.0f, -0.0f});
  EXPECT_FALSE(std::signbit(zeros.min()));
  EXPECT_FALSE(std::signbit(zeros.max()));
}

TEST(VectorLifecycle, CopyMoveResizeAndCompare) {
  Vector<float> original(std::vector<float>{1, 2, 3});
  // A copy owns its own elements, so changing it leaves the original as it was.
  Vector<float> copy = original;
  copy[0] = 9;
  EXPECT_EQ(original[0], 1.0f);
  const float* block = original.data();
  Vector<float> moved = std::move(original);
  // A move hands over the same block rather than copying it. The moved-from vector has a null data
  // pointer but keeps its count of 3.
  EXPECT_EQ(moved.data(), block);
  EXPECT_EQ(original.data(), nullptr);  // NOLINT(bugprone-use-after-move): the rule under test
  EXPECT_EQ(original.size(), 3);
  original = copy;  // assigning to a moved-from vector of the same count
  EXPECT_EQ(original, copy);

  Vector<float> sized(3, 5.0f);
  const float* kept = sized.data();
  // Resizing to the current count keeps the block and its values. The values after growing to 8
  // are not relied on until setAll fills them.
  sized.resize(3);
  EXPECT_EQ(sized.data(), kept);
  EXPECT_EQ(sized, Vector<float>(3, 5.0f));
  sized.resize(8);
  EXPECT_EQ(sized.size(), 8);
  sized.setAll(1.0f);
  EXPECT_EQ(sized, Vector<float>(8, 1.0f));
  const float raw[3] = {4, 5, 6};
  // copyData takes as many elements from the raw pointer as the vector holds, here 3.
  copy.copyData(raw);
  EXPECT_EQ(copy, Vector<float>(std::vector<float>{4, 5, 6}));
  // Vectors of different counts compare unequal.
  EXPECT_NE(copy, Vector<float>(std::vector<float>{4, 5}));
  Vector<float> withNaN(1, std::nanf(""));
  // Equality compares elements with ==, so a NaN element makes a vector unequal to itself.
  EXPECT_FALSE(withNaN == withNaN);
}

TEST(VectorPrintout, WholeTexts) {
  // Vectors with more than three elements print the first two, " ... " and the last one. Values
  // use the stream's default six significant digits, as 0.333333 shows.
  EXPECT_EQ(printed(Vector<float>(std::vector<float>{1, 2, 3, 4, 5})), "[1 2 ... 5]");
  EXPECT_EQ(printed(Vector<float>(std::vector<float>{1, 2, 3, 4})), "[1 2 ... 4]");
  EXPECT_EQ(printed(Vector<double>(std::vector<double>{1.25, 2, 3})), "[1.25 2 3]");
  EXPECT_EQ(printed(Vector<double>(std::vector<double>{1.0 / 3})), "[0.333333]");
  EXPECT_EQ(printed(Vector<double>()), "[]");
}

TEST(MatrixLayout, TwoByThreeExample) {
  const Matrix<double> matrix = tens();
  // The storage is column by column: column 0 holds 0 and 10, then column 1, then column 2. So
  // index(1, 2) is 1 + 2·2 = 5.
  EXPECT_EQ(std::vector<double>(matrix.data(), matrix.data() + 6),
            (std::vector<double>{0, 10, 1, 11, 2, 12}));
  EXPECT_EQ(matrix.dimensions(), glm::ivec2(2, 3));
  EXPECT_EQ(matrix.index(1, 2), 5);
  EXPECT_EQ(matrix[glm::ivec2(1, 2)], 12.0);
  EXPECT_EQ(printed(matrix), "matrix (2x3):\n  [0 1 2]\n  [10 11 12]");
  const Matrix<double> transposed = matrix.transpose();
  EXPECT_EQ(transposed.dimensions(), glm::ivec2(3, 2));
  EXPECT_EQ(transposed.at(2, 1), 12.0);
  Matrix<double> inPlace = matrix;
  inPlace.transposeInPlace();
  EXPECT_EQ(inPlace, transposed);
  // get returns the default for a row or column outside the shape, whether given as two ints or as
  // an ivec2.
  EXPECT_EQ(matrix.get(-1, 0, 7.0), 7.0);
  EXPECT_EQ(matrix.get(2, 0, 7.0), 7.0);
  EXPECT_EQ(matrix.get(glm::ivec2(1, 3), 7.0), 7.0);
  EXPECT_EQ(matrix.get(glm::ivec2(1, 1), 7.0), 11.0);
  // Row -1 reflects to row 1, and column 3 of 3 reflects to column 1, giving 11. In the next line,
  // row 2 of 2 goes to 0 and column -2 goes to 2, giving 2.
  EXPECT_EQ(matrix.mirror(-1, 3), 11.0);  // row 1, column 1
  EXPECT_EQ(matrix.mirror(glm::ivec2(2, -2)), 2.0);
}

TEST(MatrixLayout, TransposeInPlaceOnSquareAndNonSquare) {
  std::mt19937 random(5);
  // The shapes cover square, wide, tall, single-row and single-element matrices. Transposing twice
  // must give back the original exactly.
  for (const glm::ivec2 dims :
       {glm::ivec2(4, 4), glm::ivec2(3, 5), glm::ivec2(5, 3), glm::ivec2(1, 6), glm::ivec2(1, 1)}) {
    const Matrix<float> matrix = randomMatrix<float>(dims.x, dims.y, random);
    Matrix<float> transposed = matrix;
    transposed.transposeInPlace();
    ASSERT_EQ(transposed.dimensions(), glm::ivec2(dims.y, dims.x));
    for (int r = 0; r < dims.x; ++r)
      for (int c = 0; c < dims.y; ++c) EXPECT_EQ(transposed.at(c, r), matrix.at(r, c));
    transposed.transposeInPlace();
    EXPECT_EQ(transposed, matrix);
  }
}

TEST(MatrixProducts, AgainstNaiveLongDoubleLoops) {
  std::mt19937 random(17);
  const Matrix<double> a = randomMatrix<double>(2, 3, random);
  const Matrix<double> b = randomMatrix<double>(3, 4, random);
  const Matrix<double> product = a * b;
  ASSERT_EQ(product.dimensions(), glm::ivec2(2, 4));
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      long double sum = 0;
      // Each entry is the sum over the inner index k of a(i, k)·b(k, j), built in long double as
      // the reference.
      for (int k = 0; k < 3; ++k) sum += static_cast<long double>(a.at(i, k)) * b.at(k, j);
      EXPECT_NEAR(product.at(i, j), static_cast<double>(sum), 1e-13);
    }
  Matrix<double> compound = a;
  compound *= b;
  EXPECT_EQ(compound, product);

  const Matrix<float> af = randomMatrix<float>(2, 3, random);
  const Matrix<float> bf = randomMatrix<float>(3, 4, random);
  const Matrix<float> productF = af * bf;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      long double sum = 0;
      for (int k = 0; k < 3; ++k) sum += static_cast<long double>(af.at(i, k)) * bf.at(k, j);
      // Float products get a 1e-5 tolerance, since the inputs of up to 5 in size lose precision in
      // float sums.
      EXPECT_NEAR(productF.at(i, j), static_cast<float>(sum), 1e-5f);
    }

  const Vector<double> v(std::vector<double>{0.5, -1.25, 3.0});
  // A matrix times a vector of its column count gives a vector of its row count.
  const Vector<double> av = a * v;
  ASSERT_EQ(av.size(), 2);
  for (int i = 0; i < 2; ++i) {
    long double sum = 0;
    for (int k = 0; k < 3; ++k) sum += static_cast<long double>(a.at(i, k)) * v[k];
    EXPECT_NEAR(av[i], static_cast<double>(sum), 1e-13);
  }
}

TEST(MatrixProducts, IdentityLeavesMatricesUnchanged) {
  std::mt19937 random(19);
  const Matrix<float> a = randomMatrix<float>(2, 3, random);
  const Matrix<float> identity = Matrix<float>::identity(3);
  // identity(n) is n×n with 1 on the diagonal and 0 elsewhere. Multiplying by it on either side
  // must give back the exact floats.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(identity.at(r, c), r == c ? 1.0f : 0.0f);
  EXPECT_EQ(a * identity, a);
  EXPECT_EQ(Matrix<float>::identity(2) * a, a);
  const Vector<float> v(std::vector<float>{1.5f, -2.0f, 0.25f});
  EXPECT_EQ(identity * v, v);
  // An inner dimension of 0 gives the zero matrix of the outer size.
  EXPECT_EQ(Matrix<double>(2, 0) * Matrix<double>(0, 3), Matrix<double>(2, 3, 0.0));
}

TEST(MatrixArithmetic, ElementWiseOperators) {
  const Matrix<double> a = tens();
  const Matrix<double> ones(2, 3, 1.0);
  EXPECT_EQ((a + ones).at(1, 2), 13.0);
  EXPECT_EQ((a - ones).at(0, 0), -1.0);
  EXPECT_EQ((-a).at(1, 1), -11.0);
  EXPECT_EQ(+a, a);
  EXPECT_EQ((a * 0.5).at(1, 0), 5.0);
  EXPECT_EQ((a / 4.0).at(0, 2), 0.5);
  Matrix<double> c = a;
  c += ones;
  c *= 2.0;
  c -= ones;
  c /= 2.0;
  // The compound matrix operators apply element by element in sequence. The expected values here
  // are exact in double.
  for (int r = 0; r < 2; ++r)
    for (int col = 0; col < 3; ++col)
      EXPECT_EQ(c.at(r, col), ((a.at(r, col) + 1) * 2 - 1) / 2) << r << "," << col;
}

TEST(MatrixLifecycle, CopyMoveResizeAndCompare) {
  Matrix<float> original = numberedMatrix(3, 2);
  Matrix<float> copy = original;
  copy.at(0, 0) = -1;
  EXPECT_EQ(original.at(0, 0), 0.0f);
  const float* block = original.data();
  Matrix<float> moved = std::move(original);
  EXPECT_EQ(moved.data(), block);
  EXPECT_EQ(original.data(), nullptr);  // NOLINT(bugprone-use-after-move): the rule under test
  // As with Vector, the moved-from matrix keeps its dimensions while its data pointer is null.
  EXPECT_EQ(original.dimensions(), glm::ivec2(3, 2));
  original = copy;
  EXPECT_EQ(original, copy);

  Matrix<float> reshaped = numberedMatrix(3, 2);
  const float* kept = reshaped.data();
  // A resize with the same element count keeps the block and only changes the shape. The 3×2 block
  // is 0, 100, 200, 1, 101, 201, so in the 2×3 shape, at(1, 0) reads 100.
  reshaped.resize(glm::ivec2(2, 3));
  EXPECT_EQ(reshaped.data(), kept);
  EXPECT_EQ(reshaped.at(1, 0), 100.0f);  // block unchanged, read in the new shape
  EXPECT_NE(reshaped, numberedMatrix(3, 2));
  // Growing to 4×4 changes the count to 16. The following setAll gives every element a known
  // value.
  reshaped.resize(4, 4);
  EXPECT_EQ(reshaped.size(), 16);
  reshaped.setAll(2.0f);
  EXPECT_EQ(reshaped, Matrix<float>(glm::ivec2(4, 4), 2.0f));
  const float raw[4] = {1, 2, 3, 4};
  Matrix<float> filled(glm::ivec2(2, 2));
  // The raw values fill column by column: 1 and 2 go to column 0, and 3 and 4 to column 1. So
  // at(0, 1) is 3, and the 4 floats take 16 bytes.
  filled.copyData(raw);
  EXPECT_EQ(filled.at(0, 1), 3.0f);
  EXPECT_EQ(filled.sizeInBytes(), 16);
}

TEST(MatrixPrintout, TwentyAndTwentyOneRowsAndColumns) {
  // A matrix with no elements, including 0 rows by 5 columns, prints only "empty matrix".
  EXPECT_EQ(printed(Matrix<float>()), "empty matrix");
  EXPECT_EQ(printed(Matrix<double>(0, 5)), "empty matrix");
  // Up to 20 columns print in full. At 21 the row shows the first 10, " ... ", then the last 10,
  // so column 10 is left out.
  EXPECT_EQ(printed(numberedMatrix(1, 20)), "matrix (1x20):\n  [" + numbers(0, 19) + "]");
  EXPECT_EQ(printed(numberedMatrix(1, 21)),
            "matrix (1x21):\n  [" + numbers(0, 9) + " ... " + numbers(11, 20) + "]");
  std::string twentyRows = "matrix (20x1):";
  for (int r = 0; r < 20; ++r) twentyRows += "\n  [" + std::to_string(100 * r) + "]";
  // Rows follow the same rule: 20 print in full, and 21 show rows 0 to 9, a "   ..." line, then
  // rows 11 to 20.
  EXPECT_EQ(printed(numberedMatrix(20, 1)), twentyRows);
  std::string twentyOneRows = "matrix (21x1):";
  for (int r = 0; r < 10; ++r) twentyOneRows += "\n  [" + std::to_string(100 * r) + "]";
  twentyOneRows += "\n   ...";
  for (int r = 11; r < 21; ++r) twentyOneRows += "\n  [" + std::to_string(100 * r) + "]";
  EXPECT_EQ(printed(numberedMatrix(21, 1)), twentyOneRows);
  const std::string lastRow =
      printed(numberedMatrix(21, 21)).substr(printed(numberedMatrix(21, 21)).rfind('\n'));
  EXPECT_EQ(lastRow, "\n  [" + numbers(2000, 2009) + " ... " + numbers(2011, 2020) + "]");
}

TEST(ElementCounts, VectorsAndMatricesRefuseUnsafeSizesBeforeAllocating) {
  // A negative count, or 2^31 or more elements, throws length_error. Both 65536·32768 = 2^31 and
  // 65535·65535 = 4294836225 lie beyond the int range.
  EXPECT_THROW(Vector<float>(-1), std::length_error);
  EXPECT_THROW(Vector<double>(2147483648LL, 0.0), std::length_error);
  Vector<float> vector(2, 1.0f);
  EXPECT_THROW(vector.resize(-4), std::length_error);
  // A refused resize leaves the existing elements and size untouched.
  EXPECT_EQ(vector, Vector<float>(2, 1.0f));
  EXPECT_THROW(Matrix<float>(-1, 2), std::length_error);
  EXPECT_THROW(Matrix<double>(65536, 32768), std::length_error);
  EXPECT_THROW(Matrix<double>(glm::ivec2(65535, 65535), 0.0), std::length_error);
  Matrix<float> matrix(2, 2, 1.0f);
  EXPECT_THROW(matrix.resize(65536, 65536), std::length_error);
  EXPECT_EQ(matrix, Matrix<float>(2, 2, 1.0f));
}

}  // namespace
