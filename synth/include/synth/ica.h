// Mixtures for temporal ICA: a few independent sources of different kinds mixed into more
// channels by a random matrix, plus sensor noise, with the truth beside them.
//
// Source k is, by k mod 4: a sine, a square wave, a sawtooth, or super-Gaussian (Laplacian)
// noise; each has mean zero and unit variance over the recording, and the periodic ones have
// frequencies that share no low harmonics. The recording is
//   x = source_uv * (mixing s) + noise_uv * n,
// n white Gaussian per channel; with average_reference the mean over the channels is then
// subtracted at every sample, and `mixing` in the truth is the referenced matrix.
//
// With reference channels the last source is a heart-like waveform (a sharp beat with small
// waves before and after it, 66 per minute) and a reference data set is written beside the
// mixture: its first channel that source plus noise, the others noise alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synth/eeg.h"

namespace zr::synth {

struct IcaSettings {
  unsigned channels = 8;
  unsigned sources = 4;
  double rate_hz = 250.0;
  double seconds = 20.0;
  double source_uv = 10.0;  // the sources' RMS in microvolts before mixing
  double noise_uv = 0.2;    // RMS of the sensor noise of every channel
  bool average_reference = false;
  unsigned reference_channels = 0;  // 0: no reference data set
  double reference_noise_uv = 2.0;  // RMS of the noise of every reference channel
  uint64_t seed = 1;
};

struct IcaMixture {
  IcaSettings settings;
  uint32_t samples = 0;
  std::vector<std::string> kinds;  // per source
  std::vector<double> sources;     // source-major (k x samples), unit variance
  std::vector<double> mixing;      // channels x sources, row-major, as applied
  std::vector<float> recording;    // channel-major, microvolts
  std::vector<float> reference;    // reference channels, channel-major, microvolts
  int reference_source = -1;       // the source the first reference channel copies
};

// Throws std::invalid_argument naming the first setting that cannot make a mixture.
void CheckIcaSettings(const IcaSettings& settings);
IcaMixture GenerateIcaMixture(const IcaSettings& settings);

struct IcaFileNames {
  std::string recording, truth, reference;
};
// "mix.ctc" gives mix.ctc, mix_truth.json and mix_ref.ctc. The path must end in ".ctc".
IcaFileNames IcaFileNamesFor(const std::string& recording_path);
// Writes the recording, the reference data set when there is one, and the truth (kinds,
// sources, mixing matrix, noise level, the source the reference copies). Throws
// std::runtime_error when a file cannot be written; the files of this call are then removed.
IcaFileNames WriteIcaFiles(const IcaMixture& mixture, const std::string& recording_path,
                           SampleType type, SampleOrder order);

}  // namespace zr::synth
