// Mixtures of independent sources for temporal ICA, and their files.
#include "synth/ica.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>

#include "ctc_writer.h"
#include "json_file.h"
#include "synth/random.h"

namespace zr::synth {

namespace {

// Random streams of the parts of a mixture.
enum Stream : uint64_t {
  // Each part of the mixture draws from its own Random, built from the same seed and its stream
  // number, so one part's draws never shift another's.
  kSourceStream = 1,
  kMixingStream = 2,
  kNoiseStream = 3,
  kReferenceStream = 4
};

// Source k takes the kind at index k % 4.
const char* const kKinds[] = {"sine", "square", "sawtooth", "laplacian"};
// Base frequencies (Hz) of the periodic kinds; later sources of a kind run faster by steps
// that keep their harmonics apart.
constexpr double kBaseHz[] = {3.1, 1.7, 2.3, 0.0};

// Removes the mean and divides by the RMS, giving mean 0 and RMS 1. A constant input ends as all
// zeros and is left undivided. n must be positive.
void Standardise(double* v, uint32_t n) {
  double mean = 0.0;
  for (uint32_t i = 0; i < n; ++i) mean += v[i];
  mean /= n;
  double sumSquares = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    v[i] -= mean;
    sumSquares += v[i] * v[i];
  }
  const double rms = std::sqrt(sumSquares / n);
  if (rms > 0.0)
    for (uint32_t i = 0; i < n; ++i) v[i] /= rms;
}

void MakeSource(unsigned k, double rate, uint32_t n, Random& random, double* out) {
  const unsigned kind = k % 4;
  // Sources of the same kind speed up by 37% with each round of four. For example, k = 5 is a
  // square wave at 1.7 × 1.37 = 2.329 Hz.
  const double hz = kBaseHz[kind] * (1.0 + 0.37 * (k / 4));
  // A phase is drawn for every kind, including the laplacian, so each source uses one draw before
  // its samples.
  const double phase = random.Uniform();
  for (uint32_t i = 0; i < n; ++i) {
    const double cycles = hz * i / rate + phase;
    // The fraction of the current cycle shapes the square and sawtooth waves.
    const double fraction = cycles - std::floor(cycles);
    switch (kind) {
      case 0:
        out[i] = std::sin(2.0 * std::numbers::pi * cycles);
        break;
      case 1:
        out[i] = fraction < 0.5 ? 1.0 : -1.0;
        break;
      case 2:
        out[i] = 2.0 * fraction - 1.0;
        break;
      default: {
        // An exponential magnitude with a random sign gives a Laplace-distributed sample, drawing
        // two values per sample.
        const double magnitude = -std::log(1.0 - random.Uniform());
        out[i] = random.Uniform() < 0.5 ? -magnitude : magnitude;
      }
    }
  }
  Standardise(out, n);
}

// A heart-like waveform at 66 beats per minute: a small wave, a sharp beat and a broad wave
// after it, each a Gaussian bump at its place in the beat.
void MakeHeart(double rate, uint32_t n, Random& random, double* out) {
  // One beat lasts 60/66 ≈ 0.909 s. The random phase sets where the recording starts within the
  // beat.
  const double period = 60.0 / 66.0, phase = random.Uniform() * period;
  // Each wave is given as its time into the beat (s), its width (s) and its height.
  const struct {
    double at, width, height;
  } waves[] = {{0.10, 0.025, 0.15}, {0.25, 0.010, 1.0}, {0.28, 0.012, -0.25}, {0.50, 0.045, 0.3}};
  for (uint32_t i = 0; i < n; ++i) {
    // Time into the current beat, from 0 up to the period.
    const double t = std::fmod(i / rate + phase, period);
    double v = 0.0;
    for (const auto& w : waves) {
      const double d = (t - w.at) / w.width;
      v += w.height * std::exp(-0.5 * d * d);
    }
    out[i] = v;
  }
  Standardise(out, n);
}

}  // namespace

