// VMR files written byte by byte here and read, written back and compared byte for byte;
// truncated and hostile files; the current VMR and AR map sets through the stand-in host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io_fixture.h"
#include "vmrvolumes.h"
#include "zrfiles/container.h"
#include "zrtest/limited_folder.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;
using zrtest::Bytes;
using zrtest::ByteWriter;

// The test's own form of one transformation entry, written by Versioned and compared against the
// reader's name, type, sourcefile and values fields.
struct Transformation {
  std::string name;
  int32_t type;
  std::string source;
  std::vector<float> values;
};

// A voxel value no two voxels of a small volume share.
uint8_t Voxel(int x, int y, int z) {
  // The sum is cut to eight bits by the cast, so neighbours differ by 7 along x, 31 along y and
  // 101 along z; for example (1,0,0) gives 10, (0,1,0) gives 34 and (0,0,1) gives 104.
  return uint8_t(7 * x + 31 * y + 101 * z + 3);
}

// Writes dx*dy*dz bytes with x running fastest, then y, then z, the same order ExpectVoxels
// indexes as (z*dy+y)*dx+x.
void Voxels(ByteWriter& w, int dx, int dy, int dz) {
  for (int z = 0; z < dz; ++z)
    for (int y = 0; y < dy; ++y)
      for (int x = 0; x < dx; ++x) w.U8(Voxel(x, y, z));
}

// A versioned file: the version word, dimensions, voxels, twenty header values, the
// transformations and the closing bytes with the voxel sizes.
ByteWriter Versioned(int version, int dx, int dy, int dz, const std::vector<Transformation>& ts) {
  ByteWriter w;
  // Each of the four leading words is 16 bits wide; the version must be a value the reader takes
  // as a version rather than as DimX.
  w.U16(version).U16(dx).U16(dy).U16(dz);
  Voxels(w, dx, dy, dz);
  // Header word i is 0x01010101*i+5, so every word differs and word 19 is 0x13131318, the value
  // the first test checks.
  for (uint32_t i = 0; i < 20; ++i) w.U32(0x01010101u * i + 5);
  // The transformation count is written as a signed 32-bit word, which the hostile cases below set
  // to huge and negative values.
  w.I32(int32_t(ts.size()));
  for (const auto& t : ts) {
    w.Name(t.name).I32(t.type).Name(t.source).I32(int32_t(t.values.size()));
    for (float v : t.values) w.F32(v);
  }
  // The tail holds one byte (0xA5), three voxel sizes 1.0, 1.5 and 2.25, and two closing bytes
  // 0x5A and 0x3C, each checked by the tests through tailbyte, voxelsize and closingbytes.
  w.U8(0xA5).F32(1.0f).F32(1.5f).F32(2.25f).U8(0x5A).U8(0x3C);
  return w;
}

// Only the three dimensions and the voxels, so the first word must be large enough to read back as
// DimX; the tests use 12, 13, 64 and 256.
ByteWriter Unversioned(int dx, int dy, int dz) {
  ByteWriter w;
  w.U16(dx).U16(dy).U16(dz);
  Voxels(w, dx, dy, dz);
  return w;
}

// Three entries: an ordinary one, one with an empty name, a negative type and no values, and one
// with a 255-character name, the longest the reader accepts, since 256 characters are refused
// further down.
const std::vector<Transformation> kTransformations = {
    {"ACPC", 2, "/data/anat.vmr", {1.0f, -2.5f, 3.25f}},
    {"", -7, "src", {}},
    {std::string(255, 'n'), 0, "x", {0.5f}},
};

// ASSERT inside the loop stops at the first wrong voxel and prints its coordinates, so one bad
// offset does not flood the output.
void ExpectVoxels(const morvane::vmrHdr& v, int dx, int dy, int dz) {
  ASSERT_NE(v.voxels, nullptr);
  for (int z = 0; z < dz; ++z)
    for (int y = 0; y < dy; ++y)
      for (int x = 0; x < dx; ++x)
        ASSERT_EQ(v.voxels[(z * dy + y) * dx + x], Voxel(x, y, z)) << x << "," << y << "," << z;
}

