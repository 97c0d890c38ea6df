// The plug-in on generated recordings with heart pulses (gradient artifact off), run through
// the stand-in host: the pulse is removed around every usable beat, the EEG is kept, and
// nothing outside the epoch windows changes, whatever the protocol's time unit, the sample
// ordering or the sample type.
#include <gtest/gtest.h>

#include <cmath>

#include "obs_fixtures.h"
#include "synth/beats.h"
#include "synth/eeg.h"

namespace {
using namespace obs_test;
using zr::synth::PrtTime;
using zr::synth::SampleOrder;
using zr::synth::SampleType;

// Two minutes of four channels at 500 Hz: about 130 beats.
zr::synth::EegRecording MakeRecording(uint64_t seed) {
  zr::synth::EegSettings s;
  s.channels = 4;
  s.rate_hz = 500;
  s.seconds = 120;
  s.gradient_uv = 0;
  s.heart = true;
  s.seed = seed;
  return zr::synth::GenerateEeg(s);
}

// Window and settings of every run here: 200 ms before and 600 ms after each beat onset
// (100 and 300 samples), the default segments of 100 beats (so the second segment borrows
// beats of the first for its basis) and three components.
constexpr int kPreMs = 200, kPostMs = 600, kPre = 100, kPost = 300, kE = 100, kP = 3;

std::vector<long long> BeatSamples(const zr::synth::EegRecording& r) {
  std::vector<long long> beats;
  for (double onset : r.truth.beat_onsets) beats.push_back(std::llround(onset));
  return beats;
}

// Power of the average over the beats of x in the window around each usable beat, each
// window's own mean removed first.
double LockedPower(const std::vector<double>& x, const std::vector<long long>& beats,
                   uint32_t samples) {
  std::vector<long double> sum(kPre + kPost + 1, 0.0L);
  int used = 0;
  for (long long b : beats) {
    if (b - kPre < 0 || b + kPost > (long long)samples - 1) continue;
    long double mean = 0;
    for (int t = 0; t <= kPre + kPost; ++t) mean += x[size_t(b - kPre + t)];
    mean /= kPre + kPost + 1;
    for (int t = 0; t <= kPre + kPost; ++t) sum[size_t(t)] += x[size_t(b - kPre + t)] - mean;
    ++used;
  }
  long double power = 0;
  for (long double s : sum) power += (s / used) * (s / used);
  return double(power / sum.size());
}

struct RecordingCase {
  const char* name;
  PrtTime unit;
  SampleType type;
  SampleOrder order;
};

class OnGeneratedRecording : public testing::TestWithParam<RecordingCase> {};

TEST_P(OnGeneratedRecording, RemovesThePulseKeepsTheEegAndLeavesTheRestAlone) {
  const RecordingCase& c = GetParam();
  zrtest::TempDir dir("obs_rec");
  const auto recording = MakeRecording(5);
  const std::string path = dir / "run1.ctc";
  const auto files = zr::synth::WriteEegFiles(recording, path, c.type, c.order);
  const std::string prt = zr::synth::WriteBeatProtocol(recording, path, c.unit);

  const Outcome out = RunPlugin({.files = {path, prt}, .numbers = {1, kPreMs, kPostMs, kE, kP}});
  ASSERT_TRUE(out.result) << testing::PrintToString(out.log);
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  EXPECT_TRUE(out.Logged("// Druvel> Artifact template removal completed!"));

  const CtcData input = ReadCtc(path), clean = ReadCtc(files.clean),
                output = ReadCtc(dir / "run1_OBS.ctc");
  const auto beats = BeatSamples(recording);
  const auto mask = WindowMask(beats, kPre, kPost, input.samples);
  EXPECT_EQ(DifferenceOutside(input, output, mask), "");

  for (uint32_t ch = 0; ch < input.channels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const auto x = input.Channel(ch), y = output.Channel(ch), truth = clean.Channel(ch);
    std::vector<double> before(x.size()), after(x.size());
    for (size_t i = 0; i < x.size(); ++i) before[i] = x[i] - truth[i], after[i] = y[i] - truth[i];
    // The method restores each epoch's mean, so the pulse's mean over a window stays: the
    // locked power is taken of the windows less their means. The pulse varies from beat to
    // beat in amplitude, latency and shape; three components of a hundred epochs span most of
    // that, leaving locked to the beats less than a fifth of its amplitude (60 to 600 times
    // less power on these channels).
    const double reduction =
        LockedPower(before, beats, input.samples) / LockedPower(after, beats, input.samples);
    EXPECT_GT(reduction, 30.0);
    std::vector<double> cleanIn, outputIn, inputIn;
    for (size_t i = 0; i < x.size(); ++i)
      if (mask[i]) cleanIn.push_back(truth[i]), outputIn.push_back(y[i]), inputIn.push_back(x[i]);
    // The components also take the EEG's strongest directions within a window (its slow
    // waves) from every epoch: the correlation stays near 0.85 on these channels, whose
    // uncorrected correlation lies between 0.5 and 0.87.
    const double kept = zrtest::Correlation(outputIn, cleanIn, 0, cleanIn.size());
    EXPECT_GT(kept, 0.8) << "uncorrected: "
                         << zrtest::Correlation(inputIn, cleanIn, 0, cleanIn.size());
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Protocols, OnGeneratedRecording, testing::Values(
    RecordingCase{"usec_float_channel", PrtTime::Usec, SampleType::kFloat32, SampleOrder::kChannelMajor},
    RecordingCase{"msec_float_time", PrtTime::Msec, SampleType::kFloat32, SampleOrder::kTimeMajor},
    RecordingCase{"samples_float_channel", PrtTime::Volumes, SampleType::kFloat32, SampleOrder::kChannelMajor},
    RecordingCase{"usec_int16_time", PrtTime::Usec, SampleType::kInt16, SampleOrder::kTimeMajor},
    RecordingCase{"samples_int16_channel", PrtTime::Volumes, SampleType::kInt16, SampleOrder::kChannelMajor}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
