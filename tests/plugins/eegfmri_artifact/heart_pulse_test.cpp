// Heart-pulse detection and removal on generated recordings whose beats and clean EEG are
// known, run on the heart-pulse copies directly, plus the degenerate recordings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>

#include "EMEGArtifactInterface.h"
#include "EMEGFileConverter.h"
#include "artifact_fixtures.h"
#include "fft/FFTSignalProcessor.h"
#include "synth/eeg.h"
#include "synthetic_recording.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {

constexpr double kRate = 250.0;  // the rate of the heart-pulse copies

struct HeartRecording {
  zr::synth::EegRecording eeg;
  std::vector<std::vector<double>> copies, clean;  // per channel, mean removed
};

// Takes the mean of the surrounding second away, as the 1 Hz split of the processing stage
// does before the heart-pulse copies are made; the same on recording and truth.
void HighPass(std::vector<double>& x) {
  const int64_t n = static_cast<int64_t>(x.size()), half = static_cast<int64_t>(kRate / 2);
  std::vector<double> sum(n + 1, 0.0);
  for (int64_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + x[i];
  std::vector<double> y(n);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t from = std::max<int64_t>(0, i - half), to = std::min(n, i + half + 1);
    y[i] = x[i] - (sum[to] - sum[from]) / static_cast<double>(to - from);
  }
  x = y;
}

// A recording at the copies' rate with heart pulses and without gradients; the strongest
// channel's pulse peaks at pulse_uv.
HeartRecording MakeRecording(double seconds, double bpm, uint64_t seed, double pulse_uv = 100.0) {
  zr::synth::EegSettings s;
  s.channels = 4;
  s.rate_hz = kRate;
  s.seconds = seconds;
  s.gradient_uv = 0.0;
  s.lead_in_ms = 1000.0;
  s.lead_out_ms = 1000.0;
  s.tr_ms = 2000.0;
  s.gap_ms = 500.0;
  s.heart = true;
  s.heart_bpm = bpm;
  s.seed = seed;
  s.pulse_uv = pulse_uv;
  HeartRecording r;
  r.eeg = zr::synth::GenerateEeg(s);
  const uint32_t n = r.eeg.samples;
  for (unsigned c = 0; c < s.channels; ++c) {
    std::vector<double> x(r.eeg.recording.begin() + c * n, r.eeg.recording.begin() + (c + 1) * n);
    std::vector<double> y(r.eeg.clean.begin() + c * n, r.eeg.clean.begin() + (c + 1) * n);
    HighPass(x);
    HighPass(y);
    r.copies.push_back(x);
    r.clean.push_back(y);
  }
  return r;
}

class HeartPulses : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
  // A converter set up as the processing stage leaves it before the heart-pulse steps.
  void Prepare(const std::vector<std::vector<double>>& copies) {
    c.Selection.NrOfSelectedChannels = static_cast<int>(copies.size());
    c.Pulse.PulseSamplingFrequency = static_cast<float>(kRate);
    c.Pulse.PulseSamplingPeriod = static_cast<float>(1.0 / kRate);
    c.Pulse.NrOfPulseSamples = static_cast<int64_t>(copies[0].size());
    c.Pulse.PulseCopies.clear();
    for (const auto& x : copies) {
      c.Pulse.PulseCopies.push_back(x);
      c.Pulse.PulseCopies.back().push_back(0.0);
    }
    c.Gradient.TriggerTimeScale = 1000000.0;
    ASSERT_TRUE(c.AddProtocol(false, "_ArtifactsTriggers", 0));
    c.CurrentProtocol()->SetBaselineCondition();
  }
  TLZRPluginEEGFileConverter c{"// EMEG artifacts > ", true};
};

struct Match {
  double recall, precision, offset, jitter;
};

// Matches detected beats (copy samples) to true onsets: each detection to its nearest true
// beat within a third of the mean interval, after removing the median offset.
Match MatchBeats(const std::vector<double>& found, const std::vector<double>& truth) {
  std::vector<double> nearest;
  for (double f : found) {
    double best = 1e30;
    for (double t : truth)
      if (std::fabs(f - t) < std::fabs(best)) best = f - t;
    nearest.push_back(best);
  }
  std::vector<double> sorted = nearest;
  std::sort(sorted.begin(), sorted.end());
  const double offset = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
  const double tolerance = (truth.back() - truth.front()) / (truth.size() - 1) / 3.0;
  std::vector<bool> hit(truth.size(), false);
  int good = 0;
  double squares = 0.0;
  for (double f : found) {
    for (std::size_t k = 0; k < truth.size(); ++k)
      if (!hit[k] && std::fabs(f - truth[k] - offset) < tolerance) {
        hit[k] = true;
        ++good;
        squares += (f - truth[k] - offset) * (f - truth[k] - offset);
        break;
      }
  }
  // Beats whose main deflection falls outside the record cannot be found.
  return {static_cast<double>(good) / truth.size(),
          found.empty() ? 0.0 : static_cast<double>(good) / found.size(), offset,
          good ? std::sqrt(squares / good) : 1e30};
}

// True beats whose window lies fully inside the record of n samples.
std::vector<double> Detectable(const std::vector<double>& onsets, double n) {
  std::vector<double> inside;
  for (double t : onsets)
    if (t + 0.4 * kRate < n) inside.push_back(t);
  return inside;
}

