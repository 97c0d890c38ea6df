// Inverses, square root, whitening, truncated SVD, block products and remacf against long-double
// computations and LAPACK.
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "EMEGSignalRoutines.h"
#include "signal_test_support.h"

namespace {

using signaltest::Dense;
using signaltest::LD;
using signaltest::Matrix;

// A well-conditioned random square matrix: random entries plus a multiple of the identity.
Dense RandomDominant(int n, std::mt19937& rng, LD diagonal) {
  std::uniform_real_distribution<double> dist(-1, 1);
  Dense a = signaltest::Zero(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i][j] = dist(rng) + (i == j ? diagonal : 0);
  return a;
}

std::vector<double> RowMajor(const Dense& a) {
  std::vector<double> flat;
  for (const auto& row : a) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

TEST(SVDregInverse, InvertsTheRegularisedMatrix) {
  std::mt19937 rng(11);
  struct Case {
    int n;
    float lambda;
  };
  for (const Case c : {Case{1, 0.0f}, Case{3, 0.5f}, Case{6, 0.0f}, Case{6, 2.25f}}) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", lambda = " << c.lambda);
    const Dense a = RandomDominant(c.n, rng, 3);
    Dense shifted = a;
    for (int i = 0; i < c.n; ++i) shifted[i][i] += c.lambda;
    const Dense expected = signaltest::Inverse(shifted);
    std::vector<double> flat = RowMajor(a);
    emeg::SVDregInverse(flat.data(), c.n, c.lambda, 123.0f);
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < c.n; ++j) EXPECT_NEAR(flat[i * c.n + j], expected[i][j], 2e-6);
  }
}

TEST(CSVDregInverse, GivesTheComplexInverse) {
  std::mt19937 rng(12);
  for (int n : {1, 2, 5}) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const Dense re = RandomDominant(n, rng, 2.5), im = RandomDominant(n, rng, 0);
    std::vector<double> re2 = RowMajor(re), im2 = RowMajor(im);
    emeg::CSVDregInverse(re2.data(), im2.data(), n, 0, 0);
    // (Re + i Im)(Re' + i Im') = (Re Re' - Im Im') + i (Re Im' + Im Re') must be I.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        LD real = 0, imag = 0;
        for (int k = 0; k < n; ++k) {
          real += re[i][k] * re2[k * n + j] - im[i][k] * im2[k * n + j];
          imag += re[i][k] * im2[k * n + j] + im[i][k] * re2[k * n + j];
        }
        EXPECT_NEAR(double(real), i == j ? 1.0 : 0.0, 1e-5);
        EXPECT_NEAR(double(imag), 0.0, 1e-5);
      }
  }
}

// The iteration stops once the squared elements of Y - I sum to at most 1e-8, i.e. |Y - I| is
// at most 1e-4; X then lies within about half of that of the root, relatively, so X X within
// about 1e-4 of A.
constexpr double kRootTolerance = 1.2e-4;

TEST(GetSQRTMatrix, SquaresBackToTheMatrix) {
  std::mt19937 rng(13);
  struct Case {
    std::vector<LD> eigenvalues;
  };
  const std::vector<Case> cases = {
      {{4}}, {{1, 2, 3}}, {{0.5, 1, 4, 9, 16}}, {{0.1, 0.3, 1, 3, 10, 30}}};
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.eigenvalues.size());
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const Dense a = signaltest::WithSpectrum(c.eigenvalues, true, rng);
    Matrix<float> x(n, n);
    signaltest::Fill(x, a);
    emeg::getSQRTMatrix(x, n);
    const Dense root = signaltest::ToDense(x, n, n);
    const LD largest = *std::max_element(c.eigenvalues.begin(), c.eigenvalues.end());
    EXPECT_LT(signaltest::MaxDiff(signaltest::Multiply(root, root), a),
              kRootTolerance * largest);
  }
}