void CheckIcaSettings(const IcaSettings& s) {
  if (s.channels < 1 || s.channels > 1024)
    throw std::invalid_argument("channels must lie in 1..1024");
  if (s.sources < 1 || s.sources > s.channels)
    throw std::invalid_argument("sources must lie in 1..channels");
  if (!(s.rate_hz >= 10.0 && s.rate_hz <= 100000.0))
    throw std::invalid_argument("rate must lie in 10..100000 Hz");
  // The negated comparisons reject NaN. The product of seconds and rate bounds the sample count to
  // between 2 and 1e8.
  if (!(s.seconds > 0.0) || !(s.seconds * s.rate_hz >= 2.0) || s.seconds * s.rate_hz > 1e8)
    throw std::invalid_argument("seconds must give 2 to 1e8 samples");
  if (!(s.source_uv > 0.0) || !std::isfinite(s.source_uv))
    throw std::invalid_argument("source amplitude must be positive");
  if (!(s.noise_uv >= 0.0) || !std::isfinite(s.noise_uv))
    throw std::invalid_argument("noise must be zero or positive");
  if (s.reference_channels > 1024)
    throw std::invalid_argument("reference channels must lie in 0..1024");
  if (!(s.reference_noise_uv >= 0.0) || !std::isfinite(s.reference_noise_uv))
    throw std::invalid_argument("reference noise must be zero or positive");
}

IcaMixture GenerateIcaMixture(const IcaSettings& s) {
  CheckIcaSettings(s);
  IcaMixture r;
  r.settings = s;
  // Rounds the sample count; for example, 1.5 s at 250 Hz gives 375 samples.
  const uint32_t n = uint32_t(std::lround(s.seconds * s.rate_hz));
  const unsigned nCh = s.channels, nS = s.sources;
  r.samples = n;
  r.sources.resize(size_t(nS) * n);
  Random sourceRandom(s.seed, kSourceStream);
  for (unsigned k = 0; k < nS; ++k) {
    // When there are reference channels, the last source is the heart waveform, so the reference
    // has a source to copy.
    if (s.reference_channels > 0 && k + 1 == nS) {
      r.kinds.push_back("heart");
      MakeHeart(s.rate_hz, n, sourceRandom, &r.sources[size_t(k) * n]);
      r.reference_source = int(k);
    } else {
      r.kinds.push_back(kKinds[k % 4]);
      MakeSource(k, s.rate_hz, n, sourceRandom, &r.sources[size_t(k) * n]);
    }
  }
  Random mixingRandom(s.seed, kMixingStream);
  // The mixing matrix is channel-major: row c holds every source's weight on channel c.
  r.mixing.resize(size_t(nCh) * nS);
  for (double& a : r.mixing) a = mixingRandom.Uniform(-1.0, 1.0);
  // Average reference subtracts each source's mean weight across channels, so every column of the
  // mixing matrix sums to zero.
  if (s.average_reference)
    for (unsigned k = 0; k < nS; ++k) {
      double mean = 0.0;
      for (unsigned c = 0; c < nCh; ++c) mean += r.mixing[size_t(c) * nS + k];
      mean /= nCh;
      for (unsigned c = 0; c < nCh; ++c) r.mixing[size_t(c) * nS + k] -= mean;
    }

  Random noiseRandom(s.seed, kNoiseStream);
  std::vector<double> channel(nCh);
  r.recording.resize(size_t(nCh) * n);
  // Noise is drawn sample by sample, and within a sample channel by channel.
  for (uint32_t i = 0; i < n; ++i) {
    double mean = 0.0;
    for (unsigned c = 0; c < nCh; ++c) {
      double v = 0.0;
      for (unsigned k = 0; k < nS; ++k)
        v += r.mixing[size_t(c) * nS + k] * r.sources[size_t(k) * n + i];
      channel[c] = s.source_uv * v + s.noise_uv * noiseRandom.Gaussian();
      mean += channel[c];
    }
    mean /= nCh;
    // Average reference subtracts the across-channel mean at each sample, noise included.
    for (unsigned c = 0; c < nCh; ++c)
      r.recording[size_t(c) * n + i] = float(s.average_reference ? channel[c] - mean : channel[c]);
  }
  Random referenceRandom(s.seed, kReferenceStream);
  r.reference.resize(size_t(s.reference_channels) * n);
  // Reference channel 0 holds the heart source scaled by source_uv plus noise. Any further
  // reference channels hold noise only.
  for (unsigned c = 0; c < s.reference_channels; ++c)
    for (uint32_t i = 0; i < n; ++i)
      r.reference[size_t(c) * n + i] =
          float((c == 0 ? s.source_uv * r.sources[size_t(r.reference_source) * n + i] : 0.0) +
                s.reference_noise_uv * referenceRandom.Gaussian());
  return r;
}

