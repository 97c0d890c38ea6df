// The adaptive smoothing module through the stand-in host: its refusals, the check command, and
// runs on the GLM of a generated FMR and of a generated VTC, with the FMR map and the saved
// volume-map set they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AdaptiveSmoothingPlugin.h"
#include "synth/glm.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zrfiles/container.h"
#include "zrsim/analysis.h"
#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrsim/series.h"
#include "zrtest/limited_folder.h"
#include "zrtest/support.h"

namespace {

using Lines = std::vector<std::string>;
using LD = long double;

// Loads the adaptive smoothing module once and drives it through the zrsim host in fixture tests.
// Each test resets the host and points it at a temporary folder, then writes generated FMR or VTC
// data with a GLM. It opens the document, attaches that GLM or an edited copy, sets the run
// parameters and executes a fresh plug-in instance. The run record it leaves (message boxes, log
// lines, published parameters, busy-cursor counters, host errors) is checked for refusals, the
// check command and full runs. For full runs, Recompute repeats the plug-in's own extraction and
// segmentation in process on the same host data, so the published map can be compared value for
// value, and Score checks where the labelled voxels fall. A derived fixture covers map-set saves
// that fail.
const zrsim::Module& Module() {
  // The lambda runs only on the first call, so the shared object is loaded once per process. A
  // failed load throws, and every test that calls Module fails with the loader's message instead
  // of using a null module.
  static std::unique_ptr<zrsim::Module> module = [] {
    std::string error;
    auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/adaptive_smoothing_plugin.so", &error);
    if (!loaded) throw std::runtime_error("cannot load adaptive_smoothing_plugin: " + error);
    return loaded;
  }();
  return *module;
}

// What one run leaves: the host's record plus the bool that the plug-in's execute returned.
struct Outcome : zrsim::RunRecord {
  bool result = false;

  // Keeps only the "set" operations, as name=value in recorded order, so tests can tell what the
  // plug-in published and ignore what it merely read.
  std::vector<std::string> Set() const {
    std::vector<std::string> set;
    for (const auto& e : parameters)
      if (e.op == "set") set.push_back(e.name + "=" + e.value);
    return set;
  }
};

// The defaults describe a normal run with the first contrast. Brace lists such as {"Run", 0.05f,
// 0, 0, 0} fill the fields in declaration order, so the fourth value is hmax and the fifth the
// zero-based contrast.
struct RunParameters {
  const char* command = "Run";
  float alpha = 0.05f, delta = 0.0f, hmax = 2.0f;
  int contrast = 0;
};

// Passed as the Command parameter to run only the plug-in's initial checks, with no segmentation.
const char* const kCheck = "MakeInitalChecks";

class AdaptiveSmoothingRun : public testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // Called by SetUp and again before each table case, so documents, failed host functions and
  // records from one case don't leak into the next. The workdir is set after the reset.
  void Reset() {
    zrsim::reset();
    zrsim::setWorkdir(dir_.path().string());
  }

  // A generated data set NAME.fmr or NAME.vtc with NAME.glm.
  zr::synth::SynthGlm Generate(const std::string& out, zr::synth::GlmSettings s) {
    // The format is the name's last three characters: "run.fmr" gives "fmr" and "vol.vtc" gives
    // "vtc".
    s.format = out.substr(out.size() - 3);
    auto glm = zr::synth::MakeGlm(s);
    zr::synth::WriteGlm(glm, dir_ / out);
    return glm;
  }
  // An 8 x 8 x 4 grid of 40 volumes. The refusal cases derive from it a 3-slice grid and a
  // 36-volume series, so each mismatch message has fixed numbers.
  static zr::synth::GlmSettings Small() {
    zr::synth::GlmSettings s;
    s.dims[0] = s.dims[1] = 8;
    s.dims[2] = 4;
    s.volumes = 40;
    s.block = 5;
    return s;
  }