TEST_F(HeartPulses, BeatsAreFoundWithAConstantOffsetAcrossHeartRates) {
  const struct {
    double bpm;
    uint64_t seed;
  } cases[] = {{60.0, 3}, {70.0, 5}, {80.0, 7}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.bpm << " bpm");
    HeartRecording r = MakeRecording(24.0, k.bpm, k.seed);
    zrsim::reset();
    Prepare(r.copies);
    ASSERT_TRUE(c.ExtractHeartPulseTriggers());
    const auto truth = Detectable(r.eeg.truth.beat_onsets, c.Pulse.NrOfPulseSamples);
    const Match m = MatchBeats(c.Pulse.PulsePositions, truth);
    EXPECT_GE(m.recall, 0.9);
    EXPECT_GE(m.precision, 0.95);
    EXPECT_LE(m.jitter, 3.0);  // samples at 250 Hz
    EXPECT_NEAR(60.0 * kRate / c.Pulse.HeartPeriod, k.bpm, 0.15 * k.bpm);
    // The protocol holds one trigger per beat, in microseconds.
    const auto& condition = c.CurrentProtocol()->Conditions.back();
    EXPECT_EQ(condition.Name, "HeartPulseTriggers");
    ASSERT_EQ(condition.NrOfStimuli(), c.Pulse.NrOfPulses);
    for (int i = 0; i < c.Pulse.NrOfPulses; ++i)
      EXPECT_NEAR(condition.Onsets[i], c.Pulse.PulsePositions[i] * 4000.0, 1.0);
    c.Protocols.clear();
  }
}

// The detected beats modelled and subtracted, on recordings whose pulses are as strong as in a
// 3 T scanner (60 to 200 uV) and vary from beat to beat: the pulse artifact shrinks by a large
// factor and the corrected signal follows the clean EEG better than the recording does; before
// the first and after the last detected beat nothing is subtracted, so the EEG there stays as
// it was.
TEST_F(HeartPulses, RemovalTakesThePulsesAndLeavesTheEEG) {
  for (const auto& [bpm, seed] : {std::pair{60.0, 11u}, {70.0, 12u}, {80.0, 13u}}) {
    SCOPED_TRACE(testing::Message() << bpm << " bpm");
    zrsim::reset();
    HeartRecording r = MakeRecording(60.0, bpm, seed, 200.0);
    Prepare(r.copies);
    ASSERT_TRUE(c.ExtractHeartPulseTriggers());
    ASSERT_GE(c.Pulse.NrOfPulses, 40);
    const int64_t n = c.Pulse.NrOfPulseSamples;
    const int64_t first = static_cast<int64_t>(c.Pulse.PulsePositions.front());
    const int64_t last = static_cast<int64_t>(c.Pulse.PulsePositions.back());
    // The search starts a few periods in, so the first beats of the record are never found:
    // the start holds pulses without a model.
    const auto& onsets = r.eeg.truth.beat_onsets;
    ASSERT_GT(std::count_if(onsets.begin(), onsets.end(), [&](double b) { return b < first - 30; }),
              0);
    for (int ch = 0; ch < c.Selection.NrOfSelectedChannels; ++ch)
      ASSERT_TRUE(c.ModelHeartPulses(ch));
    for (int ch = 0; ch < c.Selection.NrOfSelectedChannels; ++ch) {
      SCOPED_TRACE(testing::Message() << "channel " << ch);
      std::vector<double> corrected(n), artifact(n), left(n);
      for (int64_t t = 0; t < n; ++t) {
        ASSERT_TRUE(std::isfinite(c.Pulse.PulseCopies[ch][t]));
        corrected[t] = r.copies[ch][t] - c.Pulse.PulseCopies[ch][t];
        artifact[t] = r.copies[ch][t] - r.clean[ch][t];
        left[t] = corrected[t] - r.clean[ch][t];
      }
      // Pulse power over the modelled beats, before and after.
      const double reduction =
          zrtest::MeanSquare(artifact, first, last) / zrtest::MeanSquare(left, first, last);
      // What stays locked to the beats: the mean over the beats of the window around each.
      const int64_t window = static_cast<int64_t>(0.6 * kRate);
      std::vector<double> meanArtifact(window, 0.0), meanLeft(window, 0.0);
      for (double onset : r.eeg.truth.beat_onsets) {
        const int64_t b = static_cast<int64_t>(onset);
        if (b < first || b + window >= last) continue;
        for (int64_t k = 0; k < window; ++k) {
          meanArtifact[k] += artifact[b + k];
          meanLeft[k] += left[b + k];
        }
      }
      const double locked =
          zrtest::MeanSquare(meanArtifact, 0, window) / zrtest::MeanSquare(meanLeft, 0, window);
      const double inside = zrtest::Correlation(corrected, r.clean[ch], first, last);
      const double raw = zrtest::Correlation(r.copies[ch], r.clean[ch], first, last);
      // The pulse itself goes almost entirely (100 to 800 times less power locked to the
      // beats). The second and third components also take the strongest directions of the
      // EEG in each beat's segment, which bounds the overall reduction on the weaker channels
      // and keeps the correlation with the clean EEG near 0.65 to 0.85.
      EXPECT_GE(locked, 50.0);
      EXPECT_GE(reduction, 2.0);
      EXPECT_GE(inside, 0.6);
      EXPECT_GT(inside, raw + 0.05);
      // Nothing is subtracted outside the beats: the ends keep the recording as it was.
      for (int64_t t = 0; t < n; ++t)
        if (t < first || t >= last) {
          ASSERT_EQ(c.Pulse.PulseCopies[ch][t], 0.0) << t;
        }
    }
    c.Protocols.clear();
  }
}

