// FMR and DMR documents, FMR maps and AR maps of the stand-in host, called the way modules
// call them, with header, data and map files written byte by byte by the tests.
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#define ZR_HOST_SERVICES_DECLARE
#include "stand_in_host.h"
#include "zr/host_services.h"
#include "zrfiles/container.h"
#include "zrfiles/npy.h"
#include "zrsim/series.h"
#include "zrtest/series_files.h"

namespace {
namespace fs = std::filesystem;
using zrtest::Bytes;
using zrtest::ByteWriter;

// A value no two voxels of the fixtures share (the test-support library's index coding).
int (&valueAt)(int, int, int, int) = zrtest::seriesValue;

// The notes of the document calls named `call`, in order.
std::vector<std::string> notesOf(const std::string& call) {
  std::vector<std::string> notes;
  for (const auto& record : zrsim::documentCallLog())
    if (record.call == call) notes.push_back(record.note);
  return notes;
}

using zrtest::kOddHeader;
using zrtest::stcBytes;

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
  EXPECT_EQ(h.SliceThickness, 4.0f);       // the in-plane one, not the position's 3.75
  EXPECT_EQ(h.SliceAxisResolution, 4.5f);  // thickness + gap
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
  for (const char* key :
       {"TR", "InterSliceTime", "InplaneResolutionY", "SliceGap", "ProtocolFile", "Slice1CenterZ",
        "PosSliceThickness", "GapThickness", "FirstDataSourceFile", "LeftRightConvention"})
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
  // numpy finds the document's values in the STC.
  ASSERT_TRUE(zrsim::exportNpy("series:1", "dM_values.npy"));
  const auto check =
      zrtest::RunProgram(std::string(ZR_PYTHON3) + " " + zrtest::ShellQuote(ZR_SERIES_CHECK) +
                             " stc dM_values.npy dM.stc",
                         workdir_);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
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

// 3 volumes of 2 slices of 4 x 4 16-bit values, volume by volume, with a gradient table.
TEST_F(Series, ADmrAndItsDwiOpenAndWriteBackTheSameBytes) {
  ByteWriter dwi;
  dwi.Append(zrtest::dwiBytes(3, 2, 4, 4));
  ASSERT_EQ(dwi.size(), 192u);
  const auto header = [](const char* format) {
    return std::string("\nFileVersion: 3\nNrOfVolumes:  3\nNrOfSlices: 2\nPrefix: \"diff\"\n") +
           "DataStorageFormat: " + format +
           "\nDataType: 1\nResolutionX: 4\nResolutionY:\t4\nDisplayVolume: 2\n"
           "GradientDirectionsVerified:    no\nGradientXDirInterpretation: 1\n"
           "GradientInformationAvailable: YES\n0 0 0 0\n1 0 0 1000\n0 -0.5 0.5 1000.5\n";
  };
  zrtest::WriteFileText(folder_ / "d.dmr", header("3"));
  dwi.Save(folder_ / "diff.dwi");
  ASSERT_EQ(zrsim::openSeries("DMR", "d.dmr"), 0) << zrsim::errors()[0];
  EXPECT_EQ(zrGetDocumentType(0), 2);
  const auto series = zrsim::seriesDocument(0);
  ASSERT_TRUE(series);
  ASSERT_EQ(series->words.size(), 96u);
  // The first 64 bytes are volume 0, slice 0 then slice 1; the next 64 volume 1.
  EXPECT_EQ(series->words[16], valueAt(0, 1, 0, 0));
  EXPECT_EQ(series->words[32], valueAt(1, 0, 0, 0));
  EXPECT_EQ(series->words[95], valueAt(2, 1, 3, 3));
  using Row = std::array<float, 4>;
  EXPECT_EQ(series->gradients,
            (std::vector<Row>{{0, 0, 0, 0}, {1, 0, 0, 1000}, {0, -0.5f, 0.5f, 1000.5f}}));
  EXPECT_EQ(series->header.at("DisplayVolume"), "2");
  EXPECT_EQ(series->header.at("GradientDirectionsVerified"), "NO");

  ASSERT_TRUE(zrsim::writeSeries("copy.dmr", *series));
  EXPECT_EQ(zrtest::ReadFileBytes(folder_ / "copy.dwi"), dwi.bytes());
  EXPECT_EQ(zrtest::ReadFileBytes(folder_ / "diff.dwi"), dwi.bytes());
  const std::string text = zrtest::ReadFileText(folder_ / "copy.dmr");
  EXPECT_NE(text.find("DisplayVolume:"), std::string::npos);
  EXPECT_EQ(text.find("NrOfLinkedProtocols:"), std::string::npos);
  EXPECT_NE(text.find("DataStorageFormat:      3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GradientDirectionsVerified: NO\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n0 -0.5 0.5 1000.5\n"), std::string::npos) << text;
  ASSERT_EQ(zrsim::openSeries("DMR", "copy.dmr"), 1);
  EXPECT_EQ(zrsim::seriesDocument(1)->gradients, series->gradients);
  EXPECT_EQ(zrsim::seriesDocument(1)->words, series->words);

  // Another layout is refused with the format's own words.
  zrtest::WriteFileText(folder_ / "d2.dmr", header("2"));
  EXPECT_EQ(zrsim::openSeries("DMR", "d2.dmr"), -1);
  ASSERT_EQ(zrsim::errors().size(), 1u);
  EXPECT_NE(zrsim::errors()[0].find("Can only read DataStorageFormat 3, Not 2"), std::string::npos)
      << zrsim::errors()[0];
}

using zrtest::readMapBytes;

// The steps of a plug-in saving a displacement map: create, get, fill, set, save.
void saveMapLike(float sign, float maximum, const char* path) {
  ASSERT_EQ(zrCreateMAPForCurrentFMR(), 1);
  MAP_Header h;
  float** slices = zrGetMAPOfCurrentFMR(&h);
  ASSERT_NE(slices, nullptr);
  for (int z = 0; z < h.DimZ; ++z)
    for (int i = 0; i < h.DimX * h.DimY; ++i) slices[z][i] = sign * (100.0f * z + i);
  h.MapType = 1;
  h.Threshold = 1.0f;
  h.Maximum = maximum;
  h.Setting28 = 0;
  EXPECT_EQ(zrSetMAPParametersOfCurrentFMR(&h), 1);
  EXPECT_EQ(zrSaveMAPsOfCurrentFMR(path), 1);
}

TEST_F(Series, MapsOfAnFmrAreCreatedFilledInPlaceAndSavedInTheMapLayout) {
  ASSERT_EQ(addFloatFmr("f.fmr", 2, 3, 4, 5), 0);
  ASSERT_EQ(zrCreateMAPForCurrentFMR(), 1);
  MAP_Header h;
  std::memset(&h, 0x7f, sizeof h);
  float** slices = zrGetMAPOfCurrentFMR(&h);
  ASSERT_NE(slices, nullptr);
  EXPECT_EQ(h.DimX, 4);
  EXPECT_EQ(h.DimY, 5);
  EXPECT_EQ(h.DimZ, 3);
  EXPECT_EQ(h.MapType, 1);
  EXPECT_EQ(h.Threshold, 0.0f);
  EXPECT_EQ(h.Maximum, 0.0f);
  EXPECT_EQ(h.ClusterSize, 0);
  for (int z = 0; z < 3; ++z)
    for (int i = 0; i < 20; ++i) EXPECT_EQ(slices[z][i], 0.0f);
  zrDeleteMAPsOfCurrentFMR();
  EXPECT_EQ(zrGetMAPOfCurrentFMR(&h), nullptr);

  saveMapLike(1.0f, 5.0f, "a_vdm.map");
  saveMapLike(-1.0f, 6.0f, "b_vdm.map");
  const auto a = readMapBytes(zrtest::ReadFileBytes(folder_ / "a_vdm.map"));
  const auto b = readMapBytes(zrtest::ReadFileBytes(folder_ / "b_vdm.map"));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].first, 10003);
  EXPECT_EQ(a[0].slices, 3);
  EXPECT_EQ(a[0].dimY, 5);
  EXPECT_EQ(a[0].dimX, 4);
  EXPECT_EQ(a[0].threshold, 1.0f);
  EXPECT_EQ(a[0].maximum, 5.0f);
  EXPECT_EQ(a[0].format, 2);
  EXPECT_EQ(a[0].indices, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(a[0].values[20 + 4 * 2 + 1], 100.0f + 9);  // slice 1, x 1, y 2
  EXPECT_EQ(b[0].values[20 + 9], -109.0f);
  EXPECT_EQ(b[0].maximum, 6.0f);

  // Saving every map: the second file starts with the first map.
  zrsim::setSaveEveryFmrMap(true);
  ASSERT_EQ(zrSaveMAPsOfCurrentFMR("b_all.map"), 1);
  const auto all = readMapBytes(zrtest::ReadFileBytes(folder_ / "b_all.map"));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].values, a[0].values);
  EXPECT_EQ(all[1].values, b[0].values);

  // Loaded onto an FMR of the same dimensions: the file's first map, current.
  ASSERT_EQ(addFloatFmr("g.fmr", 1, 3, 4, 5), 1);
  EXPECT_EQ(zrLoadMAPsToCurrentFMR("b_all.map"), 1);
  slices = zrGetMAPOfCurrentFMR(&h);
  ASSERT_NE(slices, nullptr);
  EXPECT_EQ(h.Maximum, 5.0f);
  EXPECT_EQ(slices[2][19], 219.0f);
  EXPECT_EQ(zrsim::fmrMaps(1).size(), 1u);
  // Other dimensions: nothing is added.
  ASSERT_EQ(addFloatFmr("small.fmr", 1, 3, 4, 4), 2);
  EXPECT_EQ(zrLoadMAPsToCurrentFMR("a_vdm.map"), 0);
  EXPECT_EQ(zrGetMAPOfCurrentFMR(&h), nullptr);
  EXPECT_NE(notesOf("zrLoadMAPsToCurrentFMR").back().find("differ from the FMR's"),
            std::string::npos);
  EXPECT_EQ(zrSaveMAPsOfCurrentFMR("none.map"), 0);
  EXPECT_FALSE(fs::exists(workdir_ / "none.map"));
  EXPECT_TRUE(zrsim::errors().empty());
}

