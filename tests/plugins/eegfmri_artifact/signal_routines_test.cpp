// The processing stage's signal routines on small fixtures: the cubic splines against a dense
// solve in long double, saturation repair and line-noise removal against hand-worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "ArtifactSignal.h"
#include "EMEGArtifactInterface.h"
#include "SignalRepairs.h"
#include "fft/FFTSignalProcessor.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {
using LD = long double;

// The spline's second-order coefficients from the whole system solved densely: row 0 ties
// c[0] = -c[1] / 2, rows 1..n-2 are the continuity rows (row 1 without a c[0] term), the last
// row ties c[n-2] = -2 c[n-1] (the right end with a last gap of 1).
struct ReferenceSpline {
  std::vector<LD> y, h, b, c, d;
  ReferenceSpline(const std::vector<double>& values, const std::vector<double>& gaps) {
    const int n = static_cast<int>(values.size());
    y.assign(values.begin(), values.end());
    h.assign(gaps.begin(), gaps.end());
    std::vector<std::vector<LD>> a(n, std::vector<LD>(n + 1, 0.0L));
    std::vector<LD> slope(n - 1);
    for (int i = 0; i < n - 1; ++i) slope[i] = (y[i + 1] - y[i]) / h[i];
    a[0][0] = 1.0L;
    a[0][1] = 0.5L;
    for (int i = 1; i < n - 1; ++i) {
      if (i >= 2) a[i][i - 1] = h[i - 1];
      a[i][i] = 2.0L * (h[i - 1] + h[i]);
      a[i][i + 1] = h[i];
      a[i][n] = 3.0L * (slope[i] - slope[i - 1]);
    }
    a[n - 1][n - 2] = 1.0L;
    a[n - 1][n - 1] = 2.0L;
    // Gaussian elimination with partial pivoting.
    for (int col = 0; col < n; ++col) {
      int pivot = col;
      for (int r = col + 1; r < n; ++r)
        if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
      std::swap(a[col], a[pivot]);
      for (int r = 0; r < n; ++r) {
        if (r == col || a[r][col] == 0.0L) continue;
        const LD f = a[r][col] / a[col][col];
        for (int k = col; k <= n; ++k) a[r][k] -= f * a[col][k];
      }
    }
    c.resize(n);
    for (int i = 0; i < n; ++i) c[i] = a[i][n] / a[i][i];
    b.resize(n - 1);
    d.resize(n - 1);
    for (int i = 0; i < n - 1; ++i) {
      d[i] = (c[i + 1] - c[i]) / (3.0L * h[i]);
      b[i] = slope[i] - c[i] * h[i] - d[i] * h[i] * h[i];
    }
  }
  LD At(int i, LD t) const { return ((d[i] * t + c[i]) * t + b[i]) * t + y[i]; }
};

class ArtifactPluginSignals : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
  EMEGArtifactPreprocessor converter{"// EMEG artifacts > ", true};
};

TEST_F(ArtifactPluginSignals, SplinesMatchADenseSolveAndPassThroughTheKnots) {
  const struct {
    const char* name;
    std::vector<double> gaps;  // empty: unit spacing
    int n;
  } cases[] = {
      {"three knots", {}, 3},
      {"unit spacing", {}, 40},
      {"irregular", {1, 3, 1, 2, 5, 1, 1, 4, 2, 1, 1}, 12},
      {"irregular, long", {}, 200},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const int n = k.n;
    std::vector<double> h = k.gaps;
    const bool irregular = std::string(k.name).starts_with("irregular");
    if (h.empty()) {
      h.assign(n, 1.0);
      if (irregular)
        for (int i = 0; i < n - 2; ++i) h[i] = 1 + (i * 7) % 4;
    }
    std::vector<double> y(n), b(n, -7.0), c(n, -7.0), d(n, -7.0);
    double position = 0.0;
    for (int i = 0; i < n; ++i) {
      y[i] = 40.0 * std::sin(0.37 * position) + 3.0 * std::cos(1.9 * position) + 0.01 * i * i;
      if (i < n - 1) position += h[i];
    }
    if (irregular)
      artifact::GetIrregularSplineRepresentation(h.data(), y.data(), b.data(), c.data(), d.data(),
                                                 n);
    else
      artifact::GetSplineRepresentation(y.data(), b.data(), c.data(), d.data(), n);
    const ReferenceSpline reference(y, h);
    const double scale = 1e-11 * 40.0;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(c[i], static_cast<double>(reference.c[i]), scale) << i;
    for (int i = 0; i < n - 1; ++i) {
      EXPECT_NEAR(b[i], static_cast<double>(reference.b[i]), scale) << i;
      EXPECT_NEAR(d[i], static_cast<double>(reference.d[i]), scale) << i;
      // Each interval ends on the next knot.
      const LD end = ((LD{d[i]} * h[i] + c[i]) * h[i] + b[i]) * h[i] + y[i];
      EXPECT_NEAR(static_cast<double>(end), y[i + 1], scale) << i;
    }
    // The end conditions as such.
    EXPECT_DOUBLE_EQ(c[0], -0.5 * c[1]);
    EXPECT_NEAR(c[n - 2], -2.0 * c[n - 1], scale);
    // The last entries of b and d are left as they were.
    EXPECT_EQ(b[n - 1], -7.0);
    EXPECT_EQ(d[n - 1], -7.0);
  }
}

