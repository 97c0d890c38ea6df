// Cubic splines against a long-double solution of the full interpolation conditions: equal
// values at the knots, continuous first and second derivatives, and the end conditions.
#include <vector>

#include "numerics_test_support.h"

#if defined(ZR_NUMERICS_VARIANT_A)
namespace {

using numerics_test::kEps;
using LD = long double;

// A slope above 9.9e29 selects the natural end condition, a zero second derivative; the reference
// below uses the same threshold.
constexpr float kNatural = 1e30f;

// Second derivatives from the continuity of the first derivative at the inner knots, solved
// as a dense system in long double (independent of the library's tridiagonal sweep).
std::vector<LD> ReferenceSecondDerivatives(const std::vector<float>& x, const std::vector<float>& y,
                                           float slope0, float slope1) {
  // An n by (n + 1) augmented system: column n is the right-hand side, and the unknowns are the
  // second derivatives at the knots.
  const int n = static_cast<int>(x.size());
  std::vector<std::vector<LD>> m(n, std::vector<LD>(n + 1, 0));
  auto h = [&](int i) { return static_cast<LD>(x[i + 1]) - x[i]; };
  auto s = [&](int i) { return (static_cast<LD>(y[i + 1]) - y[i]) / h(i); };
  // A natural end leaves this row as 1 * d2[0] = 0.
  if (slope0 > 9.9e29f) {
    m[0][0] = 1;
  } else {  // S'(x0) = slope0
    // A clamped start makes the first derivative at x0 equal slope0: h0/3 d2[0] + h0/6 d2[1] = s0
    // - slope0.
    m[0][0] = h(0) / 3, m[0][1] = h(0) / 6, m[0][n] = s(0) - slope0;
  }
  for (int i = 1; i < n - 1; ++i) {
    // Continuity of the first derivative at inner knot i: h(i-1)/6 d2[i-1] + (h(i-1) + h(i))/3
    // d2[i] + h(i)/6 d2[i+1] = s(i) - s(i-1).
    m[i][i - 1] = h(i - 1) / 6, m[i][i] = (h(i - 1) + h(i)) / 3, m[i][i + 1] = h(i) / 6;
    m[i][n] = s(i) - s(i - 1);
  }
  if (slope1 > 9.9e29f) {
    m[n - 1][n - 1] = 1;
  } else {
    // A clamped end makes the derivative at the last knot equal slope1: h/6 d2[n-2] + h/3 d2[n-1]
    // = slope1 - s(n-2).
    m[n - 1][n - 2] = h(n - 2) / 6, m[n - 1][n - 1] = h(n - 2) / 3, m[n - 1][n] = slope1 - s(n - 2);
  }
  // Gauss-Jordan elimination without pivoting; every row is diagonally dominant (h/3 or (h1 +
  // h2)/3 against off-diagonals of h/6), so no pivot is zero.
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r)
      if (r != c) {
        const LD f = m[r][c] / m[c][c];
        for (int k = c; k <= n; ++k) m[r][k] -= f * m[c][k];
      }
  std::vector<LD> d2(n);
  // After elimination each row keeps only its diagonal, so each unknown is its right-hand side
  // over its pivot.
  for (int i = 0; i < n; ++i) d2[i] = m[i][n] / m[i][i];
  return d2;
}

LD ReferenceValue(const std::vector<float>& x, const std::vector<float>& y,
                  const std::vector<LD>& d2, int lo, LD at) {
  // a and b are the weights of the two knots at `at`; they sum to 1, and a is 1 at x[lo].
  const LD h = static_cast<LD>(x[lo + 1]) - x[lo], a = (x[lo + 1] - at) / h, b = (at - x[lo]) / h;
  // a^3 - a and b^3 - b vanish when a or b is 0 or 1, so the value at a knot is its y.
  return a * y[lo] + b * y[lo + 1] +
         ((a * a * a - a) * d2[lo] + (b * b * b - b) * d2[lo + 1]) * h * h / 6;
}

TEST(Splines, NaturalSplineExample) {
  // Knots (0,0), (1,1), (2,0) with natural ends leave one equation, 2/3 d2[1] = -1 - 1, so d2[1] =
  // -3.
  float x[] = {0, 1, 2}, y[] = {0, 1, 0}, d2[3];
  numerics::spline(x, y, 3, kNatural, kNatural, d2);
  EXPECT_EQ(d2[0], 0);
  EXPECT_FLOAT_EQ(d2[1], -3);
  EXPECT_EQ(d2[2], 0);
  float v = 0;
  // At 0.5, a = b = 0.5: 0.5 * 1 + (0.125 - 0.5) * (-3) / 6 = 0.5 + 0.1875 = 0.6875.
  numerics::splint(x, y, d2, 3, 0.5f, &v);
  EXPECT_FLOAT_EQ(v, 0.6875f);
}

