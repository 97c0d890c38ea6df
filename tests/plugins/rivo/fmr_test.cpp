// FMR documents: the header read and written again, STC data in the system's order, and files
// that must be refused. Fixtures are written byte by byte with the test-support builders; the
// stand-in host's own FMR reader and writer check our files from the other side.
#include "FMR.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "IOError.h"
#include "files_fixture.h"
#include "zrfiles/series.h"
#include "zrtest/series_files.h"
#include "zrtest/support.h"

namespace {

using rivo_test::errorOf;
using rivo_test::printed;
using zrtest::Bytes;

// Each test gets a fresh folder from the base fixture, so the fixed file names below never meet
// another test's files.
class FmrFiles : public rivo_test::FilesTest {};

// A header as a user's tools leave it: tabs and runs of blanks after the keys, CR line ends,
// words that are no keys, TR given twice, a position block with its own SliceThickness, a
// slice timing table of three, and no DataType line.
const char* const kEditedHeader =
    "\r\n"
    "FileVersion:\t6\r\n"
    "NrOfVolumes:  \t  1\r\n"
    "NrOfSlices:         2\r\n"
    "Prefix:           \"scan one\"  \t\r\n"
    "Comment: written by hand\r\n"
    "TR:      1000\r\n"
    "ResolutionX:        3\r\n"
    "ResolutionY:        2\r\n"
    "TR: 2000\r\n"
    "LoadAMRFile:\t\t\tanat.amr\r\n"
    "ShowAMRFile:        1\r\n"
    "InplaneResolutionX: 3.5\r\n"
    "SliceThickness:     4\r\n"
    "VoxelResolutionVerified: 0\r\n"
    "\r\n"
    "PositionInformationFromImageHeaders\r\n"
    "\r\n"
    "PosInfosVerified:   1\r\n"
    "SliceThickness:     3.75\r\n"
    "Slice1CenterZ:\t-30.5\r\n"
    "NRows:              2\r\n"
    "GapThickness:       0.25\r\n"
    "\r\n"
    "LeftRightConvention:  1\r\n"
    "SliceTimingTableSize: 3\r\n"
    "0\r\n"
    "666.5\r\n"
    "1333\r\n";

// The same header as the writer lays it out: table order, each key padded to its column (a
// tab counts one), the line ends of each key, TR's second value.
const char* const kEditedHeaderWritten =
    "\n"
    "FileVersion: 6\n"
    "NrOfVolumes:     1\n"
    "NrOfSlices:         2\n"
    "Prefix:           \"scan one\"\n"
    "TR: 2000\n"
    "ResolutionX:        3\n"
    "ResolutionY:        2\n"
    "LoadAMRFile:   anat.amr\n"
    "ShowAMRFile:        1\n"
    "InplaneResolutionX: 3.5\n"
    "SliceThickness:     4\n"
    "VoxelResolutionVerified: 0\n"
    "\n"
    "\n"
    "PositionInformationFromImageHeaders\n"
    "\n"
    "PosInfosVerified:   1\n"
    "Slice1CenterZ: -30.5\n"
    "NRows:              2\n"
    "SliceThickness:     3.75\n"
    "GapThickness:       0.25\n"
    "\n"
    "\n"
    "LeftRightConvention:  1\n"
    "\n"
    "\n"
    "SliceTimingTableSize: 3\n"
    "0\n"
    "666.5\n"
    "1333\n";

// The header is read without data, so no STC is sought. The test checks that the later TR wins,
// that the block's SliceThickness fills PosSliceThickness and leaves the main one at 4, and that
// keys the file lacks stay unset.
TEST_F(FmrFiles, HeaderIsWrittenBackWithEveryValueColumnAndOnlyTheKeysItHad) {
  write("a.fmr", kEditedHeader);
  FMR fmr(path("a.fmr"), false);
  EXPECT_TRUE(fmr.volumes.empty());
  EXPECT_EQ(fmr.Prefix.value(), "scan one");
  EXPECT_TRUE(fmr.Prefix.isQuoted());
  EXPECT_EQ(fmr.TR.value(), 2000);
  EXPECT_EQ(fmr.SliceThickness.value(), 4.0f);
  EXPECT_EQ(fmr.PosSliceThickness.value(), 3.75f);
  EXPECT_EQ(fmr.sliceTimingTable, (std::vector<float>{0.0f, 666.5f, 1333.0f}));
  // With no DataType line the document reports 16-bit data, and the key is not printed back.
  EXPECT_FALSE(fmr.DataType.isSet());
  EXPECT_FALSE(fmr.hasFloatData());
  EXPECT_FALSE(fmr.TE.isSet());
  // Values keep their column, with a tab counted as one character. After the 12-character
  // NrOfVolumes: come two blanks, a tab and two blanks, so the value lands at 12 + 5 = 17 and
  // prints after five blanks. Trailing blanks, CR ends and unknown words such as Comment are
  // dropped.
  EXPECT_EQ(printed(fmr), kEditedHeaderWritten);

  // Save writes the same text; the written header reads and writes back unchanged.
  fmr.filename = path("b.fmr");
  // Save writes to whatever filename holds, so a.fmr stays as it was; a header-only document
  // writes no data file.
  fmr.Save();
  EXPECT_EQ(zrtest::ReadFileText(path("b.fmr")), kEditedHeaderWritten);
  EXPECT_FALSE(zrtest::FileExists(path("scan one.stc")));  // header only
  // Reading and printing the written header a second time gives the same text.
  FMR again(path("b.fmr"), false);
  EXPECT_EQ(printed(again), kEditedHeaderWritten);
}

// Each case's expected text lists exactly the keys that survived reading, in the writer's order,
// after the leading empty line.
TEST_F(FmrFiles, ReadingRulesForBlocksTablesAndValuesThatDoNotParse) {
  struct Case {
    const char* what;
    std::string header;
    std::string written;
  };
  // In the third case the NRows 9 before the block is ignored and NRows and FoVRows inside it are
  // kept. GapThickness closes the block, so NCols is dropped, while TE is still read as a main
  // key. In the seventh case the table of 1000000000 finds only 1 and 2, and reading ends before
  // TR.
  const Case cases[] = {
      {"reading stops at a value that does not parse, keeping the fields before it",
       "NrOfVolumes: 3\nNrOfSlices: three\nResolutionX: 4\n", "\nNrOfVolumes: 3\nNrOfSlices: 0\n"},
      {"a text value ends at its line, a number leaves the rest of the line",
       "TR: 2000 ResolutionX: 7\nPrefix: \"p\" TR: 5\n",
       "\nPrefix: \"p\"\nTR: 2000\nResolutionX: 7\n"},
      {"position keys count only inside the block, which GapThickness closes",
       "NRows: 9\nPositionInformationFromImageHeaders NRows: 2 FoVRows: 3.5 GapThickness: 1 "
       "NCols: 4 TE: 30\n",
       "\nTE: 30\nNRows: 2\nFoVRows: 3.5\nGapThickness: 1\n\n\n"},
      {"a position block is written only after PosInfosVerified",
       "PositionInformationFromImageHeaders\nPosInfosVerified: 0\n",
       "\n\nPositionInformationFromImageHeaders\n\nPosInfosVerified: 0\n"},
      {"the word after the slice timing table is passed over",
       "SliceTimingTableSize: 2\n1.5\n2.5\nTR: 7\nTE: 8\n",
       "\nTE: 8\nSliceTimingTableSize: 2\n1.5\n2.5\n"},
      {"a table size of 0 reads no values", "SliceTimingTableSize: 0\nword TE: 8\n",
       "\nTE: 8\nSliceTimingTableSize: 0\n"},
      {"a table shorter than its size ends the header",
       "TE: 8\nSliceTimingTableSize: 1000000000\n1\n2\nTR: 5\n",
       "\nTE: 8\nSliceTimingTableSize: 1000000000\n1\n2\n"},
      {"keys are matched case-sensitively and as whole words", "tr: 1\nTR:2\nTR : 3\nTE: 4\n",
       "\nTE: 4\n"},
      {"a file of no keys", "", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("c.fmr", c.header);
    FMR fmr(path("c.fmr"), false);
    EXPECT_EQ(printed(fmr), c.written);
  }
  // An unread FileVersion starts at -1.
  write("c.fmr", "TE: 4\n");
  EXPECT_EQ(FMR(path("c.fmr"), false).FileVersion.value(), -1);
}

// The same load, save-as and cross-read run once per data type; the float run differs only by a
// DataType 2 line put before the first TR.
TEST_F(FmrFiles, StcVoxelsLandInSlicesOfTheirVolumesForBothDataTypes) {
  for (const bool floats : {false, true}) {
    SCOPED_TRACE(floats ? "float" : "16-bit");
    std::string header = zrtest::kOddHeader;
    if (floats) header.insert(header.find("TR:"), "DataType:             2\n");
    write("a.fmr", header);
    const Bytes stc = zrtest::stcBytes(2, 3, 4, 5, floats);
    // 2 volumes x 3 slices x 4 x 5 voxels make 120 values: 240 bytes at two bytes each, 480 at
    // four.
    ASSERT_EQ(stc.size(), floats ? 480u : 240u);
    zrtest::WriteFileBytes(path("run1.stc"), stc);

    FMR fmr(path("a.fmr"), true);
    EXPECT_EQ(fmr.hasFloatData(), floats);
    ASSERT_EQ(fmr.volumes.size(), 2u);
    for (int v = 0; v < 2; ++v) {
      // Dimensions are ResolutionX, ResolutionY and slice count, (4, 5, 3), while stcBytes takes
      // volumes and slices first.
      ASSERT_EQ(fmr.volumes[v].dimensions(), glm::ivec3(4, 5, 3));
      // Checking every voxel against the builder's value for volume v, slice z, row y, column x
      // ties the STC byte order to at(x, y, z).
      for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < 4; ++x)
            ASSERT_EQ(fmr.volumes[v].at(x, y, z), zrtest::seriesStoredValue(v, z, y, x, floats))
                << v << z << y << x;
    }

    // Saved under a new name: the quoted Prefix follows it, and the data goes out in the
    // same order, byte for byte.
    fmr.SaveAs(path("a_undist.fmr"));
    // SaveAs takes the new path and uses its stem as Prefix, so the data goes to a_undist.stc and
    // run1.stc is left as it was.
    EXPECT_EQ(fmr.filename, path("a_undist.fmr"));
    EXPECT_EQ(fmr.Prefix.value(), "a_undist");
    const std::string text = zrtest::ReadFileText(path("a_undist.fmr"));
    EXPECT_NE(text.find("\nPrefix:              \"a_undist\"\n"), std::string::npos) << text;
    EXPECT_EQ(zrtest::ReadFileBytes(path("a_undist.stc")), stc);
    EXPECT_EQ(zrtest::ReadFileBytes(path("run1.stc")), stc);  // the input is untouched

    // The stand-in host's reader takes the pair as the same series.
    zrfiles::SliceSeries series;
    std::string error;
    // zrfiles reads the saved pair with its own code, so header keys, slice timing and sample
    // layout are checked from outside FMR.
    ASSERT_TRUE(zrfiles::readSeries(path("a_undist.fmr"), zrfiles::SeriesKind::Fmr, series, error))
        << error;
    EXPECT_EQ(series.floatData, floats);
    EXPECT_EQ(series.header.sliceTiming, fmr.sliceTimingTable);
    // 60 is 3 slices of 4 x 5 voxels, one volume, compared by flat index.
    for (int v = 0; v < 2; ++v)
      for (int i = 0; i < 60; ++i) {
        const float value = floats ? series.floats[v][i] : series.words[v][i];
        ASSERT_EQ(value, fmr.volumes[v][i]) << v << " " << i;
      }
  }
}

// This is the reverse direction: a series built in memory and written by zrfiles must load through
// FMR with the same TR and voxels.
TEST_F(FmrFiles, ReadsWhatTheStandInHostWrites) {
  zrfiles::SliceSeries series;
  series.volumes = 3, series.slices = 2, series.dimX = 3, series.dimY = 4;
  series.floatData = false;
  for (int v = 0; v < 3; ++v) {
    series.words.emplace_back();
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
          series.words.back().push_back(static_cast<int16_t>(zrtest::seriesValue(v, z, y, x)));
  }
  zrfiles::describeSeries(series, "host");
  series.header.set("TR", "1500");
  std::string error;
  ASSERT_TRUE(zrfiles::writeSeries(path("host.fmr"), series, error)) << error;

  FMR fmr(path("host.fmr"), true);
  EXPECT_EQ(fmr.TR.value(), 1500);
  ASSERT_EQ(fmr.volumes.size(), 3u);
  for (int v = 0; v < 3; ++v)
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
          ASSERT_EQ(fmr.volumes[v].at(x, y, z), zrtest::seriesValue(v, z, y, x));
}

TEST_F(FmrFiles, SixteenBitSavesRoundAndSaturate) {
  write("r.fmr",
        "NrOfVolumes: 1\nNrOfSlices: 1\nResolutionX: 7\nResolutionY: 1\nPrefix: \"r\"\n"
        "DataType: 1\n");
  // 14 bytes hold the 7 voxels of one row, slice and volume at two bytes each.
  zrtest::WriteFileBytes(path("r.stc"), Bytes(14, 0));
  FMR fmr(path("r.fmr"), true);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inputs[7] = {-2.7f, 37.99998f, 40000.0f, -40000.0f, nan, 2.5f, -0.4f};
  // -2.7 becomes -3 and 2.5 becomes 3, so halves round away from zero. 40000 and -40000 clamp to
  // 32767 and -32768, and NaN and -0.4 become 0.
  const int16_t stored[7] = {-3, 38, 32767, -32768, 0, 3, 0};
  for (int x = 0; x < 7; ++x) fmr.volumes[0].at(x, 0, 0) = inputs[x];
  fmr.Save();
  const Bytes bytes = zrtest::ReadFileBytes(path("r.stc"));
  ASSERT_EQ(bytes.size(), 14u);
  for (int x = 0; x < 7; ++x) {
    SCOPED_TRACE(inputs[x]);
    // Sample x sits at byte 2x; U16At gives it unsigned and the cast restores the sign.
    EXPECT_EQ(static_cast<int16_t>(zrtest::U16At(bytes, 2 * x)), stored[x]);
    // toInt16Sample is the conversion on its own and must give what was written.
    EXPECT_EQ(toInt16Sample(inputs[x]), stored[x]);
  }
}

// Each broken header or data file must throw ReadFileError naming the right file. SaveAs from a
// header-only read must also throw, and must create and change nothing.
TEST_F(FmrFiles, ShortHostileAndIncompleteDatasetsAreRefusedAndLeftUnchanged) {
  const std::string good =
      "NrOfVolumes: 2\nNrOfSlices: 3\nResolutionX: 4\nResolutionY: 5\nPrefix: \"d\"\n";
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  const Bytes stc = zrtest::stcBytes(2, 3, 4, 5);
  struct Case {
    const char* what;
    std::string header;
    Bytes data;
    std::string error;  // part of the message; the file it names
  };
  // The good header announces 2 x 3 x 4 x 5 = 120 values, 240 bytes, so cutting 2 leaves 238. 2 x
  // 1024^3 = 2^31 values take 4294967296 bytes, and four factors of 2147483647 times two bytes
  // pass 2^64. Size errors name d.stc and key errors name h.fmr.
  const Case cases[] = {
      {"an STC shorter by one value", good, Bytes(stc.begin(), stc.end() - 2),
       "STC file holds 238 bytes, fewer than its header announces (240): " + path("d.stc")},
      {"2^31 voxels beside 1 KB",
       "NrOfVolumes: 2\nNrOfSlices: 1024\nResolutionX: 1024\nResolutionY: 1024\nPrefix: \"d\"\n",
       Bytes(1024, 7),
       "holds 1024 bytes, fewer than its header announces (4294967296): " + path("d.stc")},
      {"sizes beyond 64 bits",
       "NrOfVolumes: 2147483647\nNrOfSlices: 2147483647\nResolutionX: 2147483647\n"
       "ResolutionY: 2147483647\nPrefix: d\n",
       stc, "beyond 64 bits): " + path("d.stc")},
      {"no Prefix", with("Prefix: \"d\"\n", ""), stc,
       "No \"Prefix:\" line in the header: " + path("h.fmr")},
      {"no NrOfVolumes", with("NrOfVolumes: 2\n", ""), stc,
       "No \"NrOfVolumes:\" line in the header: " + path("h.fmr")},
      {"no ResolutionY", with("ResolutionY: 5", "ResolutionZ: 5"), stc,
       "No \"ResolutionY:\" line in the header: " + path("h.fmr")},
      {"a negative row count", with("ResolutionX: 4", "ResolutionX: -4"), stc,
       "Invalid \"ResolutionX:\" value -4 in the header: " + path("h.fmr")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("h.fmr", c.header);
    zrtest::WriteFileBytes(path("d.stc"), c.data);
    const std::string message = errorOf<ReadFileError>([&] { FMR(path("h.fmr"), true); });
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
    // Saving a corrected copy loads the data first, so nothing is written either.
    FMR header(path("h.fmr"), false);
    EXPECT_THROW(header.SaveAs(path("h_undist.fmr")), ReadFileError);
    EXPECT_FALSE(zrtest::FileExists(path("h_undist.fmr")));
    EXPECT_EQ(zrtest::ReadFileText(path("h.fmr")), c.header);
    EXPECT_EQ(zrtest::ReadFileBytes(path("d.stc")), c.data);
  }

  // A missing data file, a missing header.
  EXPECT_EQ(errorOf<OpenFileError>([&] { FMR(path("none.fmr"), false); }),
            "Failed opening for reading: " + path("none.fmr"));
  // The data file sought is the Prefix plus .stc, here gone.stc, which does not exist.
  write("h.fmr", with("Prefix: \"d\"", "Prefix: \"gone\""));
  EXPECT_EQ(errorOf<OpenFileError>([&] { FMR(path("h.fmr"), true); }),
            "Failed opening STC for reading: " + path("gone.stc"));
  // A folder given as the header path fails with the same message as a missing file.
  EXPECT_EQ(errorOf<OpenFileError>([&] { FMR(folder_.path().string(), false); }),
            "Failed opening for reading: " + folder_.path().string());
}

// Zero or negative volume or slice counts leave volumes empty instead of throwing, even beside an
// empty data file.
TEST_F(FmrFiles, NothingToReadWithoutVolumesOrSlices) {
  for (const char* counts : {"NrOfVolumes: 0\nNrOfSlices: 3\n", "NrOfVolumes: 2\nNrOfSlices: 0\n",
                             "NrOfVolumes: -1\nNrOfSlices: 3\n"}) {
    SCOPED_TRACE(counts);
    write("e.fmr", std::string(counts) + "ResolutionX: 4\nResolutionY: 5\nPrefix: e\n");
    zrtest::WriteFileBytes(path("e.stc"), {});
    FMR fmr(path("e.fmr"), true);
    EXPECT_TRUE(fmr.volumes.empty());
  }
}

TEST_F(FmrFiles, SaveRefusesVolumesOfOtherDimensionsAndMissingKeysBeforeWriting) {
  write("s.fmr", "NrOfVolumes: 1\nNrOfSlices: 2\nResolutionX: 3\nResolutionY: 2\nPrefix: s\n");
  zrtest::WriteFileBytes(path("s.stc"), Bytes(24, 1));
  FMR fmr(path("s.fmr"), true);
  // A 3 x 2 x 1 volume does not match the header's 3 x 2 x 2, and the message counts volumes from
  // 0.
  fmr.volumes.push_back(Volume<float>(3, 2, 1, 0.0f));
  fmr.filename = path("t.fmr");
  const std::string message = errorOf<std::logic_error>([&] { fmr.Save(); });
  EXPECT_NE(message.find("Volume 1 has 3 x 2 x 1 voxels"), std::string::npos) << message;
  EXPECT_FALSE(zrtest::FileExists(path("t.fmr")));

  // Two volumes of the header's size: NrOfVolumes follows them.
  fmr.volumes[1] = fmr.volumes[0];
  // NrOfVolumes follows the volume count. Because the Prefix still reads s, the data goes over
  // s.stc: 2 x 24 = 48 bytes.
  fmr.Save();
  EXPECT_NE(zrtest::ReadFileText(path("t.fmr")).find("NrOfVolumes: 2\n"), std::string::npos);
  EXPECT_EQ(zrtest::ReadFileBytes(path("s.stc")).size(), 48u);

  FMR noPrefix = fmr;
  // A default Line holds no value, so the save is refused as a missing Prefix before u.fmr is
  // created.
  noPrefix.Prefix = Line<std::string>();
  noPrefix.filename = path("u.fmr");
  EXPECT_EQ(errorOf<WriteFileError>([&] { noPrefix.Save(); }),
            "No \"Prefix:\" line in the header: " + path("u.fmr"));
  EXPECT_FALSE(zrtest::FileExists(path("u.fmr")));

  fmr.filename = path("missing/t.fmr");
  // A missing parent folder gives WriteFileError, with the system's reason after the path.
  EXPECT_EQ(errorOf<WriteFileError>([&] { fmr.Save(); }),
            "Cannot Create file: " + path("missing/t.fmr") + ": No such file or directory");
}


// Float planes of 16 KiB and more move between file and slices without a staging buffer; the
// voxels must land as they do through the buffer, and a save must give the file back unchanged.
TEST_F(FmrFiles, LargeFloatPlanesLandInTheirSlicesAndSaveByteForByte) {
  const int nx = 64, ny = 70;  // 17 920 bytes per plane
  std::string header = zrtest::kOddHeader;
  header.insert(header.find("TR:"), "DataType:             2\n");
  // Each call swaps the 23-character line (key, ten blanks, then 4 or 5) for one ending in 64 or
  // 70 at the same column.
  header.replace(header.find("ResolutionX:          4"), 23, "ResolutionX:          64");
  header.replace(header.find("ResolutionY:          5"), 23, "ResolutionY:          70");
  write("a.fmr", header);
  const Bytes stc = zrtest::stcBytes(2, 3, nx, ny, true);
  zrtest::WriteFileBytes(path("run1.stc"), stc);

  FMR fmr(path("a.fmr"), true);
  ASSERT_EQ(fmr.volumes.size(), 2u);
  for (int v = 0; v < 2; ++v) {
    ASSERT_EQ(fmr.volumes[v].dimensions(), glm::ivec3(nx, ny, 3));
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
          ASSERT_EQ(fmr.volumes[v].at(x, y, z), zrtest::seriesStoredValue(v, z, y, x, true))
              << v << " " << z << " " << y << " " << x;
  }
  fmr.SaveAs(path("a_undist.fmr"));
  EXPECT_EQ(zrtest::ReadFileBytes(path("a_undist.stc")), stc);

  // One byte short of the header's size: refused before any volume is filled.
  zrtest::WriteFileBytes(path("run1.stc"), Bytes(stc.begin(), stc.end() - 1));
  // One byte under 2 x 3 x 17920 = 107520 bytes is enough for a refusal.
  EXPECT_THROW(FMR(path("a.fmr"), true), ReadFileError);
}

}  // namespace
