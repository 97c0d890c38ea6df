// The generated recording: timing of the gradient artifact as found in the written file,
// what the recording adds to the clean EEG, the clean EEG's spectrum and the heart beats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include "support.h"
#include "synth/eeg.h"

namespace {

using namespace zr::synth;
using synthtest::CtcFile;
using synthtest::ReadCtc;
using synthtest::TempDir;

struct TimingCase {
  const char* name;
  Acquisition mode;
  double rate, seconds;
  unsigned slices;
  double tr, gap, lead_in, lead_out, ppm, jitter;
};

// clang-format off
const TimingCase kTimingCases[] = {
  {"volume_5000Hz",      Acquisition::kVolume,     5000, 9, 10, 1000, 250, 1500, 1000, 0,   0},
  {"continuous_2500Hz",  Acquisition::kContinuous, 2500, 8, 12,  960,   0,  700, 1200, 0,   0},
  {"drift_and_jitter",   Acquisition::kVolume,     5000, 8,  8, 1000, 300, 1234,  987, 250, 0.45},
};
// clang-format on

// Onsets of activity after at least `quiet` inactive samples, from the first difference of
// one channel: the gradient's edges change by hundreds of microvolts from one sample to the
// next, the EEG by a few.
std::vector<double> ActivityOnsets(const std::vector<float>& x, size_t quiet) {
  std::vector<double> step(x.size() - 1);
  for (size_t i = 0; i + 1 < x.size(); ++i) step[i] = std::abs(double(x[i + 1]) - x[i]);
  const double threshold = 0.05 * *std::max_element(step.begin(), step.end());
  std::vector<double> onsets;
  size_t last_active = 0;
  bool any = false;
  for (size_t i = 0; i < step.size(); ++i) {
    if (step[i] <= threshold) continue;
    if (!any || i - last_active > quiet) onsets.push_back(double(i));
    any = true;
    last_active = i;
  }
  return onsets;
}

TEST(SynthEegTiming, GradientOnsetsInTheWrittenFileMatchTheTruth) {
  for (const TimingCase& tc : kTimingCases) {
    SCOPED_TRACE(tc.name);
    EegSettings s;
    s.channels = 3;
    s.rate_hz = tc.rate;
    s.seconds = tc.seconds;
    s.acquisition = tc.mode;
    s.slices = tc.slices;
    s.tr_ms = tc.tr;
    s.gap_ms = tc.gap;
    s.lead_in_ms = tc.lead_in;
    s.lead_out_ms = tc.lead_out;
    s.clock_ppm = tc.ppm;
    s.jitter_samples = tc.jitter;
    s.seed = 7;
    const EegRecording r = GenerateEeg(s);
    const EegTruth& t = r.truth;
    TempDir dir;
    const EegFileNames names =
        WriteEegFiles(r, dir.Path("t.ctc"), SampleType::kFloat32, SampleOrder::kChannelMajor);
    CtcFile rec, clean;
    ASSERT_TRUE(ReadCtc(names.recording, &rec));
    ASSERT_TRUE(ReadCtc(names.clean, &clean));
    const double fs = tc.rate, n = rec.nr_samples;

    // Layout of the truth: every slice of every volume, volumes starting at their first slice.
    ASSERT_GE(t.volumes, 2u);
    ASSERT_EQ(t.slice_onsets.size(), size_t(t.volumes) * tc.slices);
    ASSERT_EQ(t.volume_onsets.size(), size_t(t.volumes));
    for (unsigned v = 0; v < t.volumes; ++v)
      EXPECT_EQ(t.volume_onsets[v], t.slice_onsets[size_t(v) * tc.slices]);
    // Slice and volume periods in EEG samples: the scanner's milliseconds are shorter by the
    // clock difference.
    const double per_ms = fs / 1000.0 / (1.0 + tc.ppm * 1e-6);
    EXPECT_NEAR(t.slice_period_samples, (tc.tr - tc.gap) / tc.slices * per_ms, 1e-9);
    EXPECT_NEAR(t.volume_period_samples, tc.tr * per_ms, 1e-9);
    for (size_t k = 1; k < t.slice_onsets.size(); ++k) {
      const bool new_volume = k % tc.slices == 0;
      const double expected =
          new_volume ? t.slice_period_samples + tc.gap * per_ms : t.slice_period_samples;
      EXPECT_NEAR(t.slice_onsets[k] - t.slice_onsets[k - 1], expected, 2 * tc.jitter + 1e-6);
    }
    EXPECT_NEAR(t.slice_onsets.front(), tc.lead_in * fs / 1000.0, tc.jitter + 1e-9);
    // The lead-out is at least what was asked, and no further volume would have fitted.
    const double active = t.slice_active_ms * per_ms;
    const double last_end = t.slice_onsets.back() + active;
    EXPECT_LE(last_end + tc.lead_out * fs / 1000.0, n);
    EXPECT_GT(last_end + t.volume_period_samples + tc.jitter + tc.lead_out * fs / 1000.0, n);
    EXPECT_NEAR(t.lead_out_ms, (n - last_end) * 1000.0 / fs, 1e-6);

    // The onsets an independent detector finds in the file are the truth's, on every channel.
    for (unsigned c = 0; c < 3; ++c) {
      const std::vector<double> found = ActivityOnsets(rec.channels[c], size_t(0.005 * fs));
      ASSERT_EQ(found.size(), t.slice_onsets.size()) << "channel " << c;
      for (size_t k = 0; k < found.size(); ++k)
        ASSERT_NEAR(found[k], t.slice_onsets[k], 2.0) << "channel " << c << ", slice " << k;
    }

    // Sub-sample positions: the centroid of each slice's artifact keeps one distance to the
    // truth's onset, whatever the drift and jitter.
    std::vector<double> offsets;
    for (double onset : t.slice_onsets) {
      double weight = 0.0, moment = 0.0;
      for (double i = std::floor(onset) - 2; i <= std::ceil(onset + active) + 2; i += 1.0) {
        const double a =
            std::abs(double(rec.channels[0][size_t(i)]) - clean.channels[0][size_t(i)]);
        weight += a;
        moment += a * i;
      }
      offsets.push_back(moment / weight - onset);
    }
    const auto [lo, hi] = std::minmax_element(offsets.begin(), offsets.end());
    // The sampled centroid moves by a few hundredths of a sample with the onset's sub-sample
    // phase; a truth without the jitter (+-0.45) or the drift (10 samples) is far outside.
    EXPECT_LT(*hi - *lo, 0.15);

    // Quiet: before the first slice, between the end of one slice's activity and the next onset,
    // in the volume gaps and after the last slice, the recording is the clean EEG exactly.
    std::vector<std::pair<double, double>> quiet = {{0.0, t.slice_onsets.front() - 1.0}};
    for (size_t k = 0; k + 1 < t.slice_onsets.size(); ++k)
      quiet.push_back({t.slice_onsets[k] + active + 1.0, t.slice_onsets[k + 1] - 1.0});
    quiet.push_back({last_end + 1.0, n - 1.0});
    size_t checked = 0;
    for (unsigned c = 0; c < 3; ++c)
      for (const auto& [from, to] : quiet)
        for (double i = std::ceil(from); i <= to; i += 1.0, ++checked)
          ASSERT_EQ(rec.channels[c][size_t(i)], clean.channels[c][size_t(i)])
              << "channel " << c << ", sample " << i;
    // Most of a volume-mode recording is quiet; continuous slices are 40 % quiet.
    EXPECT_GT(checked, size_t(0.35 * n * 3));
  }
}

// Without heart pulses every channel carries the one slice waveform, scaled by its gain.
TEST(SynthEegArtifacts, GradientIsOneWaveformScaledPerChannel) {
  const EegSettings s = synthtest::ShortScan(4, 5000, 5, 3);
  const EegRecording r = GenerateEeg(s);
  const uint32_t n = r.samples;
  auto diff = [&](unsigned c, uint32_t i) {
    return double(r.recording[size_t(c) * n + i]) - r.clean[size_t(c) * n + i];
  };
  double peak = 0.0;
  for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(diff(0, i)));
  // Thousands of microvolts, far above the EEG.
  EXPECT_GT(peak * std::abs(1.0 / r.truth.gradient_gains[0]), 0.5 * s.gradient_uv);
  EXPECT_LE(peak, 1.5 * s.gradient_uv);
  for (unsigned c = 1; c < s.channels; ++c) {
    SCOPED_TRACE(c);
    const double ratio = r.truth.gradient_gains[c] / r.truth.gradient_gains[0];
    // float storage of values in the thousands: a few thousandths of a microvolt.
    for (uint32_t i = 0; i < n; ++i)
      ASSERT_NEAR(diff(c, i), ratio * diff(0, i), 2e-3) << "sample " << i;
  }
}

