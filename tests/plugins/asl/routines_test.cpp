// The ASL path and interpolation routines against independent computations: closed forms,
// long-double formulas and a natural cubic spline solved here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "ASLRoutines.h"
#include "numerics_test_support.h"
#include "zrtest/support.h"

namespace {

// Output buffers are filled with this value, so any entry still holding it afterwards was not
// written.
constexpr float kUnwritten = -12345.0f;  // sentinel: a value no routine computes here

TEST(AslRemovePath, KeepsWhatFollowsTheLastSeparatorOfEitherKind) {
  // A 400-character name checks that no length limit cuts the result.
  const std::string longName(400, 'n');
  const struct {
    std::string path, file;
  } cases[] = {
      {"C:\\data\\run.fmr", "run.fmr"},
      {"/a/b/", ""},
      {"run.fmr", "run.fmr"},
      {"", ""},
      {"/data/sub\\run1.fmr", "run1.fmr"},
      {"C:\\data/sub\\x/run 2.fmr", "run 2.fmr"},
      {"dir\\", ""},
      {"/" + longName, longName},  // a long name is kept whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(asl::RemovePath(c.path), c.file);
  }
}

TEST(AslLinearInterp, MidpointsBetweenTheSamples) {
  {
    // Three samples give five outputs, the samples interleaved with their midpoints: (1 + 3) / 2 =
    // 2 and (3 + 7) / 2 = 5. The first argument is null, and the outputs depend on y alone.
    const float y[] = {1, 3, 7};
    float out[5];
    asl::linearinterp(nullptr, y, 3, out);
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{1, 2, 3, 5, 7}));
  }
  // Random data against the midpoint in double, rounded once.
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
  // 33 samples give 2 × 33 − 1 = 65 outputs.
  std::vector<float> y(33), out(65);
  for (float& v : y) v = uniform(generator);
  asl::linearinterp(nullptr, y.data(), 33, out.data());
  for (int i = 0; i < 33; ++i) EXPECT_EQ(out[2 * i], y[i]);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(out[2 * i + 1], float((double(y[i]) + double(y[i + 1])) / 2)) << i;
}

TEST(AslLinearInterp, ShortInputsWriteOnlyWhatExists) {
  const float y[] = {4.5f};
  // One sample writes only out[0], and zero samples write nothing.
  for (int n : {1, 0}) {
    SCOPED_TRACE(n);
    float out[3] = {kUnwritten, kUnwritten, kUnwritten};
    asl::linearinterp(nullptr, y, n, out);
    EXPECT_EQ(out[0], n == 1 ? 4.5f : kUnwritten);
    EXPECT_EQ(out[1], kUnwritten);
    EXPECT_EQ(out[2], kUnwritten);
  }
}

// The natural cubic spline through (x, y) at t, its second derivatives from the tridiagonal
// system solved by elimination in long double.
long double NaturalSpline(const std::vector<float>& x, const std::vector<float>& y, double t) {
  const size_t n = x.size();
  // The end rows keep diag 1 and rhs 0, which forces m[0] = m[n−1] = 0, the natural end
  // conditions.
  std::vector<long double> h(n - 1), diag(n, 1), upper(n, 0), lower(n, 0), rhs(n, 0), m(n, 0);
  for (size_t i = 0; i + 1 < n; ++i) h[i] = (long double)x[i + 1] - x[i];
  for (size_t i = 1; i + 1 < n; ++i) {
    lower[i] = h[i - 1];
    diag[i] = 2 * (h[i - 1] + h[i]);
    upper[i] = h[i];
    rhs[i] =
        6 * (((long double)y[i + 1] - y[i]) / h[i] - ((long double)y[i] - y[i - 1]) / h[i - 1]);
  }
  // Forward elimination of the tridiagonal system; the end rows have lower and upper 0 and pass
  // through unchanged.
  for (size_t i = 1; i < n; ++i) {
    const long double f = lower[i] / diag[i - 1];
    diag[i] -= f * upper[i - 1];
    rhs[i] -= f * rhs[i - 1];
  }
  m[n - 1] = rhs[n - 1] / diag[n - 1];
  // Back substitution gives the second derivatives m. With two knots nothing is solved and m stays
  // 0, so the spline is the straight line.
  for (size_t i = n - 1; i-- > 0;) m[i] = (rhs[i] - upper[i] * m[i + 1]) / diag[i];
  // k ends at the first interval whose right knot is at least t, capped at n − 2, so points past
  // the last knot use the last interval.
  size_t k = 0;
  while (k + 2 < n && t > x[k + 1]) ++k;
  const long double a = ((long double)x[k + 1] - t) / h[k], b = (t - (long double)x[k]) / h[k];
  // The standard cubic spline value: linear weights a and b plus the curvature terms from m at
  // both ends of the interval.
  return a * y[k] + b * y[k + 1] +
         ((a * a * a - a) * m[k] + (b * b * b - b) * m[k + 1]) * h[k] * h[k] / 6;
}