// Counts only exact matches, so the error lines below must match the logged text in full.
int CountLines(const std::vector<std::string>& log, const std::string& line) {
  int n = 0;
  for (const auto& l : log) n += l == line;
  return n;
}

// The read error ends in a period and the write error does not; both are compared as whole lines.
const std::string kReadError = "morvane > Error while reading VMR file.";
const std::string kWriteError = "morvane > Error while writing VMR file";

// A first word of 256 is taken as DimX, while a first word of 2 is taken as a version; both files
// are read with voxel data (second argument true).
TEST_F(FieldmapIO, VmrFirstWordIsVersionOrDimension) {
  // 256 is a dimension: the file has no version word and no tail.
  Unversioned(256, 2, 1).Save(Path("plain.vmr"));
  auto plain = morvane::readvmr(Path("plain.vmr").c_str(), true);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->version, 1);
  EXPECT_EQ(plain->DimX, 256);
  EXPECT_EQ(plain->DimY, 2);
  EXPECT_EQ(plain->DimZ, 1);
  ExpectVoxels(*plain, 256, 2, 1);
  EXPECT_TRUE(plain->transformations.empty());
  // A whole read stores the path it was given as the record's name.
  EXPECT_EQ(plain->name, Path("plain.vmr"));

  // 2 is a version: dimensions follow, and the tail after the voxels.
  Versioned(2, 3, 2, 2, kTransformations).Save(Path("versioned.vmr"));
  auto versioned = morvane::readvmr(Path("versioned.vmr").c_str(), true);
  ASSERT_NE(versioned, nullptr);
  EXPECT_EQ(versioned->version, 2);
  EXPECT_EQ(versioned->DimX, 3);
  EXPECT_EQ(versioned->DimY, 2);
  EXPECT_EQ(versioned->DimZ, 2);
  ExpectVoxels(*versioned, 3, 2, 2);
  // 0x01010101*19+5 is 0x13131318, the last of the twenty header words.
  EXPECT_EQ(versioned->headervalues[19], 0x01010101u * 19 + 5);
  ASSERT_EQ(versioned->transformations.size(), kTransformations.size());
  for (size_t i = 0; i < kTransformations.size(); ++i) {
    EXPECT_EQ(versioned->transformations[i].name, kTransformations[i].name);
    EXPECT_EQ(versioned->transformations[i].type, kTransformations[i].type);
    EXPECT_EQ(versioned->transformations[i].sourcefile, kTransformations[i].source);
    EXPECT_EQ(versioned->transformations[i].values, kTransformations[i].values);
  }
  EXPECT_EQ(versioned->tailbyte, 0xA5);
  EXPECT_EQ(versioned->voxelsize[2], 2.25f);
  EXPECT_EQ(versioned->closingbytes[1], 0x3C);
  // Successful reads log nothing.
  EXPECT_TRUE(Finish().log.empty());
}

