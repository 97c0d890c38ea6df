// CTC data sets and files: reading every layout field by field, byte-exact round trips,
// the writer's refusals and the mapped (mode 1) life cycle.
#include "emegfiles/ctc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fixtures.h"

using namespace emegtest;

namespace {

// Frees the set's arrays and view at scope end, also after an early ASSERT return.
struct CtcGuard {
  CTCStruct ctc{};
  ~CtcGuard() { FreeCTCMemory(&ctc); }
};

// Two conditions: (no trials = one, 2 pre, 3 post) and (3 trials, 1 pre, 1 post).
CtcFixture LayoutFixture(uint32_t dataType, uint32_t ordering) {
  CtcFixture f;
  f.dataType = dataType;
  f.ordering = ordering;
  f.frequency = 512.5f;
  uint64_t elements;
  if (ordering <= 2) {
    f.channels = 3, f.samples = 4;
    elements = 12;
  } else {
    f.channels = 2, f.samples = 0;
    f.trials = {0, 3};
    f.pre = {2, 1};
    f.post = {3, 1};
    // Condition 0 has zero trials and takes one trial's room of 5 samples; condition 1 has 3
    // trials of 2; with 2 channels that is (5 + 6) * 2 = 22 elements.
    elements = (1 * 5 + 3 * 2) * 2;
  }
  if (dataType >= 3) {
    for (uint32_t c = 0; c < f.channels; ++c) {
      // Per channel, offsets are -1.5, -0.5, 0.5 and scales 0.25, 0.5, 0.75, all distinct, so a
      // swap between channels would show.
      f.offsets.push_back(-1.5f + c);
      f.scales.push_back(0.25f * (c + 1));
    }
  }
  f.data = CtcData(dataType, elements);
  return f;
}

// Returns the raw stored number, unscaled: types 3 and 4 use their integer arrays, every other
// type uses FloatData.
double StoredSample(const CTCStruct& ctc, uint64_t i) {
  switch (ctc.DataType) {
    case 3:
      return ctc.ShortData[i];
    case 4:
      return ctc.CharData[i];
    default:
      return ctc.FloatData[i];
  }
}

}  // namespace

