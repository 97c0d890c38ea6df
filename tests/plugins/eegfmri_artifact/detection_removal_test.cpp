// MR trigger detection and gradient artifact removal on generated recordings whose
// acquisition timing and clean signal are known, run through the whole processing stage.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <utility>

#include "EMEGArtifactInterface.h"
#include "TLZRProtocol.h"
#include "artifact_fixtures.h"
#include "synthetic_recording.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {
using namespace artifact_test;

class ArtifactPluginGradients : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
  // One run on run1.ctc; window half-length from indexed parameter 0 (unset: asked).
  enum class Ask { Nothing, Answer150, Cancel };
  bool Run(int volumeWise, int window, Ask ask = Ask::Nothing) {
    zrsim::reset();
    if (window != -1) zrsim::setDlgIntegerParameter(0, window);
    EMEGArtifactPreprocessor c("// EMEG artifacts > ", true);
    c.AskChannels = c.AskTimeInterval = c.AskFilters = c.AskAverageReference = false;
    c.AskArtifacts = c.AskScaling = true;
    c.FullConversion = false;
    zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "CCD");
    zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "PRT");
    zrsim::queueAnswer("zrGetOpenFileName", folder / "run1.ctc", "CTC");
    zrsim::queueAnswer("zrGetIntegerInput", 1);
    zrsim::queueAnswer("zrYesNoMessageBox", volumeWise);
    if (ask == Ask::Answer150) zrsim::queueAnswer("zrGetIntegerInput", 150, "Window half-length");
    if (ask == Ask::Cancel)
      zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "Window half-length");
    const bool result = c.execute(2, 1, 0);
    converter = {c.Gradient.NrOfVolumes, c.Gradient.NrOfSlicesPerVolume, c.Gradient.SliceDuration,
                 c.Gradient.VolumeDuration, c.Gradient.FirstTriggerTime};
    return result;
  }
  struct Found {
    int volumes = 0, slices = 0;
    double slice = 0, volume = 0, first = 0;
  } converter;
  zrtest::TempDir folder;
};

// Power of x at the slice frequency and its harmonics up to 400 Hz, over [from, to).
double SlicePower(const std::vector<double>& x, int64_t from, int64_t to, double sliceHz,
                  double fs) {
  double power = 0.0;
  for (int h = 1; h * sliceHz <= 400.0; ++h) {
    std::complex<double> sum = 0.0;
    const double w = 2.0 * std::numbers::pi * h * sliceHz / fs;
    for (int64_t i = from; i < to; ++i) sum += x[i] * std::polar(1.0, -w * i);
    power += std::norm(sum);
  }
  return power;
}

// The onsets of a condition of a written protocol, in microseconds.
std::vector<double> Triggers(const std::string& path, const std::string& name) {
  TLZRProtocol protocol(false, nullptr, 0);
  std::string problem;
  if (protocol.Parse(zrtest::ReadFileText(path), &problem) != TLZRProtocol::ReadResult::Read)
    return {};
  for (const auto& condition : protocol.Conditions)
    if (condition.Name == name) return condition.Onsets;
  return {};
}

const Acquisition kGaps{
    .slicesPerVolume = 8, .sliceSamples = 80, .gapSamples = 400, .firstVolume = 700};
const Acquisition kContinuous{
    .slicesPerVolume = 8, .sliceSamples = 80, .gapSamples = 8, .firstVolume = 30};