TEST_F(FieldmapIO, VmrRoundTripsByteForByte) {
  struct Case {
    const char* label;
    Bytes bytes;
  };
  const Case cases[] = {
      {"version 1", Unversioned(12, 3, 2).bytes()},
      {"version 3 with transformations", Versioned(3, 4, 3, 2, kTransformations).bytes()},
      {"version 3 without transformations", Versioned(3, 1, 1, 1, {}).bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The bytes are written as given so the comparison below is against the exact input, not a
    // second build of it.
    zrtest::WriteFileBytes(Path("in.vmr"), c.bytes);
    auto volume = morvane::readvmr(Path("in.vmr").c_str(), true);
    ASSERT_NE(volume, nullptr);
    // The writer takes the record's name with its extension replaced.
    volume->name = Path("out.nii");
    EXPECT_TRUE(morvane::writevmr(volume.get()));
    // Reading in.vmr and writing with the name out.nii produces out.vmr whose bytes match the
    // input exactly, tail and transformations included.
    EXPECT_EQ(zrtest::ReadFileBytes(Path("out.vmr")), c.bytes);
  }
  EXPECT_TRUE(Finish().log.empty());
}

// On a full disk or in a read-only folder the VMR writers leave no cut volume: the VMR file that
// was there (one page, where the new volume needs three) stays as it was, and the log names the
// file and the system's reason after its line.
TEST_F(FieldmapIO, VmrWrittenWholeOrNotAtAll) {
  // A 1 x 1 x 1 versioned file with no transformations, already present at the target before each
  // failed write.
  const Bytes before = Versioned(3, 1, 1, 1, {}).bytes();
  for (const bool small : {false, true})
    for (const bool readOnly : {false, true}) {
      SCOPED_TRACE(std::string(small ? "small VMR" : "VMR") +
                   (readOnly ? ", read-only" : ", full"));
      // 64 x 64 x 2 gives 8192 voxel bytes plus the dimensions, more than the small file left at
      // the target.
      zrtest::WriteFileBytes(Path("in.vmr"), Unversioned(64, 64, 2).bytes());
      auto volume = morvane::readvmr(Path("in.vmr").c_str(), true);
      ASSERT_NE(volume, nullptr);
      // Each of the four cases gets its own 64 KiB folder; where the platform cannot make one the
      // case is skipped with the reason.
      zrtest::LimitedFolder disk(64 * 1024);
      if (!disk.available()) GTEST_SKIP() << disk.why();
      const std::string path = disk / "out.vmr";
      // The old file is written before the folder is limited, so it exists with its known bytes
      // when the writer fails.
      zrtest::WriteFileBytes(path, before);
      // Either the folder refuses writes, or it is filled so that the write runs out of space, as
      // the expected system reason below shows.
      if (readOnly)
        disk.MakeReadOnly();
      else
        disk.Fill(0);
      volume->name = path;
      EXPECT_FALSE(small ? morvane::writesmallvmr(volume.get()) : morvane::writevmr(volume.get()));
      // Exactly two lines: the generic write error, then the target path followed by the system's
      // reason.
      EXPECT_EQ(Finish().log, (std::vector<std::string>{
                                  kWriteError, "morvane > " + path +
                                                   (readOnly ? ": Read-only file system"
                                                             : ": No space left on device")}));
      EXPECT_EQ(zrtest::ReadFileBytes(path), before);
      // The file count shows the writer left no extra file behind: one entry when read-only, two
      // when full, counting the filler.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.path()), {}),
                readOnly ? 1 : 2);  // the file before, and the filler of a full disk
    }
}

TEST_F(FieldmapIO, VmrWithoutVoxelData) {
  Versioned(3, 4, 3, 2, kTransformations).Save(Path("v.vmr"));
  // With false the voxels are skipped, but the header, transformations and tail after them are
  // still read.
  auto volume = morvane::readvmr(Path("v.vmr").c_str(), false);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->voxels, nullptr);
  EXPECT_EQ(volume->DimX, 4);
  EXPECT_EQ(volume->DimZ, 2);
  EXPECT_EQ(volume->transformations.size(), 3u);
  EXPECT_EQ(volume->voxelsize[1], 1.5f);
  EXPECT_EQ(volume->closingbytes[0], 0x5A);
  // Without voxels there is nothing to write.
  volume->name = Path("w.vmr");
  // A record without voxels is refused before any file is made, logging one write error line.
  EXPECT_FALSE(morvane::writevmr(volume.get()));
  EXPECT_FALSE(zrtest::FileExists(Path("w.vmr")));
  EXPECT_EQ(Finish().log, std::vector<std::string>{kWriteError});
}

TEST_F(FieldmapIO, VmrFilesThatCannotBeOpened) {
  // A missing file or a null path gives nullptr and, as the empty log shows, no log line.
  EXPECT_EQ(morvane::readvmr(Path("missing.vmr").c_str(), true), nullptr);
  EXPECT_EQ(morvane::readsmallvmr(Path("missing.vmr").c_str()), nullptr);
  EXPECT_EQ(morvane::readvmr(nullptr, true), nullptr);
  EXPECT_TRUE(Finish().log.empty());
}