  int OpenFmr(const std::string& name) {
    const int index = zrsim::openSeries("FMR", dir_ / name);
    // Reads the first host error only if there is one, because front() on an empty list is
    // undefined.
    EXPECT_GE(index, 0) << (zrsim::errors().empty() ? "" : zrsim::errors().front());
    return index;
  }
  // The voxel size is applied to all three axes. A size of 0 lets the refusal table reach the
  // segmentation's own check. The VTC is linked only after the VMR is added, because it links to
  // that document.
  int OpenVmr(const std::string& base, float voxelSize = 1.0f) {
    zrsim::VMR vmr;
    vmr.name = base + ".vmr";
    EXPECT_TRUE(zrsim::readVMRVoxels(dir_ / (base + "_vmr.npy"), vmr));
    for (float& size : vmr.voxelSize) size = voxelSize;
    const int index = zrsim::addVMR(vmr);
    EXPECT_TRUE(zrsim::linkVTC(dir_ / (base + ".vtc")));
    return index;
  }
  void Attach(int document, const std::string& glm) {
    // A failed ASSERT in this void helper returns only from the helper, so the calling test keeps
    // running with no GLM attached.
    ASSERT_TRUE(zrsim::attachGLM(document, dir_ / glm)) << zrsim::errors().front();
  }
  // A copy of a GLM file changed by `edit`.
  std::string EditedGLM(const std::string& from, const std::string& to,
                        const std::function<void(zrfiles::Container&)>& edit) {
    // Reads `from`, lets `edit` change fields or arrays, and writes the result as `to`, leaving
    // the source GLM as it was.
    zrfiles::Container container;
    std::string error;
    EXPECT_TRUE(zrfiles::readContainer(dir_ / from, container, error)) << error;
    edit(container);
    EXPECT_TRUE(zrfiles::writeContainer(dir_ / to, container, error)) << error;
    return to;
  }

  // Every parameter is set on the host before the instance is created, and each run gets a new
  // instance. initPlugin must succeed even in refusal cases, so every failure seen comes from
  // execute.
  Outcome Run(const RunParameters& run) {
    zrsim::setStringParameter("Command", run.command);
    zrsim::setFloatParameter("alpha", run.alpha);
    zrsim::setFloatParameter("delta", run.delta);
    zrsim::setFloatParameter("hmax", run.hmax);
    zrsim::setIntParameter("SelectedContrastIndex", run.contrast);
    auto plugin = Module().create();
    EXPECT_TRUE(plugin->initPlugin());
    const bool result = plugin->execute();
    // finishRunRecord closes the host's record for this run, and the plug-in's return value is
    // paired with it.
    return {zrsim::finishRunRecord(), result};
  }

  zrtest::TempDir dir_{"asp_run"};
};

TEST(AdaptiveSmoothingModule, DescriptionCitesTheMethodAndLinksTheHelpFile) {
  // The description is read from the loaded module itself, with no document or run.
  const std::string description = Module().text("getPluginDescription");
  EXPECT_NE(description.find("Structural adaptive segmentation for statistical parametric mapping"),
            std::string::npos);
  EXPECT_NE(description.find("For the usage of the plugin please check the <a "
                             "href=\"./AdaptiveSmoothingPluginHelp/ASPHelp.html\">Help File</a>"),
            std::string::npos)
      << description;
}

