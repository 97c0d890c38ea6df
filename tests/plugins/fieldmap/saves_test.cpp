// Results stored into the current FMR document and saved through the stand-in host: 16-bit
// stores truncated and saturated, the rescale above 16384, float stores, the AMR link, the
// names the host receives, and refusals that leave the document and the disk untouched.
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "datahandler.h"
#include "fieldmapio.h"
#include "io_fixture.h"
#include "zrsim/series.h"

namespace {

using fieldmap_test::FieldmapIO;
using morvane::datahandler;

// Feeds the NaN case below, whose stored value is expected to be 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a 3 x 2 x 1 FMR series named "run1.fmr" in which every value is 9, held in floats or in
// 16-bit words. The refusal tests compare against these 9s to show that nothing was written.
zrsim::Series Document(bool floatData, int volumes = 1) {
  zrsim::Series s;
  s.name = "run1.fmr";
  s.volumes = volumes;
  s.slices = 1;
  s.dimX = 3;
  s.dimY = 2;
  s.floatData = floatData;
  if (floatData)
    s.floats.assign(6 * volumes, 9.0f);
  else
    s.words.assign(6 * volumes, 9);
  return s;
}

// A 3 x 2 x 1 image of nt volumes owning the values.
void Fill(datahandler<double>& image, const std::vector<double>& values, int nt = 1) {
  image.nx = 3;
  image.ny = 2;
  image.nz = 1;
  image.nt = nt;
  // nvox comes from the vector's length, not from nx * ny * nt. A caller can therefore size the
  // vector for other dimensions and overwrite nx, ny and nt afterwards, as
  // RefusedSavesWriteNothing does.
  image.nvox = static_cast<std::int64_t>(values.size());
  image.allocatedata(image.nvox);
  std::copy(values.begin(), values.end(), image.data);
}

// Keeps the logged host calls whose function name matches, in the order of the log.
std::vector<zrsim::DocumentCall> Calls(const std::string& name) {
  std::vector<zrsim::DocumentCall> found;
  for (const auto& call : zrsim::documentCallLog())
    if (call.call == name) found.push_back(call);
  return found;
}

// The rescale of values above 16384: (v - a) * (16384 + 1e-12) / (b - a), truncated.
std::vector<std::int16_t> Rescaled(const std::vector<double>& values) {
  // Both bounds start at 0, so the range always includes 0. For {16385, 0, -3, 2.9, -40000, 100},
  // a is -40000 and b is 16385. -40000 maps to 0, 16385 maps to 16384, and 0 maps to trunc(40000 *
  // 16384 / 56385) = 11622.
  long double a = 0, b = 0;
  for (double v : values) {
    a = std::min<long double>(a, v);
    b = std::max<long double>(b, v);
  }
  std::vector<std::int16_t> out;
  for (double v : values)
    out.push_back(static_cast<std::int16_t>(std::trunc((v - a) * (16384.0L + 1e-12L) / (b - a))));
  return out;
}

TEST_F(FieldmapIO, SixteenBitStores) {
  struct Case {
    const char* label;
    std::vector<double> values;
    std::vector<std::int16_t> stored;
    bool rescaled;
  };
  // 16385 is the smallest largest value that triggers the rescale.
  const std::vector<double> above = {16385, 0, -3, 2.9, -40000, 100};
  // Unscaled values truncate toward zero: 2.9 becomes 2, -2.9 becomes -2 and 16383.9 becomes
  // 16383. Values below -32768, such as -40000 and -1e9, saturate to -32768. In the NaN case, 0.5
  // and -0.5 also truncate to 0.
  const Case cases[] = {
      {"largest 16384: unscaled, truncated and saturated",
       {16384, 0, -3, 2.9, -40000, 100},
       {16384, 0, -3, 2, -32768, 100},
       false},
      {"largest 16385: rescaled to 0..16384", above, Rescaled(above), true},
      {"NaN stored as 0", {kNaN, 1, -1, 0.5, -0.5, 7}, {0, 1, -1, 0, 0, 7}, false},
      {"above the 16-bit range",
       {-1e9, 12000, -2.9, 16383.9, 0, 1},
       {-32768, 12000, -2, 16383, 0, 1},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An index of 0 means the new series is the only document. The Finish at the end of each round
    // must leave none behind for the next round's assert to hold.
    ASSERT_EQ(zrsim::addSeries(Document(false)), 0);
    datahandler<double> image;
    Fill(image, c.values);
    // The image is saved under a ".nii" name. The host receives ".fmr" names instead, and no
    // ".nii" file appears on disk.
    EXPECT_TRUE(morvane::saveaszr2fmr(&image, Path("phase_unwrapped.nii").c_str()));
    const auto document = zrsim::seriesDocument(0);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->words, c.stored);
    // The container keeps its own values.
    EXPECT_EQ(image.data[0] == c.values[0] || std::isnan(c.values[0]), true);
    const auto saves = Calls("zrSaveFMRAndSTC");
    ASSERT_EQ(saves.size(), 1u);
    // The FMR name always ends in ".fmr"; the 16-bit STC name keeps its folder.
    EXPECT_EQ(saves[0].texts,
              (std::vector<std::string>{Path("phase_unwrapped.fmr"), Path("phase_unwrapped")}));
    EXPECT_EQ(saves[0].result, 1);
    EXPECT_TRUE(zrtest::FileExists(Path("phase_unwrapped.fmr")));
    EXPECT_TRUE(zrtest::FileExists(Path("phase_unwrapped.stc")));
    EXPECT_FALSE(zrtest::FileExists(Path("phase_unwrapped.nii")));
    const auto run = Finish();
    int rescaleLines = 0;
    // The rescale message must appear exactly once in the rescaled case and never otherwise.
    for (const auto& line : run.log) rescaleLines += line == "Rescaling between 0 and 16384...";
    EXPECT_EQ(rescaleLines, c.rescaled ? 1 : 0);
    EXPECT_TRUE(run.errors.empty());
  }
}

TEST_F(FieldmapIO, FloatStoresKeepNegativesAndFractions) {
  // Two volumes of float data, so the 12 values below fill the 3 x 2 document twice.
  ASSERT_EQ(zrsim::addSeries(Document(true, 2)), 0);
  datahandler<double> image;
  const std::vector<double> values = {-1.25, 0.1, 3.5e5, -7, 0, 1e-3, 1, 2, 3, 4, 5, -6e7};
  Fill(image, values, 2);
  EXPECT_TRUE(morvane::saveaszr2fmr(&image, Path("field_b0.fmr").c_str(), true));
  const auto document = zrsim::seriesDocument(0);
  ASSERT_TRUE(document.has_value());
  ASSERT_EQ(document->floats.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(document->floats[i], static_cast<float>(values[i])) << i;
  const auto saves = Calls("zrSaveFMRAndSTC");
  ASSERT_EQ(saves.size(), 1u);
  // The float STC name is the base name alone.
  EXPECT_EQ(saves[0].texts, (std::vector<std::string>{Path("field_b0.fmr"), "field_b0"}));
}

TEST_F(FieldmapIO, AmrFieldOfTheSavedDocument) {
  struct Case {
    const char* name;
    bool linkamr;
    const char* field;
  };
  const Case cases[] = {
      {"run1_b0.fmr", false, "\"<none>\""},
      {"run1_b0.fmr", true, "run1_b0.amr"},
      {"run1_b0.nii", true, "run1_b0.amr"},
      {"x.nii_b0.", true, "x.nii_b0.amr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.linkamr ? " linked" : ""));
    ASSERT_EQ(zrsim::addSeries(Document(true)), 0);
    datahandler<double> image;
    Fill(image, {1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(morvane::saveaszr2fmr(&image, c.name, false, c.linkamr));
    FMR_Header header{};
    ASSERT_GT(zrGetHeaderOfCurrentFMR(&header), 0);
    EXPECT_EQ(std::string(zr::get_text(header.AMRFileName)), c.field);
    // The header's FileName is whatever fmrsavename derives from the same name.
    EXPECT_EQ(std::string(zr::get_text(header.FileName)), morvane::fmrsavename(c.name));
    Finish();
  }
}

TEST_F(FieldmapIO, SaveNames) {
  // ".nii" is replaced and ".fmr" kept. A trailing dot counts as an empty extension. A dot inside
  // a folder name is not an extension, so ".fmr" is appended, as it is for a bare name.
  const std::pair<const char*, const char*> names[] = {
      {"/d/phase_radians.nii", "/d/phase_radians.fmr"},
      {"/d/run1_b0.fmr", "/d/run1_b0.fmr"},
      {"x.nii_b0.", "x.nii_b0.fmr"},
      {"/d.e/noext", "/d.e/noext.fmr"},
      {"noext", "noext.fmr"},
  };
  for (const auto& [name, saved] : names) EXPECT_EQ(morvane::fmrsavename(name), saved) << name;
}

TEST_F(FieldmapIO, RefusedSavesWriteNothing) {
  struct Case {
    const char* label;
    int volumes;              // of the document
    std::int64_t nx, ny, nt;  // of the image
    std::string name;
    bool linkamr;
  };
  // 297 characters plus ".nii" make 301, over 300. 265 plus ".amr" make an AMR name of 269, over
  // 260, while the 269-character file name stays within 300.
  const Case cases[] = {
      {"a document of more volumes", 2, 3, 2, 1, "out.fmr", false},
      {"a document of fewer volumes", 1, 3, 2, 2, "out.fmr", false},
      {"another slice size", 1, 4, 2, 1, "out.fmr", false},
      {"a name over 300 characters", 1, 3, 2, 1, std::string(297, 'n') + ".nii", false},
      {"an AMR name over 260 characters", 1, 3, 2, 1, std::string(265, 'n') + ".fmr", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every refusal is checked against both a 16-bit and a float document.
    for (const bool floatData : {false, true}) {
      ASSERT_EQ(zrsim::addSeries(Document(floatData, c.volumes)), 0);
      datahandler<double> image;
      // The vector holds nx * ny * nt values, so nvox agrees with the dimensions written over
      // Fill's 3 x 2 x 1.
      Fill(image, std::vector<double>(static_cast<size_t>(c.nx * c.ny * c.nt), 1.0), 1);
      image.nx = c.nx;
      image.ny = c.ny;
      image.nt = c.nt;
      EXPECT_FALSE(morvane::saveaszr2fmr(&image, c.name.c_str(), false, c.linkamr));
      const auto document = zrsim::seriesDocument(0);
      ASSERT_TRUE(document.has_value());
      if (floatData)
        EXPECT_EQ(document->floats, std::vector<float>(6 * c.volumes, 9.0f));
      else
        EXPECT_EQ(document->words, std::vector<std::int16_t>(6 * c.volumes, 9));
      EXPECT_TRUE(Calls("zrSetHeaderOfCurrentFMR").empty());
      EXPECT_TRUE(Calls("zrSaveFMRAndSTC").empty());
      const auto run = Finish();
      // Each refusal writes exactly one log line and shows no message box.
      ASSERT_EQ(run.log.size(), 1u);
      EXPECT_TRUE(run.boxes.empty());
    }
  }
  // After all ten refusals, the test folder holds no file at all.
  EXPECT_EQ(dir_.Files(), std::set<std::string>{});
}

TEST_F(FieldmapIO, ShapeRefusalNamesBothShapes) {
  // A document of three volumes against an image of one; the message states both shapes.
  ASSERT_EQ(zrsim::addSeries(Document(true, 3)), 0);
  datahandler<double> image;
  Fill(image, std::vector<double>(6, 1.0));
  EXPECT_FALSE(morvane::saveaszr2fmr(&image, "out.fmr"));
  EXPECT_EQ(Finish().log, std::vector<std::string>{
                              "The image (3 x 2 x 1, 1 volumes) does not have the shape "
                              "of the current FMR (3 x 2 x 1, 3 volumes): it is not saved."});
}

TEST_F(FieldmapIO, NoCurrentFMR) {
  // The only document is a VMR, so the refusal shows a message box rather than only a log line.
  ASSERT_EQ(zrsim::addDocument("VMR", "anatomy.vmr"), 0);
  datahandler<double> image;
  Fill(image, std::vector<double>(6, 1.0));
  EXPECT_FALSE(morvane::saveaszr2fmr(&image, "out.fmr", false, true));
  const auto run = Finish();
  EXPECT_EQ(run.boxes, std::vector<std::string>{"No FMR available in current workspace"});
}

TEST_F(FieldmapIO, FailedHostSaveIsAFailedSave) {
  ASSERT_EQ(zrsim::addSeries(Document(true)), 0);
  // Once the host's save reports failure, saveaszr2fmr returns false even though the shapes match.
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC"));
  datahandler<double> image;
  Fill(image, std::vector<double>(6, 1.0));
  EXPECT_FALSE(morvane::saveaszr2fmr(&image, "out.fmr"));
}

}  // namespace