TEST(EmegFilesCtc, EveryTypeOrderingAndModeReadsFieldByFieldAndWritesBackByteExact) {
  TempDir dir;
  for (uint32_t dataType : {1u, 3u, 4u, 5u}) {
    for (uint32_t ordering = 1; ordering <= 6; ++ordering) {
      for (unsigned mode : {0u, 1u}) {
        SCOPED_TRACE(testing::Message()
                     << "DataType " << dataType << " ordering " << ordering << " mode " << mode);
        const CtcFixture f = LayoutFixture(dataType, ordering);
        const Bytes file = f.File();
        const std::string in = dir.Path("in.ctc"), out = dir.Path("out.ctc");
        WriteFileBytes(in, file);
        CtcGuard g;
        ASSERT_EQ(ReadEntireCTC(&g.ctc, in.c_str(), mode), 1);
        const CTCStruct& c = g.ctc;
        // FileName keeps the path exactly as given.
        EXPECT_STREQ(c.FileName, in.c_str());
        EXPECT_EQ(c.FileVersion, 1u);
        EXPECT_EQ(c.DataType, dataType);
        EXPECT_EQ(c.SampleOrdering, ordering);
        EXPECT_EQ(c.NrOfChannels, f.channels);
        EXPECT_EQ(c.NrOfSamples, f.samples);
        EXPECT_EQ(c.SamplingFrequency, 512.5f);
        EXPECT_EQ(c.Reserved, 0u);
        if (dataType >= 3) {
          ASSERT_NE(c.ChannelOffsets, nullptr);
          for (uint32_t ch = 0; ch < f.channels; ++ch) {
            EXPECT_EQ(c.ChannelOffsets[ch], f.offsets[ch]);
            EXPECT_EQ(c.ChannelScales[ch], f.scales[ch]);
          }
        } else {
          EXPECT_EQ(c.ChannelOffsets, nullptr);
          EXPECT_EQ(c.ChannelScales, nullptr);
        }
        ASSERT_EQ(c.NrOfConditions, f.trials.size());
        if (ordering > 2) {
          EXPECT_EQ(c.NrOfTrials[1], 3u);
          EXPECT_EQ(c.NrOfPreSamples[0], 2u);
          EXPECT_EQ(c.NrOfPostSamples[0], 3u);
          EXPECT_EQ(c.blockStart[0], 0u);
          EXPECT_EQ(c.blockStart[1], 10u);  // one trial of 5 samples x 2 channels
        }
        const uint64_t elements = f.data.size() / CtcSampleSize(dataType);
        if (mode == 0) {
          EXPECT_EQ(c.DataView, nullptr);
          for (uint64_t i = 0; i < elements; ++i)
            ASSERT_EQ(StoredSample(c, i), CtcRawSample(dataType, i)) << i;
        } else {
          ASSERT_NE(c.DataView, nullptr);
          const transio_struct& v = *c.DataView;
          // The samples start right after the header, whose size depends on the fixture's
          // conditions and channel arrays.
          EXPECT_EQ(v.DataOffset, f.Header().size());
          EXPECT_EQ(v.NrOfElements, elements);
          // Types 1 and 5 are both stored as floats; 3 and 4 map to 16- and 8-bit integers.
          EXPECT_EQ(v.Flags & TRANSIO_TYPE_MASK, dataType == 3   ? TRANSIO_INT16
                                                 : dataType == 4 ? TRANSIO_INT8
                                                                 : TRANSIO_FLOAT);
          EXPECT_NE(v.Flags & TRANSIO_WRITE_MASK, 0u);
          // Dims list the fastest-varying index first: channel-major varies samples fastest and
          // time-major varies channels fastest, while condition layouts are one flat run.
          if (ordering == 1) {
            EXPECT_EQ(v.NrOfDims, 2u);
            EXPECT_EQ(v.Dims[0], f.samples);
            EXPECT_EQ(v.Dims[1], f.channels);
          } else if (ordering == 2) {
            EXPECT_EQ(v.NrOfDims, 2u);
            EXPECT_EQ(v.Dims[0], f.channels);
            EXPECT_EQ(v.Dims[1], f.samples);
          } else {
            EXPECT_EQ(v.NrOfDims, 1u);
            EXPECT_EQ(v.Dims[0], elements);
          }
        }
        // Whether loaded or mapped, writing back gives the input's bytes and leaves the input
        // itself unchanged.
        ASSERT_EQ(WriteEntireCTC(&g.ctc, out.c_str(), 0), 1);
        EXPECT_EQ(ReadFileBytes(out), file);
        EXPECT_EQ(ReadFileBytes(in), file);
      }
    }
  }
}

TEST(EmegFilesCtc, PlainHeaderMatchesTheFileLayout) {
  CtcFixture f = CtcIndexed(2, 4, 3);
  f.version = 1;
  const Bytes header = f.Header();
  // Size equality is what lets the header bytes be copied straight into the struct.
  ASSERT_EQ(header.size(), sizeof(CTCPlainHeader));
  CTCPlainHeader h;
  std::memcpy(&h, header.data(), sizeof h);
  EXPECT_EQ(h.FileVersion, 1u);
  EXPECT_EQ(h.CompressionType, 0u);
  EXPECT_EQ(h.DataType, 1u);
  EXPECT_EQ(h.SampleOrdering, 2u);
  EXPECT_EQ(h.NrOfChannels, 4u);
  EXPECT_EQ(h.NrOfSamples, 3u);
  EXPECT_EQ(h.SamplingFrequency, 250.0f);
  EXPECT_EQ(h.NrOfConditions, 0u);
}

