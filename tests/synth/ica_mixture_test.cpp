// The ICA mixtures: the sources have the kinds and statistics the truth names, the recording
// is the truth's model plus noise of the stated level, average referencing removes one
// dimension, and the files read back as written.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support.h"
#include "synth/ica.h"

namespace {
using namespace zr::synth;
using namespace synthtest;

// Population moments in long double.
struct Moments {
  // Excess kurtosis: 0 for a Gaussian.
  long double mean = 0, variance = 0, kurtosis = 0;
};
// Two passes, dividing by n rather than n - 1; a ±1 square wave gives mean 0, variance 1, fourth
// moment 1 and so kurtosis 1 - 3 = -2.
Moments MomentsOf(const double* v, size_t n) {
  Moments m;
  for (size_t i = 0; i < n; ++i) m.mean += v[i];
  m.mean /= n;
  long double m2 = 0, m4 = 0;
  for (size_t i = 0; i < n; ++i) {
    const long double d = v[i] - m.mean;
    m2 += d * d;
    m4 += d * d * d * d;
  }
  m.variance = m2 / n;
  m.kurtosis = (m4 / n) / (m.variance * m.variance) - 3;
  return m;
}

TEST(SynthIcaMixture, SourcesMixingAndNoiseAreWhatTheTruthSays) {
  // Excess kurtosis of each kind: sine -1.5, square -2, sawtooth -1.2, Laplacian +3.
  const double kurtosis[] = {-1.5, -2.0, -1.2, 3.0};
  // The same checks run with and without average referencing.
  for (bool reference : {false, true}) {
    SCOPED_TRACE(reference ? "average-referenced" : "plain");
    IcaSettings s;
    s.channels = 6;
    s.sources = 5;
    s.seconds = 40;
    s.noise_uv = 0.5;
    s.average_reference = reference;
    const IcaMixture r = GenerateIcaMixture(s);
    // 40 seconds give 10000 samples, which is 250 samples a second.
    ASSERT_EQ(r.samples, 10000u);
    // The kinds cycle in fours, so the fifth source is a sine again; that is why kurtosis is
    // indexed by k % 4 below.
    ASSERT_EQ(r.kinds,
              (std::vector<std::string>{"sine", "square", "sawtooth", "laplacian", "sine"}));
    for (unsigned k = 0; k < s.sources; ++k) {
      // Sources are stored row-major, one row of r.samples values for each source.
      const Moments m = MomentsOf(&r.sources[size_t(k) * r.samples], r.samples);
      EXPECT_NEAR(double(m.mean), 0.0, 1e-12) << k;
      EXPECT_NEAR(double(m.variance), 1.0, 1e-12) << k;
      EXPECT_NEAR(double(m.kurtosis), kurtosis[k % 4], k % 4 == 3 ? 0.5 : 0.05) << k;
    }
    // The recording less the mixed sources is noise of the stated level, and no more.
    for (unsigned c = 0; c < s.channels; ++c) {
      std::vector<double> residual(r.samples);
      for (uint32_t i = 0; i < r.samples; ++i) {
        // The mixing matrix is channels by sources, row-major, and the mixed sources are scaled by
        // source_uv.
        long double v = r.recording[size_t(c) * r.samples + i];
        for (unsigned k = 0; k < s.sources; ++k)
          v -= s.source_uv * r.mixing[size_t(c) * s.sources + k] *
               r.sources[size_t(k) * r.samples + i];
        residual[i] = double(v);
      }
      // Subtracting the mean over C channels leaves independent noise of level sigma at sigma
      // sqrt(1 - 1/C); for 6 channels and 0.5 µV that is about 0.456.
      const double expected =
          reference ? s.noise_uv * std::sqrt(1.0 - 1.0 / s.channels) : s.noise_uv;
      EXPECT_NEAR(std::sqrt(double(MomentsOf(residual.data(), r.samples).variance)), expected,
                  0.05 * expected)
          << c;
    }
    if (reference) {
      // Every 97th sample: the channels must sum to zero at each instant checked.
      for (uint32_t i = 0; i < r.samples; i += 97) {
        long double sum = 0;
        for (unsigned c = 0; c < s.channels; ++c) sum += r.recording[size_t(c) * r.samples + i];
        EXPECT_NEAR(double(sum), 0.0, 1e-4) << i;
      }
      // Each column of the mixing matrix must also sum to zero, so the truth's model stays
      // consistent with the referenced recording.
      for (unsigned k = 0; k < s.sources; ++k) {
        long double sum = 0;
        for (unsigned c = 0; c < s.channels; ++c) sum += r.mixing[size_t(c) * s.sources + k];
        EXPECT_NEAR(double(sum), 0.0, 1e-12);
      }
    }
  }
}

TEST(SynthIcaMixture, FilesHoldTheRecordingAndTheTruth) {
  // Both sample types are written and read back.
  for (const char* type : {"float", "int16"}) {
    SCOPED_TRACE(type);
    TempDir dir("synth");
    IcaSettings s;
    s.channels = 5;
    s.sources = 3;
    s.seconds = 4;
    s.seed = 9;
    const IcaMixture r = GenerateIcaMixture(s);
    const bool int16 = std::string(type) == "int16";
    const IcaFileNames names =
        WriteIcaFiles(r, dir / "mix.ctc", int16 ? SampleType::kInt16 : SampleType::kFloat32,
                      SampleOrder::kChannelMajor);
    // The truth file's name is the recording's name with _truth.json in place of .ctc.
    EXPECT_EQ(names.truth, dir / "mix_truth.json");
    CtcFile file;
    ASSERT_TRUE(ReadCtc(names.recording, &file));
    ASSERT_EQ(file.nr_channels, 5u);
    ASSERT_EQ(file.nr_samples, r.samples);
    EXPECT_EQ(file.rate, 250.0f);
    float peak = 0;
    for (float v : r.recording) peak = std::max(peak, std::fabs(v));
    // int16 samples are scaled so the largest magnitude is 32000 steps, so reading back may be off
    // by half a step; float samples must match to 1e-6.
    const float step = int16 ? peak / 32000.0f : 0.0f;
    for (unsigned c = 0; c < 5; ++c)
      for (uint32_t i = 0; i < r.samples; ++i)
        ASSERT_NEAR(file.channels[c][i], r.recording[size_t(c) * r.samples + i],
                    0.5f * step * 1.001f + 1e-6f);
    std::ifstream in(names.truth);
    const nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["kinds"].get<std::vector<std::string>>(), r.kinds);
    EXPECT_EQ(j["parameters"]["noise_uv"].get<double>(), s.noise_uv);
    ASSERT_EQ(j["mixing"].size(), 5u);
    for (unsigned c = 0; c < 5; ++c)
      for (unsigned k = 0; k < 3; ++k)
        EXPECT_EQ(j["mixing"][c][k].get<double>(), r.mixing[size_t(c) * 3 + k]);
    ASSERT_EQ(j["sources"].size(), 3u);
    // Sample 17 of source 2, counting the row-major source rows from 0.
    EXPECT_EQ(j["sources"][2][17].get<double>(), r.sources[2 * size_t(r.samples) + 17]);
  }
}