// With heart pulses, what the recording adds outside the slices' activity lies inside the
// truth's beats and reaches about each channel's stated peak there; beats differ in size.
TEST(SynthEegArtifacts, HeartPulsesLieAtTheTruthsBeats) {
  EegSettings s;
  s.channels = 3;
  s.rate_hz = 1000;
  s.seconds = 14;
  s.tr_ms = 2000;
  s.gap_ms = 1000;
  s.lead_in_ms = 3000;
  s.lead_out_ms = 2500;
  s.heart = true;
  s.heart_bpm = 70;
  s.seed = 11;
  const EegRecording r = GenerateEeg(s);
  const EegTruth& t = r.truth;
  const uint32_t n = r.samples;
  ASSERT_EQ(t.pulse_gains_uv.size(), 3u);
  const double beat = t.beat_length_ms * s.rate_hz / 1000.0;
  const double active = t.slice_active_ms * s.rate_hz / 1000.0;
  std::vector<char> in_beat(n, 0), in_slice(n, 0);
  for (double b : t.beat_onsets)
    for (double i = std::ceil(b); i <= std::min(b + beat, n - 1.0); ++i) in_beat[size_t(i)] = 1;
  for (double o : t.slice_onsets)
    for (double i = std::floor(o) - 1; i <= std::min(o + active + 1, n - 1.0); ++i)
      in_slice[size_t(i)] = 1;
  for (unsigned c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const double gain = t.pulse_gains_uv[c];
    EXPECT_GE(gain, 0.3 * s.pulse_uv);
    EXPECT_LE(gain, s.pulse_uv);
    double peak = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
      if (in_slice[i]) continue;
      const double d = double(r.recording[size_t(c) * n + i]) - r.clean[size_t(c) * n + i];
      if (!in_beat[i]) {
        ASSERT_EQ(d, 0.0) << "sample " << i;
      }
      peak = std::max(peak, std::abs(d));
    }
    // Beat-to-beat size (up to 20 %) and breathing (up to 20 %) on top of the typical beat.
    EXPECT_LE(peak, gain * 1.2 * 1.2 * (1.0 + 1e-5));
    EXPECT_GE(peak, 0.95 * gain);
    // Peaks of the beats clear of the slices.
    std::vector<double> beat_peaks;
    for (double b : t.beat_onsets) {
      double p = 0.0;
      bool clear = true;
      for (double i = std::ceil(b); i <= std::min(b + beat, n - 1.0); ++i) {
        clear = clear && !in_slice[size_t(i)];
        p = std::max(p, std::abs(double(r.recording[size_t(c) * n + size_t(i)]) -
                                 r.clean[size_t(c) * n + size_t(i)]));
      }
      if (clear && b + beat < n) beat_peaks.push_back(p);
    }
    ASSERT_GE(beat_peaks.size(), 3u);
    const auto [low, high] = std::minmax_element(beat_peaks.begin(), beat_peaks.end());
    EXPECT_GT(*high / *low, 1.1);
  }
}