// Every refusal: its message box or log line, false, nothing published, the busy cursor left
// as it was found.
TEST_F(AdaptiveSmoothingRun, Refusals) {
  // Fixtures for the cases below. thin.fmr differs only in slice count, short.fmr only in volume
  // count, and vol.vtc is the volume data for the VMR cases.
  Generate("run.fmr", Small());
  auto other = Small();
  other.dims[2] = 3;
  Generate("thin.fmr", other);
  other = Small();
  other.volumes = 36;
  Generate("short.fmr", other);
  Generate("vol.vtc", Small());
  // Each edited GLM breaks one thing: no contrasts, a z-transformed flag, no design matrix (counts
  // kept at 3 predictors and 40 time points), a flag for no inverse, 2-weight contrasts against 3
  // predictors, or a shifted bounding box.
  EditedGLM("run.glm", "none.glm", [](auto& c) {
    c.arrays.erase("contrasts");
    c.fields["contrast_names"] = nlohmann::json::array();
  });
  EditedGLM("run.glm", "z.glm", [](auto& c) { c.fields["z_transformed"] = 1; });
  EditedGLM("run.glm", "nox.glm", [](auto& c) {
    c.arrays.erase("X");
    c.fields["predictors"] = 3;
    c.fields["time_points"] = 40;
  });
  EditedGLM("run.glm", "noinv.glm", [](auto& c) { c.fields["without_inverse"] = true; });
  EditedGLM("run.glm", "two.glm", [](auto& c) {
    c.arrays["contrasts"] =
        zrfiles::makeArray(zrfiles::DType::Float32, {2, 2}, std::vector<float>{1, 0, 0, 1});
  });
  EditedGLM("vol.glm", "shifted.glm", [](auto& c) {
    c.fields["box"][0] = 3;
    c.fields["box"][1] = 27;
  });

  const std::string zText =
      "This GLM has been calculated with z transformed data!\nPlease recalculated the GLM in "
      "percent signal change or without transformation before running this plugin.";
  const std::string shapeText =
      "The GLM comes without its design matrix or the inverse of X'X! Exiting plugin.";
  // Contrast indexes in RunParameters are zero-based, but messages and log lines show them
  // one-based: index 2 shows as 3, -2 as -1, and INT_MAX as 2147483648. That last one only shows
  // correctly if the plus-one is formed without int overflow.
  struct Case {
    const char* name;
    std::function<void()> setup;
    RunParameters run;
    std::string box;  // "" none
    std::string log;  // a line the log must hold ("" none beyond the first)
    bool checkToo;    // the check command is refused the same way
  } cases[] = {
      {"FMR header not available",
       [&] {
         // failHostFunction makes the named host call fail for the rest of this case, after the
         // FMR has been opened normally.
         OpenFmr("run.fmr");
         zrsim::failHostFunction("zrGetHeaderOfCurrentFMR");
       },
       {},
       "Could not get FMR_Header! Exiting plugin.",
       "// Adaptive Smoothing Plugin>  Could not get FMR_Header! Exiting plugin.",
       true},
      {"VMR without VTC",
       [&] {
         // A VMR with no VTC linked, so the run stops when it asks for the VTC.
         zrsim::addVMR(zrsim::VMR{"a.vmr", {8, 8, 8}, {}});
       },
       {},
       "",
       "// Adaptive Smoothing Plugin>  Could not get VTC! Exiting plugin.",
       true},
      {"DMR document",
       [&] { zrsim::addDocument("DMR"); },
       {},
       "This plugin runs on an FMR or a VMR document; please select one. Exiting plugin.",
       "",
       true},
      {"no GLM",
       [&] { OpenFmr("run.fmr"); },
       {},
       "Please load a GLM before running this plugin.",
       "",
       true},
      {"no contrasts",
       [&] { Attach(OpenFmr("run.fmr"), "none.glm"); },
       {},
       "Please specify and overlay one or more contrasts using current GLM before running this "
       "plugin.",
       "",
       true},
      {"z-transformed GLM", [&] { Attach(OpenFmr("run.fmr"), "z.glm"); }, {}, zText, "", true},
      {"GLM of another grid",
       [&] { Attach(OpenFmr("run.fmr"), "thin.glm"); },
       {},
       "The GLM's grid (8 x 8 x 3) differs from the FMR's (8 x 8 x 4)! Exiting plugin.",
       "",
       true},
      {"GLM of another time count",
       [&] { Attach(OpenFmr("run.fmr"), "short.glm"); },
       {},
       "The GLM's 36 time points differ from the FMR's 40 volumes! Exiting plugin.",
       "",
       true},
      {"GLM of another box",
       [&] { Attach(OpenVmr("vol"), "shifted.glm"); },
       {},
       "The GLM's bounding box or resolution differs from the VTC's! Exiting plugin.",
       "",
       true},
      {"GLM without X", [&] { Attach(OpenFmr("run.fmr"), "nox.glm"); }, {}, shapeText, "", true},
      {"GLM without inverse",
       [&] { Attach(OpenFmr("run.fmr"), "noinv.glm"); },
       {},
       shapeText,
       "",
       true},
      {"no bandwidth",
       [&] { Attach(OpenFmr("run.fmr"), "run.glm"); },
       {"Run", 0.05f, 0, 0, 0},
       "",
       "",
       false},
      {"no contrast selected",
       [&] { Attach(OpenFmr("run.fmr"), "run.glm"); },
       {"Run", 0.05f, 0, 2, -1},
       "",
       "// ASP> User input: selected contrast = 0",
       false},
      {"contrast out of range",
       [&] { Attach(OpenFmr("run.fmr"), "run.glm"); },
       {"Run", 0.05f, 0, 2, 2},
       "Contrast 3 is not one of the GLM's 2 contrasts! Exiting plugin.",
       "// ASP> User input: selected contrast = 3",
       false},
      {"negative contrast",
       [&] { Attach(OpenFmr("run.fmr"), "run.glm"); },
       {"Run", 0.05f, 0, 2, -2},
       "Contrast -1 is not one of the GLM's 2 contrasts! Exiting plugin.",
       "",
       false},
      {"largest contrast index",
       [&] { Attach(OpenFmr("run.fmr"), "run.glm"); },
       {"Run", 0.05f, 0, 2, INT_MAX},
       "Contrast 2147483648 is not one of the GLM's 2 contrasts! Exiting plugin.",
       "// ASP> User input: selected contrast = 2147483648",
       false},
      {"weights for another design",
       [&] { Attach(OpenFmr("run.fmr"), "two.glm"); },
       {},
       "The contrasts hold 2 weights, but the GLM has 3 predictors! Exiting plugin.",
       "",
       false},
      {"no map set created",
       [&] {
         // The VMR, VTC and GLM all match, so the run reaches map-set creation before the injected
         // failure.
         Attach(OpenVmr("vol"), "vol.glm");
         zrsim::failHostFunction("zrCreateNRVMPsForCurrentVMR");
       },
       {},
       "Could not create a map set over the GLM's box! Exiting plugin.",
       "",
       false},
      {"no map in the new set",
       [&] {
         // Map-set creation succeeds here and only fetching the new map fails.
         Attach(OpenVmr("vol"), "vol.glm");
         zrsim::failHostFunction("zrGetNRVMPOfCurrentVMR");
       },
       {},
       "Could not get the new volume map! Exiting plugin.",
       "",
       false},
      {"segmentation without a result",
       [&] { Attach(OpenVmr("vol", 0.0f), "vol.glm"); },
       {},
       "The segmentation could not run on this GLM (see the log). Exiting plugin.",
       "// ASP> Voxel sizes must be positive; no segmentation.",
       false},
  };
  // Each case runs with "Run", and again with the check command only when checkToo is set. Reset
  // before setup keeps the two runs of one case independent.
  for (const auto& c : cases) {
    for (const bool check : {false, true}) {
      if (check && !c.checkToo) continue;
      SCOPED_TRACE(std::string(c.name) + (check ? " (check)" : " (run)"));
      Reset();
      c.setup();
      RunParameters run = c.run;
      if (check) run.command = kCheck;
      const Outcome o = Run(run);
      EXPECT_FALSE(o.result);
      EXPECT_EQ(o.boxes, c.box.empty() ? Lines{} : Lines{c.box});
      // Every run, even a refused one, starts its log with a single-space line.
      ASSERT_FALSE(o.log.empty());
      EXPECT_EQ(o.log.front(), " ");
      if (!c.log.empty()) {
        EXPECT_NE(std::find(o.log.begin(), o.log.end(), c.log), o.log.end());
      }
      // The message after << is evaluated only on failure, so front() is called only when the list
      // is non-empty. The same holds for errors below.
      EXPECT_TRUE(o.Set().empty()) << o.Set().front();
      // Equal counts mean every busy cursor the plug-in showed was stopped on the refusal path.
      EXPECT_EQ(o.counters.busyShown, o.counters.busyStopped);
      EXPECT_TRUE(o.errors.empty()) << o.errors.front();
    }
  }
}