TEST(SynthIcaMixture, ReferenceSetCopiesTheHeartSourceInItsFirstChannel) {
  TempDir dir("synth");
  IcaSettings s;
  s.channels = 6;
  s.sources = 3;
  s.seconds = 20;
  s.reference_channels = 3;
  s.reference_noise_uv = 4.0;
  const IcaMixture r = GenerateIcaMixture(s);
  // The last of the three sources becomes the heart source.
  ASSERT_EQ(r.reference_source, 2);
  EXPECT_EQ(r.kinds, (std::vector<std::string>{"sine", "square", "heart"}));
  const IcaFileNames names =
      WriteIcaFiles(r, dir / "mix.ctc", SampleType::kFloat32, SampleOrder::kChannelMajor);
  CtcFile file;
  ASSERT_TRUE(ReadCtc(names.reference, &file));
  ASSERT_EQ(file.nr_channels, 3u);
  ASSERT_EQ(file.nr_samples, r.samples);
  // The heart source is the last row of the sources, from 2 * samples to the end.
  const std::vector<double> heart(r.sources.begin() + 2 * long(r.samples), r.sources.end());
  // A copy of unit-variance source times source_uv under noise of reference_noise_uv.
  const double expected = s.source_uv / std::hypot(s.source_uv, s.reference_noise_uv);
  for (unsigned c = 0; c < 3; ++c) {
    const std::vector<double> channel(file.channels[c].begin(), file.channels[c].end());
    const double r0 = zrtest::Correlation(channel, heart, 0, r.samples);
    // Only the first reference channel carries the source; the others must stay nearly
    // uncorrelated with it.
    if (c == 0)
      EXPECT_NEAR(r0, expected, 0.01);
    else
      EXPECT_LT(std::fabs(r0), 0.05) << c;
  }
  // A beat a second or so: the heart source's strongest autocorrelation beyond half a second
  // lies at its period of 60/66 s.
  int best = 0;
  double bestValue = -2;
  // Lags of 125 to 374 samples, which is 0.5 to 1.5 seconds at 250 samples a second.
  for (int lag = 125; lag < 375; ++lag) {
    const double v = zrtest::Correlation(std::vector<double>(heart.begin(), heart.end() - lag),
                                         std::vector<double>(heart.begin() + lag, heart.end()), 0,
                                         heart.size() - size_t(lag));
    if (v > bestValue) bestValue = v, best = lag;
  }
  // 60/66 s at 250 samples a second is about 227.3 samples.
  EXPECT_NEAR(best, 250.0 * 60.0 / 66.0, 1.0);
  std::ifstream in(names.truth);
  const nlohmann::json j = nlohmann::json::parse(in);
  EXPECT_EQ(j["reference"]["copies_source"].get<int>(), 2);
  EXPECT_EQ(j["files"]["reference"].get<std::string>(), "mix_ref.ctc");
}

TEST(SynthIcaMixture, SettingsThatCannotMakeAMixtureAreRefused) {
  const struct {
    const char* name;
    // Designated initialisers set only the named fields; the others keep their defaults.
    IcaSettings s;
  } cases[] = {
      {"more sources than channels", {.channels = 3, .sources = 4}},
      {"no channels", {.channels = 0, .sources = 0}},
      {"one sample", {.rate_hz = 10, .seconds = 0.1}},
      {"negative noise", {.noise_uv = -1}},
      {"NaN noise", {.noise_uv = NAN}},
  };
  for (const auto& c : cases)
    EXPECT_THROW(GenerateIcaMixture(c.s), std::invalid_argument) << c.name;
  // A recording name ending in .dat is refused.
  EXPECT_THROW(IcaFileNamesFor("mix.dat"), std::invalid_argument);
}

}  // namespace
