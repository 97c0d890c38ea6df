// The true beats written as a protocol: read back by the stand-in host's reader in every unit,
// each beat at the sample nearest its onset.
#include "synth/beats.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zrfiles/prt.h"
#include "zrtest/support.h"

namespace {
using zr::synth::PrtTime;

TEST(SynthBeats, TheHostReadsEveryBeatAtItsNearestSampleInEachUnit) {
  zr::synth::EegSettings s;
  s.channels = 1;
  s.rate_hz = 500;
  s.seconds = 20;
  // With the gradient amplitude at zero and the heart on, the protocol is built from the beats
  // alone.
  s.gradient_uv = 0;
  s.heart = true;
  const auto recording = zr::synth::GenerateEeg(s);
  ASSERT_GT(recording.truth.beat_onsets.size(), 15u);
  const struct {
    PrtTime unit;
    int hostResolution;
    long long perSample, plus;  // time = sample * perSample + plus
  } units[] = {{PrtTime::Usec, 0, 2000, 0}, {PrtTime::Msec, 2, 2, 0}, {PrtTime::Volumes, 1, 1, 1}};
  zrtest::TempDir dir("synth_beats");
  for (const auto& u : units) {
    SCOPED_TRACE(u.hostResolution);
    // The protocol's name comes from the recording's: run.ctc becomes run_beats.prt.
    const std::string path = zr::synth::WriteBeatProtocol(recording, dir / "run.ctc", u.unit);
    EXPECT_EQ(path, dir / "run_beats.prt");
    zrfiles::Protocol read;
    std::string error;
    ASSERT_TRUE(zrfiles::readProtocol(path, read, error)) << error;
    EXPECT_EQ(read.timeResolution, u.hostResolution);
    ASSERT_EQ(read.conditions.size(), 1u);
    EXPECT_EQ(read.conditions[0].name, "HeartPulseTriggers");
    const auto& onsets = recording.truth.beat_onsets;
    ASSERT_EQ(read.conditions[0].starts.size(), onsets.size());
    for (size_t j = 0; j < onsets.size(); ++j) {
      // llround picks the nearest sample, and the next assertion holds it to within half a sample
      // of the true onset.
      const long long sample = std::llround(onsets[j]);
      ASSERT_LE(std::abs(double(sample) - onsets[j]), 0.5);
      EXPECT_EQ(read.conditions[0].starts[j], sample * u.perSample + u.plus) << j;
      // Each beat is a point event whose end equals its start.
      EXPECT_EQ(read.conditions[0].ends[j], read.conditions[0].starts[j]) << j;
    }
  }
}

}  // namespace
