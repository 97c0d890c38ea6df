// zrsynth: writes synthetic data sets for tests, the demo and the benchmarks.
//
//   zrsynth eeg --out run1.ctc [options]   in-scanner EEG with its ground truth
//   zrsynth score --truth ... [files]        a corrected recording scored against that truth
//   zrsynth anatomy --out anat.npy [options]  a VMR with spherical VOIs, as the host reads them
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "synth/anatomy.h"
#include "synth/eeg.h"
#include "synth/evaluate.h"

namespace {

using namespace zr::synth;

struct EegCommand {
  EegSettings settings;
  std::string out;
  CLI::Option* gap = nullptr;  // not given: the mode's default
  std::string mode = "volume", type = "float", order = "channel";
};

void AddEegOptions(CLI::App& app, EegCommand& cmd) {
  EegSettings& s = cmd.settings;
  app.add_option("--out", cmd.out,
                 "Recording to write (must end in .ctc); NAME_clean.ctc and NAME_truth.json "
                 "are written beside it")
      ->required();
  app.add_option("--channels", s.channels, "Number of EEG channels")->capture_default_str();
  app.add_option("--rate", s.rate_hz, "Sampling rate in Hz (at least 100)")->capture_default_str();
  app.add_option("--seconds", s.seconds, "Length of the recording in seconds")
      ->capture_default_str();
  app.add_option("--mode", cmd.mode,
                 "volume: a quiet gap follows the slices of each volume; continuous: slices "
                 "back to back")
      ->check(CLI::IsMember({"volume", "continuous"}))
      ->capture_default_str();
  app.add_option("--slices", s.slices, "Slices per volume")->capture_default_str();
  app.add_option("--tr", s.tr_ms, "Volume repetition time in ms (slices x slice period + gap)")
      ->capture_default_str();
  cmd.gap =
      app.add_option("--gap", s.gap_ms,
                     "Quiet time in ms after the last slice of each volume (default: 500 in volume "
                     "mode, 0 in continuous mode; a few ms in continuous mode mark the volume "
                     "boundaries by a longer slice distance)");
  app.add_option("--lead-in", s.lead_in_ms, "Quiet time in ms before the first slice")
      ->capture_default_str();
  app.add_option("--lead-out", s.lead_out_ms,
                 "Least quiet time in ms after the last slice's activity (time left over is "
                 "added to it)")
      ->capture_default_str();
  app.add_option("--clock-ppm", s.clock_ppm,
                 "Scanner clock faster than the EEG clock by this many parts per million: slice "
                 "onsets drift across the sampling grid")
      ->capture_default_str();
  app.add_option("--jitter", s.jitter_samples,
                 "Random offset of each slice onset, uniform in +-this many samples")
      ->capture_default_str();
  app.add_option("--gradient-uv", s.gradient_uv,
                 "Peak of the slice waveform in microvolts at channel gain 1, before sampling "
                 "(gains lie in 0.5 to 1.5, either sign)")
      ->capture_default_str();
  app.add_flag("--bcg", s.heart, "Add heart-pulse (BCG) artifacts");
  app.add_option("--heart-rate", s.heart_bpm, "Mean heart rate in beats per minute")
      ->capture_default_str();
  app.add_option("--pulse-uv", s.pulse_uv,
                 "Peak of the strongest channel's heart pulse in microvolts (channels peak at 0.3 "
                 "to 1 times this; beats vary around it)")
      ->capture_default_str();
  app.add_option("--eeg-uv", s.eeg_uv, "RMS of the 1/f background in microvolts")
      ->capture_default_str();
  app.add_option("--alpha-uv", s.alpha_uv, "Alpha rhythm amplitude in microvolts")
      ->capture_default_str();
  app.add_option("--alpha-hz", s.alpha_hz, "Alpha rhythm frequency in Hz")->capture_default_str();
  app.add_option("--datatype", cmd.type,
                 "Sample type of both CTC files: float (float32) or int16 (scaled, one scale "
                 "per file)")
      ->check(CLI::IsMember({"float", "int16"}))
      ->capture_default_str();
  app.add_option("--ordering", cmd.order,
                 "Sample ordering: channel (all samples of a channel together) or time (all "
                 "channels of a sample together)")
      ->check(CLI::IsMember({"channel", "time"}))
      ->capture_default_str();
  app.add_option("--seed", s.seed, "Seed of the random generator: one seed, one data set")
      ->capture_default_str();
}

int RunEeg(EegCommand& cmd) {
  EegSettings& s = cmd.settings;
  s.acquisition = cmd.mode == "volume" ? Acquisition::kVolume : Acquisition::kContinuous;
  if (cmd.gap->count() == 0) s.gap_ms = DefaultGapMs(s.acquisition);
  const SampleType type = cmd.type == "float" ? SampleType::kFloat32 : SampleType::kInt16;
  const SampleOrder order =
      cmd.order == "channel" ? SampleOrder::kChannelMajor : SampleOrder::kTimeMajor;
  EegFileNamesFor(cmd.out);  // a bad name is refused before the work
  const EegRecording r = GenerateEeg(s);
  const EegFileNames names = WriteEegFiles(r, cmd.out, type, order);
  std::printf("wrote %s: recording, %u channels x %u samples at %g Hz, %s, %s\n",
              names.recording.c_str(), s.channels, r.samples, s.rate_hz,
              type == SampleType::kFloat32 ? "float32" : "int16",
              order == SampleOrder::kChannelMajor ? "channel-major" : "time-major");
  std::printf("wrote %s: clean EEG, same layout\n", names.clean.c_str());
  std::printf(
      "wrote %s: truth, %s mode, %u volumes x %u slices, slice period %.6g samples, %zu heart "
      "beats\n",
      names.truth.c_str(), AcquisitionName(s.acquisition), r.truth.volumes, s.slices,
      r.truth.slice_period_samples, r.truth.beat_onsets.size());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zrsynth: the report of the files written could not be printed\n");
    return 1;
  }
  return 0;
}

