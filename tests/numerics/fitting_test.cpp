// Linear and non-linear least squares against closed forms: Legendre bases against the
// explicit polynomials, SVD fits against the normal equations solved in long double, and
// Levenberg-Marquardt recovering the parameters of noiseless Gaussians.
#include <vector>

#include "dense_reference.h"
#include "numerics_test_support.h"

namespace {

using numerics_test::float_vector;
using numerics_test::free_float_vector;
using numerics_test::kEps;
using numerics_test::Matrix;
using LD = long double;

// A 1-based float vector of the library, released on scope exit.
class Vec {
 public:
  // The block holds indices 1 to n only, and n_ is kept so the destructor frees the same range.
  explicit Vec(int n) : n_(n), v_(float_vector(1, n)) {}
  // Elements are stored from index 1 in list order, so Vec{2, 0, 1} gives v[1] = 2, v[2] = 0 and
  // v[3] = 1.
  Vec(std::initializer_list<float> values) : Vec(static_cast<int>(values.size())) {
    int i = 1;
    for (float x : values) v_[i++] = x;
  }
  ~Vec() { free_float_vector(v_, 1, n_); }
  // Copying is deleted because each Vec frees its block in its destructor, and two owners of one
  // pointer would free it twice.
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  // The operator is const but returns a writable element, so a const Vec can still be filled;
  // valid indices are 1 to n.
  float& operator[](int i) const { return v_[i]; }
  float* get() const { return v_; }

 private:
  int n_;
  float* v_;
};

// P_k(x) by the explicit formulas up to degree 5.
[[maybe_unused]] LD Legendre(int k, LD x) {
  switch (k) {
    case 0:
      return 1;
    case 1:
      return x;
    case 2:
      return (3 * x * x - 1) / 2;
    case 3:
      return (5 * x * x * x - 3 * x) / 2;
    case 4:
      return (35 * x * x * x * x - 30 * x * x + 3) / 8;
    default:
      return (63 * x * x * x * x * x - 70 * x * x * x + 15 * x) / 8;
  }
}

// Weighted straight-line fit in long double by the normal equations.
struct Line {
  LD a, b, siga, sigb, chi2;
};
// Accumulates the weighted sums S, Sx, Sy, Sxx and Sxy in long double, then solves the two normal
// equations in closed form. The residuals against that line give chi2.
Line ReferenceLine(const std::vector<float>& x, const std::vector<float>& y,
                   const std::vector<float>& sig) {
  LD s = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    // Each weight is 1 / sig^2, so with all sig = 1 the sums reduce to plain counts and moments.
    const LD w = 1 / (static_cast<LD>(sig[i]) * sig[i]);
    s += w, sx += w * x[i], sy += w * y[i], sxx += w * x[i] * x[i], sxy += w * x[i] * y[i];
  }
  // det is zero when every x is equal, so the caller must supply at least two distinct x values.
  const LD det = s * sxx - sx * sx;
  // Fields follow Line's order: intercept, slope, their standard errors sqrt(Sxx/det) and
  // sqrt(S/det), and chi2, which starts at 0 and is summed below.
  Line l{(sxx * sy - sx * sxy) / det, (s * sxy - sx * sy) / det, std::sqrt(sxx / det),
         std::sqrt(s / det), 0};
  // chi2 is measured against the fitted a and b, so it is the minimum of the weighted squared
  // residuals.
  for (size_t i = 0; i < x.size(); ++i) {
    const LD r = (y[i] - l.a - l.b * x[i]) / sig[i];
    l.chi2 += r * r;
  }
  return l;
}

