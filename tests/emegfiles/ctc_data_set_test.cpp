// The owning CTC data set: what it reads, releases, hands over on a move, and that a data set
// left in its file is flushed and closed.
#include "emegfiles/ctc_data_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "fixtures.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Defined only in builds with AddressSanitizer, which defines __SANITIZE_ADDRESS__; it selects the
// real poisoning query in BlockReleased.
#define CTC_DATA_SET_TEST_ASAN 1
#endif

using namespace emegtest;

namespace {

// A released block is poisoned under ASan; without it the check cannot be made.
bool BlockReleased(const void* p) {
#ifdef CTC_DATA_SET_TEST_ASAN
  // Freed heap memory is poisoned and held in quarantine for a while, so a block that was just
  // released still reads as poisoned here.
  return __asan_address_is_poisoned(p);
#else
  (void)p;
  // Without a sanitizer the release cannot be observed, so the check passes; the tests still check
  // that the pointer fields were cleared.
  return true;
#endif
}

// Counts this process's open descriptors through Linux's /proc/self/fd. The iterator's own
// descriptor is counted on every call, so comparing two counts is still exact.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Three channels of five float samples, channel-major, element e holding e.
std::string WriteIndexedFile(const TempDir& dir, const std::string& name) {
  const std::string path = dir.Path(name);
  WriteFileBytes(path, CtcIndexed(CTC_CHANNEL_MAJOR, 3, 5).File());
  return path;
}

TEST(CtcDataSet, ReadsReleasesAndKeepsTheHeader) {
  TempDir dir;
  const std::string path = WriteIndexedFile(dir, "run.ctc");
  CTCDataSet data;
  // A default data set has FileVersion 0 and no sample array, the same state that a failed Read
  // leaves behind.
  EXPECT_EQ(data->FileVersion, 0u);
  EXPECT_EQ(data->FloatData, nullptr);
  ASSERT_TRUE(data.Read(path));
  EXPECT_EQ(data->NrOfChannels, 3u);
  EXPECT_EQ(data->NrOfSamples, 5u);
  EXPECT_EQ(data->SamplingFrequency, 250.0f);
  // Read loads the samples into memory, so no mapped view exists.
  EXPECT_EQ(data->DataView, nullptr);
  ASSERT_NE(data->FloatData, nullptr);
  for (unsigned e = 0; e < 15; ++e) ASSERT_EQ(data->FloatData[e], float(e));
  float channel[5];
  // Channel-major with 5 samples per channel: channel 2 covers elements 2*5 = 10 through 14.
  ASSERT_EQ(GetChannelSamples(channel, data.get(), 2, 0, 5), 5u);
  EXPECT_EQ(channel[0], 10.0f);
  EXPECT_EQ(channel[4], 14.0f);

  // The pointer is kept before Release so that its block can still be checked afterwards.
  const float* samples = data->FloatData;
  data.Release();
  EXPECT_TRUE(BlockReleased(samples));
  // Release frees only the sample array; the header fields, FileVersion 1 included, survive.
  EXPECT_EQ(data->FloatData, nullptr);
  EXPECT_EQ(data->NrOfChannels, 3u);
  EXPECT_EQ(data->NrOfSamples, 5u);
  EXPECT_EQ(data->FileVersion, 1u);
}

TEST(CtcDataSet, AFailedReadReleasesWhatWasHeldAndLeavesItEmpty) {
  TempDir dir;
  const std::string good = WriteIndexedFile(dir, "good.ctc");
  const Bytes whole = CtcIndexed(CTC_CHANNEL_MAJOR, 3, 5).File();
  // Dropping the last 7 bytes keeps the header whole but leaves the data block short of 15 floats.
  const Bytes cut(whole.begin(), whole.end() - 7);
  WriteFileBytes(dir.Path("cut.ctc"), cut);
  // Three bytes are shorter than a single 4-byte header field.
  WriteFileBytes(dir.Path("short.ctc"), Bytes{1, 0, 0});
  struct Case {
    const char* name;
    std::string path;
  };
  const std::vector<Case> cases = {{"missing", dir.Path("none.ctc")},
                                   {"data block cut short", dir.Path("cut.ctc")},
                                   {"header cut short", dir.Path("short.ctc")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTCDataSet data;
    // Each case first holds a good block, so the test can see that the failed Read frees it
    // instead of keeping it.
    ASSERT_TRUE(data.Read(good));
    const float* before = data->FloatData;
    EXPECT_FALSE(data.Read(c.path));
    EXPECT_TRUE(BlockReleased(before));
    // The failed read resets the whole set to the default empty state, version included.
    EXPECT_EQ(data->FileVersion, 0u);
    EXPECT_EQ(data->FloatData, nullptr);
    EXPECT_EQ(data->DataView, nullptr);
  }
}

TEST(CtcDataSet, WritesAndFlushesThroughTheOpenFileAndClosesIt) {
  TempDir dir;
  const std::string path = WriteIndexedFile(dir, "mapped.ctc");
  // Baseline taken before any Open; every later count is compared against it.
  const std::size_t descriptors = OpenDescriptors();
  {
    CTCDataSet data;
    // Open maps the file through DataView instead of loading FloatData.
    ASSERT_TRUE(data.Open(path));
    ASSERT_NE(data->DataView, nullptr);
    EXPECT_EQ(data->FloatData, nullptr);
    EXPECT_GT(OpenDescriptors(), descriptors);
    const float replaced[2] = {-1.5f, 99.0f};
    ASSERT_EQ(SetChannelSamples(replaced, data.get(), 1, 3, 2), 2u);
    // FlushAndClose puts the change into the file and releases the descriptor, bringing the count
    // back to the baseline.
    EXPECT_TRUE(data.FlushAndClose());
    EXPECT_EQ(data->DataView, nullptr);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  CTCDataSet again;
  // A fresh Read shows that the change reached the file itself and not just the mapping.
  ASSERT_TRUE(again.Read(path));
  for (unsigned e = 0; e < 15; ++e) {
    const float expected = e == 8 ? -1.5f : e == 9 ? 99.0f : float(e);
    EXPECT_EQ(again->FloatData[e], expected) << "element " << e;
  }
  // An open data set that simply goes out of scope closes its file too.
  {
    CTCDataSet dropped;
    ASSERT_TRUE(dropped.Open(path));
    EXPECT_GT(OpenDescriptors(), descriptors);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(CtcDataSet, MovesHandOverTheArraysAndTheView) {
  TempDir dir;
  const std::string first = WriteIndexedFile(dir, "first.ctc");
  const std::string second = dir.Path("second.ctc");
  WriteFileBytes(second, CtcIndexed(CTC_TIME_MAJOR, 2, 4).File());

  CTCDataSet a;
  ASSERT_TRUE(a.Read(first));
  const float* samples = a->FloatData;
  // Move construction hands over the same sample pointer, and the source drops back to empty with
  // version 0.
  CTCDataSet b(std::move(a));
  EXPECT_EQ(b->FloatData, samples);
  EXPECT_EQ(b->NrOfChannels, 3u);
  EXPECT_EQ(a->FloatData, nullptr);  // NOLINT(bugprone-use-after-move): the source is empty
  EXPECT_EQ(a->FileVersion, 0u);

  CTCDataSet mapped;
  ASSERT_TRUE(mapped.Open(second));
  const transio_struct* view = mapped->DataView;
  // Move assignment frees the array b held before it takes over the mapped view.
  b = std::move(mapped);
  EXPECT_TRUE(BlockReleased(samples));
  EXPECT_EQ(b->DataView, view);
  // The second file is time-major with 2 channels, so channel 1 sample s is element 2*s+1: sample
  // 0 is 1 and sample 3 is 7.
  EXPECT_EQ(b->SampleOrdering, CTC_TIME_MAJOR);
  EXPECT_EQ(mapped->DataView, nullptr);  // NOLINT(bugprone-use-after-move)
  float channel[4];
  ASSERT_EQ(GetChannelSamples(channel, b.get(), 1, 0, 4), 4u);
  EXPECT_EQ(channel[0], 1.0f);
  EXPECT_EQ(channel[3], 7.0f);
}

TEST(CtcDataSet, WriteGivesTheFileItWasReadFromByteForByte) {
  TempDir dir;
  const Bytes file = CtcIndexed(CTC_CHANNEL_MAJOR, 3, 5).File();
  WriteFileBytes(dir.Path("in.ctc"), file);
  CTCDataSet data;
  ASSERT_TRUE(data.Read(dir.Path("in.ctc")));
  // A data set read from a file and written again gives the same bytes.
  ASSERT_TRUE(data.Write(dir.Path("out.ctc")));
  EXPECT_EQ(ReadFileBytes(dir.Path("out.ctc")), file);
  // A file that cannot be made is a failure, and the data set stays as it was.
  EXPECT_FALSE(data.Write(dir.Path("no-such-folder/out.ctc")));
  EXPECT_EQ(data->FloatData[14], 14.0f);
}

}  // namespace
