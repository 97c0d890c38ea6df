// The toolbox's segmentation tools with scripted dialogs through the stand-in host: in-place save
// names, thresholds of FMR documents and VMR volumes, seed growing at the cursor, edge voxels.
#include "segmentation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io_fixture.h"
#include "zrsim/series.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;

// The FMR name comes from FileName, with a final ".fmr" in any letter case replaced by the suffix
// plus ".fmr". Another extension such as ".bak" is kept, with the suffix appended after it. The
// STC name comes from Prefix, with "/" and "\" turned into "_". "/d/" plus 245 characters plus
// "_binary.fmr" makes 259 characters, and 250 plus "_binary" makes 257; both are refused.
TEST_F(FieldmapIO, InPlaceSaveNames) {
  struct Case {
    std::string file, prefix;
    bool ok;
    std::string fmr, stc;
  };
  const Case cases[] = {
      {"/d/run1.fmr", "run1", true, "/d/run1_binary.fmr", "run1_binary"},
      {"/d/RUN.FMR", "RUN", true, "/d/RUN_binary.fmr", "RUN_binary"},
      {"abc", "abc", true, "abc_binary.fmr", "abc_binary"},
      {"/d/x.Fmr", "a/b\\c", true, "/d/x_binary.fmr", "a_b_c_binary"},
      {"/d/run.fmr.bak", "p", true, "/d/run.fmr.bak_binary.fmr", "p_binary"},
      {"/d/" + std::string(245, 'n') + ".fmr", "p", false, "", ""},
      {"/d/run1.fmr", std::string(250, 'p'), false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 20));
    FMR_Header header{};
    ASSERT_TRUE(zr::set_text(header.FileName, c.file));
    ASSERT_TRUE(zr::set_text(header.Prefix, c.prefix));
    // The "unset" values show that a refusal leaves both outputs untouched.
    std::string fmr = "unset", stc = "unset";
    EXPECT_EQ(morvane::inplacesavenames(header, "_binary", fmr, stc), c.ok);
    EXPECT_EQ(fmr, c.ok ? c.fmr : "unset");
    EXPECT_EQ(stc, c.ok ? c.stc : "unset");
    // A refusal writes one log line, and a success writes none.
    EXPECT_EQ(Finish().log.size(), c.ok ? 0u : 1u);
  }
}

// 8 values make a 4 x 1 x 1 series of two volumes. The Prefix header value is stored inside
// quotes.
zrsim::Series Words(const std::string& name, const std::string& prefix,
                    const std::vector<int16_t>& values) {
  zrsim::Series s;
  s.name = name;
  s.volumes = 2;
  s.slices = 1;
  s.dimX = int(values.size() / 2);
  s.dimY = 1;
  s.words = values;
  s.header = {{"Prefix", "\"" + prefix + "\""}};
  return s;
}

std::vector<int16_t> Thresholded(const std::vector<int16_t>& values, int t) {
  std::vector<int16_t> out;
  // The comparison is strict: with t = 50, a value of 50 becomes 0 and 51 becomes 50.
  for (int16_t v : values) out.push_back(v > t ? int16_t(t) : 0);
  return out;
}

