// The filter list, the gain arrays and the filter round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "Reference.h"
#include "Wide.h"
#include "fft/FFTSignalProcessor.h"

namespace {

using FSP = FFTSignalProcessor;

class FFTFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    FSP::Initialize();
    FSP::ClearFilters();
  }
  void TearDown() override { FSP::ClearFilters(); }

  static std::vector<float> Gains(int log2n) {
    float* gains = FSP::ComputeFilter(log2n);
    std::vector<float> copy(gains, gains + Powers2[log2n]);
    delete[] gains;
    return copy;
  }
};

TEST_F(FFTFilter, AppendKeepsAscendingCutoffs) {
  // The order tells the filters apart.
  ASSERT_TRUE(FSP::AppendFilter(true, 0.5, 1, 1, nullptr));
  ASSERT_TRUE(FSP::AppendFilter(false, 0.2, 2, 1, nullptr));
  ASSERT_TRUE(FSP::AppendFilter(true, 0.5, 3, 1, nullptr));
  ASSERT_EQ(FSP::NFilters, 3);
  EXPECT_EQ(FSP::Filters[0].cutoff, 0.2);
  EXPECT_EQ(FSP::Filters[1].order, 1);
  EXPECT_EQ(FSP::Filters[2].order, 3);
  EXPECT_FALSE(FSP::Filters[0].lowPass);
}

TEST_F(FFTFilter, AppendRefusesCutoffsWithoutResponse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  ASSERT_TRUE(FSP::AppendFilter(true, 0.5, 2, 1, nullptr));
  for (double cutoff : {0.0, -0.01, -2.0, nan, inf}) {
    SCOPED_TRACE(cutoff);
    EXPECT_FALSE(FSP::AppendFilter(true, cutoff, 2, 1, nullptr));
    EXPECT_FALSE(FSP::AppendFilter(false, cutoff, 2, 1, nullptr));
  }
  EXPECT_FALSE(FSP::AppendFilter(true, 0.3, nan, 1, nullptr));
  EXPECT_EQ(FSP::NFilters, 1);
  for (float g : Gains(8)) EXPECT_TRUE(std::isfinite(g));
}

TEST_F(FFTFilter, ListGrowsAndClearingReleasesRecords) {
  // Twenty notches with a high-pass, a low-pass and a decimation low-pass: 43 filters.
  ASSERT_TRUE(FSP::AppendFilter(false, 0.001, 2, 1, nullptr));
  for (int notch = 0; notch < 20; ++notch) {
    ASSERT_TRUE(FSP::AppendFilter(true, 0.01 + 0.02 * notch, 2, 1, nullptr));
    ASSERT_TRUE(FSP::AppendFilter(false, 0.015 + 0.02 * notch, 2, 1, nullptr));
  }
  ASSERT_TRUE(FSP::AppendFilter(true, 0.8, 2, 1, nullptr));
  ASSERT_TRUE(FSP::AppendFilter(true, 0.9, 3, 1, nullptr));
  EXPECT_EQ(FSP::NFilters, 43);
  for (float g : Gains(10)) EXPECT_TRUE(std::isfinite(g));

  // Cleared the way the plug-in does it: the next append starts a fresh list.
  FSP::NFilters = 0;
  ASSERT_TRUE(FSP::AppendFilter(true, 0.4, 2, 1, nullptr));
  EXPECT_EQ(FSP::NFilters, 1);
  EXPECT_EQ(FSP::Filters.size(), 1u);
  FSP::ClearFilters();
  EXPECT_EQ(FSP::NFilters, 0);
  EXPECT_TRUE(FSP::Filters.empty());
}

TEST_F(FFTFilter, GainExamples) {
  for (float g : Gains(7)) EXPECT_EQ(g, 1.0f / 64);

  ASSERT_TRUE(FSP::AppendFilter(true, 0.5, 3, 1, nullptr));
  std::vector<float> gains = Gains(7);
  EXPECT_FLOAT_EQ(gains[0], 1.0f / 64);
  EXPECT_FLOAT_EQ(gains[64], 1.0f / 128);
  EXPECT_FLOAT_EQ(gains[65], 1.0f / 128);
  EXPECT_FLOAT_EQ(gains[1], 1.0f / (64 * 65));

  FSP::ClearFilters();
  ASSERT_TRUE(FSP::AppendFilter(false, 0.25, 3, 1, nullptr));
  gains = Gains(7);
  EXPECT_EQ(gains[0], 0.0f);
  EXPECT_FLOAT_EQ(gains[32], 1.0f / 128);
  EXPECT_FLOAT_EQ(gains[33], 1.0f / 128);
}

