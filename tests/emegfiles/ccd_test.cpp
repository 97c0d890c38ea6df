// CCD channel-configuration files: records field by field against files written byte by
// byte, byte-exact round trips, record construction and the writer's refusals.
#include "emegfiles/ccd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fixtures.h"

using namespace emegtest;

namespace {

// Owns what ReadCCD returns.
struct CcdRecords {
  // ReadCCD fills these three pointers through its reference parameters, so they stay null until a
  // read succeeds, and the destructor frees nothing while header is null.
  CCDHeader* header = nullptr;
  CCDChannel** channels = nullptr;
  CCDTransformation** transformations = nullptr;
  // The header's counts are the only record of how long each array is, so the header is deleted
  // last, after both loops have used it; with zero counts only the two empty arrays are freed.
  ~CcdRecords() {
    if (!header) return;
    for (int i = 0; i < header->NrOfChannels; ++i) delete channels[i];
    for (int j = 0; j < header->NrOfTransformations; ++j) delete transformations[j];
    delete[] channels;
    delete[] transformations;
    delete header;
  }
  bool Read(const std::string& path) {
    return ReadCCD(path.c_str(), header, channels, transformations);
  }
  // Takes the array lengths from the header, so it needs a successful Read first; with a null
  // header it would dereference null.
  bool Write(const std::string& path) const {
    return WriteCCD(path.c_str(), header, channels, transformations, header->NrOfChannels,
                    header->NrOfTransformations);
  }
};

// Copies a record's raw in-memory bytes, so tests can compare the struct layout directly with file
// bytes and with the fixed sizes 584, 420 and 48.
Bytes RecordBytes(const void* record, size_t size) {
  const auto* p = static_cast<const uint8_t*>(record);
  return Bytes(p, p + size);
}

}  // namespace

TEST(EmegFilesCcd, RecordsReadFieldByFieldAndWriteBackByteExact) {
  TempDir dir;
  const CcdFixture f;
  const std::string in = dir.Path("in.ccd"), out = dir.Path("out.ccd");
  WriteFileBytes(in, f.File());
  CcdRecords r;
  ASSERT_TRUE(r.Read(in));
  const CCDHeader& h = *r.header;
  EXPECT_EQ(h.Reserved0, 7);
  EXPECT_EQ(h.CTCFile(), "run1.ctc");
  EXPECT_EQ(h.PRTFile(), "run1.prt");
  EXPECT_EQ(h.NrOfChannels, 2);
  EXPECT_EQ(double(h.SamplingFrequency), 500.0);
  EXPECT_EQ(double(h.msDuration), 1234.5);
  EXPECT_EQ(h.NrOfSamples, 617u);
  EXPECT_EQ(h.DecimationFactor, 2);
  EXPECT_EQ(h.NrOfExportedChannels, 2);
  EXPECT_EQ(double(h.ExportedSamplingFrequency), 250.0);
  EXPECT_EQ(double(h.msExportedDuration), 100.0);
  EXPECT_EQ(double(h.msFirstTimePoint), 10.0);
  EXPECT_EQ(double(h.msLastTimePoint), 110.0);
  EXPECT_EQ(h.NrOfExportedSamples, 25u);
  EXPECT_EQ(h.NrOfTransformations, 1);
  EXPECT_EQ(h.TimeCutApplied, 0);
  EXPECT_EQ(h.FilterApplied, 1);
  EXPECT_EQ(h.LineNoiseRemoved, 1);
  // The fixture alternates per channel: Exported is i & 1, giving 0 for Ch0 and 1 for Ch1, and
  // ChannelType is 1 then 2.
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const CCDChannel& c = *r.channels[i];
    EXPECT_EQ(c.Name(), "Ch" + std::to_string(i));
    EXPECT_EQ(c.Good, 1);
    EXPECT_EQ(c.Exported, i & 1);
    EXPECT_EQ(c.ChannelType, i ? 2 : 1);
    EXPECT_EQ(c.Reserved35, 0x35);
    EXPECT_EQ(c.Flag36, 0x36);
    EXPECT_EQ(double(c.AuxVectors[3][2]), -11.5);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(double(c.Position[k]), CcdFixture::Coordinate(i, k));
      EXPECT_EQ(double(c.SecondCoilPosition[k]), CcdFixture::Coordinate(i, k) + 1000.0);
      EXPECT_EQ(double(c.Orientation[k]), -CcdFixture::Coordinate(i, k));
    }
    EXPECT_EQ(double(c.ExtraVectors[4][2]), 14 * 0.25);
    EXPECT_EQ(c.LabelText(), "lab" + std::to_string(i));
    EXPECT_EQ(c.Reserved341, 0x41);
    EXPECT_EQ(double(c.Param342), 3.5);
    EXPECT_EQ(double(c.Param350), 4.5);
    EXPECT_EQ(double(c.ChannelSamplingFrequency), 512.0 + i);
    EXPECT_EQ(double(c.Param384), -2.0);
    EXPECT_EQ(c.Colour[0], 10);
    EXPECT_EQ(c.Colour[2], 30);
    EXPECT_EQ(c.PointSize, 4);
  }
  // Transformations have no named fields checked here, so the whole 48-byte record is compared
  // with the fixture's bytes.
  EXPECT_EQ(RecordBytes(r.transformations[0], 48), CcdFixture::Transformation(0));
  ASSERT_TRUE(r.Write(out));
  // Writing back must reproduce every byte, including reserved and flag fields, so nothing read
  // may be dropped or normalised.
  EXPECT_EQ(ReadFileBytes(out), f.File());
}