// Map files as other writers lay them out: slice counts from either word, the extra word of
// map type 2, format 3's two further values, an empty name.
TEST_F(Series, MapFilesOfEveryVariantOfTheLayoutLoad) {
  struct Case {
    const char* what;
    int first, second, dimY, dimX, format;
    int slices;  // as the layout's rule gives it
  };
  const Case cases[] = {
      {"slices from the first word", 10005, 0, 2, 3, 2, 5},
      {"slices from the second word", 10005, 7, 2, 3, 2, 7},
      {"map type 2 with its extra word", 20002, 0, 2, 3, 2, 2},
      {"format 3 with two more values", 10002, 2, 2, 3, 3, 2},
      {"format 3 and map type 2", 20001, 1, 3, 2, 4, 1},
  };
  int document = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::MapLayout map;
    map.first = c.first, map.second = c.second, map.dimY = c.dimY, map.dimX = c.dimX;
    map.cluster = 4, map.threshold = 2.5f, map.maximum = 8.0f, map.kindTwoWord = 0xbeef;
    map.format = c.format, map.formatThreeA = 0xffffffff, map.formatThreeB = 12345;
    map.sliceWords.assign(c.slices, 0xaaaa);
    const ByteWriter w = zrtest::MapBytes(map.IndexCoded());
    w.Save(folder_ / "variant.map");
    ASSERT_EQ(addFloatFmr("v.fmr", 1, c.slices, c.dimX, c.dimY), document++);
    ASSERT_EQ(zrLoadMAPsToCurrentFMR("variant.map"), 1) << notesOf("zrLoadMAPsToCurrentFMR").back();
    MAP_Header h;
    float** slices = zrGetMAPOfCurrentFMR(&h);
    ASSERT_NE(slices, nullptr);
    EXPECT_EQ(h.MapType, c.first / 10000);
    EXPECT_EQ(h.DimZ, c.slices);
    EXPECT_EQ(h.ClusterSize, 4);
    EXPECT_EQ(h.Threshold, 2.5f);
    EXPECT_EQ(h.Maximum, 8.0f);
    EXPECT_EQ(slices[0][0], 0.0f);        // voxel (0, 0, 0)
    EXPECT_EQ(slices[0][c.dimX], 10.0f);  // voxel (0, 1, 0)
    EXPECT_EQ(slices[c.slices - 1][c.dimX * c.dimY - 1],
              1000.0f * (c.slices - 1) + 10.0f * (c.dimY - 1) + (c.dimX - 1));
  }
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(Series, ArMapsAreCreatedOverTheBoxGotAndSavedAsTheHostsContainer) {
  AR_VMPs_Header set;
  std::memset(&set, 0, sizeof set);
  set.XStart = 96, set.XEnd = 160, set.YStart = 96, set.YEnd = 160;
  set.ZStart = 113, set.ZEnd = 143, set.Resolution = 3;
  EXPECT_EQ(zrCreateARVMPsForCurrentVMR(1, &set), 0);  // no VMR
  zrsim::addDocument("VMR", "anat.vmr");
  EXPECT_EQ(zrCreateARVMPsForCurrentVMR(0, &set), 0);
  AR_VMP_Header map;
  EXPECT_EQ(zrGetARVMPOfCurrentVMR(0, &map), nullptr);
  ASSERT_GT(zrCreateARVMPsForCurrentVMR(2, &set), 0);
  float* values = zrGetARVMPOfCurrentVMR(1, &map);
  ASSERT_NE(values, nullptr);
  ASSERT_NE(map.MapName, nullptr);
  EXPECT_EQ(map.NrOfValues, 0);
  EXPECT_EQ(zrGetARVMPOfCurrentVMR(2, &map), nullptr);
  values = zrGetARVMPOfCurrentVMR(1, &map);
  std::strcpy(map.MapName, "phasedata");
  const int voxels = 21 * 21 * 10;  // 64 / 3, 64 / 3, 30 / 3
  for (int i = 0; i < voxels; ++i) values[i] = 0.25f * i;
  EXPECT_EQ(zrSaveARVMPsOfCurrentVMR("phase.vmp"), 1);

  zrfiles::Container read;
  std::string error;
  ASSERT_TRUE(zrfiles::readContainer(folder_ / "phase.vmp", read, error)) << error;
  EXPECT_EQ(read.kind, "AR map set");
  EXPECT_EQ(read.fields["box"], (nlohmann::json{96, 160, 96, 160, 113, 143}));
  EXPECT_EQ(read.fields["resolution"], 3);
  EXPECT_EQ(read.fields["names"], (nlohmann::json{"", "phasedata"}));
  const auto& maps = read.arrays.at("maps");
  EXPECT_EQ(maps.shape, (std::vector<std::int64_t>{2, 10, 21, 21}));
  ASSERT_EQ(maps.bytes.size(), 2u * voxels * 4);
  EXPECT_EQ(zrtest::F32At(maps.bytes, 0), 0.0f);
  EXPECT_EQ(zrtest::F32At(maps.bytes, 4 * (voxels + 7)), 0.25f * 7);
  EXPECT_TRUE(zrsim::errors().empty());
}