TEST(AslSplineInterp, OnALineGivesTheLineAndOnCurvesTheNaturalSpline) {
  {
    const float x[] = {0, 2, 4}, y[] = {1, 5, 9};
    float xout[5], yout[5];
    // Collinear knots give zero second derivatives, so the spline at x = 0, 1, 2, 3, 4 stays on y
    // = 1 + 2x.
    asl::splininterp(x, y, 3, xout, yout, 2);
    EXPECT_EQ(std::vector<float>(xout, xout + 5), (std::vector<float>{0, 1, 2, 3, 4}));
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(yout[k], 1 + 2 * xout[k], 1e-5) << k;
  }
  const struct {
    const char* name;
    std::vector<float> x, y;
    int factor;
  } cases[] = {
      {"sine, even grid, factor 2", {0, 1, 2, 3, 4, 5, 6}, {}, 2},
      {"uneven grid, factor 3", {0, 0.5f, 2, 2.25f, 4, 7}, {3, -1, 4, 1, -5, 9}, 3},
      {"two points, factor 4", {10, 12}, {2, -6}, 4},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    if (c.y.empty())
      for (float t : c.x) c.y.push_back(100 * std::sin(t));
    // (n − 1) × factor + 1 outputs, for example 6 knots at factor 3 give 16. The buffers hold one
    // more entry to catch a write past the end.
    const int n = int(c.x.size()), total = (n - 1) * c.factor + 1;
    std::vector<float> xout(size_t(total) + 1, kUnwritten), yout(size_t(total) + 1, kUnwritten);
    asl::splininterp(c.x.data(), c.y.data(), n, xout.data(), yout.data(), c.factor);
    long double scale = 0;
    for (float v : c.y) scale = std::max(scale, (long double)std::fabs(v));
    for (int k = 0; k < total; ++k) {
      SCOPED_TRACE(k);
      // i is the knot interval and j the step within it. For example, factor 3 and k = 4 give i =
      // 1 and j = 1, so x = 0.5 + (2 − 0.5) / 3 = 1.0 on the uneven grid.
      const int i = std::min(k / c.factor, n - 1), j = k - i * c.factor;
      const long double exact =
          i == n - 1
              ? c.x[size_t(i)]
              : c.x[size_t(i)] + j * ((long double)c.x[size_t(i) + 1] - c.x[size_t(i)]) / c.factor;
      // The tolerance is relative plus a floor, since the routine steps in float.
      EXPECT_NEAR(xout[size_t(k)], double(exact), 4e-7 * std::fabs(double(exact)) + 1e-7);
      // The reference is evaluated at the routine's own xout, so only the y error is measured,
      // within a tolerance scaled by the largest |y|.
      EXPECT_NEAR(yout[size_t(k)], double(NaturalSpline(c.x, c.y, xout[size_t(k)])),
                  double(2e-6 * scale));
    }
    EXPECT_EQ(xout.back(), kUnwritten);
    EXPECT_EQ(yout.back(), kUnwritten);
    // The last output must be the last knot's value exactly.
    EXPECT_EQ(yout[size_t(total) - 1], c.y.back());
  }
}

