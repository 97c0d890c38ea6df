// The map similarity plot module through the stand-in host: a 256^3 VMR (with a mesh beside it
// in surface mode), map sets, VOI and POI sets and masks the test makes, and one call of a new
// plug-in object per script command.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mdss_test_support.h"
#include "zrfiles/npy.h"
#include "zrsim/analysis.h"
#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrsim/plots.h"
#include "zrsim/surfaces.h"

namespace mdss_test {

inline const zrsim::Module& PlotModule() {
  static std::unique_ptr<zrsim::Module> module = [] {
    std::string error;
    auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/mdss_plot_plugin.so", &error);
    if (!loaded) throw std::runtime_error("cannot load mdss_plot_plugin: " + error);
    return loaded;
  }();
  return *module;
}

// The clock the tests fix for the plug-in's random starts.
inline constexpr long kSeedClock = 1765000000;

// The map grid of the volume tests: 4 x 3 x 2 cells of 3 VMR voxels from (100, 100, 100).
inline const std::vector<int> kBox = {100, 112, 100, 109, 100, 106};
constexpr int kNx = 4, kNy = 3, kNz = 2, kCells = kNx * kNy * kNz;
constexpr int Cell(int x, int y, int z) {
  return x + kNx * (y + kNy * z);
}

using Maps = std::vector<std::vector<float>>;  // per map, one value per cell or vertex

// nMaps maps of n values each: shared patterns mixed with map-specific weights and noise.
inline Maps RandomMaps(int nMaps, int n, unsigned seed) {
  Maps maps;
  for (const auto& m : MixedMaps(nMaps, n, seed)) maps.emplace_back(m.begin(), m.end());
  return maps;
}

// Names of study s, class c in the two labelling schemes, ordered as the host's sets hold
// them (study by study, or class by class).
inline std::vector<std::string> StudyFormNames(const std::vector<std::string>& studies,
                                               const std::vector<std::string>& classes) {
  std::vector<std::string> names;
  for (const auto& s : studies)
    for (const auto& c : classes) names.push_back(s + " : " + c);
  return names;
}
inline std::vector<std::string> TrialFormNames(const std::vector<std::string>& studies,
                                               const std::vector<std::string>& classes) {
  std::vector<std::string> names;
  for (const auto& c : classes)
    for (const auto& s : studies) names.push_back(c + "_" + s);
  return names;
}

// What one call left: its result, the run record and every plot opened since the reset.
struct Outcome : zrsim::RunRecord {
  bool result = false;
  std::vector<zrsim::Plot> plots;

  bool HasLine(const std::string& line) const {
    for (const auto& l : log)
      if (l == line) return true;
    return false;
  }
  // The last value set for a parameter, as text; "(unset)" when the call set none.
  std::string Set(const std::string& name) const {
    std::string value = "(unset)";
    for (const auto& e : parameters)
      if (e.op == "set" && e.name == name) value = e.value;
    return value;
  }
};

class MdssHost : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    zrsim::reset();
    zrsim::setWorkdir(dir.path().string());
    setenv("ZR_SEED_CLOCK", std::to_string(kSeedClock).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZR_SEED_CLOCK");
    std::filesystem::current_path(previous_);
  }

  std::string Path(const std::string& name) const { return dir / name; }

  static void OpenVMR(int dim = 256) {
    zrsim::VMR vmr;
    vmr.name = "anat.vmr";
    vmr.dims[0] = vmr.dims[1] = vmr.dims[2] = dim;
    ASSERT_GE(zrsim::addVMR(vmr), 0);
  }
  // A mesh, then the VMR: the VMR is the current document, the mesh the current mesh.
  static void OpenMeshAndVMR(int vertices) {
    zrsim::SRF srf;
    srf.name = "mesh.srf";
    for (int v = 0; v < vertices; ++v) srf.vertices.insert(srf.vertices.end(), {float(v), 0, 0});
    ASSERT_GE(zrsim::addSRF(srf), 0);
    OpenVMR();
  }

  // A volume-map set over kBox (unless another box is given) in the host's container.
  std::string VolumeMapFile(const std::string& name, const std::vector<std::string>& names,
                            const Maps& maps, std::vector<int> box = kBox, int resolution = 3) {
    const std::int64_t nx = (box[1] - box[0]) / resolution, ny = (box[3] - box[2]) / resolution,
                       nz = (box[5] - box[4]) / resolution;
    std::vector<float> values;
    for (const auto& m : maps) values.insert(values.end(), m.begin(), m.end());
    std::string error;
    EXPECT_TRUE(zrfiles::writeNpy(
        Path(name + ".npy"),
        zrfiles::makeArray(zrfiles::DType::Float32,
                           {static_cast<std::int64_t>(maps.size()), nz, ny, nx}, values),
        error))
        << error;
    zrsim::MapSetFile set;
    set.maps = Path(name + ".npy");
    set.names = names;
    set.box = box;
    set.resolution = resolution;
    EXPECT_TRUE(zrsim::writeMapSet(Path(name), set));
    return Path(name);
  }
  void LoadVolumeMaps(const std::vector<std::string>& names, const Maps& maps) {
    ASSERT_TRUE(zrsim::loadMapSet(VolumeMapFile("maps.vmp", names, maps)));
  }

  std::string SurfaceMapFile(const std::string& name, const std::vector<std::string>& names,
                             const Maps& maps) {
    zrsim::SurfaceMapSet set;
    for (std::size_t m = 0; m < maps.size(); ++m) set.maps.push_back({names[m], maps[m]});
    EXPECT_TRUE(zrsim::writeSurfaceMapSet(Path(name), set));
    return Path(name);
  }
  void LoadSurfaceMaps(const std::vector<std::string>& names, const Maps& maps) {
    ASSERT_TRUE(zrsim::loadSurfaceMaps(SurfaceMapFile("maps.smp", names, maps)));
  }