TEST(EmegFilesCtc, CompressedHeaderIsReadButNotWritten) {
  TempDir dir;
  CtcFixture f = CtcIndexed(1, 2, 3);
  f.compression = 3;
  f.compressionParams = {0xdead, 0xbeef};
  const std::string in = dir.Path("c.ctc"), out = dir.Path("out.ctc");
  WriteFileBytes(in, f.File());
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, in.c_str(), 0), 1);
  EXPECT_EQ(g.ctc.CompressionType, 3u);
  ASSERT_EQ(g.ctc.NrOfCompressionParams, 2u);
  EXPECT_EQ(g.ctc.CompressionParams[0], 0xdeadu);
  EXPECT_EQ(g.ctc.CompressionParams[1], 0xbeefu);
  EXPECT_EQ(g.ctc.FloatData[5], 5.0f);

  testing::internal::CaptureStdout();
  PrintCTCHeader(&g.ctc);
  // For this compressed set only these four lines are printed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "FileVersion:           1\nCompressionType:       3\n"
            "NrOfCompressionParams: 2\nDataType:              1\n");
  // Compressed sets are read but refused by the writer, which then creates no file.
  EXPECT_EQ(WriteEntireCTC(&g.ctc, out.c_str(), 0), 0);
  EXPECT_FALSE(FileExists(out));
}

TEST(EmegFilesCtc, UnsupportedTypesAndOrderingsGiveTheirLines) {
  TempDir dir;
  const std::string path = dir.Path("bad.ctc");
  struct Case {
    const char* what;
    Bytes file;
    const char* line;
  } cases[] = {
      {"DataType 2",
       ByteWriter().U32(1).U32(0).U32(2).U32(1).U32(1).U32(1).F32(1).U32(0).F32(0).bytes(),
       "Datatype not yet supported.\n"},
      {"DataType 6", ByteWriter().U32(1).U32(0).U32(6).bytes(), "Datatype not yet supported.\n"},
      // The line comes before the channel fields are read, so a file ending here has it.
      {"ordering 7", ByteWriter().U32(1).U32(0).U32(1).U32(7).bytes(),
       "SampleOrdering not yet supported.\n"},
      // Ordering 0 is noticed only after the whole header.
      {"ordering 0, cut header", ByteWriter().U32(1).U32(0).U32(1).U32(0).U32(1).bytes(), ""},
      {"ordering 0",
       ByteWriter().U32(1).U32(0).U32(1).U32(0).U32(1).U32(1).F32(1).U32(0).F32(0).bytes(),
       "SampleOrdering not yet supported.\n"},
  };
  // Each bad file must fail in both modes with exactly its line, hold no array or view, and stay
  // byte-for-byte the same, though mode 1 opens it for writing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(path, c.file);
    for (unsigned mode : {0u, 1u}) {
      CtcGuard g;
      testing::internal::CaptureStderr();
      EXPECT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), mode), 0);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
      EXPECT_EQ(g.ctc.DataView, nullptr);
      EXPECT_EQ(g.ctc.FloatData, nullptr);
    }
    EXPECT_EQ(ReadFileBytes(path), c.file);
  }
}

TEST(EmegFilesCtc, UntypedDataNeedsModeOneAndIsRefusedByWriterAndSamples) {
  TempDir dir;
  CtcFixture f = CtcIndexed(1, 2, 2);
  f.dataType = 0;
  const std::string path = dir.Path("t0.ctc");
  WriteFileBytes(path, f.File());
  {
    CtcGuard g;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 0), 0);
    // This reader message writes "datatype" in lower case, unlike the sample functions'
    // "Datatype", and exact matches tell them apart.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported datatype.\n");
  }
  CtcGuard g;
  // Mode 1 maps untyped data as 2 * 2 = 4 bare elements.
  ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 1), 1);
  ASSERT_NE(g.ctc.DataView, nullptr);
  EXPECT_EQ(g.ctc.DataView->Flags & TRANSIO_TYPE_MASK, TRANSIO_UNTYPED);
  EXPECT_EQ(g.ctc.DataView->NrOfElements, 4u);
  EXPECT_EQ(WriteEntireCTC(&g.ctc, dir.Path("out.ctc").c_str(), 0), 0);
  float out[2] = {-7, -7};
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetChannelSamples(out, &g.ctc, 0, 0, 2), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported Datatype.\n");
  EXPECT_EQ(out[0], -7.0f);
}