TEST(AslSplineInterp, OneKnotGivesItselfAndNoKnotsNothing) {
  const float x[] = {3}, y[] = {8};
  for (int n : {1, 0}) {
    SCOPED_TRACE(n);
    float xout[2] = {kUnwritten, kUnwritten}, yout[2] = {kUnwritten, kUnwritten};
    asl::splininterp(x, y, n, xout, yout, 2);
    // One knot writes only the first x and y; no knots write nothing.
    EXPECT_EQ(xout[0], n == 1 ? 3.0f : kUnwritten);
    EXPECT_EQ(yout[0], n == 1 ? 8.0f : kUnwritten);
    EXPECT_EQ(yout[1], kUnwritten);
  }
}

TEST(AslLargest, IsAtLeastZero) {
  const struct {
    std::vector<double> v;
    double largest;
  } cases[] = {{{1, 5, 3}, 5}, {{-4, -1, -9}, 0}, {{}, 0}, {{-2, 0.5, 7.25, 7.0}, 7.25}};
  for (const auto& c : cases) {
    std::vector<float> f(c.v.begin(), c.v.end());
    EXPECT_EQ(asl::dmax(c.v.data(), int(c.v.size())), c.largest);
    EXPECT_EQ(asl::fmax(f.data(), int(f.size())), float(c.largest));
  }
}