TEST(Fitting, StraightLineAgainstNormalEquations) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f), sigma(0.2f, 1.5f);
  // ndata = 3 leaves one degree of freedom, the smallest case in which the scatter estimate below
  // is defined.
  for (int ndata : {3, 4, 10, 40})
    for (int weighted : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "ndata = " << ndata << ", weighted = " << weighted);
      std::vector<float> x(ndata), y(ndata), sig(ndata, 1);
      for (int i = 0; i < ndata; ++i) {
        // x is spaced 0.5 apart with noise of up to 0.5, so the data sit roughly between 9.5 and
        // 30.
        x[i] = 10 + 0.5f * i + noise(rng);
        y[i] = -3 + 0.75f * x[i] + noise(rng);
        if (weighted) sig[i] = sigma(rng);
      }
      // The library takes 1-based arrays: pass the pointers one below the first element.
      float a, b, siga, sigb, chi2, q;
      numerics::fit(x.data() - 1, y.data() - 1, ndata, sig.data() - 1, weighted, &a, &b, &siga,
                    &sigb, &chi2, &q);
      const Line want = ReferenceLine(x, y, sig);
      // Without weights, the expected errors are the unit-sigma ones scaled by the observed
      // scatter sqrt(chi2 / (ndata - 2)). With weights, the sigmas are taken as given.
      const LD scatter = weighted ? 1 : std::sqrt(want.chi2 / (ndata - 2));
      const LD tol = 1024 * kEps<float>;
      EXPECT_NEAR(b, want.b, tol * std::fabs(want.b));
      // The intercept is an extrapolation to x = 0 from data that start near x = 10, so it gets a
      // tenfold wider band than the slope.
      EXPECT_NEAR(a, want.a, tol * (1 + std::fabs(want.a)) * 10);
      EXPECT_NEAR(siga, want.siga * scatter, tol * want.siga * scatter * 10);
      EXPECT_NEAR(sigb, want.sigb * scatter, tol * want.sigb * scatter);
      EXPECT_NEAR(chi2, want.chi2, tol * want.chi2 * 10);
      if (!weighted) {
        // An unweighted fit has no sigmas to judge chi2 against, and q is expected to be exactly
        // 1.
        EXPECT_EQ(q, 1);
      } else if (ndata == 4) {
        // Two degrees of freedom: Q(1, chi2/2) = exp(-chi2/2).
        EXPECT_NEAR(q, std::exp(-want.chi2 / 2), 64 * kEps<float>);
      } else {
        // For other weighted sizes only the range of a probability is checked.
        EXPECT_GT(q, 0);
        EXPECT_LE(q, 1);
      }
    }
  // The arrays are passed without offset, so the library's 1-based view starts at x[1] and y[1]
  // and sees the points (0, 1), (1, 3) and (2, 5). These lie exactly on y = 1 + 2x. sig is null,
  // which is accepted here with the weighting flag 0.
  float x[] = {0, 0, 1, 2}, y[] = {0, 1, 3, 5}, a, b, siga, sigb, chi2, q;
  numerics::fit(x, y, 3, nullptr, 0, &a, &b, &siga, &sigb, &chi2, &q);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(chi2, 0);
  EXPECT_EQ(q, 1);
}

TEST(Fitting, PowerAndLegendreBases) {
  Vec p(6);
  // With x = 2 and four terms, p[1] to p[4] get the powers 2^0 to 2^3.
  numerics::fpoly(2, p.get(), 4);
  EXPECT_EQ(p[1], 1);
  EXPECT_EQ(p[2], 2);
  EXPECT_EQ(p[3], 4);
  EXPECT_EQ(p[4], 8);
#if defined(ZR_NUMERICS_VARIANT_A)
  // Four terms are P0 to P3 at 0.5, that is 1, 0.5, -0.125 and -0.4375.
  numerics::fleg(0.5f, p.get(), 4);
  const float want[] = {1, 0.5f, -0.125f, -0.4375f};
  for (int j = 1; j <= 4; ++j) EXPECT_FLOAT_EQ(p[j], want[j - 1]);
  for (float x : {-1.0f, -0.73f, 0.0f, 0.2f, 0.999f, 1.0f}) {
    SCOPED_TRACE(x);
    numerics::fleg(x, p.get(), 6);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(p[k + 1], Legendre(k, x), 16 * kEps<float>);
  }
#endif
}

