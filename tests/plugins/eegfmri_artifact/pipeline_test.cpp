// The channel processing run end to end in-process, stage by stage, with the gradient removal
// left out (identity) and the heart-pulse model set to a known wave: the output must be the
// input, or the input less that model, in every layout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

#include "EMEGArtifactInterface.h"
#include "artifact_fixtures.h"
#include "synthetic_recording.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {
using namespace artifact_test;

// The heart-pulse model the stand-in step hands back: a slow wave that is 0 at 4.04 s.
double PulseModel(double seconds) {
  return 5.0 * std::sin(2.0 * std::numbers::pi * (5.0 / 4.04) * seconds);
}

class ArtifactPluginPipeline : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    zrsim::setVersion(3, 0, 0);
    ASSERT_TRUE(InitZRAccess());
    gradientCalls = triggerCalls = modelCalls = passMismatches = 0;
  }
  // The files chosen in the dialogs: nullopt is a cancelled dialog; a CCD names the CTC.
  struct Inputs {
    std::optional<std::string> ccd, prt, ctc;
  };
  // One artifact run on run1.ctc as the plug-in sets it up, with the gradient removal replaced
  // by identity and the heart-pulse steps by the known model.
  bool Run(int menu, bool averageReference = false) {
    return Run(menu, {.ctc = folder / "run1.ctc"}, averageReference);
  }
  bool Run(int menu, const Inputs& inputs, bool averageReference = false) {
    EMEGArtifactPreprocessor c("// EMEG artifacts > ", true);
    c.AskChannels = c.AskTimeInterval = false;
    // The user's filters: decimation by 2 (filter order 2) and a 100 Hz low-pass.
    c.AskFilters = withFilters;
    if (withFilters) {
      zrsim::setDlgIntegerParameter(3, 2);
      zrsim::setDlgIntegerParameter(0, 1);
      zrsim::setDlgIntegerParameter(1, 2);
      zrsim::setDlgFloatParameter(1, 100.0f);
      zrsim::setDlgIntegerParameter(2, 1);
    }
    c.AskAverageReference = averageReference;
    if (averageReference) zrsim::setDlgIntegerParameter(6, 2);
    c.AskArtifacts = c.AskScaling = true;
    c.FullConversion = false;
    auto file = [](const std::optional<std::string>& path) {
      return path ? zrsim::Answer(*path) : std::nullopt;
    };
    zrsim::queueAnswer("zrGetOpenFileName", file(inputs.ccd), "CCD");
    if (!inputs.ccd) {
      zrsim::queueAnswer("zrGetOpenFileName", file(inputs.prt), "PRT");
      zrsim::queueAnswer("zrGetOpenFileName", file(inputs.ctc), "CTC");
    }
    zrsim::queueAnswer("zrGetIntegerInput", menu);
    zrsim::queueAnswer("zrYesNoMessageBox", 1);
    if (!c.CheckTLZRVersion(2, 1, 0) || !c.ImportData() || !Process(c) || !c.WriteCTC(1, 2))
      return false;
    const bool protocolsWritten = c.WritePRT();
    return c.WriteCCD() && c.Finalize() && protocolsWritten;
  }
  // The processing as the converter runs it, but with the gradient removal left out and the
  // pulse model of every channel set to PulseModel.
  bool Process(EMEGArtifactPreprocessor& c) {
    if (!c.Filters.ProcessingRequired) return true;
    if (!c.PrepareChannelProcessing()) return false;
    for (int k = 0; k < c.Selection.NrOfSelectedChannels; ++k) {
      if (!c.ReadSpan(k)) return false;
      if (c.Filters.DoArtifactCorrection) c.SplitLowPart(k);
      if (c.Filters.DoGradientCorrection) ++gradientCalls;
      if (c.Filters.DoHeartPulseCorrection) {
        if (!c.KeepForHeartPulsePass(k)) return false;
        continue;
      }
      if (c.Filters.DoArtifactCorrection) c.AddLowPart();
      if (!c.FinishChannel(k)) return false;
    }
    if (c.Filters.DoHeartPulseCorrection) {
      if (!c.BeginHeartPulsePass()) return false;
      ++triggerCalls;
      // The beat search sees every copy in double precision, without the channel buffers; the
      // copies wait in their file until their channel's turn and come back unchanged.
      if (!c.Chunks.FFTBuffer.empty() || !c.Chunks.ChannelData.empty()) ++passMismatches;
      const std::vector<std::vector<double>> searched = c.Pulse.PulseCopies;
      for (const auto& copy : searched)
        if (copy.size() != static_cast<size_t>(c.Pulse.NrOfPulseSamples + 1)) ++passMismatches;
      c.EndHeartBeatSearch();
      // Without the user's filters the models are subtracted without the transform buffer.
      if (c.Chunks.FFTBuffer.empty() == c.Filters.DoFiltering) ++passMismatches;
      if (c.Filters.DoFiltering) ++filteredPasses;
      for (int k = 0; k < c.Selection.NrOfSelectedChannels; ++k) {
        if (!c.Pulse.PulseCopies[k].empty()) ++passMismatches;
        if (!c.WidenPulseCopy(k)) return false;
        if (c.Pulse.PulseCopies[k] != searched[k]) ++passMismatches;
        if (!c.ReadChannelFromChunks(k, c.Filters.LastReadSample + 1 - c.Filters.FirstReadSample))
          return false;
        ++modelCalls;
        std::vector<double>& copy = c.Pulse.PulseCopies[k];
        for (int64_t i = 0; i < c.Pulse.NrOfPulseSamples; ++i)
          copy[i] = PulseModel(static_cast<double>(i * c.Pulse.PulseDecimation) /
                               c.Input.SamplingFrequency);
        std::vector<double> expected = SplinesAddedOneAfterTheOther(c, k);
        if (c.Filters.DoFiltering) {
          expected.resize(c.Filters.FFTLength, 0.0);
          FFTSignalProcessor::rFilter(expected.data(), c.Filters.FFTOrder,
                                      static_cast<int>(c.Filters.NrOfWindowSamples),
                                      c.Work.FilterGains.get());
        }
        // The channel's output samples are written, and stay at the front of its buffer.
        if (!c.SubtractPulseModel(k)) return false;
        for (int64_t j = 0; j * c.Filters.Decimation < c.Filters.NrOfWindowSamples; ++j)
          if (c.Chunks.ChannelData[j] != static_cast<float>(expected[j * c.Filters.Decimation])) {
            ++splineMismatches;
            break;
          }
        ++splineChecks;
      }
    }
    return c.FinishProcessing();
  }
  // The span after the two splines the heart-pulse pass adds, each in a pass of its own over
  // the span: the pulse model (its copy, knots PulseDecimation samples apart) taken off, then
  // the low part (knots LowStep samples apart) put back on.
  static std::vector<double> SplinesAddedOneAfterTheOther(const EMEGArtifactPreprocessor& c,
                                                          int channel) {
    const int64_t n = c.Filters.NrOfWindowSamples;
    const auto span =
        c.Chunks.ChannelData.begin() + (c.Filters.FirstSample - c.Filters.FirstReadSample);
    std::vector<double> x(span, span + n);
    auto pass = [&](std::vector<double> y, int knots, double step, double sign) {
      std::vector<double> b(knots + 1), cc(knots + 1), d(knots + 1);
      artifact::GetSplineRepresentation(y.data(), b.data(), cc.data(), d.data(), knots);
      int64_t k = 0;
      double t = 0.0;
      for (int64_t i = 0; i < n; ++i) {
        // Past the last interval the last one goes on.
        const int64_t at = std::min<int64_t>(k, knots - 2);
        const double u = t + static_cast<double>(k - at);
        x[i] += sign * (((d[at] * u + cc[at]) * u + b[at]) * u + y[at]);
        t += step;
        if (t > 0.99999) {
          ++k;
          t = 0.0;
        }
      }
    };
    std::vector<double> model = c.Pulse.PulseCopies[channel];
    model[c.Pulse.NrOfPulseSamples] = 0.0;
    pass(model, static_cast<int>(c.Pulse.NrOfPulseSamples + 1), 1.0 / c.Pulse.PulseDecimation,
         -1.0);
    if (c.Filters.DoArtifactCorrection)
      pass(c.Work.LowParts[channel], static_cast<int>((n - 1) / c.Work.LowStep + 1),
           1.0 / static_cast<double>(c.Work.LowStep), 1.0);
    return x;
  }
  zrtest::TempDir folder;
  int splineChecks = 0, splineMismatches = 0, passMismatches = 0, filteredPasses = 0;
  bool withFilters = false;
  int gradientCalls = 0, triggerCalls = 0, modelCalls = 0;
};