TEST(GetSQRTMatrix, DiagonalMatrixGivesTheRootsOfItsDiagonal) {
  Matrix<float> a(3, 3);
  const float diagonal[3] = {4, 9, 0.25f}, roots[3] = {2, 3, 0.5f};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = i == j ? diagonal[i] : 0;
  emeg::getSQRTMatrix(a, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(a[i][j], i == j ? roots[i] : 0, kRootTolerance / 2 * roots[i]);
}

// Singular values of A from LAPACK in double: A = U diag(s) V^T, then V diag(s') U^T.
Dense TruncatedReference(const Dense& a, int e, bool inv, bool sq) {
  const int n = static_cast<int>(a.size());
  std::vector<double> flat = RowMajor(a), s(n), u(n * n), vt(n * n), superb(n);
  EXPECT_EQ(LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'A', 'A', n, n, flat.data(), n, s.data(), u.data(), n,
                           vt.data(), n, superb.data()),
            0);
  const double threshold = *std::max_element(s.begin(), s.end()) * std::pow(10.0, e);
  Dense t = signaltest::Zero(n, n);
  for (int k = 0; k < n; ++k) {
    if (!(s[k] > threshold)) continue;
    LD factor = inv ? 1 / LD(s[k]) : LD(s[k]);
    if (sq) factor = std::sqrt(factor);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) t[i][j] += vt[k * n + i] * factor * u[j * n + k];
  }
  return t;
}

// Single-precision agreement, relative to the largest element of the reference.
LD FloatTolerance(const Dense& expected) {
  LD largest = 0;
  for (const auto& row : expected)
    for (LD x : row) largest = std::max(largest, std::fabs(x));
  return 1e-4L * (1 + largest);
}

struct TruncationCase {
  std::vector<LD> singular;
  int e;
  bool inv, sq;
};

// Singular values well away from the thresholds, so that rounding cannot move one across.
const std::vector<TruncationCase> kTruncationCases = {
    {{10, 5, 1, 1e-3, 1e-8}, -2, true, false},   {{10, 5, 1, 0.05, 1e-6}, -4, true, false},
    {{10, 5, 1, 1e-3, 1e-8}, -2, false, false},  {{10, 5, 1, 1e-3, 1e-8}, -2, true, true},
    {{10, 5, 1, 1e-3, 1e-8}, -2, false, true},   {{4, 3, 2, 1}, 1, true, false},
    {{7, 0.5, 0.2, 3, 1e-4, 2}, -3, true, false}};

TEST(TruncatedSVD, InverseMatchesLapack) {
  std::mt19937 rng(14);
  for (const auto& c : kTruncationCases) {
    if (!c.inv || c.sq) continue;
    const int n = static_cast<int>(c.singular.size());
    SCOPED_TRACE(testing::Message() << "n = " << n << ", e = " << c.e);
    Matrix<float> m(n, n), inverse(n, n);
    signaltest::Fill(m, signaltest::WithSpectrum(c.singular, false, rng));
    const Dense a = signaltest::ToDense(m, n, n);
    EXPECT_EQ(emeg::getRegInverseMatrixUsingTSVD(m, inverse, n, c.e), 1);
    const Dense expected = TruncatedReference(a, c.e, true, false);
    const LD tolerance = FloatTolerance(expected);
    EXPECT_LT(signaltest::MaxDiff(signaltest::ToDense(inverse, n, n), expected), tolerance);
    // In place: the output may be the input.
    EXPECT_EQ(emeg::getRegInverseMatrixUsingTSVD(m, m, n, c.e), 1);
    EXPECT_LT(signaltest::MaxDiff(signaltest::ToDense(m, n, n), expected), tolerance);
  }
}

TEST(TruncatedSVD, TransformMatchesLapack) {
  std::mt19937 rng(15);
  for (const auto& c : kTruncationCases) {
    const int n = static_cast<int>(c.singular.size());
    SCOPED_TRACE(testing::Message()
                 << "n = " << n << ", e = " << c.e << ", inv = " << c.inv << ", sq = " << c.sq);
    Matrix<float> m(n, n), t(n, n);
    signaltest::Fill(m, signaltest::WithSpectrum(c.singular, false, rng));
    const Dense a = signaltest::ToDense(m, n, n);
    EXPECT_EQ(emeg::getRegTransformedMatrixUsingTSVD(m, t, n, c.inv, c.sq, c.e), 1);
    const Dense expected = TruncatedReference(a, c.e, c.inv, c.sq);
    EXPECT_LT(signaltest::MaxDiff(signaltest::ToDense(t, n, n), expected),
              FloatTolerance(expected));
  }
}

