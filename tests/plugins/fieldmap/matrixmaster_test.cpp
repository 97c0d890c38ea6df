// The 4 x 4 matrix utilities: determinant and inverse against long-double Gauss-Jordan,
// products against long-double sums, the fixed matrices and the orientation table typed here.
#include "matrixmaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zrtest/support.h"

namespace {

using morvane::mat44d;
using morvane::matrixmaster;

// Rows 0..2 given, row 3 is 0 0 0 1.
mat44d Rows(std::vector<double> top) {
  // Row r, column c of the result is top[4 * r + c], the same row-major layout that LongDouble
  // reads back. top needs at least 12 entries.
  mat44d m{};
  for (int i = 0; i < 12; ++i) m[i] = top[i];
  m[15] = 1;
  return m;
}

// Indices 0, 5 and 10 are the diagonal (5 * i). Element (3, 3) is set to 1, so Diagonal(2, 3, 4)
// has determinant 2 * 3 * 4 * 1 = 24.
mat44d Diagonal(double a, double b, double c) {
  mat44d m{};
  m[0] = a;
  m[5] = b;
  m[10] = c;
  m[15] = 1;
  return m;
}

const mat44d kEye = Diagonal(1, 1, 1);
const mat44d kZero = Diagonal(0, 0, 0);  // all 0 but element (3, 3)

// A random, well-conditioned matrix: entries in [-1, 1] plus a dominant diagonal.
mat44d RandomWellConditioned(std::mt19937& rng) {
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  mat44d m{};
  for (int i = 0; i < 16; ++i) m[i] = entry(rng);
  // The diagonal alternates +5, -5, +5, -5. Each diagonal entry is at least 4 in magnitude, while
  // a row's three off-diagonal entries sum to at most 3, so every matrix drawn is strictly
  // diagonally dominant and nonsingular.
  for (int i = 0; i < 4; ++i) m[5 * i] += (i % 2 ? -5.0 : 5.0);
  return m;
}

std::vector<std::vector<long double>> LongDouble(const mat44d& m) {
  std::vector<std::vector<long double>> a(4, std::vector<long double>(4));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a[r][c] = m[4 * r + c];
  return a;
}

// Determinant by Gaussian elimination with partial pivoting, in long double.
long double Determinant(std::vector<std::vector<long double>> a) {
  // a arrives by value, so eliminating rows leaves the caller's copy intact. det is the product of
  // the pivots, with its sign flipped on each row swap. Callers pass only the dominant matrices
  // above, so a[k][k] is never zero.
  long double det = 1;
  for (int k = 0; k < 4; ++k) {
    int pivot = k;
    for (int r = k + 1; r < 4; ++r)
      if (std::fabs(a[r][k]) > std::fabs(a[pivot][k])) pivot = r;
    if (pivot != k) {
      std::swap(a[pivot], a[k]);
      det = -det;
    }
    det *= a[k][k];
    for (int r = k + 1; r < 4; ++r) {
      const long double f = a[r][k] / a[k][k];
      for (int c = k; c < 4; ++c) a[r][c] -= f * a[k][c];
    }
  }
  return det;
}

std::string Fixed(double v) {
  // 512 bytes hold the longest text in these tests: 1e308 prints as 309 digits plus ".000000", and
  // a sign.
  char text[512];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

TEST(Matrixmaster, ZerosIdentityAndTests) {
  const matrixmaster mm;
  mat44d m = kEye;
  // The test expects initialize to report false and to zero every element, (3, 3) included. That
  // differs from kZero, which keeps a 1 there.
  EXPECT_FALSE(mm.initialize(&m));
  EXPECT_EQ(m, mat44d{});
  EXPECT_EQ(mm.getzeros44d(), mat44d{});
  EXPECT_EQ(mm.geteye(), kEye);

  struct Case {
    const char* label;
    mat44d m;
    bool identity, empty, rowdir, coldir;
  };
  mat44d balanced = kEye;  // off-diagonal 0.5 and -0.5, summing to 0
  balanced[1] = 0.5;
  balanced[4] = -0.5;
  mat44d unbalanced = kEye;
  unbalanced[1] = 0.5;
  mat44d scaled = Diagonal(2, 1, 1);
  // Column 0 of rows 0..2 sums to 0 (1 - 1 + 0); element (3, 0) is not counted.
  mat44d cancelling{};
  cancelling[0] = 1;
  cancelling[4] = -1;
  cancelling[12] = 3;
  cancelling[9] = 2;
  // Fields follow the Case order: isidentity, isempty, hasrowdir, hascoldir. The balanced matrix
  // counts as identity because its off-diagonal elements cancel; unbalanced and diagonal 2 do not.
  // For cancelling, the two direction tests are expected to disagree: no row direction, but a
  // column direction.
  const Case cases[] = {
      {"identity", kEye, true, false, true, true},
      {"off-diagonal +-0.5", balanced, true, false, true, true},
      {"off-diagonal 0.5", unbalanced, false, false, true, true},
      {"diagonal 2", scaled, false, false, true, true},
      {"zero", mat44d{}, false, true, false, false},
      {"cancelling columns", cancelling, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(mm.isidentity(c.m), c.identity);
    EXPECT_EQ(mm.isempty(c.m), c.empty);
    EXPECT_EQ(mm.hasrowdir(c.m), c.rowdir);
    EXPECT_EQ(mm.hascoldir(c.m), c.coldir);
  }

  mat44d to{};
  mm.copy(balanced, &to);
  EXPECT_EQ(to, balanced);
}

TEST(Matrixmaster, DeterminantAndInverseAgainstLongDouble) {
  const matrixmaster mm;
  // A fixed seed makes the 50 matrices the same on every run. The determinant tolerance is
  // relative, 1e-12 times |det|.
  std::mt19937 rng(20261215);
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE(trial);
    const mat44d m = RandomWellConditioned(rng);
    const long double det = Determinant(LongDouble(m));
    EXPECT_NEAR(mm.getdeterminant(m), static_cast<double>(det), 1e-12 * std::fabs(det));

    mat44d inverse{};
    mm.getinverse(m, &inverse);
    const auto reference = zrtest::Inverse(LongDouble(m));
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(inverse[4 * r + c], static_cast<double>(reference[r][c]), 1e-14);
    // inverse * m = I
    mat44d product{};
    mm.multiply(inverse, m, &product);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], kEye[i], 1e-14);
  }
  mat44d inverse{};
  // The identity must invert to itself exactly, not merely within tolerance.
  mm.getinverse(kEye, &inverse);
  EXPECT_EQ(inverse, kEye);
  EXPECT_EQ(mm.getdeterminant(Diagonal(2, 3, 4)), 24.0);
}

