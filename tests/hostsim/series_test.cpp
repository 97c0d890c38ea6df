// FMR and DMR documents, FMR maps and AR maps of the stand-in host, called the way modules
// call them, with header, data and map files written byte by byte by the tests.
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "stand_in_host.h"
#include "zrfiles/container.h"
#include "zrfiles/npy.h"
#include "zrsim/series.h"

namespace {
namespace fs = std::filesystem;
using zrtest::ByteWriter;
using zrtest::Bytes;

// A value no two voxels of the fixtures share: volume, slice, row and column in its digits.
int valueAt(int v, int z, int y, int x) {
  return 1000 * v + 100 * z + 10 * y + x - 2000;  // negative ones too
}

// The notes of the document calls named `call`, in order.
std::vector<std::string> notesOf(const std::string& call) {
  std::vector<std::string> notes;
  for (const auto& record : zrsim::documentCallLog())
    if (record.call == call) notes.push_back(record.note);
  return notes;
}

// A header in the layout of the format's own writer, with the spacing a user's editor leaves:
// tabs, runs of blanks, no DataType line, a quoted Prefix.
const char* const kOddHeader =
    "\n"
    "FileVersion:\t\t5\n"
    "NrOfVolumes:   2\n"
    "NrOfSlices:\t3\n"
    "NrOfSkippedVolumes:  0\n"
    "Prefix:              \"run1\"   \r\n"
    "DataStorageFormat:     1\n"
    "TR:                   2000\n"
    "InterSliceTime:  \t 666\n"
    "TimeResolutionVerified:   1\n"
    "TE:  30\n"
    "ResolutionX:          4\n"
    "ResolutionY:          5\n"
    "LoadAMRFile:          \"<none>\"\n"
    "NrOfLinkedProtocols:  1\n"
    "ProtocolFile:         run1.prt\n"
    "InplaneResolutionX:   3.5\n"
    "InplaneResolutionY:   3.25\n"
    "SliceThickness:       4\n"
    "SliceGap:             0.5\n"
    "VoxelResolutionVerified: 1\n"
    "\n"
    "PositionInformationFromImageHeaders\n"
    "\n"
    "PosInfosVerified:     1\n"
    "CoordinateSystem:     1\n"
    "Slice1CenterX:        -1.5\n"
    "Slice1CenterY:        2.5\n"
    "Slice1CenterZ:        -30\n"
    "SliceNCenterX:        -1.5\n"
    "SliceNCenterY:        2.5\n"
    "SliceNCenterZ:        -21\n"
    "RowDirX:              1\n"
    "RowDirY:              0\n"
    "RowDirZ:              0\n"
    "ColDirX:              0\n"
    "ColDirY:              -1\n"
    "ColDirZ:              0\n"
    "NRows:                5\n"
    "NCols:                4\n"
    "FoVRows:              16.25\n"
    "FoVCols:              14\n"
    "SliceThickness:       3.75\n"
    "GapThickness:         0.25\n"
    "\n\n"
    "NrOfPastSpatialTransformations: 0\n"
    "\n\n"
    "LeftRightConvention:  1\n"
    "\n\n"
    "FirstDataSourceFile:  scan.dcm\n"
    "\n"
    "MultibandSequence:    0\n"
    "\n"
    "SliceTimingTableSize: 3\n"
    "0\n"
    "666.5\n"
    "1333\n";

// The 240 bytes of 2 volumes of 3 slices of 4 x 5 16-bit values, slice by slice, written
// independently of the host's writer.
Bytes stcBytes(int volumes, int slices, int dimX, int dimY) {
  ByteWriter w;
  for (int z = 0; z < slices; ++z)
    for (int v = 0; v < volumes; ++v)
      for (int y = 0; y < dimY; ++y)
        for (int x = 0; x < dimX; ++x) w.I16(valueAt(v, z, y, x));
  return w.bytes();
}

// Reads the header's tokens by position as the fieldmap plug-in's probe does: the first key
// and FileVersion, NrOfVolumes, NrOfSlices, NrOfSkippedVolumes, Prefix, then DataStorageFormat,
// DataType, TR, InterSliceTime, TimeResolutionVerified, TE, from version 4 on
// SliceAcquisitionOrder and its flag, then ResolutionX and ResolutionY.
struct Probe {
  int volumes = 0, slices = 0, dataType = 0, dimX = 0, dimY = 0;
};
Probe probeByPosition(const std::string& path) {
  std::istringstream in(zrtest::ReadFileText(path));
  std::string key, word;
  Probe p;
  int version = 0, skipped = 0, ignored = 0;
  in >> key >> version;
  if (key[0] == 'N' || key[0] == 'n') version = 1;
  in >> key >> p.volumes >> key >> p.slices >> key >> skipped >> key >> word;
  in >> key >> ignored >> key >> p.dataType;
  for (int i = 0; i < 4 + (version >= 4 ? 2 : 0); ++i) in >> key >> ignored;
  in >> key >> p.dimX >> key >> p.dimY;
  return p;
}

class Series : public StandInHost {
 protected:
  // Writes a header and its data file into the work folder and opens them as a document.
  int openFmr(const std::string& name, const std::string& header, const Bytes& data,
              const std::string& dataName) {
    zrtest::WriteFileText(folder_ / name, header);
    zrtest::WriteFileBytes(folder_ / dataName, data);
    return zrsim::openSeries("FMR", name);
  }