TEST_F(ArtifactPluginSignals, SaturatedSamplesAreFilledFromTheSpline) {
  const double kept = 1.0;
  const struct {
    const char* name;
    int format;
    std::vector<double> input, expected;  // expected empty: the repair follows the spline
    bool logs;
  } cases[] = {
      // A line through the valid samples is its own spline; the clipped ones land on it, the
      // leading one holds the first valid value and the trailing ones continue the last
      // interval. The bounds themselves count as clipped.
      {"16-bit line",
       1,
       {-32768, 10, 20, 32765, 40, 50, -32766, 70, 80, 32767, 32767},
       {10, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
       true},
      {"32-bit line",
       3,
       {0, 2147483645.0, 2, -2147483646.0, -2147483647.0, 5, 6},
       {0, 1, 2, 3, 4, 5, 6},
       true},
      {"16-bit, nothing clipped", 1, {-32765, 32764, 3, 4, 5}, {-32765, 32764, 3, 4, 5}, false},
      {"float data is never clipped", 2, {40000, -40000, 3, 1e9}, {40000, -40000, 3, 1e9}, false},
      {"16-bit curve", 1, {}, {}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    zrsim::reset();
    std::vector<double> input = k.input;
    std::vector<int> clipped;
    if (input.empty()) {
      for (int i = 0; i < 30; ++i) input.push_back(300.0 * std::sin(0.3 * i) + kept * i);
      clipped = {4, 9, 10, 11, 20};
      for (int i : clipped) input[i] = 32767.0;
    }
    const int64_t n = static_cast<int64_t>(input.size());
    converter.Input.DataFormat = k.format;
    converter.Filters.NrOfWindowSamples = n;
    converter.Chunks.FFTBuffer = input;
    converter.Work.ArtifactEstimate.assign(n + 1, 0.0);
    converter.Work.SplineB.assign(n + 1, 0.0);
    converter.Work.SplineC.assign(n + 1, 0.0);
    converter.Work.SplineD.assign(n + 1, 0.0);
    EXPECT_TRUE(converter.RemoveSaturations());
    if (!k.expected.empty()) {
      for (int64_t i = 0; i < n; ++i)
        EXPECT_NEAR(converter.Chunks.FFTBuffer[i], k.expected[i], 1e-9) << i;
    } else {
      // Kept samples stay; each clipped run is the spline interval of the sample before it.
      std::vector<double> values, gaps;
      for (int i = 0; i < 30; ++i) {
        if (std::find(clipped.begin(), clipped.end(), i) != clipped.end()) {
          gaps.back() += 1.0;
        } else {
          values.push_back(input[i]);
          gaps.push_back(1.0);
        }
      }
      const ReferenceSpline reference(values, gaps);
      int interval = -1;
      double t = 0.0;
      for (int i = 0; i < 30; ++i) {
        const bool isClipped = std::find(clipped.begin(), clipped.end(), i) != clipped.end();
        if (isClipped) {
          t += 1.0;
          EXPECT_NEAR(converter.Chunks.FFTBuffer[i], static_cast<double>(reference.At(interval, t)),
                      1e-8)
              << i;
        } else {
          ++interval;
          t = 0.0;
          EXPECT_EQ(converter.Chunks.FFTBuffer[i], input[i]) << i;
        }
      }
    }
    const auto log = zrsim::logLines();
    EXPECT_EQ(log, k.logs ? std::vector<std::string>{"// EMEG artifacts > Saturations were "
                                                     "detected and are being corrected."}
                          : std::vector<std::string>{});
  }
}

TEST_F(ArtifactPluginSignals, LineNoiseFitsWholeCyclesAndIsSubtractedEverywhere) {
  const double pi2 = 2.0 * std::numbers::pi;
  const struct {
    const char* name;
    int64_t n;
    double frequency;
    int64_t cycleSamples;  // by hand: the samples of the whole cycles that fit
    bool removed;          // false: the channel stays as it was
  } cases[] = {
      {"50 Hz, 50 whole cycles", 1000, 50.0, 1000, true},
      {"50 Hz, half a cycle left over", 1010, 50.0, 1000, true},
      {"45.5 Hz: 45 cycles in 989.01 samples", 1000, 45.5, 989, true},
      {"0.5 Hz: no whole cycle", 1000, 0.5, 0, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    converter.Input.SamplingPeriod = 0.001;
    converter.Filters.NrOfWindowSamples = k.n;
    converter.Filters.NrOfNotches = 1;
    converter.Filters.NotchFrequencies = {k.frequency};
    EXPECT_TRUE(converter.PrepareLineNoise());
    ASSERT_EQ(converter.Work.NotchCycleSamples.size(), 1u);
    EXPECT_EQ(converter.Work.NotchCycleSamples[0], k.cycleSamples);
    std::vector<double> input(k.n);
    for (int64_t i = 0; i < k.n; ++i) {
      const double a = pi2 * k.frequency * 0.001 * i;
      input[i] = 3.0 + 2.0 * std::sin(a) + 1.5 * std::cos(a);
    }
    converter.Chunks.FFTBuffer = input;
    EXPECT_TRUE(converter.RemoveLineNoise());
    // Over whole cycles of an exactly periodic line the fit is exact: only the offset is left
    // (at 45.5 Hz the cycles are whole to 0.01 sample, so the fit is off by a little).
    const double tolerance = k.frequency == 45.5 ? 0.05 : 1e-9;
    for (int64_t i = 0; i < k.n; ++i)
      ASSERT_NEAR(converter.Chunks.FFTBuffer[i], k.removed ? 3.0 : input[i], tolerance) << i;
  }
}

// The filters that work their gains out as they go give the FFT processor's numbers: every gain
// equals ComputeFilter's for the same filter, and the filtered span equals rFilter's with those
// gains, to the last bit. Cases: the 1 Hz split's high-pass (kept gains, far fewer than the
// transform's), the detection's order-5 pair, padding longer than the signal (mirror indices
// reflected), a single sample, no padding at all, and the smallest transforms.
TEST(ArtifactSpectrumFilter, GainsAndFilteredSpansEqualTheProcessorsOwn) {
  struct Case {
    const char* name;
    bool lowPass;
    double cutoff;
    int order, fftOrder;
    int64_t valid;
    bool keep;
  };
  const Case cases[] = {
      {"1 Hz high-pass of the split", false, 2.0 / 5000.0, 3, 17, 100000, true},
      {"detection high-pass", false, 400.0 / 5000.0, 5, 16, 50000, false},
      {"detection low-pass", true, 400.0 / 5000.0, 5, 16, 50000, false},
      {"low-pass kept", true, 0.01, 3, 12, 3000, true},
      {"padding longer than the signal", true, 0.2, 2, 12, 700, false},
      {"one sample", false, 0.1, 3, 8, 1, true},
      {"no padding", true, 0.3, 4, 10, 1024, false},
      {"two samples", true, 0.5, 1, 1, 2, true},
      {"four samples", false, 0.25, 2, 2, 3, false},
  };
  FFTSignalProcessor::Initialize();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int64_t length = int64_t{1} << k.fftOrder;
    const auto filter =
        artifact::SpectrumFilter::Make(k.lowPass, k.cutoff, k.order, k.fftOrder, k.keep);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(FFTSignalProcessor::NFilters, 1);  // the list holds this filter alone
    const std::unique_ptr<float[]> gains(FFTSignalProcessor::ComputeFilter(k.fftOrder));
    for (int64_t i = 0; i < length; ++i) ASSERT_EQ(filter->Gain(i), gains[i]) << "element " << i;
    if (k.keep) {
      EXPECT_GT(filter->KeptGains(), 0);
      for (int64_t i = filter->KeptGains(); i < length; ++i)
        ASSERT_EQ(gains[i], gains[length - 1]) << "element " << i;
    } else {
      EXPECT_EQ(filter->KeptGains(), 0);
    }
    std::vector<double> span(length, 0.0);
    uint64_t state = 0x2545f4914f6cdd1dull + k.fftOrder;
    for (int64_t i = 0; i < k.valid; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      span[i] = 50.0 * std::sin(0.001 * i) + static_cast<double>(state >> 11) / 9.007e15 - 0.5;
    }
    std::vector<double> expected = span;
    FFTSignalProcessor::rFilter(expected.data(), k.fftOrder, static_cast<int>(k.valid),
                                gains.get());
    filter->Apply(span.data(), k.valid);
    for (int64_t i = 0; i < length; ++i) ASSERT_EQ(span[i], expected[i]) << "sample " << i;
  }
  // The split's high-pass keeps the gains of the stretch below its constant tail only.
  const auto split = artifact::SpectrumFilter::Make(false, 2.0 / 5000.0, 3, 23, true);
  ASSERT_NE(split, nullptr);
  EXPECT_LT(split->KeptGains(), (int64_t{1} << 23) / 50);
  // A cut-off the processor refuses gives no filter.
  EXPECT_EQ(artifact::SpectrumFilter::Make(true, 0.0, 3, 10, false), nullptr);
  EXPECT_EQ(artifact::SpectrumFilter::Make(true, std::nan(""), 3, 10, true), nullptr);
}

// The fused last step against the three passes it replaces, run one after the other over the
// whole span: the low part split off in single precision, the estimate taken off, then the low
// part added back into every step-th output sample. The fused step goes in pieces of uneven
// length, as the removal hands them over, its output written over the input it reads.
TEST(ArtifactFinishedSamples, OnePassEqualsSplitCorrectAndAddBackDoneInTurn) {
  struct Case {
    const char* name;
    int64_t span, offset, step;
  };
  const Case cases[] = {
      {"full rate, span at the front", 3001, 0, 1},
      {"full rate, span after a lead", 2500, 37, 1},
      {"every third sample", 3001, 0, 3},
      {"every second sample after a lead", 2000, 5, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> channel(k.offset + k.span);
    std::vector<double> high(k.span), estimate(k.span);
    uint64_t state = 0x2545f4914f6cdd1dull;
    auto uniform = [&state] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    for (float& v : channel) v = static_cast<float>(300.0 * uniform());
    for (int64_t i = 0; i < k.span; ++i) {
      // The part above 1 Hz: near the input, never equal to it, so the low part is a rounding.
      high[i] = channel[k.offset + i] * (1.0 - 0.01 * uniform()) + 1e-3 * uniform();
      estimate[i] = i % 7 == 0 ? 0.0 : 40.0 * uniform();
    }
    // The passes in turn.
    std::vector<float> low(k.span), expected;
    std::vector<double> corrected = high;
    for (int64_t i = 0; i < k.span; ++i)
      low[i] = static_cast<float>(static_cast<double>(channel[k.offset + i]) - high[i]);
    for (int64_t i = 0; i < k.span; ++i) corrected[i] -= estimate[i];
    for (int64_t i = 0; i < k.span; i += k.step)
      expected.push_back(static_cast<float>(corrected[i] + static_cast<double>(low[i])));
    // The fused step, in pieces of 1, 2, 3, ... samples.
    std::vector<double> x = high;
    std::vector<float> buffer = channel;
    for (int64_t first = 0, piece = 1; first < k.span; first += piece, ++piece) {
      const int64_t count = std::min(piece, k.span - first);
      artifact::FinishCorrectedSamples(x.data() + first, estimate.data() + first,
                                       buffer.data() + k.offset, buffer.data(), first, count,
                                       k.step);
    }
    ASSERT_EQ(x, corrected);
    for (size_t j = 0; j < expected.size(); ++j)
      ASSERT_EQ(std::bit_cast<uint32_t>(buffer[j]), std::bit_cast<uint32_t>(expected[j]))
          << "output sample " << j;
    // Where the heart-pulse pass follows, the corrected span is only stored: in pieces, over
    // the input, it is the corrected sample rounded, to the bit (signed zeros included).
    x = high;
    x[3] = estimate[3] = -0.0;
    std::vector<double> stored = x;
    for (int64_t i = 0; i < k.span; ++i) stored[i] -= estimate[i];
    buffer = channel;
    for (int64_t first = 0, piece = 1; first < k.span; first += piece, ++piece)
      artifact::TakeOffAndStore(x.data() + first, estimate.data() + first,
                                buffer.data() + k.offset + first, std::min(piece, k.span - first));
    ASSERT_EQ(x, stored);
    for (int64_t i = 0; i < k.span; ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(buffer[k.offset + i]),
                std::bit_cast<uint32_t>(static_cast<float>(stored[i])))
          << "sample " << i;
  }
}

// Widening goes by whole vectors from an aligned place on: every start and length around the
// vectors' edges gives each value, and nothing outside the range is written.
TEST(ArtifactFinishedSamples, WideningGivesEveryValueWhereverTheRangeStarts) {
  std::vector<float> in(40);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.1f * static_cast<float>(i) - 1.7f;
  in[5] = -0.0f;
  in[6] = std::numeric_limits<float>::denorm_min();
  for (int64_t start = 0; start < 4; ++start)
    for (int64_t count = 0; count <= 13; ++count) {
      std::vector<double> out(24, 99.0);
      artifact::WidenFloats(in.data() + start, out.data() + start, count);
      for (int64_t i = 0; i < 24; ++i) {
        const bool inside = i >= start && i < start + count;
        const double expected = inside ? static_cast<double>(in[start + (i - start)]) : 99.0;
        ASSERT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(expected))
            << "start " << start << " count " << count << " at " << i;
      }
    }
}

}  // namespace