TEST(EmegFilesCcd, SixtyFourChannelsAndTwoTransformationsRoundTrip) {
  TempDir dir;
  CcdFixture f;
  f.channels = 64;
  f.transformations = 2;
  const Bytes file = f.File();
  // 584 header bytes plus 64 × 420 channel bytes plus 2 × 48 transformation bytes: 584 + 26880 +
  // 96 = 27560.
  ASSERT_EQ(file.size(), 27560u);
  const std::string in = dir.Path("in.ccd"), out = dir.Path("out.ccd");
  WriteFileBytes(in, file);
  CcdRecords r;
  ASSERT_TRUE(r.Read(in));
  EXPECT_EQ(r.channels[63]->Name(), "Ch63");
  EXPECT_EQ(RecordBytes(r.transformations[1], 48), CcdFixture::Transformation(1));
  ASSERT_TRUE(r.Write(out));
  EXPECT_EQ(ReadFileBytes(out), file);
}

TEST(EmegFilesCcd, UnterminatedTextIsReadBoundedAndKeptRaw) {
  TempDir dir;
  CcdFixture f;
  f.channels = 1;
  f.transformations = 0;
  f.ctcName = std::string(256, 'c');  // fills the field, no terminator
  ByteWriter w;
  w.Append(f.Header());
  Bytes channel = CcdFixture::Channel(0);
  std::memset(channel.data(), 'n', 32);        // the name fills its field
  // The label field starts at byte 325 of the 420-byte channel record and is 16 bytes wide.
  std::memset(channel.data() + 325, 'l', 16);  // and so does the label
  w.Append(channel);
  const std::string in = dir.Path("in.ccd"), out = dir.Path("out.ccd");
  WriteFileBytes(in, w.bytes());
  CcdRecords r;
  ASSERT_TRUE(r.Read(in));
  // The header text loses its last byte to a terminator, 255 of 256, while the channel name and
  // label keep all 32 and 16 bytes because they are read up to their field width.
  EXPECT_EQ(r.header->CTCFile(), std::string(255, 'c'));
  EXPECT_EQ(r.channels[0]->Name(), std::string(32, 'n'));
  EXPECT_EQ(r.channels[0]->LabelText(), std::string(16, 'l'));
  ASSERT_TRUE(r.Write(out));
  Bytes expected = w.bytes();
  // Only this one byte differs, since the channel's unterminated name and label are written back
  // unchanged.
  expected[256] = 0;  // the header's name field is terminated on reading
  EXPECT_EQ(ReadFileBytes(out), expected);
}

TEST(EmegFilesCcd, EmptyConfigurationHasEmptyArrays) {
  TempDir dir;
  CcdFixture f;
  f.channels = 0;
  f.transformations = 0;
  const std::string in = dir.Path("in.ccd"), out = dir.Path("out.ccd");
  WriteFileBytes(in, f.File());
  CcdRecords r;
  ASSERT_TRUE(r.Read(in));
  // Even with zero records the reader hands back allocated arrays, and the written file is then
  // the 584-byte header alone.
  EXPECT_NE(r.channels, nullptr);
  EXPECT_NE(r.transformations, nullptr);
  ASSERT_TRUE(r.Write(out));
  EXPECT_EQ(ReadFileBytes(out).size(), 584u);
}

