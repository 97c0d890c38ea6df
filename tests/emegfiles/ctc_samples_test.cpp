// CTC sample access: addressing in every ordering, conversion to and from the stored
// types, refusals that leave everything unchanged, and mapped access to the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "emegfiles/ctc.h"
#include "fixtures.h"

using namespace emegtest;

namespace {

// Frees the set's arrays and view when the scope ends, even after an ASSERT returns early; it
// starts value-initialized, with every pointer null.
struct CtcGuard {
  CTCStruct ctc{};
  ~CtcGuard() { FreeCTCMemory(&ctc); }
};

// Puts each index in its own decimal digits, e.g. Code(2, 1, 0, 3) = 200000 + 1000 + 0 + 3 =
// 201003, so a misplaced sample shows which index is wrong. This holds while time < 100, channel <
// 10 and trial < 100.
float Code(uint32_t condition, uint32_t trial, uint32_t channel, uint32_t time) {
  return float(condition * 100000 + trial * 1000 + channel * 100 + time);
}

// A float32 file of conditions whose every sample holds Code(condition, trial, channel,
// time), laid out by nested loops in the ordering's slowest-to-fastest index order.
CtcFixture CodedConditions(uint32_t ordering) {
  CtcFixture f;
  f.ordering = ordering;
  f.channels = 3;
  // Condition 1 has no trials but still takes the room of one, as T below shows.
  f.trials = {2, 0, 3};
  f.pre = {1, 10, 2};
  f.post = {2, 20, 1};
  ByteWriter w;
  for (uint32_t c = 0; c < 3; ++c) {
    const uint32_t T = f.trials[c] ? f.trials[c] : 1, L = f.pre[c] + f.post[c], C = f.channels;
    // Loop nests, from outermost to innermost: ordering 3 is trial, channel, time; 4 is trial,
    // time, channel; 5 is channel, time, trial; 6 (default) is time, channel, trial. Conditions
    // follow one another, condition 0 first.
    for (uint32_t a = 0; a < (ordering == 3 || ordering == 4 ? T : ordering == 5 ? C : L); ++a)
      for (uint32_t b = 0; b < (ordering == 3 ? C : ordering == 4 ? L : ordering == 5 ? L : C); ++b)
        for (uint32_t d = 0; d < (ordering == 3 ? L : ordering == 4 ? C : T); ++d) {
          switch (ordering) {
            case 3:
              w.F32(Code(c, a, b, d));
              break;
            case 4:
              w.F32(Code(c, a, d, b));
              break;
            case 5:
              w.F32(Code(c, d, a, b));
              break;
            default:
              w.F32(Code(c, d, b, a));
              break;
          }
        }
  }
  f.data = w.bytes();
  return f;
}

}  // namespace

TEST(EmegFilesCtcSamples, TimeMajorChannelRunPicksEveryNthElement) {
  // Three channels, time-major: samples 5..7 of channel 1 are elements 16, 19 and 22.
  TempDir dir;
  const std::string path = dir.Path("tm.ctc");
  WriteFileBytes(path, CtcIndexed(2, 3, 10).File());
  // Mode 0 loads into memory and mode 1 maps the file; both must address the elements the same
  // way.
  for (unsigned mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    CtcGuard g;
    ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), mode), 1);
    float out[3];
    ASSERT_EQ(GetChannelSamples(out, &g.ctc, 1, 5, 3), 3u);
    EXPECT_EQ(out[0], 16.0f);
    EXPECT_EQ(out[1], 19.0f);
    EXPECT_EQ(out[2], 22.0f);
  }
  CtcGuard g;
  // Ordering 1 with 10 samples per channel: channel 1 sample 5 is element 15 and sample 7 is
  // element 17.
  WriteFileBytes(path, CtcIndexed(1, 3, 10).File());
  ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 1), 1);
  float out[3];
  ASSERT_EQ(GetChannelSamples(out, &g.ctc, 1, 5, 3), 3u);
  EXPECT_EQ(out[0], 15.0f);
  EXPECT_EQ(out[2], 17.0f);
}

