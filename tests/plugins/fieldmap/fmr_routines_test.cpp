// The toolbox's FMR routines through the stand-in host: the text header and float STC written
// directly (read back by the host's own reader), the savers into float and 16-bit documents,
// the second-STC reader, the probes, conversions and summaries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "fieldmapio.h"
#include "fmrroutines.h"
#include "io_fixture.h"
#include "zrsim/series.h"
#include "zrtest/limited_folder.h"
#include "zrtest/series_files.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;
using morvane::datahandler;

// NaN goes into the 16-bit savers to show that it is stored as 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The message box text that every writer and saver shows when no FMR document is current.
const std::string kNoFMR = "No FMR available in current workspace";

// A document of `volumes` volumes of nx x ny x slices, holding `values` (volume by volume).
zrsim::Series Document(bool floatData, int nx, int ny, int slices, int volumes,
                       const std::vector<double>& values) {
  zrsim::Series s;
  // Every document made here is named run7.fmr, which the pick test reads back as the container's
  // name.
  s.name = "run7.fmr";
  s.volumes = volumes;
  s.slices = slices;
  s.dimX = nx;
  s.dimY = ny;
  s.floatData = floatData;
  // Values are cast one by one, so a 16-bit document truncates toward zero; callers pass exactly
  // nx * ny * slices * volumes values within 16 bits, and this function does not check either.
  for (double v : values) {
    if (floatData)
      s.floats.push_back(float(v));
    else
      s.words.push_back(int16_t(v));
  }
  return s;
}
// One volume of one 3 x 2 slice, all 9: the shape of the six-value images the writer and saver
// tests fill, so only the document type differs between uses.
zrsim::Series SmallDocument(bool floatData) {
  return Document(floatData, 3, 2, 1, 1, std::vector<double>(6, 9.0));
}

template <typename T>
void Fill(datahandler<T>& image, int nx, int ny, int nz, int nt,
          const std::vector<double>& values) {
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  image.nt = nt;
  // nvox comes from the number of values; the callers here always pass nx * ny * nz * nt of them,
  // and each value is cast to T.
  image.nvox = std::int64_t(values.size());
  image.allocatedata(image.nvox);
  for (size_t i = 0; i < values.size(); ++i) image.data[i] = T(values[i]);
}

// Index-coded values of a container, x fastest: volume, slice, row and column in the digits,
// a quarter added so single precision shows.
double Coded(int x, int y, int z, int t) {
  // Example: x 2, y 1, z 1, t 1 gives 1000 + 100 + 10 + 2 + 0.25 = 1112.25, the last value of a 3
  // x 2 x 2 x 2 container.
  return 1000.0 * t + 100.0 * z + 10.0 * y + x + 0.25;
}
// Loops over t, z, y and x with x innermost, the order in which the container keeps its values, so
// value i of the result is voxel i of the container.
std::vector<double> CodedValues(int nx, int ny, int nz, int nt) {
  std::vector<double> values;
  for (int t = 0; t < nt; ++t)
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) values.push_back(Coded(x, y, z, t));
  return values;
}

// Picks out the host calls of one name from the document call log, so a test can count saves or
// read their arguments.
std::vector<zrsim::DocumentCall> Calls(const std::string& name) {
  std::vector<zrsim::DocumentCall> found;
  for (const auto& call : zrsim::documentCallLog())
    if (call.call == name) found.push_back(call);
  return found;
}

// The FMR file as the host's own reader sees it: its values volume by volume.
std::optional<zrsim::Series> ReadBack(const std::string& path) {
  // A negative index means the host's reader refused the pair.
  const int index = zrsim::openSeries("FMR", path);
  if (index < 0) return std::nullopt;
  return zrsim::seriesDocument(index);
}

// The header text of the writer's table for the document of WriterDocument, saved as out_b0.
const char* const kWrittenHeader =
    "\n"
    "FileVersion:\t\t\t\t\t  6\n"
    "NrOfVolumes:\t\t\t\t\t  2\n"
    "NrOfSlices:\t\t\t\t\t  2\n"
    "NrOfSkippedVolumes:\t\t\t  0\n"
    "Prefix:\t\t\t\t\t  \t  \"out_b0\"\n"
    "DataStorageFormat:             2\n"
    "DataType:                      2\n"
    "TR:\t\t\t\t\t\t\t  1500\n"
    "InterSliceTime:\t\t\t\t  75\n"
    "TimeResolutionVerified:\t\t  0\n"
    "TE:\t\t\t\t\t\t\t  28\n"
    "SliceAcquisitionOrder:\t\t  5\n"
    "SliceAcquisitionOrderVerified: 0\n"
    "ResolutionX:\t\t\t\t\t  3\n"
    "ResolutionY:\t\t\t\t\t  2\n"
    "LoadAMRFile:\t\t\t\t\t  \"<none>\"\n"
    "ShowAMRFile:\t\t\t\t\t  0\n"
    "ImageIndex:\t\t\t\t\t  0\n"
    "LayoutNColumns:\t\t\t\t  5\n"
    "LayoutNRows:              \t  5\n"
    "LayoutZoomLevel:          \t  5\n"
    "SegmentSize:              \t  2\n"
    "SegmentOffset:            \t  0\n"
    "NrOfLinkedProtocols:      \t  1\n"
    "ProtocolFile: \t              \"<none>\"\n"
    "InplaneResolutionX:    \t      3.14159\n"
    "InplaneResolutionY:       \t  3.25\n"
    "SliceThickness:           \t  4.5\n"
    "SliceGap:                 \t  0\n"
    "VoxelResolutionVerified:  \t  1\n"
    "\n\nPositionInformationFromImageHeaders\n\n"
    "PosInfosVerified: 1\n"
    "CoordinateSystem: 1\n"
    "Slice1CenterX:    -1.5\n"
    "Slice1CenterY:    2.5\n"
    "Slice1CenterZ:    -30\n"
    "SliceNCenterX:    -1.5\n"
    "SliceNCenterY:    2.5\n"
    "SliceNCenterZ:    -21\n"
    "RowDirX:          1\n"
    "RowDirY:          0\n"
    "RowDirZ:          0\n"
    "ColDirX:          0\n"
    "ColDirY:          -1\n"
    "ColDirZ:          0\n"
    "NRows:            2\n"
    "NCols:            3\n"
    "FoVRows:          6.5\n"
    "FoVCols:          10.5\n"
    "SliceThickness    3.75\n"
    "GapThickness      0.25\n"
    "\n\nNrOfPastSpatialTransformations: 0\n"
    "\n\nRadiologicalConvention: YES\n"
    "\n\nFirstDataSourceFile: \"/data/phase.nii\"\n";