TEST(EmegFilesCcd, MissingFileLeavesTheArgumentsUntouched) {
  TempDir dir;
  CCDHeader header;
  CCDHeader* h = &header;
  // Non-null sentinels let the test see whether a failed read overwrote any of the three outputs.
  CCDChannel** c = reinterpret_cast<CCDChannel**>(&header);
  CCDTransformation** t = nullptr;
  EXPECT_FALSE(ReadCCD(dir.Path("missing.ccd").c_str(), h, c, t));
  EXPECT_EQ(h, &header);
  EXPECT_EQ(c, reinterpret_cast<CCDChannel**>(&header));
  EXPECT_EQ(t, nullptr);
}

TEST(EmegFilesCcd, ConstructedRecordsStartFromZeroBytes) {
  const CCDHeader header;
  EXPECT_EQ(RecordBytes(&header, sizeof header), Bytes(584, 0));
  const CCDChannel channel;
  EXPECT_EQ(RecordBytes(&channel, sizeof channel), Bytes(420, 0));
  const CCDTransformation transformation;
  EXPECT_EQ(RecordBytes(&transformation, sizeof transformation), Bytes(48, 0));

  // The default record of a channel without configuration, byte by byte.
  const CCDChannel made(nullptr, 7, 2, 5000.0);
  // Expected layout: 32-byte name from index 7 as "Channel_007", Good 1, Exported 0, type 2, zeros
  // up to offset 325, a 16-byte label, a byte at 341, doubles 0.0 at 342 and 1.0 at 350, 2 pad
  // bytes, the 5000 Hz rate at 360, 16 zeros, -1.0 at 384, 24 zeros, then colour 255,255,255 and
  // point size 3 at 416–419, totalling 420.
  ByteWriter w;
  w.Text("Channel_007", 32).U8(1).U8(0).U8(2).U8(0).U8(0).Fill(0, 325 - 37).Fill(0, 16);
  w.U8(0).F64(0.0).F64(1.0).Fill(0, 2).F64(5000.0).Fill(0, 16).F64(-1.0).Fill(0, 24);
  w.U8(255).U8(255).U8(255).U8(3);
  EXPECT_EQ(RecordBytes(&made, sizeof made), w.bytes());

  const CCDChannel named("Fp1", 0, 1, 250.0);
  EXPECT_EQ(named.Name(), "Fp1");
  // A 40-character name is cut to 31 so byte 31 of the 32-byte field can hold the terminator.
  const CCDChannel cut(std::string(40, 'x').c_str(), 0, 1, 250.0);
  EXPECT_EQ(cut.Name(), std::string(31, 'x'));
  EXPECT_EQ(cut.ChannelName[31], '\0');

  CCDHeader h;
  // 300 characters are cut to 255 for the 256-byte field, and setting the CTC name leaves the PRT
  // name empty.
  h.SetCTCFileName(std::string(300, 'a').c_str());
  EXPECT_EQ(h.CTCFile(), std::string(255, 'a'));
  EXPECT_EQ(h.PRTFileName[0], '\0');
}

// Position starts at byte 133 and Orientation at 181, so Position[1] sits at 141 and
// Orientation[2] at 197, both unaligned; the addition below shows such fields still behave as
// ordinary doubles.
TEST(EmegFilesCcd, DoublesAtOddOffsetsAreStoredAsTheirBytes) {
  CCDChannel c;
  c.Position[1] = 2.5;
  c.Orientation[2] = -0.75;
  const Bytes b = RecordBytes(&c, sizeof c);
  EXPECT_EQ(F64At(b, 133 + 8), 2.5);
  EXPECT_EQ(F64At(b, 181 + 16), -0.75);
  EXPECT_EQ(c.Position[1] + 1.0, 3.5);
  CCDHeader h;
  h.SamplingFrequency = 1000.0;
  h.NrOfChannels = 0x1234;
  const Bytes hb = RecordBytes(&h, sizeof h);
  // SamplingFrequency is stored at header byte 515, just after the 16-bit channel count, which
  // occupies bytes 513–514 low byte first.
  EXPECT_EQ(F64At(hb, 515), 1000.0);
  EXPECT_EQ(hb[513], 0x34);
  EXPECT_EQ(hb[514], 0x12);
}