// Closed-form responses over bins 0..N, in long double, for the expected stage products.
struct Response {
  using Fn = std::function<long double(long double bin)>;
  int N;
  long double order;
  Fn Low(long double c) const {
    return [=, *this](long double k) { return 1 / (std::pow(k / (N * c), 2 * order) + 1); };
  }
  Fn High(long double c) const {
    return [=, *this](long double k) { return 1 - Low(c)(k); };
  }
  Fn Stop(long double a, long double b) const {
    return [=, *this](long double k) { return 1 - (1 - Low(a)(k)) * Low(b)(k); };
  }
};

TEST_F(FFTFilter, StagesOfEveryListShape) {
  constexpr int kLog2n = 10, N = 512;
  constexpr double kOrder = 2;
  const Response r{N, kOrder};
  struct Shape {
    const char* name;
    std::vector<std::pair<bool, double>> filters;  // (low-pass, cut-off)
    std::vector<Response::Fn> stages;
  };
  const Shape shapes[] = {
      {"high-pass", {{false, 0.1}}, {r.High(0.1)}},
      {"low-pass", {{true, 0.3}}, {r.Low(0.3)}},
      {"band-pass", {{false, 0.1}, {true, 0.5}}, {r.High(0.1), r.Low(0.5)}},
      {"notch", {{true, 0.2}, {false, 0.3}}, {r.Stop(0.2, 0.3)}},
      {"high-pass, two notches, low-pass",
       {{false, 0.05}, {true, 0.2}, {false, 0.25}, {true, 0.4}, {false, 0.45}, {true, 0.7}},
       {r.High(0.05), r.Stop(0.2, 0.25), r.Stop(0.4, 0.45), r.Low(0.7)}},
      {"notch, two low-passes last",
       {{false, 0.05}, {true, 0.2}, {false, 0.3}, {true, 0.6}, {true, 0.8}},
       {r.High(0.05), r.Stop(0.2, 0.3), r.Stop(0.6, 0.8), r.Low(0.8)}},
      {"two high-passes", {{false, 0.1}, {false, 0.3}}, {r.High(0.1), r.High(0.3)}},
      {"low-pass below a notch",
       {{true, 0.1}, {true, 0.3}, {false, 0.4}},
       {r.Low(0.1), r.Stop(0.3, 0.4)}},
      {"high-pass above a notch",
       {{true, 0.2}, {false, 0.3}, {false, 0.5}},
       {r.Stop(0.2, 0.3), r.High(0.5)}},
      {"overlapping notches",
       {{true, 0.2}, {true, 0.25}, {false, 0.3}, {false, 0.35}},
       {r.Stop(0.2, 0.35), r.Stop(0.25, 0.3)}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    FSP::ClearFilters();
    for (auto [lowPass, cutoff] : shape.filters)
      ASSERT_TRUE(FSP::AppendFilter(lowPass, cutoff, kOrder, 1, nullptr));
    const std::vector<float> gains = Gains(kLog2n);
    auto expected = [&](int bin) {
      long double product = 1.0L / N;
      for (const auto& stage : shape.stages) product *= bin == 0 ? stage(0.0L) : stage(bin);
      return product;
    };
    // Float storage after every stage, and 1 - L cancels in double where L is close to 1.
    const double stages = static_cast<double>(shape.stages.size());
    auto tolerance = [&](long double value) {
      return static_cast<double>(stages * (2 * FLT_EPSILON * value + 4 * DBL_EPSILON / N));
    };
    EXPECT_NEAR(gains[0], static_cast<double>(expected(0)), tolerance(expected(0))) << "DC";
    EXPECT_NEAR(gains[1], static_cast<double>(expected(N)), tolerance(expected(N))) << "Nyquist";
    for (int k = 1; k < N; ++k) {
      const long double e = expected(k);
      ASSERT_NEAR(gains[2 * k], static_cast<double>(e), tolerance(e)) << "bin " << k;
      ASSERT_EQ(gains[2 * k], gains[2 * k + 1]) << "bin " << k;
    }
  }
}

TEST_F(FFTFilter, GainsStayBetweenZeroAndOneOverN) {
  const double extremes[][2] = {{1e-300, 2}, {1e300, 2},  {0.3, 0},  {0.3, 1e6},
                                {0.3, -3},   {1e-12, 50}, {2.0, 0.5}};
  for (const auto& [cutoff, order] : extremes) {
    SCOPED_TRACE(testing::Message() << "cut-off " << cutoff << ", order " << order);
    for (bool lowPass : {true, false}) {
      FSP::ClearFilters();
      ASSERT_TRUE(FSP::AppendFilter(lowPass, cutoff, order, 1, nullptr));
      ASSERT_TRUE(FSP::AppendFilter(!lowPass, 0.5, 2, 1, nullptr));
      for (float g : Gains(9)) {
        ASSERT_TRUE(std::isfinite(g));
        ASSERT_GE(g, 0.0f);
        ASSERT_LE(g, 1.0f / 256);
      }
    }
  }
}

// Cosines at 0.5, 1 and 2 Hz sampled at 1024 Hz through the 1 Hz order-3 high-pass: each comes
// out scaled by 1 - 1/(f^6 + 1).
TEST_F(FFTFilter, HighPassScalesCosines) {
  constexpr int kLog2n = 16, kLength = 1 << kLog2n;
  constexpr double kRate = 1024.0;
  const double frequencies[] = {0.5, 1.0, 2.0}, amplitudes[] = {1.0, -0.7, 0.4};
  ASSERT_TRUE(FSP::AppendFilter(false, 2 * 1.0 / kRate, 3, 1, nullptr));
  float* gains = FSP::ComputeFilter(kLog2n);
  std::vector<double> data(kLength);
  auto cosine = [&](int c, int j) {
    return amplitudes[c] * std::cos(2 * std::numbers::pi * frequencies[c] * j / kRate + c);
  };
  for (int j = 0; j < kLength; ++j) data[j] = cosine(0, j) + cosine(1, j) + cosine(2, j);
  FSP::rFilter(data.data(), kLog2n, kLength, gains);
  delete[] gains;
  for (int j = 0; j < kLength; ++j) {
    double expected = 0;
    for (int c = 0; c < 3; ++c)
      expected += cosine(c, j) * (1 - 1 / (std::pow(frequencies[c], 6) + 1));
    ASSERT_NEAR(data[j], expected, 4 * FLT_EPSILON) << j;
  }
}

TEST_F(FFTFilter, EmptyListLeavesDataUntouched) {
  ASSERT_TRUE(FSP::AppendFilter(true, 0.1, 2, 1, nullptr));
  float* gains = FSP::ComputeFilter(8);
  FSP::ClearFilters();
  const std::vector<double> input = fftref::RandomSignal(256, 5);
  std::vector<double> data = input;
  FSP::rFilter(data.data(), 8, 150, gains);
  delete[] gains;
  EXPECT_EQ(data, input);
}

// With gains of 1/N the round trip returns the padded signal: the signal itself, then padding
// that fades from the signal mirrored at its end to the signal mirrored at its start.
TEST_F(FFTFilter, PaddingOfLongSignals) {
  constexpr int kLog2n = 9, kLength = 512, N = 256;
  ASSERT_TRUE(FSP::AppendFilter(true, 0.5, 2, 1, nullptr));
  std::vector<float> unitGains(kLength, 1.0f / N);
  for (int nValid : {kLength, kLength - 1, kLength - 2, kLength - 3, kLength - 5, kLength - 6,
                     kLength - 7, kLength - 8, 400, N + 1}) {
    SCOPED_TRACE(nValid);
    const std::vector<double> input = fftref::RandomSignal(kLength, nValid);
    std::vector<double> data = input;
    FSP::rFilter(data.data(), kLog2n, nValid, unitGains.data());
    const int K = kLength - nValid;
    for (int i = 0; i < kLength; ++i) {
      double expected = input[i];
      if (i >= nValid) {
        const int k = i - nValid;
        const double w = K == 1 ? 0.0 : static_cast<double>(k) / (K - 1);
        expected = (1 - w) * input[nValid - 2 - k] + w * input[K - k];
      }
      ASSERT_NEAR(data[i], expected, 16 * fftref::kEps) << i;
    }
  }
}

// Signals of at most half the transform length, as the plug-in produces for recordings just
// below a power of two: every mirror index stays inside the signal (the buffer is exactly the
// transform length, so the sanitizers see any stray read).
TEST_F(FFTFilter, PaddingOfShortSignals) {
  constexpr int kLog2n = 11, kLength = 2048, N = 1024;
  ASSERT_TRUE(FSP::AppendFilter(false, 0.01, 2, 1, nullptr));
  std::vector<float> unitGains(kLength, 1.0f / N);
  for (int nValid : {N, N - 1, N - 5, N - 9, N - 3, 600, 17, 3, 2, 1, 0}) {
    SCOPED_TRACE(nValid);
    std::vector<double> input = fftref::RandomSignal(kLength, nValid + 1);
    std::vector<double> data = input;
    FSP::rFilter(data.data(), kLog2n, nValid, unitGains.data());
    double low = 0, high = 0;
    if (nValid > 0) {
      low = *std::min_element(input.begin(), input.begin() + nValid);
      high = *std::max_element(input.begin(), input.begin() + nValid);
    }
    for (int i = 0; i < kLength; ++i) {
      if (i < nValid) {
        ASSERT_NEAR(data[i], input[i], 16 * fftref::kEps) << i;
      } else {
        // Padding mixes signal samples only.
        ASSERT_GE(data[i], low - 16 * fftref::kEps) << i;
        ASSERT_LE(data[i], high + 16 * fftref::kEps) << i;
      }
    }
    // The first padding sample still mirrors the signal about its last sample.
    if (nValid >= 2) {
      EXPECT_NEAR(data[nValid], input[nValid - 2], 16 * fftref::kEps);
    }
  }
}

// The real filter through the plug-in's sizes: the full pipeline on a short recording stays
// finite and inside the buffer.
TEST_F(FFTFilter, RecordingsJustBelowAPowerOfTwo) {
  ASSERT_TRUE(FSP::AppendFilter(false, 2.0 / 1000, 3, 1, nullptr));
  for (int k : {8, 12}) {
    const int log2n = k + 1;
    float* gains = FSP::ComputeFilter(log2n);
    for (int recording = (1 << k) - 9; recording <= (1 << k); ++recording) {
      SCOPED_TRACE(recording);
      std::vector<double> data = fftref::RandomSignal(Powers2[log2n], recording);
      FSP::rFilter(data.data(), log2n, recording, gains);
      for (double v : data) ASSERT_TRUE(std::isfinite(v));
    }
    delete[] gains;
  }
}

// A gain array given as a kept head and one tail value filters exactly as rFilter with the whole
// array, through both butterfly forms and the transform sizes that move the spectrum between two
// areas or keep it in place; heads that end inside a vector of four gains, on either side of the
// spectrum's middle, empty and longer than the array.
TEST_F(FFTFilter, HeadAndTailGainsFilterAsTheWholeArray) {
  ASSERT_TRUE(FSP::AppendFilter(false, 0.02, 3, 1, nullptr));
  const bool wideByDefault = fftsp::WideButterflies();
  for (bool wide : {false, true}) {
    fftsp::SetWideButterflies(wide);
    if (wide && !fftsp::WideButterflies()) continue;
    for (int log2n : {1, 2, 3, 4, 5, 9, 13, 17}) {
      const std::int64_t length = Powers2[log2n];
      const std::vector<float> computed = Gains(log2n);
      // A tail unlike the computed gains, so a gain taken from the wrong side shows.
      const float tail = 0.37f / static_cast<float>(length / 2);
      for (std::int64_t count : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{3},
                                 std::int64_t{7}, length / 2 - 3, length / 2 + 1, length / 2 + 6,
                                 length - 5, length - 1, length, length + 9}) {
        if (count < 0) continue;
        SCOPED_TRACE(testing::Message()
                     << "wide " << wide << " log2n " << log2n << " count " << count);
        std::vector<float> whole(static_cast<std::size_t>(length), tail);
        std::copy_n(computed.begin(), std::min(count, length), whole.begin());
        const std::int64_t nValid = length - length / 3;
        const std::vector<double> input = fftref::RandomSignal(length, 11 + log2n);
        std::vector<double> expected = input, data = input;
        FSP::rFilter(expected.data(), log2n, static_cast<int>(nValid), whole.data());
        FSP::rFilterHeadTail(data.data(), log2n, nValid, computed.data(), count, tail);
        ASSERT_EQ(0, std::memcmp(data.data(), expected.data(), data.size() * sizeof(double)));
        // The filter did act: the result is not the padded input.
        ASSERT_NE(data, input);
      }
    }
  }
  fftsp::SetWideButterflies(wideByDefault);
}