TEST_F(FieldmapIO, TruncatedVmrFilesGiveWhatWasRead) {
  const Bytes whole = Versioned(3, 4, 3, 2, kTransformations).bytes();
  // Every cut length from 0 up to one byte short of the whole file is tried.
  for (size_t keep = 0; keep < whole.size(); ++keep) {
    SCOPED_TRACE(keep);
    zrtest::WriteFileBytes(Path("cut.vmr"), Bytes(whole.begin(), whole.begin() + keep));
    auto volume = morvane::readvmr(Path("cut.vmr").c_str(), true);
    // Even a file of zero bytes yields a record rather than nullptr.
    ASSERT_NE(volume, nullptr);
    // Only a whole read stores the path as the name; a cut read leaves it empty.
    EXPECT_EQ(volume->name, "");
    // Whatever was read is whole: no transformation is half there.
    for (const auto& t : volume->transformations) {
      bool known = false;
      for (const auto& k : kTransformations)
        known |= t.name == k.name && t.sourcefile == k.source && t.values == k.values;
      EXPECT_TRUE(known);
    }
    auto small = morvane::readsmallvmr(Path("cut.vmr").c_str());
    ASSERT_NE(small, nullptr);
    // readsmallvmr gets its voxels once the 8 bytes of version and dimensions and the 4*3*2 = 24
    // voxel bytes are present; it reads nothing after them.
    const bool smallWhole = keep >= 8 + 24;
    EXPECT_EQ(small->voxels != nullptr, smallWhole);
    const auto run = Finish();
    // readvmr logs one read error for every cut file, and readsmallvmr adds a second one only when
    // its own 32 bytes are cut.
    EXPECT_EQ(CountLines(run.log, kReadError), smallWhole ? 1 : 2);
  }
}

TEST_F(FieldmapIO, HostileVmrFilesAreRefusedWithoutLargeAllocations) {
  // Builds what Versioned writes before the transformation count: version 3, the dimensions, the
  // voxels and twenty zero header words.
  auto head = [](int dx, int dy, int dz) {
    ByteWriter w;
    w.U16(3).U16(dx).U16(dy).U16(dz);
    Voxels(w, dx, dy, dz);
    for (int i = 0; i < 20; ++i) w.U32(0);
    return w;
  };
  struct Case {
    const char* label;
    ByteWriter bytes;
    // The number of whole transformations the reader should keep before it stops.
    size_t transformationsRead;
  };
  std::vector<Case> cases;
  // A count of 2^31 - 1 with no transformation bytes after it.
  cases.push_back({"n = 2^31 - 1", head(2, 2, 2).I32(0x7fffffff), 0});
  cases.push_back({"n negative", head(2, 2, 2).I32(-1).Zeros(64), 0});
  // The value count of the only transformation is near 2^31 while no values follow.
  cases.push_back({"m huge", head(2, 2, 2).I32(1).Name("a").I32(0).Name("b").I32(0x7ffffff0), 0});
  cases.push_back({"m negative", head(2, 2, 2).I32(1).Name("a").I32(0).Name("b").I32(-5), 0});
  // 200 bytes of 'x' with no terminator where the first name should be.
  cases.push_back({"name without NUL", head(1, 1, 1).I32(1).Fill('x', 200), 0});
  cases.push_back(
      {"name over 255 characters", head(1, 1, 1).I32(1).Name(std::string(256, 'y')).Zeros(64), 0});
  // The first transformation is whole with one value; the second declares 100 values but carries
  // one, so exactly one transformation is expected.
  cases.push_back({"second transformation cut",
                   head(1, 1, 1)
                       .I32(2)
                       .Name("a")
                       .I32(1)
                       .Name("b")
                       .I32(1)
                       .F32(2.0f)
                       .Name("c")
                       .I32(5)
                       .Name("d")
                       .I32(100)
                       .F32(1.0f),
                   1});
  {
    ByteWriter w;
    // 60000 cubed voxels are declared while only 100 bytes follow.
    w.U16(3).U16(60000).U16(60000).U16(60000).Zeros(100);
    cases.push_back({"voxel block longer than the file", w, 0});
  }
  {
    ByteWriter w;
    // 65535 as the first word is read as DimX, so this is the unversioned form with a voxel block
    // far longer than the file.
    w.U16(65535).U16(65535).U16(65535).Zeros(100);
    cases.push_back({"unversioned voxel block longer than the file", w, 0});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.bytes.Save(Path("hostile.vmr"));
    // Both with and without voxel data, the reader must return a record with only the whole
    // transformations.
    for (const bool readdata : {true, false}) {
      auto volume = morvane::readvmr(Path("hostile.vmr").c_str(), readdata);
      ASSERT_NE(volume, nullptr);
      EXPECT_EQ(volume->transformations.size(), c.transformationsRead);
    }
    auto small = morvane::readsmallvmr(Path("hostile.vmr").c_str());
    ASSERT_NE(small, nullptr);
    const auto run = Finish();
    const bool blockTooLong = std::string(c.label).find("voxel block") != std::string::npos;
    // Both readvmr calls always log; readsmallvmr logs too only when the voxel block itself is too
    // long, giving 3 instead of 2.
    EXPECT_EQ(CountLines(run.log, kReadError), blockTooLong ? 3 : 2);
    // The input file is left as it was.
    EXPECT_EQ(zrtest::ReadFileBytes(Path("hostile.vmr")), c.bytes.bytes());
  }
}