TEST(Matrixmaster, SingularInverseIsNotFinite) {
  const matrixmaster mm;
  mat44d singular = kEye;
  singular[10] = 0;  // a zero row and column
  EXPECT_EQ(mm.getdeterminant(singular), 0.0);
  mat44d inverse{};
  // getinverse is expected to return, not stop, and to leave at least one infinite or NaN entry
  // when the determinant is 0.
  mm.getinverse(singular, &inverse);
  bool anyNonFinite = false;
  for (double v : inverse) anyNonFinite |= !std::isfinite(v);
  EXPECT_TRUE(anyNonFinite);
}

TEST(Matrixmaster, ProductsAgainstLongDouble) {
  const matrixmaster mm;
  std::mt19937 rng(7);
  // a and b are drawn one after the other from the same generator, so they differ.
  const mat44d a = RandomWellConditioned(rng), b = RandomWellConditioned(rng);
  mat44d product{};
  mm.multiply(a, b, &product);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      long double sum = 0;
      for (int k = 0; k < 4; ++k) sum += (long double)a[4 * r + k] * b[4 * k + c];
      EXPECT_NEAR(product[4 * r + c], static_cast<double>(sum), 1e-14);
    }
  // Multiplying by geteye() must reproduce a bit for bit.
  mm.multiply(a, mm.geteye(), &product);
  EXPECT_EQ(product, a);
  // The output may be an input.
  mat44d inPlace = a;
  // Right-multiplying by diag(2, 2, 2, 1) doubles columns 0..2 and leaves column 3 as it was. For
  // example, (0, 0) becomes 2 * a[0] and (0, 3) stays a[3]. Doubling is exact, so EXPECT_EQ can
  // compare. This only holds if multiply reads its inputs before writing the output.
  mm.multiply(inPlace, Diagonal(2, 2, 2), &inPlace);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(inPlace[4 * r + c], a[4 * r + c] * (c < 3 ? 2 : 1));

  // p[3] = 1 makes p a homogeneous point. Each result must equal the long-double row sum rounded
  // once to float.
  const float p[4] = {1.5f, -2.0f, 0.25f, 1.0f};
  const auto point = mm.computepoint(a, p);
  for (int r = 0; r < 4; ++r) {
    long double sum = 0;
    for (int c = 0; c < 4; ++c) sum += (long double)a[4 * r + c] * p[c];
    EXPECT_EQ(point[r], static_cast<float>(sum));
  }

  const float x[3] = {1, 2, 3}, y[3] = {4, 5, 6};
  // (1, 2, 3) x (4, 5, 6) = (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3).
  EXPECT_EQ(mm.getcrossproduct(x, y), (std::array<float, 3>{-3, 6, -3}));
  const float ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0};
  EXPECT_EQ(mm.getcrossproduct(ex, ey), (std::array<float, 3>{0, 0, 1}));
}

