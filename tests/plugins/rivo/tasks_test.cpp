// The estimate and apply tasks end to end through the stand-in host: generated pairs written as
// FMR/STC and DMR/DWI datasets by the host's own writer, the maps saved through the host's
// current FMR document and read back by the host's map reader, corrected copies compared. The
// full and read-only folders are small file systems of their own (they need the right to mount;
// elsewhere that case skips with that reason).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <glm/vec3.hpp>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "DMR.h"
#include "FMR.h"
#include "correction.h"
#include "files_fixture.h"
#include "rivo_module.h"
#include "synth/rpe.h"
#include "volume.h"
#include "zrfiles/map.h"
#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrsim/series.h"
#include "zrtest/limited_folder.h"
#include "zrtest/series_files.h"
#include "zrtest/support.h"

namespace {

constexpr int kNx = 16, kNy = 24, kNz = 5;

struct Pair {
  zr::synth::RpePair data;
  std::string first, second;  // dataset paths
};

// The two images as two-volume datasets (the second volume brighter by 10 %), voxels of
// 2 x 2 x (1.5 + 0.5) mm.
zrsim::Series seriesOf(const std::vector<float>& image, bool fmr, const zr::synth::RpePair& p) {
  zrsim::Series series;
  series.type = fmr ? "FMR" : "DMR";
  series.volumes = 2;
  series.slices = p.nz;
  series.dimX = p.nx;
  series.dimY = p.ny;
  series.floatData = fmr;
  for (int v = 0; v < 2; ++v)
    for (float value : image) {
      const float scaled = value * (v == 0 ? 1.0f : 1.1f);
      if (fmr)
        series.floats.push_back(scaled);
      else
        series.words.push_back(static_cast<std::int16_t>(std::lround(scaled)));
    }
  series.header = {{"InplaneResolutionX", "2"},     {"InplaneResolutionY", "2"},
                   {"SliceThickness", "1.5"},       {"SliceGap", "0.5"},
                   {"LoadAMRFile", "\"anat.amr\""}, {"ShowAMRFile", "1"}};
  if (!fmr) series.gradients = {{0, 0, 0, 0}, {1, 0, 0, 1000}};
  return series;
}

// A generated pair of the tests' usual size.
zr::synth::RpeSettings pairSettings() {
  zr::synth::RpeSettings settings;
  settings.nx = kNx;
  settings.ny = kNy;
  settings.nz = kNz;
  return settings;
}

// A map of zeros of the generated pairs' size.
zrsim::FmrMap zeroMap() {
  zrsim::FmrMap zero;
  zero.slices = kNz;
  zero.dimY = kNy;
  zero.dimX = kNx;
  zero.values.assign(std::size_t(kNx * kNy * kNz), 0.0f);
  return zero;
}

class RivoTasks : public testing::Test {
 protected:
  void SetUp() override {
    plugin_.reset();  // its log stream hands the host one last line when it goes
    zrsim::reset();
    zrsim::setWorkdir(folder_.path().string());
    plugin_ = rivoModule().create();
    ASSERT_TRUE(plugin_);
    ASSERT_TRUE(plugin_->initPlugin());
  }

  std::string path(const std::string& name) const { return folder_ / name; }

  Pair writePair(const zr::synth::RpeSettings& settings, bool fmr) {
    Pair pair{zr::synth::MakeRpePair(settings), path(fmr ? "a.fmr" : "a.dmr"),
              path(fmr ? "b.fmr" : "b.dmr")};
    EXPECT_TRUE(zrsim::writeSeries(pair.first, seriesOf(pair.data.first, fmr, pair.data)));
    EXPECT_TRUE(zrsim::writeSeries(pair.second, seriesOf(pair.data.second, fmr, pair.data)));
    return pair;
  }

  // The host's current FMR document, of the given size.
  static void currentFmr(int nx, int ny, int nz) {
    zrsim::Series series;
    series.dimX = nx;
    series.dimY = ny;
    series.slices = nz;
    series.floatData = true;
    series.floats.assign(std::size_t(nx) * ny * nz, 0.0f);
    ASSERT_GE(zrsim::addSeries(series), 0);
  }

  // A constant pair, flat0.fmr and flat1.fmr: its correlation is undefined, so the multi-level
  // estimate gives up.
  bool writeFlatPair(const zr::synth::RpePair& data) const {
    const std::vector<float> flat(data.first.size(), 400.0f);
    return zrsim::writeSeries(path("flat0.fmr"), seriesOf(flat, true, data)) &&
           zrsim::writeSeries(path("flat1.fmr"), seriesOf(flat, true, data));
  }

  void estimate(const Pair& pair, bool fast, bool use_ssd, int volume0 = 0, int volume1 = 0) {
    zrsim::setStringParameter("file0", pair.first);
    zrsim::setStringParameter("file1", pair.second);
    zrsim::setIntParameter("volume0", volume0);
    zrsim::setIntParameter("volume1", volume1);
    zrsim::setIntParameter("fast_algorithm", fast);
    zrsim::setIntParameter("use_ssd", use_ssd);
    zrsim::setIntParameter("save_derivative", 1);
    zrsim::setIntParameter("apply_to_input", 1);
    zrsim::setStringParameter("task", "estimate");
    EXPECT_TRUE(plugin_->execute());
    const zrsim::Counters counters = zrsim::counters();
    EXPECT_EQ(counters.busyShown, counters.busyStopped);
  }

