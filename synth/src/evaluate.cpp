// Scoring of an artifact-corrected recording against its synthetic truth.
#include "synth/evaluate.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "emegfiles/ctc.h"

namespace zr::synth {
namespace {

// A CTC file read whole, one float vector per channel.
struct Channels {
  double rate = 0;
  std::vector<std::vector<float>> data;
};

Channels ReadChannels(const std::string& path) {
  CTCStruct ctc{};
  if (ReadEntireCTC(&ctc, path.c_str(), 0) == 0) throw std::runtime_error("cannot read " + path);
  std::unique_ptr<CTCStruct, void (*)(CTCStruct*)> release(&ctc, FreeCTCMemory);
  Channels result;
  result.rate = ctc.SamplingFrequency;
  result.data.assign(ctc.NrOfChannels, std::vector<float>(ctc.NrOfSamples));
  for (unsigned c = 0; c < ctc.NrOfChannels; ++c)
    if (GetChannelSamples(result.data[c].data(), &ctc, c, 0, ctc.NrOfSamples) == 0)
      throw std::runtime_error("cannot read the samples of " + path);
  return result;
}

// Power spectrum of a real signal (bins 0..n/2).
std::vector<double> PowerSpectrum(const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> in(x);
  std::vector<fftw_complex> out(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<double> power(out.size());
  for (std::size_t k = 0; k < out.size(); ++k)
    power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
  return power;
}

// The signal with everything outside [low, high] Hz removed.
std::vector<double> BandPass(const std::vector<double>& x, double rate, double low, double high) {
  const int n = static_cast<int>(x.size());
  std::vector<double> buffer(x);
  std::vector<fftw_complex> spectrum(n / 2 + 1);
  fftw_plan forward = fftw_plan_dft_r2c_1d(n, buffer.data(), spectrum.data(), FFTW_ESTIMATE);
  fftw_plan backward = fftw_plan_dft_c2r_1d(n, spectrum.data(), buffer.data(), FFTW_ESTIMATE);
  fftw_execute(forward);
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    const double f = k * rate / n;
    if (f < low || f > high) spectrum[k][0] = spectrum[k][1] = 0;
  }
  fftw_execute(backward);
  fftw_destroy_plan(forward);
  fftw_destroy_plan(backward);
  for (double& v : buffer) v /= n;
  return buffer;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= a.size();
  mb /= b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

double BandPower(const std::vector<double>& power, double rate, std::size_t n, double low,
                 double high) {
  double sum = 0;
  for (std::size_t k = 0; k < power.size(); ++k) {
    const double f = k * rate / n;
    if (f >= low && f <= high) sum += power[k];
  }
  return sum;
}

// Power within two bins of every harmonic of the slice frequency below the Nyquist frequency.
double HarmonicPower(const std::vector<double>& power, double slice_hz, double rate,
                     std::size_t n) {
  double sum = 0;
  const double bin_hz = rate / n;
  for (double f = slice_hz; f < rate / 2; f += slice_hz) {
    const long centre = std::lround(f / bin_hz);
    for (long k = centre - 2; k <= centre + 2; ++k)
      if (k >= 0 && k < static_cast<long>(power.size())) sum += power[k];
  }
  return sum;
}

// Matches detections (in samples) with true onsets; the offset is reported, not judged.
TriggerScore MatchEvents(const std::vector<double>& truth, const std::vector<double>& detected,
                         double period) {
  TriggerScore score;
  score.truth = truth.size();
  score.detected = detected.size();
  if (truth.empty() || detected.empty()) return score;
  std::vector<double> offsets;
  for (double d : detected) {
    auto next = std::lower_bound(truth.begin(), truth.end(), d);
    double best = 1e300;
    if (next != truth.end()) best = *next - d;
    if (next != truth.begin() && std::abs(*(next - 1) - d) < std::abs(best)) best = *(next - 1) - d;
    if (std::abs(best) <= period / 2) offsets.push_back(-best);
  }
  score.matched = offsets.size();
  if (offsets.empty()) return score;
  for (double o : offsets) score.offset_mean += o;
  score.offset_mean /= offsets.size();
  for (double o : offsets) score.offset_sd += (o - score.offset_mean) * (o - score.offset_mean);
  score.offset_sd = std::sqrt(score.offset_sd / offsets.size());
  return score;
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::vector<double> ReadPrtCondition(const std::string& path, const std::string& condition) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(Trim(line));
  double scale = 1;  // to microseconds
  for (const auto& line : lines)
    if (line.rfind("ResolutionOfTime:", 0) == 0) {
      const std::string unit = Trim(line.substr(17));
      if (unit == "msec")
        scale = 1000;
      else if (unit != "usec")
        throw std::runtime_error(path + ": times are not in usec or msec");
    }
  std::vector<double> onsets;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != condition) continue;
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].empty()) ++j;
    if (j == lines.size()) break;
    const long count = std::stol(lines[j]);
    for (long k = 0; k < count && j + 1 + k < lines.size(); ++k) {
      std::istringstream fields(lines[j + 1 + k]);
      double onset = 0, offset = 0;
      if (!(fields >> onset >> offset)) throw std::runtime_error(path + ": malformed interval");
      onsets.push_back(onset * scale);
    }
    break;
  }
  return onsets;
}