// Recordings the model cannot serve keep their signal and gain no NaN.
TEST_F(HeartPulses, RecordingsWithoutAModelAreLeftUncorrected) {
  const struct {
    const char* name;
    std::vector<double> beats;
    const char* reason;
  } cases[] = {
      {"two beats", {100, 300}, "fewer than three heart pulses were found."},
      {"no beat", {}, "fewer than three heart pulses were found."},
      {"equal intervals",
       {100, 300, 500, 700, 900, 1100},
       "the heart pulse intervals do not vary."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    zrsim::reset();
    std::vector<std::vector<double>> copies(3, std::vector<double>(1500));
    for (int ch = 0; ch < 3; ++ch)
      for (int t = 0; t < 1500; ++t) copies[ch][t] = std::sin(0.05 * t * (ch + 1));
    Prepare(copies);
    c.Pulse.HeartPeriod = 200;
    c.Pulse.PulsePositions = k.beats;
    c.Pulse.NrOfPulses = static_cast<int>(k.beats.size());
    for (int ch = 0; ch < 3; ++ch) {
      ASSERT_TRUE(c.ModelHeartPulses(ch));
      for (double v : c.Pulse.PulseCopies[ch]) ASSERT_EQ(v, 0.0);
    }
    const auto log = zrsim::logLines();
    EXPECT_EQ(
        std::count(
            log.begin(), log.end(),
            std::string("// EMEG artifacts > Heart pulse artifacts are not removed: ") + k.reason),
        1);
    c.Protocols.clear();
  }
}

TEST(HeartPulseMedians, TheMedianOfAHistogramFallsBackToTheExactOneWithoutAMedianBin) {
  const struct {
    std::vector<double> values;
    double median;  // the exact one
    double tolerance;
  } cases[] = {
      {{-1000.0, 1.0, 2.0}, 1.0, 0.0},  // a low outlier: half of the values lie below the window
      {{5.0, 5.0, 5.0, 5.0}, 5.0, 0.0},
      {{3.0}, 3.0, 0.0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 11.0, 1.0},
  };
  for (const auto& k : cases) {
    const double m = artifact::FastMedian(k.values.data(), k.values.size());
    EXPECT_TRUE(std::isfinite(m));
    EXPECT_NEAR(m, k.median, k.tolerance);
  }
}

// The middle value found by selection is the one the insertion sort leaves in the middle, bit
// for bit: ties, zeros of both signs in either order, and NaNs (which leave it to the sort).
TEST(HeartPulseMedians, TheMiddleValueIsTheSortedMiddleToTheBit) {
  const double nan = std::nan("");
  std::vector<std::vector<double>> cases = {
      {},
      {2.5},
      {-0.0, 0.0},
      {0.0, -0.0},
      {0.0, -0.0, 0.0, -0.0, -0.0},
      {-0.0, 1.0, 0.0, -1.0, 0.0, 2.0},
      {3.0, 1.0, 3.0, 3.0, 2.0, 3.0, 1.0},
      {nan, 1.0, 2.0, 3.0},
      {4.0, 1.0, nan, -2.0, 0.0, nan},
  };
  // Channel-sized sets of indicator values with many ties and zeros, as the pulse indicator's
  // windows at the record's ends give.
  uint32_t seed = 9;
  for (int r = 0; r < 200; ++r) {
    std::vector<double> v(1 + r % 40);
    for (double& x : v) {
      seed = seed * 1664525u + 1013904223u;
      const int pick = static_cast<int>(seed >> 27);  // 0 .. 31
      x = pick < 6 ? (pick % 2 ? -0.0 : 0.0) : static_cast<float>((pick - 16) * 0.25);
    }
    cases.push_back(v);
  }
  for (const auto& values : cases) {
    std::vector<double> sorted = values, work(values.size() + 1);
    const std::vector<double> before = values;
    const double expected = artifact::Median(sorted.data(), static_cast<int>(sorted.size()));
    const double got =
        artifact::MiddleValue(values.data(), static_cast<int>(values.size()), work.data());
    SCOPED_TRACE(testing::Message() << values.size() << " values, expected " << expected);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, expected);
      EXPECT_EQ(std::signbit(got), std::signbit(expected));
    }
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(std::memcmp(&values[i], &before[i], sizeof(double)), 0) << "reordered";
  }
}

// More beats than a fixed table of 3,000 would hold: a long pulse train of 3,100 beats at
// 125 per minute.
TEST_F(HeartPulses, ALongRecordKeepsEveryBeat) {
  const int period = 120, beats = 3100;
  const int64_t n = int64_t{period} * (beats + 2);
  std::vector<std::vector<double>> copies(1, std::vector<double>(n, 0.0));
  // Intervals vary slightly, without a period of a few beats that the autocorrelation would take.
  std::vector<double> truth;
  for (int64_t t = period, b = 0; t + 60 < n;
       t += period + static_cast<int64_t>((b++ * 2654435761u >> 7) % 9) - 4)
    truth.push_back(t);
  for (double onset : truth)
    for (int k = 0; k < 60; ++k)
      copies[0][static_cast<int64_t>(onset) + k] =
          std::sin(std::numbers::pi * k / 30.0) * std::exp(-k / 20.0);
  Prepare(copies);
  ASSERT_TRUE(c.ExtractHeartPulseTriggers());
  const Match m = MatchBeats(c.Pulse.PulsePositions, truth);
  EXPECT_GT(c.Pulse.NrOfPulses, 3000);
  EXPECT_GE(m.recall, 0.99);
  EXPECT_GE(m.precision, 0.99);
  ASSERT_TRUE(c.ModelHeartPulses(0));
  for (int64_t t = 0; t < n; ++t) ASSERT_TRUE(std::isfinite(c.Pulse.PulseCopies[0][t]));
}