TEST(Whitening, WhitensTheCovarianceAndKeepsComponentsByTheRule) {
  std::mt19937 rng(16);
  std::normal_distribution<double> normal;
  constexpr int n = 400, p = 5;
  // Independent sources of standard deviations 3, 2, 1, 0.1, 0.01 mixed by a random rotation.
  const LD spread[p] = {3, 2, 1, 0.1, 0.01};
  const Dense mixing = signaltest::RandomOrthogonal(p, rng);
  Dense data = signaltest::Zero(n, p);
  for (int r = 0; r < n; ++r) {
    LD source[p];
    for (int k = 0; k < p; ++k) source[k] = spread[k] * normal(rng);
    for (int j = 0; j < p; ++j) {
      data[r][j] = 5 + j;  // column offsets the means must remove
      for (int k = 0; k < p; ++k) data[r][j] += mixing[j][k] * source[k];
    }
  }
  Matrix<float> x(n, p);
  signaltest::Fill(x, data);
  // The covariance (divisor n) and its eigenvalues, in long double and LAPACK.
  Dense cov = signaltest::Zero(p, p);
  std::vector<LD> mean(p, 0);
  for (int j = 0; j < p; ++j) {
    for (int r = 0; r < n; ++r) mean[j] += static_cast<float>(data[r][j]);
    mean[j] /= n;
  }
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      for (int r = 0; r < n; ++r)
        cov[i][j] +=
            (static_cast<float>(data[r][i]) - mean[i]) * (static_cast<float>(data[r][j]) - mean[j]);
      cov[i][j] /= n;
    }
  std::vector<double> flat = RowMajor(cov), eigenvalues(p);
  ASSERT_EQ(LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'N', 'U', p, flat.data(), p, eigenvalues.data()), 0);
  std::sort(eigenvalues.rbegin(), eigenvalues.rend());

  // frac between well-separated eigenvalue ratios (about 1, 0.44, 0.11, 1e-3, 1e-5).
  for (float frac : {0.0f, 1e-4f, 0.01f, 0.3f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << "frac = " << frac);
    int expectedK = p;
    for (int i = 0; i < p; ++i)
      if (eigenvalues[i] <= frac * eigenvalues[0]) {
        expectedK = i + 1;
        break;
      }
    signaltest::FreshWorkingFolder folder;
    Matrix<float> w(p, p), dw(p, p);
    int k = -1;
    EXPECT_EQ(emeg::whitening(x, n, p, frac, w, dw, &k), expectedK);
    ASSERT_EQ(k, expectedK);

    const Dense W = signaltest::ToDense(w, k, p), Dw = signaltest::ToDense(dw, p, k);
    const Dense white =
        signaltest::Multiply(signaltest::Multiply(W, cov), signaltest::Transpose(W));
    EXPECT_LT(signaltest::MaxDiff(white, signaltest::Identity(k)), 2e-3);
    // Off the diagonal, W Dw scales the eigenvectors' rounding by sqrt(l_j / l_i), up to 300.
    EXPECT_LT(signaltest::MaxDiff(signaltest::Multiply(W, Dw), signaltest::Identity(k)),
              1e-4);

    // The covariance also went to "Covariance.txt" in the working folder, p rows of p values.
    std::istringstream text(zrtest::ReadFileText(folder.Path("Covariance.txt")));
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) {
        double value = 0;
        ASSERT_TRUE(text >> value) << "row " << i << ", column " << j;
        EXPECT_NEAR(value, double(cov[i][j]), 1e-5 * std::fabs(double(cov[i][j])) + 1e-9);
      }
  }
}