TEST(Splines, AgainstLongDoubleSplineAndInterpolatingTheKnots) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> gap(0.2f, 1.5f), value(-2, 2);
  // Natural at both ends, clamped at both, and each of the two mixtures.
  const std::vector<std::pair<float, float>> ends = {
      {kNatural, kNatural}, {0.5f, -1.25f}, {kNatural, 2}, {-3, kNatural}};
  for (int n : {2, 3, 5, 12})
    for (const auto& [s0, s1] : ends)
      for (bool grid : {false, true}) {
        SCOPED_TRACE(testing::Message() << "n = " << n << ", slopes " << s0 << ", " << s1
                                        << (grid ? ", spline_grid" : ", spline"));
        std::vector<float> x(n), y(n), d2(n);
        for (int i = 0; i < n; ++i) {
          // Gaps of 0.2..1.5 keep the knots strictly increasing from -1.
          x[i] = (i == 0 ? -1 : x[i - 1] + gap(rng));
          y[i] = value(rng);
        }
        (grid ? numerics::spline_grid : numerics::spline)(x.data(), y.data(), n, s0, s1, d2.data());
        const auto want = ReferenceSecondDerivatives(x, y, s0, s1);
        LD scale = 1;
        // The tolerance scales with the largest reference second derivative, and with at least 1.
        for (LD w : want) scale = std::max(scale, std::fabs(w));
        for (int i = 0; i < n; ++i) EXPECT_NEAR(d2[i], want[i], 64 * kEps<float> * scale) << i;
        for (int i = 0; i + 1 < n; ++i) {
          float v = 0;
          numerics::splint(x.data(), y.data(), d2.data(), n, x[i], &v);
          // At a knot the value must equal y exactly.
          EXPECT_EQ(v, y[i]) << "knot " << i;
          for (LD t : {0.25L, 0.5L, 0.9L}) {
            // Points at 25%, 50% and 90% of each interval, rounded to float.
            const float at = static_cast<float>(x[i] + t * (static_cast<LD>(x[i + 1]) - x[i]));
            numerics::splint(x.data(), y.data(), d2.data(), n, at, &v);
            EXPECT_NEAR(v, ReferenceValue(x, y, want, i, at), 64 * kEps<float> * scale);
          }
        }
        // The last knot itself is in the table.
        float last = 0;
        // The loop above evaluates only left knots, so the right end is checked on its own.
        numerics::splint(x.data(), y.data(), d2.data(), n, x[n - 1], &last);
        EXPECT_NEAR(last, y[n - 1], 8 * kEps<float> * (1 + std::fabs(y[n - 1])));
      }
}

TEST(Splines, ClampedSplineReproducesACubic) {
  // A cubic meets every spline condition, so with its true end slopes the spline must reproduce it
  // up to rounding.
  auto f = [](LD t) { return 0.5L * t * t * t - t * t + 2 * t - 1; };
  auto df = [](LD t) { return 1.5L * t * t - 2 * t + 2; };
  std::vector<float> x = {-1, -0.25f, 0.5f, 1, 2}, y;
  for (float t : x) y.push_back(static_cast<float>(f(t)));
  std::vector<float> d2(x.size());
  numerics::spline(x.data(), y.data(), 5, static_cast<float>(df(-1)), static_cast<float>(df(2)),
                   d2.data());
  for (float at : {-0.9f, -0.3f, 0.1f, 0.75f, 1.6f}) {
    float v = 0;
    numerics::splint(x.data(), y.data(), d2.data(), 5, at, &v);
    EXPECT_NEAR(v, f(at), 64 * kEps<float>) << at;
  }
}

TEST(Splines, UnitGridEvaluation) {
  const int n = 6;
  std::vector<float> x(n), y = {0.5f, -1, 2, 0, 1.5f, 3}, d2(n);
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i);
  numerics::spline_grid(x.data(), y.data(), n, kNatural, kNatural, d2.data());
  const auto want = ReferenceSecondDerivatives(x, y, kNatural, kNatural);
  struct Case {
    float at;
    int interval;  // -1: outside, 0 expected
  };
  // interval names the left knot whose cubic the value must follow: -0.5 lies before the first
  // knot yet must follow interval 0, 4.999 follows interval 4, and 5 or more, or -1 or less, must
  // give 0.
  const std::vector<Case> cases = {{0, 0},     {0.3f, 0},   {2.75f, 2},  {4.999f, 4},
                                   {-0.5f, 0}, {5, -1},     {5.5f, -1},  {-1, -1},
                                   {-7, -1},   {1e30f, -1}, {-1e30f, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    // v starts at 99, so a call that writes nothing fails the cases expecting 0.
    float v = 99;
    numerics::splint_grid(x.data(), y.data(), d2.data(), n, c.at, &v);
    if (c.interval < 0)
      EXPECT_EQ(v, 0);
    else
      EXPECT_NEAR(v, ReferenceValue(x, y, want, c.interval, c.at), 64 * kEps<float> * 4);
  }
}