  zrtest::TempDir folder_{"rivo-tasks"};
  zrsim::PluginPtr plugin_;
};

std::vector<zrfiles::MapRecord> readMapFile(const std::string& file) {
  std::vector<zrfiles::MapRecord> maps;
  std::string error;
  EXPECT_TRUE(zrfiles::readMaps(file, maps, error)) << file << ": " << error;
  return maps;
}

// The first volume of a dataset the host reads.
std::vector<float> firstVolume(const std::string& file, const std::string& type) {
  const int index = zrsim::openSeries(type, file);
  EXPECT_GE(index, 0) << file;
  const std::optional<zrsim::Series> series = zrsim::seriesDocument(index);
  if (!series) return {};
  const std::size_t count = std::size_t(series->dimX) * series->dimY * series->slices;
  if (series->floatData)
    return std::vector<float>(series->floats.begin(), series->floats.begin() + long(count));
  return std::vector<float>(series->words.begin(), series->words.begin() + long(count));
}

// RMS of (map - truth) over the head (above 400), away from the first and last three rows
// along the phase-encoding axis.
long double mapError(const std::vector<float>& map, const zr::synth::RpePair& p,
                     bool alongX = false) {
  const int n = alongX ? p.nx : p.ny;
  long double sum = 0;
  long count = 0;
  for (int z = 0; z < p.nz; ++z)
    for (int y = 0; y < p.ny; ++y)
      for (int x = 0; x < p.nx; ++x) {
        const std::size_t i = (std::size_t(z) * p.ny + y) * p.nx + x;
        const int q = alongX ? x : y;  // along the phase-encoding axis
        if (q < 3 || q >= n - 3 || !(p.undistorted[i] > 400.0f)) continue;
        sum += ((long double)map[i] - p.field[i]) * ((long double)map[i] - p.field[i]);
        ++count;
      }
  return std::sqrt(sum / count);
}

TEST_F(RivoTasks, EstimateSavesFourMapsCorrectsBothInputsAndSetsTheMap) {
  const struct {
    bool fast, use_ssd, fmr;
    // RMS error against the true field, in voxels. Measured: 0.37 for the column-wise estimate
    // (its closing smoothing pulls the head's border columns towards the unfitted ones around
    // it), 0.15 for the multi-level ones.
    long double bound;
  } cases[] = {{true, true, true, 0.5L}, {false, true, false, 0.3L}, {false, false, true, 0.3L}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "fast " << c.fast << " ssd " << c.use_ssd << " fmr " << c.fmr);
    SetUp();
    zr::synth::RpeSettings settings;
    settings.nx = kNx;
    settings.ny = kNy;
    settings.nz = kNz;
    settings.field = c.fast ? zr::synth::RpeField::Affine : zr::synth::RpeField::Bump;
    settings.shift = 2.0;
    settings.bumpWidth = 5.0;
    settings.jacobian = c.fast;
    const Pair pair = writePair(settings, c.fmr);
    currentFmr(kNx, kNy, kNz);
    estimate(pair, c.fast, c.use_ssd);
    EXPECT_TRUE(zrsim::messageBoxes().empty());
    const std::string ext = c.fmr ? ".fmr" : ".dmr";
    const auto a = readMapFile(path("a_vdm.map")), b = readMapFile(path("b_vdm.map"));
    const auto ad = readMapFile(path("a_vdmderiv.map")), bd = readMapFile(path("b_vdmderiv.map"));
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(ad.size(), 1u);
    ASSERT_EQ(bd.size(), 1u);
    ASSERT_EQ(a[0].values.size(), std::size_t(kNx * kNy * kNz));
    ASSERT_EQ(b[0].values.size(), a[0].values.size());
    for (std::size_t i = 0; i < a[0].values.size(); ++i) {
      ASSERT_EQ(b[0].values[i], -a[0].values[i]) << i;
      ASSERT_EQ(bd[0].values[i], -ad[0].values[i]) << i;
    }
    EXPECT_EQ(a[0].threshold, 1.0f);
    EXPECT_EQ(a[0].maximum, 5.0f);
    EXPECT_EQ(ad[0].threshold, 0.1f);
    EXPECT_LT(mapError(a[0].values, pair.data), c.bound);
    EXPECT_GT(mapError(std::vector<float>(a[0].values.size(), 0.0f), pair.data), 1.0L);
    EXPECT_EQ(zrsim::stringParameter("vdm"), path("a_vdm.map"));

    const std::string type = c.fmr ? "FMR" : "DMR";
    const double before = zrtest::Correlation(pair.data.first, pair.data.second);
    const double after = zrtest::Correlation(firstVolume(path("a_undist" + ext), type),
                                             firstVolume(path("b_undist" + ext), type));
    EXPECT_GT(after, before);
    EXPECT_GT(1.0 - before, 4.0 * (1.0 - after)) << before << " " << after;

    const auto lines = zrsim::logLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "Estimating voxel displacement maps...");
    EXPECT_EQ(lines[lines.size() - 3], "Saving voxel displacement maps to .map files...");
    EXPECT_EQ(lines[lines.size() - 2], "Applying voxel displacement maps...");
    EXPECT_EQ(lines.back(), "Done.");
  }
}