#if defined(ZR_NUMERICS_VARIANT_A)
TEST(Fitting, ProductLegendreBasesOverTheGrid) {
  // The product basis below assumes a two-variable basis with six functions of total degree at
  // most 2.
  ASSERT_EQ(numerics::g_nbsfns_dim, 2);
  Vec basis(10);
  // Pixel number -> (u, v); six products of total degree <= 2, i outer.
  const struct {
    float pixel;
    LD u, v;
  } pixels[] = {{1, -1, -1},
                {129, 0, -1},
                {256 * 200 + 17, (16 - 128) / 128.0L, (200 - 128) / 128.0L},
                {65536, 127 / 128.0L, 127 / 128.0L}};
  // The expected coordinates imply a 256-wide grid with u fastest: q = pixel - 1, u = (q % 256 -
  // 128) / 128 and v = (q / 256 - 128) / 128. For example, pixel 129 gives q = 128, so u = 0 and v
  // = -1.
  for (const auto& c : pixels) {
    SCOPED_TRACE(c.pixel);
    numerics::fleg2D(c.pixel, basis.get(), 0);
    int k = 1;
    // With i outer, the order is k = 1..3 for (0,0), (0,1), (0,2), then k = 4, 5 for (1,0), (1,1),
    // then k = 6 for (2,0).
    for (int i = 0; i <= 2; ++i)
      for (int j = 0; i + j <= 2; ++j, ++k)
        EXPECT_NEAR(basis[k], Legendre(i, c.u) * Legendre(j, c.v), 16 * kEps<float>);
  }
  // Three dimensions: total degree <= 2 gives ten products, l innermost; x runs fastest.
  const LD d = numerics::g_dim;
  // The expected coordinates use 128 per row and 16384 per plane, centred and scaled by g_dim / 2.
  // For example, voxel 128*128*64 + 128*3 + 100 gives q % 16384 = 483, which splits into x index
  // 99 and y index 3, with z index 64.
  for (long voxel : {1L, 2L, 128L * 128 * 64 + 128 * 3 + 100, 128L * 128 * 128}) {
    SCOPED_TRACE(voxel);
    const long q = voxel - 1;
    const LD u = ((q % 16384) % 128 - d / 2) / (d / 2), v = ((q % 16384) / 128 - d / 2) / (d / 2),
             w = (q / 16384 - d / 2) / (d / 2);
    // Every slot is first set to 99, so a product that fleg3D leaves unwritten fails the
    // comparison.
    for (int k = 1; k <= 10; ++k) basis[k] = 99;
    numerics::fleg3D(static_cast<float>(voxel), basis.get(), 0);
    int k = 1;
    for (int i = 0; i <= 2; ++i)
      for (int j = 0; i + j <= 2; ++j)
        for (int l = 0; i + j + l <= 2; ++l, ++k)
          EXPECT_NEAR(basis[k], Legendre(i, u) * Legendre(j, v) * Legendre(l, w), 16 * kEps<float>);
    // k ends at 11 only if exactly ten (i, j, l) triples with sum at most 2 were visited.
    EXPECT_EQ(k, 11);
  }
}
#endif

// Least squares of y against na basis functions through the normal equations in long double.
std::vector<LD> NormalEquations(const std::vector<std::vector<LD>>& basis, const std::vector<LD>& y,
                                const std::vector<LD>& sig) {
  using namespace numerics_test::dense;
  // The number of basis functions comes from the first row, so basis must hold at least one data
  // point.
  const int na = static_cast<int>(basis[0].size());
  // This is a 0-based augmented matrix: na rows, with the right-hand side in column na.
  Dense ata = Zero(na, na + 1);
  for (size_t i = 0; i < y.size(); ++i)
    for (int j = 0; j < na; ++j) {
      // A^T W A with W = 1/sig^2. Each product is divided by sig^2 individually rather than with a
      // precomputed weight.
      for (int k = 0; k < na; ++k) ata[j][k] += basis[i][j] * basis[i][k] / (sig[i] * sig[i]);
      ata[j][na] += basis[i][j] * y[i] / (sig[i] * sig[i]);
    }
  // Row c eliminates column c from every other row, leaving a diagonal system. This needs a
  // nonzero ata[c][c] at each step, which holds when the basis columns are independent over the
  // data.
  for (int c = 0; c < na; ++c)  // Gauss-Jordan with partial pivoting
    for (int r = 0; r < na; ++r) {
      if (r == c) continue;
      const LD f = ata[r][c] / ata[c][c];
      for (int k = c; k <= na; ++k) ata[r][k] -= f * ata[c][k];
    }
  std::vector<LD> a(na);
  // After elimination, each unknown is its right-hand side divided by its diagonal entry.
  for (int j = 0; j < na; ++j) a[j] = ata[j][na] / ata[j][j];
  return a;
}