TEST(AslReadFloatVector, FixedFormatLinesAfterTheSkippedOnes) {
  zrtest::TempDir dir("asl_read");
  const struct {
    const char* name;
    std::string text;
    int count, skip, intDigits, fracDigits;
    bool ok;
    // Each expected value is checked in order, and the entry after the last one must still hold
    // the sentinel.
    std::vector<long double> values;  // what lands in v, also before a failure
  } cases[] = {
      {"one value", "12.345\n", 1, 0, 2, 3, true, {12.345L}},
      {"after a header, longer lines",
       "header line\n\n01.500xyz\n99.999\n00.001\n",
       3,
       2,
       2,
       3,
       true,
       {1.5L, 99.999L, 0.001L}},
      {"any separator", "7,25\n", 1, 0, 1, 2, true, {7.25L}},
      {"integer digits only", "042\n", 1, 0, 3, 0, true, {42.0L}},
      {"fraction only", ".875\n", 1, 0, 0, 3, true, {0.875L}},
      {"no final newline", "3.5", 1, 0, 1, 1, true, {3.5L}},
      {"missing line", "12.345\n", 2, 0, 2, 3, false, {12.345L}},  // read until it fails
      {"missing skipped line", "x\n", 1, 3, 2, 3, false, {}},
      {"short line", "12.34\n", 1, 0, 2, 3, false, {}},
      {"empty line", "\n", 1, 0, 2, 3, false, {}},
      {"sign", "-2.345\n", 1, 0, 2, 3, false, {}},
      {"blank", " 2.345\n", 1, 0, 2, 3, false, {}},
      {"letter in the fraction", "12.3a5\n", 1, 0, 2, 3, false, {}},
      {"negative count", "12.345\n", -1, 0, 2, 3, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "values.txt";
    zrtest::WriteFileText(path, c.text);
    // Four entries are enough for the most values any case reads, three, plus the sentinel check
    // after them.
    std::vector<float> v(4, kUnwritten);
    EXPECT_EQ(asl::ReadFloatVectorFromTxt(path.c_str(), v.data(), c.count, c.skip, c.intDigits,
                                          c.fracDigits),
              c.ok);
    for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(v[k], float(c.values[k])) << k;
    EXPECT_EQ(v[c.values.size()], kUnwritten);
  }
  float v = 0;
  // A file that does not exist makes the read fail.
  EXPECT_FALSE(asl::ReadFloatVectorFromTxt((dir / "absent.txt").c_str(), &v, 1, 0, 2, 3));
}

TEST(AslSinc, ClosedForms) {
  const double pi = std::numbers::pi;
  const struct {
    double x, value;
  } cases[] = {{0, 1},
               {0.5, 2 / pi},
               {-0.5, 2 / pi},
               {1.5, -2 / (3 * pi)},
               {0.25, 2 * std::sqrt(2.0) / pi},
               {1e-9, 1},
               {3, 0},
               {-2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(asl::sinc(c.x), c.value, 1e-15);
  }
}

// The windowed-sinc sum at one output point, in long double.
long double WindowedSinc(const std::vector<float>& x, const std::vector<float>& y, long double t,
                         int halfWidth) {
  // The spacing comes from the first two samples, so the reference assumes an even grid.
  const long double d = (long double)x[1] - x[0];
  auto s = [](long double u) {
    return u == 0 ? 1.0L
                  : std::sin(std::numbers::pi_v<long double> * u) /
                        (std::numbers::pi_v<long double> * u);
  };
  long double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const long double u = (t - x[i]) / d;
    // Samples within halfWidth spacings contribute, each weighted by sinc(u) times the window
    // sinc(u / halfWidth).
    if (std::fabs(u) <= halfWidth) sum += y[i] * s(u) * s(u / halfWidth);
  }
  return sum;
}

TEST(AslWindowedSinc, MatchesTheWindowedSumAndKeepsTheSamples) {
  std::vector<float> x(24), y(24);
  for (size_t i = 0; i < x.size(); ++i) {
    // An even grid from 5 in steps of 0.5; the ramp keeps the data from being periodic.
    x[i] = 5.0f + 0.5f * float(i);
    y[i] = 40.0f * std::sin(0.7f * float(i)) + 3.0f * float(i);
  }
  for (int factor : {2, 3, 4}) {
    for (int halfWidth : {2, 4}) {
      SCOPED_TRACE(testing::Message() << "factor " << factor << ", half width " << halfWidth);
      // n × factor − 1 outputs, for example 24 × 2 − 1 = 47, one more per interval than the spline
      // routine writes.
      const int outputs = int(x.size()) * factor - 1;
      std::vector<float> xout(size_t(outputs) + 1, kUnwritten),
          yout(size_t(outputs) + 1, kUnwritten);
      asl::wsincinterp(x.data(), y.data(), int(x.size()), xout.data(), yout.data(), factor,
                       halfWidth);
      // The first output must be the first sample exactly. Later ones are compared with the
      // windowed sum.
      EXPECT_EQ(yout[0], y[0]);
      for (int k = 0; k < outputs; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(xout[size_t(k)], 5.0 + 0.5 * k / factor, 2e-4);  // single-precision steps
        if (k > 0) {
          EXPECT_NEAR(yout[size_t(k)], double(WindowedSinc(x, y, xout[size_t(k)], halfWidth)),
                      2e-4);
        }
        // At factor 2 the even outputs fall on samples, where every other sample's sinc weight is
        // zero, so the samples come back.
        if (factor == 2 && k % 2 == 0 && k / 2 < int(x.size())) {
          EXPECT_NEAR(yout[size_t(k)], y[size_t(k / 2)], 2e-4);
        }
      }
      EXPECT_EQ(xout.back(), kUnwritten);
      EXPECT_EQ(yout.back(), kUnwritten);
    }
  }
}

TEST(AslWindowedSinc, OneSampleWritesOnlyTheFirstPointAndNoneWritesNothing) {
  const float x[] = {2}, y[] = {9};
  const struct { int n, factor; } cases[] = {{1, 2}, {1, 4}, {0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", factor " << c.factor);
    std::vector<float> xout(4, kUnwritten), yout(4, kUnwritten);
    asl::wsincinterp(x, y, c.n, xout.data(), yout.data(), c.factor, 3);
    // One sample writes only the first point, whatever the factor; zero samples write nothing.
    EXPECT_EQ(xout[0], c.n == 1 ? 2.0f : kUnwritten);
    EXPECT_EQ(yout[0], c.n == 1 ? 9.0f : kUnwritten);
    for (size_t k = 1; k < 4; ++k) {
      EXPECT_EQ(xout[k], kUnwritten);
      EXPECT_EQ(yout[k], kUnwritten);
    }
  }
}

// Lagrange's form of the polynomial through the points, in long double.
long double Lagrange(const std::vector<float>& xs, const std::vector<float>& ys, long double t) {
  long double sum = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    long double term = ys[i];
    for (size_t j = 0; j < xs.size(); ++j)
      if (j != i) term *= (t - xs[j]) / ((long double)xs[i] - xs[j]);
    sum += term;
  }
  return sum;
}