TEST_F(RivoTasks, EstimateErrorsEndInOneMessageBox) {
  const zr::synth::RpeSettings settings = pairSettings();
  const Pair pair = writePair(settings, true);
  const struct {
    const char* name;
    int volume0, volume1;
    bool fmr, failCreate, everyMap;
    std::string box;
  } cases[] = {
      {"index equal to the count", 2, 0, true, false, false,
       "Error: Cannot use volume 2 of file " + pair.first + ", which has only 2 volumes."},
      {"negative index", 0, -1, true, false, false,
       "Error: Cannot use volume 4294967295 of file " + pair.second +
           ", which has only 2 volumes."},
      {"no current FMR", 0, 0, false, false, false,
       "Error: assertion failure (src/distcor:119): slices != nullptr"},
      {"map creation fails", 0, 0, true, true, false,
       "Error: assertion failure (src/distcor:119): slices != nullptr"},
      {"every map saved", 0, 0, true, false, true,
       "Error: The map saved as " + path("b_vdm.map") +
           " could not be read back as the map just stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.fmr) currentFmr(kNx, kNy, kNz);
    if (c.failCreate) zrsim::failHostFunction("zrCreateMAPForCurrentFMR");
    if (c.everyMap) zrsim::setSaveEveryFmrMap(true);
    zrsim::setStringParameter("vdm", "earlier");
    estimate(pair, true, true, c.volume0, c.volume1);
    EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{c.box});
    EXPECT_EQ(zrsim::stringParameter("vdm"), "earlier");
    if (c.volume0 != 0 || c.volume1 != 0) {
      EXPECT_TRUE(zrsim::logLines().empty());
    }
  }

  SetUp();
  std::filesystem::remove(path("a_vdm.map"));
  currentFmr(kNx, kNy, kNz);
  zrsim::setStringParameter("vdm", "earlier");
  Pair unnamed = pair;
  unnamed.second = path("scan");
  estimate(unnamed, true, true);
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Error: Not an FMR or DMR file: " + path("scan")});
  EXPECT_FALSE(zrtest::FileExists(path("a_vdm.map")));
}

TEST_F(RivoTasks, ApplyCorrectsEveryListedDatasetAndAsksBeforeResizing) {
  const zr::synth::RpeSettings settings = pairSettings();
  const Pair pair = writePair(settings, true);
  // A zero map of the datasets' size, and a smaller dataset.
  ASSERT_TRUE(zrsim::writeMapFile(path("zero_vdm.map"), {zeroMap()}));
  zr::synth::RpeSettings small = settings;
  small.nx = kNx / 2;
  small.ny = kNy / 2;
  const zr::synth::RpePair smallPair = zr::synth::MakeRpePair(small);
  ASSERT_TRUE(zrsim::writeSeries(path("small.fmr"), seriesOf(smallPair.first, true, smallPair)));
  ASSERT_TRUE(zrsim::writeSeries(path("w.dmr"), seriesOf(pair.data.first, false, pair.data)));

  currentFmr(kNx, kNy, kNz);
  zrsim::setStringParameter("vdm", path("zero_vdm.map"));
  zrsim::setStringParameter("files", pair.first + "\nnotes.txt\n" + path("w.dmr") + "\n" +
                                         path("small.fmr") + "\n" + pair.second);
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, "FMR dimensions");
  zrsim::setStringParameter("task", "apply");
  EXPECT_TRUE(plugin_->execute());
  EXPECT_TRUE(zrsim::messageBoxes().empty());
  EXPECT_TRUE(zrsim::errors().empty());
  // The map was loaded into the host once, for the first dataset.
  EXPECT_EQ(zrsim::fmrMaps(zrsim::currentDocument()).size(), 1u);
  const std::vector<std::string> expectedLog = {
      "Loading VDM...",
      "Applying VDM...",
      "Undistorted data saved as: " + path("a_undist.fmr"),
      "Undistorted data saved as: " + path("w_undist.dmr"),
      "Undistorted data saved as: " + path("small_undist.fmr"),
      "Undistorted data saved as: " + path("b_undist.fmr"),
      "Done."};
  EXPECT_EQ(zrsim::logLines(), expectedLog);
  // A zero map leaves float data equal within rounding and 16-bit data exactly equal.
  const std::vector<float> corrected = firstVolume(path("a_undist.fmr"), "FMR");
  ASSERT_EQ(corrected.size(), pair.data.first.size());
  for (std::size_t i = 0; i < corrected.size(); ++i)
    ASSERT_NEAR(corrected[i], pair.data.first[i], 1e-3f * (1.0f + std::fabs(pair.data.first[i])))
        << i;
  const std::vector<float> words = firstVolume(path("w_undist.dmr"), "DMR");
  ASSERT_EQ(words.size(), pair.data.first.size());
  for (std::size_t i = 0; i < words.size(); ++i)
    ASSERT_EQ(words[i], static_cast<float>(std::lround(pair.data.first[i]))) << i;

  // Answered No: the run stops at the dataset of another size.
  SetUp();
  currentFmr(kNx, kNy, kNz);
  zrsim::setStringParameter("vdm", path("zero_vdm.map"));
  zrsim::setStringParameter("files", path("small.fmr") + "\n" + pair.first);
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL, "FMR dimensions");
  zrsim::setStringParameter("task", "apply");
  EXPECT_TRUE(plugin_->execute());
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Error: All datasets must have the same dimensions!"});
}

