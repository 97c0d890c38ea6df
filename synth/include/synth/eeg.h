// Synthetic EEG recorded inside an MR scanner, with its ground truth.
//
// A recording is clean EEG (1/f noise and an alpha rhythm, in microvolts) plus the MR-gradient
// artifact of every slice and, optionally, the heart-pulse (BCG) artifact of every beat. The
// scanner acquires `slices` slices back to back, each `slice period` long, then waits `gap`
// before the next volume: TR = slices x slice period + gap. Volume mode has a quiet gap between
// volumes; continuous acquisition has none (gap 0 by default). Scanning starts after a quiet
// lead-in and leaves a quiet lead-out at the end.
//
// Times of the truth are in samples of the recording, counted from 0 (sample i lies at i / rate
// seconds), with a fractional part: the scanner's clock may run at a different rate than the
// EEG amplifier's, and slice onsets may carry a sub-sample jitter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::synth {

enum class Acquisition { kVolume, kContinuous };

struct EegSettings {
  unsigned channels = 8;
  double rate_hz = 5000.0;
  double seconds = 30.0;

  Acquisition acquisition = Acquisition::kVolume;
  unsigned slices = 20;   // per volume
  double tr_ms = 2000.0;  // volume onset to volume onset
  double gap_ms = 500.0;  // quiet time after a volume's last slice; see DefaultGapMs
  double lead_in_ms = 3000.0;
  // At least this; the time left over after the last volume adds to it.
  double lead_out_ms = 2000.0;
  double clock_ppm = 0.0;       // scanner clock faster than the EEG clock by this many ppm
  double jitter_samples = 0.0;  // slice onsets move by a uniform offset in +-this
  double gradient_uv = 3000.0;  // peak of the slice waveform at channel gain 1, before sampling

  bool heart = false;
  double heart_bpm = 66.0;  // mean heart rate
  double pulse_uv = 100.0;  // largest pulse: channels peak at 0.3 to 1 times this

  double eeg_uv = 15.0;    // RMS of the 1/f background of a typical channel
  double alpha_uv = 10.0;  // amplitude of the alpha rhythm of a typical channel
  double alpha_hz = 10.0;

  uint64_t seed = 1;
};

// The gap of a mode when none is given: half a second of quiet between volumes in volume
// mode, none in continuous acquisition.
double DefaultGapMs(Acquisition acquisition);
const char* AcquisitionName(Acquisition acquisition);

struct EegTruth {
  double slice_period_samples = 0.0;   // in EEG samples, after the clock difference
  double volume_period_samples = 0.0;  // TR in EEG samples
  double slice_active_ms = 0.0;        // gradient activity at the start of each slice
  unsigned volumes = 0;
  double lead_out_ms = 0.0;           // quiet after the end of the last slice's activity
  std::vector<double> slice_onsets;   // every slice of every volume, in order
  std::vector<double> volume_onsets;  // the first slice of each volume
  // Per channel, signed: the channel's artifact is gain x gradient_uv x the slice waveform.
  std::vector<double> gradient_gains;

  double beat_length_ms = 0.0;  // each beat's waveform lies within [onset, onset + length)
  std::vector<double> beat_onsets;
  std::vector<double> pulse_gains_uv;  // per channel: the peak magnitude of its typical beat

  std::vector<double> pink_rms_uv;  // per channel
  std::vector<double> alpha_uv;     // per channel
};

struct EegRecording {
  EegSettings settings;
  uint32_t samples = 0;
  // Channel-major (channel c, sample i at c x samples + i), in microvolts.
  std::vector<float> recording;
  std::vector<float> clean;
  EegTruth truth;
};

// Throws std::invalid_argument naming the first setting that cannot make a recording.
void CheckEegSettings(const EegSettings& settings);
EegRecording GenerateEeg(const EegSettings& settings);

enum class SampleType { kFloat32, kInt16 };
enum class SampleOrder { kChannelMajor, kTimeMajor };

struct EegFileNames {
  std::string recording, clean, truth;
};

// "run1.ctc" gives run1.ctc, run1_clean.ctc and run1_truth.json. The path must end in ".ctc".
EegFileNames EegFileNamesFor(const std::string& recording_path);

// Writes the recording, the clean signal (same layout) and the truth. int16 files carry one
// scale for all channels of a file (and offset 0), so their raw values stay in one unit. Throws
// std::runtime_error when a file cannot be written; the files of this call are then removed.
EegFileNames WriteEegFiles(const EegRecording& recording, const std::string& recording_path,
                           SampleType type, SampleOrder order);

}  // namespace zr::synth