TEST(EmegFilesCtc, ConditionWithoutTrialsTakesTheRoomOfOne) {
  TempDir dir;
  CtcFixture f;
  f.ordering = 3;
  f.channels = 2;
  f.trials = {0, 3};
  f.pre = {10, 5};
  f.post = {20, 5};
  f.data = CtcData(1, 120);
  const std::string path = dir.Path("cond.ctc");
  WriteFileBytes(path, f.File());
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 1), 1);
  // Condition 0 has no trials and takes the room of one: 1 * (10 + 20) * 2 channels = 60, so
  // condition 1 starts at 60. Its 3 * 10 * 2 = 60 more make 120.
  EXPECT_EQ(g.ctc.blockStart[0], 0u);
  EXPECT_EQ(g.ctc.blockStart[1], 60u);
  EXPECT_EQ(g.ctc.DataView->NrOfElements, 120u);
  uint64_t count = 0;
  EXPECT_TRUE(CTCElementCount(&g.ctc, &count));
  EXPECT_EQ(count, 120u);
}

TEST(EmegFilesCtc, StoredVersionZeroReadsAsAnEmptyDataSet) {
  TempDir dir;
  CtcFixture f = CtcIndexed(1, 2, 3);
  f.version = 0;
  const std::string path = dir.Path("v0.ctc"), out = dir.Path("out.ctc");
  WriteFileBytes(path, f.File());
  // The target file already exists, so the test can show that a refused write leaves it alone.
  WriteFileBytes(out, {1, 2, 3});
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 0), 1);
  EXPECT_EQ(g.ctc.FileVersion, 0u);
  // A version 0 set counts as empty: the writer refuses it and sample access is refused both ways.
  EXPECT_EQ(WriteEntireCTC(&g.ctc, out.c_str(), 0), 0);
  EXPECT_EQ(ReadFileBytes(out), (Bytes{1, 2, 3}));
  float samples[3];
  EXPECT_EQ(GetChannelSamples(samples, &g.ctc, 0, 0, 3), 0u);
  EXPECT_EQ(SetChannelSamples(samples, &g.ctc, 0, 0, 3), 0u);
}

TEST(EmegFilesCtc, MappedDataSetIsReboundToTheWrittenFile) {
  TempDir dir;
  const CtcFixture f = CtcIndexed(2, 3, 5);
  const std::string in = dir.Path("in.ctc"), out = dir.Path("out.ctc");
  WriteFileBytes(in, f.File());
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, in.c_str(), 1), 1);
  ASSERT_EQ(WriteEntireCTC(&g.ctc, out.c_str(), 0), 1);
  // Writing a mapped set moves its view onto the new file, while FileName still names the source.
  EXPECT_STREQ(g.ctc.DataView->FileName, out.c_str());
  EXPECT_STREQ(g.ctc.FileName, in.c_str());
  // Changes now go to the new file only.
  const float v[1] = {-1.0f};
  // Time-major with 3 channels: channel 2 sample 4 is element 4*3+2 = 14; element 13 must stay 13.
  ASSERT_EQ(SetChannelSamples(v, &g.ctc, 2, 4, 1), 1u);
  FreeCTCMemory(&g.ctc);
  // A second free of an already freed set must not fail, and it keeps the header fields too.
  FreeCTCMemory(&g.ctc);
  EXPECT_EQ(g.ctc.DataView, nullptr);
  EXPECT_EQ(g.ctc.NrOfChannels, 3u);
  EXPECT_EQ(ReadFileBytes(in), f.File());
  const Bytes written = ReadFileBytes(out);
  EXPECT_EQ(F32At(written, 32 + 4 * 14), -1.0f);
  EXPECT_EQ(F32At(written, 32 + 4 * 13), 13.0f);
}

