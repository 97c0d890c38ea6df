// Scores a corrected recording against the truth of the synthetic recording it came from:
// the detected MR and heart-pulse triggers against the true onsets, the artifact left in
// the corrected signal, and how well the EEG itself was kept.
#pragma once

#include <string>
#include <vector>

namespace zr::synth {

struct TriggerScore {
  std::size_t truth = 0;     // true events in the recording
  std::size_t detected = 0;  // events in the trigger protocol
  std::size_t matched = 0;   // detections within half a period of a true event
  double offset_mean = 0;    // detected minus true, in samples
  double offset_sd = 0;      // spread of that offset, in samples
};

struct ChannelScore {
  double gradient_residual = 0;  // power at the slice harmonics, corrected / input
  double low_band_residual = 0;  // artifact power 0.5-15 Hz, corrected / input
  double correlation = 0;        // with the clean EEG, 1-40 Hz
  // With heart pulses: the largest magnitude of the error (corrected - clean, 0.5-40 Hz)
  // averaged over the beats, as a share of the channel's typical pulse peak. What the
  // correction leaves of the pulse stays locked to the beats; EEG it took does not.
  double pulse_left = 0;
};

struct ArtifactRunScore {
  double sampling_rate = 0;
  std::size_t samples = 0;
  unsigned volumes = 0, slices_per_volume = 0;
  TriggerScore slices, beats;
  std::vector<ChannelScore> channels;
};

struct ArtifactRunFiles {
  std::string truth;      // NAME_truth.json
  std::string input;      // NAME.ctc
  std::string clean;      // NAME_clean.ctc
  std::string corrected;  // the plug-in's corrected CTC
  std::string triggers;   // the plug-in's trigger protocol (PRT)
};

// Throws std::runtime_error with a readable message when a file is missing or does not fit.
ArtifactRunScore ScoreArtifactRun(const ArtifactRunFiles& files);

// A CTC file read whole, one float vector per channel; throws std::runtime_error naming the
// file when it cannot be read.
struct Channels {
  double rate = 0;
  std::vector<std::vector<float>> data;
};
Channels ReadChannels(const std::string& path);

// Pearson correlation of two series of the same length; 0 when either is constant.
double Correlation(const std::vector<double>& a, const std::vector<double>& b);

// The onsets (in microseconds) of a condition of a PRT file; empty when it is absent.
std::vector<double> ReadPrtCondition(const std::string& path, const std::string& condition);

// A recording cleaned of heart pulses (OBS) against the truth of the generated recording: the
// pulse locked to the true beats before and after, and, over the windows around the beats
// that the correction works on, the correlation with the clean EEG (0.5-40 Hz).
struct ObsRunFiles {
  std::string truth, input, clean, corrected;
  double pre_ms = 200, post_ms = 600;  // the correction's window around each beat
};
struct ObsChannelScore {
  double pulse_before = 0, pulse_after = 0;  // share of the channel's typical pulse peak
  double correlation_before = 0, correlation_after = 0;
};
struct ObsRunScore {
  std::size_t beats = 0;
  std::vector<ObsChannelScore> channels;
};
ObsRunScore ScoreObsRun(const ObsRunFiles& files);

}  // namespace zr::synth
