// DMR documents with their DWI data, and map files read directly. Fixtures are written byte by
// byte with the test-support builders; the stand-in host writes and reads the same formats
// with code of its own.
#include <gtest/gtest.h>

#include <string>

#include "DMR.h"
#include "IOError.h"
#include "MAP.h"
#include "files_fixture.h"
#include "zr/host_api_table.h"
#include "zr/host_records.h"
#include "zrfiles/series.h"
#include "zrsim/host.h"
#include "zrsim/series.h"
#include "zrtest/series_files.h"
#include "zrtest/support.h"

extern "C" {
// Expands each ZR_HOST_API row into a C declaration, so the tests can call host functions such as
// zrCreateMAPForCurrentFMR by their unmangled names. DECLARE_X uses a row's result type and
// parameter list, DECLARE_U declares an int function without parameters, and the other row fields
// go unused.
#define DECLARE_X(row, name, set, result, params, args, neutral) result name params;
#define DECLARE_U(row, name, set) int name();
ZR_HOST_API(DECLARE_X, DECLARE_U)
#undef DECLARE_X
#undef DECLARE_U
}

namespace {

using rivo_test::errorOf;
using rivo_test::printed;
using zrtest::Bytes;

// Takes write(), path() and folder_ from FilesTest, so each test works in its own folder.
class DmrFiles : public rivo_test::FilesTest {};

// A DMR header in the writer's layout: "DisplayVolume:" where an FMR has its linked protocols,
// the five gradient keys and a table of one row per volume.
std::string dmrHeader(const std::string& format = "3", const std::string& dataType = "1") {
  // Three volumes of 2 slices of 4 x 4. The prefix "diff" names the data file diff.dwi. Each table
  // row reads as a direction x y z followed by a b-value.
  return "\n"
         "FileVersion:          3\n"
         "NrOfVolumes:          3\n"
         "NrOfSlices:           2\n"
         "Prefix:               \"diff\"\n"
         "DataStorageFormat:    " +
         format + "\n" + "DataType:             " + dataType +
         "\n"
         "ResolutionX:          4\n"
         "ResolutionY:          4\n"
         "SegmentOffset:        0\n"
         "DisplayVolume:        2\n"
         "ProtocolFile:         none\n"
         "InplaneResolutionX:   2\n"
         "VoxelResolutionVerified: 1\n"
         "\n"
         "FirstDataSourceFile:  scan.dcm\n"
         "\n"
         "GradientDirectionsVerified: NO\n"
         "GradientXDirInterpretation: 1\n"
         "GradientYDirInterpretation: 2\n"
         "GradientZDirInterpretation: 3\n"
         "GradientInformationAvailable: YES\n"
         "0 0 0 0\n"
         "1 0 0 1000\n"
         "0 -0.5 0.5 1000.5\n";
}

TEST_F(DmrFiles, DwiVoxelsLandVolumeByVolumeForBothDataTypes) {
  // DataType 1 stores 16-bit values and DataType 2 floats, and the same checks run for each.
  for (const bool floats : {false, true}) {
    SCOPED_TRACE(floats ? "float" : "16-bit");
    write("d.dmr", dmrHeader("3", floats ? "2" : "1"));
    const Bytes dwi = zrtest::dwiBytes(3, 2, 4, 4, floats);
    // 3 · 2 · 4 · 4 = 96 values, at 2 bytes 192 and at 4 bytes 384.
    ASSERT_EQ(dwi.size(), floats ? 384u : 192u);
    zrtest::WriteFileBytes(path("diff.dwi"), dwi);

    // true reads the voxel data as well as the header.
    DMR dmr(path("d.dmr"), true);
    ASSERT_EQ(dmr.volumes.size(), 3u);
    for (int v = 0; v < 3; ++v)
      for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            ASSERT_EQ(dmr.volumes[v].at(x, y, z), zrtest::seriesStoredValue(v, z, y, x, floats))
                << v << z << y << x;

    // SaveAs renames the prefix after the new header and writes the data byte for byte as read.
    dmr.SaveAs(path("d_undist.dmr"));
    EXPECT_EQ(zrtest::ReadFileBytes(path("d_undist.dwi")), dwi);
    EXPECT_NE(
        zrtest::ReadFileText(path("d_undist.dmr")).find("Prefix:               \"d_undist\"\n"),
        std::string::npos);

    // The stand-in host's reader takes our pair as the same series, gradients included.
    zrfiles::SliceSeries series;
    std::string error;
    // Reads the saved pair with an independent reader, so both formats must agree.
    ASSERT_TRUE(zrfiles::readSeries(path("d_undist.dmr"), zrfiles::SeriesKind::Dmr, series, error))
        << error;
    ASSERT_EQ(series.header.gradients.size(), 3u);
    EXPECT_EQ(series.header.gradients[2], (std::array<float, 4>{0, -0.5f, 0.5f, 1000.5f}));
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < 32; ++i)
        ASSERT_EQ(floats ? series.floats[v][i] : series.words[v][i], dmr.volumes[v][i]);
  }
}