TEST_F(FieldmapIO, InPlaceFmrThreshold) {
  const std::vector<int16_t> values = {5, 400, 120, -7, 350, 51, 50, 0};
  struct Case {
    const char* name;
    const char* prefix;
    long long answer;
    int t;
    const char* fmr;
    const char* stc;
  };
  // An answer of 50 gives threshold 50. An answer of 0 leads to threshold 300, as the expected
  // words show. The second case also checks a Prefix with slashes becoming "a_b_c_binary.stc".
  const Case cases[] = {
      {"RUN.FMR", "RUN", 50, 50, "RUN_binary.fmr", "RUN_binary.stc"},
      {"abc", "a/b\\c", 0, 300, "abc_binary.fmr", "a_b_c_binary.stc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(zrsim::addSeries(Words(Path(c.name), c.prefix, values)), 0);
    zrsim::queueAnswer("zrGetIntegerInput", c.answer, "segmentation threshold");
    EXPECT_TRUE(morvane::segmentcurrentfmrbinaryinteractive());
    EXPECT_EQ(zrsim::seriesDocument(0)->words, Thresholded(values, c.t));
    EXPECT_TRUE(zrtest::FileExists(Path(c.fmr)));
    EXPECT_TRUE(zrtest::FileExists(Path(c.stc)));
    const auto run = Finish();
    ASSERT_EQ(run.dialogs.size(), 1u);
    // The dialog offers 100, which is the largest value 400 minus 300, within -16384..16384.
    EXPECT_EQ(run.dialogs[0].numbers, (std::vector<double>{400 - 300, -16384, 16384}));
    ASSERT_EQ(run.boxes.size(), 2u);
    EXPECT_EQ(run.boxes[1],
              "Segmenting succeeded.<BR>Please detach the AMR file to see the effect.");
    EXPECT_NE(
        std::find(run.log.begin(), run.log.end(), "Selected threshold: " + std::to_string(c.t)),
        run.log.end());
  }
  // A Prefix too long with "_binary": refused, nothing changed or saved.
  ASSERT_EQ(zrsim::addSeries(Words(Path("long.fmr"), std::string(250, 'p'), values)), 0);
  zrsim::queueAnswer("zrGetIntegerInput", 50LL, "segmentation threshold");
  EXPECT_FALSE(morvane::segmentcurrentfmrbinaryinteractive());
  EXPECT_EQ(zrsim::seriesDocument(0)->words, values);
  EXPECT_FALSE(zrtest::FileExists(Path("long_binary.fmr")));
  Finish();
  // Once Finish has run, no FMR is current, and the call fails with a single log line.
  EXPECT_FALSE(morvane::segmentcurrentfmrbinaryinteractive());
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Could not get current FMR."});
}

TEST_F(FieldmapIO, PickedFmrThresholdSavedAsBinary) {
  const std::vector<int16_t> values = {5, 400, 120, -7, 350, 51, 50, 0};
  ASSERT_EQ(zrsim::addSeries(Words(Path("run2.fmr"), "run2", values)), 0);
  // The first answer, 0, picks thresholding; the second sets the threshold to 110. This path's
  // threshold dialog ranges over -32768..32768, unlike the in-place one.
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "segment via thresholding");
  zrsim::queueAnswer("zrGetIntegerInput", 110LL, "segmentation threshold");
  EXPECT_TRUE(morvane::segmentcurrentfmrzr2binaryinteractive());
  EXPECT_EQ(zrsim::seriesDocument(0)->words, Thresholded(values, 110));
  EXPECT_TRUE(zrtest::FileExists(Path("run2_binary.fmr")));
  const auto run = Finish();
  ASSERT_EQ(run.dialogs.size(), 2u);
  EXPECT_EQ(run.dialogs[1].numbers, (std::vector<double>{100, -32768, 32768}));
  EXPECT_TRUE(run.errors.empty());
}

// An unversioned VMR file of DimX x 2 x 1 voxels.
void SaveVmr(const std::string& path, const std::vector<int>& voxels) {
  // DimX is half the voxel count, so the volume always has two rows.
  fieldmap_test::WriteVmrFile(path, int(voxels.size() / 2), 2, voxels);
}

std::vector<uint8_t> Voxels(const std::string& path) {
  const std::vector<int> voxels = fieldmap_test::VmrFileVoxels(path);
  return std::vector<uint8_t>(voxels.begin(), voxels.end());
}

