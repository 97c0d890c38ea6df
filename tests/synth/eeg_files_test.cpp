// The written files: layout read back for every sample type and ordering, the truth as JSON,
// and failed writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support.h"
#include "synth/eeg.h"

namespace {

using namespace zr::synth;
using synthtest::CtcFile;
using zrtest::ReadFileBytes;
using synthtest::ReadCtc;
using synthtest::TempDir;

// The checks below read three channels at 2000 Hz and seed 9 from what this returns.
EegSettings SmallSettings() {
  EegSettings s = synthtest::ShortScan(3, 2000, 3.5, 9);
  s.heart = true;
  return s;
}

// The bytes are assembled little-endian whatever the host's order, so bytes 01 00 00 00 read as 1.
uint32_t U32At(const std::vector<unsigned char>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
float F32At(const std::vector<unsigned char>& b, size_t at) {
  const uint32_t u = U32At(b, at);
  float f;
  // memcpy moves the bits into a float without breaking aliasing rules.
  std::memcpy(&f, &u, 4);
  return f;
}
int16_t I16At(const std::vector<unsigned char>& b, size_t at) {
  // Going through uint16 keeps two's complement, so bytes FF FF read as -1.
  return int16_t(uint16_t(b[at] | b[at + 1] << 8));
}

TEST(SynthEegFiles, EveryTypeAndOrderingReadsBack) {
  struct Case {
    SampleType type;
    SampleOrder order;
    unsigned data_type, ordering;
  };
  // The header codes are 1 for float32 and 3 for int16, and 1 for channel-major and 2 for
  // time-major.
  const Case cases[] = {{SampleType::kFloat32, SampleOrder::kChannelMajor, 1, 1},
                        {SampleType::kFloat32, SampleOrder::kTimeMajor, 1, 2},
                        {SampleType::kInt16, SampleOrder::kChannelMajor, 3, 1},
                        {SampleType::kInt16, SampleOrder::kTimeMajor, 3, 2}};
  const EegRecording r = GenerateEeg(SmallSettings());
  const unsigned C = r.settings.channels;
  const uint32_t N = r.samples;
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message()
                 << "data type " << tc.data_type << ", ordering " << tc.ordering);
    TempDir dir;
    // The companion names are derived from the given path: run.ctc becomes run_clean.ctc and
    // run_truth.json.
    const EegFileNames names = WriteEegFiles(r, dir.Path("run.ctc"), tc.type, tc.order);
    EXPECT_EQ(names.clean, dir.Path("run_clean.ctc"));
    EXPECT_EQ(names.truth, dir.Path("run_truth.json"));
    for (const auto& [path, values] :
         {std::pair{names.recording, &r.recording}, std::pair{names.clean, &r.clean}}) {
      SCOPED_TRACE(path);
      CtcFile f;
      ASSERT_TRUE(ReadCtc(path, &f));
      EXPECT_EQ(f.data_type, tc.data_type);
      EXPECT_EQ(f.ordering, tc.ordering);
      EXPECT_EQ(f.nr_channels, C);
      EXPECT_EQ(f.nr_samples, N);
      EXPECT_EQ(f.rate, 2000.0f);
      // int16: one scale for the file, the largest magnitude near the top of the range.
      double step = 0.0;
      if (tc.type == SampleType::kInt16) {
        ASSERT_EQ(f.scales.size(), C);
        float peak = 0.0f;
        for (float v : *values) peak = std::max(peak, std::abs(v));
        for (unsigned c = 0; c < C; ++c) {
          EXPECT_EQ(f.offsets[c], 0.0f);
          EXPECT_EQ(f.scales[c], f.scales[0]);
        }
        // One scale per file maps the largest magnitude to about 32000 counts, to within one
        // count.
        EXPECT_NEAR(peak / f.scales[0], 32000.0, 1.0);
        step = f.scales[0];
      }
      // The tolerance is half a quantization step for int16, plus relative float rounding; float32
      // leaves step at 0, so only the rounding applies.
      for (unsigned c = 0; c < C; ++c)
        for (uint32_t i = 0; i < N; ++i)
          ASSERT_NEAR(f.channels[c][i], (*values)[size_t(c) * N + i],
                      0.5 * step + 1e-6 * std::abs((*values)[size_t(c) * N + i]))
              << "channel " << c << ", sample " << i;

      // The bytes themselves, independently of the library: a plain header (plus the offsets
      // and scales of int16) and the samples in the stated order.
      const std::vector<unsigned char> bytes = ReadFileBytes(path);
      // Int16 adds one offset and one scale, four bytes each, per channel, so C = 3 gives a
      // 56-byte header. The last four bytes of the header hold the condition count.
      const size_t header = tc.type == SampleType::kInt16 ? 32 + 8 * C : 32;
      const size_t size = tc.type == SampleType::kInt16 ? 2 : 4;
      // The exact size rules out trailing bytes.
      ASSERT_EQ(bytes.size(), header + size * C * N);
      EXPECT_EQ(U32At(bytes, 8), tc.data_type);
      EXPECT_EQ(U32At(bytes, 12), tc.ordering);
      EXPECT_EQ(U32At(bytes, 16), C);
      EXPECT_EQ(U32At(bytes, 20), N);
      EXPECT_EQ(F32At(bytes, 24), 2000.0f);
      EXPECT_EQ(U32At(bytes, header - 4), 0u);  // no conditions
      for (unsigned c = 0; c < C; ++c)
        for (uint32_t i = 0; i < N; i += 97) {
          const size_t element =
              tc.order == SampleOrder::kChannelMajor ? size_t(c) * N + i : size_t(i) * C + c;
          const double v = (*values)[size_t(c) * N + i];
          if (tc.type == SampleType::kFloat32)
            ASSERT_EQ(F32At(bytes, header + 4 * element), float(v));
          else
            ASSERT_NEAR(I16At(bytes, header + 2 * element), v / step, 0.5 + 1e-3);
        }
    }
  }
}

