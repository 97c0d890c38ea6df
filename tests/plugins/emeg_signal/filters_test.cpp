// Moving averages, decimation and weights against naive loops and formulas in long double.
#include <cmath>
#include <random>
#include <vector>

#include "EMEGSignalRoutines.h"
#include "signal_test_support.h"

namespace {

using signaltest::ExpectFatal;
using signaltest::LD;

// Each output must equal the mean of the inputs in the window ending at its own index, computed
// from a copy in long double.
TEST(Lpfilt, MatchesTheRunningMeanByDefinition) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> dist(-1, 1);
  struct Case {
    int n, w;
    double offset;
  };
  // The cases cover a single sample, w = 1 (output equals input), w = n, a 1e6 offset that strains
  // rounding, and a window one short of the series.
  for (const Case c : {Case{1, 1, 0}, Case{10, 1, 0}, Case{10, 10, 0}, Case{50, 7, 0},
                       Case{1000, 33, 1e6}, Case{200, 199, -3}}) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", w = " << c.w);
    std::vector<double> x(c.n);
    for (auto& v : x) v = c.offset + dist(rng);
    const std::vector<double> original = x;
    emeg::lpfilt(x.data(), c.n, c.w);
    for (int k = 0; k < c.n; ++k) {
      LD sum = 0;
      // The first w - 1 outputs average only samples 0..k, so k + 1 values rather than w. For
      // example, k = 2 with w = 7 divides by 3.
      const int first = k < c.w ? 0 : k - c.w + 1;
      for (int j = first; j <= k; ++j) sum += original[j];
      // The bound grows with the offset because rounding error scales with the size of the summed
      // values.
      EXPECT_NEAR(x[k], double(sum / (k - first + 1)), 1e-12 * (1 + std::fabs(c.offset))) << k;
    }
  }
}

TEST(Lpfilt, WindowMustLieWithinTheSeries) {
  std::vector<double> x{1, 2, 3};
  for (int w : {0, -1, 4}) {
    SCOPED_TRACE(testing::Message() << "w = " << w);
    // Windows of 0, -1 and 4 on three samples, and below n = 0 with w = 1, must each end in the
    // fatal message. The final check shows that no refused call touched x.
    ExpectFatal([&] { emeg::lpfilt(x.data(), 3, w); }, "lpfilt: window length outside 1..n");
  }
  ExpectFatal([&] { emeg::lpfilt(x.data(), 0, 1); }, "lpfilt: window length outside 1..n");
  EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
}

// The series continued by reflection about its ends, walked step by step.
float Mirrored(const std::vector<float>& in, long j) {
  // Starts at index 0 and takes j steps, reversing before any step that would leave 0..n-1, so the
  // end samples are not repeated. For n = 3, j = 0..5 gives indices 0, 1, 2, 1, 0, 1. A single
  // sample always gives in[0].
  const long n = static_cast<long>(in.size());
  long position = 0, direction = 1;
  for (long step = 0; step < j; ++step) {
    if (n == 1) break;
    if (position + direction < 0 || position + direction >= n) direction = -direction;
    position += direction;
  }
  return in[position];
}

TEST(FilterNDecimate, MatchesBoxcarAveragesWithMirroredEnds) {
  std::mt19937 rng(32);
  std::uniform_real_distribution<float> dist(-1, 1);
  struct Case {
    int n, f;
  };
  // The last four have fewer samples than the factor: the mirror turns at the far end too.
  for (const Case c : {Case{10, 1}, Case{10, 3}, Case{9, 3}, Case{100, 7}, Case{3, 8}, Case{1, 5},
                       Case{2, 7}, Case{4, 25}}) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", f = " << c.f);
    std::vector<float> in(c.n);
    for (auto& v : in) v = dist(rng);
    // There are ceil(n / f) outputs: n = 9, f = 3 gives 3, and n = 3, f = 8 gives 1.
    std::vector<float> out((c.n + c.f - 1) / c.f);  // exactly the outputs: ASan sees overruns
    emeg::filter_n_decimate(in.data(), out.data(), c.n, c.f);
    for (int i = 0; i < c.n; i += c.f) {
      LD sum = 0;
      // Output i / f averages the f samples in[i], in[i-1], ..., in[i-f+1], with indices below 0
      // taken by reflection through Mirrored.
      for (int k = 0; k < c.f; ++k) sum += Mirrored(in, std::labs(i - k));
      EXPECT_NEAR(out[i / c.f], double(sum / c.f), 1e-6) << "output " << i / c.f;
    }
  }
}

TEST(FilterNDecimate, FactorBelowOneIsRefused) {
  std::vector<float> in{1, 2}, out(2, 7.0f);
  ExpectFatal([&] { emeg::filter_n_decimate(in.data(), out.data(), 2, 0); },
              "filter_n_decimate: decimation factor below 1");
  // The refused call must leave the output buffer at its fill value of 7.
  EXPECT_EQ(out, (std::vector<float>{7, 7}));
}

// s^4 e^-s / 4! - s^14 e^-s / (6 * 14!), in long double, at s seconds.
LD TwoGamma(LD s) {
  // 24 is 4! and 87178291200 is 14!, both written out in long double.
  return std::pow(s, 4) * std::exp(-s) / 24 - std::pow(s, 14) * std::exp(-s) / (6 * 87178291200.0L);
}

TEST(Hemoweight, MatchesTheTwoGammaFormula) {
  for (double t : {0.0, 1.0, 250.0, 1000.0, 3999.0, 4000.0, 5000.0, 10000.0, 16000.0, 25000.0,
                   60000.0, 1e6, 1e300}) {
    SCOPED_TRACE(testing::Message() << "t = " << t);
    // t is in milliseconds, so the formula is taken at t / 1000 seconds and divided by its value
    // at 4 s; t = 4000 therefore gives exactly 1. Beyond 1e5 ms the expected weight is 0.
    const LD expected = t > 1e5 ? 0 : TwoGamma(LD(t) / 1000) / TwoGamma(4);
    EXPECT_NEAR(emeg::hemoweight(t), double(expected), 1e-12);
  }
  EXPECT_EQ(emeg::hemoweight(-1e-9), 0.0);
  EXPECT_EQ(emeg::hemoweight(-1e300), 0.0);
}

TEST(Deltaweight, IsOneStrictlyInsideTheWindow) {
  struct Case {
    double x, w, expected;
  };
  // The weight is 1 only when |x| < w. An edge (|x| = w), w = 0 and a negative w all give 0, while
  // the tiny w = 1e-300 still admits x = 0.
  for (const Case c : {Case{0.5, 1, 1}, Case{1, 1, 0}, Case{-0.5, 1, 1}, Case{-1, 1, 0},
                       Case{0, 0, 0}, Case{0, 1e-300, 1}, Case{2, -3, 0}}) {
    SCOPED_TRACE(testing::Message() << "x = " << c.x << ", w = " << c.w);
    EXPECT_EQ(emeg::deltaweight(c.x, c.w), c.expected);
  }
}

}  // namespace