TEST(EmegFilesCtc, WriterRefusesItsOwnSourceFile) {
  TempDir dir;
  const CtcFixture f = CtcIndexed(1, 2, 8);
  const std::string in = dir.Path("in.ctc"), link = dir.Path("link.ctc");
  WriteFileBytes(in, f.File());
  ASSERT_EQ(::link(in.c_str(), link.c_str()), 0);
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, in.c_str(), 1), 1);
  // A hard link and a "./" path reach the source under other names; each is refused and the source
  // is unchanged.
  for (const std::string& target : {in, link, dir.Path("./in.ctc")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(WriteEntireCTC(&g.ctc, target.c_str(), 0), 0);
    EXPECT_EQ(ReadFileBytes(in), f.File());
  }
  float samples[8];
  // The mapping still works after the refusals: channel 1 sample 7 of 8 is element 15.
  EXPECT_EQ(GetChannelSamples(samples, &g.ctc, 1, 0, 8), 8u);
  EXPECT_EQ(samples[7], 15.0f);
}

TEST(EmegFilesCtc, WriterRefusesDataSetsMissingWhatTheirHeaderNeeds) {
  TempDir dir;
  const std::string out = dir.Path("out.ctc");
  // A minimal set the writer accepts: 2 channels by 3 samples of float; each case breaks one thing
  // its header needs.
  auto base = [] {
    CTCStruct c{};
    c.FileVersion = 1;
    c.DataType = 1;
    c.SampleOrdering = 1;
    c.NrOfChannels = 2;
    c.NrOfSamples = 3;
    c.FloatData = static_cast<float*>(std::calloc(6, sizeof(float)));
    return c;
  };
  struct Case {
    const char* what;
    void (*change)(CTCStruct&);
  } cases[] = {
      {"version 0", [](CTCStruct& c) { c.FileVersion = 0; }},
      {"compressed", [](CTCStruct& c) { c.CompressionType = 1; }},
      {"compression parameters", [](CTCStruct& c) { c.NrOfCompressionParams = 1; }},
      {"DataType 0", [](CTCStruct& c) { c.DataType = 0; }},
      {"DataType 2", [](CTCStruct& c) { c.DataType = 2; }},
      {"DataType 6", [](CTCStruct& c) { c.DataType = 6; }},
      {"ordering 0", [](CTCStruct& c) { c.SampleOrdering = 0; }},
      {"ordering 7", [](CTCStruct& c) { c.SampleOrdering = 7; }},
      {"no samples array", [](CTCStruct& c) { std::free(c.FloatData), c.FloatData = nullptr; }},
      {"scaled without offsets", [](CTCStruct& c) { c.DataType = 5; }},
      {"conditions without arrays", [](CTCStruct& c) { c.NrOfConditions = 2; }},
      {"2^32 elements", [](CTCStruct& c) { c.NrOfSamples = 0x80000000u; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CtcGuard g;
    g.ctc = base();
    c.change(g.ctc);
    EXPECT_EQ(WriteEntireCTC(&g.ctc, out.c_str(), 0), 0);
    EXPECT_FALSE(FileExists(out));
  }
  CtcGuard g;
  g.ctc = base();
  EXPECT_EQ(WriteEntireCTC(&g.ctc, out.c_str(), 0), 1);
  // 32 header bytes plus 6 floats of 4 bytes.
  EXPECT_EQ(ReadFileBytes(out).size(), 32u + 24u);
}

TEST(EmegFilesCtc, WriterReportsAFullDisk) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string in = dir.Path("in.ctc");
  WriteFileBytes(in, CtcIndexed(1, 4, 64).File());
  for (unsigned mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    CtcGuard g;
    ASSERT_EQ(ReadEntireCTC(&g.ctc, in.c_str(), mode), 1);
    // Every write to /dev/full fails with no space left, and the writer must report it.
    EXPECT_EQ(WriteEntireCTC(&g.ctc, "/dev/full", 0), 0);
    if (mode == 1) {
      // After the failed write the view still points at the source.
      EXPECT_STREQ(g.ctc.DataView->FileName, in.c_str());
    }
  }
}

TEST(EmegFilesCtc, ModeOneNeedsWriteAccess) {
  // Root bypasses file permission checks, so the refusal could not happen.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  const std::string path = dir.Path("ro.ctc");
  WriteFileBytes(path, CtcIndexed(1, 2, 2).File());
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  CtcGuard g;
  // Mode 1 needs write access; the failed read leaves no view, and the same struct can then be
  // read in mode 0.
  EXPECT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 1), 0);
  EXPECT_EQ(g.ctc.DataView, nullptr);
  EXPECT_EQ(ReadEntireCTC(&g.ctc, path.c_str(), 0), 1);
}