TEST(EmegFilesCtcSamples, ConditionRunsFollowEachOrderingsLayout) {
  TempDir dir;
  const std::string path = dir.Path("cond.ctc");
  for (uint32_t ordering = 3; ordering <= 6; ++ordering) {
    const CtcFixture f = CodedConditions(ordering);
    WriteFileBytes(path, f.File());
    for (unsigned mode : {0u, 1u}) {
      CtcGuard g;
      ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), mode), 1);
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t T = f.trials[c] ? f.trials[c] : 1;
        for (uint32_t t = 0; t < T; ++t)
          for (uint32_t ch = 0; ch < 3; ++ch) {
            SCOPED_TRACE(testing::Message()
                         << "ordering " << ordering << " mode " << mode << " condition " << c
                         << " trial " << t << " channel " << ch);
            const uint32_t L = f.pre[c] + f.post[c];
            std::vector<float> out(L, -1.0f);
            // Starting at -pre begins with the first stored time index, so output s must hold time
            // index s.
            ASSERT_EQ(GetConditionChannelSamples(out.data(), &g.ctc, c, t, ch, -long(f.pre[c]), L),
                      L);
            for (uint32_t s = 0; s < L; ++s) ASSERT_EQ(out[s], Code(c, t, ch, s)) << s;
            // A run starting at the trigger.
            ASSERT_EQ(GetConditionChannelSamples(out.data(), &g.ctc, c, t, ch, 0, f.post[c]),
                      f.post[c]);
            // Start 0 is the trigger, which is stored at time index pre.
            EXPECT_EQ(out[0], Code(c, t, ch, f.pre[c]));
          }
      }
    }
  }
}

TEST(EmegFilesCtcSamples, ConditionRunLimits) {
  // Ordering 3, condition 1 of pre 10 and post 20 behind a block of 4 elements: trial 1,
  // channel 1 from -10 for 30 samples is the elements 4 + 90 .. 4 + 119.
  TempDir dir;
  CtcFixture f;
  f.ordering = 3;
  f.channels = 2;
  f.trials = {1, 2};
  f.pre = {1, 10};
  f.post = {1, 20};
  ByteWriter w;
  for (int e = 0; e < 4 + 120; ++e) w.F32(float(e));
  f.data = w.bytes();
  const std::string path = dir.Path("cond.ctc");
  WriteFileBytes(path, f.File());
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 0), 1);
  // One slot longer than the run, so a write past 30 samples would show up in out[30].
  std::vector<float> out(31, -1.0f);
  ASSERT_EQ(GetConditionChannelSamples(out.data(), &g.ctc, 1, 1, 1, -10, 30), 30u);
  EXPECT_EQ(out[0], 94.0f);
  EXPECT_EQ(out[29], 123.0f);
  EXPECT_EQ(out[30], -1.0f);
  std::vector<float> untouched(31, -1.0f);
  struct Case {
    const char* what;
    unsigned condition;
    long trial;
    unsigned channel;
    long start;
    unsigned count;
  } refused[] = {
      {"start -11", 1, 1, 1, -11, 30},
      {"count 31", 1, 1, 1, -10, 31},
      {"past the end", 1, 1, 1, 15, 6},
      {"trial 2", 1, 2, 1, 0, 1},
      {"trial -1", 1, -1, 1, 0, 1},
      {"channel 2", 1, 0, 2, 0, 1},
      {"condition 2", 2, 0, 0, 0, 1},
      {"count 0", 1, 0, 0, 0, 0},
      {"huge start", 1, 0, 0, std::numeric_limits<long>::max(), 1},
      {"huge negative start", 1, 0, 0, std::numeric_limits<long>::min(), 1},
  };
  // Each refused case is out of range by one, or overflows, or has count 0: post is 20, so -10 +
  // 31 and 15 + 6 both reach sample 20. Trial is passed as a long, so -1 can be tested.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetConditionChannelSamples(untouched.data(), &g.ctc, c.condition, c.trial, c.channel,
                                         c.start, c.count),
              0u);
    EXPECT_EQ(SetConditionChannelSamples(untouched.data(), &g.ctc, c.condition, c.trial, c.channel,
                                         c.start, c.count),
              0u);
    // Refusals here print nothing, and a refused Set does not touch the buffer either.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(untouched, std::vector<float>(31, -1.0f));
  }
}