// Header values no recording has are named; a header that states nothing (zeros, as a new
// configuration has) or a plausible recording is fine.
TEST(EmegFilesCcd, RecordingValuesNoRecordingHasAreNamed) {
  // Limits shown by the cases: 2147483647 samples and 1e6 Hz pass, while 2147483648 samples,
  // 1.0005e+06 Hz, NaN, negative and infinite rates are named. One problem is named alone, two are
  // joined by "and", and more are listed with commas and a final "and".
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double rate, exportedRate;
    uint32_t samples, exportedSamples;
    const char* problem;
  } cases[] = {
      {0.0, 0.0, 0, 0, ""},
      {1000.0, 500.0, 2000, 1000, ""},
      {1e6, 1e6, 2147483647u, 2147483647u, ""},
      {nan, 500.0, 2000, 1000, "a sampling frequency of nan Hz"},
      {1000.0, 500.0, 4294967295u, 1000, "4294967295 samples"},
      {nan, 500.0, 4294967295u, 1000, "a sampling frequency of nan Hz and 4294967295 samples"},
      {-1.0, inf, 2147483648u, 4294967295u,
       "a sampling frequency of -1 Hz, 2147483648 samples, an exported sampling frequency of inf "
       "Hz and 4294967295 exported samples"},
      {1000.5e3, 500.0, 2000, 1000, "a sampling frequency of 1.0005e+06 Hz"},
  };
  // Each case starts from a zeroed header, so only the four fields set below can produce a
  // problem.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    CCDHeader header;
    header.SamplingFrequency = c.rate;
    header.ExportedSamplingFrequency = c.exportedRate;
    header.NrOfSamples = c.samples;
    header.NrOfExportedSamples = c.exportedSamples;
    EXPECT_EQ(CCDRecordingProblem(header), c.problem);
  }
}

// Every case disagrees with the header's 3 channels and 1 transformation, or passes a null array
// or record.
TEST(EmegFilesCcd, WriterRefusesRecordsThatDoNotMatchTheHeader) {
  TempDir dir;
  const std::string out = dir.Path("out.ccd");
  CCDHeader header;
  header.NrOfChannels = 3;
  header.NrOfTransformations = 1;
  CCDChannel a, b, c;
  CCDTransformation t;
  CCDChannel* channels[3] = {&a, &b, &c};
  CCDChannel* withNull[3] = {&a, nullptr, &c};
  CCDTransformation* transformations[1] = {&t};
  struct Case {
    const char* what;
    CCDChannel* const* channels;
    size_t nrOfChannels;
    CCDTransformation* const* transformations;
    size_t nrOfTransformations;
  } cases[] = {
      {"fewer channels than the header", channels, 2, transformations, 1},
      {"more channels than the header", channels, 4, transformations, 1},
      {"fewer transformations", channels, 3, transformations, 0},
      {"a null record", withNull, 3, transformations, 1},
      {"no channel array", nullptr, 3, transformations, 1},
      {"no transformation array", channels, 3, nullptr, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_FALSE(WriteCCD(out.c_str(), &header, k.channels, k.transformations, k.nrOfChannels,
                          k.nrOfTransformations));
    // A refusal must happen before the output file is created, so no partial file is left behind.
    EXPECT_FALSE(FileExists(out));
  }
  EXPECT_FALSE(WriteCCD(out.c_str(), nullptr, channels, transformations, 3, 1));
  ASSERT_TRUE(WriteCCD(out.c_str(), &header, channels, transformations, 3, 1));
  // 584 + 3 × 420 + 48 = 1892 bytes: the header, three channels and one transformation.
  EXPECT_EQ(ReadFileBytes(out).size(), 584u + 3 * 420 + 48);
  // /dev/full accepts opening but fails writes for lack of space, so this checks that write errors
  // are reported; it is skipped where the device does not exist.
  if (FileExists("/dev/full")) {
    EXPECT_FALSE(WriteCCD("/dev/full", &header, channels, transformations, 3, 1));
  }
}