TEST_F(FieldmapIO, SmallVmrReadingAndWriting) {
  Versioned(3, 4, 3, 2, kTransformations).Save(Path("v.vmr"));
  auto small = morvane::readsmallvmr(Path("v.vmr").c_str());
  ASSERT_NE(small, nullptr);
  // readsmallvmr reports version 1 and no transformations even for a version 3 file, but still
  // stores the name.
  EXPECT_EQ(small->version, 1);
  EXPECT_EQ(small->DimX, 4);
  ExpectVoxels(*small, 4, 3, 2);
  EXPECT_TRUE(small->transformations.empty());
  EXPECT_EQ(small->name, Path("v.vmr"));

  // A versioned record: the version word, the volume and the extra block instead of the tail.
  small->version = 3;
  small->extrablock = {9, 8, 7, 6, 5};
  small->name = Path("s1.vmr");
  // The small writer puts the version word, dimensions, voxels and the extra block bytes in that
  // order, as the expected bytes spell out.
  ASSERT_TRUE(morvane::writesmallvmr(small.get()));
  ByteWriter expected;
  expected.U16(3).U16(4).U16(3).U16(2);
  Voxels(expected, 4, 3, 2);
  expected.U8(9).U8(8).U8(7).U8(6).U8(5);
  EXPECT_EQ(zrtest::ReadFileBytes(Path("s1.vmr")), expected.bytes());

  // No extra block: no tail.
  small->extrablock.clear();
  small->name = Path("s2.vmr");
  ASSERT_TRUE(morvane::writesmallvmr(small.get()));
  // Without an extra block the file is only the 8 header bytes and the 24 voxels.
  EXPECT_EQ(zrtest::ReadFileBytes(Path("s2.vmr")).size(), 8u + 24u);

  // Version 1: no version word, no extra block.
  Unversioned(12, 2, 1).Save(Path("u.vmr"));
  auto plain = morvane::readsmallvmr(Path("u.vmr").c_str());
  ASSERT_NE(plain, nullptr);
  // For version 1 the extra block is ignored and the output is exactly the unversioned input.
  plain->extrablock = {1, 2, 3};
  plain->name = Path("s3.vmr");
  ASSERT_TRUE(morvane::writesmallvmr(plain.get()));
  EXPECT_EQ(zrtest::ReadFileBytes(Path("s3.vmr")), Unversioned(12, 2, 1).bytes());
}