TEST(Fitting, SvdfitAgainstNormalEquations) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f), sigma(0.5f, 2);
  // The power basis has na terms, 1 up to x^(na-1), so na = 4 can represent the cubic in the data
  // exactly.
  for (int na : {1, 2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "na = " << na);
    const int ndata = 25;
    Vec x(ndata), y(ndata), sig(ndata), a(na), w(na);
    Matrix<float> u(ndata, na, 1), v(na, na, 1);
    std::vector<std::vector<LD>> basis(ndata, std::vector<LD>(na));
    std::vector<LD> yl(ndata), sl(ndata);
    for (int i = 1; i <= ndata; ++i) {
      // There are 25 points evenly spaced from -1 to 1 inclusive.
      x[i] = -1 + 2.0f * (i - 1) / (ndata - 1);
      y[i] = 1 + 2 * x[i] - x[i] * x[i] * x[i] + noise(rng);
      sig[i] = sigma(rng);
      // The reference basis is built from the stored float x, so both fits see identical
      // abscissae.
      for (int j = 0; j < na; ++j) basis[i - 1][j] = std::pow(static_cast<LD>(x[i]), j);
      yl[i - 1] = y[i], sl[i - 1] = sig[i];
    }
    float chisq = -1;
    // fpoly supplies the basis. u and v are 1-based matrices sized ndata x na and na x na for the
    // decomposition.
    numerics::svdfit(x.get(), y.get(), sig.get(), ndata, a.get(), na, u, v, w.get(), &chisq,
                     numerics::fpoly);
    const auto want = NormalEquations(basis, yl, sl);
    LD want_chisq = 0;
    for (int i = 0; i < ndata; ++i) {
      LD model = 0;
      for (int j = 0; j < na; ++j) model += want[j] * basis[i][j];
      want_chisq += (yl[i] - model) * (yl[i] - model) / (sl[i] * sl[i]);
    }
    // The library's coefficients are 1-based, so a[j + 1] pairs with the reference's 0-based
    // want[j].
    for (int j = 0; j < na; ++j) EXPECT_NEAR(a[j + 1], want[j], 256 * kEps<float>) << j;
    EXPECT_NEAR(chisq, want_chisq, 256 * kEps<float> * want_chisq);
  }
  // An exact straight line: intercept, slope, zero chi-square.
  Vec x{0, 1, 2, 3}, y{-1, 1.5f, 4, 6.5f}, sig{1, 1, 1, 1}, a(2), w(2);
  Matrix<float> u(4, 2, 1), v(2, 2, 1);
  float chisq = -1;
  // The data lie exactly on y = -1 + 2.5x, so two coefficients fit every point.
  numerics::svdfit(x.get(), y.get(), sig.get(), 4, a.get(), 2, u, v, w.get(), &chisq,
                   numerics::fpoly);
  EXPECT_NEAR(a[1], -1, 16 * kEps<float>);
  EXPECT_NEAR(a[2], 2.5f, 16 * kEps<float>);
  EXPECT_NEAR(chisq, 0, 256 * kEps<float>);
}