TEST_F(ArtifactPluginGradients, TimingIsFoundAndTheArtifactRemoved) {
  const struct {
    const char* name;
    Acquisition acquisition;
    uint32_t ordering;
    int volumeWise;
    bool continuous;
    double noise = 0.0;
  } cases[] = {
      {"volume gaps, channel-major, volume-wise", kGaps, 1, 1, false},
      {"volume gaps, time-major, slice-wise", kGaps, 2, 0, false},
      {"continuous, time-major, volume-wise", kContinuous, 2, 1, true},
      {"continuous, channel-major, slice-wise", kContinuous, 1, 0, true},
      {"volume gaps with noise, volume-wise", kGaps, 2, 1, false, 5.0},
      {"continuous with noise, slice-wise", kContinuous, 2, 0, true, 5.0},
  };
  const double fs = 2000.0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Recording r = Generate({.channels = 2,
                            .samples = 20000,
                            .frequency = fs,
                            .acquisition = k.acquisition,
                            .noise = k.noise});
    const auto input = SaveCTC(r, folder / "run1.ctc", 1, k.ordering);
    ASSERT_TRUE(Run(k.volumeWise, 150));
    const Acquisition& a = k.acquisition;
    const int64_t volumeSamples = int64_t{a.slicesPerVolume} * a.sliceSamples + a.gapSamples;
    const int volumes = static_cast<int>(r.sliceOnsets.size()) / a.slicesPerVolume;
    EXPECT_EQ(converter.volumes, volumes);
    EXPECT_EQ(converter.slices, a.slicesPerVolume);
    EXPECT_NEAR(converter.slice, a.sliceSamples / fs, 1e-5);
    EXPECT_NEAR(converter.volume, volumeSamples / fs, 1e-5);
    const auto log = zrsim::logLines();
    auto logged = [&](const std::string& text) {
      return std::find(log.begin(), log.end(), "// EMEG artifacts > " + text) != log.end();
    };
    EXPECT_TRUE(logged("Number of volumes: " + std::to_string(volumes)));
    EXPECT_TRUE(logged("Number of slices per volume: 8"));
    EXPECT_EQ(logged("No volumes gaps in this data set (continuous acquisition)"), k.continuous);
    char line[128];
    std::snprintf(line, sizeof line, "Slice duration (s): %.14f", converter.slice);
    EXPECT_TRUE(logged(line));
    std::snprintf(line, sizeof line, "Volume duration (s): %.14f", converter.volume);
    EXPECT_TRUE(logged(line));

    // One trigger per slice with volume gaps, one per volume without; each at one offset
    // from the true onset, to a fraction of a sample.
    const auto triggers = Triggers(folder / "run1_GRA_ArtifactsTriggers.prt", "MRGradientTriggers");
    std::vector<double> truth;
    for (std::size_t i = 0; i < r.sliceOnsets.size(); i += k.continuous ? a.slicesPerVolume : 1)
      truth.push_back(r.sliceOnsets[i] / fs * 1e6);
    ASSERT_EQ(triggers.size(), truth.size());
    const double offset = triggers[0] - truth[0];
    EXPECT_LT(std::fabs(offset), 4.0 / fs * 1e6) << "within four samples";
    for (std::size_t i = 0; i < truth.size(); ++i)
      EXPECT_NEAR(triggers[i] - truth[i], offset, 0.25 / fs * 1e6) << i;

    // Removal, over the acquisition, against the known clean signal.
    const auto output = LoadOutputCTC(folder / "run1_GRA.ctc", r.channels, r.samples);
    ASSERT_EQ(output.size(), static_cast<std::size_t>(r.channels));
    const int64_t from = r.sliceOnsets.front(), to = r.sliceOnsets.back() + a.sliceSamples;
    for (int c = 0; c < 2; ++c) {
      std::vector<double> out(output[c].begin(), output[c].end());
      std::vector<double> residual(r.samples), artifact(r.samples);
      for (int64_t t = 0; t < r.samples; ++t) {
        residual[t] = out[t] - r.clean[c][t];
        artifact[t] = input[c][t] - r.clean[c][t];
      }
      const double sliceHz = fs / a.sliceSamples;
      EXPECT_LT(std::fabs(zrtest::Correlation(artifact, r.clean[c], from, to)), 0.01);
      const double ratio =
          SlicePower(residual, from, to, sliceHz, fs) / SlicePower(artifact, from, to, sliceHz, fs);
      const double correlation = zrtest::Correlation(out, r.clean[c], from, to);
      // The artifact repeats exactly, so the templates leave at its frequencies only the
      // averaged EEG there (measured: below 2e-5 of the input power slice-wise, below 5e-6
      // volume-wise, with noise too); the averaging takes a little of the EEG itself
      // (measured: r > 0.992).
      EXPECT_LT(ratio, 1e-3) << "channel " << c;
      EXPECT_GT(correlation, 0.98) << "channel " << c;
    }
  }
}