TEST(EmegFilesCtcSamples, OrderingMismatchesAreRefused) {
  TempDir dir;
  const std::string cond = dir.Path("cond.ctc"), plain = dir.Path("plain.ctc");
  CtcFixture conditions = CodedConditions(3);
  // A nonzero sample count gives the conditioned file a channel range that could pass.
  conditions.samples = 4;
  WriteFileBytes(cond, conditions.File());
  WriteFileBytes(plain, CtcIndexed(1, 2, 4).File());
  float out[2] = {-1, -1};
  CtcGuard c, p;
  ASSERT_EQ(ReadEntireCTC(&c.ctc, cond.c_str(), 0), 1);
  ASSERT_EQ(ReadEntireCTC(&p.ctc, plain.c_str(), 0), 1);
  testing::internal::CaptureStderr();
  // Count 0 is refused silently, so it must be checked before the ordering is.
  EXPECT_EQ(GetChannelSamples(out, &c.ctc, 0, 0, 0), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  // With count 1 the call reaches the ordering check and the ordering 3 file is rejected with a
  // message.
  EXPECT_EQ(GetChannelSamples(out, &c.ctc, 0, 0, 0 + 1), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unsupported SampleOrdering for this function.\n");
  // The condition check comes first: no conditions, no message.
  testing::internal::CaptureStderr();
  // The plain ordering 1 file has no conditions, so the call is refused before any ordering
  // message.
  EXPECT_EQ(GetConditionChannelSamples(out, &p.ctc, 0, 0, 0, 0, 1), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out[0], -1.0f);
}

TEST(EmegFilesCtcSamples, ChannelRunLimits) {
  TempDir dir;
  const std::string path = dir.Path("p.ctc");
  WriteFileBytes(path, CtcIndexed(2, 3, 10).File());
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 0), 1);
  std::vector<float> out(10, -1.0f);
  // Time-major with 3 channels: channel 2 sample 9 is element 9*3+2 = 29.
  EXPECT_EQ(GetChannelSamples(out.data(), &g.ctc, 2, 7, 3), 3u);
  EXPECT_EQ(out[2], 29.0f);
  std::fill(out.begin(), out.end(), -1.0f);
  testing::internal::CaptureStderr();
  // 7 + 4 = 11 is more than the 10 samples.
  EXPECT_EQ(GetChannelSamples(out.data(), &g.ctc, 2, 7, 4), 0u);
  EXPECT_EQ(GetChannelSamples(out.data(), &g.ctc, 3, 0, 1), 0u);
  // A start of 0xffffffff plus 2 would wrap in 32 bits; it must be refused, not wrapped to sample
  // 1.
  EXPECT_EQ(GetChannelSamples(out.data(), &g.ctc, 0, 0xffffffffu, 2), 0u);
  EXPECT_EQ(GetChannelSamples(out.data(), &g.ctc, 0, 0, 0), 0u);
  // Samples 8 to 10 pass the end; element 24 (channel 0, sample 8) must still hold 24.
  EXPECT_EQ(SetChannelSamples(out.data(), &g.ctc, 0, 8, 3), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out, std::vector<float>(10, -1.0f));
  EXPECT_EQ(g.ctc.FloatData[24], 24.0f);
}

TEST(EmegFilesCtcSamples, MissingArraysAreRefusedWithNothingChanged) {
  TempDir dir;
  CtcFixture f = CtcIndexed(1, 2, 4);
  f.dataType = 5;
  f.offsets = {0.0f, 1.0f};
  f.scales = {1.0f, 2.0f};
  const std::string path = dir.Path("s.ctc");
  WriteFileBytes(path, f.File());
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 0), 1);
  float out[4] = {-1, -1, -1, -1};
  ASSERT_EQ(GetChannelSamples(out, &g.ctc, 1, 0, 4), 4u);
  // Channel 1 sample 3 is stored raw 7, read back as raw * scale + offset = 7 * 2 + 1 = 15.
  EXPECT_EQ(out[3], 7.0f * 2.0f + 1.0f);

  // Without scales a scaled type cannot be converted, so both directions refuse; element 4, which
  // is channel 1 sample 0, stays 4.
  float* scales = g.ctc.ChannelScales;
  g.ctc.ChannelScales = nullptr;
  const float in[4] = {5, 5, 5, 5};
  std::fill(out, out + 4, -1.0f);
  EXPECT_EQ(GetChannelSamples(out, &g.ctc, 1, 0, 4), 0u);
  EXPECT_EQ(SetChannelSamples(in, &g.ctc, 1, 0, 4), 0u);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(g.ctc.FloatData[4], 4.0f);
  g.ctc.ChannelScales = scales;

  float* data = g.ctc.FloatData;
  g.ctc.FloatData = nullptr;
  testing::internal::CaptureStderr();
  // With a float type whose FloatData is null there is nothing to read, and it is reported as an
  // unsupported datatype.
  EXPECT_EQ(GetChannelSamples(out, &g.ctc, 1, 0, 4), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported Datatype.\n");
  g.ctc.FloatData = data;
  EXPECT_EQ(GetChannelSamples(out, &g.ctc, 0, 0, 1), 1u);
  // A null output buffer or a null data set is refused.
  EXPECT_EQ(GetChannelSamples(nullptr, &g.ctc, 0, 0, 1), 0u);
  EXPECT_EQ(GetChannelSamples(out, nullptr, 0, 0, 1), 0u);
}

