// zrsynth: writes synthetic data sets for tests, the demo and the benchmarks.
//
//   zrsynth eeg --out run1.ctc [options]   in-scanner EEG with its ground truth
//   zrsynth score --truth ... [files]        a corrected recording scored against that truth
//   zrsynth anatomy --out anat.npy [options]  a VMR with spherical VOIs, as the host reads them
//   zrsynth ica --out mix.ctc [options]      independent sources mixed into channels, with truth
//   zrsynth vtc --out run.vtc [options]      a VTC with coupled regions, its VOIs and truth
//   zrsynth asl --out asl.fmr [options]      an ASL series from known flows, calibration, truth
//   zrsynth asl-summary --truth T [--rcbf F] [--acbf F]   generated against recovered per region
//   zrsynth asl-vtc --dir D                 the VTCs the host script makes from the ASL FMRs
//   zrsynth mlr --out base [options]         studies for the regression plug-in, with truth
//   zrsynth mdss --out base [options]        labelled maps for the similarity plot, with truth
//   zrsynth mdss-summary --transcript ...    distances within and between classes of its plots
//   zrsynth fieldmap --out base [options]    wrapped phase, magnitude, real and imaginary
//                                            images of a known field, with truth; with
//                                            --epi-volumes an EPI it distorts, too
//   zrsynth fieldmap-summary --base B --corrected F.fmr [--targets T]   the corrected EPI's
//                                            error beside the distorted one's, against the
//                                            undistorted truth
//   zrsynth rpe --out pair.fmr [options]     two scans with opposite phase encoding, true field
//   zrsynth rpe-score --truth T --map M [--targets T]   a saved displacement map against the
//                                            true field
//   zrsynth head-points --out head.sfh       a registered SFH file of EEG head points, truth
//   zrsynth score-granger / score-ica / score-obs / score-ccd / score-mlr
//                                            a plug-in's outputs judged against the truth

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "scoring_commands.h"
#include "synth/anatomy.h"
#include "synth/asl.h"
#include "synth/beats.h"
#include "synth/eeg.h"
#include "synth/evaluate.h"
#include "synth/fieldmap.h"
#include "synth/glm.h"
#include "synth/ica.h"
#include "synth/mdss.h"
#include "synth/mlr.h"
#include "synth/rpe.h"
#include "synth/targets.h"
#include "synth/scorecard.h"
#include "synth/vtc.h"

namespace {

using namespace zr::synth;

// Values of the eeg subcommand. Numeric options land directly in settings during parsing. Mode,
// type, order and beats stay strings that RunEeg converts afterwards; their option checks allow
// only the listed words.
struct EegCommand {
  EegSettings settings;
  std::string out;
  CLI::Option* gap = nullptr;  // not given: the mode's default
  std::string mode = "volume", type = "float", order = "channel";
  std::string beats;  // unit of the beat protocol; empty: none
};

// Binds each option to a field of cmd, so cmd must stay alive through parsing and RunEeg, as
// main's local does. capture_default_str lets the help show each field's value before parsing,
// which is its default.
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
  // The option pointer is kept, and no default is captured, because the gap's default depends on
  // --mode. RunEeg asks the pointer whether --gap was given.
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
  // There is no default: when left empty, no beat protocol is written. RunEeg refuses it without
  // --bcg.
  app.add_option("--beats-prt", cmd.beats,
                 "Also write the true heart beats (--bcg) as NAME_beats.prt, one condition "
                 "\"HeartPulseTriggers\", each beat at its nearest sample, in microseconds "
                 "(usec), milliseconds (msec) or samples counted from 1 (samples: \"Volumes\")")
      ->check(CLI::IsMember({"usec", "msec", "samples"}));
}

// Resolves the string options, fills a missing gap, and refuses an inconsistent request or an
// unwritable folder. It then generates the recording, writes its files and an optional beat
// protocol, and reports each file. The status is 0 only when that report reached stdout.
int RunEeg(EegCommand& cmd) {
  EegSettings& s = cmd.settings;
  // --mode admits only "volume" or "continuous", so anything but "volume" means continuous.
  s.acquisition = cmd.mode == "volume" ? Acquisition::kVolume : Acquisition::kContinuous;
  // count() is zero only when --gap was absent, so an explicit --gap 0 stays 0 rather than taking
  // the mode's default.
  if (cmd.gap->count() == 0) s.gap_ms = DefaultGapMs(s.acquisition);
  const SampleType type = cmd.type == "float" ? SampleType::kFloat32 : SampleType::kInt16;
  const SampleOrder order =
      cmd.order == "channel" ? SampleOrder::kChannelMajor : SampleOrder::kTimeMajor;
  // Beat onsets exist only with heart pulses, so this check comes before any generation.
  if (!cmd.beats.empty() && !s.heart)
    throw std::invalid_argument("--beats-prt needs heart beats (--bcg)");
  // A bad name or a folder that cannot take the files is refused before the work.
  const EegFileNames planned = EegFileNamesFor(cmd.out);
  // The recording, clean copy and truth may land in different folders, so each folder is tested
  // for write permission. A bare file name has an empty parent, which stands for the current
  // directory.
  for (const std::string* path : {&planned.recording, &planned.clean, &planned.truth}) {
    const std::filesystem::path folder = std::filesystem::path(*path).parent_path();
    if (access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
      throw std::runtime_error("cannot write " + *path + ": " + std::strerror(errno));
  }
  // Generation starts only after every check has passed, so a refused run writes nothing.
  const EegRecording r = GenerateEeg(s);
  // The returned names are the files actually written, and the report prints them.
  const EegFileNames names = WriteEegFiles(r, cmd.out, type, order);
  std::string beats;
  if (!cmd.beats.empty()) {
    // "samples" maps to PrtTime::Volumes; the option's help says beats are then counted in samples
    // from 1.
    const PrtTime unit = cmd.beats == "usec"   ? PrtTime::Usec
                         : cmd.beats == "msec" ? PrtTime::Msec
                                               : PrtTime::Volumes;
    beats = WriteBeatProtocol(r, cmd.out, unit);
  }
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
  if (!beats.empty())
    std::printf("wrote %s: the %zu beats as protocol condition \"%s\", %s\n", beats.c_str(),
                r.truth.beat_onsets.size(), kBeatCondition, cmd.beats.c_str());
  // The files are already written by now. A failed flush or a stream error on stdout still gives
  // status 1 and a message on stderr, so a caller reading the report can tell it was lost.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zrsynth: the report of the files written could not be printed\n");
    return 1;
  }
  return 0;
}