TEST_F(FieldmapIO, VmrRecordsThatCannotReadBackAreNotWritten) {
  Unversioned(12, 2, 2).Save(Path("u.vmr"));
  struct Case {
    const char* label;
    int version, dimx;
    std::string name;
  };
  const Case cases[] = {
      // A first word below 11 would read back as a version.
      {"version 1 with DimX 10", 1, 10, "a.vmr"},
      // A version word from 11 on would read back as DimX.
      {"version 11", 11, 12, "b.vmr"},
      {"the cancelled status", 91, 12, "c.vmr"},
      {"version 0", 0, 12, "d.vmr"},
      {"no name", 1, 12, ""},
      {"a folder that does not exist", 1, 12, "nofolder/e.vmr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto volume = morvane::readvmr(Path("u.vmr").c_str(), true);
    ASSERT_NE(volume, nullptr);
    volume->version = int16_t(c.version);
    volume->DimX = uint16_t(c.dimx);
    volume->DimY = 1;  // 10 or 12 x 1 x 2 voxels are within the 48 read
    volume->name = c.name.empty() ? "" : Path(c.name);
    EXPECT_FALSE(morvane::writevmr(volume.get()));
    // Both writers refuse each record, which is why the expected log lines are doubled below.
    EXPECT_FALSE(morvane::writesmallvmr(volume.get()));
    // A record refused before any file is made names none; a file that cannot be made is named
    // with the system's reason.
    std::vector<std::string> lines = {kWriteError};
    // Only the missing folder gets past the record checks, so only it adds a line with the path
    // and system reason.
    if (c.name == "nofolder/e.vmr")
      lines.push_back("morvane > " + Path(c.name) + ": No such file or directory");
    std::vector<std::string> log = lines;
    log.insert(log.end(), lines.begin(), lines.end());
    EXPECT_EQ(Finish().log, log);
  }
  // A name that cannot end in a NUL inside its field.
  Versioned(3, 1, 1, 1, {{std::string(256, 'z'), 0, "s", {}}}).Save(Path("long.vmr"));
  auto refused = morvane::readvmr(Path("long.vmr").c_str(), true);
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(refused->transformations.empty());
  Versioned(3, 1, 1, 1, {{"t", 0, "s", {}}}).Save(Path("ok.vmr"));
  auto volume = morvane::readvmr(Path("ok.vmr").c_str(), true);
  ASSERT_NE(volume, nullptr);
  // The writer refuses both a 256-character name and one containing a NUL byte.
  volume->transformations[0].name = std::string(256, 'z');
  volume->name = Path("long2.vmr");
  EXPECT_FALSE(morvane::writevmr(volume.get()));
  volume->transformations[0].name = std::string("a\0b", 3);
  EXPECT_FALSE(morvane::writevmr(volume.get()));
  EXPECT_FALSE(zrtest::FileExists(Path("long2.vmr")));
  // The folder still holds only the three input files, so no refused write made a file.
  EXPECT_EQ(dir_.Files(), (std::set<std::string>{"long.vmr", "ok.vmr", "u.vmr"}));
}

TEST_F(FieldmapIO, VmrSummaries) {
  // Voxels 20..180 in a 13 x 1 x 1 volume.
  ByteWriter w;
  w.U16(13).U16(1).U16(1);
  // Thirteen voxels in an unversioned 13 x 1 x 1 file; the extremes 180 and 20 are asserted before
  // the summary is checked.
  for (int v : {20, 180, 35, 99, 100, 150, 21, 179, 60, 70, 80, 90, 101}) w.U8(v);
  w.Save(Path("range.vmr"));
  auto volume = morvane::readvmr(Path("range.vmr").c_str(), true);
  ASSERT_NE(volume, nullptr);
  int largest = 0, smallest = 255;
  for (int i = 0; i < 13; ++i) {
    largest = std::max<int>(largest, volume->voxels[i]);
    smallest = std::min<int>(smallest, volume->voxels[i]);
  }
  ASSERT_EQ(largest, 180);
  ASSERT_EQ(smallest, 20);
  // The expected text fixes the summary's exact wording, including the minimum shown as 0 and a
  // range of 180 for these data.
  EXPECT_EQ(morvane::getvmrvalues(volume.get()),
            "Intensity values of data:\n\tMaximum: 180\n\tMinimum: 0\n\tRange: 180");
  EXPECT_EQ(morvane::getvmrmax(volume.get()), 180);
  const auto doubles = morvane::getvmrdata(volume.get());
  // getvmrdata gives one double per voxel, equal to the byte value.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(doubles[i], double(volume->voxels[i]));

  morvane::vmrHdr empty;
  // A default record with no voxels reports a maximum of 0 and an all-zero summary.
  EXPECT_EQ(morvane::getvmrmax(&empty), 0);
  EXPECT_EQ(morvane::getvmrvalues(&empty),
            "Intensity values of data:\n\tMaximum: 0\n\tMinimum: 0\n\tRange: 0");

  morvane::vmrHdr same;
  same.DimX = 13;
  same.DimY = 1;
  same.DimZ = 1;
  EXPECT_TRUE(morvane::similardimensionsvmr(volume.get(), &same));
  for (int axis = 0; axis < 3; ++axis) {
    morvane::vmrHdr other;
    other.DimX = 13;
    other.DimY = 1;
    other.DimZ = 1;
    (axis == 0 ? other.DimX : axis == 1 ? other.DimY : other.DimZ) += 1;
    EXPECT_FALSE(morvane::similardimensionsvmr(volume.get(), &other)) << axis;
  }
  // With no host document set up here, saving the current VMR returns false.
  EXPECT_FALSE(morvane::savecurrentvmr());
}

TEST_F(FieldmapIO, CurrentVmrOfTheHost) {
  morvane::vmrHdr volume;
  volume.DimX = 77;
  // No VMR: false and the record untouched.
  EXPECT_FALSE(morvane::getcurrentvmr(&volume));
  EXPECT_EQ(volume.DimX, 77);

  zrsim::VMR vmr;
  vmr.name = Path("anatomy.vmr");
  vmr.dims[0] = 5;
  vmr.dims[1] = 4;
  vmr.dims[2] = 3;
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) vmr.voxels.push_back(Voxel(x, y, z));
  ASSERT_EQ(zrsim::addVMR(vmr), 0);
  ASSERT_TRUE(morvane::getcurrentvmr(&volume));
  EXPECT_EQ(volume.version, 1);
  EXPECT_EQ(volume.DimX, 5);
  EXPECT_EQ(volume.DimY, 4);
  EXPECT_EQ(volume.DimZ, 3);
  EXPECT_EQ(volume.name, Path("anatomy.vmr"));
  ExpectVoxels(volume, 5, 4, 3);
  // The voxels are the host's own.
  volume.voxels[0] = 250;
  // A write through the record's voxel pointer shows up in the host's document, so the record
  // points at the host's buffer.
  EXPECT_EQ(zrsim::vmrDocument(0)->voxels[0], 250);
  EXPECT_TRUE(Finish().errors.empty());
}