// The indicator is made a block of windows at a time; every block length, down to one window
// and with blocks that end inside a window or past the last whole one, gives the values of the
// indicator made over the whole copy at once.
TEST_F(HeartPulses, TheIndicatorIsTheSameForEveryBlockLength) {
  HeartRecording r = MakeRecording(70.0, 72.0, 29);
  Prepare(r.copies);
  const int C = c.Selection.NrOfSelectedChannels;
  const int64_t n = c.Pulse.NrOfPulseSamples;
  artifact::CentralHeartPeriod(c.Pulse, C);
  ASSERT_GT(c.Pulse.HeartPeriod, 0);
  artifact::HeartPulseIndicator(c.Pulse, C, n);
  const std::vector<float> whole = c.Pulse.PulseIndicator;
  ASSERT_EQ(static_cast<int64_t>(whole.size()), n);
  // Only the windows wholly inside the copy have a value.
  const int P = c.Pulse.HeartPeriod;
  int nonzero = 0;
  for (int64_t t = 0; t < n; ++t) {
    if (t < P || t > n - 1 - P) {
      ASSERT_EQ(whole[t], 0.0f) << t;
    }
    nonzero += whole[t] != 0.0f;
  }
  EXPECT_GT(nonzero, n / 2);
  for (int64_t block : {int64_t{8192}, int64_t{1000}, int64_t{P}, int64_t{37}, int64_t{1},
                        n - 1, 4 * n}) {
    SCOPED_TRACE(block);
    artifact::HeartPulseIndicator(c.Pulse, C, block);
    ASSERT_EQ(c.Pulse.PulseIndicator.size(), whole.size());
    for (int64_t t = 0; t < n; ++t) ASSERT_EQ(c.Pulse.PulseIndicator[t], whole[t]) << t;
  }
}

// Flat channels hold no minimum to take for a beat: the protocol gets an empty condition, the
// run goes on, and the removal leaves the recording as it is.
TEST_F(HeartPulses, ARecordingWithoutBeatsGivesAnEmptyCondition) {
  Prepare(std::vector<std::vector<double>>(3, std::vector<double>(4000, 0.0)));
  ASSERT_TRUE(c.ExtractHeartPulseTriggers());
  EXPECT_EQ(c.Pulse.NrOfPulses, 0);
  const auto& condition = c.CurrentProtocol()->Conditions.back();
  EXPECT_EQ(condition.Name, "HeartPulseTriggers");
  EXPECT_EQ(condition.NrOfStimuli(), 0);
  for (int ch = 0; ch < 3; ++ch) {
    ASSERT_TRUE(c.ModelHeartPulses(ch));
    for (double v : c.Pulse.PulseCopies[ch]) ASSERT_EQ(v, 0.0);
  }
}

// A matrix made of five known components (orthonormal rows and columns, strengths 9, 5, 3,
// 0.4, 0.2): the three removed are exactly the three strongest, and what stays is the rest.
TEST(HeartPulseRoutines, TheThreeRemovedComponentsAreTheStrongest) {
  constexpr int m = 12, n = 20, k = 5;
  const double strength[k] = {9.0, 5.0, 3.0, 0.4, 0.2};
  // Orthonormal columns by Gram-Schmidt from fixed pseudo-random numbers.
  auto orthonormal = [](int size, uint32_t seed) {
    std::vector<std::vector<double>> q;
    for (int j = 0; j < k; ++j) {
      std::vector<double> x(size);
      for (double& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
      }
      for (const auto& e : q) {
        const double dot = std::inner_product(x.begin(), x.end(), e.begin(), 0.0);
        for (int i = 0; i < size; ++i) x[i] -= dot * e[i];
      }
      const double norm = std::sqrt(std::inner_product(x.begin(), x.end(), x.begin(), 0.0));
      for (double& v : x) v /= norm;
      q.push_back(x);
    }
    return q;
  };
  const auto u = orthonormal(m, 7), v = orthonormal(n, 11);
  auto part = [&](int from, int to, int i, int j) {
    double s = 0.0;
    for (int c = from; c < to; ++c) s += strength[c] * u[c][i] * v[c][j];
    return s;
  };
  std::vector<std::vector<double>> x(m, std::vector<double>(n)), r(m, std::vector<double>(n, 7.0));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) x[i][j] = part(0, k, i, j);
  std::vector<double*> xp, rp;
  for (int i = 0; i < m; ++i) {
    xp.push_back(x[i].data());
    rp.push_back(r[i].data());
  }
  ASSERT_TRUE(artifact::RemovePrincipalComponents(3, xp.data(), rp.data(), m, n));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(r[i][j], part(0, 3, i, j), 2e-3) << i << "," << j;
      EXPECT_NEAR(x[i][j], part(3, k, i, j), 2e-3) << i << "," << j;
      EXPECT_NEAR(x[i][j] + r[i][j], part(0, k, i, j), 1e-12);
    }
}

// The central period is the lag of the largest autocorrelation over the middle 70 % of the
// copy, the first among equals, for records long enough to sum every lag in full and for short
// ones whose longer lags run out of copy.
TEST(HeartPulseRoutines, TheCentralPeriodIsTheLagOfTheLargestAutocorrelation) {
  struct Case {
    int64_t n;
    double period;  // of the copy's rhythm, in samples
  };
  for (const Case& k : {Case{3000, 150.0}, Case{3000, 333.0}, Case{3000, 425.0},
                        Case{900, 400.0}, Case{560, 210.0}, Case{300, 120.0}}) {
    SCOPED_TRACE(testing::Message() << k.n << " samples, period " << k.period);
    PulseModel pulse;
    pulse.PulseSamplingFrequency = 250.0f;  // lags 107 .. 429
    pulse.NrOfPulseSamples = k.n;
    std::vector<double> x(k.n);
    uint32_t seed = 5;
    for (int64_t i = 0; i < k.n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      x[i] = std::sin(2.0 * std::numbers::pi * i / k.period) +
             0.3 * (static_cast<double>(seed >> 8) / (1u << 24) - 0.5);
    }
    pulse.PulseCopies = {x};
    artifact::CentralHeartPeriod(pulse, 1);
    const int64_t first = static_cast<int64_t>(std::floor(0.15 * k.n + 0.5));
    const int64_t last = static_cast<int64_t>(std::floor(0.85 * k.n + 0.5));
    double best = -1e60;
    int expected = 107;
    for (int lag = 107; lag <= 429; ++lag) {
      double r = 0.0;
      for (int64_t i = first; i <= last && i + lag < k.n; ++i) r += x[i] * x[i + lag];
      if (r > best) {
        best = r;
        expected = lag;
      }
    }
    EXPECT_EQ(pulse.HeartPeriod, expected);
    EXPECT_EQ(pulse.MinHeartPeriod, static_cast<int>(std::floor(std::pow(2.0, -0.5) * expected + 0.5)));
  }
}