TEST_F(ArtifactPluginGradients, TheWindowIsAskedOnlyWithoutAParameter) {
  Recording r =
      Generate({.channels = 1, .samples = 20000, .frequency = 2000.0, .acquisition = kGaps});
  SaveCTC(r, folder / "run1.ctc", 1, 1);
  const std::string prompt = "Window half-length in slices (15.38 slices/s):";  // 8 / 0.52 s
  const struct {
    const char* name;
    int parameter;
    Ask ask;
    bool result;
  } cases[] = {
      {"parameter given", 150, Ask::Nothing, true},
      {"parameter 0 aborts", 0, Ask::Nothing, false},
      {"asked", -1, Ask::Answer150, true},
      {"asked and cancelled", -1, Ask::Cancel, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const bool asks = k.ask != Ask::Nothing;
    EXPECT_EQ(Run(1, k.parameter, k.ask), k.result);
    zrsim::finishRun();
    EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
    std::vector<zrsim::DialogRecord> windowDialogs;
    for (const auto& d : zrsim::dialogs())
      if (!d.texts.empty() && d.texts[0].starts_with("Window")) windowDialogs.push_back(d);
    ASSERT_EQ(windowDialogs.size(), asks ? 1u : 0u);
    if (asks) {
      EXPECT_EQ(windowDialogs[0].call, "zrGetIntegerInput");
      EXPECT_EQ(windowDialogs[0].texts[0], prompt);
      EXPECT_EQ(windowDialogs[0].numbers, (std::vector<double>{150, 1, 1000}));
    }
    if (!k.result) {
      EXPECT_EQ(zrsim::logLines().back(), "// EMEG artifacts > Plugin execution was aborted.");
      EXPECT_EQ(folder.Files(), std::set<std::string>{"run1.ctc"});
    } else {
      EXPECT_EQ(converter.volumes, 18);
      for (const auto& name : {"run1_GRA.ctc", "run1_GRA.ccd", "run1_GRA_ArtifactsTriggers.prt"})
        EXPECT_EQ(std::remove((folder / name).c_str()), 0) << name;
    }
  }
}

TEST_F(ArtifactPluginGradients, RecordingsTheMethodCannotServeFailCleanly) {
  Acquisition early = kGaps;
  early.firstVolume = 20;  // the first volume's margin reaches before the recording
  const struct {
    const char* name;
    Recording recording;
    const char* message;  // null: the run succeeds
  } cases[] = {
      {"no gradient artifact",
       {.channels = 2, .samples = 20000, .frequency = 2000.0, .withArtifact = false},
       "No MR gradient artifact could be detected in this recording."},
      {"no gradient artifact, noisy EEG",
       {.channels = 1, .samples = 20000, .frequency = 2000.0, .withArtifact = false, .noise = 5.0},
       "No MR gradient artifact could be detected in this recording."},
      {"no gradient artifact, two minutes of noisy EEG",
       {.channels = 1, .samples = 240000, .frequency = 2000.0, .withArtifact = false, .noise = 5.0},
       "No MR gradient artifact could be detected in this recording."},
      {"three volumes",
       {.channels = 2, .samples = 4000, .frequency = 2000.0, .acquisition = kGaps},
       "Gradient artifact removal needs at least 4 volumes; the recording holds 3."},
      {"first volume at 10 ms",
       {.channels = 2, .samples = 20000, .frequency = 2000.0, .acquisition = early},
       nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Recording r = Generate(k.recording);
    const auto input = SaveCTC(r, folder / "run1.ctc", 1, 2);
    const std::string before = zrtest::ReadFileText(folder / "run1.ctc");
    const auto descriptors = OpenDescriptors();
    const bool result = Run(1, 150);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(zrtest::ReadFileText(folder / "run1.ctc"), before);
    if (k.message) {
      EXPECT_FALSE(result);
      EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{k.message});
      EXPECT_EQ(folder.Files(), std::set<std::string>{"run1.ctc"});
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(converter.volumes, static_cast<int>(r.sliceOnsets.size()) / 8);
    const auto output = LoadOutputCTC(folder / "run1_GRA.ctc", r.channels, r.samples);
    ASSERT_EQ(output.size(), static_cast<std::size_t>(r.channels));
    const int64_t from = r.sliceOnsets.front(), to = r.sliceOnsets.back() + 80;
    for (int c = 0; c < r.channels; ++c) {
      std::vector<double> out(output[c].begin(), output[c].end()), residual(r.samples),
          artifact(r.samples);
      for (int64_t t = 0; t < r.samples; ++t) {
        ASSERT_TRUE(std::isfinite(out[t])) << t;
        residual[t] = out[t] - r.clean[c][t];
        artifact[t] = input[c][t] - r.clean[c][t];
      }
      EXPECT_LT(SlicePower(residual, from, to, 25.0, 2000.0) /
                    SlicePower(artifact, from, to, 25.0, 2000.0),
                1e-3);
      EXPECT_GT(zrtest::Correlation(out, r.clean[c], 0, r.samples), 0.98);
    }
  }
}

// The estimate on its own, on a span that repeats exactly from volume to volume (slices alike
// within a volume, a different gap after them) and starts at a fractional trigger time: every
// donor is read at the target's own phase, so each template is the signal itself, and the
// ramps of neighbouring templates add up to one. Inside the acquisition the estimate is the
// signal, volume-wise and slice-wise. With two volumes there is no donor at all: nothing is
// estimated and both volumes are reported.
TEST(ArtifactGradientEstimate, AnExactlyRepeatingArtifactIsEstimatedAsItIs) {
  constexpr double kRate = 1000.0;
  constexpr int kSliceSamples = 40, kSlices = 6, kGapSamples = 100, kVolumes = 6;
  constexpr int kPeriod = kSlices * kSliceSamples + kGapSamples;
  constexpr int64_t kLeadIn = 300, kSpan = kLeadIn + (kVolumes + 1) * kPeriod;
  auto repeating = [&](int64_t i) {
    const int64_t j = ((i - kLeadIn) % kPeriod + kPeriod) % kPeriod;
    if (j < kSlices * kSliceSamples)
      return 300.0 * std::sin(2.0 * std::numbers::pi * (j % kSliceSamples) / kSliceSamples) +
             40.0 * std::cos(0.3 * (j % kSliceSamples));
    return 25.0 * std::cos(2.0 * std::numbers::pi * (j - kSlices * kSliceSamples) / kGapSamples);
  };
  std::vector<double> span(kSpan), curvature(kSpan);
  for (int64_t i = 0; i < kSpan; ++i) span[i] = repeating(i);
  artifact::GetSplineCurvature(span.data(), curvature.data(), static_cast<int>(kSpan));
  GradientModel model;
  model.NrOfVolumes = kVolumes;
  model.NrOfSlicesPerVolume = kSlices;
  model.SliceDuration = kSliceSamples / kRate;
  model.VolumeDuration = kPeriod / kRate;
  model.FirstTriggerTime = (kLeadIn + 0.5) / kRate;
  model.WindowHalfLength = 2;
  for (const bool volumeWise : {true, false}) {
    SCOPED_TRACE(volumeWise ? "volume-wise" : "slice-wise");
    std::vector<double> estimate(kSpan + 1, 0.0);
    const auto unblended = artifact::EstimateGradientArtifact(
        model, volumeWise, kRate, kSpan, span.data(), curvature.data(), estimate);
    EXPECT_TRUE(unblended.empty());
    for (int v = 0; v < kVolumes; ++v) {
      // From the second slice (the first one's template ends a sample early) to the last.
      const int64_t onset = kLeadIn + int64_t{v} * kPeriod;
      const int64_t from = volumeWise ? onset : onset + 2 * kSliceSamples;
      const int64_t to = onset + (kSlices - 1) * kSliceSamples;
      for (int64_t i = from; i < to; ++i)
        ASSERT_NEAR(estimate[i], span[i], 1e-9) << "volume " << v << " sample " << i;
    }
  }
  model.NrOfVolumes = 2;
  std::vector<double> estimate(kSpan + 1, 0.0);
  const auto unblended = artifact::EstimateGradientArtifact(model, true, kRate, kSpan, span.data(),
                                                            curvature.data(), estimate);
  ASSERT_EQ(unblended.size(), 2u);
  for (int v = 0; v < 2; ++v) {
    EXPECT_STREQ(unblended[v].kind, "Volume");
    EXPECT_EQ(unblended[v].index, v);
  }
  EXPECT_EQ(estimate, std::vector<double>(kSpan + 1, 0.0));
}

// Volume-wise templates against the method written out plainly: for every volume its donors,
// each read through the spline's full coefficient tables at the target's phase, averaged with
// their Gaussian weights sample by sample (donor samples without a spline interval left out)
// and blended in with the ramps. Eleven volumes with donors up to three volumes away each side
// and the ends of the acquisition outside the span, so neighbouring targets are summed side by
// side with different donor lists and some templates read past the span; with and without a
// curvature table, as a whole estimate and taken off in place.
TEST(ArtifactGradientEstimate, VolumeTemplatesEqualTheirDonorsAveragedOneByOne) {
  constexpr double kRate = 2500.0;
  constexpr int kSlices = 5, kSliceSamples = 310, kGap = 170, kVolumes = 11;
  constexpr int kPeriod = kSlices * kSliceSamples + kGap;
  // A span holding most of the acquisition, then one that ends early in the second volume, so
  // that every donor of the first volumes is cut off by the span's end and their templates'
  // last stretches have no donor at all. The second removal takes over the first one's
  // workspace, as the next channel does, with what its templates left there.
  artifact::GradientWorkspace passedOn;
  for (const int64_t kSpan : {int64_t{10} * kPeriod + 40, int64_t{kPeriod} + kPeriod / 4}) {
    SCOPED_TRACE(testing::Message() << "span " << kSpan);
    std::vector<double> span(kSpan), B(kSpan), C(kSpan), D(kSpan), curvature(kSpan);
    uint64_t state = 12345;
    for (int64_t i = 0; i < kSpan; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const double phase = std::fmod(i + 3.0 * kPeriod - 96.3, kPeriod);
      span[i] = 150.0 * std::sin(0.41 * phase) * (1.0 + 0.01 * i / kPeriod) +
                10.0 * (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5);
    }
    std::vector<double> y = span;
    artifact::GetSplineRepresentation(y.data(), B.data(), C.data(), D.data(), kSpan);
    artifact::GetSplineCurvature(span.data(), curvature.data(), static_cast<int>(kSpan));
    GradientModel model;
    model.NrOfVolumes = kVolumes;
    model.NrOfSlicesPerVolume = kSlices;
    model.SliceDuration = kSliceSamples / kRate;
    model.VolumeDuration = kPeriod / kRate;
    model.FirstTriggerTime = -96.3 / kRate;  // the first volume starts before the span
    model.WindowHalfLength = 1;               // 2500 samples: donors up to 3 volumes away

    const double W = model.WindowHalfLength * kRate, volume = model.VolumeDuration * kRate;
    const int range = static_cast<int>(std::ceil(2.0 * W / volume));
    const int64_t M = static_cast<int64_t>(
        std::ceil((model.VolumeDuration - (kSlices - 0.5) * model.SliceDuration) * kRate));
    std::vector<double> expected(kSpan + 1, 0.0), scale(kSpan + 1, 0.0);
    for (int v = 0; v < kVolumes; ++v) {
      const double x0 = (v * model.VolumeDuration + model.FirstTriggerTime) * kRate;
      const int64_t k0 = static_cast<int64_t>(std::floor(x0));
      const int64_t kend = static_cast<int64_t>(std::floor(volume + x0));
      const int64_t length = kend - k0 + M + 1;
      std::vector<double> sum(length, 0.0), weight(length, 0.0), bound(length, 0.0);
      for (int u = std::max(1, v - range); u <= std::min(v + range, kVolumes - 2); ++u) {
        if (u == v) continue;
        const double xu = (u * model.VolumeDuration + model.FirstTriggerTime) * kRate;
        const double x = xu + (k0 - x0);
        const int64_t k = static_cast<int64_t>(std::floor(x));
        const double t = x - k, w = std::exp(-std::pow((xu - x0) / W, 2));
        for (int64_t j = 0; j < length; ++j) {
          const int64_t m = k - M + j;
          if (m < 0 || m > kSpan - 2) continue;
          sum[j] += w * (((D[m] * t + C[m]) * t + B[m]) * t + y[m]);
          weight[j] += w;
          bound[j] += w * 200.0;
        }
      }
      auto add = [&](int64_t i, double factor, int64_t j) {
        if (i < 0 || i >= kSpan || !(weight[j] > 0.0)) return;
        expected[i] += factor * sum[j] / weight[j];
        scale[i] += bound[j] / weight[j];
      };
      auto ramp = [](double u) { return ((6.0 * u - 15.0) * u + 10.0) * u * u * u; };
      for (int64_t j = 1; j <= M - 1; ++j) add(k0 - M + j, ramp(static_cast<double>(j) / M), j);
      for (int64_t i = k0; i <= kend - M; ++i) add(i, 1.0, M + i - k0);
      for (int64_t j = 0; j <= M - 2; ++j)
        add(kend - M + 1 + j, ramp(static_cast<double>(M - 1 - j) / M), kend + 1 - k0 + j);
    }
    int64_t missing = 0;  // samples no donor reaches
    for (int64_t i = 0; i < kSpan; ++i) missing += scale[i] == 0.0;
    for (const double* table : {static_cast<const double*>(curvature.data()),
                                static_cast<const double*>(nullptr)}) {
      SCOPED_TRACE(table ? "curvature table" : "streamed curvature");
      std::vector<double> estimate(kSpan + 1, 0.0);
      artifact::EstimateGradientArtifact(model, true, kRate, kSpan, span.data(), table, estimate);
      std::vector<double> removed = span;
      artifact::RemoveGradientArtifact(model, true, kRate, kSpan, removed.data(), table,
                                       &passedOn);
      int64_t estimated = 0;
      for (int64_t i = 0; i < kSpan; ++i) {
        ASSERT_NEAR(estimate[i], expected[i], 1e-12 * scale[i] + 1e-15) << "sample " << i;
        ASSERT_NEAR(removed[i], span[i] - expected[i], 1e-12 * (scale[i] + 200.0))
            << "sample " << i;
        estimated += expected[i] != 0.0;
      }
      EXPECT_GT(estimated, kSpan / 6);
      EXPECT_EQ(estimated + missing, kSpan);
    }
    // The short span leaves the end of its second volume without any donor.
    if (kSpan < 2 * kPeriod) {
      EXPECT_GT(missing, kPeriod / 4);
    }
  }
}

// Taking the estimate off the span as the volumes go (volume-wise, the span behind the
// averaging window is final while later volumes are still blended) gives, sample for sample,
// the span less the whole estimate. The artifact drifts from volume to volume and the signal
// carries noise, so every donor matters; the window is short against the acquisition, so the
// estimate's ring is emptied and refilled many times. Cases: a lead-in and lead-out, an
// acquisition running past both ends of the span, a window wider than the acquisition, a
// single donor each side, and slice-wise (kept whole). Each also without a curvature table.
TEST(ArtifactGradientEstimate, RemovalAsTheVolumesGoEqualsTheWholeEstimateSubtracted) {
  struct Case {
    const char* name;
    double rate;
    int volumes, slices, sliceSamples, gapSamples;
    double firstTrigger;  // in samples
    int64_t span;
    int windowSeconds;
    bool volumeWise;
  };
  const Case cases[] = {
      {"lead-in and lead-out", 1000.0, 40, 5, 30, 70, 412.37, 412 + 41 * 220, 1, true},
      {"acquisition past both ends", 1000.0, 40, 5, 30, 70, -150.6, 30 * 220, 1, true},
      {"window wider than the acquisition", 1000.0, 12, 4, 25, 60, 133.5, 200 + 13 * 160, 60, true},
      {"one donor each side", 100.0, 30, 6, 30, 70, 57.25, 100 + 31 * 250, 1, true},
      {"slice-wise", 1000.0, 20, 5, 30, 70, 212.8, 300 + 21 * 220, 1, false},
  };
  // One workspace handed from case to case, as from channel to channel, arrives with the
  // sizes and leftovers of another acquisition; the first case's with odd sizes and values.
  artifact::GradientWorkspace passedOn;
  passedOn.Ring.assign(1500, 7.0);
  passedOn.Curvature.assign(10, -3.0);
  passedOn.Template.assign(5, 1e300);
  passedOn.Weights.assign(3, 2.0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int period = k.slices * k.sliceSamples + k.gapSamples;
    std::vector<double> span(k.span), curvature(k.span);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (int64_t i = 0; i < k.span; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
      const double phase = std::fmod(i - k.firstTrigger + 100.0 * period, period);
      const double drift = 1.0 + 0.002 * i / period;
      span[i] = drift * 200.0 * std::sin(0.37 * phase) * (phase < k.slices * k.sliceSamples) +
                15.0 * noise;
    }
    artifact::GetSplineCurvature(span.data(), curvature.data(), static_cast<int>(k.span));
    GradientModel model;
    model.NrOfVolumes = k.volumes;
    model.NrOfSlicesPerVolume = k.slices;
    model.SliceDuration = k.sliceSamples / k.rate;
    model.VolumeDuration = period / k.rate;
    model.FirstTriggerTime = k.firstTrigger / k.rate;
    // Donors lie within twice the window of the target: at 100 Hz, one second and a volume of
    // 250 samples leave the nearest volume each side only.
    model.WindowHalfLength = k.windowSeconds;
    std::vector<double> estimate(k.span + 1, 0.0);
    const auto expectedUnblended = artifact::EstimateGradientArtifact(
        model, k.volumeWise, k.rate, k.span, span.data(), curvature.data(), estimate);
    std::vector<double> removed = span;
    const auto unblended = artifact::RemoveGradientArtifact(model, k.volumeWise, k.rate, k.span,
                                                            removed.data(), curvature.data());
    ASSERT_EQ(unblended.size(), expectedUnblended.size());
    for (size_t u = 0; u < unblended.size(); ++u) {
      EXPECT_STREQ(unblended[u].kind, expectedUnblended[u].kind);
      EXPECT_EQ(unblended[u].index, expectedUnblended[u].index);
    }
    int64_t changed = 0;
    for (int64_t i = 0; i < k.span; ++i) {
      ASSERT_EQ(removed[i], span[i] - estimate[i]) << "sample " << i;
      changed += estimate[i] != 0.0;
    }
    // Without the curvature table, read from the span a stretch at a time as the templates
    // move (and, in place, while the span behind them changes): the same to the last bit.
    std::vector<double> streamedEstimate(k.span + 1, 0.0);
    artifact::EstimateGradientArtifact(model, k.volumeWise, k.rate, k.span, span.data(), nullptr,
                                       streamedEstimate);
    ASSERT_EQ(streamedEstimate, estimate);
    std::vector<double> streamed = span;
    const auto streamedUnblended = artifact::RemoveGradientArtifact(
        model, k.volumeWise, k.rate, k.span, streamed.data(), nullptr);
    ASSERT_EQ(streamedUnblended.size(), unblended.size());
    ASSERT_EQ(streamed, removed);
    // A caller's take-off sees every sample once, in order, with the whole estimate's value,
    // and leaves the span as the removal's own does.
    std::vector<double> takenOff = span;
    int64_t next = 0;
    const artifact::TakeOff takeOff = [&](double* x, const double* e, int64_t first,
                                          int64_t count) {
      ASSERT_EQ(first, next);
      ASSERT_GT(count, 0);
      ASSERT_LE(first + count, k.span);
      ASSERT_EQ(x, takenOff.data() + first);
      for (int64_t j = 0; j < count; ++j) {
        ASSERT_EQ(e[j], estimate[first + j]) << "sample " << first + j;
        x[j] -= e[j];
      }
      next = first + count;
    };
    artifact::RemoveGradientArtifact(model, k.volumeWise, k.rate, k.span, takenOff.data(), nullptr,
                                     nullptr, &takeOff);
    EXPECT_EQ(next, k.span);
    ASSERT_EQ(takenOff, removed);
    if (k.volumeWise) {
      // A fresh workspace takes for the curvature no more than the volumes one target's donors
      // span (twice the window, in whole volumes) and two volumes for the template's reach, three
      // more for the batch of four volumes summed side by side, twice the reach again as room to
      // move forward in, up to the span; the next channel of the same acquisition reuses every
      // array where it lies.
      artifact::GradientWorkspace fresh;
      std::vector<double> first = span;
      artifact::RemoveGradientArtifact(model, true, k.rate, k.span, first.data(), nullptr, &fresh);
      ASSERT_EQ(first, removed);
      const int64_t window = static_cast<int64_t>(
          std::ceil(2.0 * k.windowSeconds * k.rate / period));  // volumes either side
      const int64_t donorReach = (2 * window + 2) * period + 4;
      const int64_t reach = std::min<int64_t>(k.span + 1, donorReach + 3 * period + 2 * donorReach);
      EXPECT_LE(static_cast<int64_t>(fresh.Curvature.size()), reach);
      EXPECT_GT(fresh.Curvature.size(), 0u);
      const double *curvatureAt = fresh.Curvature.data(), *ringAt = fresh.Ring.data();
      std::vector<double> second = span;
      artifact::RemoveGradientArtifact(model, true, k.rate, k.span, second.data(), nullptr, &fresh);
      ASSERT_EQ(second, removed);
      EXPECT_EQ(fresh.Curvature.data(), curvatureAt);
      EXPECT_EQ(fresh.Ring.data(), ringAt);
    }
    // With the workspace of the cases before (and this case's own, twice over): the same.
    for (const double* table :
         {static_cast<const double*>(nullptr), std::as_const(curvature).data()})
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> reused = span;
        const auto reusedUnblended = artifact::RemoveGradientArtifact(
            model, k.volumeWise, k.rate, k.span, reused.data(), table, &passedOn);
        ASSERT_EQ(reusedUnblended.size(), unblended.size());
        ASSERT_EQ(reused, removed) << (table ? "table" : "stream") << " pass " << pass;
      }
    // The estimate is not trivially empty: most of the acquisition inside the span is taken off.
    EXPECT_GT(changed, k.span / 3);
  }
}

}  // namespace