TEST_F(ArtifactPluginPipeline, IdentityCorrectionGivesTheInputBackInEveryLayout) {
  const struct {
    uint32_t dataType, ordering;
    int channels;
    int64_t samples;
    double frequency;
  } cases[] = {
      {1, 1, 3, 4000, 1000.0}, {1, 2, 3, 4000, 1000.0}, {2, 1, 2, 4001, 1000.0},
      {2, 2, 2, 4001, 1000.0}, {3, 1, 4, 3000, 500.0},  {3, 2, 4, 3000, 500.0},
      {1, 2, 2, 1020, 250.0},  // the span just below a power of two
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.dataType << " ordering " << k.ordering);
    zrsim::reset();
    zrsim::setVersion(3, 0, 0);
    gradientCalls = 0;
    Recording r =
        Generate({.channels = k.channels, .samples = k.samples, .frequency = k.frequency});
    const auto input = SaveCTC(r, folder / "run1.ctc", k.dataType, k.ordering);
    ASSERT_TRUE(Run(1));
    EXPECT_EQ(gradientCalls, k.channels);
    EXPECT_EQ(folder.Files(), (std::set<std::string>{"run1.ctc", "run1_GRA.ctc", "run1_GRA.ccd",
                                                     "run1_GRA_ArtifactsTriggers.prt"}));
    const auto output = LoadOutputCTC(folder / "run1_GRA.ctc", k.channels, k.samples);
    ASSERT_EQ(output.size(), static_cast<std::size_t>(k.channels));
    for (int c = 0; c < k.channels; ++c) {
      double largest = 0.0;
      for (float v : input[c]) largest = std::max(largest, std::fabs(double{v}));
      // The high part plus the low part rounded to float, rounded to float again: a few
      // float steps of the channel's largest value (the low part is no larger than it).
      const double tolerance = 4.0 * FLT_EPSILON * largest;
      for (int64_t t = 0; t < k.samples; ++t)
        ASSERT_NEAR(output[c][t], input[c][t], tolerance) << "channel " << c << " sample " << t;
    }
    // The configuration names the corrected data and says what was removed.
    const std::string ccd = zrtest::ReadFileText(folder / "run1_GRA.ccd");
    ASSERT_EQ(ccd.size(), 584u + 420u * k.channels);
    EXPECT_STREQ(ccd.c_str() + 1, "run1_GRA.ctc");
    EXPECT_EQ(ccd[580], 1);  // MRGradientRemoved
    EXPECT_EQ(ccd[581], 0);  // BCGRemoved
    for (int c = 0; c < k.channels; ++c) {
      const CCDChannel expected(nullptr, c, 0, static_cast<float>(k.frequency));
      EXPECT_EQ(std::string(ccd.c_str() + 584 + 420 * c), expected.Name()) << c;
    }
    const std::string prt = zrtest::ReadFileText(folder / "run1_GRA_ArtifactsTriggers.prt");
    EXPECT_NE(prt.find("ResolutionOfTime:   usec"), std::string::npos) << prt;
    EXPECT_EQ(zrsim::logLines().back(), "// EMEG artifacts > Operations successfully executed!");
    for (const auto& name : {"run1_GRA.ctc", "run1_GRA.ccd", "run1_GRA_ArtifactsTriggers.prt"})
      std::remove((folder / name).c_str());
  }
}