// Headers, data files and map files that must be refused: a clear failure, no large
// allocation (the sanitizers would stop the test), and every file as it was.
TEST_F(Series, TruncatedAndHostileFilesAreRefusedAndLeftUnchanged) {
  const std::string good =
      "NrOfVolumes: 2\nNrOfSlices: 3\nResolutionX: 4\nResolutionY: 5\nPrefix: \"d\"\n";
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  const Bytes stc = stcBytes(2, 3, 4, 5);
  const Bytes shortStc(stc.begin(), stc.end() - 1);
  const std::string upAndBack = "the Prefix \"../" + folder_.path().filename().string() +
                                "/d\" is not a plain file name in the header's folder";
  struct Case {
    const char* what;
    const char* type;
    std::string header;
    Bytes data;
    const char* error;  // part of the setup error
  };
  const Case cases[] = {
      {"a well-formed pair", "FMR", good, stc, nullptr},
      {"no NrOfVolumes", "FMR", replace("NrOfVolumes: 2\n", ""), stc, "no NrOfVolumes"},
      {"no Prefix", "FMR", replace("Prefix: \"d\"\n", ""), stc, "no Prefix"},
      // The data would be found (the same file), but through a path out of the header's folder.
      {"a Prefix up and back into the folder", "FMR",
       replace("\"d\"", "\"../" + folder_.path().filename().string() + "/d\""), stc, upAndBack.c_str()},
      {"an absolute Prefix", "DMR",
       replace("Prefix: \"d\"",
               "DataStorageFormat: 3\nPrefix: \"" + (folder_ / "d") + "\""),
       stc, "is not a plain file name in the header's folder"},
      {"a Prefix of two dots", "FMR", replace("\"d\"", "\"..\""), stc, "not a plain file name"},
      {"no ResolutionY", "FMR", replace("ResolutionY: 5", "ResolutionZ: 5"), stc, "ResolutionY"},
      {"no slices", "FMR", replace("NrOfSlices: 3", "NrOfSlices: 0"), stc, "at least 1"},
      {"a short STC", "FMR", good, shortStc, "239 bytes"},
      {"a count no file holds", "FMR", replace("NrOfVolumes: 2", "NrOfVolumes: 2147483647"), stc,
       "exceed"},
      {"a count past 32 bits", "FMR", replace("NrOfVolumes: 2", "NrOfVolumes: 4294967298"), stc,
       "not a valid value"},
      {"a word for a number", "FMR", replace("ResolutionX: 4", "ResolutionX: four"), stc,
       "not a valid value"},
      {"a slice timing table longer than the text", "FMR",
       good + "SliceTimingTableSize: 1000000000\n1 2 3\n", stc, "slice timing table"},
      {"a slice timing value that is no number", "FMR", good + "SliceTimingTableSize: 2\n1 x\n",
       stc, "no number"},
      {"a NUL in the header", "FMR", good + std::string(1, '\0'), stc, "NUL"},
      {"a DMR in slice order", "DMR", replace("Prefix", "DataStorageFormat: 1\nPrefix"), stc,
       "Not 1"},
      {"a DMR without its layout", "DMR", good, stc, "Not given"},
      {"a gradient table shorter than the volumes", "DMR",
       good + "DataStorageFormat: 3\nGradientInformationAvailable: YES\n1 0 0 1000\n", stc,
       "gradient table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    zrsim::setWorkdir(workdir_.string());
    const std::string name = std::string("h.") + (c.type == std::string("FMR") ? "fmr" : "dmr");
    const std::string dataName = std::string("d.") + (c.type == std::string("FMR") ? "stc" : "dwi");
    zrtest::WriteFileText(folder_ / name, c.header);
    zrtest::WriteFileBytes(folder_ / dataName, c.data);
    const int index = zrsim::openSeries(c.type, name);
    if (c.error == nullptr) {
      EXPECT_EQ(index, 0);
      continue;
    }
    EXPECT_EQ(index, -1);
    EXPECT_EQ(zrGetNumberOfDocsInWorkspace(), 0);
    ASSERT_EQ(zrsim::errors().size(), 1u);
    EXPECT_NE(zrsim::errors()[0].find(c.error), std::string::npos) << zrsim::errors()[0];
    EXPECT_EQ(zrtest::ReadFileText(folder_ / name), c.header);
    EXPECT_EQ(zrtest::ReadFileBytes(folder_ / dataName), c.data);
  }

  // Map files against an FMR of 3 slices of 4 x 5.
  ByteWriter head;
  head.U16(10003).U16(3).U16(5).U16(4).U16(0).F32(0).F32(0).U16(0).U16(2).Name("m");
  ByteWriter whole = head;
  for (int z = 0; z < 3; ++z) whole.U16(z).Fill(0, 80);
  ByteWriter huge;
  huge.U16(10003).U16(3).U16(65535).U16(65535).U16(0).F32(0).F32(0).U16(0).U16(2).Name("");
  huge.Fill(0, 100);
  ByteWriter noNul;
  noNul.U16(10003).U16(3).U16(5).U16(4).U16(0).F32(0).F32(0).U16(0).U16(2).Fill('n', 5000);
  const struct {
    const char* what;
    Bytes bytes;
    const char* note;
  } maps[] = {
      {"an empty file", {}, "no map"},
      {"a header cut short", Bytes(head.bytes().begin(), head.bytes().begin() + 12), "header"},
      {"data cut short", Bytes(whole.bytes().begin(), whole.bytes().end() - 1), "needs"},
      {"dimensions no file holds", huge.bytes(), "needs"},
      {"a name without its end", noNul.bytes(), "header"},
      {"a second map cut short",
       [&] {
         Bytes b = whole.bytes();
         b.insert(b.end(), head.bytes().begin(), head.bytes().end());
         return b;
       }(),
       "map 1"},
  };
  zrsim::reset();
  zrsim::setWorkdir(workdir_.string());
  ASSERT_EQ(addFloatFmr("f.fmr", 1, 3, 4, 5), 0);
  zrtest::WriteFileBytes(folder_ / "m.map", whole.bytes());
  EXPECT_EQ(zrLoadMAPsToCurrentFMR("m.map"), 1);  // the well-formed file loads
  zrDeleteMAPsOfCurrentFMR();
  for (const auto& m : maps) {
    SCOPED_TRACE(m.what);
    zrtest::WriteFileBytes(folder_ / "m.map", m.bytes);
    EXPECT_EQ(zrLoadMAPsToCurrentFMR("m.map"), 0);
    EXPECT_NE(notesOf("zrLoadMAPsToCurrentFMR").back().find(m.note), std::string::npos)
        << notesOf("zrLoadMAPsToCurrentFMR").back();
    EXPECT_TRUE(zrsim::fmrMaps(0).empty());
    EXPECT_EQ(zrtest::ReadFileBytes(folder_ / "m.map"), m.bytes);
  }
  EXPECT_TRUE(zrsim::errors().empty());
}

// Values a MAP file cannot hold refuse the save and leave no file.
TEST_F(Series, AMapTheLayoutCannotHoldIsNotSaved) {
  ASSERT_EQ(addFloatFmr("f.fmr", 1, 3, 4, 5), 0);
  ASSERT_EQ(zrCreateMAPForCurrentFMR(), 1);
  MAP_Header h;
  ASSERT_NE(zrGetMAPOfCurrentFMR(&h), nullptr);
  for (int type : {7, -1}) {
    SCOPED_TRACE(type);
    h.MapType = type;
    zrSetMAPParametersOfCurrentFMR(&h);
    EXPECT_EQ(zrSaveMAPsOfCurrentFMR("bad.map"), 0);
    EXPECT_FALSE(fs::exists(workdir_ / "bad.map"));
  }
  h.MapType = 6;  // 60003 still fits the first word
  zrSetMAPParametersOfCurrentFMR(&h);
  EXPECT_EQ(zrSaveMAPsOfCurrentFMR("six.map"), 1);
  EXPECT_EQ(zrtest::U16At(zrtest::ReadFileBytes(folder_ / "six.map"), 0), 60003);
}

// The failure list reaches the map creation and the FFT service's allocation: a plug-in's
// checks of the null that follows can be driven.
TEST_F(Series, SwitchedOffMapCreationLeavesNoMapAndTheFftAllocationFailsOnce) {
  ASSERT_EQ(addFloatFmr("f.fmr"), 0);
  ASSERT_TRUE(zrsim::failHostFunction("zrCreateMAPForCurrentFMR"));
  EXPECT_EQ(zrDeleteMAPsOfCurrentFMR(), 1);
  EXPECT_EQ(zrCreateMAPForCurrentFMR(), 0);
  MAP_Header h;
  EXPECT_EQ(zrGetMAPOfCurrentFMR(&h), nullptr);
  EXPECT_EQ(zrSaveMAPsOfCurrentFMR("rCBF.map"), 0);
  EXPECT_FALSE(fs::exists(workdir_ / "rCBF.map"));

  ASSERT_TRUE(zrsim::failHostFunction("zr_fftwf_malloc", 0));
  const int n[3] = {2, 3, 4};
  const std::size_t real = 2 * 3 * 4, complex = 2 * 3 * (4 / 2 + 1);
  EXPECT_EQ(zr_fftwf_malloc(real * sizeof(float)), nullptr);
  auto* in = static_cast<float*>(zr_fftwf_malloc(real * sizeof(float)));
  auto* out = static_cast<zr_fftwf_complex*>(zr_fftwf_malloc(complex * sizeof(zr_fftwf_complex)));
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  const auto failed = zrsim::failedCalls();
  ASSERT_GE(failed.size(), 2u);
  EXPECT_EQ(failed.back().call, "zr_fftwf_malloc");
  EXPECT_EQ(failed.back().callNumber, 1);
  // The service works after its one failure: a forward and a backward transform give the
  // input back times the number of values (the transforms are unnormalised).
  zr_fftwf_plan forward = zr_fftwf_plan_dft_r2c_3d(n[0], n[1], n[2], in, out, 64);
  zr_fftwf_plan backward = zr_fftwf_plan_dft_c2r_3d(n[0], n[1], n[2], out, in, 64);
  for (std::size_t i = 0; i < real; ++i) in[i] = std::sin(0.7f * i) + 0.1f * i;
  std::vector<float> original(in, in + real);
  zr_fftwf_execute(forward);
  double sum = 0;
  for (float v : original) sum += v;
  EXPECT_NEAR(out[0][0], sum, 1e-4);  // the zero-frequency term
  zr_fftwf_execute(backward);
  for (std::size_t i = 0; i < real; ++i) EXPECT_NEAR(in[i], real * original[i], 1e-3) << i;
  zr_fftwf_destroy_plan(forward);
  zr_fftwf_destroy_plan(backward);
  zr_fftwf_free(in);
  zr_fftwf_free(out);
}

}  // namespace