TEST_F(FieldmapIO, VmrThresholds) {
  std::vector<int> voxels;
  // The 24 voxels take values between 0 and 199; voxel 1 holds 37, which is checked at the end.
  for (int i = 0; i < 24; ++i) voxels.push_back((i * 37) % 200);
  SaveVmr(Path("anat.vmr"), voxels);
  // The comparison is strict: a voxel becomes the colour only when it is above t, and 0 otherwise.
  auto expect = [&](int t, int color) {
    std::vector<uint8_t> out;
    for (int v : voxels) out.push_back(uint8_t(v > t ? color : 0));
    return out;
  };

  auto record = morvane::readvmr(Path("anat.vmr").c_str(), true);
  // Colour answer 4 gives voxel value 237, logged as "Sky blue".
  zrsim::queueAnswer("zrGetIntegerInput", 50LL, "segmentation threshold");
  zrsim::queueAnswer("zrGetIntegerInput", 4LL, "color for the segmentation");
  ASSERT_TRUE(morvane::segmentcurrentvmrbinaryinteractive(record.get()));
  EXPECT_EQ(Voxels(Path("anat_binary.vmr")), expect(50, 237));
  auto run = Finish();
  EXPECT_NE(std::find(run.log.begin(), run.log.end(), "Threshold: 50\nColor: 237 (Sky blue)"),
            run.log.end());
  // The threshold dialog offers 80 within 0..255.
  EXPECT_EQ(run.dialogs[0].numbers, (std::vector<double>{80, 0, 255}));

  // A cancelled colour menu or a threshold below 1.
  for (const long long t : {50LL, 0LL}) {
    record = morvane::readvmr(Path("anat.vmr").c_str(), true);
    zrsim::queueAnswer("zrGetIntegerInput", t, "segmentation threshold");
    // With threshold 50 the colour menu is cancelled. With threshold 0 a colour is given, yet the
    // call still fails because the threshold is below 1.
    zrsim::queueAnswer("zrGetIntegerInput", t ? std::nullopt : zrsim::Answer(2LL), "color");
    EXPECT_FALSE(morvane::segmentcurrentvmrbinaryinteractive(record.get()));
    EXPECT_EQ(Finish().log.back(), "Procedure canceled.");
  }

  // Without a current VMR the file dialog; 80 for a threshold below 1, 240 for a cancelled menu.
  zrsim::queueAnswer("zrGetOpenFileName", Path("anat.vmr"));
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "segmentation threshold");
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "color");
  ASSERT_TRUE(morvane::segmentvmrbinaryinteractive());
  EXPECT_EQ(Voxels(Path("anat_binary.vmr")), expect(80, 240));
  run = Finish();
  EXPECT_EQ(run.log.front(),
            "Could not get current VMR. Reading from disk... (not big-endian proof)");
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  EXPECT_FALSE(morvane::segmentvmrbinaryinteractive());
  zrsim::queueAnswer("zrGetOpenFileName", Path("anat.vmr"));
  // segmentvmrbinary returns false here, and no error is recorded.
  EXPECT_FALSE(morvane::segmentvmrbinary());
  EXPECT_TRUE(Finish().errors.empty());
  // The input file is never the one written.
  EXPECT_EQ(Voxels(Path("anat.vmr")).size(), 24u);
  // The source file keeps its 24 voxels and its original values.
  EXPECT_EQ(int(Voxels(Path("anat.vmr"))[1]), 37);
}

TEST_F(FieldmapIO, GrowingAtTheCursor) {
  struct Case {
    const char* label;
    int cross[3];
    bool below;
  };
  // Voxel i holds i * 9 in a 3 x 3 x 3 volume, so the centre (index 13) holds 117, the near corner
  // holds 0 and the far corner holds 234.
  const Case cases[] = {{"centre, below", {1, 1, 1}, true},
                        {"corner, above", {0, 0, 0}, false},
                        {"far corner, below", {2, 2, 2}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    zrsim::VMR vmr;
    vmr.dims[0] = vmr.dims[1] = vmr.dims[2] = 3;
    for (int i = 0; i < 27; ++i) vmr.voxels.push_back(uint8_t(i * 9));
    for (int a = 0; a < 3; ++a) vmr.cross[a] = c.cross[a];
    ASSERT_EQ(zrsim::addVMR(vmr), 0);
    // Below 117 at the centre: the face neighbours 36, 90 and 108 become 255, while 126, 144, 198
    // and the centre stay. Above 27 at the corner, only 81 becomes 1. At the far corner, 225, 207
    // and 153 are not below 117, so nothing changes.
    if (c.below)
      morvane::grow3dneg(255, 117);  // the centre holds 117 itself
    else
      morvane::grow3dpos(1, 27);  // a neighbour of the corner holds 27
    std::vector<unsigned char> expected = vmr.voxels;
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          // Only the cursor voxel and its six face neighbours (distance 1 or less) may change; the
          // growth reaches no further.
          const int d =
              std::abs(x - c.cross[0]) + std::abs(y - c.cross[1]) + std::abs(z - c.cross[2]);
          unsigned char& v = expected[size_t((z * 3 + y) * 3 + x)];
          if (d <= 1 && (c.below ? v < 117 : v > 27)) v = c.below ? 255 : 1;
        }
    EXPECT_EQ(zrsim::vmrDocument(0)->voxels, expected);
    EXPECT_TRUE(Finish().errors.empty());
  }
  // After Finish, no VMR is open, so the call only logs.
  morvane::grow3dpos(1, 2);
  EXPECT_EQ(Finish().log, std::vector<std::string>{"No VMR open."});
}

