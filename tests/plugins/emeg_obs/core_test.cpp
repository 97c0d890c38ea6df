// The plug-in's core linked in directly and bound to the stand-in host: trigger samples and
// list times of every protocol unit, the output copy, and a correction whose file fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "EMEGArtifactRemoval.h"
#include "obs_fixtures.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zr/host_service_binders.h"

namespace {
namespace fs = std::filesystem;
using namespace emeg_obs;

// Whole-number rates make the sample an exact integer quotient: floor(start * fs / 10^k).
TEST(ObsTriggers, SamplesOfMicrosecondAndMillisecondStartsAreExactQuotients) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int32_t> anyStart(0, INT32_MAX);
  std::vector<int32_t> starts = {0, 1, 1999, 2000, 4002000, 123456789, INT32_MAX};
  for (int i = 0; i < 2000; ++i) starts.push_back(anyStart(random));
  for (int64_t fs : {250, 500, 1000, 1024, 5000, 20000}) {
    SCOPED_TRACE("fs " + std::to_string(fs));
    for (int32_t start : starts) {
      ASSERT_EQ(TriggerSample(0, start, float(fs)), int64_t(start) * fs / 1000000) << start;
      ASSERT_EQ(TriggerSample(3, start, float(fs)), int64_t(start) * fs / 1000000) << start;
      ASSERT_EQ(TriggerSample(kResolutionMilliseconds, start, float(fs)),
                int64_t(start) * fs / 1000)
          << start;
      ASSERT_EQ(TriggerSample(kResolutionSamples, start, float(fs)), int64_t(start) - 1) << start;
    }
  }
}

TEST(ObsTriggers, ListTimesAreMicrosecondsInEachUnitsForm) {
  const struct {
    int resolution;
    int32_t start;
    float fs;
    const char* time;
  } cases[] = {
      {0, 4002000, 500, "4002000"},
      {0, -20, 500, "-20"},
      {kResolutionMilliseconds, 4002, 500, "4002000"},
      // Past 2^31 microseconds: the list holds 64-bit times.
      {kResolutionMilliseconds, 3000000, 500, "3000000000"},
      // Samples counted from 1: (start - 1) / fs seconds, rounded to float, six digits.
      {kResolutionSamples, 1, 500, "0"},
      {kResolutionSamples, 1001, 500, "2e+06"},
      {kResolutionSamples, 2, 3, "333333"},
      {kResolutionSamples, 123457, 1000, "1.23456e+08"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(TriggerListTime(c.resolution, c.start, c.fs), c.time);
  }
}

TEST(ObsCopy, CopiesByteForByteReplacingALongerFileAndRefusesAMissingInput) {
  zrtest::TempDir dir("obs_copy");
  zrtest::Bytes bytes(3 << 20);
  std::mt19937 random(1);
  for (auto& b : bytes) b = uint8_t(random());
  zrtest::WriteFileBytes(dir / "in.ctc", bytes);
  zrtest::WriteFileBytes(dir / "out.ctc", zrtest::Bytes(4 << 20, 7));
  EXPECT_TRUE(CopyDataFile(dir / "in.ctc", dir / "out.ctc"));
  EXPECT_EQ(zrtest::ReadFileBytes(dir / "out.ctc"), bytes);

  EXPECT_FALSE(CopyDataFile(dir / "missing.ctc", dir / "copy.ctc"));
  EXPECT_FALSE(fs::exists(dir / "copy.ctc"));
  EXPECT_FALSE(CopyDataFile(dir / "in.ctc", dir / "no-such-folder/copy.ctc"));
}

// A data set opened for editing in place whose file then fails under the correction.
class FailingFile : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    ASSERT_TRUE(InitMKLCBLASAccess());
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 10.0f);
    std::vector<std::vector<float>> rows(2, std::vector<float>(4000));
    for (auto& row : rows)
      for (float& v : row) v = noise(random);
    obs_test::WriteFloatCtc(path, rows, 500.0f);
    ASSERT_EQ(ReadEntireCTC(&ctc, path.c_str(), 1), 1);
    for (int j = 0; j < 12; ++j) triggers.push_back(200 + 300 * j);
  }
  void TearDown() override { FreeCTCMemory(&ctc); }

  zrtest::TempDir dir{"obs_fail"};
  std::string path = dir / "run_OBS.ctc";
  CTCStruct ctc{};
  std::vector<int64_t> triggers;
  ObsSettings settings{.pre = 50, .post = 100, .epochsPerSegment = 10, .components = 3};
  zr::HostReport report;
};

TEST_F(FailingFile, AFileThatCannotBeWrittenStopsTheCorrection) {
  // The same file, open for reading only: every write fails.
  ASSERT_NE(std::freopen(path.c_str(), "rb", ctc.DataView->Stream), nullptr);
  EXPECT_EQ(RemoveArtifactTemplates(report, &ctc, triggers, settings),
            CorrectionResult::kWriteFailed);
}

TEST_F(FailingFile, AFileCutShortStopsTheCorrection) {
  ASSERT_EQ(truncate(path.c_str(), 64), 0);
  EXPECT_EQ(RemoveArtifactTemplates(report, &ctc, triggers, settings),
            CorrectionResult::kReadFailed);
}

TEST_F(FailingFile, AnIntactFileIsCorrected) {
  EXPECT_EQ(RemoveArtifactTemplates(report, &ctc, triggers, settings), CorrectionResult::kDone);
}

}  // namespace