// The padding call alone: the signal untouched, the padding the fade between the two mirrored
// copies of the signal (mirror indices reflected back into short signals), nothing written when
// the signal fills the transform.
TEST_F(FFTFilter, PaddingCallFadesBetweenTheMirroredSignal) {
  constexpr int kLog2n = 7, kLength = 128;
  const auto reflect = [](std::int64_t i, std::int64_t n) {
    const std::int64_t period = 2 * (n - 1);
    std::int64_t r = i % period;
    if (r < 0) r += period;
    return r < n ? r : period - r;
  };
  const bool wideByDefault = fftsp::WideButterflies();
  for (bool wide : {false, true}) {
    fftsp::SetWideButterflies(wide);
    for (std::int64_t nValid : {128, 127, 126, 100, 65, 64, 40, 5, 2, 1, 0}) {
      SCOPED_TRACE(testing::Message() << "wide " << wide << " nValid " << nValid);
      const std::vector<double> input = fftref::RandomSignal(kLength, 3);
      std::vector<double> data = input;
      FSP::PadFilterTail(data.data(), kLog2n, nValid);
      const std::int64_t K = kLength - nValid;
      for (std::int64_t i = 0; i < kLength; ++i) {
        double expected = input[i];
        if (i >= nValid) {
          const std::int64_t k = i - nValid;
          if (nValid == 0) {
            expected = 0.0;
          } else if (nValid == 1) {
            expected = input[0];
          } else {
            const double w = K == 1 ? 0.0 : static_cast<double>(k) / static_cast<double>(K - 1);
            expected = (1 - w) * input[reflect(nValid - 2 - k, nValid)] +
                       w * input[reflect(K - k, nValid)];
          }
        }
        ASSERT_DOUBLE_EQ(data[i], expected) << i;
      }
    }
  }
  fftsp::SetWideButterflies(wideByDefault);
}