  std::string VOIFile(const std::string& name, int referenceSpace,
                      const std::vector<zrsim::VOI>& vois) {
    zrsim::VOISet set;
    set.referenceSpace = referenceSpace;
    set.vois = vois;
    EXPECT_TRUE(zrsim::writeVOISet(Path(name), set));
    return Path(name);
  }
  std::string POIFile(const std::string& name, const std::vector<zrsim::POI>& pois) {
    zrsim::POISet set;
    set.pois = pois;
    EXPECT_TRUE(zrsim::writePOISet(Path(name), set));
    return Path(name);
  }
  // A mask over kBox with the given bytes per cell.
  std::string MaskFile(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::string error;
    EXPECT_TRUE(zrfiles::writeNpy(Path(name + ".npy"),
                                  zrfiles::makeArray(zrfiles::DType::UInt8, {kNz, kNy, kNx}, bytes),
                                  error))
        << error;
    zrsim::MaskFile mask;
    mask.npy = Path(name + ".npy");
    mask.box = kBox;
    mask.resolution = 3;
    EXPECT_TRUE(zrsim::writeMask(Path(name), mask));
    return Path(name);
  }

  // The parameters of a plain plot run: whole grid or mesh, MMDS, every class shown, no
  // groups.
  static void PlotParameters(int nClasses) {
    zrsim::setIntParameter("UseMask", 0);
    zrsim::setIntParameter("UseROI", 0);
    zrsim::setIntParameter("SelectedROIIndex", 0);
    zrsim::setIntParameter("RemoveMeanMap", 0);
    zrsim::setIntParameter("UseFDR", 0);
    zrsim::setFloatParameter("qFDR", 0.05f);
    zrsim::setIntParameter("Sim2Dis", 0);
    zrsim::setIntParameter("p", 1);
    zrsim::setIntParameter("ProjectionMethod", 1);
    zrsim::setFloatParameter("Alpha", 0.3f);
    zrsim::setFloatParameter("Radius", 1.0f);
    zrsim::setIntParameter("Epochs", 5);
    zrsim::setIntParameter("dim1st", 1);
    zrsim::setIntParameter("dim2nd", 2);
    zrsim::setIntParameter("NrOfClasses", nClasses);
    for (int c = 1; c <= nClasses; ++c)
      zrsim::setIntParameter("SelectionClass-" + std::to_string(c), 1);
    zrsim::setIntParameter("UseGroupAssignment", 0);
  }

  // The settings PlotParameters gives, with the projection method.
  static mdss::Settings CoreSettings(int method = 1) {
    mdss::Settings s;
    s.RemoveMeanMap = 0;
    s.UseFDR = 0;
    s.qFDR = 0.05f;
    s.Sim2Dis = 0;
    s.p = 1;
    s.ProjectionMethod = method;
    s.Alpha = 0.3f;
    s.Radius = 1.0f;
    s.Epochs = 5;
    s.dim1st = 1;
    s.dim2nd = 2;
    return s;
  }

  // One script command on a new plug-in object.
  static Outcome Execute(const std::string& command) {
    zrsim::setStringParameter("Command", command);
    auto plugin = PlotModule().create();
    EXPECT_TRUE(plugin->initPlugin());
    const bool result = plugin->execute();
    Outcome outcome;
    static_cast<zrsim::RunRecord&>(outcome) = zrsim::finishRunRecord();
    outcome.result = result;
    outcome.plots = zrsim::plots();
    return outcome;
  }

  // The projection the analysis core gives for these values (map order, every value used),
  // computed in this process with the plug-in's clock.
  std::vector<mdss::Point> CoreProjection(const Maps& selected, int nClasses, int nStudies,
                                          const mdss::Settings& settings) {
    std::vector<std::vector<double>> values;
    for (const auto& m : selected) values.emplace_back(m.begin(), m.end());
    const MemoryMaps maps(values);
    zrtest::TempDir scratch("mdss_reference");
    zr::RecordingReport report;
    const mdss::Projection p = mdss::computeProjection(maps, nClasses, nStudies, settings,
                                                       kSeedClock, scratch.path(), report);
    EXPECT_EQ(p.outcome, mdss::Outcome::Projected);
    return p.points;
  }

  // Each map's values at the given cells or vertices, in that order.
  static Maps Pick(const Maps& maps, const std::vector<int>& at) {
    Maps picked;
    for (const auto& m : maps) {
      std::vector<float> values;
      for (int i : at) values.push_back(m[i]);
      picked.push_back(values);
    }
    return picked;
  }

  zrtest::TempDir dir{"mdss_plugin"};

 private:
  std::filesystem::path previous_;
};

// The x and y arrays of a plot's series as the plug-in passed them.
inline const zrsim::PlotSeries& Series(const zrsim::Plot& plot, std::size_t i) {
  return plot.series.at(i);
}

// The plot's point coordinates equal the projection's, in single precision.
inline void ExpectPoints(const zrsim::PlotSeries& series, const std::vector<mdss::Point>& points) {
  ASSERT_EQ(series.x.size(), points.size());
  ASSERT_EQ(series.y.size(), points.size());
  double scale = 0;
  for (const auto& p : points) scale = std::max({scale, std::fabs(p[0]), std::fabs(p[1])});
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(series.x[i], points[i][0], 1e-6 * scale) << "point " << i;
    EXPECT_NEAR(series.y[i], points[i][1], 1e-6 * scale) << "point " << i;
  }
}

}  // namespace mdss_test