// Power spectral density at f Hz of one channel: Hann-windowed periodograms of 2 s segments,
// averaged; each DFT bin summed directly in long double.
double Psd(const float* x, size_t n, double fs, double f) {
  const size_t len = size_t(2.0 * fs);
  long double total = 0.0L;
  int segments = 0;
  for (size_t start = 0; start + len <= n; start += len / 2, ++segments) {
    long double re = 0.0L, im = 0.0L;
    for (size_t i = 0; i < len; ++i) {
      const long double w =
          0.5L - 0.5L * std::cos(2.0L * std::numbers::pi_v<long double> * i / len);
      const long double a = 2.0L * std::numbers::pi_v<long double> * f * i / fs;
      re += w * x[start + i] * std::cos(a);
      im -= w * x[start + i] * std::sin(a);
    }
    total += re * re + im * im;
  }
  return double(total / segments);
}

double BandPsd(const float* x, size_t n, double fs, double lo, double hi) {
  double sum = 0.0;
  int k = 0;
  for (double f = lo; f <= hi + 1e-9; f += 0.5, ++k) sum += Psd(x, n, fs, f);
  return sum / k;
}

TEST(SynthEegClean, OneOverFBackgroundWithAnAlphaPeak) {
  EegSettings s;
  s.channels = 3;
  s.rate_hz = 500;
  s.seconds = 24;
  s.seed = 5;
  const EegRecording r = GenerateEeg(s);
  const size_t n = r.samples;
  for (unsigned c = 0; c < s.channels; ++c) {
    SCOPED_TRACE(c);
    const float* x = &r.clean[c * n];
    const double rms = std::sqrt(std::inner_product(x, x + n, x, 0.0) / n);
    EXPECT_GT(rms, 5.0);  // tens of microvolts
    EXPECT_LT(rms, 60.0);
    // 1/f: a tenth of the frequency, ten times the density (within what 24 s can estimate).
    const double low = BandPsd(x, n, 500, 3.0, 4.0), high = BandPsd(x, n, 500, 30.0, 40.0);
    EXPECT_GT(low / high, 4.0);
    EXPECT_LT(low / high, 40.0);
    // Alpha stands above its neighbours.
    const double alpha = BandPsd(x, n, 500, 9.5, 10.5);
    const double around = 0.5 * (BandPsd(x, n, 500, 6.0, 7.0) + BandPsd(x, n, 500, 14.0, 15.0));
    EXPECT_GT(alpha / around, 2.0);
  }
}