TEST_F(FieldmapIO, EdgeVoxelsOfAVolume) {
  // 12 x 2 x 1 rows: a run in the first row, an empty second row.
  std::vector<int> voxels(24, 0);
  // Row 0 (indices 0 to 11) holds 9 at x = 3..7 and 4 at x = 10; row 1 stays empty.
  for (int x = 3; x <= 7; ++x) voxels[size_t(x)] = 9;
  voxels[10] = 4;
  SaveVmr(Path("head.vmr"), voxels);
  const std::string name = morvane::findedgepixels(Path("head.vmr").c_str());
  EXPECT_EQ(name, Path("head_edges.vmr"));
  std::vector<uint8_t> expected(24, 0);
  expected[3] = 235;   // the first non-zero voxel of row 0
  expected[10] = 235;  // the last non-zero voxel seen, marked at the ends of rows 0 and 1
  EXPECT_EQ(Voxels(name), expected);

  // Through the menu: the file from the dialog, the name logged.
  zrsim::queueAnswer("zrGetIntegerInput", 2LL, "print histogram");
  zrsim::queueAnswer("zrGetOpenFileName", Path("head.vmr"));
  EXPECT_TRUE(morvane::segmentimage(42));
  EXPECT_EQ(Finish().log.back(), "Edges VMR: " + Path("head_edges.vmr"));
}

TEST_F(FieldmapIO, SegmentationMenu) {
  // A cancelled first dialog fails. Answer 1 with no VMR open fails with "No VMR available." Item
  // 43 returns true with a "not yet implemented" line, and item 44 returns false.
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "print histogram");
  EXPECT_FALSE(morvane::segmentimage(31));
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Procedure cancelled."});
  zrsim::queueAnswer("zrGetIntegerInput", 1LL, "print histogram");
  EXPECT_FALSE(morvane::segmentimage(31));
  EXPECT_EQ(Finish().log, (std::vector<std::string>{"No VMR available.", "Procedure cancelled."}));
  zrsim::queueAnswer("zrGetIntegerInput", 2LL, "print histogram");
  EXPECT_TRUE(morvane::segmentimage(43));
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Function not yet implemented"});
  zrsim::queueAnswer("zrGetIntegerInput", 2LL, "print histogram");
  EXPECT_FALSE(morvane::segmentimage(44));

  // The VMR threshold through the menu, then its message.
  zrsim::VMR vmr;
  vmr.name = Path("menu.vmr");
  vmr.dims[0] = 12;
  vmr.dims[1] = 1;
  vmr.dims[2] = 1;
  // With threshold 80, only 90, 200, 81 and 250 lie strictly above it. 80 itself becomes 0, and
  // colour answer 9 writes 255.
  vmr.voxels = {0, 10, 90, 200, 81, 80, 79, 1, 2, 3, 4, 250};
  ASSERT_EQ(zrsim::addVMR(vmr), 0);
  zrsim::queueAnswer("zrGetIntegerInput", 1LL, "print histogram");
  zrsim::queueAnswer("zrGetIntegerInput", 80LL, "segmentation threshold");
  zrsim::queueAnswer("zrGetIntegerInput", 9LL, "color");
  EXPECT_TRUE(morvane::segmentimage(40));
  EXPECT_EQ(Voxels(Path("menu_binary.vmr")),
            (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255}));
  const auto run = Finish();
  // Success ends the log with the message that the file sits beside the original.
  EXPECT_EQ(run.log.back(), "Segmented file was saved to disk in same folder as original file.");
  EXPECT_TRUE(run.errors.empty());
}

}  // namespace