// Two-gamma response in long double: the gamma densities at the sample times themselves.
std::vector<LD> ReferenceHrf(LD tr, const std::vector<LD>& p) {
  // Gamma density with shape k and scale theta, t^(k-1) e^(-t/theta) / (Gamma(k) theta^k),
  // computed in logs and 0 for t <= 0.
  auto pdf = [](LD t, LD shape, LD scale) {
    return t <= 0 ? 0
                  : std::exp((shape - 1) * std::log(t) - t / scale - std::lgamma(shape) -
                             shape * std::log(scale));
  };
  // floor(p[6] / tr) + 1 samples, e.g. 32 / 2 + 1 = 17.
  const int m = static_cast<int>(p[6] / tr) + 1;
  std::vector<LD> h(m);
  LD top = 0;
  for (int k = 0; k < m; ++k) {
    // p[5] delays the onset; samples before it have t <= 0 and density 0.
    const LD t = k * tr - p[5];
    // The shapes are float quotients of float parameters.
    const LD under = pdf(t, static_cast<float>(p[1] / p[3]), p[3]);
    // For p[4] below 0.001 the response is the negated second density alone; otherwise it is the
    // first density minus the second over p[4].
    h[k] = p[4] >= 0.001L ? pdf(t, static_cast<float>(p[0] / p[2]), p[2]) - under / p[4] : -under;
    top = std::max(top, std::fabs(h[k]));
  }
  // Scales the largest magnitude to 1.
  for (auto& v : h) v /= top;
  return h;
}

TEST(Splines, TwoGammaResponseAgainstLongDouble) {
  struct Case {
    float tr;
    std::vector<float> p;
    int bins;
  };
  const std::vector<Case> cases = {{2, {6, 16, 1, 1, 6, 0, 32}, 1},
                                   {2, {6, 16, 1, 1, 6, 0, 32}, 20},
                                   {1.5f, {5, 12, 0.9f, 0.9f, 3, 1.5f, 25}, 4},
                                   {2, {6, 16, 1, 1, 0.0005f, 0, 32}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "TR " << c.tr << ", bins " << c.bins << ", ratio " << c.p[4]);
    std::vector<float> p = c.p;
    const auto want = ReferenceHrf(c.tr, std::vector<LD>(c.p.begin(), c.p.end()));
    // One slot beyond the expected count holds 99 to catch a write past the end.
    std::vector<double> out(want.size() + 1, 99);
    EXPECT_EQ(numerics::twogammaHRF(c.tr, p.data(), c.bins, out.data()), 1);
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_NEAR(out[k], want[k], 1e-9) << k;  // the log-gamma series' accuracy
    EXPECT_EQ(out[want.size()], 99) << "wrote past p[6]/TR + 1 values";
  }
  // The documented shape: 17 values, zero at onset, peak 1 at 6 s, undershoot from 14 s.
  float p[] = {6, 16, 1, 1, 6, 0, 32};
  // Samples fall at 0, 2, ..., 32 s, so out[3] is 6 s and out[7] onward is 14 s onward.
  std::vector<double> out(17);
  numerics::twogammaHRF(2, p, 1, out.data());
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[3], 1);
  for (int k = 7; k < 17; ++k) EXPECT_LT(out[k], 0) << k;
}

TEST(Splines, GammaDensity) {
  // Times -1 and 0 must both give 0.
  std::vector<double> t = {-1, 0, 0.5, 2, 7.5}, out(5, 99);
  EXPECT_EQ(numerics::gammapdf(5, t.data(), 3.5, 0.8, out.data()), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  for (int i = 2; i < 5; ++i) {
    const LD x = t[i];
    // Here the last argument acts as a rate: 0.8^3.5 x^2.5 e^(-0.8x) / Gamma(3.5).
    const LD want =
        std::pow(0.8L, 3.5L) * std::pow(x, 2.5L) * std::exp(-0.8L * x) / std::tgamma(3.5L);
    EXPECT_NEAR(out[i], want, 64 * kEps<double> * want) << t[i];
  }
}

}  // namespace
#endif