// The beat period after a beat is the highest interior peak of the window scores, the first of
// equal ones, as the plain sums give it: against the plain loop on copies whose scores are far
// apart, exactly equal (a rhythm of 3 samples repeats every score three periods on), a few
// units of rounding apart (the same rhythm drifting by 1e-15 per sample, which only the scores
// themselves can order), flat (no peak: the period stays), with windows running off either end,
// empty or non-finite windows, magnitudes whose squares leave the normal range, and a negative
// weight (outside what the estimate's bound covers).
TEST(HeartPulseRoutines, TheBeatPeriodIsTheHighestInteriorPeakOfThePlainScores) {
  constexpr int P = 10, width = 2 * P + 1, kMin = 7, kMax = 16;
  enum Shape { kNoise, kRepeating, kDrifting, kFlat };
  struct Case {
    Shape shape;
    int64_t n, last;
    double scale;
    int64_t odd = -1;  // a sample set to `oddValue`
    double oddValue = 0.0;
    bool negativeWeight = false;  // the middle weight negated
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {kNoise, 200, 60, 1.0},        {kRepeating, 200, 60, 1.0},
      {kDrifting, 200, 60, 1.0},     {kFlat, 200, 60, 1.0},
      {kNoise, 200, 2, 1.0},         {kNoise, 80, 60, 1.0},
      {kDrifting, 80, 55, 1.0},      {kRepeating, 200, 60, 0.0},
      {kNoise, 200, 60, 1e200},      {kNoise, 200, 60, 1e-200},
      {kNoise, 200, 60, 1.0, 80, std::nan("")}, {kNoise, 200, 60, 1.0, 75, inf},
      {kDrifting, 200, 60, 1.0, 90, 0.0}, {kDrifting, 200, 60, 1.0, -1, 0.0, true}};
  std::vector<double> gauss(width);
  for (int k = -P; k <= P; ++k) gauss[k + P] = std::exp(-(k / (0.4 * P)) * (k / (0.4 * P))) / width;
  artifact::WindowPeriodScratch scratch;
  int estimatedAlone = 0;  // cases where a plain comparison of rough scores would differ
  for (const Case& c : cases)
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(testing::Message() << "shape " << c.shape << ", " << c.n << " samples, last "
                                      << c.last << ", scale " << c.scale << ", seed " << seed);
      uint32_t state = seed * 2654435761u;
      auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / (1u << 24) - 0.5;
      };
      const double rhythm[3] = {uniform(), uniform(), uniform()};
      std::vector<double> x(c.n);
      for (int64_t i = 0; i < c.n; ++i) {
        const double r = rhythm[i % 3];
        x[i] = c.scale * (c.shape == kNoise       ? uniform()
                          : c.shape == kRepeating ? r
                          : c.shape == kDrifting  ? r * (1.0 + 1e-15 * static_cast<double>(i))
                                                  : 1.0);
      }
      if (c.odd >= 0) x[c.odd] = c.oddValue;
      std::vector<double> w = gauss;
      if (c.negativeWeight) w[P] = -w[P];
      std::vector<double> tmpl(width);
      for (double& t : tmpl) t = c.shape == kNoise ? 3.0 * uniform() : 2.0 + 0.1 * uniform();
      // The plain scores and their peak.
      std::vector<double> score;
      for (int L = kMin; L <= kMax; ++L) {
        const int64_t from = c.last + L - P;
        auto at = [&](int k) { return from + k >= 0 && from + k < c.n ? x[from + k] : 0.0; };
        double e = 0.0, sum = 0.0;
        for (int k = 0; k < width; ++k) e += at(k) * at(k);
        e = std::sqrt(e);
        for (int k = 0; k < width; ++k) {
          const double v = (e > 0.0 ? at(k) / e : 0.0) + tmpl[k];
          sum += w[k] * v * v;
        }
        score.push_back(sum);
      }
      int expected = -1, rough = -1;
      double best = 0.0;
      for (int i = 1; i + 1 < static_cast<int>(score.size()); ++i)
        if (score[i] > score[i - 1] && score[i] > score[i + 1] &&
            (expected < 0 || score[i] > best)) {
          best = score[i];
          expected = kMin + i;
        }
      // The same peak from the closed form of the scores, which needs no division per sample.
      {
        std::vector<double> estimate;
        double T = 0.0;
        for (int k = 0; k < width; ++k) T += w[k] * tmpl[k] * tmpl[k];
        for (int L = kMin; L <= kMax; ++L) {
          const int64_t from = c.last + L - P;
          double e2 = 0.0, a = 0.0, b = 0.0;
          for (int k = 0; k < width; ++k) {
            const double v = from + k >= 0 && from + k < c.n ? x[from + k] : 0.0;
            e2 += v * v;
            a += w[k] * v * v;
            b += w[k] * tmpl[k] * v;
          }
          estimate.push_back(a / e2 + 2.0 * b / std::sqrt(e2) + T);
        }
        double top = 0.0;
        for (int i = 1; i + 1 < static_cast<int>(estimate.size()); ++i)
          if (estimate[i] > estimate[i - 1] && estimate[i] > estimate[i + 1] &&
              (rough < 0 || estimate[i] > top)) {
            top = estimate[i];
            rough = kMin + i;
          }
      }
      estimatedAlone += rough != expected;
      ASSERT_EQ(artifact::WindowMatchPeriod(x.data(), c.n, c.last, P, kMin, kMax, w.data(),
                                            tmpl.data(), -5, scratch),
                expected < 0 ? -5 : expected);
    }
  // The drifting rhythm must reach the cases the rough scores get wrong, or the fallback to
  // the plain scores would go untested.
  EXPECT_GT(estimatedAlone, 0);
}