TEST_F(ArtifactPluginPipeline, TheHeartPulsePathSubtractsTheModelAndKeepsTheLowPart) {
  // 1 kHz: copies at 250 Hz (every 4th sample) and the low part every 100 samples, whose last
  // knot (4000) lies 40 samples before the end of the span.
  Recording r =
      Generate({.channels = 2, .samples = 4041, .frequency = 1000.0, .withArtifact = false});
  const auto input = SaveCTC(r, folder / "run1.ctc", 1, 2);
  ASSERT_TRUE(Run(2));
  EXPECT_EQ(gradientCalls, 2);
  EXPECT_EQ(triggerCalls, 1);
  EXPECT_EQ(modelCalls, 2);
  // The pass added both splines to the bit as tables of their own and two passes give them.
  EXPECT_EQ(splineChecks, 2);
  EXPECT_EQ(splineMismatches, 0);
  EXPECT_EQ(passMismatches, 0);
  EXPECT_EQ(folder.Files(),
            (std::set<std::string>{"run1.ctc", "run1_GRA_BCG.ctc", "run1_GRA_BCG.ccd",
                                   "run1_GRA_BCG_ArtifactsTriggers.prt"}));
  const auto output = LoadOutputCTC(folder / "run1_GRA_BCG.ctc", 2, r.samples);
  ASSERT_EQ(output.size(), 2u);
  // Inside, the error is that of cubic splines through the model (250 Hz knots) and the low
  // part (10 Hz knots; 0.3 Hz drift and the slow transients the 1 Hz split leaves): below
  // 1e-3. The ends of the low part vary faster than its knots and the end conditions are
  // loose, so the outer five intervals miss by up to about 0.1; the 40 samples after the last
  // knot continue the last interval (the low part moves about 2 uV there, which a held value
  // or stale coefficients would miss).
  const struct {
    int64_t first, last;
    double tolerance;
  } regions[] = {{0, 499, 0.25}, {500, 3500, 2e-3}, {3501, 4000, 0.25}, {4001, 4040, 1.0}};
  for (int c = 0; c < 2; ++c)
    for (const auto& region : regions)
      for (int64_t t = region.first; t <= region.last; ++t)
        ASSERT_NEAR(output[c][t], input[c][t] - PulseModel(t / 1000.0), region.tolerance)
            << "channel " << c << " sample " << t;
  const std::string ccd = zrtest::ReadFileText(folder / "run1_GRA_BCG.ccd");
  ASSERT_GE(ccd.size(), 584u);
  EXPECT_EQ(ccd[580], 1);
  EXPECT_EQ(ccd[581], 1);
}