TEST(Matrixmaster, VoxelAndScalingMatrices) {
  const matrixmaster mm;
  // With a fifth argument of 1 or 0, the result is the voxel sizes or their reciprocals, and the
  // fourth argument (99) does not change it. With four arguments, each size is divided by the
  // fourth: 2/4, 4/4, 8/4 = 0.5, 1, 2.
  EXPECT_EQ(mm.getisovoxelmatrix(2, 4, 8, 99, 1), Diagonal(2, 4, 8));
  EXPECT_EQ(mm.getisovoxelmatrix(2, 4, 8, 99, 0), Diagonal(0.5, 0.25, 0.125));
  EXPECT_EQ(mm.getisovoxelmatrix(2, 4, 8, 4), Diagonal(0.5, 1, 2));
  // The first three values are divided by the last three: 2/4, 4/2, 9/3. With one value per axis,
  // the reciprocals are taken. The 1/5 is expected in float precision (0.2f), so compared exactly
  // it must match that rounding.
  EXPECT_EQ(mm.getscalingmatrix(2, 4, 9, 4, 2, 3), Diagonal(0.5, 2, 3));
  EXPECT_EQ(mm.getscalingmatrix(2, 4, 5), Diagonal(0.5, 0.25, 0.2f));

  // The scale is 1 / voxel size (1/3 again at float precision), and the translation is half each
  // dimension: 128/2, 128/2, 30/2.
  EXPECT_EQ(mm.world2voxelmapping(2, 2, 3, 128, 128, 30),
            Rows({0.5, 0, 0, 64, 0, 0.5, 0, 64, 0, 0, 1.0f / 3.0f, 15}));

  // (E * m) * W with E = diag(-1, -1, -1, 1).
  const mat44d m = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // w has the same form as world2voxelmapping(2, 4, 3, 128, 64, 20): scales 1/2, 1/4, 1/3 and
  // translations 64, 32, 10. The r < 3 factor negates rows 0..2 of m, which is E * m.
  const mat44d w = Rows({0.5, 0, 0, 64, 0, 0.25, 0, 32, 0, 0, 1.0f / 3.0f, 10});
  mat44d expected{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      long double sum = 0;
      for (int k = 0; k < 4; ++k) sum += (r < 3 ? -1.0L : 1.0L) * m[4 * r + k] * w[4 * k + c];
      expected[4 * r + c] = static_cast<double>(sum);
    }
  EXPECT_EQ(mm.mapnifti2tlzrinternal(m, 2, 4, 3, 128, 64, 20), expected);
}

