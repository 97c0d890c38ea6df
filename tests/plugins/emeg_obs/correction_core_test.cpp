// The optimal-basis-set correction with no host in the process: a data set in memory, a
// recording report and the reference BLAS service of the test support. Where the basis spans
// every epoch of a segment the fit is exact, so each corrected window is the constant of its
// epoch's mean: a closed form the correction is held to.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "EMEGOBSCorrection.h"
#include "emegfiles/ctc_data_set.h"
#include "zr/host_service_binders.h"
#include "zr/report.h"

namespace {

using Kind = zr::RecordingReport::Kind;
using emeg_obs::CorrectionResult;
using emeg_obs::ObsSettings;

constexpr int kObsChannels = 2, kObsSamples = 2000;

// A channel-major float data set in memory; sample(c, t) gives its values.
template <class Sample>
CTCDataSet MemoryRecording(Sample sample) {
  CTCDataSet data;
  data->FileVersion = 1;
  data->DataType = CTC_FLOAT32;
  data->SampleOrdering = CTC_CHANNEL_MAJOR;
  data->NrOfChannels = kObsChannels;
  data->NrOfSamples = kObsSamples;
  data->SamplingFrequency = 500.0f;
  float* samples = data.AllocateFloatData(std::size_t(kObsChannels) * kObsSamples);
  for (int c = 0; c < kObsChannels; ++c)
    for (int t = 0; t < kObsSamples; ++t) samples[std::size_t(c) * kObsSamples + t] = sample(c, t);
  return data;
}

// Seventeen triggers 100 samples apart: windows of 61 samples that never overlap, and with six
// epochs a segment, a last segment of five.
std::vector<int64_t> ObsTriggers() {
  std::vector<int64_t> triggers;
  for (int k = 1; k <= 17; ++k) triggers.push_back(100 * k);
  return triggers;
}

float Pulse(int offset) {
  return float(50.0 * std::exp(-0.01 * (offset - 10) * (offset - 10)));
}

bool InWindow(int t, const std::vector<int64_t>& triggers, const ObsSettings& s) {
  for (int64_t trigger : triggers)
    if (t >= trigger - s.pre && t <= trigger + s.post) return true;
  return false;
}

struct ObsCoreCase {
  const char* name;
  int components;
  bool noise;  // random background instead of none
};

TEST(ObsCoreCorrection, AnExactFitLeavesEveryWindowAtItsMeanAndTheRestUntouched) {
  ASSERT_TRUE(InitMKLCBLASAccess());
  const std::vector<int64_t> triggers = ObsTriggers();
  const ObsCoreCase cases[] = {
      {"one shape on a silent background, one component", 1, false},
      {"a noisy background, as many components as epochs", 6, true},
  };
  for (const ObsCoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ObsSettings settings{
        .pre = 20, .post = 40, .epochsPerSegment = 6, .components = c.components};
    std::mt19937 random(3);
    std::normal_distribution<float> gauss(0.0f, 5.0f);
    std::vector<float> noise(std::size_t(kObsChannels) * kObsSamples);
    for (float& v : noise) v = c.noise ? gauss(random) : 0.0f;
    const auto original = [&](int ch, int t) {
      float artifact = 0.0f;
      for (int64_t trigger : triggers)
        if (t >= trigger - settings.pre && t <= trigger + settings.post)
          artifact = float(ch + 1) * Pulse(int(t - trigger + settings.pre));
      return 3.0f * float(ch) + artifact + noise[std::size_t(ch) * kObsSamples + t];
    };
    CTCDataSet data = MemoryRecording(original);
    zr::RecordingReport report;
    ASSERT_EQ(emeg_obs::RemoveArtifactTemplates(report, data.get(), triggers, settings),
              CorrectionResult::kDone);

    for (int ch = 0; ch < kObsChannels; ++ch) {
      const float* row = data->FloatData + std::size_t(ch) * kObsSamples;
      for (int t = 0; t < kObsSamples; ++t) {
        if (!InWindow(t, triggers, settings)) {
          ASSERT_EQ(row[t], original(ch, t)) << "channel " << ch << " sample " << t;
        }
      }
      for (int64_t trigger : triggers) {
        long double mean = 0;
        for (int t = int(trigger) - settings.pre; t <= trigger + settings.post; ++t)
          mean += original(ch, t);
        mean /= settings.EpochLength();
        for (int t = int(trigger) - settings.pre; t <= trigger + settings.post; ++t)
          ASSERT_NEAR(row[t], double(mean), 2e-3)
              << "channel " << ch << " trigger " << trigger << " sample " << t;
      }
    }

    // Per channel two empty lines, then per segment its line and a repaint.
    std::vector<zr::RecordingReport::Event> expected;
    for (int ch = 1; ch <= kObsChannels; ++ch) {
      expected.push_back({Kind::Information, ""});
      expected.push_back({Kind::Information, ""});
      for (int s = 1; s <= 3; ++s) {
        expected.push_back({Kind::Information, "// Druvel>>>>>> Processing segment " +
                                                   std::to_string(s) + "/3 of channel " +
                                                   std::to_string(ch) + " / 2  ..."});
        expected.push_back({Kind::Repaint, ""});
      }
    }
    EXPECT_EQ(report.events(), expected);
  }
}

// A value that is not finite keeps its epoch out of the basis and out of the correction, with
// one warning line for the run.
TEST(ObsCoreCorrection, AnEpochWithANonFiniteValueIsLeftAloneAndReportedOnce) {
  ASSERT_TRUE(InitMKLCBLASAccess());
  const std::vector<int64_t> triggers = ObsTriggers();
  const ObsSettings settings{.pre = 20, .post = 40, .epochsPerSegment = 6, .components = 1};
  const auto original = [&](int ch, int t) {
    if (ch == 1 && (t == 305 || t == 1210)) return NAN;
    for (int64_t trigger : triggers)
      if (t >= trigger - settings.pre && t <= trigger + settings.post)
        return Pulse(int(t - trigger + settings.pre));
    return 0.0f;
  };
  CTCDataSet data = MemoryRecording(original);
  zr::RecordingReport report;
  ASSERT_EQ(emeg_obs::RemoveArtifactTemplates(report, data.get(), triggers, settings),
            CorrectionResult::kDone);
  const float* row = data->FloatData + kObsSamples;
  for (int t = 280; t <= 340; ++t) {
    SCOPED_TRACE(t);
    if (t == 305)
      EXPECT_TRUE(std::isnan(row[t]));
    else
      EXPECT_EQ(row[t], original(1, t));
  }
  // A neighbouring epoch of the same channel is still corrected.
  EXPECT_LT(std::fabs(row[410] - row[400]), 1e-3);
  std::vector<std::string> warnings;
  for (const std::string& line : report.lines())
    if (line.find("Warning") != std::string::npos) warnings.push_back(line);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "// Druvel> Warning: channel 2 holds the value nan at sample 305 (from "
                          "0); epochs with values that are not finite are left as they are and out "
                          "of the artifact basis."});
}

}  // namespace