// Values of the ica subcommand. type stays the string "float" or "int16", as its option check
// allows, until RunIca reads it.
struct IcaCommand {
  IcaSettings settings;
  std::string out, type = "float";
};

void AddIcaOptions(CLI::App& app, IcaCommand& cmd) {
  IcaSettings& s = cmd.settings;
  app.add_option("--out", cmd.out,
                 "Mixture to write (must end in .ctc); NAME_truth.json is written beside it")
      ->required();
  app.add_option("--channels", s.channels, "Number of channels")->capture_default_str();
  app.add_option("--sources", s.sources,
                 "Number of sources (sine, square, sawtooth, Laplacian noise, in turn)")
      ->capture_default_str();
  app.add_option("--rate", s.rate_hz, "Sampling rate in Hz")->capture_default_str();
  app.add_option("--seconds", s.seconds, "Length in seconds")->capture_default_str();
  app.add_option("--source-uv", s.source_uv, "RMS of every source in microvolts")
      ->capture_default_str();
  app.add_option("--noise-uv", s.noise_uv, "RMS of the sensor noise of every channel")
      ->capture_default_str();
  app.add_flag("--average-reference", s.average_reference,
               "Subtract the mean over the channels at every sample (rank one below the channels)");
  app.add_option("--reference", s.reference_channels,
                 "Reference channels: the last source becomes a heart-like waveform, and "
                 "NAME_ref.ctc holds it plus noise in its first channel, noise in the others")
      ->capture_default_str();
  app.add_option("--reference-noise-uv", s.reference_noise_uv,
                 "RMS of the noise of every reference channel")
      ->capture_default_str();
  app.add_option("--datatype", cmd.type, "Sample type: float (float32) or int16 (scaled)")
      ->check(CLI::IsMember({"float", "int16"}))
      ->capture_default_str();
  app.add_option("--seed", s.seed, "Seed of the random generator")->capture_default_str();
}