TEST(AslPolint, ReproducesThePolynomialThroughItsPoints) {
  // A cubic through four points is reproduced anywhere; the last correction is the error
  // estimate, which vanishes for a polynomial of lower degree than the points allow.
  auto cubic = [](long double t) { return 2 * t * t * t - 3 * t * t + 0.5L * t - 4; };
  const std::vector<float> xs = {-1.0f, 0.5f, 2.0f, 3.0f};
  std::vector<float> ys;
  for (float t : xs) ys.push_back(float(cubic(t)));
  // polint reads its arrays from index 1, so a dummy entry at index 0 comes first.
  std::vector<float> xa = {0}, ya = {0};  // 1-based
  xa.insert(xa.end(), xs.begin(), xs.end());
  ya.insert(ya.end(), ys.begin(), ys.end());
  for (float t : {-1.5f, -1.0f, 0.0f, 0.75f, 1.9f, 2.6f, 3.5f}) {
    SCOPED_TRACE(t);
    float y = 0, dy = 0;
    asl::polint(xa.data(), ya.data(), 4, t, &y, &dy);
    EXPECT_NEAR(y, double(cubic(t)), 1e-4);
  }
  // Random points: Neville's value equals Lagrange's form.
  std::mt19937 generator(3);
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    std::vector<float> px, py;
    for (int i = 0; i < n; ++i) {
      px.push_back(float(i) + 0.3f * uniform(generator));
      py.push_back(uniform(generator));
    }
    std::vector<float> a = {0}, b = {0};
    a.insert(a.end(), px.begin(), px.end());
    b.insert(b.end(), py.begin(), py.end());
    const float t = 0.37f * float(n);
    float y = 0, dy = 0;
    asl::polint(a.data(), b.data(), n, t, &y, &dy);
    EXPECT_NEAR(y, double(Lagrange(px, py, t)), 1e-3);
    // With a single point there is no correction, so the error estimate is exactly zero.
    if (n == 1) {
      EXPECT_EQ(dy, 0.0f);
    }
  }
  // A line through three points: the quadratic correction (the error estimate) is zero.
  const float lx[] = {0, 1, 2, 4}, ly[] = {0, 3, 5, 9};
  float y = 0, dy = 1;
  asl::polint(lx, ly, 3, 1.5f, &y, &dy);
  EXPECT_NEAR(y, 4.0, 1e-6);
  EXPECT_NEAR(dy, 0.0, 1e-6);
}

TEST(AslPolint, EqualAbscissaeEndInTheLibraryError) {
  // The 1-based read of four points sees x = 1, 2, 1, 4, with two equal abscissae. The test
  // expects a fatal end whose message contains the routine's error text.
  const float xa[] = {0, 1, 2, 1, 4}, ya[] = {0, 1, 4, 1, 16};
  float y = 0, dy = 0;
  numerics_test::ExpectFatal([&] { asl::polint(xa, ya, 4, 1.5f, &y, &dy); },
                             "Error in routine polint");
}

}  // namespace