TEST_F(ArtifactPluginPipeline, WithTheUsersFiltersTheHeartPulsePassFiltersTheCorrectedSpan) {
  // The user's filters need the whole span: the splines are added in the transform buffer,
  // which is then filtered and decimated; every output sample equals the naive splines through
  // the same filter, and the output holds every second sample.
  Recording r =
      Generate({.channels = 2, .samples = 4041, .frequency = 1000.0, .withArtifact = false});
  SaveCTC(r, folder / "run1.ctc", 1, 2);
  withFilters = true;
  ASSERT_TRUE(Run(2));
  EXPECT_EQ(filteredPasses, 1);
  EXPECT_EQ(splineChecks, 2);
  EXPECT_EQ(splineMismatches, 0);
  EXPECT_EQ(passMismatches, 0);
  const auto output = LoadOutputCTC(folder / "run1_LP100_dec2_GRA_BCG.ctc", 2, 2021);
  ASSERT_EQ(output.size(), 2u);
  EXPECT_EQ(output[0].size(), 2021u);
}

TEST_F(ArtifactPluginPipeline, TheAverageReferenceIsSubtractedFromEveryChannel) {
  Recording r = Generate({.channels = 3, .samples = 3000, .frequency = 1000.0});
  const auto input = SaveCTC(r, folder / "run1.ctc", 1, 2);
  ASSERT_TRUE(Run(1, true));
  const auto output = LoadOutputCTC(folder / "run1_GRA.ctc", 3, r.samples);
  ASSERT_EQ(output.size(), 3u);
  for (int64_t t = 0; t < r.samples; ++t) {
    const long double mean =
        (static_cast<long double>(input[0][t]) + input[1][t] + input[2][t]) / 3.0L;
    long double sum = 0.0L;
    for (int c = 0; c < 3; ++c) {
      // The reference is summed in float: a few float steps of the largest value (~500).
      ASSERT_NEAR(output[c][t], static_cast<double>(input[c][t] - mean), 2e-4)
          << "channel " << c << " sample " << t;
      sum += output[c][t];
    }
    ASSERT_NEAR(static_cast<double>(sum), 0.0, 5e-4) << t;
  }
}

TEST_F(ArtifactPluginPipeline, AnOutputThatCannotBeWrittenFailsCleanly) {
  Recording r = Generate({.channels = 2, .samples = 3000, .frequency = 1000.0});
  SaveCTC(r, folder / "run1.ctc", 1, 1);
  const std::string before = zrtest::ReadFileText(folder / "run1.ctc");
  // The output's name is taken by a folder.
  ASSERT_EQ(mkdir((folder / "run1_GRA.ctc").c_str(), 0755), 0);
  const auto descriptors = OpenDescriptors();
  EXPECT_FALSE(Run(1));
  EXPECT_EQ(folder.Files(), (std::set<std::string>{"run1.ctc", "run1_GRA.ctc"}));
  EXPECT_TRUE(fs::is_directory(folder / "run1_GRA.ctc"));
  EXPECT_EQ(zrtest::ReadFileText(folder / "run1.ctc"), before);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  ASSERT_EQ(zrsim::messageBoxes().size(), 1u);
  EXPECT_EQ(zrsim::messageBoxes()[0],
            "Error accessing CTC file.<br>" + (folder / "run1_GRA.ctc") + ": Is a directory.");
}