// Writes the mixture under the recording name IcaFileNamesFor derives from --out, always
// channel-major, and prints one line per file. The reference line appears only with reference
// channels. The status reflects only whether stdout could be flushed.
int RunIca(const IcaCommand& cmd) {
  const IcaFileNames planned = IcaFileNamesFor(cmd.out);
  const IcaMixture mixture = GenerateIcaMixture(cmd.settings);
  const SampleType type = cmd.type == "float" ? SampleType::kFloat32 : SampleType::kInt16;
  const IcaFileNames names =
      WriteIcaFiles(mixture, planned.recording, type, SampleOrder::kChannelMajor);
  std::printf("wrote %s: %u sources mixed into %u channels x %u samples at %g Hz, %s%s\n",
              names.recording.c_str(), cmd.settings.sources, cmd.settings.channels, mixture.samples,
              cmd.settings.rate_hz, cmd.type == "float" ? "float32" : "int16",
              cmd.settings.average_reference ? ", average-referenced" : "");
  if (cmd.settings.reference_channels > 0)
    std::printf("wrote %s: %u reference channels, the first a noisy copy of source %d\n",
                names.reference.c_str(), cmd.settings.reference_channels, mixture.reference_source);
  std::printf("wrote %s: truth (kinds, sources, mixing matrix, noise level)\n",
              names.truth.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The five files of one corrected run plus an optional targets path. An empty path prints the
// table without target columns and gives status 0.
struct ScoreCommand {
  ArtifactRunFiles files;
  std::string targets;
};

void AddScoreOptions(CLI::App& app, ScoreCommand& cmd) {
  ArtifactRunFiles& files = cmd.files;
  app.add_option("--truth", files.truth, "The recording's NAME_truth.json")->required();
  app.add_option("--input", files.input, "The recording given to the correction (NAME.ctc)")
      ->required();
  app.add_option("--clean", files.clean, "Its clean EEG (NAME_clean.ctc)")->required();
  app.add_option("--corrected", files.corrected, "The corrected recording (CTC)")->required();
  app.add_option("--triggers", files.triggers, "The trigger protocol written with it (PRT)")
      ->required();
  app.add_option("--targets", cmd.targets,
                 "Targets for the figures (lines of FIGURE >= BOUND or FIGURE <= BOUND, then what "
                 "it means): each figure gets its target and a mark, and the exit status is 1 "
                 "when a mark is not ok");
}

// Sorts a copy. For an even count it returns the upper of the two middle values: {1, 2, 3, 4}
// gives 3, not 2.5. An empty vector gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Turns a run's score into scorecard rows. Each row's first field is the figure name a targets
// file refers to; rows with an empty figure (the raw counts) cannot carry a target. Per-channel
// figures are reduced to their median over the channels.
std::vector<ScoreRow> ScoreRows(const ArtifactRunScore& s) {
  std::vector<double> gradient, low, correlation, pulse;
  for (const auto& c : s.channels) {
    pulse.push_back(c.pulse_left);
    gradient.push_back(c.gradient_residual);
    low.push_back(c.low_band_residual);
    correlation.push_back(c.correlation);
  }
  // A zero whole gives a share of 0 instead of a division by zero.
  const auto share = [](size_t part, size_t whole) { return whole ? double(part) / whole : 0.0; };
  // A score without slices per volume is divided by 1 instead. Example: 240 detected slices at 20
  // per volume show 12 in the result column, beside the true volume count.
  const double slices_per_volume = s.slices_per_volume > 0 ? s.slices_per_volume : 1;
  // slices_extra is detected minus matched, with matched capped at detected so the difference
  // never drops below zero: 245 detected and 238 matched give 7.
  std::vector<ScoreRow> rows = {
      {"volumes", "volumes (triggers / slices per volume)", std::to_string(s.volumes),
       s.slices.detected / slices_per_volume, "%.4g"},
      {"", "slice triggers", std::to_string(s.slices.truth), double(s.slices.detected), "%.0f"},
      {"slices_matched", "  matched within half a slice, share", "",
       share(s.slices.matched, s.slices.truth), "%.4f"},
      {"slices_extra", "  not matched to a slice", "",
       double(s.slices.detected - std::min(s.slices.matched, s.slices.detected)), "%.0f"},
      {"slice_offset_mean", "  offset from true onset, mean (samples)", "", s.slices.offset_mean,
       "%.3f"},
      {"slice_offset_sd", "  offset spread, SD (samples)", "", s.slices.offset_sd, "%.3f"}};
  // The beat rows here, and the band and pulse rows below, appear only when the truth has heart
  // beats. A targets file naming beats_matched therefore throws in PrintScorecard for a run
  // without beats.
  if (s.beats.truth > 0) {
    rows.push_back(
        {"", "heart beats", std::to_string(s.beats.truth), double(s.beats.detected), "%.0f"});
    rows.push_back(
        {"beats_matched", "  matched, share", "", share(s.beats.matched, s.beats.truth), "%.4f"});
    rows.push_back(
        {"beat_offset_sd", "  offset spread, SD (samples)", "", s.beats.offset_sd, "%.3f"});
  }
  rows.push_back(
      {"gradient_left", "gradient power left at slice harmonics", "", Median(gradient), "%.3g"});
  if (s.beats.truth > 0) {
    rows.push_back({"low_band_left", "artifact power left 0.5-15 Hz", "", Median(low), "%.3g"});
    rows.push_back(
        {"pulse_left", "pulse left at the beats (share of its peak)", "", Median(pulse), "%.3g"});
  }
  rows.push_back(
      {"correlation", "correlation with clean EEG, 1-40 Hz", "", Median(correlation), "%.4f"});
  return rows;
}

// Returns PrintScorecard's status: 0 without targets or with all met, 1 when one is missed. The
// footnote says how many channels the medians span.
int RunScore(const ScoreCommand& cmd) {
  const ArtifactRunScore s = ScoreArtifactRun(cmd.files);
  return PrintScorecard(
      ScoreRows(s), cmd.targets,
      "(figures per channel, median over " + std::to_string(s.channels.size()) + " channels)");
}

// The grid and its place in VMR coordinates, as three comma-separated numbers each.
void AddBoxOptions(CLI::App& app, std::vector<int>& dims, std::vector<int>& start) {
  // expected(3) with a comma delimiter takes one argument such as --dims 12,12,8. Three values are
  // needed because the run functions copy them into three-element settings arrays.
  app.add_option("--dims", dims, "Grid voxels along x, y and z")
      ->expected(3)
      ->delimiter(',')
      ->capture_default_str();
  app.add_option("--start", start, "Box start in VMR coordinates (x, y, z)")
      ->expected(3)
      ->delimiter(',')
      ->capture_default_str();
}

// dims and start are vectors so CLI11 can fill them; RunVtc copies them into the settings. Their
// defaults are a 12 x 12 x 8 grid whose box starts at VMR voxel 60 on each axis.
struct VtcCommand {
  VtcSettings settings;
  std::string out;
  std::vector<int> dims{12, 12, 8}, start{60, 60, 60};
  std::string type = "float";
};

void AddVtcOptions(CLI::App& app, VtcCommand& cmd) {
  VtcSettings& s = cmd.settings;
  app.add_option("--out", cmd.out,
                 "VTC to write (must end in .vtc); NAME_vois.zrc, NAME_truth.json and, with a "
                 "protocol, NAME.prt are written beside it")
      ->required();
  AddBoxOptions(app, cmd.dims, cmd.start);
  app.add_option("--volumes", s.volumes, "Number of volumes")->capture_default_str();
  app.add_option("--resolution", s.resolution, "VTC voxel edge in VMR voxels")
      ->capture_default_str();
  app.add_option("--tr", s.tr_ms, "Repetition time in ms")->capture_default_str();
  // --version 2 needs --datatype int16 as well, since MakeVtc's checks refuse float data for
  // version 2.
  app.add_option("--version", s.version, "VTC file version: 2 (16-bit data) or 3")
      ->capture_default_str();
  app.add_option("--datatype", cmd.type, "Values: float or int16 (unsigned, below 32768)")
      ->check(CLI::IsMember({"float", "int16"}))
      ->capture_default_str();
  app.add_option("--protocol", s.protocol,
                 "Linked protocol: none, or alternating Rest and Task blocks as a PRT in volumes "
                 "or msec")
      ->check(CLI::IsMember({"none", "volumes", "msec"}))
      ->capture_default_str();
  app.add_option("--block", s.block, "Protocol block length in volumes")->capture_default_str();
  app.add_flag("--talairach", s.talairach, "Write the VOIs in Talairach coordinates");
  app.add_option("--ar", s.ar, "AR(1) coefficient of every series")->capture_default_str();
  app.add_option("--coupling", s.coupling,
                 "Coefficient with which Driving drives Reference and Reference drives Driven")
      ->capture_default_str();
  app.add_option("--lag", s.lag, "Lag of both couplings in volumes")->capture_default_str();
  app.add_option("--radius", s.radius, "Region radius in grid voxels")->capture_default_str();
  app.add_option("--baseline", s.baseline, "Signal baseline")->capture_default_str();
  app.add_option("--drift", s.drift, "Linear drift per volume")->capture_default_str();
  app.add_option("--amplitude", s.amplitude, "Standard deviation scale of the series and noise")
      ->capture_default_str();
  app.add_option("--seed", s.seed, "Random seed")->capture_default_str();
}

// Copies the box into the settings and maps --datatype to float_data, then builds and writes the
// data set. A failed check in MakeVtc or a failed write throws to main, which reports it with
// status 1.
int RunVtc(VtcCommand& cmd) {
  VtcSettings& s = cmd.settings;
  std::copy(cmd.dims.begin(), cmd.dims.end(), s.dims);
  std::copy(cmd.start.begin(), cmd.start.end(), s.start);
  s.float_data = cmd.type == "float";
  const SynthVtc vtc = MakeVtc(s);
  WriteSynthVtc(vtc, cmd.out);
  std::printf("wrote %s: %d x %d x %d voxels of %d volumes, version %d, %s\n", cmd.out.c_str(),
              s.dims[0], s.dims[1], s.dims[2], s.volumes, s.version,
              s.float_data ? "float" : "16-bit");
  return 0;
}

// Box handled as for VtcCommand, with a default 6 x 5 x 4 grid starting at 60, 60, 60.
struct MlrCommand {
  MlrSettings settings;
  std::string out;
  std::vector<int> dims{6, 5, 4}, start{60, 60, 60};
};

void AddMlrOptions(CLI::App& app, MlrCommand& cmd) {
  MlrSettings& s = cmd.settings;
  app.add_option("--out", cmd.out,
                 "Base name: BASE_s<i>.vtc and BASE_s<i>.sdm per study, BASE.prt, "
                 "BASE_vois.zrc, BASE_tal_vois.zrc, BASE_mask.zrc and BASE_truth.json")
      ->required();
  app.add_option("--studies", s.studies, "Number of studies")->capture_default_str();
  app.add_option("--volumes", s.volumes, "Volumes per study")->capture_default_str();
  app.add_option("--predictors", s.predictors, "Predictors per study, besides the constant")
      ->capture_default_str();
  AddBoxOptions(app, cmd.dims, cmd.start);
  app.add_option("--resolution", s.resolution, "VTC voxel edge in VMR voxels")
      ->capture_default_str();
  app.add_option("--baseline", s.baseline, "Mean voxel baseline")->capture_default_str();
  app.add_option("--noise", s.noise, "Standard deviation of the voxel noise")
      ->capture_default_str();
  app.add_option("--seed", s.seed, "Random seed")->capture_default_str();
}

// Copies the box into the settings, then builds and writes every study under the base name before
// reporting.
int RunMlr(MlrCommand& cmd) {
  MlrSettings& s = cmd.settings;
  std::copy(cmd.dims.begin(), cmd.dims.end(), s.dims);
  std::copy(cmd.start.begin(), cmd.start.end(), s.start);
  WriteMlr(MakeMlr(s), cmd.out);
  std::printf("wrote %s: %d studies of %d x %d x %d voxels, %d volumes, %d predictors\n",
              cmd.out.c_str(), s.studies, s.dims[0], s.dims[1], s.dims[2], s.volumes, s.predictors);
  return 0;
}

// Box handled as for VtcCommand, with a default 6 x 5 x 4 grid starting at 100, 100, 100.
struct MdssCommand {
  MdssSettings settings;
  std::string out;
  std::vector<int> dims{6, 5, 4}, start{100, 100, 100};
};

void AddMdssOptions(CLI::App& app, MdssCommand& cmd) {
  MdssSettings& s = cmd.settings;
  app.add_option("--out", cmd.out,
                 "Base name: BASE_study.vmp, BASE_trial.vmp, BASE_study.smp, BASE_trial.smp, "
                 "BASE_vois.zrc, BASE_pois.zrc, BASE_mask.zrc, BASE_mesh.npy and BASE_truth.json")
      ->required();
  app.add_option("--studies", s.studies, "Number of studies")->capture_default_str();
  app.add_option("--classes", s.classes, "Number of classes")->capture_default_str();
  AddBoxOptions(app, cmd.dims, cmd.start);
  app.add_option("--resolution", s.resolution, "Map voxel edge in VMR voxels")
      ->capture_default_str();
  app.add_option("--vertices", s.vertices, "Vertices of the mesh and its surface maps")
      ->capture_default_str();
  app.add_option("--class-weight", s.classWeight, "Scale of the class patterns")
      ->capture_default_str();
  app.add_option("--study-weight", s.studyWeight, "Scale of the study patterns")
      ->capture_default_str();
  app.add_option("--noise", s.noise, "Standard deviation of every map's own noise")
      ->capture_default_str();
  app.add_option("--seed", s.seed, "Random seed")->capture_default_str();
}

// ar holds one or two coefficients, by default a single 0.4; RunGlm takes their count as the AR
// order.
struct GlmCommand {
  GlmSettings settings;
  std::string out, type = "float";
  std::vector<int> dims{32, 32, 16};
  std::vector<double> ar{0.4};
};

void AddGlmOptions(CLI::App& app, GlmCommand& cmd) {
  GlmSettings& s = cmd.settings;
  app.add_option("--out", cmd.out,
                 "NAME.fmr (an FMR/STC pair) or NAME.vtc (a VTC and NAME_vmr.npy); NAME.glm and "
                 "NAME_truth.json beside it")
      ->required();
  // Unlike AddBoxOptions there is no --start; only the grid size is set here.
  app.add_option("--dims", cmd.dims, "Grid voxels along x, y and z (slices)")
      ->expected(3)
      ->delimiter(',')
      ->capture_default_str();
  app.add_option("--volumes", s.volumes, "Number of volumes")->capture_default_str();
  app.add_option("--type", cmd.type, "Samples: float or int16")
      ->check(CLI::IsMember({"float", "int16"}))
      ->capture_default_str();
  // expected(1, 2) with a comma accepts --ar 0.4 or --ar 0.5,-0.2.
  app.add_option("--ar", cmd.ar, "AR coefficients of the noise: one (AR(1)) or two (AR(2))")
      ->expected(1, 2)
      ->delimiter(',')
      ->capture_default_str();
  app.add_option("--block", s.block, "Box-car half period in volumes")->capture_default_str();
  app.add_option("--effect", s.effect, "Effect of the active blocks in signal units")
      ->capture_default_str();
  app.add_option("--noise", s.noise, "Standard deviation of the noise innovations")
      ->capture_default_str();
  app.add_option("--baseline", s.baseline, "Signal baseline")->capture_default_str();
  app.add_flag("--percent", s.percent, "Fit the GLM on percent-signal-change data");
  app.add_option("--resolution", s.resolution, "VTC voxel edge in VMR voxels")
      ->capture_default_str();
  app.add_option("--seed", s.seed, "Random seed")->capture_default_str();
}

// Copies the box into the settings, then builds and writes all maps and their companions under the
// base name.
int RunMdss(MdssCommand& cmd) {
  MdssSettings& s = cmd.settings;
  std::copy(cmd.dims.begin(), cmd.dims.end(), s.dims);
  std::copy(cmd.start.begin(), cmd.start.end(), s.start);
  WriteMdss(MakeMdss(s), cmd.out);
  std::printf("wrote %s: %d studies x %d classes, maps of %d x %d x %d voxels and %d vertices\n",
              cmd.out.c_str(), s.studies, s.classes, s.dims[0], s.dims[1], s.dims[2], s.vertices);
  return 0;
}

struct MdssSummaryCommand {
  std::string transcript, truth, maps;
};

// Prints every plot's summary before deciding, so all plots show even after one fails. The status
// is 1 when any plot's classes do not separate, and a transcript without a plot of all maps is an
// error.
int RunMdssSummary(const MdssSummaryCommand& cmd) {
  const auto summaries = SummariseMdss(cmd.transcript, cmd.truth, cmd.maps);
  if (summaries.empty()) throw std::runtime_error(cmd.transcript + " holds no plot of all maps");
  bool separate = true;
  for (const auto& s : summaries) {
    std::printf("%s: %d maps, mean distance within classes %.4g, between classes %.4g: %s\n",
                s.title.c_str(), s.points, s.within, s.between,
                s.Separates() ? "classes separate" : "classes do not separate");
    separate = separate && s.Separates();
  }
  return separate ? 0 : 1;
}

// With --ar 0.5,-0.2 the order is 2 and both coefficients are used; with one value the second is
// set to 0.
int RunGlm(GlmCommand& cmd) {
  GlmSettings& s = cmd.settings;
  std::copy(cmd.dims.begin(), cmd.dims.end(), s.dims);
  s.floatData = cmd.type == "float";
  s.order = int(cmd.ar.size());
  s.ar[0] = cmd.ar[0];
  s.ar[1] = s.order == 2 ? cmd.ar[1] : 0.0;
  // The output kind follows the suffix alone: "run.vtc" gives a VTC, any other name the FMR form.
  // The name must be longer than ".vtc" to count as one.
  const bool vtc = cmd.out.size() > 4 && cmd.out.substr(cmd.out.size() - 4) == ".vtc";
  s.format = vtc ? "vtc" : "fmr";
  WriteGlm(MakeGlm(s), cmd.out);
  std::printf("wrote %s: %d x %d x %d voxels of %d volumes, %s, AR(%d) noise, with its GLM\n",
              cmd.out.c_str(), s.dims[0], s.dims[1], s.dims[2], s.volumes, cmd.type.c_str(),
              s.order);
  return 0;
}

// Only field_rms and map_error can take targets, since the voxel count has an empty figure. The
// footnote names the map and, with --negated, marks it as the second dataset's.
int RunRpeScore(const std::string& truth, const std::string& map, bool negated,
                const std::string& targets) {
  const RpeMapScore s = ScoreRpeMap(truth, map, negated);
  return PrintScorecard(
      {{"", "voxels scored (inside the head)", "", double(s.voxels), "%.0f"},
       {"field_rms", "true displacement, RMS (voxels)", "", s.uncorrected, "%.3f"},
       {"map_error", "saved map against it, RMS error (voxels)", "", s.error, "%.3f"}},
      targets,
      "(" + map + (negated ? ", the second dataset's map" : "") +
          ", away from the first and last three rows along the phase-encoding axis)");
}

int RunFieldmapSummary(const std::string& base, const std::string& corrected,
                       const std::string& targets) {
  // Example: a distorted error of 2.0 and a corrected error of 0.5 give a ratio of 0.25; both zero
  // give 0. A smaller ratio means more of the distortion's error was removed.
  const FieldmapScore s = ScoreFieldmapCorrection(base, corrected);
  // Without a distortion to undo, any error left is infinitely worse than none.
  const double ratio = s.distortedError > 0   ? s.correctedError / s.distortedError
                       : s.correctedError > 0 ? HUGE_VAL
                                              : 0.0;
  // This line prints before the table, even when PrintScorecard then throws on a target that names
  // an unknown figure.
  std::printf("EPI %d x %d x %d, %d volumes; %zu voxels of the object per volume\n", s.dims[0],
              s.dims[1], s.dims[2], s.volumes, s.inside);
  return PrintScorecard({{"distorted_error", "distorted EPI against the truth, mean |error|", "",
                          s.distortedError, "%.3f"},
                         {"corrected_error", "corrected EPI against the truth, mean |error|", "",
                          s.correctedError, "%.3f"},
                         {"error_ratio", "corrected / distorted", "", ratio, "%.3f"}},
                        targets,
                        "(mean absolute error against the undistorted truth inside the object)");
}

// The counts are always printed, with share giving the percent for that text. Without targets the
// status is 0. With them, each row carries share / 100, a fraction between 0 and 1 that the
// targets' bounds are compared with, and the totals fill the truth column.
int RunGlmScore(const std::string& truth, const std::string& map, const std::string& targets) {
  const GlmScore s = ScoreGlmMap(truth, map);
  const auto share = [](long long part, long long whole) {
    return whole > 0 ? 100.0 * double(part) / double(whole) : 0.0;
  };
  std::printf("generated-active voxels labelled: %lld of %lld (%.1f %%)\n", s.activeLabelled,
              s.active, share(s.activeLabelled, s.active));
  std::printf("null voxels labelled: %lld of %lld (%.1f %%)\n", s.nullLabelled, s.null,
              share(s.nullLabelled, s.null));
  if (targets.empty()) return 0;
  return PrintScorecard(
      {{"active_labelled", "generated-active voxels labelled, share", std::to_string(s.active),
        share(s.activeLabelled, s.active) / 100, "%.4f"},
       {"null_labelled", "null voxels labelled, share", std::to_string(s.null),
        share(s.nullLabelled, s.null) / 100, "%.4f"}},
      targets);
}

}  // namespace

// Declares every subcommand with its options bound to locals of main, parses, then runs the one
// subcommand given. Parse errors give status 2, errors thrown while running give 1 with a message,
// and otherwise the command's own status is returned.
int main(int argc, char** argv) {
  CLI::App app{"zrsynth: synthetic data sets for tests, the demo and the benchmarks"};
  // Exactly one subcommand is required: none, or two, fail the parse with status 2.
  app.require_subcommand(1);
  EegCommand eeg;
  CLI::App* eeg_app = app.add_subcommand(
      "eeg",
      "EEG recorded in an MR scanner: clean EEG (1/f noise, alpha rhythm) plus gradient "
      "artifacts of every slice and optional heart-pulse artifacts, with the clean signal and "
      "the truth (slice, volume and beat onsets in samples; the parameters) beside it");
  AddEegOptions(*eeg_app, eeg);
  ScoreCommand score;
  CLI::App* score_app = app.add_subcommand(
      "score",
      "Score an artifact-corrected recording against the truth of the synthetic recording it "
      "was made from: triggers found, artifact left, EEG kept");
  AddScoreOptions(*score_app, score);
  // This and the other settings structs are filled in place by their options. Commands without a
  // Run function are run directly in the dispatch below.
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
  IcaCommand ica;
  CLI::App* ica_app = app.add_subcommand(
      "ica",
      "Independent sources (sine, square, sawtooth, Laplacian noise) mixed into more channels "
      "by a random matrix plus sensor noise, optionally average-referenced, with the truth "
      "(NAME_truth.json: sources, mixing matrix, noise level)");
  AddIcaOptions(*ica_app, ica);

  VtcCommand vtc;
  CLI::App* vtc_app = app.add_subcommand(
      "vtc",
      "A VTC of AR(1) noise on a drifting baseline with four regions (Driving -> Reference -> "
      "Driven at a known lag, and Independent), their VOI set (NAME_vois.zrc), an optional "
      "protocol (NAME.prt) and the truth (NAME_truth.json)");
  AddVtcOptions(*vtc_app, vtc);

  AslSettings asl;
  std::string asl_out;
  CLI::App* asl_app = app.add_subcommand(
      "asl",
      "A float ASL series (FMR/STC) whose control images exceed the label images by the "
      "difference a known flow per region gives, its calibration series (NAME_cal.fmr) and the "
      "truth (NAME_truth.json: flow, dM per slice and M0 per region)");
  asl_app->add_option("--out", asl_out, "ASL series to write (must end in .fmr)")->required();
  asl_app->add_option("--dim", asl.dim, "In-slice voxels per axis")->capture_default_str();
  asl_app->add_option("--slices", asl.slices, "Slices")->capture_default_str();
  asl_app->add_option("--volumes", asl.volumes, "Volumes")->capture_default_str();
  asl_app->add_option("--control-odd", asl.controlOdd, "1: control first")->capture_default_str();
  asl_app->add_flag("--casl", asl.casl, "Continuous labelling (default pulsed)");
  asl_app->add_option("--flows", asl.flows, "Flow per region, ml/100g/min")->capture_default_str();
  asl_app->add_option("--drift", asl.drift, "Baseline drift per volume")->capture_default_str();
  AslSummaryFiles asl_summary;
  std::string asl_targets;
  CLI::App* asl_summary_app = app.add_subcommand(
      "asl-summary",
      "Prints per region of a generated ASL series the generated against the recovered mean dM "
      "(from relative CBF) and flow (from absolute CBF), from the series or the volume maps");
  asl_summary_app->add_option("--truth", asl_summary.truth, "NAME_truth.json of zrsynth asl")
      ->required();
  asl_summary_app->add_option("--rcbf", asl_summary.relativeFmr, "Relative CBF series (rCBF.fmr)");
  asl_summary_app->add_option("--acbf", asl_summary.absoluteFmr, "Absolute CBF series (aCBF.fmr)");
  asl_summary_app->add_option("--rcbf-vmp", asl_summary.relativeVmp, "Relative CBF volume map");
  asl_summary_app->add_option("--acbf-vmp", asl_summary.absoluteVmp, "Absolute CBF volume map");
  asl_summary_app->add_option("--bias", asl_summary.bias, "The run's FMRBias (series only)")
      ->capture_default_str();
  asl_summary_app->add_option("--targets", asl_targets,
                              "Targets for the largest relative errors dm_error and flow_error "
                              "(lines of FIGURE >= BOUND or FIGURE <= BOUND, then what it "
                              "means); status 1 when one is missed");
  AslVtcSettings asl_vtc;
  CLI::App* asl_vtc_app = app.add_subcommand(
      "asl-vtc",
      "The VTCs the host script makes between the ASL computation and its finalisations: "
      "T2s.vtc, dM.vtc, rCBF.vtc and aCBF.vtc from the FMRs of the same names in a folder");
  asl_vtc_app->add_option("--dir", asl_vtc.dir, "Folder of the computation's FMRs")
      ->capture_default_str();
  // Unlike AddBoxOptions, --start here takes three separate values with no comma delimiter.
  asl_vtc_app->add_option("--start", asl_vtc.start, "Box start (x y z, VMR voxels)")
      ->expected(3)
      ->capture_default_str();
  // CLI::Range rejects resolutions outside 1 to 16 during parsing, so the mistake reports as a
  // parse error with status 2.
  asl_vtc_app->add_option("--resolution", asl_vtc.resolution, "VTC voxel edge in VMR voxels")
      ->check(CLI::Range(1, 16))
      ->capture_default_str();

  MlrCommand mlr;
  CLI::App* mlr_app = app.add_subcommand(
      "mlr",
      "Studies for the regression mapping plug-in: float VTCs of a baseline plus a known linear "
      "mix of smooth predictors plus noise, their SDMs, a protocol, VOI sets, a mask and the "
      "truth (weights, noise level)");
  AddMlrOptions(*mlr_app, mlr);

  MdssCommand mdss;
  CLI::App* mdss_app = app.add_subcommand(
      "mdss",
      "Maps for the similarity plot: studies x classes of volume and surface maps (class pattern "
      "plus study pattern plus noise) named in both labelling schemes, VOI and POI sets, a mask, "
      "a mesh and the truth (each map's study and class)");
  AddMdssOptions(*mdss_app, mdss);

  MdssSummaryCommand mdssSummary;
  CLI::App* mdss_summary_app = app.add_subcommand(
      "mdss-summary",
      "The similarity plot's plots of all maps in a zrhost transcript, scored against zrsynth "
      "mdss's truth: mean distance within and between classes (status 1 when a plot's classes "
      "do not separate)");
  mdss_summary_app->add_option("--transcript", mdssSummary.transcript, "zrhost transcript")
      ->required();
  mdss_summary_app->add_option("--truth", mdssSummary.truth, "BASE_truth.json")->required();
  mdss_summary_app
      ->add_option("--maps", mdssSummary.maps,
                   "The map file the plots show, as the truth names it "
                   "(e.g. BASE_study.vmp)")
      ->required();
  GlmCommand glm;
  CLI::App* glm_app = app.add_subcommand(
      "glm",
      "A single-run data set for the adaptive smoothing plug-in: an FMR (float or 16-bit) or a "
      "VTC with its VMR, of box-car responses in two blocks plus trend and AR(1) or AR(2) "
      "noise, the host's GLM of it with contrasts (NAME.glm) and the truth (NAME_truth.json)");
  AddGlmOptions(*glm_app, glm);
  std::string glm_truth, glm_map, glm_targets;
  CLI::App* glm_score_app = app.add_subcommand(
      "glm-score",
      "Count the labelled voxels of an adaptive smoothing result inside and outside the active "
      "blocks of the generated data set it was made from");
  glm_score_app->add_option("--truth", glm_truth, "NAME_truth.json of zrsynth glm")->required();
  glm_score_app
      ->add_option("--map", glm_map,
                   "The result: an exported FMR map (.npy) or a saved volume-map set (.vmp)")
      ->required();
  glm_score_app->add_option("--targets", glm_targets,
                            "Targets for the shares active_labelled and null_labelled (lines of "
                            "FIGURE >= BOUND or FIGURE <= BOUND, then what it means); status 1 "
                            "when one is missed");
  FieldmapSettings fieldmap;
  std::string fieldmap_out;
  // The option needs a vector, so it starts as a copy of the settings' default dims for the help.
  // The values are copied back before MakeFieldmap.
  std::vector<int> fieldmap_dims(fieldmap.dims, fieldmap.dims + 3);
  CLI::App* fieldmap_app = app.add_subcommand(
      "fieldmap",
      "A field map with known truth: a smooth field in Hz (two Gaussian lobes of opposite sign), "
      "the phase it gives over the echo-time difference wrapped to [-pi, pi), a magnitude with "
      "an object on a dark background and the real and imaginary images, as NIfTI-1 (.nii) and "
      ".npy (1, slices, y, x) <f4 (BASE_phase, BASE_magnitude, BASE_real, BASE_imaginary), with "
      "the unwrapped phase, the field and the object mask as truth (BASE_truth_*.npy, "
      "BASE_truth.json)");
  fieldmap_app->add_option("--out", fieldmap_out, "Base name of the files to write")->required();
  fieldmap_app->add_option("--dims", fieldmap_dims, "Columns, rows and slices")
      ->expected(3)
      ->capture_default_str();
  fieldmap_app->add_option("--peak", fieldmap.peakHz, "Height of each lobe, Hz")
      ->capture_default_str();
  fieldmap_app->add_option("--sigma", fieldmap.sigma, "Width of each lobe, voxels")
      ->capture_default_str();
  fieldmap_app->add_option("--te", fieldmap.echoTimeDiffMs, "Echo-time difference, ms")
      ->capture_default_str();
  fieldmap_app->add_option("--noise", fieldmap.noise, "SD of the magnitude's noise")
      ->capture_default_str();
  fieldmap_app->add_option("--seed", fieldmap.seed, "Random seed")->capture_default_str();
  EpiSettings fieldmap_epi;
  // Setting 0 here means no EPI is made or written unless --epi-volumes asks for one.
  fieldmap_epi.volumes = 0;
  fieldmap_app
      ->add_option("--epi-volumes", fieldmap_epi.volumes,
                   "Also an EPI of this many volumes distorted by the field's pixel shifts "
                   "(BASE_epi, BASE_pixshift; truth BASE_truth_epi.npy, BASE_truth_shift.npy, "
                   "BASE_epi_truth.json); 0 writes none")
      ->capture_default_str();
  fieldmap_app
      ->add_option("--pedir", fieldmap_epi.pedir, "The EPI's phase-encoding direction, 1..6")
      ->capture_default_str();
  fieldmap_app
      ->add_option("--bandwidth", fieldmap_epi.bandwidthHz,
                   "The EPI's bandwidth along phase encoding, Hz per pixel")
      ->capture_default_str();
  std::string fieldmap_summary_base, fieldmap_summary_corrected, fieldmap_summary_targets;
  CLI::App* fieldmap_summary_app = app.add_subcommand(
      "fieldmap-summary",
      "The EPI the fieldmap plug-in corrected (an FMR with its STC) against the undistorted "
      "truth of zrsynth fieldmap --epi-volumes, beside the distorted EPI: the mean absolute "
      "error inside the object before and after the correction");
  fieldmap_summary_app
      ->add_option("--base", fieldmap_summary_base, "Base name given to zrsynth fieldmap --out")
      ->required();
  fieldmap_summary_app
      ->add_option("--corrected", fieldmap_summary_corrected, "The corrected EPI (.fmr)")
      ->required();
  AddTargetsOption(*fieldmap_summary_app, fieldmap_summary_targets);
  RpeSettings rpe;
  // rpe_field, rpe_volumes and rpe_flat live outside RpeSettings. After parsing they become
  // rpe.field and rpe.jacobian (--no-jacobian turns the Jacobian off), and the volume count goes
  // straight to WriteRpe.
  std::string rpe_out, rpe_field = "affine";
  int rpe_volumes = 2;
  bool rpe_flat = false;
  CLI::App* rpe_app = app.add_subcommand(
      "rpe",
      "Two scans of a head with opposite phase encoding (NAME_ap and NAME_pa, FMR/STC float or "
      "DMR/DWI 16-bit), the true displacement field (NAME_field.npy), the undistorted head "
      "(NAME_head.npy) and the truth (NAME_truth.json)");
  rpe_app->add_option("--out", rpe_out, "NAME.fmr or NAME.dmr")->required();
  rpe_app->add_option("--nx", rpe.nx, "Columns")->capture_default_str();
  rpe_app->add_option("--ny", rpe.ny, "Rows")->capture_default_str();
  rpe_app->add_option("--nz", rpe.nz, "Slices")->capture_default_str();
  rpe_app->add_option("--field", rpe_field, "affine (per column) or bump")
      ->check(CLI::IsMember({"affine", "bump"}))
      ->capture_default_str();
  rpe_app->add_option("--shift", rpe.shift, "Largest shift (affine) or peak (bump), voxels")
      ->capture_default_str();
  rpe_app->add_option("--stretch", rpe.stretch, "Largest stretch of the affine field")
      ->capture_default_str();
  rpe_app->add_option("--bump-width", rpe.bumpWidth, "Width of the bump, voxels")
      ->capture_default_str();
  rpe_app->add_flag("--no-jacobian", rpe_flat, "Keep intensities when the field stretches");
  rpe_app->add_flag("--along-x", rpe.alongX, "Phase encoding along x");
  rpe_app->add_option("--volumes", rpe_volumes, "Volumes per dataset")->capture_default_str();
  rpe_app->add_option("--noise", rpe.noise, "Standard deviation of added noise")
      ->capture_default_str();
  rpe_app->add_option("--seed", rpe.seed, "Random seed")->capture_default_str();
  std::string rpe_truth, rpe_map, rpe_targets;
  bool rpe_negated = false;
  CLI::App* rpe_score_app = app.add_subcommand(
      "rpe-score", "The RMS error of a saved displacement map against the true field");
  rpe_score_app->add_option("--truth", rpe_truth, "NAME_truth.json of zrsynth rpe")->required();
  rpe_score_app->add_option("--map", rpe_map, "The saved map (NAME_ap_vdm.map)")->required();
  rpe_score_app->add_flag("--negated", rpe_negated, "The second dataset's map (NAME_pa_vdm.map)");
  AddTargetsOption(*rpe_score_app, rpe_targets);
  // ScoringCommands receives the app before parsing; after the parse it is asked first whether it
  // handles the command.
  ScoringCommands scoring(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // --help ends here, and app.exit prints the help and supplies the status.
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    // One line per mistake; a word where the command belongs names itself.
    const auto extras = app.remaining();
    // When no subcommand was recognised and words remain, the first leftover word is taken as a
    // mistyped command name and every known name is listed. Otherwise CLI11's own message is
    // printed.
    if (app.get_subcommands().empty() && !extras.empty()) {
      // Every command the program has, in the order they were added.
      std::string names;
      // The predicate accepts every subcommand, those added by ScoringCommands included.
      const auto commands = app.get_subcommands([](CLI::App*) { return true; });
      for (std::size_t i = 0; i < commands.size(); ++i) {
        // Joins the names as "a, b or c": with three commands the second gets ", " and the third "
        // or ". A single command gets no separator.
        if (i > 0) names += i + 1 == commands.size() ? " or " : ", ";
        names += commands[i]->get_name();
      }
      std::fprintf(stderr, "zrsynth: unknown command '%s'; use %s\n", extras.front().c_str(),
                   names.c_str());
    } else {
      std::fprintf(stderr, "zrsynth: %s (see zrsynth --help)\n", error.what());
    }
    // Status 2 keeps command-line mistakes apart from run failures, which give 1.
    return 2;
  }
  try {
    // Only one subcommand can be parsed, so at most one branch matches and their order decides
    // nothing.
    if (scoring.Parsed()) return scoring.Run();
    if (eeg_app->parsed()) return RunEeg(eeg);
    if (score_app->parsed()) return RunScore(score);
    if (ica_app->parsed()) return RunIca(ica);
    if (vtc_app->parsed()) return RunVtc(vtc);
    if (asl_app->parsed()) {
      WriteAsl(asl, asl_out);
      return 0;
    }
    if (asl_summary_app->parsed()) {
      std::vector<ScoreRow> rows;
      std::fputs(AslSummary(asl_summary, &rows).c_str(), stdout);
      // The summary text is printed in every case; only with --targets does the status depend on
      // the rows AslSummary filled.
      return asl_targets.empty() ? 0 : PrintScorecard(rows, asl_targets);
    }
    if (asl_vtc_app->parsed()) {
      WriteAslVtcs(asl_vtc);
      return 0;
    }
    if (mlr_app->parsed()) return RunMlr(mlr);
    if (mdss_app->parsed()) return RunMdss(mdss);
    if (mdss_summary_app->parsed()) return RunMdssSummary(mdssSummary);
    if (glm_app->parsed()) return RunGlm(glm);
    if (glm_score_app->parsed()) return RunGlmScore(glm_truth, glm_map, glm_targets);
    if (rpe_app->parsed()) {
      // --field admits only "affine" or "bump", so anything but "bump" means affine.
      rpe.field = rpe_field == "bump" ? RpeField::Bump : RpeField::Affine;
      rpe.jacobian = !rpe_flat;
      WriteRpe(rpe, rpe_out, rpe_volumes);
      return 0;
    }
    if (rpe_score_app->parsed()) return RunRpeScore(rpe_truth, rpe_map, rpe_negated, rpe_targets);
    if (anatomy_app->parsed()) {
      WriteAnatomy(MakeAnatomy(anatomy), anatomy_out);
      return 0;
    }
    if (fieldmap_app->parsed()) {
      // fieldmap_dims holds exactly three values by its expected(3), matching the settings array.
      std::copy(fieldmap_dims.begin(), fieldmap_dims.end(), fieldmap.dims);
      const SynthFieldmap made = MakeFieldmap(fieldmap);
      // The EPI is checked before any file is written.
      const SynthEpi epi =
          fieldmap_epi.volumes != 0 ? MakeDistortedEpi(made, fieldmap_epi) : SynthEpi{};
      // The field-map files go out first, then the EPI's, which was already built and so already
      // checked.
      WriteFieldmap(made, fieldmap_out);
      if (fieldmap_epi.volumes != 0) WriteDistortedEpi(made, epi, fieldmap_out);
      return 0;
    }
    if (fieldmap_summary_app->parsed())
      return RunFieldmapSummary(fieldmap_summary_base, fieldmap_summary_corrected,
                                fieldmap_summary_targets);
  } catch (const std::exception& e) {
    // Any standard exception from generation, scoring or writing ends here with status 1. Files
    // written before the throw stay on disk.
    std::fprintf(stderr, "zrsynth: %s\n", e.what());
    return 1;
  }
  // Reached only when no branch claims the parsed subcommand.
  return 1;
}