// "apply" corrects a dataset while its data file is copied, never holding the series whole; the
// copy must be the one the correction of the loaded dataset writes, for float FMR and 16-bit
// DMR data, with and without "rllr" (non-square).
TEST_F(RivoTasks, ApplyWritesTheCopyTheLoadedDatasetsCorrectionWrites) {
  const struct {
    const char* what;
    bool fmr, rllr;
    int nx;
  } cases[] = {{"FMR float", true, false, kNx},
               {"DMR 16-bit, rllr, non-square", false, true, kNx + 6},
               {"FMR float, rllr, non-square", true, true, kNx + 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    zr::synth::RpeSettings settings;
    settings.nx = c.nx;
    settings.ny = kNy;
    settings.nz = kNz;
    settings.field = zr::synth::RpeField::Bump;
    settings.shift = 2.0;
    settings.bumpWidth = 5.0;
    const Pair pair = writePair(settings, c.fmr);
    // The true field as the map, in the dataset's orientation.
    zrsim::FmrMap map;
    map.slices = kNz;
    map.dimY = kNy;
    map.dimX = c.nx;
    map.values = pair.data.field;
    ASSERT_TRUE(zrsim::writeMapFile(path("m_vdm.map"), {map}));
    currentFmr(c.nx, kNy, kNz);
    zrsim::setIntParameter("rllr", c.rllr);
    zrsim::setStringParameter("vdm", path("m_vdm.map"));
    zrsim::setStringParameter("files", pair.first);
    zrsim::setStringParameter("task", "apply");
    EXPECT_TRUE(plugin_->execute());
    EXPECT_TRUE(zrsim::messageBoxes().empty());

    const std::string header = c.fmr ? ".fmr" : ".dmr", data = c.fmr ? ".stc" : ".dwi";
    std::filesystem::create_directories(path("loaded"));
    for (const std::string& extension : {header, data})
      std::filesystem::copy_file(path("a" + extension), path("loaded/a" + extension),
                                 std::filesystem::copy_options::overwrite_existing);
    Volume<float> vdm(c.nx, kNy, kNz);
    std::copy(pair.data.field.begin(), pair.data.field.end(), vdm.data());
    if (c.rllr) vdm = vdm.transposeXY();
    if (c.fmr) {
      FMR loaded(path("loaded/a.fmr"), true);
      correct_fmr(vdm, loaded, c.rllr);
    } else {
      DMR loaded(path("loaded/a.dmr"), true);
      correct_dmr(vdm, path("loaded/a.dmr"), loaded, c.rllr);
    }
    const zrtest::Bytes expected = zrtest::ReadFileBytes(path("loaded/a_undist" + data));
    EXPECT_NE(expected, zrtest::ReadFileBytes(path("a" + data)));
    EXPECT_EQ(zrtest::ReadFileBytes(path("a_undist" + data)), expected);
    EXPECT_EQ(zrtest::ReadFileText(path("a_undist" + header)),
              zrtest::ReadFileText(path("loaded/a_undist" + header)));
  }
}

// Phase encoding along x: the same field along x, square and non-square in-plane matrices; the
// maps are stored in the datasets' orientation.
TEST_F(RivoTasks, RllrEstimatesAlongXAndAppliesInTheDatasetsOrientation) {
  for (const int nx : {kNy, kNy + 4}) {
    SCOPED_TRACE(testing::Message() << "nx " << nx);
    SetUp();
    zr::synth::RpeSettings settings;
    settings.nx = nx;
    settings.ny = kNy;
    settings.nz = kNz;
    settings.alongX = true;
    settings.field = zr::synth::RpeField::Bump;
    settings.shift = 2.0;
    settings.bumpWidth = 5.0;
    settings.jacobian = false;
    const Pair pair = writePair(settings, true);
    currentFmr(nx, kNy, kNz);
    zrsim::setIntParameter("rllr", 1);
    estimate(pair, false, true);
    EXPECT_TRUE(zrsim::messageBoxes().empty());
    const auto a = readMapFile(path("a_vdm.map"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].dimX, nx);
    EXPECT_EQ(a[0].dimY, kNy);
    EXPECT_LT(mapError(a[0].values, pair.data, true), 0.3L);

    // Applying the saved map to the first dataset again gives the estimate's own copy.
    std::filesystem::rename(path("a_undist.fmr"), path("first_copy.fmr"));
    std::filesystem::rename(path("a_undist.stc"), path("first_copy.stc"));
    zrsim::setStringParameter("vdm", path("a_vdm.map"));
    zrsim::setStringParameter("files", pair.first);
    zrsim::setStringParameter("task", "apply");
    EXPECT_TRUE(plugin_->execute());
    EXPECT_TRUE(zrsim::messageBoxes().empty());
    const std::vector<float> applied = firstVolume(path("a_undist.fmr"), "FMR");
    const std::vector<float> estimated = firstVolume(path("first_copy.fmr"), "FMR");
    ASSERT_EQ(applied.size(), estimated.size());
    for (std::size_t i = 0; i < applied.size(); ++i) ASSERT_EQ(applied[i], estimated[i]) << i;
  }
}

TEST_F(RivoTasks, EstimateRefusalsAndTheFailedRunMarkerWriteNoMap) {
  const zr::synth::RpeSettings settings = pairSettings();
  const zr::synth::RpePair data = zr::synth::MakeRpePair(settings);
  ASSERT_TRUE(writeFlatPair(data));
  zrsim::Series flatVoxels = seriesOf(data.first, true, data);
  flatVoxels.header["SliceThickness"] = "0";
  flatVoxels.header["SliceGap"] = "0";
  ASSERT_TRUE(zrsim::writeSeries(path("thin.fmr"), flatVoxels));
  ASSERT_TRUE(zrsim::writeSeries(path("b.fmr"), seriesOf(data.second, true, data)));
  // A value that does not parse, after the data's keys and before the voxel size.
  ASSERT_TRUE(zrsim::writeSeries(path("cut.fmr"), seriesOf(data.first, true, data)));
  std::string cut = zrtest::ReadFileText(path("cut.fmr"));
  const std::size_t segment = cut.find("SegmentSize:");
  ASSERT_NE(segment, std::string::npos);
  cut.replace(segment, cut.find('\n', segment) - segment, "SegmentSize: many");
  zrtest::WriteFileText(path("cut.fmr"), cut);

  const struct {
    const char* name;
    std::string first, second;
    glm::ivec3 fmr;
    std::string box;  // "" for none
  } cases[] = {
      {"failed run", path("flat0.fmr"), path("flat1.fmr"), {kNx, kNy, kNz}, ""},
      {"voxel size",
       path("thin.fmr"),
       path("b.fmr"),
       {kNx, kNy, kNz},
       "Error: The voxel size of " + path("thin.fmr") + " is not finite and positive."},
      {"voxel size after a value that does not parse",
       path("cut.fmr"),
       path("b.fmr"),
       {kNx, kNy, kNz},
       "Error: The voxel size of " + path("cut.fmr") +
           " is not finite and positive: the \"SegmentSize:\" value in its header cannot be read, "
           "which ends the header there."},
      {"current FMR of another size",
       path("b.fmr"),
       path("b.fmr"),
       {kNx, kNy, kNz + 1},
       "Error: assertion failure (src/distcor:120): dim.z == header.DimZ"},
      {"current FMR of another width",
       path("b.fmr"),
       path("b.fmr"),
       {kNx + 1, kNy, kNz},
       "Error: assertion failure (src/distcor:122): dim.x == header.DimX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    currentFmr(c.fmr.x, c.fmr.y, c.fmr.z);
    zrsim::setStringParameter("vdm", "earlier");
    estimate(Pair{data, c.first, c.second}, false, false);
    EXPECT_EQ(zrsim::messageBoxes(),
              c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    EXPECT_EQ(zrsim::stringParameter("vdm"), "earlier");
    EXPECT_FALSE(zrtest::FileExists(path("flat0_vdm.map")));
    EXPECT_FALSE(zrtest::FileExists(path("thin_vdm.map")));
  }
  // The failed run logs the estimator's marker line and ends with "Done.".
  SetUp();
  currentFmr(kNx, kNy, kNz);
  estimate(Pair{data, path("flat0.fmr"), path("flat1.fmr")}, false, false);
  const auto lines = zrsim::logLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Estimating voxel displacement maps...");
  EXPECT_EQ(lines[lines.size() - 2],
            "Not-a-number values detected. Local optimization skipped. Please start again "
            "trying higher order.");
  EXPECT_EQ(lines.back(), "Done.");
}

// With "rllr" a map of another size is resampled in the datasets' own orientation and then
// turned for the correction: a zero map, resized to a non-square DMR listed first, leaves its
// 16-bit data exactly as they were; the host shows no map (it was resized).
TEST_F(RivoTasks, ApplyWithRllrResamplesInTheDatasetsOrientation) {
  zr::synth::RpeSettings settings;
  settings.nx = kNx + 6;
  settings.ny = kNy;
  settings.nz = kNz;
  const zr::synth::RpePair data = zr::synth::MakeRpePair(settings);
  ASSERT_TRUE(zrsim::writeSeries(path("w.dmr"), seriesOf(data.first, false, data)));
  zrsim::FmrMap zero;
  zero.slices = kNz;
  zero.dimY = kNy / 2;
  zero.dimX = kNx;
  zero.values.assign(std::size_t(zero.dimX) * zero.dimY * kNz, 0.0f);
  ASSERT_TRUE(zrsim::writeMapFile(path("zero_vdm.map"), {zero}));
  currentFmr(kNx, kNy / 2, kNz);
  zrsim::setIntParameter("rllr", 1);
  zrsim::setStringParameter("vdm", path("zero_vdm.map"));
  zrsim::setStringParameter("files", path("w.dmr"));
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, "DMR dimensions");
  zrsim::setStringParameter("task", "apply");
  EXPECT_TRUE(plugin_->execute());
  EXPECT_TRUE(zrsim::messageBoxes().empty());
  EXPECT_TRUE(zrsim::fmrMaps(zrsim::currentDocument()).empty());
  const std::vector<float> words = firstVolume(path("w_undist.dmr"), "DMR");
  ASSERT_EQ(words.size(), data.first.size());
  for (std::size_t i = 0; i < words.size(); ++i)
    ASSERT_EQ(words[i], static_cast<float>(std::lround(data.first[i]))) << i;

  // Of the map's size and listed first, the DMR has the map shown by the host.
  SetUp();
  zrsim::FmrMap fitting = zero;
  fitting.dimX = settings.nx;
  fitting.dimY = kNy;
  fitting.values.assign(std::size_t(fitting.dimX) * kNy * kNz, 0.0f);
  ASSERT_TRUE(zrsim::writeMapFile(path("fit_vdm.map"), {fitting}));
  currentFmr(settings.nx, kNy, kNz);
  zrsim::setStringParameter("vdm", path("fit_vdm.map"));
  zrsim::setStringParameter("files", path("w.dmr"));
  zrsim::setStringParameter("task", "apply");
  EXPECT_TRUE(plugin_->execute());
  EXPECT_TRUE(zrsim::messageBoxes().empty());
  EXPECT_EQ(zrsim::fmrMaps(zrsim::currentDocument()).size(), 1u);
}

// A first dataset of nothing but the extremes of 16-bit data, alternating voxel by voxel: the
// column-wise estimate then displaces by far more than the volume's rows, which the fold-over
// repair of the multi-level estimate would close in steps of 0.1 voxel. Both estimators end at
// once with a line saying so, and nothing is saved.
TEST_F(RivoTasks, DisplacementsBeyondTheVolumeEndTheEstimateWithNothingSaved) {
  const zr::synth::RpeSettings settings = pairSettings();
  const zr::synth::RpePair data = zr::synth::MakeRpePair(settings);
  std::vector<float> extremes(data.first.size());
  for (std::size_t i = 0; i < extremes.size(); ++i) extremes[i] = i % 2 ? -32768.0f : 32767.0f;
  ASSERT_TRUE(zrsim::writeSeries(path("x.fmr"), seriesOf(extremes, true, data)));
  ASSERT_TRUE(zrsim::writeSeries(path("b.fmr"), seriesOf(data.second, true, data)));
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "column-wise" : "multi-level");
    SetUp();
    currentFmr(kNx, kNy, kNz);
    zrsim::setStringParameter("vdm", "earlier");
    estimate(Pair{data, path("x.fmr"), path("b.fmr")}, fast, true);
    EXPECT_TRUE(zrsim::messageBoxes().empty());
    EXPECT_EQ(zrsim::stringParameter("vdm"), "earlier");
    for (const char* output : {"x_vdm.map", "b_vdm.map", "x_undist.fmr", "b_undist.fmr"})
      EXPECT_FALSE(zrtest::FileExists(path(output))) << output;
    const auto lines = zrsim::logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "Displacements beyond the 24 voxels along phase encoding, or not finite, were "
              "estimated: the estimate failed.");
    EXPECT_EQ(lines.back(), "Done.");
  }
}