// hmax 0 is refused after the GLM checks but before any "User input" line. There is no message
// box, and the log holds only the leading blank line.
TEST_F(AdaptiveSmoothingRun, BandwidthOfZeroEndsBeforeTheUserInputLines) {
  Generate("run.fmr", Small());
  Attach(OpenFmr("run.fmr"), "run.glm");
  const Outcome o = Run({"Run", 0.05f, 0, 0, 0});
  EXPECT_FALSE(o.result);
  EXPECT_EQ(o.log, Lines{" "});
}

TEST_F(AdaptiveSmoothingRun, CheckCommandPublishesTheGLMAndTheDefaults) {
  Generate("run.fmr", Small());
  Attach(OpenFmr("run.fmr"), "run.glm");
  // The check publishes Bandwidth=4 even though hmax is 2 here, so the published default does not
  // come from the hmax parameter.
  const Outcome o = Run({kCheck});
  EXPECT_TRUE(o.result);
  EXPECT_EQ(o.Set(), (std::vector<std::string>{"GLMDataType=2", "GLMFileName=run.glm",
                                               "NrOfPredictors=3", "NrOfContrasts=2",
                                               "ContrastName-1=Task", "ContrastName-2=Trend",
                                               "Alpha=0.05", "Delta=0", "Bandwidth=4"}));
  EXPECT_EQ(o.log,
            (Lines{" ", "// Adaptive Smoothing Plugin (ASP)> Plugin initial checks completed."}));
  EXPECT_TRUE(o.boxes.empty());
  // The check command never shows the busy cursor.
  EXPECT_EQ(o.counters.busyShown, 0);
}

// What the module should have produced, from the plug-in's own steps run in this process on
// the same host data.
struct Expected {
  // out is the expected map, theta the segmentation's estimates, s its per-voxel labels, and df
  // the effective degrees of freedom.
  std::vector<float> out, theta;
  std::vector<int> s;
  float df = 0;
};