// A picked path longer than a short fixed buffer (here about 700 bytes, in folders of 100)
// reaches the reader whole.
TEST_F(FieldmapIO, VmrFileDialogTakesALongPath) {
  std::string folder = Path("");
  // Seven folders of 100 characters each make the path over 700 bytes long.
  for (int level = 0; level < 7; ++level) folder += std::string(100, char('a' + level)) + "/";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "picked.vmr";
  ASSERT_GT(path.size(), 700u);
  Unversioned(12, 1, 1).Save(path);
  zrsim::queueAnswer("zrGetOpenFileName", path);
  auto picked = morvane::readsmallvmrgui("Please select a VMR");
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(picked->version, 1);
  ExpectVoxels(*picked, 12, 1, 1);
  const auto run = Finish();
  ASSERT_EQ(run.dialogs.size(), 1u);
  EXPECT_EQ(run.dialogs[0].answer, path);
  EXPECT_TRUE(run.errors.empty());
}

TEST_F(FieldmapIO, VmrFileDialog) {
  Unversioned(12, 1, 1).Save(Path("picked.vmr"));
  // Answers are used in queue order: first a cancel (no value), then the file's path.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  zrsim::queueAnswer("zrGetOpenFileName", Path("picked.vmr"));
  auto cancelled = morvane::readsmallvmrgui("Please select a VMR");
  ASSERT_NE(cancelled, nullptr);
  // A cancel still returns a record, marked by version 91 and no voxels.
  EXPECT_EQ(cancelled->version, 91);
  EXPECT_EQ(cancelled->voxels, nullptr);
  auto picked = morvane::readsmallvmrgui("Please select a VMR");
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(picked->version, 1);
  ExpectVoxels(*picked, 12, 1, 1);
  const auto run = Finish();
  ASSERT_EQ(run.dialogs.size(), 2u);
  EXPECT_EQ(run.dialogs[0].texts.at(0), "Please select a VMR");
  // The dialog's first text is the prompt and its third is the file filter.
  EXPECT_EQ(run.dialogs[0].texts.at(2), "*.vmr");
  EXPECT_TRUE(run.errors.empty());
}

