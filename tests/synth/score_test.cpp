// The scorer of corrected recordings, on corrections whose score is known by construction:
// the clean EEG itself with exact triggers, the uncorrected input, and triggers shifted by a
// known number of samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "support.h"
#include "synth/eeg.h"
#include "synth/evaluate.h"

namespace {
using namespace zr::synth;

// A trigger protocol as the artifact plug-in writes it: microseconds, CRLF lines.
void WritePrt(const std::string& path, const std::vector<double>& onsets_samples, double rate,
              double shift_samples) {
  // Binary mode keeps the "\r\n" sequences as written, matching the CRLF layout the reader
  // expects.
  std::ofstream out(path, std::ios::binary);
  // The trigger count directly follows the condition name on its own line, as in the generated
  // protocols.
  out << "\r\nFileVersion:        2\r\n\r\nResolutionOfTime:   usec\r\n\r\nExperiment:         "
         "x.ctc"
         "\r\n\r\nNrOfConditions:     1\r\n\r\nMRGradientTriggers\r\n"
      << onsets_samples.size();
  for (double t : onsets_samples) {
    char line[64];
    // A sample index becomes microseconds rounded half up after adding the shift. For example,
    // sample 1234 at 1000 Hz with a shift of 3 gives 1237 / 1000 * 1e6 = 1237000.
    const double us = std::floor((t + shift_samples) / rate * 1e6 + 0.5);
    // Start and end are both the onset, right-aligned in widths 10 and 14.
    std::snprintf(line, sizeof line, "\r\n%10.0f%14.0f", us, us);
    out << line;
  }
  out << "\r\nColor:              64 64 255";
}

// Generates a two-channel, 1000 Hz, 6 s recording with seed 7. It writes the recording as float32,
// channel-major files into a fresh temporary directory, whose paths Files hands to the scorer.
struct Fixture {
  synthtest::TempDir dir;
  EegRecording recording;
  EegFileNames names;
  Fixture() : recording(GenerateEeg(synthtest::ShortScan(2, 1000, 6, 7))) {
    names = WriteEegFiles(recording, dir.Path("scan.ctc"), SampleType::kFloat32,
                          SampleOrder::kChannelMajor);
  }
  // The braces fill ArtifactRunFiles in its member order: truth, recording, clean, corrected
  // output, triggers.
  ArtifactRunFiles Files(const std::string& corrected, const std::string& triggers) const {
    return {names.truth, names.recording, names.clean, corrected, triggers};
  }
};

// Scoring the clean EEG itself as the corrected output with exact triggers must give full trigger
// matching, no gradient residual and a correlation of 1.
TEST(SynthScore, PerfectCorrectionScoresPerfectly) {
  Fixture f;
  WritePrt(f.dir.Path("t.prt"), f.recording.truth.slice_onsets, 1000, 0);
  const ArtifactRunScore s = ScoreArtifactRun(f.Files(f.names.clean, f.dir.Path("t.prt")));
  EXPECT_EQ(s.slices.truth, f.recording.truth.slice_onsets.size());
  EXPECT_EQ(s.slices.detected, s.slices.truth);
  EXPECT_EQ(s.slices.matched, s.slices.truth);
  EXPECT_NEAR(s.slices.offset_mean, 0, 1e-3);  // microsecond rounding only
  EXPECT_LT(s.slices.offset_sd, 1e-3);
  ASSERT_EQ(s.channels.size(), 2u);
  for (const auto& c : s.channels) {
    EXPECT_EQ(c.gradient_residual, 0);
    EXPECT_NEAR(c.correlation, 1, 1e-12);
  }
}

// Scores the uncorrected recording as the output, with every trigger written three samples late.
TEST(SynthScore, UncorrectedInputKeepsAllItsArtifact) {
  Fixture f;
  const double shift = 3;
  WritePrt(f.dir.Path("t.prt"), f.recording.truth.slice_onsets, 1000, shift);
  const ArtifactRunScore s = ScoreArtifactRun(f.Files(f.names.recording, f.dir.Path("t.prt")));
  // The offset is reported in samples, so a shift of 3 gives a mean of 3 with no spread.
  EXPECT_NEAR(s.slices.offset_mean, shift, 1e-3);
  EXPECT_LT(s.slices.offset_sd, 1e-3);
  for (const auto& c : s.channels) {
    // A residual of 1 is what the scorer gives when the output still holds the input's whole
    // artifact.
    EXPECT_NEAR(c.gradient_residual, 1, 1e-12);
    EXPECT_NEAR(c.low_band_residual, 1, 1e-12);
    EXPECT_LT(c.correlation, 0.999);  // the artifact is partly inside the EEG band
  }
}

// Heart pulses without gradients: the uncorrected recording keeps the whole pulse at the beats,
// the clean EEG none of it.
TEST(SynthScore, ThePulseLeftAtTheBeatsIsAShareOfItsPeak) {
  synthtest::TempDir dir;
  // 30 s leaves room for many beats. Setting the gradient amplitude to zero below leaves the pulse
  // as the only artifact.
  EegSettings s = synthtest::ShortScan(2, 1000, 30, 9);
  s.gradient_uv = 0;
  s.heart = true;
  const EegRecording r = GenerateEeg(s);
  const EegFileNames names =
      WriteEegFiles(r, dir.Path("scan.ctc"), SampleType::kFloat32, SampleOrder::kChannelMajor);
  WritePrt(dir.Path("t.prt"), r.truth.slice_onsets, 1000, 0);
  // Each pair is a corrected file and the share of the pulse it must keep: the whole pulse for the
  // uncorrected recording, none for the clean EEG, within 0.15.
  for (const auto& [corrected, share] : {std::pair{names.recording, 1.0}, {names.clean, 0.0}}) {
    SCOPED_TRACE(corrected);
    const ArtifactRunScore score =
        ScoreArtifactRun({names.truth, names.recording, names.clean, corrected, dir.Path("t.prt")});
    ASSERT_EQ(score.channels.size(), 2u);
    for (const auto& c : score.channels) EXPECT_NEAR(c.pulse_left, share, 0.15);
  }
}

// With only the first half of the triggers written, detected and matched count just those. A
// missing corrected file throws, and a condition absent from the protocol reads as empty.
TEST(SynthScore, MissingTriggersAndFilesAreReported) {
  Fixture f;
  std::vector<double> half(
      f.recording.truth.slice_onsets.begin(),
      f.recording.truth.slice_onsets.begin() + f.recording.truth.slice_onsets.size() / 2);
  WritePrt(f.dir.Path("t.prt"), half, 1000, 0);
  const ArtifactRunScore s = ScoreArtifactRun(f.Files(f.names.clean, f.dir.Path("t.prt")));
  EXPECT_EQ(s.slices.detected, half.size());
  EXPECT_EQ(s.slices.matched, half.size());
  EXPECT_THROW(ScoreArtifactRun(f.Files(f.dir.Path("none.ctc"), f.dir.Path("t.prt"))),
               std::runtime_error);
  EXPECT_TRUE(ReadPrtCondition(f.dir.Path("t.prt"), "HeartPulseTriggers").empty());
}

TEST(SynthScore, TruthFilesThatDoNotFitAreRefused) {
  Fixture f;
  WritePrt(f.dir.Path("t.prt"), f.recording.truth.slice_onsets, 1000, 0);
  const struct {
    const char* what;
    const char* truth;
  } cases[] = {{"no gradient section", R"({"heart": {"enabled": false}})"},
               {"zero slice period",
                R"({"gradient": {"volumes": 1, "slices_per_volume": 1, "slice_period_samples": 0,
                    "slice_onsets": []}, "heart": {"enabled": false}})"},
               {"a beat longer than the recording",
                R"({"gradient": {"volumes": 1, "slices_per_volume": 1, "slice_period_samples": 10,
                    "slice_onsets": []}, "heart": {"enabled": true, "beat_length_ms": 10000,
                    "channel_peaks_uv": [50, 50], "beat_onsets": [100]}})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary stream is flushed and closed at the end of this statement, before the scorer
    // opens the file.
    std::ofstream(f.dir.Path("bad_truth.json")) << c.truth;
    ArtifactRunFiles files = f.Files(f.names.clean, f.dir.Path("t.prt"));
    files.truth = f.dir.Path("bad_truth.json");
    // Any exception type counts as a refusal.
    EXPECT_ANY_THROW(ScoreArtifactRun(files));
  }
}

}  // namespace