TEST(Matrixmaster, OrientationTable) {
  const matrixmaster mm;
  struct Entry {
    long from, to;
    mat44d expected;
  };
  const int c = 37;  // read by the TL-system-to-DICOM entry only
  // Unsupported pairs from 1, 2, 4, 6, 7 and 8 give kZero, with 1 at (3, 3). Every pair whose
  // first value is 3, 5, 0, 9, 11 or -4, and (6, 6), gives the identity. The ±128 translations do
  // not come from the 11 and 12 passed in.
  const Entry entries[] = {
      {1, 2, Rows({0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0})},
      {1, 11, Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0})},
      {1, 6, Rows({0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0})},
      {1, 3, kZero},
      {1, 1, kZero},
      {2, 1, Rows({0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0})},
      {2, 4, Rows({-1, 0, 0, 128, 0, -1, 0, 128, 0, 0, 1, -128})},
      {2, 6, Rows({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0})},
      {2, 7, Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, c})},
      {2, 11, kZero},
      {4, 6, Rows({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0})},
      {4, 2, Rows({-1, 0, 0, 128, 0, -1, 0, 128, 0, 0, 1, 128})},
      {4, 1, kZero},
      {6, 1, Rows({0, -1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0})},
      {6, 8, Rows({0, -1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0})},
      {6, 2, Rows({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0})},
      {6, 3, Rows({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0})},
      {6, 4, Rows({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0})},
      {6, 6, kEye},
      {6, 7, kZero},
      {7, 11, Rows({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0})},
      {7, 6, Rows({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0})},
      {7, 2, kZero},
      {8, 6, Rows({0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0})},
      {8, 1, kZero},
      {3, 6, kEye},
      {5, 2, kEye},
      {0, 6, kEye},
      {9, 1, kEye},
      {11, 6, kEye},
      {-4, 2, kEye},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(std::to_string(e.from) + " -> " + std::to_string(e.to));
    EXPECT_EQ(mm.getreorientationmatrix(e.from, e.to, 11, 12, c), e.expected);
  }
  // The first two integers are not read.
  EXPECT_EQ(mm.getreorientationmatrix(2, 7, -5, 999, 3),
            Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 3}));
}

TEST(Matrixmaster, Texts) {
  const matrixmaster mm;
  const mat44d m = Rows({1, 2.5, 0, -4, 0, 1, 0, 0.125, 0, 0, 1, 100});
  // matrix2char writes the label, then ": " and a newline, then each row as four tab-led %f fields
  // ending in a newline.
  EXPECT_EQ(mm.matrix2char(m, "sform"),
            "sform: \n"
            "\t1.000000\t2.500000\t0.000000\t-4.000000\n"
            "\t0.000000\t1.000000\t0.000000\t0.125000\n"
            "\t0.000000\t0.000000\t1.000000\t100.000000\n"
            "\t0.000000\t0.000000\t0.000000\t1.000000\n");
  // The expected HTML text must match exactly, tag order included.
  EXPECT_EQ(mm.matrix2html(kEye),
            "<HTML><B><I>Matrix: </B></I><P><TABLE>"
            "<TR><TD>1.000000</TD><TD>0.000000</TD><TD>0.000000</TD><TD>0.000000</TD></TR>"
            "<TR><TD>0.000000</TD><TD>1.000000</TD><TD>0.000000</TD><TD>0.000000</TD></TR>"
            "<TR><TD>0.000000</TD><TD>0.000000</TD><TD>1.000000</TD><TD>0.000000</TD></TR>"
            "<TR><TD>0.000000</TD><TD>0.000000</TD><TD>0.000000</TD><TD>1.000000</TD></TR>"
            "</TABLE></HTML>");
}

TEST(Matrixmaster, TextsOfHugeAndNaNElements) {
  // Sixteen elements of over 300 digits each: the whole text, nothing cut or overrun.
  const matrixmaster mm;
  // fill sets all 16 elements, so m needs no initializer.
  mat44d m;
  m.fill(1e308);
  m[5] = -1e308;
  m[10] = std::numeric_limits<double>::quiet_NaN();
  const std::string text = mm.matrix2char(m, "huge");
  // Fourteen elements of 1e308 alone give 14 x (tab + 316 characters) = 4438 characters.
  EXPECT_GT(text.size(), 4000u);
  std::string expected = "huge: \n";
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) expected += "\t" + Fixed(m[4 * r + c]) + (c == 3 ? "\n" : "");
  // Fixed uses the same %f, so NaN must come out as this platform's printf writes it.
  EXPECT_EQ(text, expected);
  const std::string html = mm.matrix2html(m);
  EXPECT_NE(html.find("<TD>" + Fixed(-1e308) + "</TD>"), std::string::npos);
  // The last 15 characters are the closing tags, so nothing was cut short.
  EXPECT_EQ(html.substr(html.size() - 15), "</TABLE></HTML>");
}

}  // namespace