// The AR map set saved by the host: its box and map count.
struct SavedSet {
  // The six box bounds in the order Xstart, Xend, Ystart, Yend, Zstart, Zend.
  std::vector<int> box;
  int resolution = 0;
  size_t maps = 0;
};
// Reads the saved file as a container, expects the AR map set kind, and takes the map count from
// the length of its names field.
SavedSet ReadSet(const std::string& path) {
  zrfiles::Container container;
  std::string error;
  SavedSet set;
  EXPECT_TRUE(zrfiles::readContainer(path, container, error)) << error;
  EXPECT_EQ(container.kind, "AR map set");
  set.box = container.fields.at("box").get<std::vector<int>>();
  set.resolution = container.fields.at("resolution").get<int>();
  set.maps = container.fields.at("names").size();
  return set;
}

TEST_F(FieldmapIO, ArMapSetCentredInTheCube) {
  ASSERT_EQ(zrsim::addDocument("VMR", "anatomy.vmr"), 0);
  const std::vector<float> values(64 * 64 * 30, 1.0f);
  // The last argument is the number of maps; the name phase.nii is saved as phase.vmp.
  ASSERT_TRUE(morvane::saveasvmp(Path("phase.nii").c_str(), values.data(), 64, 64, 30, 1));
  const SavedSet set = ReadSet(Path("phase.vmp"));
  // Each extent is centred in a 256 cube: (256-64)/2 = 96 to 160 in x and y, and (256-30)/2 = 113
  // to 143 in z.
  EXPECT_EQ(set.box, (std::vector<int>{96, 160, 96, 160, 113, 143}));
  EXPECT_EQ(set.resolution, 3);
  EXPECT_EQ(set.maps, 1u);
  const auto run = Finish();
  // The log gives the box and resolution, then the creation steps with the host's return value of
  // 1.
  EXPECT_EQ(run.log, (std::vector<std::string>{
                         "morvane > nrofmaps: 1, res: 3, name: \n Xstart: 96, Xend: 160, Ystart: "
                         "96, Yend: 160, Zstart: 113, Zend: 143",
                         "morvane > Creating VMP...", "morvane > retval for createVMP: 1",
                         "morvane > Get pointer to data..."}));
  EXPECT_TRUE(run.errors.empty());
}

TEST_F(FieldmapIO, ArMapSetFailures) {
  const std::vector<float> values(8, 1.0f);
  // No VMR.
  EXPECT_FALSE(morvane::saveasvmp(Path("a.vmp").c_str(), values.data(), 2, 2, 2, 1));
  EXPECT_EQ(Finish().log, std::vector<std::string>{"morvane > Could not get current VMR."});

  // No maps asked for: nothing saved.
  ASSERT_EQ(zrsim::addDocument("VMR", "anatomy.vmr"), 0);
  // Zero maps returns false and creates no file.
  EXPECT_FALSE(morvane::saveasvmp(Path("b.vmp").c_str(), values.data(), 8, 8, 8, 0));
  EXPECT_FALSE(zrtest::FileExists(Path("b.vmp")));
  Finish();

  // A set the host does not create leaves an earlier set of the VMR unsaved under the name.
  ASSERT_EQ(zrsim::addDocument("VMR", "anatomy.vmr"), 0);
  ASSERT_TRUE(morvane::saveasvmp(Path("first.vmp").c_str(), values.data(), 8, 8, 8, 1));
  // From here the host's map creation call fails, so the second save returns false.
  ASSERT_TRUE(zrsim::failHostFunction("zrCreateARVMPsForCurrentVMR"));
  EXPECT_FALSE(morvane::saveasvmp(Path("second.vmp").c_str(), values.data(), 6, 6, 6, 1));
  EXPECT_FALSE(zrtest::FileExists(Path("second.vmp")));
  const auto run = Finish();
  // Only the failed second save logs a return value of 0; the first logged 1.
  EXPECT_EQ(CountLines(run.log, "morvane > retval for createVMP: 0"), 1);
}

}  // namespace