  // An FMR of float values made from values, current.
  int addFloatFmr(const std::string& name, int volumes = 2, int slices = 3, int dimX = 4,
                  int dimY = 5) {
    zrsim::Series s;
    s.name = name;
    s.volumes = volumes;
    s.slices = slices;
    s.dimX = dimX;
    s.dimY = dimY;
    s.floatData = true;
    for (int v = 0; v < volumes; ++v)
      for (int z = 0; z < slices; ++z)
        for (int y = 0; y < dimY; ++y)
          for (int x = 0; x < dimX; ++x) s.floats.push_back(0.5f * valueAt(v, z, y, x));
    return zrsim::addSeries(s);
  }
};

TEST_F(Series, AnFmrAndItsStcOpenWithTheRecordAndPerVolumeArraysInPlace) {
  const Bytes stc = stcBytes(2, 3, 4, 5);
  ASSERT_EQ(stc.size(), 240u);
  ASSERT_EQ(openFmr("a.fmr", kOddHeader, stc, "run1.stc"), 0);
  ASSERT_TRUE(zrsim::errors().empty()) << zrsim::errors()[0];

  FMR_Header h;
  ASSERT_EQ(zrGetHeaderOfCurrentFMR(&h), 1);
  EXPECT_EQ(fs::path(h.FileName), workdir_ / "a.fmr");
  EXPECT_EQ(h.NrOfVolumes, 2);
  EXPECT_EQ(h.NrOfSlices, 3);
  EXPECT_EQ(h.ResolutionX, 4);
  EXPECT_EQ(h.ResolutionY, 5);
  EXPECT_EQ(h.InplaneResolutionX, 3.5f);
  EXPECT_EQ(h.InplaneResolutionY, 3.25f);
  EXPECT_EQ(h.SliceThickness, 4.0f);           // the in-plane one, not the position's 3.75
  EXPECT_EQ(h.SliceAxisResolution, 4.5f);      // thickness + gap
  EXPECT_EQ(h.TR, 2000);
  EXPECT_EQ(h.TE, 30);
  EXPECT_EQ(h.InterSliceTime, 666);
  EXPECT_EQ(h.VoxelResolutionVerified, 1);
  EXPECT_EQ(h.DataType, 1);  // no DataType line: 16-bit
  EXPECT_STREQ(h.Prefix, "run1");
  EXPECT_STREQ(h.LinkedFileName, "run1.prt");
  EXPECT_STREQ(h.AMRFileName, "\"<none>\"");  // as written

  EXPECT_EQ(zrGetSTCFloatDataOfCurrentFMR(), nullptr);
  short** volumes = zrGetSTCIntDataOfCurrentFMR();
  ASSERT_NE(volumes, nullptr);
  EXPECT_EQ(static_cast<void*>(zrGetSTCDataOfCurrentFMR()), static_cast<void*>(volumes));
  for (int v = 0; v < 2; ++v)
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x)
          ASSERT_EQ(volumes[v][x + 4 * (y + 5 * z)], valueAt(v, z, y, x)) << v << z << y << x;