TEST(SynthEegFiles, TruthHoldsTheLayoutTimingAndParameters) {
  const EegRecording r = GenerateEeg(SmallSettings());
  TempDir dir;
  const EegFileNames names =
      WriteEegFiles(r, dir.Path("a.ctc"), SampleType::kInt16, SampleOrder::kTimeMajor);
  std::ifstream in(names.truth);
  const nlohmann::json j = nlohmann::json::parse(in);
  // The truth names its files without their folder.
  EXPECT_EQ(j["files"]["recording"], "a.ctc");
  EXPECT_EQ(j["files"]["clean"], "a_clean.ctc");
  EXPECT_EQ(j["layout"]["data_type"], "int16");
  EXPECT_EQ(j["layout"]["ctc_data_type"], 3);
  EXPECT_EQ(j["layout"]["sample_ordering"], "time-major");
  EXPECT_EQ(j["layout"]["ctc_sample_ordering"], 2);
  EXPECT_EQ(j["layout"]["samples"], r.samples);
  EXPECT_EQ(j["parameters"]["seed"], 9);
  EXPECT_EQ(j["parameters"]["tr_ms"], 1000.0);
  EXPECT_EQ(j["parameters"]["mode"], "volume");
  // These slice figures come from the truth as written for the default timing with seed 9.
  EXPECT_EQ(j["gradient"]["slices_per_volume"], 20);
  EXPECT_EQ(j["gradient"]["slice_period_ms"], 37.5);
  // Onsets keep their fractional part exactly.
  EXPECT_EQ(j["gradient"]["slice_onsets"].get<std::vector<double>>(), r.truth.slice_onsets);
  EXPECT_EQ(j["gradient"]["volume_onsets"].get<std::vector<double>>(), r.truth.volume_onsets);
  EXPECT_EQ(j["heart"]["beat_onsets"].get<std::vector<double>>(), r.truth.beat_onsets);
  EXPECT_EQ(j["heart"]["channel_peaks_uv"].size(), 3u);
  EXPECT_EQ(j["gradient"]["channel_gains"].size(), 3u);
}

TEST(SynthEegFiles, FailedWriteLeavesNoFilesBehind) {
  const EegRecording r = GenerateEeg(SmallSettings());
  TempDir dir;
  // The clean file's name is taken by a folder: the recording is written first, then removed.
  std::filesystem::create_directory(dir.Path("b_clean.ctc"));
  EXPECT_THROW(
      WriteEegFiles(r, dir.Path("b.ctc"), SampleType::kFloat32, SampleOrder::kChannelMajor),
      std::runtime_error);
  // The failed write leaves neither the recording nor the truth behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("b.ctc")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("b_truth.json")));

  // A folder that does not exist fails at write time with runtime_error.
  EXPECT_THROW(
      WriteEegFiles(r, dir.Path("missing/c.ctc"), SampleType::kFloat32, SampleOrder::kChannelMajor),
      std::runtime_error);
  // A name that does not end in .ctc is refused before anything is written, with invalid_argument.
  EXPECT_THROW(
      WriteEegFiles(r, dir.Path("c.dat"), SampleType::kFloat32, SampleOrder::kChannelMajor),
      std::invalid_argument);
  // A bare ".ctc" has no stem to derive the companion names from.
  EXPECT_THROW(EegFileNamesFor(".ctc"), std::invalid_argument);
}

}  // namespace