void AddScoreOptions(CLI::App& app, ArtifactRunFiles& files) {
  app.add_option("--truth", files.truth, "The recording's NAME_truth.json")->required();
  app.add_option("--input", files.input, "The recording given to the correction (NAME.ctc)")
      ->required();
  app.add_option("--clean", files.clean, "Its clean EEG (NAME_clean.ctc)")->required();
  app.add_option("--corrected", files.corrected, "The corrected recording (CTC)")->required();
  app.add_option("--triggers", files.triggers, "The trigger protocol written with it (PRT)")
      ->required();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int RunScore(const ArtifactRunFiles& files) {
  const ArtifactRunScore s = ScoreArtifactRun(files);
  std::vector<double> gradient, low, correlation, pulse;
  for (const auto& c : s.channels) {
    pulse.push_back(c.pulse_left);
    gradient.push_back(c.gradient_residual);
    low.push_back(c.low_band_residual);
    correlation.push_back(c.correlation);
  }
  const double slices_per_volume = s.slices_per_volume > 0 ? s.slices_per_volume : 1;
  std::printf("%-44s %12s %12s\n", "", "truth", "result");
  std::printf("%-44s %12u %12.4g\n", "volumes (triggers / slices per volume)", s.volumes,
              s.slices.detected / slices_per_volume);
  std::printf("%-44s %12zu %12zu\n", "slice triggers", s.slices.truth, s.slices.detected);
  std::printf("%-44s %12s %12zu\n", "  matched within half a slice", "", s.slices.matched);
  std::printf("%-44s %12s %12.3f\n", "  offset from true onset, mean (samples)", "",
              s.slices.offset_mean);
  std::printf("%-44s %12s %12.3f\n", "  offset spread, SD (samples)", "", s.slices.offset_sd);
  if (s.beats.truth > 0) {
    std::printf("%-44s %12zu %12zu\n", "heart beats", s.beats.truth, s.beats.detected);
    std::printf("%-44s %12s %12zu\n", "  matched", "", s.beats.matched);
    std::printf("%-44s %12s %12.3f\n", "  offset spread, SD (samples)", "", s.beats.offset_sd);
  }
  std::printf("%-44s %12s %12.3g\n", "gradient power left at slice harmonics", "",
              Median(gradient));
  if (s.beats.truth > 0) {
    std::printf("%-44s %12s %12.3g\n", "artifact power left 0.5-15 Hz", "", Median(low));
    std::printf("%-44s %12s %12.3g\n", "pulse left at the beats (share of its peak)", "",
                Median(pulse));
  }
  std::printf("%-44s %12s %12.4f\n", "correlation with clean EEG, 1-40 Hz", "",
              Median(correlation));
  std::printf("(figures per channel, median over %zu channels)\n", s.channels.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zrsynth: synthetic data sets for tests, the demo and the benchmarks"};
  app.require_subcommand(1);
  EegCommand eeg;
  CLI::App* eeg_app = app.add_subcommand(
      "eeg",
      "EEG recorded in an MR scanner: clean EEG (1/f noise, alpha rhythm) plus gradient "
      "artifacts of every slice and optional heart-pulse artifacts, with the clean signal and "
      "the truth (slice, volume and beat onsets in samples; the parameters) beside it");
  AddEegOptions(*eeg_app, eeg);
  ArtifactRunFiles score_files;
  CLI::App* score_app = app.add_subcommand(
      "score",
      "Score an artifact-corrected recording against the truth of the synthetic recording it "
      "was made from: triggers found, artifact left, EEG kept");
  AddScoreOptions(*score_app, score_files);
  AnatomySettings anatomy;
  std::string anatomy_out;
  CLI::App* anatomy_app = app.add_subcommand(
      "anatomy",
      "An anatomical volume (.npy, (z, y, x), |u1) with spherical regions, their VOI set "
      "(NAME_vois.zrc, the host's container) and the truth (NAME_truth.json)");
  anatomy_app->add_option("--out", anatomy_out, "Volume to write (must end in .npy)")->required();
  anatomy_app->add_option("--dim", anatomy.dim, "Voxels per axis")->capture_default_str();
  anatomy_app->add_option("--regions", anatomy.regions, "Number of regions")->capture_default_str();
  anatomy_app->add_option("--radius", anatomy.radius, "Region radius in voxels")
      ->capture_default_str();
  anatomy_app->add_option("--seed", anatomy.seed, "Random seed")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  try {
    if (eeg_app->parsed()) return RunEeg(eeg);
    if (score_app->parsed()) return RunScore(score_files);
    if (anatomy_app->parsed()) {
      WriteAnatomy(MakeAnatomy(anatomy), anatomy_out);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zrsynth: %s\n", e.what());
    return 1;
  }
  return 1;
}
