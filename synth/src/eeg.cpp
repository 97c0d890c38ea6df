// Synthetic in-scanner EEG: clean background, MR-gradient and heart-pulse artifacts.
#include "synth/eeg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>

#include "synth/random.h"

namespace zr::synth {

namespace {

constexpr double kPi = std::numbers::pi;

// Streams of the seed, one per part of the data set.
enum Stream : uint64_t {
  kGainStream = 1,
  kJitterStream,
  kAlphaStream,
  kHeartStream,
  kPulseShapeStream,
  kBeatVariationStream,
  kChannelStreamBase = 1000,  // + channel: the background of that channel
};

// ---------------------------------------------------------------------------------------
// Gradient artifact

// One sharp-edged pulse of the slice waveform: the artifact follows the gradients' rate of
// change, which is large while a gradient ramps and zero on its plateaus.
struct GradientPulse {
  double start_ms, amplitude;
};
constexpr double kPulseWidthMs = 0.4;
constexpr double kPulseEdgeMs = 0.15;
// Share of the slice period with gradient activity; the rest of each slice is quiet, so
// every slice begins with a sharp onset after a quiet stretch.
constexpr double kActiveShare = 0.6;

double ActiveMs(double slice_period_ms) {
  return kActiveShare * slice_period_ms;
}

// Excitation with its refocusing lobe, an echo-planar readout of alternating lobes at 1 ms
// echo spacing, and a spoiler at the end of the active part.
std::vector<GradientPulse> SliceWaveform(double slice_period_ms) {
  const double end = ActiveMs(slice_period_ms);
  std::vector<GradientPulse> pulses = {{0.0, 1.0}, {1.6, -1.0}, {2.0, -0.5}, {2.8, 0.5}};
  double polarity = 1.0;
  for (double t = 4.0; t + 1.0 <= end - 2.0; t += 1.0, polarity = -polarity) {
    pulses.push_back({t, 0.8 * polarity});
    pulses.push_back({t + 0.6, -0.8 * polarity});
  }
  pulses.push_back({end - 1.8, 1.0});
  pulses.push_back({end - kPulseWidthMs, -1.0});
  return pulses;
}

// 0 before, 1 after, a smooth step in between.
double Ramp(double u) {
  if (u <= 0.0) return 0.0;
  if (u >= 1.0) return 1.0;
  return u * u * (3.0 - 2.0 * u);
}

double PulseShape(double t_ms) {
  return Ramp(t_ms / kPulseEdgeMs) * Ramp((kPulseWidthMs - t_ms) / kPulseEdgeMs);
}

struct ScanTiming {
  double samples_per_scanner_ms;
  double slice_period_ms;
  double first_onset;  // samples
  unsigned volumes;
};

ScanTiming PlanScan(const EegSettings& s, uint32_t samples) {
  ScanTiming t;
  t.samples_per_scanner_ms = s.rate_hz / 1000.0 / (1.0 + s.clock_ppm * 1e-6);
  t.slice_period_ms = (s.tr_ms - s.gap_ms) / s.slices;
  t.first_onset = s.lead_in_ms * s.rate_hz / 1000.0;
  // The last slice's activity, moved late by the jitter at most, must end before the lead-out.
  const double volume_ms = (s.slices - 1) * t.slice_period_ms + ActiveMs(t.slice_period_ms);
  const double room = samples - s.lead_out_ms * s.rate_hz / 1000.0 - t.first_onset -
                      s.jitter_samples - volume_ms * t.samples_per_scanner_ms;
  t.volumes =
      room < 0.0 ? 0 : unsigned(std::floor(room / (s.tr_ms * t.samples_per_scanner_ms))) + 1;
  return t;
}

// Points per sample of the average below.
constexpr int kSubSamples = 16;

// Adds the waveform of a slice starting at `onset` (samples) to `out`, with unit gain. Each
// sample is the waveform's mean over its sampling interval, as an integrating converter records
// it: a pulse shorter than a sample is not lost between two samples, and the values change
// smoothly with the sub-sample position of the onset.
void AddSlice(std::vector<double>& out, const std::vector<GradientPulse>& pulses, double onset,
              double samples_per_ms) {
  const double n = double(out.size());
  for (const GradientPulse& p : pulses) {
    const double start = onset + p.start_ms * samples_per_ms;
    const double first = std::max(std::ceil(start - 0.5), 0.0);
    const double last = std::min(std::floor(start + kPulseWidthMs * samples_per_ms + 0.5), n - 1.0);
    for (double i = first; i <= last; i += 1.0) {
      double sum = 0.0;
      for (int k = 0; k < kSubSamples; ++k) {
        const double t = i - 0.5 + (k + 0.5) / kSubSamples;
        sum += PulseShape((t - start) / samples_per_ms);
      }
      out[size_t(i)] += p.amplitude * sum / kSubSamples;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Heart pulses

constexpr double kBeatLengthMs = 400.0;
constexpr double kBeatStrengthSd = 0.08;  // beat-to-beat change of the pulse's size
constexpr double kBeatPaceSd = 0.04;      // and of its duration
constexpr double kBreathingDepth = 0.2;   // largest swelling of the pulse with breathing
constexpr double kBreathingHz = 0.25;

// A beat's waveform on one channel: three smooth waves of alternating sign, tapered to zero at
// both ends of the beat, scaled to a peak magnitude of 1.
struct BeatShape {
  double centre_ms[3], width_ms[3], weight[3];
  double norm = 1.0;

  double Raw(double t_ms) const {
    if (t_ms <= 0.0 || t_ms >= kBeatLengthMs) return 0.0;
    double v = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double z = (t_ms - centre_ms[k]) / width_ms[k];
      v += weight[k] * std::exp(-0.5 * z * z);
    }
    const double taper = std::sin(kPi * t_ms / kBeatLengthMs);
    return v * taper * taper;
  }
  double operator()(double t_ms) const { return Raw(t_ms) / norm; }
};

BeatShape MakeBeatShape(Random& random) {
  BeatShape b{
      {random.Uniform(80.0, 100.0), random.Uniform(165.0, 195.0), random.Uniform(270.0, 310.0)},
      {25.0, 35.0, 50.0},
      {random.Uniform(0.4, 1.0), -random.Uniform(0.5, 1.0), random.Uniform(0.1, 0.5)}};
  // Channels on opposite sides of the head see the pulse with opposite polarity.
  if (random.Uniform() < 0.5)
    for (double& w : b.weight) w = -w;
  double peak = 0.0;
  for (double t = 0.0; t < kBeatLengthMs; t += 0.1) peak = std::max(peak, std::abs(b.Raw(t)));
  b.norm = peak;
  return b;
}

// Heart intervals vary slowly (a 25 s drift and breathing at 0.25 Hz) and from beat to beat.
std::vector<double> BeatOnsets(const EegSettings& s, uint32_t samples) {
  Random random(s.seed, kHeartStream);
  const double period = 60.0 / s.heart_bpm;
  const double drift_phase = random.Uniform(0.0, 2.0 * kPi);
  const double breath_phase = random.Uniform(0.0, 2.0 * kPi);
  const double end = samples / s.rate_hz;
  std::vector<double> onsets;
  for (double t = random.Uniform(0.1, 1.0) * period; t < end;) {
    onsets.push_back(t * s.rate_hz);
    const double slow = 1.0 + 0.05 * std::sin(2.0 * kPi * t / 25.0 + drift_phase) +
                        0.03 * std::sin(2.0 * kPi * t * kBreathingHz + breath_phase);
    const double beat = 1.0 + 0.02 * std::clamp(random.Gaussian(), -3.0, 3.0);
    t += period * slow * beat;
  }
  return onsets;
}

// ---------------------------------------------------------------------------------------
// Clean EEG

// First-order autoregressive process of unit variance with its corner at `corner_hz`.
struct Lowpassed {
  double rho, innovation, value;
  Lowpassed(double corner_hz, double rate_hz, Random& random)
      : rho(std::exp(-2.0 * kPi * corner_hz / rate_hz)),
        innovation(std::sqrt(1.0 - rho * rho)),
        value(random.Gaussian()) {}
  double Step(Random& random) {
    const double v = value;
    value = rho * value + innovation * random.Gaussian();
    return v;
  }
};

// 1/f noise of unit variance: equal-variance processes with corners an octave apart sum to a
// spectrum falling as 1/f between the lowest and the highest corner.
void AddPinkNoise(float* out, uint32_t n, double rms, double rate_hz, Random& random) {
  std::vector<Lowpassed> parts;
  for (double f = 0.25; f <= std::min(128.0, rate_hz / 8.0); f *= 2.0)
    parts.emplace_back(f, rate_hz, random);
  const double gain = rms / std::sqrt(double(parts.size()));
  for (uint32_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (Lowpassed& p : parts) sum += p.Step(random);
    out[i] = float(gain * sum);
  }
}

// The alpha rhythm shared by all channels: a waxing and waning amplitude (unit mean) and a
// phase whose frequency wanders a little around the nominal one.
struct AlphaRhythm {
  std::vector<float> envelope, phase;
};

AlphaRhythm MakeAlpha(const EegSettings& s, uint32_t n) {
  Random random(s.seed, kAlphaStream);
  Lowpassed envelope(0.3, s.rate_hz, random), wander(0.5, s.rate_hz, random);
  AlphaRhythm a{std::vector<float>(n), std::vector<float>(n)};
  double phase = random.Uniform(0.0, 2.0 * kPi);
  for (uint32_t i = 0; i < n; ++i) {
    a.envelope[i] = float(std::max(0.0, 1.0 + 0.5 * envelope.Step(random)));
    a.phase[i] = float(phase);
    phase = std::fmod(phase + 2.0 * kPi * (s.alpha_hz + 0.2 * wander.Step(random)) / s.rate_hz,
                      2.0 * kPi);
  }
  return a;
}

void Require(bool ok, const std::string& message) {
  if (!ok) throw std::invalid_argument(message);
}

uint32_t SampleCount(const EegSettings& s) {
  return uint32_t(std::llround(s.seconds * s.rate_hz));
}

}  // namespace

double DefaultGapMs(Acquisition acquisition) {
  return acquisition == Acquisition::kVolume ? 500.0 : 0.0;
}

const char* AcquisitionName(Acquisition acquisition) {
  return acquisition == Acquisition::kVolume ? "volume" : "continuous";
}

void CheckEegSettings(const EegSettings& s) {
  for (double v :
       {s.rate_hz, s.seconds, s.tr_ms, s.gap_ms, s.lead_in_ms, s.lead_out_ms, s.clock_ppm,
        s.jitter_samples, s.gradient_uv, s.heart_bpm, s.pulse_uv, s.eeg_uv, s.alpha_uv, s.alpha_hz})
    Require(std::isfinite(v), "every number must be finite");
  Require(s.channels >= 1, "at least one channel is needed");
  Require(s.rate_hz >= 100.0, "the sampling rate must be at least 100 Hz");
  Require(s.seconds > 0.0, "the recording must be longer than 0 s");
  const double elements = std::round(s.seconds * s.rate_hz) * s.channels;
  Require(std::round(s.seconds * s.rate_hz) >= 1.0 && elements < 4294967296.0,
          "a CTC file holds fewer than 2^32 samples (channels x samples)");
  Require(s.slices >= 1, "a volume needs at least one slice");
  Require(s.gap_ms >= 0.0 && s.gap_ms < s.tr_ms, "the gap must be at least 0 and shorter than TR");
  Require((s.tr_ms - s.gap_ms) / s.slices >= 10.0,
          "the slice period, (TR - gap) / slices, must be at least 10 ms");
  Require(s.lead_in_ms >= 0.0 && s.lead_out_ms >= 0.0, "lead-in and lead-out cannot be negative");
  Require(s.clock_ppm > -1e6, "the clock difference must leave the scanner clock running");
  Require(s.jitter_samples >= 0.0, "the jitter cannot be negative");
  Require(s.jitter_samples <= s.lead_in_ms * s.rate_hz / 1000.0,
          "the jitter cannot move the first slice before the start of the recording");
  Require(s.gradient_uv >= 0.0 && s.pulse_uv >= 0.0 && s.eeg_uv >= 0.0 && s.alpha_uv >= 0.0,
          "amplitudes cannot be negative");
  Require(s.alpha_hz > 0.0 && s.alpha_hz < s.rate_hz / 2.0,
          "the alpha frequency must lie between 0 and half the sampling rate");
  Require(!s.heart || s.heart_bpm > 0.0, "the heart rate must be positive");
  if (PlanScan(s, SampleCount(s)).volumes < 1) {
    // The room PlanScan leaves for volumes is zero at this many samples.
    const ScanTiming t = PlanScan(s, 0);
    const double volume_ms = (s.slices - 1) * t.slice_period_ms + ActiveMs(t.slice_period_ms);
    const double needed = std::ceil(s.lead_out_ms * s.rate_hz / 1000.0 + t.first_onset +
                                    s.jitter_samples + volume_ms * t.samples_per_scanner_ms);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", std::ceil(needed / s.rate_hz * 1000.0) / 1000.0);
    Require(false, std::string("the recording is too short for one volume: with this lead-in, "
                               "slicing and lead-out it must be at least ") +
                       seconds + " s long (--seconds)");
  }
}

namespace {

// Gradient gain, background level and alpha amplitude of every channel, from one stream, so
// that they do not depend on the recording's length.
void DrawChannelFactors(const EegSettings& s, EegTruth& truth) {
  Random random(s.seed, kGainStream);
  for (unsigned c = 0; c < s.channels; ++c) {
    const double magnitude = random.Uniform(0.5, 1.5);
    truth.gradient_gains.push_back(random.Uniform() < 0.5 ? -magnitude : magnitude);
    truth.pink_rms_uv.push_back(s.eeg_uv * random.Uniform(0.8, 1.25));
    truth.alpha_uv.push_back(s.alpha_uv * random.Uniform(0.3, 1.6));
  }
}

void MakeCleanEeg(EegRecording& r) {
  const EegSettings& s = r.settings;
  const uint32_t n = r.samples;
  r.clean.resize(size_t(n) * s.channels);
  const AlphaRhythm alpha = MakeAlpha(s, n);
  for (unsigned c = 0; c < s.channels; ++c) {
    Random random(s.seed, kChannelStreamBase + c);
    float* out = &r.clean[size_t(c) * n];
    AddPinkNoise(out, n, r.truth.pink_rms_uv[c], s.rate_hz, random);
    const double phase_offset = random.Uniform(-0.3, 0.3);
    for (uint32_t i = 0; i < n; ++i)
      out[i] +=
          float(r.truth.alpha_uv[c] * alpha.envelope[i] * std::sin(alpha.phase[i] + phase_offset));
  }
}

// Slice and volume onsets into the truth, the gradient artifact into the recording.
void AddGradientArtifact(EegRecording& r) {
  const EegSettings& s = r.settings;
  EegTruth& truth = r.truth;
  const uint32_t n = r.samples;
  const ScanTiming scan = PlanScan(s, n);
  const double per_ms = scan.samples_per_scanner_ms;
  truth.slice_period_samples = scan.slice_period_ms * per_ms;
  truth.volume_period_samples = s.tr_ms * per_ms;
  truth.slice_active_ms = ActiveMs(scan.slice_period_ms);
  truth.volumes = scan.volumes;
  Random jitter(s.seed, kJitterStream);
  for (unsigned v = 0; v < scan.volumes; ++v) {
    for (unsigned k = 0; k < s.slices; ++k) {
      double onset = scan.first_onset + (v * s.tr_ms + k * scan.slice_period_ms) * per_ms;
      if (s.jitter_samples > 0.0) onset += jitter.Uniform(-s.jitter_samples, s.jitter_samples);
      truth.slice_onsets.push_back(onset);
      if (k == 0) truth.volume_onsets.push_back(onset);
    }
  }
  const double last_end = truth.slice_onsets.back() + truth.slice_active_ms * per_ms;
  truth.lead_out_ms = (n - last_end) * 1000.0 / s.rate_hz;

  std::vector<double> waveform(n, 0.0);
  const std::vector<GradientPulse> pulses = SliceWaveform(scan.slice_period_ms);
  for (double onset : truth.slice_onsets) AddSlice(waveform, pulses, onset, per_ms);
  for (unsigned c = 0; c < s.channels; ++c) {
    float* out = &r.recording[size_t(c) * n];
    const double gain = truth.gradient_gains[c] * s.gradient_uv;
    for (uint32_t i = 0; i < n; ++i)
      if (waveform[i] != 0.0) out[i] = float(double(out[i]) + gain * waveform[i]);
  }
}

void AddHeartPulses(EegRecording& r) {
  const EegSettings& s = r.settings;
  EegTruth& truth = r.truth;
  const uint32_t n = r.samples;
  truth.beat_onsets = BeatOnsets(s, n);
  // No two beats are alike: each one is a little stronger or weaker and a little faster or
  // slower than the last, for all channels together, and breathing moves the head, which
  // swells and shrinks the pulse by a different amount on every channel.
  Random variation(s.seed, kBeatVariationStream);
  std::vector<double> strength, pace;
  for (std::size_t b = 0; b < truth.beat_onsets.size(); ++b) {
    strength.push_back(1.0 + kBeatStrengthSd * std::clamp(variation.Gaussian(), -2.5, 2.5));
    pace.push_back(1.0 + kBeatPaceSd * std::clamp(variation.Gaussian(), -2.5, 2.5));
  }
  const double breath_phase = variation.Uniform(0.0, 2.0 * kPi);
  Random shapes(s.seed, kPulseShapeStream);
  for (unsigned c = 0; c < s.channels; ++c) {
    const BeatShape shape = MakeBeatShape(shapes);
    const double gain = shapes.Uniform(0.3, 1.0) * s.pulse_uv;
    const double breathing = variation.Uniform(0.0, kBreathingDepth);
    const double channel_phase = variation.Uniform(-kPi / 2.0, kPi / 2.0);
    truth.pulse_gains_uv.push_back(gain);
    float* out = &r.recording[size_t(c) * n];
    for (std::size_t b = 0; b < truth.beat_onsets.size(); ++b) {
      const double onset = truth.beat_onsets[b];
      const double seconds = onset / s.rate_hz;
      const double beat_gain = gain * strength[b] *
                               (1.0 + breathing * std::sin(2.0 * kPi * kBreathingHz * seconds +
                                                           breath_phase + channel_phase));
      const double to_ms = 1000.0 / s.rate_hz / pace[b];
      const double last = std::min(std::floor(onset + kBeatLengthMs / to_ms), double(n) - 1.0);
      for (double i = std::ceil(onset); i <= last; i += 1.0)
        out[size_t(i)] = float(double(out[size_t(i)]) + beat_gain * shape((i - onset) * to_ms));
    }
  }
}

}  // namespace

EegRecording GenerateEeg(const EegSettings& s) {
  CheckEegSettings(s);
  EegRecording r;
  r.settings = s;
  r.samples = SampleCount(s);
  r.truth.beat_length_ms = kBeatLengthMs / (1.0 - 2.5 * kBeatPaceSd);  // the slowest beat
  DrawChannelFactors(s, r.truth);
  MakeCleanEeg(r);
  r.recording = r.clean;
  AddGradientArtifact(r);
  if (s.heart) AddHeartPulses(r);
  return r;
}

}  // namespace zr::synth