TEST(Fitting, SumOfGaussiansAndItsDerivatives) {
  Vec a{2, 0, 1}, dyda(3);
  float y = -1;
  // At x equal to the centre the argument is 0, so y is the amplitude 2. The amplitude derivative
  // is exp(0) = 1, and both the centre and width derivatives carry a factor of the argument, so
  // they are 0.
  numerics::fgauss(0, a.get(), &y, dyda.get(), 3);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(dyda[1], 1);
  EXPECT_EQ(dyda[2], 0);
  EXPECT_EQ(dyda[3], 0);
  // Two Gaussians against the closed form and its derivatives in long double.
  Vec b{1.5f, -0.5f, 0.8f, -0.7f, 1.2f, 0.4f}, d(6);
  for (float x : {-2.0f, -0.5f, 0.3f, 1.0f, 2.5f}) {
    SCOPED_TRACE(x);
    numerics::fgauss(x, b.get(), &y, d.get(), 6);
    LD want = 0;
    // Parameters come in triples (amplitude, centre, width) starting at indices 1 and 4.
    for (int i = 1; i <= 6; i += 3) {
      const LD arg = (x - static_cast<LD>(b[i + 1])) / b[i + 2], ex = std::exp(-arg * arg);
      want += b[i] * ex;
      EXPECT_NEAR(d[i], ex, 8 * kEps<float>);
      // With arg = (x - centre) / width, d/dcentre = 2 A e arg / width and d/dwidth = 2 A e arg^2
      // / width.
      EXPECT_NEAR(d[i + 1], 2 * b[i] * ex * arg / b[i + 2], 32 * kEps<float>);
      EXPECT_NEAR(d[i + 2], 2 * b[i] * ex * arg * arg / b[i + 2], 32 * kEps<float>);
    }
    EXPECT_NEAR(y, want, 16 * kEps<float>);
  }
}

#if defined(ZR_NUMERICS_VARIANT_B)
TEST(Fitting, LevenbergMarquardtRecoversNoiselessGaussians) {
  struct Case {
    std::vector<float> truth, start;
    std::vector<int> fitted;
  };
  // Each case lists true parameters, starting parameters and 0/1 fitting flags in parameter order.
  // A flag of 0 keeps that parameter at its start value.
  const std::vector<Case> cases = {
      {{3, 0.5f, 1.2f}, {2, 0.1f, 1.8f}, {1, 1, 1}},
      {{2, -1, 0.7f, 1, 1.5f, 0.5f}, {1.6f, -0.8f, 0.9f, 1.3f, 1.3f, 0.6f}, {1, 1, 1, 1, 1, 1}},
      {{3, 0.5f, 1.2f}, {2, 0.5f, 1.5f}, {1, 0, 1}},  // centre held at its true value
  };
  for (const auto& c : cases) {
    const int na = static_cast<int>(c.truth.size()), ndata = 60;
    SCOPED_TRACE(testing::Message() << "na = " << na);
    Vec x(ndata), y(ndata), sig(ndata), a(na), truth(na), dyda(na);
    // Flags are 1-based like the other arrays, so element 0 is unused.
    std::vector<int> fitted(na + 1);
    for (int j = 1; j <= na; ++j)
      a[j] = c.start[j - 1], truth[j] = c.truth[j - 1], fitted[j] = c.fitted[j - 1];
    for (int i = 1; i <= ndata; ++i) {
      x[i] = -4 + 8.0f * (i - 1) / (ndata - 1);
      // The data are the exact model at the true parameters with sigma 0.1, so the true parameters
      // give chi-square 0.
      numerics::fgauss(x[i], truth.get(), &y[i], dyda.get(), na);
      sig[i] = 0.1f;
    }
    Matrix<float> covar(na, na, 1), alpha(na, na, 1);
    // The first call starts at lambda = 0.001 and already takes one step.
    Vec beta(na);
    float start_chisq = 0;
    // mrqcof evaluates chi-square at the starting parameters, the baseline for judging the first
    // mrqmin step.
    numerics::mrqcof(x.get(), y.get(), sig.get(), ndata, a.get(), fitted.data(), na, alpha,
                     beta.get(), &start_chisq, numerics::fgauss);
    float chisq = 0, lambda = -1;
    numerics::mrqmin(x.get(), y.get(), sig.get(), ndata, a.get(), fitted.data(), na, covar, alpha,
                     &chisq, numerics::fgauss, &lambda);
    // An accepted step lowers chi-square and divides lambda by 10. A rejected one multiplies
    // lambda by 10 and leaves chi-square unchanged.
    if (chisq < start_chisq)
      EXPECT_FLOAT_EQ(lambda, 0.001f * 0.1f);
    else
      EXPECT_TRUE(lambda == 0.001f * 10 && chisq == start_chisq);
    // The loop stops after 60 steps or once chi-square reaches 1e-8, and the same lambda rule is
    // checked at each step.
    for (int it = 0; it < 60 && chisq > 1e-8f; ++it) {
      const float before = chisq, lambda_before = lambda;
      numerics::mrqmin(x.get(), y.get(), sig.get(), ndata, a.get(), fitted.data(), na, covar, alpha,
                       &chisq, numerics::fgauss, &lambda);
      if (chisq < before)
        EXPECT_FLOAT_EQ(lambda, lambda_before * 0.1f);
      else
        EXPECT_TRUE(lambda == lambda_before * 10 && chisq == before);
    }
    // A last call with lambda = 0 is made before the covariance checks, which expect covar to hold
    // the covariance of the result.
    lambda = 0;
    numerics::mrqmin(x.get(), y.get(), sig.get(), ndata, a.get(), fitted.data(), na, covar, alpha,
                     &chisq, numerics::fgauss, &lambda);
    for (int j = 1; j <= na; ++j) EXPECT_NEAR(a[j], truth[j], 1e-4) << "parameter " << j;
    // Covariance: symmetric, positive diagonal for fitted parameters, zero rows for fixed ones.
    for (int j = 1; j <= na; ++j)
      for (int k = 1; k <= na; ++k) {
        // Symmetry is judged relative to the diagonal entry of row j.
        EXPECT_NEAR(covar[j][k], covar[k][j], 64 * kEps<float> * std::fabs(covar[j][j]));
        if (!fitted[j]) {
          EXPECT_EQ(covar[j][k], 0);
        }
      }
    for (int j = 1; j <= na; ++j)
      if (fitted[j]) {
        EXPECT_GT(covar[j][j], 0);
      }
  }
}