TEST(HeartPulseRoutines, TheBeatShiftIsTheFirstLowestOfThePlainCosts) {
  // Terms as beat tracking makes them (M - g^2 / M for a sum g of M slope signs), the same
  // mirrored about their middle (with the symmetric weights, shifts s and shifts - 1 - s cost
  // the same but for rounding: the sums run in opposite orders), flat ones (all costs equal),
  // flat ones with one term raised by a relative 1e-12, sparse ones, and terms the estimates
  // must leave alone.
  enum Shape {
    kSigns, kMirror, kFlat, kNearTie, kSparse, kNaN, kNegative, kHuge, kTiny, kNegativeWeight
  };
  struct Case {
    Shape shape;
    int P, shifts;
  };
  const Case cases[] = {{kSigns, 10, 21},       {kSigns, 200, 401},   {kSigns, 40, 81},
                        {kFlat, 40, 81},        {kNearTie, 10, 21},   {kNearTie, 70, 141},
                        {kSparse, 40, 81},      {kNaN, 10, 21},       {kNegative, 10, 21},
                        {kHuge, 10, 21},        {kTiny, 10, 21},      {kNegativeWeight, 40, 81},
                        {kSigns, 16, 1},        {kNearTie, 33, 17},   {kMirror, 10, 21},
                        {kMirror, 40, 81},      {kMirror, 200, 401},  {kMirror, 30, 130}};
  artifact::ShiftCostScratch scratch;
  int estimatedAlone = 0, skipped = 0;
  for (const Case& c : cases)
    for (uint32_t seed = 1; seed <= 30; ++seed) {
      SCOPED_TRACE(testing::Message() << "shape " << c.shape << ", P " << c.P << ", shifts "
                                      << c.shifts << ", seed " << seed);
      uint32_t state = seed * 2246822519u + 7u;
      auto next = [&] { return state = state * 1664525u + 1013904223u; };
      const int width = 2 * c.P + 1, terms = width + c.shifts - 1;
      std::vector<double> w(width), term(terms);
      for (int k = -c.P; k <= c.P; ++k)
        w[k + c.P] = std::exp(-(k / (0.4 * c.P)) * (k / (0.4 * c.P))) / width;
      if (c.shape == kNegativeWeight) w[c.P / 2] = -w[c.P / 2];
      const int M = 3 + static_cast<int>(next() % 60);
      for (double& t : term) {
        const int g = -M + 2 * static_cast<int>((next() >> 8) % (M + 1));
        t = c.shape == kSparse ? (next() % 7 == 0 ? 1.0 + (next() >> 8) % 5 : 0.0)
            : c.shape == kSigns || c.shape == kMirror || c.shape == kNegativeWeight
                ? M - double(g) * g / M
                : 2.5;
      }
      if (c.shape == kMirror)
        for (int j = 0; j < terms / 2; ++j) term[terms - 1 - j] = term[j];
      const int odd = static_cast<int>(next() % terms);
      if (c.shape == kNearTie) term[odd] *= 1.0 + 1e-12;
      if (c.shape == kNaN) term[odd] = std::nan("");
      if (c.shape == kNegative) term[odd] = -0.5;
      if (c.shape == kHuge) term[odd] = 1e13;
      if (c.shape == kTiny) term[odd] = 1e-13;
      // The plain costs and the first of the lowest.
      int expected = 0;
      double lowest = 0.0;
      for (int s = 0; s < c.shifts; ++s) {
        double cost = 0.0;
        for (int k = 0; k < width; ++k) cost += w[k] * term[s + k];
        if (s == 0 || cost < lowest) {
          lowest = cost;
          expected = s;
        }
      }
      // The choice single-precision sums alone would make.
      {
        int rough = 0;
        float least = 0.0f;
        for (int s = 0; s < c.shifts; ++s) {
          float cost = 0.0f;
          for (int k = 0; k < width; ++k)
            cost += static_cast<float>(w[k]) * static_cast<float>(term[s + k]);
          if (s == 0 || cost < least) {
            least = cost;
            rough = s;
          }
        }
        estimatedAlone += rough != expected;
      }
      ASSERT_EQ(artifact::LowestCostShift(term.data(), w.data(), width, c.shifts, scratch),
                expected);
      skipped += c.shifts - scratch.checked;
    }
  // The near ties must reach choices the estimates alone get wrong, or the double sums behind
  // them would go untested; and the estimates must spare some double sums, or the bounds would.
  EXPECT_GT(estimatedAlone, 0);
  EXPECT_GT(skipped, 0);
}