// Must run right after Run, while the host still holds that run's document and GLM. The same GLM
// and contrast calls serve both document types: 1 for FMR, 3 for VMR.
Expected Recompute(int documentType, const RunParameters& run, const float sizes[3]) {
  EXPECT_TRUE(InitZRAccess());
  const AdaptiveSmoothingPlugin plugin;
  GLM_Header glm{};
  float* data = static_cast<float*>(zrGetGLMOfCurrentVMR(&glm));
  GLMContrasts_Header contrasts{};
  EXPECT_TRUE(data && zrGetGLMContrastsOfCurrentVMR(&contrasts));
  const int nP = glm.NrOfPredictors, nt = glm.NrOfTimePoints;
  // Copies the nP weights of the selected zero-based contrast.
  std::vector<float> c(contrasts.Weights[run.contrast], contrasts.Weights[run.contrast] + nP);
  int dims[4] = {glm.DimX, glm.DimY, glm.DimZ, nt};
  const int nvox = dims[0] * dims[1] * dims[2];
  // An all-true mask lets every voxel enter, matching a segmentation over the whole grid.
  std::unique_ptr<bool[]> mask(new bool[nvox]);
  std::fill_n(mask.get(), nvox, true);
  std::vector<float> sigma2(nvox), betas(std::size_t(nvox) * nP);
  int dataType;
  if (documentType == 1) {
    FMR_Header fmr{};
    EXPECT_TRUE(zrGetHeaderOfCurrentFMR(&fmr));
    dataType = fmr.DataType;
  } else {
    VTC_Header vtc{};
    EXPECT_TRUE(zrGetHeaderOfVTCOfCurrentVMR(&vtc));
    dataType = vtc.DataType;
  }
  // getData fills sigma2 and betas per voxel. Its result supplies the residuals, nvox * nt values,
  // used below.
  auto E = plugin.getData(glm, data, dims, mask.get(), c.data(), sigma2.data(), betas.data(),
                          documentType, dataType);
  Expected e;
  // The effective degrees of freedom in long double.
  std::vector<LD> a(nt, 0);
  for (int t = 0; t < nt; ++t)
    for (int j = 0; j < nP; ++j) a[t] += LD(glm.DesignMatrix[t][j]) * glm.InverseXtX[j][j] * c[j];
  LD lagged = 0, power = 0;
  const int p = glm.SerialCorrelationOrder;
  for (int t = p; t < nt; ++t) lagged += a[t - p] * a[t];
  for (LD x : a) power += x * x;
  e.df = p == 0 ? float(nt - nP) : float((nt - nP) / (1 + 2 * (lagged / power) * (lagged / power)));
  // calcSPM gives one contrast value per voxel from the betas, which is what the segmentation
  // tests.
  auto y = asp::calcSPM(betas.data(), c.data(), nvox, nP);
  const asp::MapSeries series{.grid = {dims[0], dims[1], dims[2]},
                              .nt = nt,
                              .y = y,
                              .variance = sigma2,
                              .residuals = {E.get(), std::size_t(nvox) * std::size_t(nt)},
                              .mask = mask.get(),
                              .voxelSizes = {sizes[0], sizes[1], sizes[2]}};
  zr::HostReport report;
  auto result = asp::segm(
      series, {.hmax = run.hmax, .df = e.df, .delta = run.delta, .alpha = run.alpha}, report);
  EXPECT_TRUE(result);
  if (!result) return e;
  e.theta = result->theta;
  e.s = result->s;
  // Unlabelled voxels become 0. A labelled voxel whose |theta| is below delta + 1e-5 is raised to
  // that value. With delta 0.5, theta 0.2 is written as 0.50001, while -0.7 stays -0.7.
  const float thr = run.delta + 1e-5f;
  for (int v = 0; v < nvox; ++v)
    e.out.push_back(e.s[v] == 0 ? 0.0f : (std::fabs(e.theta[v]) < thr ? thr : e.theta[v]));
  return e;
}

// Labelled voxels inside the generated active blocks and outside them.
struct Detection {
  // Counts of voxels inside and outside the generated blocks, and how many of each the map labels.
  int activeLabelled = 0, active = 0, nullLabelled = 0, null = 0;
};
// Maps are indexed with x fastest: on a 12 x 12 grid, voxel (1, 2, 3) is 1 + 12 * (2 + 12 * 3) =
// 457. Block bounds include both first and last.
Detection Score(const zr::synth::SynthGlm& glm, const std::vector<float>& out) {
  Detection d;
  const int* n = glm.settings.dims;
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) {
        bool inside = false;
        for (const auto& b : glm.blocks)
          inside |= x >= b.first[0] && x <= b.last[0] && y >= b.first[1] && y <= b.last[1] &&
                    z >= b.first[2] && z <= b.last[2];
        const bool labelled = out[x + n[0] * (y + n[1] * z)] != 0;
        (inside ? d.active : d.null) += 1;
        (inside ? d.activeLabelled : d.nullLabelled) += labelled;
      }
  return d;
}