// The padding's weights are kept per length of padding (a few at a time) up to a size: the padding
// must be exactly the formula's, bit for bit, when a kept table is reused, when lengths take
// turns and push each other out, and beyond the kept size where the weights are divided, in both
// butterfly forms. The lengths come back in a second round in another order.
TEST_F(FFTFilter, PaddingWeightsKeptPerLengthGiveTheFormulasBits) {
  constexpr int kLog2n = 16;
  constexpr std::int64_t kLength = std::int64_t{1} << kLog2n;
  const std::vector<double> input = fftref::RandomSignal(kLength, 5);
  const std::int64_t paddings[] = {2, 3, 4, 5, 7, 9, 511, 512, 513, 16383, 16384, 16385, 20000};
  const bool wideByDefault = fftsp::WideButterflies();
  for (bool wide : {false, true}) {
    fftsp::SetWideButterflies(wide);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < static_cast<int>(std::size(paddings)); ++i) {
        const std::int64_t K = paddings[round == 0 ? i : (5 * i + 3) % std::size(paddings)];
        const std::int64_t nValid = kLength - K;
        SCOPED_TRACE(testing::Message() << "wide " << wide << " round " << round << " K " << K);
        std::vector<double> data = input;
        FSP::PadFilterTail(data.data(), kLog2n, nValid);
        ASSERT_EQ(0, std::memcmp(data.data(), input.data(), nValid * sizeof(double)));
        for (std::int64_t k = 0; k < K; ++k) {
          const double w = static_cast<double>(k) / static_cast<double>(K - 1);
          const double expected = (1.0 - w) * input[nValid - 2 - k] + w * input[K - k];
          ASSERT_EQ(data[nValid + k], expected) << k;
        }
      }
    }
  }
  fftsp::SetWideButterflies(wideByDefault);
}

}  // namespace