// No output is written over a file the run reads, however its name reaches it: a symbolic link
// named like the output CTC, a CCD found as "dir/./name", a protocol chosen through "./". The
// CTC and the CCD end the run with a file error; a protocol is skipped with a log line and not
// named in the configuration.
TEST_F(ArtifactPluginPipeline, NoOutputIsWrittenOverAnInputOfTheRun) {
  Recording r = Generate({.channels = 2, .samples = 3000, .frequency = 1000.0});
  SaveCTC(r, folder / "run1.ctc", 1, 2);
  const std::string recording = zrtest::ReadFileText(folder / "run1.ctc");

  // The output CTC's name is a link to the input.
  ASSERT_EQ(symlink("run1.ctc", (folder / "run1_GRA.ctc").c_str()), 0);
  EXPECT_FALSE(Run(1));
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Error accessing CTC file.<br>File exists."});
  EXPECT_EQ(zrtest::ReadFileText(folder / "run1.ctc"), recording);
  EXPECT_EQ(folder.Files(), (std::set<std::string>{"run1.ctc", "run1_GRA.ctc"}));
  EXPECT_TRUE(fs::is_symlink(folder / "run1_GRA.ctc"));
  std::remove((folder / "run1_GRA.ctc").c_str());

  // The input CCD reached as "<folder>/./run1_GRA.ccd" names run1.ctc: the output CCD is the
  // input under the same text; the CTC and protocol outputs before it are written.
  zrsim::reset();
  zrsim::setVersion(3, 0, 0);
  CCDBytes({.ctcName = "run1.ctc", .channels = 2, .transformations = 0})
      .Save(folder / "run1_GRA.ccd");
  const std::string configuration = zrtest::ReadFileText(folder / "run1_GRA.ccd");
  EXPECT_FALSE(Run(1, {.ccd = folder / "./run1_GRA.ccd"}));
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Error accessing CCD file.<br>File exists."});
  EXPECT_EQ(zrtest::ReadFileText(folder / "run1_GRA.ccd"), configuration);
  EXPECT_EQ(zrtest::ReadFileText(folder / "run1.ctc"), recording);
  std::remove((folder / "run1_GRA.ccd").c_str());
  for (const auto& name : {"run1_GRA.ctc", "run1_GRA_ArtifactsTriggers.prt"})
    std::remove((folder / name).c_str());

  // The input protocol chosen as "<folder>/./run1_GRA.prt" is where the output protocol of
  // run1.ctc would go: it stays as it was, and the run goes on without it.
  zrsim::reset();
  zrsim::setVersion(3, 0, 0);
  const std::string protocol =
      "\r\nFileVersion:        2\r\n\r\nResolutionOfTime:   usec\r\n\r\nNrOfConditions:     1\r\n"
      "\r\nStim\r\n1\r\n        10            20\r\nColor:              255 0 0\r\n";
  zrtest::WriteFileText(folder / "run1_GRA.prt", protocol);
  EXPECT_TRUE(Run(1, {.prt = folder / "./run1_GRA.prt", .ctc = folder / "run1.ctc"}));
  EXPECT_EQ(zrtest::ReadFileText(folder / "run1_GRA.prt"), protocol);
  const auto log = zrsim::logLines();
  const std::string skipped = "// EMEG artifacts > The protocol file " + (folder / "run1_GRA.prt") +
                              " is an input of this run: it is not overwritten.";
  EXPECT_NE(std::find(log.begin(), log.end(), skipped), log.end());
  EXPECT_EQ(folder.Files(),
            (std::set<std::string>{"run1.ctc", "run1_GRA.prt", "run1_GRA.ctc", "run1_GRA.ccd",
                                   "run1_GRA_ArtifactsTriggers.prt"}));
  const std::string ccd = zrtest::ReadFileText(folder / "run1_GRA.ccd");
  ASSERT_GE(ccd.size(), 584u);
  EXPECT_EQ(ccd[257], '\0');  // no protocol named
  EXPECT_TRUE(zrsim::messageBoxes().empty());
}

}  // namespace