TEST_F(DmrFiles, HeaderWithGradientTableIsWrittenBackUnchanged) {
  write("d.dmr", dmrHeader());
  // false reads the header only, so no volumes are filled.
  DMR dmr(path("d.dmr"), false);
  EXPECT_TRUE(dmr.volumes.empty());
  EXPECT_EQ(dmr.DisplayVolume.value(), 2);
  EXPECT_FALSE(dmr.GradientDirectionsVerified.value());
  EXPECT_TRUE(dmr.GradientInformationAvailable.value());
  ASSERT_EQ(dmr.gradientDirections.size(), 3u);
  EXPECT_EQ(dmr.gradientDirections[1], glm::vec3(1, 0, 0));
  EXPECT_EQ(dmr.gradientValues, (std::vector<float>{0, 1000, 1000.5f}));
  // The printed header must match the input text exactly, gradient table included.
  EXPECT_EQ(printed(dmr), dmrHeader());
  dmr.filename = path("e.dmr");
  dmr.Save();
  EXPECT_EQ(zrtest::ReadFileText(path("e.dmr")), dmrHeader());
  EXPECT_FALSE(zrtest::FileExists(path("diff.dwi")));  // no volumes: the header only

  struct Case {
    const char* what;
    std::string from, to;  // a change of the input
    std::string written;   // what the output then holds in place of `from`
  };
  // Each case replaces `from` with `to` in the input and with `written` in the expected output. In
  // the first case the trailing carriage return is dropped on reading.
  const Case cases[] = {
      {"a lowercase no is read as false and written NO", "GradientDirectionsVerified: NO",
       "GradientDirectionsVerified: no\r", "GradientDirectionsVerified: NO"},
      {"any other word reads as yes", "GradientDirectionsVerified: NO",
       "GradientDirectionsVerified: sure", "GradientDirectionsVerified: YES"},
      {"NO reads no rows and writes none",
       "GradientInformationAvailable: YES\n0 0 0 0\n1 0 0 1000\n0 -0.5 0.5 1000.5\n",
       "GradientInformationAvailable: NO\n", "GradientInformationAvailable: NO\n"},
      {"a table cut short keeps its whole rows", "0 -0.5 0.5 1000.5\n", "", ""},
      {"a row that ends the file is kept", "1000.5\n", "1000.5", "1000.5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string input = dmrHeader(), output = dmrHeader();
    // Both strings start from the same header, so only the one replaced span may differ.
    input.replace(input.find(c.from), c.from.size(), c.to);
    output.replace(output.find(c.from), c.from.size(), c.written);
    write("c.dmr", input);
    EXPECT_EQ(printed(DMR(path("c.dmr"), false)), output);
  }
}

TEST_F(DmrFiles, OtherLayoutsShortDataAndMissingKeysAreRefused) {
  const Bytes dwi = zrtest::dwiBytes(3, 2, 4, 4);
  zrtest::WriteFileBytes(path("diff.dwi"), dwi);
  struct Case {
    const char* what;
    std::string header;
    Bytes data;
    std::string error;
  };
  std::string noFormat = dmrHeader();
  // Erases the whole key line by the length of its written form.
  noFormat.erase(noFormat.find("DataStorageFormat:"),
                 std::string("DataStorageFormat:    3\n").size());
  std::string noVolumes = dmrHeader();
  noVolumes.erase(noVolumes.find("NrOfVolumes:"), std::string("NrOfVolumes:          3\n").size());
  // The short file misses 2 bytes against 3 · 2 · 4 · 4 · 2 = 192.
  const Case cases[] = {
      {"format 2", dmrHeader("2"), dwi, "Can only read DataStorageFormat 3, Not 2"},
      {"no format line", noFormat, dwi,
       "No \"DataStorageFormat:\" line in the header, so the layout of the DWI data is unknown: " +
           path("d.dmr")},
      {"a DWI shorter by one value", dmrHeader(), Bytes(dwi.begin(), dwi.end() - 2),
       "DWI file holds 190 bytes, fewer than its header announces (192): " + path("diff.dwi")},
      {"no NrOfVolumes", noVolumes, dwi,
       "No \"NrOfVolumes:\" line in the header: " + path("d.dmr")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("d.dmr", c.header);
    zrtest::WriteFileBytes(path("diff.dwi"), c.data);
    // Reading with data must throw with exactly the case's text.
    EXPECT_EQ(errorOf<ReadFileError>([&] { DMR(path("d.dmr"), true); }), c.error);
    // The header alone still reads, but SaveAs must throw before writing any file and leave the
    // DWI data as it was.
    DMR header(path("d.dmr"), false);
    EXPECT_THROW(header.SaveAs(path("d_undist.dmr")), ReadFileError);
    EXPECT_FALSE(zrtest::FileExists(path("d_undist.dmr")));
    EXPECT_EQ(zrtest::ReadFileBytes(path("diff.dwi")), c.data);
  }
  std::remove(path("diff.dwi").c_str());
  write("d.dmr", dmrHeader("2"));  // the file is opened before its layout is checked
  EXPECT_EQ(errorOf<OpenFileError>([&] { DMR(path("d.dmr"), true); }),
            "Failed opening for reading: " + path("diff.dwi"));
  // A missing header is reported under its own path.
  EXPECT_EQ(errorOf<OpenFileError>([&] { DMR(path("none.dmr"), true); }),
            "Failed opening for reading: " + path("none.dmr"));
}

TEST_F(DmrFiles, SavesVolumeByVolumeWithTheSharedSixteenBitConversion) {
  write("d.dmr", dmrHeader("1"));  // written in the one layout whatever the header says
  DMR dmr(path("d.dmr"), false);
  // Volume v holds 10v − 2.7 everywhere: −2.7, 7.3, 17.3, stored as the 16-bit values −3, 7, 17.
  for (int v = 0; v < 3; ++v) dmr.volumes.emplace_back(4, 4, 2, 10.0f * v - 2.7f);
  dmr.filename = path("out.dmr");
  dmr.Save();
  const Bytes bytes = zrtest::ReadFileBytes(path("diff.dwi"));
  // 3 volumes of 4 · 4 · 2 values at 2 bytes each.
  ASSERT_EQ(bytes.size(), 192u);
  for (int v = 0; v < 3; ++v)
    EXPECT_EQ(static_cast<int16_t>(zrtest::U16At(bytes, 64 * v + 62)), 10 * v - 3) << v;
  EXPECT_NE(zrtest::ReadFileText(path("out.dmr")).find("DataStorageFormat:    1\n"),
            std::string::npos);

  dmr.filename = path("missing/out.dmr");
  // The message ends in the system's text for the missing folder.
  EXPECT_EQ(errorOf<WriteFileError>([&] { dmr.Save(); }),
            "Cannot Create file: " + path("missing/out.dmr") + ": No such file or directory");
}

TEST_F(DmrFiles, ReadsWhatTheStandInHostWrites) {
  zrsim::Series s;
  s.type = "DMR";
  // 2 volumes of 3 slices of 2 x 3 voxels, stored with x fastest, then y, z and v.
  s.volumes = 2, s.slices = 3, s.dimX = 2, s.dimY = 3;
  for (int v = 0; v < 2; ++v)
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
          s.words.push_back(static_cast<int16_t>(zrtest::seriesValue(v, z, y, x)));
  s.header["DisplayVolume"] = "1";
  s.gradients = {{1, 0, 0, 500}, {0, 1, 0, 1000}};
  ASSERT_TRUE(zrsim::writeSeries(path("host.dmr"), s));
  DMR dmr(path("host.dmr"), true);
  EXPECT_EQ(dmr.DisplayVolume.value(), 1);
  // Each gradient's fourth entry becomes its value.
  EXPECT_EQ(dmr.gradientValues, (std::vector<float>{500, 1000}));
  ASSERT_EQ(dmr.volumes.size(), 2u);
  for (int v = 0; v < 2; ++v)
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
          ASSERT_EQ(dmr.volumes[v].at(x, y, z), zrtest::seriesValue(v, z, y, x));
}

class MapFiles : public rivo_test::FilesTest {};

// What MAP read must equal the layout the test wrote.
void expectReadAs(const MAP& map, const zrtest::MapLayout& layout, bool withData) {
  // Compares every header field with the layout. The kind-two word and the two format-three values
  // must read as 0 when the layout's kind or format does not call for them.
  EXPECT_EQ(map.firstWord, layout.first);
  EXPECT_EQ(map.mapKind, layout.kind());
  EXPECT_EQ(map.sliceCount, layout.slices());
  EXPECT_EQ(map.dimY, layout.dimY);
  EXPECT_EQ(map.dimX, layout.dimX);
  EXPECT_EQ(map.clusterSize, layout.cluster);
  EXPECT_EQ(map.threshold, layout.threshold);
  EXPECT_EQ(map.maximum, layout.maximum);
  EXPECT_EQ(map.kindTwoValue, layout.kind() == 2 ? layout.kindTwoWord : 0);
  EXPECT_EQ(map.reservedValue, layout.reserved);
  EXPECT_EQ(map.formatNumber, layout.format);
  EXPECT_EQ(static_cast<uint32_t>(map.formatThreeValueA),
            layout.format >= 3 ? layout.formatThreeA : 0u);
  EXPECT_EQ(static_cast<uint32_t>(map.formatThreeValueB),
            layout.format >= 3 ? layout.formatThreeB : 0u);
  EXPECT_EQ(map.name, layout.name);
  // Without data the volume must stay 0 x 0 x 0.
  if (!withData) {
    EXPECT_EQ(map.volume.dimensions(), glm::ivec3(0));
    return;
  }
  ASSERT_EQ(map.volume.dimensions(), glm::ivec3(layout.dimX, layout.dimY, layout.slices()));
  const std::size_t plane = static_cast<std::size_t>(layout.dimX) * layout.dimY;
  for (int z = 0; z < layout.slices(); ++z)
    for (int y = 0; y < layout.dimY; ++y)
      for (int x = 0; x < layout.dimX; ++x)
        ASSERT_EQ(const_cast<MAP&>(map).volume.at(x, y, z),
                  layout.values[z * plane + y * layout.dimX + x]);
}

TEST_F(MapFiles, EveryVariantOfTheLayoutReadsAsWritten) {
  struct Case {
    const char* what;
    int first, second, format;
    std::string name;
  };
  // The cases vary the first and second words and the format, from which the layout derives kind
  // and slice count.
  const Case cases[] = {
      {"kind 1, slices from the first word", 10005, 0, 2, "vdm"},
      {"kind 1, slices from the second word", 10005, 7, 2, "vdm"},
      {"kind 2 with its extra word after offset 18", 20002, 0, 2, "t map"},
      {"format 3 with its two further values", 10002, 0, 3, "vdm"},
      {"kind 2 and format 3", 20001, 2, 3, "x"},
      {"an empty name", 10002, 0, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::MapLayout layout;
    layout.first = c.first, layout.second = c.second, layout.format = c.format;
    layout.dimY = 2, layout.dimX = 3, layout.cluster = 17;
    layout.threshold = 1.5f, layout.maximum = -4.25f;
    layout.kindTwoWord = 0xbeef, layout.reserved = 9;
    layout.formatThreeA = 0xfffffffe, layout.formatThreeB = 12345;
    layout.name = c.name;
    // One 16-bit word precedes each slice's floats. The reads above check that it never lands in
    // the voxel data.
    layout.sliceWords.assign(layout.slices(), 0xaaaa);
    zrtest::MapBytes(layout.IndexCoded()).Save(path("m.map"));
    // Each file is read twice, with and without voxel data, and both must give the same header.
    for (const bool withData : {true, false}) {
      const MAP map(path("m.map"), withData);
      EXPECT_EQ(map.filename, path("m.map"));
      expectReadAs(map, layout, withData);
    }
  }
  // The last file written, first word 10002 and second 0, reads back with 2 slices.
  EXPECT_EQ(MAP(path("m.map"), true).sliceCount, 2);

  // 2 slices of 3 x 2 voxels: after the name, 2 + 24 bytes per slice; the first float is voxel
  // (0, 0, 0), the fourth voxel (0, 1, 0).
  zrtest::ByteWriter w;
  // 5 words, 2 floats and 2 words make 22 header bytes; "m" with its terminator adds 2.
  w.U16(10002).U16(0).U16(2).U16(3).U16(0).F32(0).F32(0).U16(0).U16(2).Name("m");
  for (int z = 0; z < 2; ++z) {
    w.U16(z);
    for (int i = 0; i < 6; ++i) w.F32(100.0f * z + i);
  }
  // Each slice takes its 2-byte word plus 6 floats of 4 bytes: 26.
  ASSERT_EQ(w.size(), 22u + 2 + 2 * 26);
  w.Save(path("small.map"));
  MAP small(path("small.map"), true);
  EXPECT_EQ(small.volume.at(0, 0, 0), 0.0f);
  // Voxel (x, y, z) is float y · 3 + x of slice z: (0, 1, 0) gives 3 and (2, 1, 1) gives 100 + 5.
  EXPECT_EQ(small.volume.at(0, 1, 0), 3.0f);
  EXPECT_EQ(small.volume.at(2, 1, 1), 105.0f);

  EXPECT_EQ(errorOf<OpenFileError>([&] { MAP(path("none.map"), true); }),
            "could not open file " + path("none.map"));
}

TEST_F(MapFiles, TruncatedAndOversizedFilesAreRefusedBeforeAllocating) {
  zrtest::MapLayout layout;
  layout.first = 20002, layout.format = 3, layout.dimY = 2, layout.dimX = 3, layout.name = "vdm";
  const zrtest::ByteWriter w = zrtest::MapBytes(layout.IndexCoded());
  // Every cut from 0 bytes to one short of the whole must be refused; the whole file must then
  // read.
  for (std::size_t keep = 0; keep < w.size(); ++keep) {
    SCOPED_TRACE(keep);
    w.Save(path("cut.map"), keep);
    EXPECT_THROW(MAP(path("cut.map"), true), ReadFileError);
  }
  w.Save(path("cut.map"));
  EXPECT_NO_THROW(MAP(path("cut.map"), true));

  // 65535 x 65535 voxels in 200 slices announced by a 100-byte file.
  zrtest::ByteWriter huge;
  // The header announces about 8.6e11 floats, far more than the file holds. The test expects a
  // read error, not an allocation of that size.
  huge.U16(10200).U16(200).U16(65535).U16(65535).U16(0).F32(0).F32(0).U16(0).U16(2).Name("big");
  // Pads the file to exactly 100 bytes.
  huge.Zeros(100 - huge.size());
  huge.Save(path("huge.map"));
  const std::string message = errorOf<ReadFileError>([&] { MAP(path("huge.map"), true); });
  EXPECT_NE(message.find("error reading from binary file"), std::string::npos) << message;
  EXPECT_NE(message.find(path("huge.map")), std::string::npos) << message;
  // Only reading the data is refused.
  EXPECT_EQ(MAP(path("huge.map"), false).dimX, 65535);  // the header alone reads
}

TEST_F(MapFiles, AMapTheStandInHostSavedReadsBackAsItsFirstMap) {
  // Clears host state and points the host at this test's folder before the series is added.
  zrsim::reset();
  zrsim::setWorkdir(folder_.path().string());
  zrsim::Series s;
  s.name = "f.fmr";
  s.volumes = 1, s.slices = 3, s.dimX = 4, s.dimY = 5;
  s.floatData = true;
  s.floats.assign(60, 0.0f);
  // The series is the host's first, index 0.
  ASSERT_EQ(zrsim::addSeries(s), 0);
  // Creates two maps, the second the negation of the first.
  for (float sign : {1.0f, -1.0f}) {
    ASSERT_EQ(zrCreateMAPForCurrentFMR(), 1);
    MAP_Header h;
    float** slices = zrGetMAPOfCurrentFMR(&h);
    ASSERT_NE(slices, nullptr);
    for (int z = 0; z < h.DimZ; ++z)
      for (int i = 0; i < h.DimX * h.DimY; ++i) slices[z][i] = sign * (100.0f * z + i + 0.5f);
    h.Threshold = 1.0f;
    h.Maximum = 5.0f;
    ASSERT_EQ(zrSetMAPParametersOfCurrentFMR(&h), 1);
  }
  // Every map of the run goes into one file, and MAP must read back only the first of them.
  zrsim::setSaveEveryFmrMap(true);
  ASSERT_EQ(zrSaveMAPsOfCurrentFMR(path("a_vdm.map").c_str()), 1);
  const auto held = zrsim::fmrMaps(0);
  ASSERT_EQ(held.size(), 2u);

  MAP map(path("a_vdm.map"), true);
  EXPECT_EQ(map.mapKind, held[0].type);
  EXPECT_EQ(map.threshold, held[0].threshold);
  EXPECT_EQ(map.maximum, held[0].maximum);
  EXPECT_EQ(map.name, held[0].name);
  ASSERT_EQ(map.volume.dimensions(), glm::ivec3(held[0].dimX, held[0].dimY, held[0].slices));
  for (std::size_t i = 0; i < held[0].values.size(); ++i)
    ASSERT_EQ(map.volume[static_cast<int>(i)], held[0].values[i]) << i;
  // The host must record no errors from any call above.
  EXPECT_TRUE(zrsim::errors().empty());
}

}  // namespace