  FMR_ScannerPosition_Header p;
  std::memset(&p, 0xff, sizeof p);
  ASSERT_EQ(zrGetScannerPositionHeaderOfCurrentFMR(&p), 1);
  EXPECT_EQ(p.PosInfosVerified, 1);
  EXPECT_EQ(p.CoordinateSystem, 1);
  EXPECT_EQ(p.Slice1CenterX, -1.5f);
  EXPECT_EQ(p.Slice1CenterZ, -30.0f);
  EXPECT_EQ(p.SliceNCenterZ, -21.0f);
  EXPECT_EQ(p.ColDirY, -1.0f);
  EXPECT_EQ(p.NRows, 5);
  EXPECT_EQ(p.NCols, 4);
  EXPECT_EQ(p.FoVRows, 16.25f);
  EXPECT_EQ(p.SliceThickness, 3.75f);
  EXPECT_EQ(p.GapThickness, 0.25f);

  const auto series = zrsim::seriesDocument(0);
  ASSERT_TRUE(series);
  EXPECT_EQ(series->sliceTiming, (std::vector<float>{0.0f, 666.5f, 1333.0f}));

  // Written in place, saved under its own names: the STC is the test's bytes again, with the
  // first value changed.
  volumes[0][0] = static_cast<short>(valueAt(0, 0, 0, 0));
  ASSERT_EQ(zrSaveFMRAndSTC("a.fmr", "run1"), 1) << notesOf("zrSaveFMRAndSTC").back();
  EXPECT_EQ(zrtest::ReadFileBytes(folder_ / "run1.stc"), stc);
  volumes[1][4 * 5 * 2] = 7;  // volume 1, slice 2, first voxel
  ASSERT_EQ(zrSaveFMRAndSTC("a.fmr", "run1"), 1);
  Bytes changed = stc;
  const std::size_t at = (2 * 2 + 1) * 40;  // slice 2 of volume 1
  changed[at] = 7;
  changed[at + 1] = 0;
  EXPECT_EQ(zrtest::ReadFileBytes(folder_ / "run1.stc"), changed);

  // The saved header reads back with the same values, table and position.
  ASSERT_EQ(zrsim::openSeries("FMR", "a.fmr"), 1);
  const auto again = zrsim::seriesDocument(1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->words, zrsim::seriesDocument(0)->words);
  EXPECT_EQ(again->sliceTiming, series->sliceTiming);
  for (const char* key : {"TR", "InterSliceTime", "InplaneResolutionY", "SliceGap", "ProtocolFile",
                          "Slice1CenterZ", "PosSliceThickness", "GapThickness",
                          "FirstDataSourceFile", "LeftRightConvention"})
    EXPECT_EQ(again->header.at(key), series->header.at(key)) << key;
  EXPECT_EQ(again->header.at("FileVersion"), "6");
  EXPECT_EQ(again->header.at("DataType"), "1");
}

TEST_F(Series, WithoutAnFmrEveryRowGivesItsFailureValue) {
  FMR_Header h;
  MAP_Header m;
  FMR_ScannerPosition_Header p;
  auto none = [&] {
    EXPECT_EQ(zrGetHeaderOfCurrentFMR(&h), 0);
    EXPECT_EQ(zrSetHeaderOfCurrentFMR(&h), 0);
    EXPECT_EQ(zrGetSTCFloatDataOfCurrentFMR(), nullptr);
    EXPECT_EQ(zrGetSTCIntDataOfCurrentFMR(), nullptr);
    EXPECT_EQ(zrGetSTCDataOfCurrentFMR(), nullptr);
    EXPECT_EQ(zrGetScannerPositionHeaderOfCurrentFMR(&p), 0);
    EXPECT_EQ(zrSaveFMRAndSTC("x.fmr", "x"), 0);
    EXPECT_EQ(zrCreateMAPForCurrentFMR(), 0);
    EXPECT_EQ(zrGetMAPOfCurrentFMR(&m), nullptr);
  };
  none();  // an empty workspace
  zrsim::addDocument("VMR");
  none();  // a VMR current
  EXPECT_TRUE(zrsim::errors().empty());
  EXPECT_FALSE(fs::exists(workdir_ / "x.fmr"));
  // A document given by its type alone is one zero voxel of 16-bit data.
  zrsim::addDocument("FMR", "empty.fmr");
  ASSERT_EQ(zrGetHeaderOfCurrentFMR(&h), 1);
  EXPECT_EQ(h.NrOfVolumes * h.NrOfSlices * h.ResolutionX * h.ResolutionY, 1);
  ASSERT_NE(zrGetSTCIntDataOfCurrentFMR(), nullptr);
  EXPECT_EQ(zrGetSTCIntDataOfCurrentFMR()[0][0], 0);
}