// A document of 3 x 2 pixels, 2 slices and 2 volumes with a header for the writer to copy;
// kWrittenHeader shows that its Prefix gives way to the output name, its InplaneResolutionX of
// 3.14159274 comes out as 3.14159, its PosSliceThickness lands on the position block's
// SliceThickness line, and FirstDataSourceFile is the image's name.
zrsim::Series WriterDocument(bool floatData) {
  zrsim::Series s = Document(floatData, 3, 2, 2, 2, std::vector<double>(24, 1.0));
  s.header = {{"Prefix", "\"docprefix\""},
              {"TR", "1500"},
              {"InterSliceTime", "75"},
              {"TE", "28"},
              {"InplaneResolutionX", "3.14159274"},
              {"InplaneResolutionY", "3.25"},
              {"SliceThickness", "4.5"},
              {"VoxelResolutionVerified", "1"},
              {"PosInfosVerified", "1"},
              {"CoordinateSystem", "1"},
              {"Slice1CenterX", "-1.5"},
              {"Slice1CenterY", "2.5"},
              {"Slice1CenterZ", "-30"},
              {"SliceNCenterX", "-1.5"},
              {"SliceNCenterY", "2.5"},
              {"SliceNCenterZ", "-21"},
              {"RowDirX", "1"},
              {"RowDirY", "0"},
              {"RowDirZ", "0"},
              {"ColDirX", "0"},
              {"ColDirY", "-1"},
              {"ColDirZ", "0"},
              {"NRows", "2"},
              {"NCols", "3"},
              {"FoVRows", "6.5"},
              {"FoVCols", "10.5"},
              {"PosSliceThickness", "3.75"},
              {"GapThickness", "0.25"}};
  return s;
}