IcaFileNames IcaFileNamesFor(const std::string& path) {
  const std::string suffix = ".ctc";
  if (path.size() <= suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix))
    throw std::invalid_argument("the mixture's file name must end in .ctc: " + path);
  // For example, "run.ctc" gives "run_truth.json" and "run_ref.ctc".
  const std::string stem = path.substr(0, path.size() - suffix.size());
  return {path, stem + "_truth.json", stem + "_ref.ctc"};
}

IcaFileNames WriteIcaFiles(const IcaMixture& r, const std::string& path, SampleType type,
                           SampleOrder order) {
  const IcaFileNames names = IcaFileNamesFor(path);
  const IcaSettings& s = r.settings;
  using nlohmann::json;
  json j;
  j["generator"] = "zrsynth ica";
  j["files"] = {{"recording", std::filesystem::path(names.recording).filename().string()}};
  j["layout"] = {
      {"data_type", type == SampleType::kFloat32 ? "float32" : "int16"},
      {"sample_ordering", order == SampleOrder::kChannelMajor ? "channel-major" : "time-major"},
      {"channels", s.channels},
      {"samples", r.samples},
      {"sampling_rate_hz", s.rate_hz},
      {"unit", "uV"}};
  j["parameters"] = {{"channels", s.channels},
                     {"sources", s.sources},
                     {"rate_hz", s.rate_hz},
                     {"seconds", s.seconds},
                     {"source_uv", s.source_uv},
                     {"noise_uv", s.noise_uv},
                     {"average_reference", s.average_reference},
                     {"seed", s.seed}};
  j["model"] =
      "recording = source_uv * mixing * sources + noise_uv * white Gaussian noise"
      " (then minus the channel mean at each sample when average-referenced)";
  j["kinds"] = r.kinds;
  json mixing = json::array();
  // Each JSON row lists one channel's weights across all sources.
  for (unsigned c = 0; c < s.channels; ++c)
    mixing.push_back(std::vector<double>(r.mixing.begin() + long(c) * s.sources,
                                         r.mixing.begin() + long(c + 1) * s.sources));
  j["mixing"] = mixing;
  json sources = json::array();
  for (unsigned k = 0; k < s.sources; ++k)
    sources.push_back(std::vector<double>(r.sources.begin() + long(k) * r.samples,
                                          r.sources.begin() + long(k + 1) * r.samples));
  j["sources"] = sources;
  if (s.reference_channels > 0) {
    j["files"]["reference"] = std::filesystem::path(names.reference).filename().string();
    j["reference"] = {{"channels", s.reference_channels},
                      {"copies_source", r.reference_source},
                      {"copy_channel", 0},
                      {"noise_uv", s.reference_noise_uv}};
  }
  // Writes the recording, then the reference, then the truth. A failure at any step removes all
  // three names, ignoring removal errors, and rethrows the original exception.
  try {
    WriteCtc(r.recording, s.channels, r.samples, float(s.rate_hz), type, order, names.recording);
    // The reference is always written as float32, whatever the recording's sample type.
    if (s.reference_channels > 0)
      WriteCtc(r.reference, s.reference_channels, r.samples, float(s.rate_hz), SampleType::kFloat32,
               order, names.reference);
    WriteJsonFile(j, names.truth, 1);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(names.recording, ignored);
    std::filesystem::remove(names.truth, ignored);
    std::filesystem::remove(names.reference, ignored);
    throw;
  }
  return names;
}

}  // namespace zr::synth