TEST(SynthEegHeart, BeatIntervalsHaveTheStatedMeanAndVary) {
  for (double bpm : {50.0, 66.0, 90.0}) {
    SCOPED_TRACE(bpm);
    EegSettings s;
    s.channels = 1;
    s.rate_hz = 250;
    s.seconds = 120;
    s.heart = true;
    s.heart_bpm = bpm;
    const EegRecording r = GenerateEeg(s);
    const std::vector<double>& b = r.truth.beat_onsets;
    ASSERT_GT(b.size(), 50u);
    std::vector<double> intervals;
    for (size_t k = 1; k < b.size(); ++k) intervals.push_back(b[k] - b[k - 1]);
    const double mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) / intervals.size();
    double var = 0.0;
    for (double v : intervals) var += (v - mean) * (v - mean);
    const double sd = std::sqrt(var / (intervals.size() - 1));
    const double period = 60.0 / bpm * s.rate_hz;
    EXPECT_NEAR(mean, period, 0.03 * period);
    EXPECT_GT(sd, 0.01 * period);  // it varies ...
    EXPECT_LT(sd, 0.10 * period);
    // ... gradually: neighbouring intervals never differ by a quarter octave.
    for (size_t k = 1; k < intervals.size(); ++k)
      EXPECT_LT(std::abs(std::log(intervals[k] / intervals[k - 1])), std::log(2.0) / 4);
    EXPECT_GE(b.front(), 0.0);
    EXPECT_LE(b.front(), period);
    EXPECT_LT(b.back(), double(r.samples));
    EXPECT_GT(b.back() + 1.3 * period, double(r.samples));
  }
}

// The beats are what a detector working from the EEG alone finds: above 1 Hz, the channels'
// autocorrelation over heart periods of 35 to 140 beats per minute peaks at the mean interval.
TEST(SynthEegHeart, PulsesSetTheRhythmOfTheRecording) {
  for (double bpm : {55.0, 70.0, 85.0}) {
    SCOPED_TRACE(bpm);
    EegSettings s = synthtest::ShortScan(4, 250, 40, 21);
    s.gradient_uv = 0;
    s.heart = true;
    s.heart_bpm = bpm;
    const EegRecording r = GenerateEeg(s);
    const size_t n = r.samples;
    const double fs = s.rate_hz, period = 60.0 / bpm * fs;
    const size_t lo = size_t(std::lround(60 * fs / 140)), hi = size_t(std::lround(60 * fs / 35));
    std::vector<double> best_lags;
    for (unsigned c = 0; c < s.channels; ++c) {
      // Less its 1 s running mean: the slow background would favour the shortest lag.
      const float* x = &r.recording[c * n];
      const size_t half = size_t(fs / 2);
      std::vector<double> y(n, 0.0);
      for (size_t i = half; i + half < n; ++i) {
        double mean = 0.0;
        for (size_t k = i - half; k <= i + half; ++k) mean += x[k];
        y[i] = x[i] - mean / (2 * half + 1);
      }
      double best = -1e300;
      size_t best_lag = 0;
      for (size_t lag = lo; lag <= hi; ++lag) {
        long double sum = 0.0L;
        for (size_t i = half; i + lag + half < n; ++i) sum += (long double)y[i] * y[i + lag];
        if (sum > best) best = double(sum), best_lag = lag;
      }
      best_lags.push_back(double(best_lag));
    }
    std::sort(best_lags.begin(), best_lags.end());
    EXPECT_NEAR(best_lags[best_lags.size() / 2], period, 0.08 * period);
  }
}