TEST_F(Series, FloatDataComeFromTheFloatGetterAndSetKeepsTheShape) {
  ASSERT_EQ(addFloatFmr("f.fmr"), 0);
  FMR_Header h;
  ASSERT_EQ(zrGetHeaderOfCurrentFMR(&h), 1);
  EXPECT_EQ(h.DataType, 2);
  EXPECT_EQ(zrGetSTCIntDataOfCurrentFMR(), nullptr);
  float** volumes = zrGetSTCFloatDataOfCurrentFMR();
  ASSERT_NE(volumes, nullptr);
  EXPECT_EQ(static_cast<void*>(zrGetSTCDataOfCurrentFMR()), static_cast<void*>(volumes));
  EXPECT_EQ(volumes[1][4 * 5 * 2 + 4 * 3 + 1], 0.5f * valueAt(1, 2, 3, 1));

  // A set stores the named values; volumes, resolutions, slices and data type stay (noted).
  h.NrOfVolumes = 9;
  h.ResolutionX = 64;
  h.DataType = 1;
  h.TR = 1500;
  h.InplaneResolutionX = 2.0f;
  h.SliceThickness = 2.5f;
  h.SliceAxisResolution = 3.0f;
  h.StorageCode = 3;
  ASSERT_TRUE(zr::set_text(h.Prefix, "renamed"));
  ASSERT_TRUE(zr::set_text(h.LinkedFileName, "<none>"));
  ASSERT_TRUE(zr::set_text(h.AMRFileName, "\"<none>\""));
  EXPECT_EQ(zrSetHeaderOfCurrentFMR(&h), 1);
  FMR_Header after;
  ASSERT_EQ(zrGetHeaderOfCurrentFMR(&after), 1);
  EXPECT_EQ(after.NrOfVolumes, 2);
  EXPECT_EQ(after.ResolutionX, 4);
  EXPECT_EQ(after.DataType, 2);
  EXPECT_EQ(after.TR, 1500);
  EXPECT_EQ(after.InplaneResolutionX, 2.0f);
  EXPECT_EQ(after.SliceThickness, 2.5f);
  EXPECT_FLOAT_EQ(after.SliceAxisResolution, 3.0f);
  EXPECT_EQ(after.StorageCode, 3);
  EXPECT_STREQ(after.Prefix, "renamed");
  EXPECT_STREQ(after.LinkedFileName, "<none>");
  EXPECT_STREQ(after.AMRFileName, "\"<none>\"");
  EXPECT_NE(notesOf("zrSetHeaderOfCurrentFMR").back().find("are not changed by a set"),
            std::string::npos);
  EXPECT_EQ(zrGetSTCFloatDataOfCurrentFMR(), volumes);  // the same host arrays
}

TEST_F(Series, SavingRenamesTheDocumentWhichIsFoundByItsNewName) {
  zrsim::addDocument("VMR", "anat.vmr");
  ASSERT_EQ(addFloatFmr("input.fmr"), 1);
  float** volumes = zrGetSTCFloatDataOfCurrentFMR();
  volumes[0][0] = -2.75f;
  fs::create_directory(workdir_ / "out");
  const std::string stem = (workdir_ / "out" / "run1_b0").string();
  // A stem with its folder (as the 16-bit road passes it) and a bare name (the float road).
  ASSERT_EQ(zrSaveFMRAndSTC("out/run1_b0.fmr", stem.c_str()), 1);
  ASSERT_EQ(zrSaveFMRAndSTC("dM.fmr", "dM"), 1);
  EXPECT_TRUE(fs::exists(workdir_ / "out" / "run1_b0.stc"));

  // Found by the name as passed, the way a plug-in looks for it.
  int found = -1;
  for (int i = 0; i < zrGetNumberOfDocsInWorkspace(); ++i) {
    zrSetAsCurrentDocument(i);
    FMR_Header h;
    if (zrGetDocumentType(i) == 1 && zrGetHeaderOfCurrentFMR(&h) == 1 &&
        std::strcmp(h.FileName, "dM.fmr") == 0)
      found = i;
  }
  EXPECT_EQ(found, 1);
  zrSetAsCurrentDocument(1);
  FMR_Header h;
  ASSERT_EQ(zrGetHeaderOfCurrentFMR(&h), 1);
  EXPECT_STREQ(h.Prefix, "dM");

  // A reader taking tokens by position finds dimensions and data type; the file says the
  // layout it holds while the record keeps what the plug-in set.
  h.StorageCode = 3;
  zrSetHeaderOfCurrentFMR(&h);
  ASSERT_EQ(zrSaveFMRAndSTC("dM.fmr", "dM"), 1);
  const Probe probe = probeByPosition(folder_ / "dM.fmr");
  EXPECT_EQ(probe.volumes, 2);
  EXPECT_EQ(probe.slices, 3);
  EXPECT_EQ(probe.dataType, 2);
  EXPECT_EQ(probe.dimX, 4);
  EXPECT_EQ(probe.dimY, 5);
  const std::string text = zrtest::ReadFileText(folder_ / "dM.fmr");
  EXPECT_NE(text.find("DataStorageFormat:      1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Prefix:                 \"dM\"\n"), std::string::npos) << text;
  for (int code : {3, 2}) {
    h.StorageCode = code;
    zrSetHeaderOfCurrentFMR(&h);
    ASSERT_EQ(zrSaveFMRAndSTC("dM.fmr", "dM"), 1);
    FMR_Header kept;
    zrGetHeaderOfCurrentFMR(&kept);
    EXPECT_EQ(kept.StorageCode, code);
    EXPECT_EQ(zrsim::seriesDocument(1)->header.at("DataStorageFormat"), "1");
  }
  const Bytes stc = zrtest::ReadFileBytes(folder_ / "dM.stc");
  ASSERT_EQ(stc.size(), 2u * 3 * 4 * 5 * 4);
  EXPECT_EQ(zrtest::F32At(stc, 0), -2.75f);
  // Slice 0 of volume 1 follows slice 0 of volume 0.
  EXPECT_EQ(zrtest::F32At(stc, 80), 0.5f * valueAt(1, 0, 0, 0));
}