TEST(EmegFilesCtcSamples, StoredValuesAreScaledCutTowardZeroAndSaturated) {
  // value -> stored raw -> value read back, for each scaled type, in memory and in the file.
  struct Case {
    uint32_t dataType;
    float offset, scale, value;
    double raw;  // stored number
    float back;
  } cases[] = {
      {3, 10.0f, 0.5f, 12.3f, 4, 12.0f},
      {3, 0.0f, 1.0f, -3.7f, -3, -3.0f},
      {3, 0.0f, 1.0f, 1e6f, 32767, 32767.0f},
      {3, 0.0f, 1.0f, -1e6f, -32768, -32768.0f},
      {3, 0.0f, 2.0f, 65534.0f, 32767, 65534.0f},
      {3, 0.0f, 1.0f, std::nanf(""), 0, 0.0f},
      {3, 0.0f, 1.0f, INFINITY, 32767, 32767.0f},
      {4, 0.0f, 1.0f, 200.0f, 127, 127.0f},  // saturated, not wrapped to -56
      {4, 0.0f, 1.0f, -3.7f, -3, -3.0f},
      {4, 0.0f, 1.0f, -300.0f, -128, -128.0f},
      {4, 1.0f, 0.5f, 2.9f, 3, 2.5f},
      {5, 1.0f, 0.5f, 2.9f, (2.9f - 1.0f) / 0.5f, 2.9f},
      {1, 0.0f, 0.0f, -7.25f, -7.25, -7.25f},
  };
  // First case: (12.3 - 10) / 0.5 = 4.6 is stored as 4 and reads back as 4 * 0.5 + 10 = 12. The
  // -3.7 cases store -3, not -4, so the cut is toward zero. 200 as int8 saturates at 127.
  TempDir dir;
  const std::string path = dir.Path("v.ctc");
  for (const Case& c : cases) {
    for (unsigned mode : {0u, 1u}) {
      SCOPED_TRACE(testing::Message()
                   << "DataType " << c.dataType << " value " << c.value << " mode " << mode);
      CtcFixture f;
      f.dataType = c.dataType;
      f.ordering = 1;
      f.channels = 2;
      f.samples = 3;
      if (c.dataType >= 3) {
        // Channel 0 gets offset and scale 99, so a conversion that used the wrong channel's pair
        // would give a very different value.
        f.offsets = {99.0f, c.offset};
        f.scales = {99.0f, c.scale};
      }
      // Six zero elements: 2 channels of 3 samples.
      f.data = Bytes(6 * CtcSampleSize(c.dataType), 0);
      const Bytes original = f.File();
      WriteFileBytes(path, original);
      CtcGuard g;
      ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), mode), 1);
      // Channel-major with 3 samples: channel 1 sample 1 is element 1*3+1 = 4.
      ASSERT_EQ(SetChannelSamples(&c.value, &g.ctc, 1, 1, 1), 1u);
      float back = -1.0f;
      ASSERT_EQ(GetChannelSamples(&back, &g.ctc, 1, 1, 1), 1u);
      EXPECT_FLOAT_EQ(back, c.back);
      FreeCTCMemory(&g.ctc);
      // Only the mapped mode 1 writes through to the file; mode 0 changes stay in memory and are
      // gone after the free.
      if (mode == 0) continue;
      // Element 4 changed, everything else as before.
      const Bytes after = ReadFileBytes(path);
      ASSERT_EQ(after.size(), original.size());
      const size_t size = CtcSampleSize(c.dataType), at = f.Header().size() + 4 * size;
      EXPECT_TRUE(std::equal(after.begin(), after.begin() + at, original.begin()));
      EXPECT_TRUE(std::equal(after.begin() + at + size, after.end(), original.begin() + at + size));
      double stored;
      // The file's int16 is assembled low byte first.
      if (size == 2)
        stored = int16_t(after[at] | after[at + 1] << 8);
      else if (size == 1)
        stored = int8_t(after[at]);
      else
        stored = F32At(after, at);
      // raw goes through float first, since the type 5 raw is computed and stored as a float.
      EXPECT_EQ(stored, double(float(c.raw)));
    }
  }
}