TEST(Whitening, EmptyDataGivesNoComponents) {
  signaltest::FreshWorkingFolder folder;
  Matrix<float> x(2, 2), w(2, 2), dw(2, 2);
  int k = -1;
  EXPECT_EQ(emeg::whitening(x, 0, 2, 0.1f, w, dw, &k), 0);
  EXPECT_EQ(k, 0);
  EXPECT_FALSE(std::filesystem::exists(folder.Path("Covariance.txt")));
}

TEST(MatrixMatrixMultBlock, GivesTheDiagonalBlocksOfTheProduct) {
  std::mt19937 rng(17);
  struct Case {
    int nb, p, m;
  };
  for (const Case c : {Case{1, 1, 1}, Case{3, 4, 2}, Case{2, 7, 5}, Case{4, 1, 3}}) {
    SCOPED_TRACE(testing::Message() << "nb = " << c.nb << ", p = " << c.p << ", m = " << c.m);
    const int rows = c.nb * c.m;
    Matrix<float> a(rows, c.p), b(c.p, rows), out(rows, c.m);
    numerics_test::FillUniform(a, rng);
    numerics_test::FillUniform(b, rng);
    emeg::matrix_matrix_mult_block(a, b, out, c.nb, c.p, c.m);
    for (int r = 0; r < rows; ++r)
      for (int j = 0; j < c.m; ++j) {
        const int block = r / c.m;
        LD sum = 0;
        for (int k = 0; k < c.p; ++k) sum += LD(a[r][k]) * b[k][block * c.m + j];
        EXPECT_NEAR(out[r][j], double(sum), 1e-5);
      }
  }
}

// data[1..p] after remacf, computed independently: (H H^T)^+ H = (H^T)^+, so a is the
// minimum-norm least-squares solution of H^T a = b (LAPACK dgelss in double). Dropping the
// singular values of H H^T below 1e-6 of the largest drops those of H below 1e-3.
std::vector<double> RemacfReference(const std::vector<float>& data, int p, int q) {
  std::vector<double> out(data.begin(), data.end());
  for (int i = 0; i < p; ++i) {
    std::vector<double> ht(q * q, 0.0), b(q, 0.0), s(q);
    for (int r = 0; r < q; ++r)
      for (int c = 0; c < q; ++c)
        if (r <= i && c <= i && i - c - r >= 1) ht[c * q + r] = data[i - c - r];
    for (int c = 0; c <= std::min(i, q - 1); ++c) b[c] = data[i - c + 1];
    lapack_int rank = 0;
    EXPECT_EQ(
        LAPACKE_dgelss(LAPACK_ROW_MAJOR, q, q, 1, ht.data(), q, b.data(), 1, s.data(), 1e-3, &rank),
        0);
    // b now holds a; the right-hand side is rebuilt from the data.
    for (int c = 0; c <= std::min(i, q - 1); ++c)
      out[i + 1 - c] = data[i - c + 1] - b[c] * data[i + 1 - c];
  }
  return out;
}

TEST(Remacf, MatchesTheLeastSquaresDefinition) {
  std::mt19937 rng(18);
  std::uniform_real_distribution<double> dist(-1, 1);
  struct Case {
    int p, q;
  };
  for (const Case c : {Case{1, 1}, Case{6, 1}, Case{8, 3}, Case{12, 4}, Case{3, 5}}) {
    SCOPED_TRACE(testing::Message() << "p = " << c.p << ", q = " << c.q);
    std::vector<float> data(c.p + 1);
    for (int i = 1; i <= c.p; ++i) data[i] = static_cast<float>(dist(rng));
    const std::vector<double> expected = RemacfReference(data, c.p, c.q);
    emeg::remacf(data.data(), 0, c.p, c.q);
    for (int i = 1; i <= c.p; ++i)
      EXPECT_NEAR(data[i], expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << "position " << i;
  }
}

TEST(Remacf, NonPositiveSizesLeaveTheDataAlone) {
  std::vector<float> data{9, 1, 2, 3};
  emeg::remacf(data.data(), 3, 3, 0);
  emeg::remacf(data.data(), 3, 0, 2);
  EXPECT_EQ(data, (std::vector<float>{9, 1, 2, 3}));
}

}  // namespace