TEST_F(Series, ASaveThatWouldOverwriteAnotherDocumentsDataGivesZero) {
  ASSERT_EQ(addFloatFmr("first.fmr"), 0);
  ASSERT_EQ(addFloatFmr("second.fmr"), 1);
  zrtest::WriteFileText(folder_ / "other.fmr", "Prefix: \"taken\"\nNrOfVolumes: 1\n");
  fs::create_directory(workdir_ / "sub");
  const std::string longStc(sizeof(FMR_Header::Prefix), 's');
  const std::string longFmr(sizeof(FMR_Header::FileName), 'f');
  struct Case {
    const char* what;
    std::string fmr, stc;
  };
  const Case cases[] = {
      {"STC in another folder", "mine.fmr", "sub/mine"},
      {"STC in another folder given as a path", "mine.fmr", (workdir_ / "sub" / "mine").string()},
      {"no STC name", "mine.fmr", ""},
      {"only a folder", "mine.fmr", "sub/"},
      {"STC name too long", "mine.fmr", longStc},
      {"FMR name too long", longFmr + ".fmr", "mine"},
      {"the file of another open document", "first.fmr", "mine"},
      {"the STC of another open document", "mine.fmr", "first"},
      {"the STC an .fmr file in the folder names", "mine.fmr", "taken.stc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = folder_.Files();
    EXPECT_EQ(zrSaveFMRAndSTC(c.fmr.c_str(), c.stc.c_str()), 0);
    EXPECT_EQ(folder_.Files(), before);
    EXPECT_FALSE(notesOf("zrSaveFMRAndSTC").back().empty());
  }
  EXPECT_TRUE(zrsim::errors().empty());
  EXPECT_EQ(zrsim::documents()[1].name, (workdir_ / "second.fmr").string());

  // Two steps of one pipeline saving under the fixed name "undistorted": the second would
  // turn the first step's header into a view of the second step's values.
  float** volumes = zrGetSTCFloatDataOfCurrentFMR();
  ASSERT_EQ(zrSaveFMRAndSTC("x_b0.fmr", "undistorted"), 1);
  const Bytes first = zrtest::ReadFileBytes(folder_ / "undistorted.stc");
  volumes[0][0] = 99.0f;
  EXPECT_EQ(zrSaveFMRAndSTC("x_undistort.fmr", "undistorted"), 0);
  EXPECT_NE(notesOf("zrSaveFMRAndSTC").back().find("x_b0.fmr"), std::string::npos);
  EXPECT_EQ(zrtest::ReadFileBytes(folder_ / "undistorted.stc"), first);
  EXPECT_FALSE(fs::exists(workdir_ / "x_undistort.fmr"));
  // Saving again under its own names is no overwrite of another's data.
  EXPECT_EQ(zrSaveFMRAndSTC("x_b0.fmr", "undistorted"), 1);
}

}  // namespace