TEST(Fitting, LevenbergMarquardtStepWithoutAStartIsRefused) {
  Vec x{0, 1}, y{1, 2}, sig{1, 1}, a{1, 0, 1};
  // Index 0 is unused; all three parameters are flagged for fitting.
  int fitted[4] = {0, 1, 1, 1};
  Matrix<float> covar(3, 3, 1), alpha(3, 3, 1);
  // A positive lambda with no earlier call at lambda < 0 means no fit has been started.
  float chisq = 0, lambda = 0.001f;
  numerics_test::ExpectFatal(
      [&] {
        numerics::mrqmin(x.get(), y.get(), sig.get(), 2, a.get(), fitted, 3, covar, alpha, &chisq,
                         numerics::fgauss, &lambda);
      },
      "mrqmin: no fit in progress (start with lambda < 0)");
}

TEST(Fitting, CovsrtSpreadsTheFittedBlockInParameterOrder) {
  // Parameters 2 and 4 fitted: the 2x2 block lands on their rows and columns.
  Matrix<float> covar(4, 4, 1);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) covar[i][j] = -1;
  // The 2x2 block of the fitted parameters starts in the top-left corner, in the order the fitted
  // flags appear.
  covar[1][1] = 11, covar[1][2] = 12, covar[2][1] = 21, covar[2][2] = 22;
  int fitted[5] = {0, 0, 1, 0, 1};
  // covsrt moves block row and column 1 to parameter 2 and block 2 to parameter 4, and zeroes
  // every row and column of unfitted parameters. Block entry [1][2] = 12 thus lands at [2][4].
  numerics::covsrt(covar, 4, fitted, 2);
  const float want[4][4] = {{0, 0, 0, 0}, {0, 11, 0, 12}, {0, 0, 0, 0}, {0, 21, 0, 22}};
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(covar[i][j], want[i - 1][j - 1]) << i << "," << j;
}
#endif

}  // namespace