TEST_F(FieldmapIO, TextWriterHeaderAndSliceOrderedSTC) {
  ASSERT_EQ(zrsim::addSeries(WriterDocument(true)), 0);
  datahandler<double> image;
  // Index-coded values, so any slip in the STC's order shows as a wrong digit.
  Fill(image, 3, 2, 2, 2, CodedValues(3, 2, 2, 2));
  // This name is written as FirstDataSourceFile at the end of the header.
  ASSERT_TRUE(image.name.assign("/data/phase.nii"));
  // The STC takes the header's name with .stc, read below as out_b0.stc.
  ASSERT_TRUE(morvane::writezr2fmr(&image, Path("out_b0.fmr").c_str()));
  EXPECT_EQ(zrtest::ReadFileText(Path("out_b0.fmr")), kWrittenHeader);

  // The STC, slice by slice: for each slice, each volume, each row, each column.
  const zrtest::Bytes stc = zrtest::ReadFileBytes(Path("out_b0.stc"));
  // 24 values of 4 bytes each: the container's 3 x 2 x 2 x 2 voxels as floats.
  ASSERT_EQ(stc.size(), 24u * 4);
  size_t at = 0;
  // Example: the float at byte 24 is z 0, t 1, y 0, x 0, Coded value 1000.25, though the container
  // holds it as its thirteenth value.
  for (int z = 0; z < 2; ++z)
    for (int t = 0; t < 2; ++t)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x, at += 4)
          EXPECT_EQ(zrtest::F32At(stc, at), float(Coded(x, y, z, t))) << x << y << z << t;
  // The document itself is not touched and the host saves nothing.
  EXPECT_TRUE(Calls("zrSaveFMRAndSTC").empty());
  const auto run = Finish();
  // Two progress lines and no message box on success.
  EXPECT_EQ(run.log, (std::vector<std::string>{"Write FMR header...", "Write FMR data..."}));
  EXPECT_TRUE(run.boxes.empty());

  // The host's own reader takes the pair: the same values volume by volume.
  const auto back = ReadBack(Path("out_b0.fmr"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->volumes, 2);
  EXPECT_EQ(back->slices, 2);
  EXPECT_TRUE(back->floatData);
  std::vector<float> expected;
  for (double v : CodedValues(3, 2, 2, 2)) expected.push_back(float(v));
  // The reader returns the values in volume order, so after the slice-major file the floats equal
  // CodedValues again.
  EXPECT_EQ(back->floats, expected);
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(FieldmapIO, TextWriterTwoVoxelsTwoVolumes) {
  // Two voxels in one slice: with a single slice the STC's slice-major order and the container's
  // volume-major order coincide, so the file runs 10, 11, 20, 21.
  ASSERT_EQ(zrsim::addSeries(Document(true, 2, 1, 1, 2, {0, 0, 0, 0})), 0);
  datahandler<double> image;
  // (x0,t0), (x1,t0), (x0,t1), (x1,t1) held x fastest.
  Fill(image, 2, 1, 1, 2, {10, 11, 20, 21});
  ASSERT_TRUE(morvane::writezr2fmr(&image, Path("pair.fmr").c_str()));
  const zrtest::Bytes stc = zrtest::ReadFileBytes(Path("pair.stc"));
  ASSERT_EQ(stc.size(), 16u);
  EXPECT_EQ(zrtest::F32At(stc, 0), 10.0f);
  EXPECT_EQ(zrtest::F32At(stc, 4), 11.0f);
  EXPECT_EQ(zrtest::F32At(stc, 8), 20.0f);
  EXPECT_EQ(zrtest::F32At(stc, 12), 21.0f);
}

TEST_F(FieldmapIO, TextWriterFailures) {
  datahandler<double> image;
  // Six values of 1.5 in a 3 x 2 x 1 x 1 shape, matching SmallDocument.
  Fill(image, 3, 2, 1, 1, std::vector<double>(6, 1.5));

  // No current FMR: the message, nothing written.
  EXPECT_FALSE(morvane::writezr2fmr(&image, Path("none.fmr").c_str()));
  auto run = Finish();
  EXPECT_EQ(run.boxes, std::vector<std::string>{kNoFMR});
  EXPECT_FALSE(zrtest::FileExists(Path("none.fmr")));

  // The text file cannot be created: the message, the STC still written, false.
  std::filesystem::create_directory(Path("taken.fmr"));
  ASSERT_EQ(zrsim::addSeries(SmallDocument(true)), 0);
  EXPECT_FALSE(morvane::writezr2fmr(&image, Path("taken.fmr").c_str()));
  run = Finish();
  EXPECT_EQ(run.boxes,
            std::vector<std::string>{"Unable to create new file, please consult the manual."});
  EXPECT_EQ(run.log,
            (std::vector<std::string>{"Write FMR header...", Path("taken.fmr") + ": Is a directory",
                                      "Write FMR data..."}));
  EXPECT_EQ(zrtest::ReadFileBytes(Path("taken.stc")).size(), 6u * 4);

  // The STC file cannot be written: false, said in the log.
  std::filesystem::create_directory(Path("stcdir.stc"));
  ASSERT_EQ(zrsim::addSeries(SmallDocument(true)), 0);
  EXPECT_FALSE(morvane::writezr2fmr(&image, Path("stcdir.fmr").c_str()));
  run = Finish();
  ASSERT_GE(run.log.size(), 2u);
  // The generic message comes first, then the STC path with the system's reason.
  EXPECT_EQ(run.log[run.log.size() - 2], "An error occurred while writing FMR/STC data.");
  EXPECT_EQ(run.log.back(), Path("stcdir.stc") + ": Is a directory");

  // A 16-bit document: the header only.
  ASSERT_EQ(zrsim::addSeries(SmallDocument(false)), 0);
  // true with a header file and no STC.
  EXPECT_TRUE(morvane::writezr2fmr(&image, Path("words.fmr").c_str()));
  EXPECT_TRUE(zrtest::FileExists(Path("words.fmr")));
  EXPECT_FALSE(zrtest::FileExists(Path("words.stc")));
  Finish();

  // An image of another shape, and a name that is its own STC name: nothing written.
  ASSERT_EQ(zrsim::addSeries(Document(true, 3, 2, 1, 2, std::vector<double>(12, 0))), 0);
  // The document has 12 values against the image's 6, so nothing is written.
  EXPECT_FALSE(morvane::writezr2fmr(&image, Path("shape.fmr").c_str()));
  Finish();
  ASSERT_EQ(zrsim::addSeries(SmallDocument(true)), 0);
  // Here the header name ends in .stc, so its STC name would be the same path, and the writer
  // refuses it.
  EXPECT_FALSE(morvane::writezr2fmr(&image, Path("self.stc").c_str()));
  // Neither refused call left a file behind.
  EXPECT_FALSE(zrtest::FileExists(Path("shape.fmr")));
  EXPECT_FALSE(zrtest::FileExists(Path("self.stc")));
}

// On a full disk or in a read-only folder neither file of the pair is left cut: a header or STC
// file that was there stays as it was (one that was not is not made), and after each usual line
// the log names the file and the system's reason.
TEST_F(FieldmapIO, TextWriterLeavesNoCutFile) {
  datahandler<double> image;
  // 64 x 64 floats: an STC of 16 KiB, a header of less than one page.
  Fill(image, 64, 64, 1, 1, std::vector<double>(64 * 64, 2.5));
  const std::string failed = "An error occurred while writing FMR/STC data.";
  struct Case {
    const char* title;
    bool readOnly;
    std::uint64_t leave;  // bytes left free on the full disk
    bool before;          // a pair was there
    // Whether the header fits in the room left and is written before the STC fails.
    bool headerWritten;
  } cases[] = {
      {"a full disk, an empty pair before", false, 0, true, false},
      {"room for the header alone", false, 8192, false, true},
      {"a read-only folder, a pair before", true, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A folder of 128 KiB; where the system cannot provide one, the case is skipped.
    zrtest::LimitedFolder disk(128 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string header = disk / "pair.fmr", stc = disk / "pair.stc";
    // On the full disk the pair before is empty: it holds no room the new files could be
    // written into in place.
    const std::string headerBefore = c.readOnly ? "the header before\n" : "";
    const std::string dataBefore = c.readOnly ? "the data before" : "";
    if (c.before) {
      zrtest::WriteFileText(header, headerBefore);
      zrtest::WriteFileText(stc, dataBefore);
    }
    // The pair before is written first, then the folder is made read-only or filled until only
    // `leave` bytes are free.
    if (c.readOnly)
      disk.MakeReadOnly();
    else
      disk.Fill(c.leave);
    // The document has the image's 64 x 64 shape, so only the disk decides the outcome.
    ASSERT_EQ(zrsim::addSeries(Document(true, 64, 64, 1, 1, std::vector<double>(64 * 64, 0))), 0);
    EXPECT_FALSE(morvane::writezr2fmr(&image, header.c_str()));
    const std::string reason = c.readOnly ? ": Read-only file system" : ": No space left on device";
    // On a full disk with no room for the header the expected log is "Write FMR header...", the
    // generic message and the header path with "No space left on device", then "Write FMR data..."
    // and the same two lines for the STC; in the read-only folder the generic message before the
    // header's reason is left out.
    std::vector<std::string> log = {"Write FMR header..."};
    if (!c.headerWritten) {
      if (!c.readOnly) log.push_back(failed);
      log.push_back(header + reason);
    }
    for (const std::string& line : {std::string("Write FMR data..."), failed, stc + reason})
      log.push_back(line);
    const auto run = Finish();
    EXPECT_EQ(run.log, log);
    // Only the read-only case shows a message box.
    EXPECT_EQ(run.boxes.size(), c.readOnly ? 1u : 0u);
    if (c.before) {
      EXPECT_EQ(zrtest::ReadFileText(header), headerBefore);
      EXPECT_EQ(zrtest::ReadFileText(stc), dataBefore);
    } else {
      // With room for the header alone, the new header is there, starting as the writer's header
      // does, while no STC is made.
      EXPECT_EQ(zrtest::ReadFileText(header).substr(0, 13), "\nFileVersion:");
      EXPECT_FALSE(zrtest::FileExists(stc));
    }
    // Only the files named above remain, the pair before or the lone new header, so nothing else
    // is left in the folder.
    EXPECT_EQ(disk.Names().size(), c.before ? 2u : 1u);
  }
}

// With writetext a float document gets the toolbox's own pair; a 16-bit document is saved by the
// host.
TEST_F(FieldmapIO, SaveWithTextWriter) {
  // A float document with writetext: the toolbox's own pair under the ".fmr" name.
  ASSERT_EQ(zrsim::addSeries(WriterDocument(true)), 0);
  datahandler<double> image;
  Fill(image, 3, 2, 2, 2, CodedValues(3, 2, 2, 2));
  // The .nii name is saved as out_b0.fmr with its STC; nothing is made under the .nii name.
  EXPECT_TRUE(morvane::saveaszr2fmr(&image, Path("out_b0.nii").c_str(), true, false));
  // The host's save is not called on the writetext path.
  EXPECT_TRUE(Calls("zrSaveFMRAndSTC").empty());
  Finish();
  const auto back = ReadBack(Path("out_b0.fmr"));
  ASSERT_TRUE(back.has_value());
  // The last value, Coded(2, 1, 1, 1) = 1112.25, at index 23 of the host reader's volume order.
  EXPECT_EQ(back->floats[23], float(Coded(2, 1, 1, 1)));
  EXPECT_FALSE(zrtest::FileExists(Path("out_b0.nii")));
  Finish();

  // A 16-bit document saves through the host whatever the flag says.
  ASSERT_EQ(zrsim::addSeries(SmallDocument(false)), 0);
  Fill(image, 3, 2, 1, 1, {1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(morvane::saveaszr2fmr(&image, Path("words.fmr").c_str(), true, false));
  // One host save, although writetext is true.
  EXPECT_EQ(Calls("zrSaveFMRAndSTC").size(), 1u);
}

// The rescale of values above 16384: (v - a) * (16384 + 1e-12) / (b - a), a and b the
// extremes taken with 0 included, truncated.
std::vector<double> Rescaled(const std::vector<double>& values) {
  // Both extremes start at 0: for {32768, 8192, 3, -100, 100, 16}, a is -100 and b is 32768, so
  // -100 maps to 0 and 32768 to 16384.
  long double a = 0, b = 0;
  for (double v : values) {
    a = std::min<long double>(a, v);
    b = std::max<long double>(b, v);
  }
  std::vector<double> out;
  for (double v : values) out.push_back(double((v - a) * (16384.0L + 1e-12L) / (b - a)));
  return out;
}
// NaN becomes 0; other values are truncated toward zero, then clamped to [lo, hi]: in the signed
// range -40000 gives -32768 and 2.9 gives 2; in 0 to 65535, -3 and -40000 both give 0.
std::vector<int16_t> Truncated(const std::vector<double>& values, double lo, double hi) {
  std::vector<int16_t> out;
  for (double v : values)
    out.push_back(std::isnan(v) ? 0 : int16_t(std::clamp(std::trunc(v), lo, hi)));
  return out;
}

TEST_F(FieldmapIO, ToolboxSaversInto16BitDocuments) {
  // 16384 itself does not start a rescale, only a value above it does, so `plain` is stored
  // truncated while `above`, with 32768, is rescaled.
  const std::vector<double> plain = {16384, 0, -3, 2.9, -40000, kNaN};
  const std::vector<double> above = {32768, 8192, 3, -100, 100, 16};
  struct Case {
    const char* label;
    int saver;  // 0 float container, 1 double to unsigned, 2 float to unsigned
    std::vector<double> values;
    std::vector<int16_t> stored;
  };
  const Case cases[] = {
      {"float, unscaled", 0, plain, Truncated(plain, -32768, 32767)},
      {"float, rescaled", 0, above, Truncated(Rescaled(above), -32768, 32767)},
      // Stored through an unsigned container: negatives and NaN become 0.
      {"double to unsigned, unscaled", 1, plain, Truncated(plain, 0, 65535)},
      {"double to unsigned, rescaled", 1, above, Truncated(Rescaled(above), 0, 65535)},
      {"float to unsigned, unscaled", 2, plain, Truncated(plain, 0, 65535)},
      {"float to unsigned, rescaled", 2, above, Truncated(Rescaled(above), 0, 65535)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each pass adds a fresh 16-bit document at index 0, after the Finish of the previous pass.
    ASSERT_EQ(zrsim::addSeries(SmallDocument(false)), 0);
    bool saved = false;
    if (c.saver == 0) {
      datahandler<float> image;
      Fill(image, 3, 2, 1, 1, c.values);
      // The float saver with its default arguments, given a .nii name.
      saved = morvane::saveaszr2fmr(&image, Path("out.nii").c_str());
    } else if (c.saver == 1) {
      datahandler<double> image;
      Fill(image, 3, 2, 1, 1, c.values);
      saved = morvane::saveasfmr(&image, Path("out.nii").c_str());
      // The container keeps its own values.
      EXPECT_EQ(image.data[0], c.values[0]);
    } else {
      datahandler<float> image;
      Fill(image, 3, 2, 1, 1, c.values);
      saved = morvane::saveasfmr(&image, Path("out.nii").c_str());
    }
    EXPECT_TRUE(saved);
    const auto document = zrsim::seriesDocument(0);
    ASSERT_TRUE(document.has_value());
    // The stored words match the case's truncated, clamped and, for `above`, rescaled values.
    EXPECT_EQ(document->words, c.stored);
    // Saved under the ".fmr" name, the STC named by its own base.
    const auto saves = Calls("zrSaveFMRAndSTC");
    ASSERT_EQ(saves.size(), 1u);
    // The host saves under the .fmr name, and the STC under the base name alone.
    EXPECT_EQ(saves[0].texts, (std::vector<std::string>{Path("out.fmr"), "out"}));
    // The host's save reported success.
    EXPECT_EQ(saves[0].result, 1);
    EXPECT_FALSE(zrtest::FileExists(Path("out.nii")));
    Finish();
  }
}

// An unsigned short container saved into a 16-bit and a float document.
TEST_F(FieldmapIO, UnsignedSaverIntoBothDocumentTypes) {
  const std::vector<double> values = {0, 1, 32767, 32768, 65535, 100};
  for (const bool floatData : {false, true}) {
    SCOPED_TRACE(floatData ? "float document" : "16-bit document");
    ASSERT_EQ(zrsim::addSeries(SmallDocument(floatData)), 0);
    datahandler<unsigned short> image;
    Fill(image, 3, 2, 1, 1, values);
    EXPECT_TRUE(morvane::saveasfmr(&image, Path("u.fmr").c_str()));
    const auto document = zrsim::seriesDocument(0);
    ASSERT_TRUE(document.has_value());
    // 32768 and 65535 exceed the signed 16-bit range and stop at 32767 in the 16-bit document,
    // while the float document keeps them.
    if (floatData)
      EXPECT_EQ(document->floats, (std::vector<float>{0, 1, 32767, 32768, 65535, 100}));
    else
      EXPECT_EQ(document->words, (std::vector<int16_t>{0, 1, 32767, 32767, 32767, 100}));
    Finish();
  }
}

// Float values go into a float document unchanged: no rescale even for 3.5e5 or -6e7, and no
// truncation of -1.25 or 1e-3.
TEST_F(FieldmapIO, FloatSaverKeepsFloatValues) {
  const std::vector<double> values = {-1.25, 0.1, 3.5e5, -7, 1e-3, 1, 2, 3, 4, 5, 6, -6e7};
  ASSERT_EQ(zrsim::addSeries(Document(true, 3, 2, 1, 2, std::vector<double>(12, 9))), 0);
  datahandler<float> image;
  Fill(image, 3, 2, 1, 2, values);
  EXPECT_TRUE(morvane::saveaszr2fmr(&image, Path("f.fmr").c_str()));
  const auto document = zrsim::seriesDocument(0);
  ASSERT_TRUE(document.has_value());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(document->floats[i], float(values[i])) << i;
}

// Two saves into one folder must each leave their own pair, read back with its own values.
TEST_F(FieldmapIO, TwoToolboxSavesInOneFolderKeepTheirOwnData) {
  for (const bool floatData : {true, false}) {
    SCOPED_TRACE(floatData ? "float" : "16-bit");
    ASSERT_EQ(zrsim::addSeries(SmallDocument(floatData)), 0);
    const std::string first = floatData ? "first_f" : "first_w";
    const std::string second = floatData ? "second_f" : "second_w";
    datahandler<float> a, b;
    Fill(a, 3, 2, 1, 1, {1, 2, 3, 4, 5, 6});
    Fill(b, 3, 2, 1, 1, {-1, -2, -3, -4, -5, -6});
    // In the 16-bit pass the first save goes through saveasfmr and the second through
    // saveaszr2fmr, so both savers share the folder.
    EXPECT_TRUE(floatData ? morvane::saveaszr2fmr(&a, Path(first + ".fmr").c_str())
                          : morvane::saveasfmr(&a, Path(first + ".fmr").c_str()));
    EXPECT_TRUE(morvane::saveaszr2fmr(&b, Path(second + ".fmr").c_str()));
    Finish();
    const auto one = ReadBack(Path(first + ".fmr"));
    const auto two = ReadBack(Path(second + ".fmr"));
    ASSERT_TRUE(one.has_value() && two.has_value());
    if (floatData) {
      EXPECT_EQ(one->floats, (std::vector<float>{1, 2, 3, 4, 5, 6}));
      EXPECT_EQ(two->floats, (std::vector<float>{-1, -2, -3, -4, -5, -6}));
    } else {
      EXPECT_EQ(one->words, (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
      EXPECT_EQ(two->words, (std::vector<int16_t>{-1, -2, -3, -4, -5, -6}));
    }
    EXPECT_TRUE(zrtest::FileExists(Path(first + ".stc")));
    EXPECT_TRUE(zrtest::FileExists(Path(second + ".stc")));
    Finish();
  }
}

TEST_F(FieldmapIO, ToolboxSaverFailures) {
  datahandler<float> floats;
  Fill(floats, 3, 2, 1, 1, std::vector<double>(6, 1));
  datahandler<unsigned short> words;
  Fill(words, 3, 2, 1, 1, std::vector<double>(6, 1));
  datahandler<double> doubles;
  Fill(doubles, 3, 2, 1, 1, std::vector<double>(6, 1));
  // The four savers in a fixed order: float, unsigned short, double, then float again through
  // saveasfmr, each result in its own slot.
  auto saveAll = [&] {
    return std::vector<bool>{morvane::saveaszr2fmr(&floats, Path("x.fmr").c_str()),
                             morvane::saveasfmr(&words, Path("x.fmr").c_str()),
                             morvane::saveasfmr(&doubles, Path("x.fmr").c_str()),
                             morvane::saveasfmr(&floats, Path("x.fmr").c_str())};
  };
  const std::vector<bool> none(4, false);

  EXPECT_EQ(saveAll(), none);
  // With no document, each of the four shows the no-FMR box once.
  EXPECT_EQ(Finish().boxes, std::vector<std::string>(4, kNoFMR));

  // A document of another shape: refused, nothing written.
  ASSERT_EQ(zrsim::addSeries(Document(false, 3, 2, 1, 2, std::vector<double>(12, 9))), 0);
  EXPECT_EQ(saveAll(), none);
  // The refused saves leave the document's twelve 9s untouched.
  EXPECT_EQ(zrsim::seriesDocument(0)->words, std::vector<int16_t>(12, 9));
  Finish();

  // The host hands out no data arrays.
  ASSERT_EQ(zrsim::addSeries(SmallDocument(false)), 0);
  // Both host calls that hand out data arrays now fail.
  ASSERT_TRUE(zrsim::failHostFunction("zrGetSTCIntDataOfCurrentFMR"));
  ASSERT_TRUE(zrsim::failHostFunction("zrGetSTCDataOfCurrentFMR"));
  floats.data[0] = 20000;  // the 16-bit path of the float saver
  EXPECT_EQ(saveAll(), none);
  auto run = Finish();
  // Each saver logs the retrieval error once, and none reaches the host's save.
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "Error while retrieving FMR data"), 4);
  EXPECT_TRUE(Calls("zrSaveFMRAndSTC").empty());

  // The host refuses the save.
  ASSERT_EQ(zrsim::addSeries(SmallDocument(true)), 0);
  // The host's save fails, so each saver returns false.
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC"));
  EXPECT_EQ(saveAll(), none);
  Finish();
  // After all these failures the fixture's folder holds no file.
  EXPECT_EQ(dir_.Files(), std::set<std::string>{});
}

// The index-coded words of an STC file of that shape, in file order.
std::vector<int16_t> StcWords(int volumes, int slices, int nx, int ny) {
  std::vector<int16_t> words;
  for (int s = 0; s < slices; ++s)
    for (int v = 0; v < volumes; ++v)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) words.push_back(int16_t(zrtest::seriesValue(v, s, y, x)));
  return words;
}

morvane::fmrfile Record(int version, int volumes, int slices, int nx, int ny) {
  morvane::fmrfile record;
  record.fileversion = version;
  record.header.NrOfVolumes = volumes;
  record.header.NrOfSlices = slices;
  record.header.ResolutionX = nx;
  record.header.ResolutionY = ny;
  // The count is multiplied in 64 bits, so large shapes do not overflow int.
  record.valuecount = std::int64_t(volumes) * slices * nx * ny;
  return record;
}

TEST_F(FieldmapIO, ReadingSTCFiles) {
  const zrtest::Bytes data = zrtest::stcBytes(2, 2, 3, 2);
  zrtest::ByteWriter older;
  // The older layout: two 16-bit values, here -7 and 12345, before the same data.
  older.I16(-7).I16(12345).Append(data);
  older.Save(Path("v4.stc"));
  zrtest::WriteFileBytes(Path("v5.stc"), data);
  const std::vector<int16_t> expected = StcWords(2, 2, 3, 2);

  // Below version 5 two leading 16-bit values are skipped.
  auto v4 = Record(4, 2, 2, 3, 2);
  ASSERT_TRUE(morvane::readstc(Path("v4.stc").c_str(), &v4));
  EXPECT_EQ(v4.contiguous, expected);
  auto v5 = Record(5, 2, 2, 3, 2);
  ASSERT_TRUE(morvane::readstc(Path("v5.stc").c_str(), &v5));
  // Both files give the same words once the version decides whether to skip.
  EXPECT_EQ(v5.contiguous, expected);
  // fmr2double and fmr2float of the contiguous values.
  const auto doubles = morvane::fmr2double(&v5, true);
  const auto floats = morvane::fmr2float(&v5, true);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(doubles[i], expected[i]);
    EXPECT_EQ(floats[i], expected[i]);
  }

  // Fewer values than the count: false, nothing stored.
  struct Short {
    const char* label;
    int version;
    std::string file;
    std::int64_t count;
  };
  // One byte short: 47 bytes for the 48 that 24 words need.
  zrtest::WriteFileBytes(Path("cut.stc"), zrtest::Bytes(data.begin(), data.end() - 1));
  const Short cases[] = {
      {"one byte short", 5, "cut.stc", 24},
      {"a version-4 read of the skip-less file", 4, "v5.stc", 24},
      {"a count no file holds", 5, "v5.stc", std::int64_t{1} << 40},
      {"the largest count", 4, "v5.stc", std::numeric_limits<std::int64_t>::max()},
      {"a negative count", 5, "v5.stc", -1},
      {"no file", 5, "missing.stc", 24},
  };
  // A version-4 read of v5.stc skips 4 bytes and finds 22 words for 24; 1 << 40 words exceed the
  // file; the largest count is far beyond any file; a negative count is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto record = Record(c.version, 2, 2, 3, 2);
    record.valuecount = c.count;
    EXPECT_FALSE(morvane::readstc(Path(c.file).c_str(), &record));
    // No case stores anything.
    EXPECT_TRUE(record.contiguous.empty());
  }
  // The input files stay as they were.
  EXPECT_EQ(zrtest::ReadFileBytes(Path("v5.stc")), data);
}

// The second STC's path, picked in a dialog, may be longer than a short fixed buffer (here
// about 700 bytes, in folders of 100): the file is still the one read.
TEST_F(FieldmapIO, SecondSTCFromALongPath) {
  std::string folder = Path("");
  // Seven folders of 100 letters each, one letter per level.
  for (int level = 0; level < 7; ++level) folder += std::string(100, char('p' + level)) + "/";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "second.stc";
  ASSERT_GT(path.size(), 700u);
  zrtest::WriteFileBytes(path, zrtest::stcBytes(2, 2, 3, 2));
  // The record's version 4 does not shorten this read: the file has no leading words and still
  // reads in full.
  const auto record = Record(4, 2, 2, 3, 2);
  const std::vector<int16_t> expected = StcWords(2, 2, 3, 2);
  zrsim::queueAnswer("zrGetOpenFileName", path);
  const auto values = morvane::get2ndstcgui(&record, "Please select the second STC");
  ASSERT_NE(values, nullptr);
  // Every value matches, so the whole path was used to open the file.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(values[i], expected[i]) << i;
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Reading 2nd *.stc file..."});
}

TEST_F(FieldmapIO, SecondSTCFromTheUser) {
  // second.stc holds 24 words; short.stc holds only the first 40 bytes, 20 words.
  zrtest::WriteFileBytes(Path("second.stc"), zrtest::stcBytes(2, 2, 3, 2));
  const zrtest::Bytes data = zrtest::stcBytes(2, 2, 3, 2);
  zrtest::WriteFileBytes(Path("short.stc"), zrtest::Bytes(data.begin(), data.begin() + 40));
  const auto record = Record(4, 2, 2, 3, 2);
  const std::vector<int16_t> expected = StcWords(2, 2, 3, 2);
  const char* prompt = "Please select the second STC";

  // A cancelled file dialog gives nullptr, the prompt shown in a box and passed to the dialog with
  // an empty second text and the *.stc filter, and one failure line.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  EXPECT_EQ(morvane::get2ndstcgui(&record, prompt), nullptr);
  auto run = Finish();
  EXPECT_EQ(run.boxes, std::vector<std::string>{prompt});
  ASSERT_EQ(run.dialogs.size(), 1u);
  EXPECT_EQ(run.dialogs[0].texts, (std::vector<std::string>{prompt, "", "*.stc"}));
  EXPECT_EQ(run.log, std::vector<std::string>{"Reading 2nd *.stc file was not successful."});

  // Read as version 5 whatever the record's version: nothing skipped.
  zrsim::queueAnswer("zrGetOpenFileName", Path("second.stc"));
  const auto values = morvane::get2ndstcgui(&record, prompt);
  ASSERT_NE(values, nullptr);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(values[i], expected[i]) << i;
  run = Finish();
  EXPECT_EQ(run.log, std::vector<std::string>{"Reading 2nd *.stc file..."});

  // A file too short for the record gives not nullptr but an array of zeros, with two log lines
  // for the failed read before the usual failure line.
  zrsim::queueAnswer("zrGetOpenFileName", Path("short.stc"));
  const auto zeros = morvane::get2ndstcgui(&record, prompt);
  ASSERT_NE(zeros, nullptr);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(zeros[i], 0.0) << i;
  run = Finish();
  EXPECT_EQ(run.log,
            (std::vector<std::string>{"Reading 2nd *.stc file...",
                                      "Could not read 2nd *.stc file. Initializing data to 0...",
                                      "Reading 2nd *.stc file was not successful."}));
  EXPECT_TRUE(run.errors.empty());
}

TEST_F(FieldmapIO, FmrVersionProbe) {
  const std::string unsuccessful = "Attempt to check FMR file version unsuccessful.";
  struct Case {
    const char* text;
    int version;
  };
  // getfmrversion reads the first key: FileVersion gives its number, NrOfVolumes gives 1 whatever
  // its value, and any other key, a non-number or an empty file gives 0; keys match regardless of
  // case, and a leading blank line is passed over.
  const Case cases[] = {
      {"\nFileVersion:          6\nNrOfVolumes: 3\n", 6},
      {"fileversion: 4\n", 4},
      {"NrOfVolumes:  3\nNrOfSlices: 2\n", 1},
      {"nrOfVolumes: x\n", 1},
      {"Prefix: 3\n", 0},
      {"FileVersion: six\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    zrtest::WriteFileText(Path("probe.fmr"), c.text);
    EXPECT_EQ(morvane::getfmrversion(Path("probe.fmr").c_str()), c.version);
    // The failure line is logged only when the result is 0.
    EXPECT_EQ(Finish().log,
              c.version == 0 ? std::vector<std::string>{unsuccessful} : std::vector<std::string>{});
  }
  EXPECT_EQ(morvane::getfmrversion(Path("missing.fmr").c_str()), 0);
  EXPECT_EQ(Finish().log, std::vector<std::string>{unsuccessful});
}

TEST_F(FieldmapIO, FileSizesBeyond32Bits) {
  // Two bytes past 4 GiB: a size that a 32-bit count would cut to 2.
  const std::uint64_t big = (std::uint64_t{1} << 32) + 2;
  {
    std::FILE* file = std::fopen(Path("big.stc").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ftruncate(fileno(file), off_t(big)), 0);  // sparse: no blocks written
    std::fclose(file);
  }
  zrtest::WriteFileBytes(Path("two.stc"), {1, 2});
  zrtest::WriteFileBytes(Path("also_two.stc"), {3, 4});
  EXPECT_EQ(morvane::getfilesize(Path("big.stc").c_str()), big);
  EXPECT_EQ(morvane::getfilesize(Path("two.stc").c_str()), 2u);
  // Sizes are compared in full: big.stc and two.stc differ though their low 32 bits agree.
  EXPECT_FALSE(morvane::equalfilesize(Path("big.stc").c_str(), Path("two.stc").c_str()));
  EXPECT_TRUE(morvane::equalfilesize(Path("also_two.stc").c_str(), Path("two.stc").c_str()));
  // An empty name, a null pointer and a missing file all give 0.
  EXPECT_EQ(morvane::getfilesize(""), 0u);
  EXPECT_EQ(morvane::getfilesize(nullptr), 0u);
  EXPECT_EQ(morvane::getfilesize(Path("missing.stc").c_str()), 0u);
  // More 16-bit values than the count: version 4.
  EXPECT_EQ(morvane::guessfmrversion(Path("big.stc").c_str(), std::int64_t{1} << 31), 4);
  std::filesystem::remove(Path("big.stc"));
}

TEST_F(FieldmapIO, FmrVersionGuessedFromTheSize) {
  // With n 10 the data take 20 bytes: more whole 16-bit values than n, as at 22 or 24 bytes, give
  // 4; 20, 21 or 0 bytes give 5, an odd extra byte counting for nothing.
  const int n = 10;
  struct Case {
    size_t bytes;
    int version;
  };
  for (const Case c :
       {Case{2 * n + 4, 4}, Case{2 * n, 5}, Case{2 * n + 2, 4}, Case{2 * n + 1, 5}, Case{0, 5}}) {
    zrtest::WriteFileBytes(Path("g.stc"), zrtest::Bytes(c.bytes, 0));
    EXPECT_EQ(morvane::guessfmrversion(Path("g.stc").c_str(), n), c.version) << c.bytes;
  }
}

TEST_F(FieldmapIO, ConversionsOfADocument) {
  // 16-bit: volume by volume, each value signed.
  std::vector<double> values;
  // Even i gives 7 * i and odd i gives -300 * i, so the values alternate in sign down to -3300,
  // within 16 bits.
  for (int i = 0; i < 12; ++i) values.push_back(i % 2 ? -300 * i : 7 * i);
  ASSERT_EQ(zrsim::addSeries(Document(false, 3, 2, 1, 2, values)), 0);
  morvane::fmrfile record;
  ASSERT_TRUE(morvane::getcurrentfmr(&record));
  // false reads the host's volumes, in volume order.
  const auto doubles = morvane::fmr2double(&record, false);
  const auto floats = morvane::fmr2float(&record, false);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(doubles[i], values[i]) << i;
    EXPECT_EQ(floats[i], float(values[i])) << i;
  }
  // Nothing read into the contiguous array: zeros.
  const auto none = morvane::fmr2double(&record, true);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(none[i], 0.0);
  Finish();

  // A float document has no 16-bit data.
  ASSERT_EQ(zrsim::addSeries(Document(true, 3, 2, 1, 2, values)), 0);
  morvane::fmrfile floatRecord;
  ASSERT_TRUE(morvane::getcurrentfmr(&floatRecord));
  const auto zeros = morvane::fmr2float(&floatRecord, false);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(zeros[i], 0.0f);
  // readfmr returns a record even for a name with no file written under it.
  EXPECT_NE(morvane::readfmr(Path("any.fmr").c_str()), nullptr);
}

TEST_F(FieldmapIO, PickedDocumentAsFloatContainer) {
  std::vector<double> values;
  for (int i = 0; i < 12; ++i) values.push_back(i * 11 - 40);
  zrsim::Series words = Document(false, 3, 2, 1, 2, values);
  // No InplaneResolutionY; the slice size is 3 + 0.5 = 3.5.
  words.header = {{"InplaneResolutionX", "2.5"}, {"SliceThickness", "3"}, {"SliceGap", "0.5"}};
  ASSERT_EQ(zrsim::addSeries(words), 0);
  zrsim::Series floats = Document(true, 3, 2, 1, 2, values);
  floats.name = "run8.fmr";
  // The float document is offset by 0.5, so its values cannot be mistaken for the 16-bit one's.
  for (auto& v : floats.floats) v += 0.5f;
  ASSERT_EQ(zrsim::addSeries(floats), 1);

  // Three answers, taken in order by the three picks below: run7.fmr, run8.fmr, then a cancel.
  zrsim::queueAnswer("zrGetIntegerInput", 0LL);
  zrsim::queueAnswer("zrGetIntegerInput", 1LL);
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt);
  const auto first = morvane::getcurrentfmr2fext_gui("Pick");
  // 89 is the status of a good pick here, and 92, below, that of a cancelled one.
  ASSERT_EQ(first->status, 89);
  EXPECT_EQ(first->nx, 3);
  EXPECT_EQ(first->nt, 2);
  EXPECT_EQ(first->nvox, 12);
  // Four bytes per value: a float container whatever the document's type.
  EXPECT_EQ(first->bytespervalue, 4);
  EXPECT_EQ(first->voxelsize[0], 2.5f);
  EXPECT_EQ(first->voxelsize[2], 3.5f);
  EXPECT_EQ(first->name.str(), Path("run7.fmr"));
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(first->data[i], float(values[i])) << i;

  const auto second = morvane::getcurrentfmr2fext_gui("Pick");
  ASSERT_EQ(second->status, 89);
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(second->data[i], float(values[i]) + 0.5f) << i;

  const auto cancelled = morvane::getcurrentfmr2fext_gui("Pick");
  EXPECT_EQ(cancelled->status, 92);
  EXPECT_EQ(cancelled->data, nullptr);
  const auto run = Finish();
  EXPECT_TRUE(run.errors.empty());
  // This pick logs no "Values of" line, unlike getdatafromfile.
  for (const auto& line : run.log) EXPECT_EQ(line.find("Values of"), std::string::npos) << line;
}

// The summary text of running extremes that start at 0.
std::string SummaryOf(const std::vector<double>& values) {
  // Example: all negative values give maximum 0, minimum -300 and range 300.
  long long maximum = 0, minimum = 0;
  for (double v : values) {
    // Each value is truncated toward zero and clamped to 16 bits before it counts.
    const long long w = std::clamp<long long>((long long)std::trunc(v), -32768, 32767);
    maximum = std::max(maximum, w);
    minimum = std::min(minimum, w);
  }
  return "Intensity values of data:\n\tMaximum: " + std::to_string(maximum) +
         "\n\tMinimum: " + std::to_string(minimum) +
         "\n\tRange: " + std::to_string(maximum - minimum);
}

TEST_F(FieldmapIO, SummariesOfADocument) {
  struct Case {
    const char* label;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"-100..300", {-100, 0, 50, 300, 7, -20, 299, -99, 1, 2, 3, 4}},
      {"all negative", {-5, -9, -1, -300, -2, -7, -8, -6, -4, -3, -2, -1}},
      {"all positive", {5, 9, 1, 300, 2, 7, 8, 6, 4, 3, 2, 1}},
      {"16-bit extremes", {32767, -32768, 0, 1, -1, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(zrsim::addSeries(Document(false, 3, 2, 1, 2, c.values)), 0);
    morvane::fmrfile record;
    ASSERT_TRUE(morvane::getcurrentfmr(&record));
    // 0 takes part in both extremes, as it does in the summary.
    const double largest = std::max(0.0, *std::max_element(c.values.begin(), c.values.end()));
    const double smallest = std::min(0.0, *std::min_element(c.values.begin(), c.values.end()));
    EXPECT_EQ(morvane::getfmrmax(&record), largest);
    EXPECT_EQ(morvane::getfmrmin(&record), smallest);
    // The middle is half the range, truncated: for all negative values, (0 - (-300)) / 2 = 150.
    EXPECT_EQ(morvane::getfmrmid(&record), int((largest - smallest) / 2));
    EXPECT_EQ(morvane::getfmrzrmax(&record), largest);
    EXPECT_EQ(morvane::getfmrvalues(&record), SummaryOf(c.values));
    // displayfmrvalues logs the same text as one line.
    morvane::displayfmrvalues(&record);
    EXPECT_EQ(Finish().log, std::vector<std::string>{SummaryOf(c.values)});
  }
  // -100..300 has the middle 200.
  ASSERT_EQ(zrsim::addSeries(Document(false, 3, 2, 1, 2, cases[0].values)), 0);
  morvane::fmrfile record;
  ASSERT_TRUE(morvane::getcurrentfmr(&record));
  EXPECT_EQ(morvane::getfmrmid(&record), 200);
  Finish();

  // A float document: its values count for getfmrvalues and getfmrzrmax, truncated and
  // saturated to 16 bits for the text; its missing 16-bit data give zeros.
  const std::vector<double> floats = {-1.5, 2.75, 40000.5, -50000, 0, 1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(zrsim::addSeries(Document(true, 3, 2, 1, 2, floats)), 0);
  morvane::fmrfile floatRecord;
  ASSERT_TRUE(morvane::getcurrentfmr(&floatRecord));
  // getfmrzrmax reads the float values, so 40000.5 comes back unclamped.
  EXPECT_EQ(morvane::getfmrzrmax(&floatRecord), 40000.5);
  // The text clamps: 40000.5 counts as 32767 and -50000 as -32768, a range of 65535.
  EXPECT_EQ(morvane::getfmrvalues(&floatRecord), SummaryOf(floats));
  // The 16-bit extremes of a float document are 0.
  EXPECT_EQ(morvane::getfmrmax(&floatRecord), 0);
  EXPECT_EQ(morvane::getfmrmin(&floatRecord), 0);
}

}  // namespace