// The warp of a pulse sample: u rises from 0 to 1, passes 1/2 at relative time d, and each
// value solves its half's cubic; the offset keeps the median-length part linear.
TEST(HeartPulseRoutines, EveryNthLowPassedSampleEqualsTheWholeFilter) {
  // The heart-pulse copies keep every step-th sample of the low-passed span. Against the
  // whole filter (rFilter, then every step-th sample): steps with factors of two fold the
  // spectrum, odd ones do not; spans that fill the transform, spans shorter than half of it
  // (the padding reflects), and transforms too short for the whole factor. A cut-off near
  // the Nyquist frequency keeps the top bins, whose place in the packed spectrum is the easy
  // one to get wrong.
  FFTSignalProcessor::Initialize();
  struct Case {
    int log2n;
    int64_t samples;
    int step;
    double cutoff;
  };
  for (const Case& c : {Case{12, 4000, 20, 0.014}, Case{12, 4000, 20, 0.9}, Case{12, 4096, 8, 0.5},
                        Case{10, 700, 12, 0.9}, Case{11, 2048, 2, 0.3}, Case{9, 300, 7, 0.9},
                        Case{3, 5, 16, 0.9}, Case{12, 3000, 1, 0.2}, Case{13, 7777, 64, 0.05},
                        Case{12, 1500, 20, 0.9}, Case{11, 600, 4, 0.3}, Case{8, 2, 2, 0.5}}) {
    SCOPED_TRACE(testing::Message() << "2^" << c.log2n << ", " << c.samples << " samples, step "
                                    << c.step << ", cut-off " << c.cutoff);
    FFTSignalProcessor::NFilters = 0;
    ASSERT_TRUE(FFTSignalProcessor::AppendFilter(true, c.cutoff, 3, 1, nullptr));
    const std::unique_ptr<float[]> gains(FFTSignalProcessor::ComputeFilter(c.log2n));
    const int64_t n = int64_t{1} << c.log2n;
    // One gain per bin: the processor's for DC (element 0), Nyquist (element 1) and both
    // elements of every other bin, to the bit.
    const std::unique_ptr<float[]> bins = artifact::LowPassBinGains(c.cutoff, 3, c.log2n);
    ASSERT_TRUE(bins);
    EXPECT_EQ(FFTSignalProcessor::NFilters, 1);
    ASSERT_EQ(bins[0], gains[0]);
    ASSERT_EQ(bins[n / 2], gains[1]);
    for (int64_t k = 1; k < n / 2; ++k) {
      ASSERT_EQ(bins[k], gains[2 * k]) << "bin " << k;
      ASSERT_EQ(bins[k], gains[2 * k + 1]) << "bin " << k;
    }
    std::vector<double> x(n, 0.0);
    uint64_t state = 99 + c.step;
    for (int64_t i = 0; i < c.samples; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      x[i] = 40.0 * std::sin(0.003 * i) + static_cast<double>(state >> 40) / (1 << 20) - 8.0;
    }
    std::vector<double> whole = x;
    FFTSignalProcessor::rFilter(whole.data(), c.log2n, static_cast<int>(c.samples), gains.get());
    const int64_t kept = (c.samples - 1) / c.step + 1;
    std::vector<float> out(kept + 1, -1e30f);
    artifact::EveryNthLowPassed(x.data(), c.log2n, c.samples, bins.get(), c.step, out.data());
    double largest = 0.0;
    for (int64_t k = 0; k < kept; ++k) largest = std::max(largest, std::fabs(whole[k * c.step]));
    ASSERT_GT(largest, 1.0);
    for (int64_t k = 0; k < kept; ++k)
      ASSERT_NEAR(out[k], whole[k * c.step], 1e-6 * largest) << "sample " << k * c.step;
    EXPECT_EQ(out[kept], -1e30f);  // nothing past the last kept sample
  }
  FFTSignalProcessor::NFilters = 0;
}

TEST_F(HeartPulses, TheWarpTablesSolveTheirCubics) {
  c.Pulse.PulseLength = 401;
  c.Pulse.PulseStep = 1.0 / 400.0;
  c.Pulse.MedianPulseDuration = 250.0;
  c.Pulse.MinInflexion = 0.1;
  const double a = 0.1;
  for (double d : {0.3, 0.5, 0.72}) {
    SCOPED_TRACE(d);
    ASSERT_TRUE(artifact::NonLinearTimeWarping(c.Pulse, d));
    const auto& u = c.Pulse.WarpScale;
    const auto& v = c.Pulse.WarpOffset;
    ASSERT_EQ(u.size(), 401u);
    EXPECT_EQ(u[0], 0.0);
    EXPECT_EQ(u[400], 1.0);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[400], 0.0);
    const int q = static_cast<int>(std::ceil(400 * d));
    for (int t = 1; t < 400; ++t) {
      const double tt = t / 400.0;
      EXPECT_GT(u[t], u[t - 1]) << t;
      EXPECT_NEAR(v[t], (tt - u[t]) * 250.0, 1e-9) << t;
      if (t < q) {
        const double s = std::cbrt(2.0 * u[t]);
        EXPECT_NEAR(((1.0 - s) * 3.0 * (d - a) + d * s * s) * s, tt, 1e-9) << t;
        EXPECT_LE(u[t], 0.5);
      } else {
        const double s = std::cbrt(2.0 * (1.0 - u[t]));
        EXPECT_NEAR(((1.0 - s) * 3.0 * (1.0 - d - a) + (1.0 - d) * s * s) * s, 1.0 - tt, 1e-9) << t;
        EXPECT_GE(u[t], 0.5);
      }
    }
  }
}