// Before a task writes anything, no output of it may replace one of its inputs: the corrected
// copy of one dataset given as the other dataset (estimate) or listed after it (apply), or a
// dataset whose data file is the one its own copy writes.
TEST_F(RivoTasks, NoOutputReplacesAnInputOfTheSameTask) {
  const zr::synth::RpeSettings settings = pairSettings();
  const Pair pair = writePair(settings, true);
  // An earlier copy of the first dataset, and a dataset whose Prefix is its copy's.
  ASSERT_TRUE(
      zrsim::writeSeries(path("a_undist.fmr"), seriesOf(pair.data.second, true, pair.data)));
  ASSERT_TRUE(zrsim::writeSeries(path("s.fmr"), seriesOf(pair.data.first, true, pair.data)));
  std::string header = zrtest::ReadFileText(path("s.fmr"));
  header.replace(header.find("\"s\""), 3, "\"s_undist\"");
  zrtest::WriteFileText(path("s.fmr"), header);
  std::filesystem::rename(path("s.stc"), path("s_undist.stc"));
  const std::vector<std::string> files = {"a.fmr",        "a.stc",        "b.fmr", "b.stc",
                                          "a_undist.fmr", "a_undist.stc", "s.fmr", "s_undist.stc"};
  std::vector<zrtest::Bytes> before;
  for (const std::string& file : files) before.push_back(zrtest::ReadFileBytes(path(file)));

  const std::string refused = "Error: Nothing was written: the output ";
  const struct {
    const char* what;
    std::string task, first, second;  // estimate: file0, file1; apply: files
    std::string box;
  } cases[] = {
      {"estimate onto the second dataset", "estimate", pair.first, path("a_undist.fmr"),
       refused + path("a_undist.fmr") + " would replace an input of this task."},
      {"estimate of a dataset holding its copy's data", "estimate", path("s.fmr"), pair.second,
       refused + path("s_undist.stc") + " would replace an input of this task."},
      {"apply onto a listed dataset", "apply", pair.first, path("a_undist.fmr"),
       refused + path("a_undist.fmr") + " would replace an input of this task."},
      {"apply to a dataset holding its copy's data", "apply", path("s.fmr"), "",
       refused + path("s_undist.stc") + " would replace an input of this task."},
  };
  ASSERT_TRUE(zrsim::writeMapFile(path("zero_vdm.map"), {zeroMap()}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    currentFmr(kNx, kNy, kNz);
    if (c.task == "estimate") {
      estimate(Pair{pair.data, c.first, c.second}, true, true);
    } else {
      zrsim::setStringParameter("vdm", path("zero_vdm.map"));
      zrsim::setStringParameter("files", c.first + "\n" + c.second);
      zrsim::setStringParameter("task", "apply");
      EXPECT_TRUE(plugin_->execute());
    }
    EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{c.box});
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(zrtest::ReadFileBytes(path(files[i])) == before[i]) << files[i];
    for (const char* output : {"a_vdm.map", "s_vdm.map", "b_undist.fmr", "a_undist_undist.fmr"})
      EXPECT_FALSE(zrtest::FileExists(path(output))) << output;
  }
}