TEST(SynthEegDeterminism, OneSeedOneRecording) {
  EegSettings s = synthtest::ShortScan(3, 5000, 4, 42);
  s.jitter_samples = 0.3;
  s.heart = true;
  const EegRecording a = GenerateEeg(s), b = GenerateEeg(s);
  EXPECT_EQ(a.recording, b.recording);
  EXPECT_EQ(a.clean, b.clean);
  EXPECT_EQ(a.truth.slice_onsets, b.truth.slice_onsets);
  EXPECT_EQ(a.truth.beat_onsets, b.truth.beat_onsets);
  EXPECT_EQ(a.truth.gradient_gains, b.truth.gradient_gains);

  s.seed = 43;
  const EegRecording other = GenerateEeg(s);
  EXPECT_NE(other.clean, a.clean);
  EXPECT_NE(other.truth.beat_onsets, a.truth.beat_onsets);
  EXPECT_NE(other.truth.slice_onsets, a.truth.slice_onsets);  // the jitter

  // Heart pulses off leave the clean EEG and the gradient timing as they were.
  s.seed = 42;
  s.heart = false;
  const EegRecording quiet_heart = GenerateEeg(s);
  EXPECT_EQ(quiet_heart.clean, a.clean);
  EXPECT_EQ(quiet_heart.truth.slice_onsets, a.truth.slice_onsets);
  EXPECT_TRUE(quiet_heart.truth.beat_onsets.empty());
}

TEST(SynthEegSettings, RefusesWhatCannotMakeARecording) {
  struct Case {
    const char* name;
    void (*change)(EegSettings&);
  };
  // clang-format off
  const Case cases[] = {
    {"no channel",          [](EegSettings& s) { s.channels = 0; }},
    {"rate below 100 Hz",   [](EegSettings& s) { s.rate_hz = 99; }},
    {"empty recording",     [](EegSettings& s) { s.seconds = 0; }},
    {"not a number",        [](EegSettings& s) { s.seconds = std::numeric_limits<double>::quiet_NaN(); }},
    {"2^32 elements",       [](EegSettings& s) { s.channels = 65536; s.seconds = 65536.0 / 5000; }},
    {"no slice",            [](EegSettings& s) { s.slices = 0; }},
    {"gap as long as TR",   [](EegSettings& s) { s.gap_ms = s.tr_ms; }},
    {"negative gap",        [](EegSettings& s) { s.gap_ms = -1; }},
    {"slice under 10 ms",   [](EegSettings& s) { s.slices = 151; }},
    {"negative lead-in",    [](EegSettings& s) { s.lead_in_ms = -1; }},
    {"negative jitter",     [](EegSettings& s) { s.jitter_samples = -0.1; }},
    {"jitter before start", [](EegSettings& s) { s.lead_in_ms = 0.1; s.jitter_samples = 0.6; }},
    {"negative amplitude",  [](EegSettings& s) { s.gradient_uv = -1; }},
    {"alpha at Nyquist",    [](EegSettings& s) { s.alpha_hz = 2500; }},
    {"no heart rate",       [](EegSettings& s) { s.heart = true; s.heart_bpm = 0; }},
    {"no volume fits",      [](EegSettings& s) { s.seconds = 6.469; }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EegSettings s;
    s.channels = 2;
    s.seconds = 8;
    c.change(s);
    EXPECT_THROW(CheckEegSettings(s), std::invalid_argument);
  }
  // Just inside the limits: one volume fits (3 s lead-in, 19 slices of 75 ms and 45 ms of the
  // last one's activity, 2 s lead-out); 2^32 - 1 elements.
  EegSettings fits;
  fits.seconds = 6.471;
  EXPECT_NO_THROW(CheckEegSettings(fits));
  EXPECT_EQ(GenerateEeg([] {
              EegSettings s;
              s.channels = 1;
              s.seconds = 6.471;
              return s;
            }())
                .truth.volumes,
            1u);
  EegSettings largest;
  largest.channels = 65535;
  largest.rate_hz = 65537;
  largest.seconds = 1.0;
  largest.tr_ms = 200;
  largest.gap_ms = 0;
  largest.slices = 10;
  largest.lead_in_ms = 100;
  largest.lead_out_ms = 100;
  EXPECT_NO_THROW(CheckEegSettings(largest));
}

}  // namespace