TEST(EmegFilesCtcSamples, MappedChannelMajorWriteTouchesOnlyItsRun) {
  TempDir dir;
  CtcFixture f;
  f.dataType = 3;
  f.ordering = 1;
  f.channels = 3;
  f.samples = 6;
  f.offsets = {0, 0, 0};
  f.scales = {1, 1, 1};
  f.data = CtcData(3, 18);
  const std::string path = dir.Path("m.ctc");
  const Bytes original = f.File();
  WriteFileBytes(path, original);
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 1), 1);
  const float values[3] = {1, -2, 3};
  ASSERT_EQ(SetChannelSamples(values, &g.ctc, 1, 2, 3), 3u);
  float back[3];
  // A mapped write is seen at once by the next read, before any free or flush.
  ASSERT_EQ(GetChannelSamples(back, &g.ctc, 1, 2, 3), 3u);  // visible at once
  EXPECT_EQ(back[1], -2.0f);
  FreeCTCMemory(&g.ctc);
  Bytes expected = original;
  // Channel 1 sample 2 of 6 is element 8, at 2 bytes each.
  const size_t at = f.Header().size() + 2 * (6 + 2);
  for (int i = 0; i < 3; ++i) {
    // With offset 0 and scale 1 the stored int16 equals the value; it is written low byte first.
    const uint16_t raw = uint16_t(int16_t(values[i]));
    expected[at + 2 * i] = uint8_t(raw);
    expected[at + 2 * i + 1] = uint8_t(raw >> 8);
  }
  EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST(EmegFilesCtcSamples, MappedTimeMajorChannelsMatchAnIndependentGatherAndScatter) {
  // Wide enough for the gathered spans to need several blocks, and in a second shape so
  // wide that a row exceeds the gather limit and samples move one at a time.
  struct Shape {
    uint32_t channels, samples;
  } shapes[] = {{2, 1200000}, {300000, 3}, {5, 7}};
  TempDir dir;
  const std::string path = dir.Path("tm.ctc");
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.channels);
    const CtcFixture f = CtcIndexed(2, s.channels, s.samples);
    Bytes expected = f.File();
    WriteFileBytes(path, expected);
    CtcGuard g;
    ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 1), 1);
    // The last channel from sample 1 to the end, so the run neither starts at element 0 nor ends
    // short of the file's end.
    const uint32_t channel = s.channels - 1, first = 1, count = s.samples - 1;
    std::vector<float> out(count);
    ASSERT_EQ(GetChannelSamples(out.data(), &g.ctc, channel, first, count), count);
    for (uint32_t i = 0; i < count; ++i)
      ASSERT_EQ(out[i], float(uint64_t(first + i) * s.channels + channel)) << i;
    std::vector<float> in(count);
    for (uint32_t i = 0; i < count; ++i) in[i] = -1.0f - float(i);
    ASSERT_EQ(SetChannelSamples(in.data(), &g.ctc, channel, first, count), count);
    FreeCTCMemory(&g.ctc);
    for (uint32_t i = 0; i < count; ++i) {
      // 32 is the header size of this plain float file.
      const size_t at = 32 + 4 * (size_t(first + i) * s.channels + channel);
      uint32_t u;
      std::memcpy(&u, &in[i], 4);
      for (int k = 0; k < 4; ++k) expected[at + k] = uint8_t(u >> (8 * k));
    }
    // Compared with == instead of ASSERT_EQ, so that a failure does not print megabytes of file
    // bytes.
    ASSERT_TRUE(ReadFileBytes(path) == expected);
  }
}

TEST(EmegFilesCtcSamples, FailedTransferFromATruncatedFileChangesNothing) {
  TempDir dir;
  const std::string path = dir.Path("t.ctc");
  const CtcFixture f = CtcIndexed(2, 2, 8);
  WriteFileBytes(path, f.File());
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 1), 1);
  // The file keeps the 32-byte header and 10 elements.
  std::filesystem::resize_file(path, 32 + 4 * 10);  // another program cut the file
  std::fflush(g.ctc.DataView->Stream);              // drop the block the stream holds
  std::vector<float> out(8, -1.0f);
  // Time-major with 2 channels: channel 1 sample 7 is element 15, past the 10 left, so the whole
  // transfer fails and out is untouched.
  EXPECT_EQ(GetChannelSamples(out.data(), &g.ctc, 1, 0, 8), 0u);
  EXPECT_EQ(out, std::vector<float>(8, -1.0f));
  EXPECT_EQ(GetChannelSamples(out.data(), &g.ctc, 1, 0, 5), 5u);
  // Sample 4 is element 4*2+1 = 9, the last one left.
  EXPECT_EQ(out[4], 9.0f);
}