// Runs both stored data types, each with a different autoregressive order, on a 12 x 12 x 6 grid
// with a strong effect, so detection bounds can be tight.
TEST_F(AdaptiveSmoothingRun, FmrRunWritesTheSegmentedMapSliceBySlice) {
  struct Case {
    const char* name;
    bool floatData;
    std::vector<double> ar;
  } cases[] = {{"float, AR(1)", true, {0.4}}, {"16-bit, AR(2)", false, {0.3, 0.2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    auto s = Small();
    s.dims[0] = s.dims[1] = 12;
    s.dims[2] = 6;
    s.floatData = c.floatData;
    s.order = int(c.ar.size());
    s.ar[0] = c.ar[0];
    // The second coefficient is zeroed for AR(1), so no value from the default settings leaks into
    // the first case.
    s.ar[1] = s.order == 2 ? c.ar[1] : 0;
    s.effect = 40;
    const auto data = Generate("run.fmr", s);
    const int fmr = OpenFmr("run.fmr");
    Attach(fmr, "run.glm");
    const RunParameters run{"Run", 0.05f, 0.0f, 2.0f, 0};
    const Outcome o = Run(run);
    ASSERT_TRUE(o.result) << (o.boxes.empty() ? "" : o.boxes.front());
    EXPECT_TRUE(o.boxes.empty());
    EXPECT_TRUE(o.errors.empty()) << o.errors.front();
    EXPECT_EQ(o.counters.busyShown, o.counters.busyStopped);

    // The voxel sizes the in-process segmentation uses for this FMR comparison.
    const float sizes[3] = {3, 3, 3};
    const Expected e = Recompute(1, run, sizes);
    const auto maps = zrsim::fmrMaps(fmr);
    ASSERT_EQ(maps.size(), 1u);
    const auto& map = maps[0];
    EXPECT_EQ(map.dimX, 12);
    EXPECT_EQ(map.dimY, 12);
    EXPECT_EQ(map.slices, 6);
    // The threshold is delta 0 plus 1e-5, the same lift applied to small labelled values in
    // Recompute.
    EXPECT_EQ(map.threshold, 1e-5f);
    EXPECT_EQ(map.maximum, *std::max_element(e.theta.begin(), e.theta.end()));
    EXPECT_EQ(map.displaySetting, 3);
    EXPECT_EQ(map.values, e.out);

    // Built with %f like the plug-in's own header line, taking the minimum from the recomputed
    // theta.
    char line[128];
    std::snprintf(line, sizeof line, "// ASP> MAP header info - min: %f, max: %f",
                  *std::min_element(e.theta.begin(), e.theta.end()), map.maximum);
    // The segmentation's progress lines ("… %") aside.
    Lines log;
    // Lines shorter than two characters, such as the blank " ", are kept. Only lines ending in "
    // %" are dropped.
    std::copy_if(o.log.begin(), o.log.end(), std::back_inserter(log), [](const std::string& l) {
      return l.size() < 2 || l.compare(l.size() - 2, 2, " %") != 0;
    });
    // Index 0 is logged as contrast 1, and the run ends its log with another blank line.
    EXPECT_EQ(log,
              (Lines{" ",
                     "// ASP> User input: alpha = 0.050000 , delta = 0.000000 , hmax = "
                     "2.000000",
                     "// ASP> User input: selected contrast = 1", "// ASP> Starting segmentation.",
                     line, "// ASP> Segmentation completed!", " "}));
    const Detection d = Score(data, map.values);
    // More than three quarters of block voxels must be labelled, and fewer than a tenth of the
    // others.
    EXPECT_GT(d.activeLabelled, d.active * 3 / 4) << d.activeLabelled << " of " << d.active;
    EXPECT_LT(d.nullLabelled, d.null / 10) << d.nullLabelled << " of " << d.null;
  }
}

TEST_F(AdaptiveSmoothingRun, FmrWithoutAMapEndsAfterTheSegmentation) {
  Generate("run.fmr", Small());
  Attach(OpenFmr("run.fmr"), "run.glm");
  // Only map creation fails: the segmentation still runs, and the run still returns true.
  zrsim::failHostFunction("zrCreateMAPForCurrentFMR");
  const Outcome o = Run({"Run", 0.05f, 0.0f, 2.0f, 0});
  EXPECT_TRUE(o.result);
  EXPECT_NE(std::find(o.log.begin(), o.log.end(), "// ASP> No MAP attached to FMR."), o.log.end());
  EXPECT_EQ(o.log.back(), " ");
  // Document 0 is the FMR opened above, the first document after the reset.
  EXPECT_TRUE(zrsim::fmrMaps(0).empty());
}

TEST_F(AdaptiveSmoothingRun, VmrRunSavesTheMapSetAndMarksTheVTC) {
  auto s = Small();
  s.dims[0] = s.dims[1] = 12;
  s.dims[2] = 6;
  s.effect = 40;
  // Percent-signal-change data with delta 0.5 checks both the map type and the lifted lower
  // threshold.
  s.percent = true;
  const auto data = Generate("vol.vtc", s);
  const int vmr = OpenVmr("vol");
  Attach(vmr, "vol.glm");
  const RunParameters run{"Run", 0.05f, 0.5f, 2.0f, 0};
  const Outcome o = Run(run);
  ASSERT_TRUE(o.result) << (o.boxes.empty() ? "" : o.boxes.front());
  EXPECT_TRUE(o.errors.empty()) << o.errors.front();
  EXPECT_EQ(o.counters.busyShown, o.counters.busyStopped);

  const float sizes[3] = {1, 1, 1};
  const Expected e = Recompute(3, run, sizes);
  zrfiles::Container set;
  std::string error;
  ASSERT_TRUE(zrfiles::readContainer(dir_ / "AdaptivelySmoothed.vmp", set, error)) << error;
  // The box spans 12 x 3 = 36 and 6 x 3 = 18, matching resolution 3.
  EXPECT_EQ(set.fields["box"], (std::vector<int>{0, 36, 0, 36, 0, 18}));
  EXPECT_EQ(set.fields["resolution"], 3);
  EXPECT_EQ(set.fields["display_range"], (std::vector<int>{0, 0}));
  for (const char* name : {"vtc_name", "protocol_name", "voi_name"})
    EXPECT_EQ(set.fields[name], "<none>") << name;
  ASSERT_EQ(set.fields["maps"].size(), 1u);
  const auto& m = set.fields["maps"][0];
  EXPECT_EQ(m["name"], "AdaptivelySmoothedMap");
  EXPECT_EQ(m["type"], 11);  // fitted on percent signal change
  // The effective degrees of freedom, truncated.
  EXPECT_NE(e.df, std::floor(e.df));
  EXPECT_EQ(m["df1"], int(e.df));
  EXPECT_EQ(m["df2"], 0);
  EXPECT_EQ(m["lower_threshold"], 0.5f + 1e-5f);
  EXPECT_EQ(m["upper_threshold"], *std::max_element(e.theta.begin(), e.theta.end()));
  EXPECT_EQ(m["display_setting"], 3);
  EXPECT_EQ(m["flag"], 1);
  const auto& values = set.arrays["data"];
  // Checking the count first keeps the memcpy below inside `saved`.
  ASSERT_EQ(values.count(), e.out.size());
  std::vector<float> saved(e.out.size());
  std::memcpy(saved.data(), values.bytes.data(), values.bytes.size());
  EXPECT_EQ(saved, e.out);
  const Detection d = Score(data, saved);
  // The VTC case is held to a looser bound than the FMR runs: over half of the block voxels.
  EXPECT_GT(d.activeLabelled, d.active / 2) << d.activeLabelled << " of " << d.active;
  EXPECT_LT(d.nullLabelled, d.null / 10) << d.nullLabelled << " of " << d.null;

  // The VTC without a linked protocol is marked as having one, named "<none>".
  VTC_Header vtc{};
  // Read from the host after the run, so it shows what the plug-in changed in the VTC header.
  ASSERT_TRUE(zrGetHeaderOfVTCOfCurrentVMR(&vtc));
  EXPECT_EQ(vtc.Flag, 1);
  EXPECT_EQ(vtc.NrOfLinkedProtocols, 1);
  EXPECT_STREQ(vtc.ProtocolFileName, "<none>");
}

// VMR runs whose map set cannot be saved: the run ends with false and a line naming the file,
// never with "Segmentation completed!", and a map set saved before under that name is all that
// stands there afterwards.
class AdaptiveSmoothingSave : public AdaptiveSmoothingRun {
 protected:
  // The fixed name the plug-in saves under, relative to the host's workdir.
  static constexpr const char* kSet = "AdaptivelySmoothed.vmp";
  // Written before each run so a test can tell whether the file was replaced.
  static constexpr const char* kEarlier = "the map set of an earlier run\n";
  static constexpr RunParameters kRun{"Run", 0.05f, 0.0f, 2.0f, 0};

  // The 16 x 16 x 8 grid gives 2048 float values, 8 KiB of map data, so the saved set spans
  // several 4096-byte pages.
  void SetUp() override {
    AdaptiveSmoothingRun::SetUp();
    // A set of 16 x 16 x 8 floats: three pages on disk.
    auto s = Small();
    s.dims[0] = s.dims[1] = 16;
    s.dims[2] = 8;
    Generate("vol.vtc", s);
  }
  // A VMR run of the generated VTC that saves into `folder`, where the earlier map set stands;
  // `prepare` runs just before it.
  Outcome RunInto(const std::filesystem::path& folder, const std::function<void()>& prepare) {
    zrtest::WriteFileText(folder / kSet, kEarlier);
    Reset();
    zrsim::setWorkdir(folder.string());
    Attach(OpenVmr("vol"), "vol.glm");
    prepare();
    return Run(kRun);
  }
  // The refusal must be the last log line. The earlier text left on disk shows that nothing was
  // written over it.
  static void ExpectRefused(const Outcome& o, const std::filesystem::path& folder) {
    EXPECT_FALSE(o.result);
    ASSERT_FALSE(o.log.empty());
    EXPECT_EQ(o.log.back(),
              "// ASP> Could not save the map set as AdaptivelySmoothed.vmp in the working "
              "folder! Exiting plugin.");
    EXPECT_EQ(std::count(o.log.begin(), o.log.end(), "// ASP> Segmentation completed!"), 0);
    EXPECT_TRUE(o.boxes.empty()) << o.boxes.front();
    EXPECT_EQ(o.counters.busyShown, o.counters.busyStopped);
    EXPECT_EQ(zrtest::ReadFileText(folder / kSet), kEarlier);
  }
};

TEST_F(AdaptiveSmoothingSave, ASaveTheHostRefusesEndsTheRunWithALineNamingTheFile) {
  const std::filesystem::path folder = dir_ / "maps";
  std::filesystem::create_directory(folder);
  // Only the save call is failed, so the segmentation itself runs through.
  const Outcome o = RunInto(folder, [] { zrsim::failHostFunction("zrSaveNRVMPsOfCurrentVMR"); });
  ExpectRefused(o, folder);
  // The same run where the host saves replaces the earlier set with its own.
  const Outcome saved = RunInto(folder, [] {});
  EXPECT_TRUE(saved.result);
  // The completion line is second to last because every successful run ends with a blank line.
  // Reading the container shows the earlier text was replaced.
  EXPECT_EQ(saved.log.end()[-2], "// ASP> Segmentation completed!");
  zrfiles::Container set;
  std::string error;
  EXPECT_TRUE(zrfiles::readContainer(folder / kSet, set, error)) << error;
}

TEST_F(AdaptiveSmoothingSave, AFullOrReadOnlyFolderKeepsTheEarlierMapSetAndNoPart) {
  // What the set takes on disk, from a run with room.
  const Outcome roomy = RunInto(dir_.path(), [] {});
  ASSERT_TRUE(roomy.result);
  // Rounds the file size up to whole pages: 9000 bytes gives (9000 + 4095) / 4096 = 3.
  const std::uint64_t pages = (std::filesystem::file_size(dir_ / kSet) + 4095) / 4096;
  ASSERT_GE(pages, 3u);
  struct Case {
    const char* title;
    std::function<void(zrtest::LimitedFolder&)> prepare;
  };
  const std::vector<Case> cases = {
      {"a full folder", [](zrtest::LimitedFolder& disk) { disk.Fill(0); }},
      // The earlier set holds one page, which the new one may take over in place.
      {"room for all but the last page of the set",
       [pages](zrtest::LimitedFolder& disk) { disk.Fill((pages - 2) * 4096); }},
      {"a read-only folder", [](zrtest::LimitedFolder& disk) { disk.MakeReadOnly(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A 256 KiB limited folder per case. GTEST_SKIP ends the whole test, not just this case, when
    // such a folder can't be made here.
    zrtest::LimitedFolder disk(256 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const Outcome o = RunInto(disk.path(), [&] { c.prepare(disk); });
    ExpectRefused(o, disk.path());
    // Only the set's own name may remain, so no temporary or partial file is left beside it.
    EXPECT_EQ(disk.Names(), std::set<std::string>{kSet});
  }
}

}  // namespace