// Intervals of 200 to 300 samples around a median of 250 with a heart period of 250: the common
// pulse shape is 2 x floor(250 x 2 + 0.5) + 1 = 1001 samples long, and the segments around the
// beats 2 x ceil(0.6 x 1001) + 1 = 1203.
TEST_F(HeartPulses, ThePulseShapeIsSizedFromTheIntervals) {
  std::vector<std::vector<double>> copies(1, std::vector<double>(2600));
  for (int t = 0; t < 2600; ++t) copies[0][t] = std::sin(0.03 * t) + 0.5 * std::sin(0.11 * t);
  Prepare(copies);
  c.Pulse.HeartPeriod = 250;
  c.Pulse.PulsePositions = {100, 300, 550, 800, 1100, 1350, 1600, 1850, 2100};
  c.Pulse.NrOfPulses = static_cast<int>(c.Pulse.PulsePositions.size());
  ASSERT_TRUE(c.ModelHeartPulses(0));
  EXPECT_EQ(c.Pulse.PulseLength, 1001);
  EXPECT_EQ(c.Pulse.NrOfPulses, 8);  // from now on the number of intervals
  EXPECT_NEAR(c.Pulse.MedianPulseDuration, 250.0, 0.01);
  const auto log = zrsim::logLines();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "// EMEG artifacts > TimeCorrectedPulses: 1 channels X 7 pulses X 1203 "
                      "timepoints"),
            log.end());
  for (double value : c.Pulse.PulseCopies[0]) ASSERT_TRUE(std::isfinite(value));
}

// Records shorter than the autocorrelation needs are read only inside the copies (the
// sanitizers of the check build catch any read outside).
TEST_F(HeartPulses, ShortRecordsAreReadInsideTheCopies) {
  for (double seconds : {4.5, 7.0, 10.0}) {
    SCOPED_TRACE(seconds);
    zrsim::reset();
    HeartRecording r = MakeRecording(seconds, 70.0, 13);
    Prepare(r.copies);
    ASSERT_TRUE(c.ExtractHeartPulseTriggers());
    EXPECT_GT(c.Pulse.HeartPeriod, 0);
    for (int ch = 0; ch < c.Selection.NrOfSelectedChannels; ++ch)
      ASSERT_TRUE(c.ModelHeartPulses(ch));
    for (const auto& copy : c.Pulse.PulseCopies)
      for (double v : copy) ASSERT_TRUE(std::isfinite(v));
    c.Protocols.clear();
  }
}

// A whole run with gradient and heart-pulse correction on an in-scanner recording: the beats
// go into the trigger protocol and the corrected output follows the clean EEG better than the
// recording does.
TEST(HeartPulseRun, GradientsAndHeartPulsesAreRemovedInOneRun) {
  using namespace artifact_test;
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  zr::synth::EegSettings s;
  s.channels = 4;
  s.rate_hz = 1000.0;
  s.seconds = 24.0;
  s.heart = true;
  s.heart_bpm = 70.0;
  s.eeg_uv = 4.5;
  s.alpha_uv = 3.0;
  const zr::synth::EegRecording eeg = zr::synth::GenerateEeg(s);
  zrtest::TempDir folder;
  zr::synth::WriteEegFiles(eeg, folder / "run1.ctc", zr::synth::SampleType::kFloat32,
                           zr::synth::SampleOrder::kTimeMajor);
  EMEGArtifactPreprocessor c("// EMEG artifacts > ", true);
  c.AskChannels = c.AskTimeInterval = c.AskFilters = c.AskAverageReference = false;
  c.AskArtifacts = c.AskScaling = true;
  c.FullConversion = false;
  QueueImportAnswers(folder / "run1.ctc", 2);
  zrsim::queueAnswer("zrGetIntegerInput", 150, "Window half-length");
  ASSERT_TRUE(c.execute(2, 1, 0));
  const auto log = zrsim::logLines();
  for (const char* line : {"// EMEG artifacts > Writing heart pulse triggers",
                           "// EMEG artifacts > PulseModel: 4 channels X 6000 timepoints"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  // The triggers (microseconds) against the true beats (samples at 1 kHz).
  std::vector<double> found, truth;
  for (const auto& protocol : c.Protocols)
    for (const auto& condition : protocol->Conditions)
      if (condition.Name == "HeartPulseTriggers")
        for (double onset : condition.Onsets) found.push_back(onset / 1000.0);
  for (double onset : eeg.truth.beat_onsets)
    if (onset + 400.0 < eeg.samples) truth.push_back(onset);
  const Match m = MatchBeats(found, truth);
  EXPECT_GE(m.recall, 0.85);
  EXPECT_GE(m.precision, 0.95);
  EXPECT_LE(m.jitter, 12.0);  // samples at 1 kHz
  const auto output = LoadOutputCTC(folder / "run1_GRA_BCG.ctc", 4, eeg.samples);
  ASSERT_EQ(output.size(), 4u);
  // Between the first and the last true beat, every corrected channel follows the clean EEG
  // far better than the recording does.
  ASSERT_GE(truth.size(), 2u);
  const std::size_t from = static_cast<std::size_t>(truth.front());
  const std::size_t to = static_cast<std::size_t>(truth.back());
  for (int ch = 0; ch < 4; ++ch) {
    const std::size_t at = static_cast<std::size_t>(ch) * eeg.samples;
    const std::vector<double> corrected(output[ch].begin(), output[ch].end());
    const std::vector<double> recorded(eeg.recording.begin() + at,
                                       eeg.recording.begin() + at + eeg.samples);
    const std::vector<double> clean(eeg.clean.begin() + at, eeg.clean.begin() + at + eeg.samples);
    const double before = zrtest::Correlation(recorded, clean, from, to);
    const double after = zrtest::Correlation(corrected, clean, from, to);
    // The recording is dominated by the gradient artifact (near 0.01); corrected, 0.53 to 0.73.
    EXPECT_LT(before, 0.1) << "channel " << ch;
    EXPECT_GT(after, 0.45) << "channel " << ch;
  }
}

}  // namespace