// A map without voxels, or with a value that is no finite number, corrects nothing: the box
// names the map, and no copy is written (an empty map is not offered for resizing).
TEST_F(RivoTasks, ApplyRefusesAnEmptyMapAndOneWithNonFiniteValues) {
  const zr::synth::RpeSettings settings = pairSettings();
  const Pair pair = writePair(settings, true);
  zrtest::MapLayout empty;
  empty.first = 10000;
  empty.dimY = 0;
  empty.dimX = 0;
  zrtest::MapBytes(empty).Save(path("empty_vdm.map"));
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    float value;  // at one voxel of a zero map of the datasets' size
  } nonFinite[] = {{"nan_vdm.map", std::numeric_limits<float>::quiet_NaN()},
                   {"inf_vdm.map", inf},
                   {"ninf_vdm.map", -inf}};
  for (const auto& map : nonFinite) {
    zrsim::FmrMap values = zeroMap();
    values.values[values.values.size() / 2] = map.value;
    ASSERT_TRUE(zrsim::writeMapFile(path(map.name), {values}));
  }
  const struct {
    const char* map;
    const char* problem;
  } cases[] = {{"empty_vdm.map", " holds no voxels."},
               {"nan_vdm.map", " holds values that are not finite numbers."},
               {"inf_vdm.map", " holds values that are not finite numbers."},
               {"ninf_vdm.map", " holds values that are not finite numbers."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    SetUp();
    currentFmr(kNx, kNy, kNz);
    zrsim::queueAnswer("zrYesNoMessageBox", 1LL, "FMR dimensions");
    zrsim::setStringParameter("vdm", path(c.map));
    zrsim::setStringParameter("files", pair.first);
    zrsim::setStringParameter("task", "apply");
    EXPECT_TRUE(plugin_->execute());
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{"Error: The map " + path(c.map) + c.problem});
    EXPECT_FALSE(zrtest::FileExists(path("a_undist.fmr")));
    EXPECT_FALSE(zrtest::FileExists(path("a_undist.stc")));
  }
}