ArtifactRunScore ScoreArtifactRun(const ArtifactRunFiles& files) {
  std::ifstream truth_file(files.truth);
  if (!truth_file) throw std::runtime_error("cannot read " + files.truth);
  const nlohmann::json truth = nlohmann::json::parse(truth_file);
  const Channels input = ReadChannels(files.input);
  const Channels clean = ReadChannels(files.clean);
  const Channels corrected = ReadChannels(files.corrected);
  if (input.data.size() != corrected.data.size() || clean.data.size() != input.data.size() ||
      input.data.empty() || corrected.data[0].size() != input.data[0].size())
    throw std::runtime_error(
        "the corrected recording does not have the input's channels and samples");

  ArtifactRunScore score;
  score.sampling_rate = input.rate;
  score.samples = input.data[0].size();
  score.volumes = truth.at("gradient").at("volumes").get<unsigned>();
  score.slices_per_volume = truth.at("gradient").at("slices_per_volume").get<unsigned>();
  const double slice_period = truth.at("gradient").at("slice_period_samples").get<double>();
  if (!std::isfinite(slice_period) || slice_period < 1)
    throw std::runtime_error(files.truth +
                             ": the slice period is not a positive number of samples");
  const double to_samples = input.rate * 1e-6;

  std::vector<double> slice_onsets =
      truth.at("gradient").at("slice_onsets").get<std::vector<double>>();
  std::sort(slice_onsets.begin(), slice_onsets.end());  // matching searches them
  std::vector<double> detected = ReadPrtCondition(files.triggers, "MRGradientTriggers");
  for (double& t : detected) t *= to_samples;
  score.slices = MatchEvents(slice_onsets, detected, slice_period);

  const bool heart = truth.at("heart").at("enabled").get<bool>();
  std::vector<double> beats, pulse_peaks;
  double beat_length = 0;
  if (heart) {
    beats = truth.at("heart").at("beat_onsets").get<std::vector<double>>();
    std::sort(beats.begin(), beats.end());
    pulse_peaks = truth.at("heart").at("channel_peaks_uv").get<std::vector<double>>();
    beat_length = truth.at("heart").at("beat_length_ms").get<double>() * input.rate / 1000;
    if (pulse_peaks.size() != input.data.size() ||
        !(beat_length >= 1 && beat_length <= input.data[0].size()))
      throw std::runtime_error(files.truth + ": the heart pulses do not fit the recording");
    std::vector<double> found = ReadPrtCondition(files.triggers, "HeartPulseTriggers");
    for (double& t : found) t *= to_samples;
    // Detected beats mark the pulse's deflection, a fixed time after the waveform's start:
    // match after removing the median offset to the nearest true onset.
    double period = beats.size() > 1 ? (beats.back() - beats.front()) / (beats.size() - 1) : 1;
    TriggerScore raw = MatchEvents(beats, found, period);
    for (double& t : found) t -= raw.offset_mean;
    score.beats = MatchEvents(beats, found, period / 2);
    score.beats.offset_mean += raw.offset_mean;
  }

  const std::size_t n = score.samples;
  const double slice_hz = input.rate / slice_period;
  for (std::size_t c = 0; c < input.data.size(); ++c) {
    std::vector<double> before(n), after(n), kept(n), truth_eeg(n);
    for (std::size_t i = 0; i < n; ++i) {
      before[i] = static_cast<double>(input.data[c][i]) - clean.data[c][i];
      after[i] = static_cast<double>(corrected.data[c][i]) - clean.data[c][i];
      kept[i] = corrected.data[c][i];
      truth_eeg[i] = clean.data[c][i];
    }
    const std::vector<double> power_before = PowerSpectrum(before);
    const std::vector<double> power_after = PowerSpectrum(after);
    ChannelScore channel;
    const double harmonic_before = HarmonicPower(power_before, slice_hz, input.rate, n);
    channel.gradient_residual =
        harmonic_before > 0 ? HarmonicPower(power_after, slice_hz, input.rate, n) / harmonic_before
                            : 0;
    const double low_before = BandPower(power_before, input.rate, n, 0.5, 15);
    channel.low_band_residual =
        low_before > 0 ? BandPower(power_after, input.rate, n, 0.5, 15) / low_before : 0;
    channel.correlation =
        Correlation(BandPass(kept, input.rate, 1, 40), BandPass(truth_eeg, input.rate, 1, 40));
    if (heart && pulse_peaks[c] > 0) {
      const std::vector<double> error = BandPass(after, input.rate, 0.5, 40);
      const std::size_t window = static_cast<std::size_t>(beat_length);
      std::vector<double> locked(window, 0.0);
      std::size_t count = 0;
      for (double b : beats) {
        const double start = std::ceil(b);
        if (start < 0 || start + window > n) continue;
        for (std::size_t k = 0; k < window; ++k) locked[k] += error[std::size_t(start) + k];
        ++count;
      }
      double peak = 0;
      for (double v : locked) peak = std::max(peak, std::abs(v) / std::max<std::size_t>(count, 1));
      channel.pulse_left = peak / pulse_peaks[c];
    }
    score.channels.push_back(channel);
  }
  return score;
}

}  // namespace zr::synth
