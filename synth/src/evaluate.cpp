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

// Power spectrum of a real signal (bins 0..n/2).
std::vector<double> PowerSpectrum(const std::vector<double>& x) {
  // Returns the squared magnitude of FFTW's unnormalised real-to-complex output: n / 2 + 1 bins,
  // where bin k lies at k * rate / n Hz. The input is copied because the plan works on its own
  // buffer.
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

// Sums the bins whose frequency lies in [low, high]. Callers compare two spectra of the same
// length n, so only the ratio matters and the FFT's scaling cancels.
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
  // Example: at 5000 Hz with 250 samples per slice, slice_hz is 20. With n = 50000 the bins are
  // 0.1 Hz apart, so the 20 Hz harmonic sums bins 198 to 202. The loop stops below 2500 Hz. Bins
  // beyond either end of the spectrum are skipped.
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
  // truth must be sorted, because lower_bound searches it. Each detection is paired with its
  // nearest true onset, and several detections may pair with the same onset. matched counts
  // detections, and offset_sd divides by that count, not by count - 1.
  TriggerScore score;
  score.truth = truth.size();
  score.detected = detected.size();
  if (truth.empty() || detected.empty()) return score;
  std::vector<double> offsets;
  for (double d : detected) {
    auto next = std::lower_bound(truth.begin(), truth.end(), d);
    // This large value stands for the case with no later onset, so the earlier neighbour always
    // wins the comparison below.
    double best = 1e300;
    if (next != truth.end()) best = *next - d;
    // The earlier onset replaces the later one only when it is strictly closer, so a detection
    // exactly halfway goes to the later onset.
    if (next != truth.begin() && std::abs(*(next - 1) - d) < std::abs(best)) best = *(next - 1) - d;
    // The stored offset is detection minus truth, so a positive value means the detection came
    // late. Example: onsets 100 and 200, period 100, detection at 130. The later onset is 70 away
    // and the earlier one 30, so best = -30. Since 30 <= 50, an offset of +30 is recorded.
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

// The largest magnitude of the signal averaged over the beats, each from its onset (in
// samples) for `window` samples: what stays locked to the beats. Beats whose window leaves
// the signal are not counted.
double LockedPeak(const std::vector<double>& signal, const std::vector<double>& beats,
                  std::size_t window) {
  std::vector<double> locked(window, 0.0);
  std::size_t count = 0;
  for (double b : beats) {
    // A fractional onset is rounded up to the next whole sample. Example: a beat at 10.2 starts at
    // sample 11.
    const double start = std::ceil(b);
    if (start < 0 || start + window > signal.size()) continue;
    for (std::size_t k = 0; k < window; ++k) locked[k] += signal[std::size_t(start) + k];
    ++count;
  }
  double peak = 0;
  // The window sums are divided by the number of beats counted. With no beats counted, every sum
  // is zero and the result is 0.
  for (double v : locked) peak = std::max(peak, std::abs(v) / std::max<std::size_t>(count, 1));
  return peak;
}

std::string Trim(const std::string& s) {
  // Treats spaces, tabs, CR and LF as blanks. A blank-only or empty line becomes "".
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

Channels ReadChannels(const std::string& path) {
  // ctc is zero-initialised before reading. Once the read succeeds, the unique_ptr hands it to
  // FreeCTCMemory on every exit, including the throw inside the loop. A return value of 0 from the
  // library calls is treated as failure.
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

// Pearson correlation. b must be at least as long as a. Either input being constant, or both being
// empty, gives 0 instead of dividing by zero.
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

// Returns, in microseconds, the onsets listed under the first line equal to condition. Blank lines
// after that name are skipped, the next line holds the interval count, and each following line
// starts with an onset and an offset. A missing condition gives an empty result. stol throws on a
// count that is not a number. Intervals that would lie past the end of the file are not read.
std::vector<double> ReadPrtCondition(const std::string& path, const std::string& condition) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(Trim(line));
  double scale = 1;  // to microseconds
  for (const auto& line : lines)
    if (line.rfind("ResolutionOfTime:", 0) == 0) {
      // 17 is the length of "ResolutionOfTime:". If the header appears more than once, the last
      // one sets the scale.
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
  // The truth values come from the keys that TruthJson writes. A missing key makes at() throw.
  score.volumes = truth.at("gradient").at("volumes").get<unsigned>();
  score.slices_per_volume = truth.at("gradient").at("slices_per_volume").get<unsigned>();
  const double slice_period = truth.at("gradient").at("slice_period_samples").get<double>();
  if (!std::isfinite(slice_period) || slice_period < 1)
    throw std::runtime_error(files.truth +
                             ": the slice period is not a positive number of samples");
  // Converts the protocol's microseconds to samples. Example: at 5000 Hz, 12000 us becomes sample
  // 60.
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
    // Converts the beat length to samples. Example: 600 ms at 5000 Hz is 3000 samples. It must fit
    // inside the recording for LockedPeak's window.
    beat_length = truth.at("heart").at("beat_length_ms").get<double>() * input.rate / 1000;
    if (pulse_peaks.size() != input.data.size() ||
        !(beat_length >= 1 && beat_length <= input.data[0].size()))
      throw std::runtime_error(files.truth + ": the heart pulses do not fit the recording");
    std::vector<double> found = ReadPrtCondition(files.triggers, "HeartPulseTriggers");
    for (double& t : found) t *= to_samples;
    // Detected beats mark the pulse's deflection, a fixed time after the waveform's start:
    // match after removing the median offset to the nearest true onset.
    double period = beats.size() > 1 ? (beats.back() - beats.front()) / (beats.size() - 1) : 1;
    // The first pass accepts detections within half a period to find their common delay.
    // Subtracting that delay lets the second pass apply a tolerance of a quarter period, since
    // MatchEvents halves what it is given. Adding the delay back keeps the reported mean in real
    // samples. Example: detections 200 samples late give a raw mean of 200; after the shift they
    // sit at 0.
    TriggerScore raw = MatchEvents(beats, found, period);
    for (double& t : found) t -= raw.offset_mean;
    score.beats = MatchEvents(beats, found, period / 2);
    score.beats.offset_mean += raw.offset_mean;
  }

  const std::size_t n = score.samples;
  const double slice_hz = input.rate / slice_period;
  // For each channel, before is the artifact put into the input and after is what the correction
  // left of it, both measured against the clean signal. Each residual is the ratio of power after
  // to power before and is 0 when the input had none. pulse_left keeps its default when the heart
  // is off or the channel's true peak is not positive.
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
    if (heart && pulse_peaks[c] > 0)
      channel.pulse_left =
          LockedPeak(BandPass(after, input.rate, 0.5, 40), beats, std::size_t(beat_length)) /
          pulse_peaks[c];
    score.channels.push_back(channel);
  }
  return score;
}

// Scores a pulse correction only where it acts: inside windows around the true beats. The
// beat-locked pulse is measured before and after correction, relative to each channel's true peak.
// The input and the corrected signal are each correlated with the clean signal over those windows.
// The recording must contain heart beats.
ObsRunScore ScoreObsRun(const ObsRunFiles& files) {
  std::ifstream truth_file(files.truth);
  if (!truth_file) throw std::runtime_error("cannot read " + files.truth);
  const nlohmann::json truth = nlohmann::json::parse(truth_file);
  const Channels input = ReadChannels(files.input);
  const Channels clean = ReadChannels(files.clean);
  const Channels corrected = ReadChannels(files.corrected);
  if (input.data.empty() || input.data.size() != corrected.data.size() ||
      clean.data.size() != input.data.size() || corrected.data[0].size() != input.data[0].size() ||
      clean.data[0].size() != input.data[0].size())
    throw std::runtime_error(
        "the corrected recording does not have the input's channels and samples");
  if (!truth.at("heart").at("enabled").get<bool>())
    throw std::runtime_error(files.truth + ": the recording has no heart beats");
  std::vector<double> beats = truth.at("heart").at("beat_onsets").get<std::vector<double>>();
  std::sort(beats.begin(), beats.end());
  const auto peaks = truth.at("heart").at("channel_peaks_uv").get<std::vector<double>>();
  const std::size_t n = input.data[0].size();
  const double beat_length =
      truth.at("heart").at("beat_length_ms").get<double>() * input.rate / 1000;
  if (peaks.size() != input.data.size() || !(beat_length >= 1 && beat_length <= n))
    throw std::runtime_error(files.truth + ": the heart pulses do not fit the recording");
  // The samples the correction works on: from pre_ms before to post_ms after every beat.
  std::vector<bool> inside(n, false);
  // Example: at 5000 Hz with pre 100 ms and post 500 ms, a beat at 1000.4 marks samples 501 to
  // 3500. Windows that run past either end of the recording are clipped.
  const double pre = files.pre_ms * input.rate / 1000, post = files.post_ms * input.rate / 1000;
  for (double b : beats)
    for (double k = std::ceil(b - pre); k <= b + post; ++k)
      if (k >= 0 && k < double(n)) inside[std::size_t(k)] = true;
  ObsRunScore score;
  score.beats = beats.size();
  for (std::size_t c = 0; c < input.data.size(); ++c) {
    std::vector<double> before(n), after(n), truth_eeg(n), kept(n), given(n);
    for (std::size_t i = 0; i < n; ++i) {
      before[i] = double(input.data[c][i]) - clean.data[c][i];
      after[i] = double(corrected.data[c][i]) - clean.data[c][i];
      truth_eeg[i] = clean.data[c][i];
      kept[i] = corrected.data[c][i];
      given[i] = input.data[c][i];
    }
    ObsChannelScore channel;
    if (peaks[c] > 0) {
      channel.pulse_before =
          LockedPeak(BandPass(before, input.rate, 0.5, 40), beats, std::size_t(beat_length)) /
          peaks[c];
      channel.pulse_after =
          LockedPeak(BandPass(after, input.rate, 0.5, 40), beats, std::size_t(beat_length)) /
          peaks[c];
    }
    // Each whole signal is filtered first and only then cut to the window samples, so the filter
    // never sees the gaps between windows.
    const std::vector<double> clean_band = BandPass(truth_eeg, input.rate, 0.5, 40);
    const std::vector<double> kept_band = BandPass(kept, input.rate, 0.5, 40);
    const std::vector<double> given_band = BandPass(given, input.rate, 0.5, 40);
    std::vector<double> x, y, z;
    for (std::size_t i = 0; i < n; ++i)
      if (inside[i]) {
        x.push_back(clean_band[i]);
        y.push_back(kept_band[i]);
        z.push_back(given_band[i]);
      }
    channel.correlation_before = Correlation(z, x);
    channel.correlation_after = Correlation(y, x);
    score.channels.push_back(channel);
  }
  return score;
}

}  // namespace zr::synth