// An estimate that gives up leaves "vdm" as it was, so a script may go on to apply with no map
// named at all: the box says so, nothing is logged or written, and the host shows no map.
TEST_F(RivoTasks, ApplyWithNoMapNamedSaysSoAndTouchesNothing) {
  const zr::synth::RpeSettings settings = pairSettings();
  const zr::synth::RpePair data = zr::synth::MakeRpePair(settings);
  ASSERT_TRUE(writeFlatPair(data));
  const auto folderContents = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      names.push_back(entry.path().filename().string() + " " + std::to_string(entry.file_size()));
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string box =
      "Error: No displacement map is named (the \"vdm\" parameter is empty): nothing was "
      "applied.";
  const struct {
    const char* what;
    bool failedEstimate, setEmpty;
  } cases[] = {{"after an estimate that gave up", true, false},
               {"\"vdm\" set empty", false, true},
               {"\"vdm\" never set", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    currentFmr(kNx, kNy, kNz);
    if (c.failedEstimate) {
      estimate(Pair{data, path("flat0.fmr"), path("flat1.fmr")}, false, false);
      ASSERT_TRUE(zrsim::messageBoxes().empty());
      ASSERT_FALSE(zrsim::logLines().empty());
      ASSERT_EQ(zrsim::logLines().back(), "Done.");
    }
    if (c.setEmpty) zrsim::setStringParameter("vdm", "");
    const std::vector<std::string> before = folderContents();
    const std::size_t linesBefore = zrsim::logLines().size();
    const zrsim::Counters counters = zrsim::counters();
    zrsim::setStringParameter("files", path("flat0.fmr") + "\n" + path("flat1.fmr"));
    zrsim::setStringParameter("task", "apply");
    EXPECT_TRUE(plugin_->execute());
    EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{box});
    EXPECT_EQ(zrsim::logLines().size(), linesBefore);
    EXPECT_EQ(folderContents(), before);
    EXPECT_TRUE(zrsim::fmrMaps(zrsim::currentDocument()).empty());
    EXPECT_EQ(zrsim::counters().busyShown, counters.busyShown + 1);
    EXPECT_EQ(zrsim::counters().busyStopped, counters.busyStopped + 1);
  }
}