TEST(EmegFilesCtc, OutputBuiltFromAReadDataSetIsWrittenAndReadBack) {
  // As a plug-in makes its outputs: take a read data set, give it a new shape and new
  // float samples, fill them channel by channel and write.
  TempDir dir;
  const std::string in = dir.Path("in.ctc"), out = dir.Path("components.ctc");
  WriteFileBytes(in, CtcIndexed(1, 3, 4).File());
  CtcGuard g;
  ASSERT_EQ(ReadEntireCTC(&g.ctc, in.c_str(), 0), 1);
  // The old array is freed and replaced by a malloc'd block of the new size, which the guard frees
  // later.
  std::free(g.ctc.FloatData);
  g.ctc.NrOfChannels = 2;
  g.ctc.NrOfSamples = 5;
  g.ctc.FloatData = static_cast<float*>(std::malloc(10 * sizeof(float)));
  for (unsigned ch = 0; ch < 2; ++ch) {
    float values[5];
    for (int s = 0; s < 5; ++s) values[s] = ch * 10.0f + s;
    ASSERT_EQ(SetChannelSamples(values, &g.ctc, ch, 0, 5), 5u);
  }
  ASSERT_EQ(WriteEntireCTC(&g.ctc, out.c_str(), 0), 1);
  const Bytes written = ReadFileBytes(out);
  ASSERT_EQ(written.size(), 32u + 40u);
  // Offsets 16 and 20 are the fifth and sixth 4-byte header fields, NrOfChannels and NrOfSamples.
  EXPECT_EQ(U32At(written, 16), 2u);
  EXPECT_EQ(U32At(written, 20), 5u);
  // Channel-major with 5 samples: channel 1 sample 2 is element 1*5+2 = 7, filled with 1 * 10 + 2
  // = 12.
  EXPECT_EQ(F32At(written, 32 + 4 * 7), 12.0f);
}

TEST(EmegFilesCtc, StreamHelpersReadNativeValues) {
  const Bytes b = ByteWriter().U32(7).U32(0xfffffffe).F32(2.5f).U16(0xfffd).U8(0x85).bytes();
  std::istringstream in(std::string(b.begin(), b.end()));
  unsigned int u;
  int i;
  float f;
  short s;
  signed char c;
  EXPECT_TRUE(IOSReadULong(in, &u, 1));
  EXPECT_TRUE(IOSReadLong(in, &i, 1));
  EXPECT_TRUE(IOSReadFloat(in, &f, 1));
  EXPECT_TRUE(IOSReadShort(in, &s, 1));
  EXPECT_TRUE(IOSReadChar(in, &c, 1));
  EXPECT_EQ(u, 7u);
  // 0xfffffffe read as a signed int is -2, 0xfffd as a short is -3, and 0x85 as a signed char is
  // 133 - 256 = -123.
  EXPECT_EQ(i, -2);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(s, -3);
  EXPECT_EQ(c, -123);
  // The stream is used up, so the next read reports failure.
  EXPECT_FALSE(IOSReadULong(in, &u, 1));
}