// A task that cannot write a file whole ends at that file with one box naming it and the
// system's reason: nothing more is logged, "vdm" keeps its value, and no part of the copy is
// left, while the files that stood under its names stay as they were. A map the host refuses to
// save is the host's failure, not a map that reads back wrong. What was written before the
// failure is whole: the bytes of the run with no limit.
TEST_F(RivoTasks, AFullOrReadOnlyFolderEndsTheTaskAtTheFileItNamesWithNoPartOfACopyLeft) {
  constexpr std::uint64_t kPage = 4096;
  const zr::synth::RpePair data = zr::synth::MakeRpePair(pairSettings());
  // The room each task takes, in pages, from a run in a folder with no limit.
  const auto pagesOf = [&](const std::vector<std::string>& names) {
    std::uint64_t pages = 0;
    for (const std::string& name : names)
      pages += (std::filesystem::file_size(path(name)) + kPage - 1) / kPage;
    return pages;
  };
  const Pair reference = writePair(pairSettings(), true);
  currentFmr(kNx, kNy, kNz);
  estimate(reference, true, true);
  ASSERT_TRUE(zrsim::messageBoxes().empty());
  const std::vector<std::string> maps = {"a_vdm.map", "b_vdm.map", "a_vdmderiv.map",
                                         "b_vdmderiv.map"};
  std::vector<std::string> estimated = maps;
  for (const char* copy : {"a_undist.fmr", "a_undist.stc", "b_undist.fmr", "b_undist.stc"})
    estimated.push_back(copy);
  const std::uint64_t estimatePages = pagesOf(estimated);
  const std::uint64_t applyPages = pagesOf({"a_undist.fmr", "a_undist.stc"});
  ASSERT_TRUE(zrsim::writeMapFile(path("zero_vdm.map"), {zeroMap()}));
  std::vector<std::string> firstCopy = maps;
  firstCopy.insert(firstCopy.end(), {"a_undist.fmr", "a_undist.stc"});

  const struct {
    const char* what;
    bool apply;
    int percent;  // of the room the task takes left free; -1: the folder is read-only
    std::string opening, file, ending;  // the box after "Error: ", around the file's path
    std::vector<std::string> written;   // whole before the failure
  } cases[] = {
      {"estimate, 90 % of the room", false, 90, "error writing to binary file: ", "b_undist.stc",
       ": No space left on device", firstCopy},
      {"estimate, no room", false, 0, "The host could not save the map as ", "a_vdm.map", ".", {}},
      {"estimate, a read-only folder",
       false,
       -1,
       "The host could not save the map as ",
       "a_vdm.map",
       ".",
       {}},
      {"apply, 90 % of the room",
       true,
       90,
       "error writing to binary file: ",
       "a_undist.stc",
       ": No space left on device",
       {}},
      {"apply, no room",
       true,
       0,
       "Failed writing the header: ",
       "a_undist.fmr",
       ": No space left on device",
       {}},
      {"apply, a read-only folder",
       true,
       -1,
       "Cannot Create file: ",
       "a_undist.fmr",
       ": Read-only file system",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    zrtest::LimitedFolder disk(256 * kPage);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const Pair pair{data, disk / "a.fmr", disk / "b.fmr"};
    ASSERT_TRUE(zrsim::writeSeries(pair.first, seriesOf(data.first, true, data)));
    ASSERT_TRUE(zrsim::writeSeries(pair.second, seriesOf(data.second, true, data)));
    // The copy the task fails at stands there from before; in a folder too full for it, empty,
    // so it holds no room the copy could be written into in place.
    const std::string before = disk / (c.apply ? "a_undist" : "b_undist");
    const std::string headerBefore = c.percent < 0 ? "the header before\n" : "";
    const std::string dataBefore = c.percent < 0 ? "the data before" : "";
    zrtest::WriteFileText(before + ".fmr", headerBefore);
    zrtest::WriteFileText(before + ".stc", dataBefore);
    std::set<std::string> names = zrtest::NamesIn(disk.path());
    if (c.percent < 0)
      disk.MakeReadOnly();
    else
      disk.Fill((c.apply ? applyPages : estimatePages) * c.percent / 100 * kPage);
    currentFmr(kNx, kNy, kNz);
    if (c.apply) {
      zrsim::setStringParameter("vdm", path("zero_vdm.map"));
      zrsim::setStringParameter("files", pair.first);
      zrsim::setStringParameter("task", "apply");
      EXPECT_TRUE(plugin_->execute());
    } else {
      zrsim::setStringParameter("vdm", "earlier");
      estimate(pair, true, true);
    }

    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{"Error: " + c.opening + (disk / c.file) + c.ending});
    const std::vector<std::string> lines = zrsim::logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Done."), 0);
    if (c.apply) {
      EXPECT_EQ(lines, (std::vector<std::string>{"Loading VDM...", "Applying VDM..."}));
    }
    EXPECT_EQ(zrsim::stringParameter("vdm"), c.apply ? path("zero_vdm.map") : "earlier");
    EXPECT_EQ(zrtest::ReadFileText(before + ".fmr"), headerBefore);
    EXPECT_EQ(zrtest::ReadFileText(before + ".stc"), dataBefore);
    for (const std::string& name : c.written) {
      EXPECT_EQ(zrtest::ReadFileBytes(disk / name), zrtest::ReadFileBytes(path(name))) << name;
      names.insert(name);
    }
    EXPECT_EQ(zrtest::NamesIn(disk.path()), names);
  }
}

}  // namespace
