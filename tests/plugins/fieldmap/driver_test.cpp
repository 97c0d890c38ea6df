// The libmorvane_v10 command driver through the stand-in host: every command of its script, the
// Start pipeline's refusals and failed saves, and the whole correction on generated data from
// FMR documents and from NIfTI files, judged against the generator's truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "morvane_module.h"
#include "synth/fieldmap.h"
#include "zrfiles/series.h"
#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrsim/series.h"
#include "zrtest/nifti_writer.h"
#include "zrtest/support.h"

namespace {

namespace fs = std::filesystem;
using Value = std::variant<int, float, std::string>;
using Params = std::map<std::string, Value>;

using fieldmap_test::Morvane;

const std::string kSuccess =
    "Image processing finished successfully.\nPlease detach AMR of FMR files (via FMR "
    "Properties) to view results.";
const std::string kFailed = "Image processing finished.";

// The generated data sets: a field map and an EPI of one volume (the command cases) or three.
struct Generated {
  zr::synth::SynthFieldmap fieldmap;
  zr::synth::SynthEpi epi;
};

class FieldmapDriver : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // A fresh host working in the test's folder, and a fresh plug-in bound to it.
  void Reset() {
    zrsim::reset();
    zrsim::setWorkdir(dir_.path().string());
    plugin_ = Morvane().create();
    ASSERT_TRUE(plugin_);
    ASSERT_TRUE(plugin_->initPlugin());
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  // Sets the parameters and the command, runs it; execute must return true.
  void Run(const std::string& command, const Params& params = {}) {
    zrsim::setStringParameter("Command", command);
    for (const auto& [name, value] : params) {
      if (const int* i = std::get_if<int>(&value))
        zrsim::setIntParameter(name, *i);
      else if (const float* f = std::get_if<float>(&value))
        zrsim::setFloatParameter(name, *f);
      else
        zrsim::setStringParameter(name, std::get<std::string>(value));
    }
    EXPECT_TRUE(plugin_->execute());
  }
  // The command ended in success: its line, no error written.
  void ExpectSuccess() {
    EXPECT_TRUE(HasLine(kSuccess));
    EXPECT_FALSE(HasLine(kFailed));
    EXPECT_FALSE(zrsim::intParameter("ErrorNr").has_value());
    EXPECT_FALSE(zrsim::stringParameter("ErrorMsg").has_value());
  }
  // The command failed with this text.
  void ExpectFailure(const std::string& message) {
    EXPECT_TRUE(HasLine(kFailed));
    EXPECT_FALSE(HasLine(kSuccess));
    EXPECT_EQ(zrsim::intParameter("ErrorNr"), -1);
    EXPECT_EQ(zrsim::stringParameter("ErrorMsg"), message);
  }
  static bool HasLine(const std::string& line) {
    const auto log = zrsim::logLines();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  static bool LogHas(const std::string& fragment) {
    for (const auto& line : zrsim::logLines())
      if (line.find(fragment) != std::string::npos) return true;
    return false;
  }
  // The FMR names of the saves the host made, in order.
  static std::vector<std::string> Saves() {
    std::vector<std::string> names;
    for (const auto& call : zrsim::documentCallLog())
      if (call.call == "zrSaveFMRAndSTC" && call.result != 0)
        names.push_back(fs::path(call.texts.at(0)).filename().string());
    return names;
  }
  // The values of a saved FMR file, volume after volume.
  std::vector<float> Saved(const std::string& name) const {
    zrfiles::SliceSeries series;
    std::string error;
    EXPECT_TRUE(zrfiles::readSeries(Path(name), zrfiles::SeriesKind::Fmr, series, error))
        << name << ": " << error;
    std::vector<float> values;
    for (const auto& volume : series.floats)
      values.insert(values.end(), volume.begin(), volume.end());
    return values;
  }
  // A float FMR document of the .npy's values, opened in the host. With `onDisk` it is
  // written as FMR and STC files first and opened from them, as a user opens one. `change`
  // may alter the values first.
  int Document(const std::string& fmr, const std::string& npy, bool onDisk,
               const std::function<void(std::vector<float>&)>& change = {}) {
    zrsim::Series series;
    series.name = Path(fmr);
    EXPECT_TRUE(zrsim::readSeriesValues(Path(npy), series)) << npy;
    if (change) change(series.floats);
    if (!onDisk) return zrsim::addSeries(series);
    EXPECT_TRUE(zrsim::writeSeries(Path(fmr), series)) << fmr;
    return zrsim::openSeries("FMR", Path(fmr));
  }
  // The whole chain's inputs as FMR documents open in the host, each picked in turn, named
  // `name` + "_phase.fmr", "_magnitude.fmr", "_epi.fmr". `changes` alter the values of the
  // documents they name ("fm_phase", "fm_magnitude", "fm_epi").
  using Change = std::function<void(std::vector<float>&)>;
  void OpenFmrInputs(Params& p, const std::map<std::string, Change>& changes = {},
                     const std::string& name = "fm") {
    int index = 0;
    for (const std::string part : {"_phase", "_magnitude", "_epi"}) {
      const auto change = changes.find("fm" + part);
      ASSERT_EQ(Document(name + part + ".fmr", "fm" + part + ".npy", true,
                         change == changes.end() ? Change() : change->second),
                index++);
    }
    zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the startfile");
    zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Please select the magnitude file");
    zrsim::queueAnswer("zrGetIntegerInput", 2LL, "Please select the EPI file");
    p["StartFileTypeId"] = 21;
    p["StartFile"] = Path(name + "_phase.fmr");
    p["MagnFile"] = Path(name + "_magnitude.fmr");
    p["EPIFile"] = Path(name + "_epi.fmr");
  }
  // Field map and EPI with truth under the base name.
  Generated Generate(const std::string& base, int nx, int ny, int nz, int volumes, int pedir,
                     double bandwidth = 400.0) {
    zr::synth::FieldmapSettings s;
    s.dims[0] = nx;
    s.dims[1] = ny;
    s.dims[2] = nz;
    s.sigma = 2.0;
    Generated g{zr::synth::MakeFieldmap(s), {}};
    zr::synth::WriteFieldmap(g.fieldmap, Path(base));
    zr::synth::EpiSettings e;
    e.volumes = volumes;
    e.pedir = pedir;
    e.bandwidthHz = bandwidth;
    g.epi = zr::synth::MakeDistortedEpi(g.fieldmap, e);
    zr::synth::WriteDistortedEpi(g.fieldmap, g.epi, Path(base));
    return g;
  }
  void ExpectNoSetupErrors() {
    zrsim::finishRun();
    const auto errors = zrsim::errors();
    EXPECT_TRUE(errors.empty()) << errors.front();
  }

  zrtest::TempDir dir_{"fieldmap_driver"};
  // Where the host saves a name without a folder, as in the host runner.
  zrtest::WorkingFolder working_{dir_.path()};
  zrsim::PluginPtr plugin_;
};

// ---------------------------------------------------------------------------------------
// File picks
// ---------------------------------------------------------------------------------------

TEST_F(FieldmapDriver, GetFilesWritesEachChosenFileOfItsStage) {
  struct Case {
    int stage;
    std::vector<std::optional<std::string>> answers;  // one per dialog, nothing = cancelled
    std::vector<std::string> captions;
    std::map<std::string, std::string> written;
    int count;
  } cases[] = {
      {0, {}, {}, {}, 0},
      {1,
       {"p.fmr", "m.fmr"},
       {"Please select the wrapped phase datafile(s)", "Please select the magnitude datafile(s)"},
       {{"WrPhaseFile", "p.fmr"}, {"MagnFile", "m.fmr"}},
       2},
      {1,
       {"p.fmr", std::nullopt},
       {"Please select the wrapped phase datafile(s)", "Please select the magnitude datafile(s)"},
       {{"WrPhaseFile", "p.fmr"}},
       1},
      {1,
       {std::nullopt, "m.fmr"},
       {"Please select the wrapped phase datafile(s)", "Please select the magnitude datafile(s)"},
       {{"MagnFile", "m.fmr"}},
       1},
      {1,
       {std::nullopt, std::nullopt},
       {"Please select the wrapped phase datafile(s)", "Please select the magnitude datafile(s)"},
       {},
       0},
      {2, {"u.fmr"}, {"Please select the unwrapped datafile(s)"}, {{"UnwrPhaseFile", "u.fmr"}}, 1},
      {3, {"b.fmr"}, {"Please select the B0 datafile(s)"}, {{"B0File", "b.fmr"}}, 1},
      {4, {"s.fmr"}, {"Please select the pixelshift map(s)"}, {{"PixshiftFile", "s.fmr"}}, 1},
      {5, {"e.fmr"}, {"Please select the EPI datafile(s)"}, {{"EPIFile", "e.fmr"}}, 1},
      {5, {std::nullopt}, {"Please select the EPI datafile(s)"}, {}, 0},
      {6, {}, {}, {}, 0},
  };
  const char* all[] = {"WrPhaseFile", "MagnFile",     "UnwrPhaseFile",
                       "B0File",      "PixshiftFile", "EPIFile"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << c.stage << ", " << c.count << " chosen");
    Reset();
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      zrsim::Answer answer;
      if (c.answers[i]) answer = *c.answers[i];
      zrsim::queueAnswer("zrGetOpenFileName", answer, c.captions[i]);
    }
    Run("GetFiles", {{"FileTypeId", 21}, {"FileStage", c.stage}});
    ExpectSuccess();
    EXPECT_EQ(zrsim::intParameter("NrOfFiles"), c.count);
    for (const char* name : all) {
      SCOPED_TRACE(name);
      const auto value = zrsim::stringParameter(name);
      if (c.written.count(name) == 0) {
        EXPECT_FALSE(value.has_value());
        continue;
      }
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(fs::path(*value).filename(), c.written.at(name));
    }
    const auto dialogs = zrsim::dialogs();
    ASSERT_EQ(dialogs.size(), c.answers.size());
    for (const auto& dialog : dialogs) {
      ASSERT_GE(dialog.texts.size(), 3u);
      EXPECT_EQ(dialog.texts[2], "*.fmr");  // the filter of type id 21
    }
    ExpectNoSetupErrors();
  }
}

TEST_F(FieldmapDriver, GetFileWritesThePathOnlyWhenOneWasChosen) {
  zrsim::queueAnswer("zrGetOpenFileName", std::string("image.nii"), "Please select the file");
  Run("GetFile", {{"FileTypeId", 1}});
  ExpectSuccess();
  const auto chosen = zrsim::stringParameter("FileName");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(fs::path(*chosen).filename(), "image.nii");
  EXPECT_TRUE(HasLine("Selected filename: " + *chosen));
  ASSERT_EQ(zrsim::dialogs().size(), 1u);
  EXPECT_EQ(zrsim::dialogs()[0].texts.at(2), "*.nii");
  ExpectNoSetupErrors();

  Reset();
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "Please select the file");
  Run("GetFile", {{"FileTypeId", 1}});
  ExpectSuccess();
  EXPECT_FALSE(zrsim::stringParameter("FileName").has_value());
  EXPECT_FALSE(LogHas("Selected filename"));
  ExpectNoSetupErrors();
}

TEST_F(FieldmapDriver, EveryCallIsWelcomedAndAnUnknownCommandSucceeds) {
  Run("getfiles");  // commands compare case-sensitively
  const auto log = zrsim::logLines();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "Welcome to the EPI distortion correction tool 'morvane'.");
  EXPECT_EQ(log[1], "Command received: getfiles");
  EXPECT_EQ(log[2], "Plugin> Received unknown command: \"getfiles\".");
  EXPECT_EQ(zrsim::counters().logTabShown, 1);
  ExpectSuccess();
  EXPECT_TRUE(zrsim::dialogs().empty());
}

// ---------------------------------------------------------------------------------------
// Start from NIfTI files: the steps, the parameters and their refusals
// ---------------------------------------------------------------------------------------

class FieldmapStart : public FieldmapDriver {
 protected:
  void SetUp() override {
    FieldmapDriver::SetUp();
    data_ = Generate("fm", kNx, kNy, kNz, 1, 3);
    // A second, smaller set: images of another size.
    small_ = Generate("small", kNx - 4, kNy, kNz, 1, 3);
  }
  // The parameters of a whole run from NIfTI files, with the changes.
  Params Nifti(const std::string& procedure, int all, Params changes = {}) const {
    Params p = {{"UnwrappingMethod", 1},
                {"NrOfVCycles", 3},
                {"NrOfIterations", 3},
                {"PhaseToRadians", 0},
                {"MaskLaplacian", 0},
                {"BandWidthPE", 400.0f},
                {"EchoTimeDiff", 2.46f},
                {"PhaseEncodingDir", 3},
                {"ApplyTwoPi", 0},
                {"Procedure", procedure},
                {"StartFile", Path("fm_phase.nii")},
                {"MagnFile", Path("fm_magnitude.nii")},
                {"EPIFile", Path("fm_epi.nii")},
                {"StartFileTypeId", 1},
                {"PerformAllSteps", all}};
    for (auto& [name, value] : changes) p[name] = value;
    return p;
  }
  // A one-volume document of the data's shape, current: where the results are stored.
  void Current() { ASSERT_GE(Document("current.fmr", "fm_magnitude.npy", false), 0); }
  // The undistortion alone from FMR documents: the map's document (0) picked, the resampling
  // question answered Yes, the EPI's document (1) picked. StartFile and EPIFile name the FMR
  // headers on disk that are probed (EPIFile's for the size the map must have).
  void UndistortDocuments(const std::string& startfile, const std::string& epifile) {
    zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the startfile");
    zrsim::queueAnswer("zrYesNoMessageBox", 1LL, kResampleQuestion);
    zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Please select the EPI file");
    Run("Start",
        Nifti(
            "Undistort", 0,
            {{"StartFile", Path(startfile)}, {"EPIFile", Path(epifile)}, {"StartFileTypeId", 21}}));
  }

  static constexpr int kNx = 20, kNy = 16, kNz = 4;
  static constexpr const char* kResampleQuestion =
      "Pixelshiftmap and functional data have different dimensions. Do they have same "
      "orientation and FOV (matrix*pixelsize)?";
  Generated data_, small_;
};

// The saves of a whole run from the NIfTI phase, in order.
const std::vector<std::string> kWholeRun = {"fm_phase_radians.fmr",
                                            "fm_phase_unwrapped3vcyc3its_smoothed.fmr",
                                            "fm_phase_unwrapped3vcyc3its_smoothed_masked.fmr",
                                            "fm_phase_unwrapped3vcyc3its_smoothed_b0.fmr",
                                            "fm_phase_unwrapped3vcyc3its_smoothed_pixshift.fmr",
                                            "fm_epi_undistort.fmr"};

TEST_F(FieldmapStart, WholeRunSavesEveryStepAndTheUndistortedEpi) {
  Current();
  Run("Start", Nifti("Unwrap", 1));
  ExpectSuccess();
  EXPECT_EQ(Saves(), kWholeRun);
  EXPECT_EQ(zrsim::stringParameter("NameUndistortedFile"), "fm_epi_undistort.fmr");
  for (const char* line :
       {"Started unwrapping procedure...", "Unwrapping via full multigrid...",
        "Started field inhomogeneity map creation procedure...", "Compute pixel shift map..."})
    EXPECT_TRUE(HasLine(line)) << line;
  EXPECT_FALSE(LogHas("Datatype of phase"));  // NIfTI inputs are not probed as FMR headers
  EXPECT_EQ(zrsim::counters().busyShown, zrsim::counters().busyStopped);
  ExpectNoSetupErrors();
}

TEST_F(FieldmapStart, StepsAndTheirParameters) {
  struct Case {
    const char* title;
    Params params;
    std::vector<std::string> saves;
    std::vector<std::string> lines;   // log lines the run wrote
    std::vector<std::string> absent;  // log lines it did not
    const char* error;                // null: success
  } cases[] = {
      {"an unknown procedure runs no step",
       Nifti("Smooth", 1),
       {},
       {},
       {"Started unwrapping procedure...", "Compute pixel shift map..."},
       nullptr},
      {"a start image of three volumes",
       Nifti("ComputeB0", 0, {{"StartFile", Path("fm_epi3.nii")}}),
       {},
       {"Magnitude and/or phase data have more than one volume.",
        "Please create FMR phase/magnitude projects of one volume or select *_FirstVol.fmr."},
       {"Started field inhomogeneity map creation procedure..."},
       "An error occurred."},
      {"all steps from the pixel-shift map run that step and the undistortion",
       Nifti("ComputePxshift", 1, {{"StartFile", Path("fm_pixshift.nii")}}),
       {"fm_pixshift_pixshift.fmr", "fm_epi_undistort.fmr"},
       {"Compute pixel shift map...", "Undistort in direction: +y (anterior to posterior)"},
       {"Started unwrapping procedure...", "Started field inhomogeneity map creation procedure..."},
       nullptr},
      {"the field map alone",
       Nifti("ComputeB0", 0),
       {"fm_phase_b0.fmr"},
       {"Started field inhomogeneity map creation procedure..."},
       {"Compute pixel shift map..."},
       nullptr},
      {"a start file that cannot be read",
       Nifti("ComputeB0", 0, {{"StartFile", Path("missing.nii")}}),
       {},
       {},
       {"Compute field inhomogeneity..."},
       "Stopped fieldmap creation procedure: no data or status is not ok."},
      {"undistortion of a shift map that cannot be read",
       Nifti("Undistort", 0, {{"StartFile", Path("missing.nii")}}),
       {},
       {},
       {"Undistort in direction: +y (anterior to posterior)"},
       "Stopped undistortion procedure: no data or status is not ok."},
      {"a direction outside 1..6 before an undistortion",
       Nifti("Unwrap", 1, {{"PhaseEncodingDir", 7}}),
       {},
       {},
       {"Get data from file..."},
       "PhaseEncodingDir must be 1 to 6 (found 7): nothing was run."},
      {"a direction of 0 for the undistortion alone",
       Nifti("Undistort", 0, {{"StartFile", Path("fm_pixshift.nii")}, {"PhaseEncodingDir", 0}}),
       {},
       {},
       {"Get data from file..."},
       "PhaseEncodingDir must be 1 to 6 (found 0): nothing was run."},
      {"a direction of 7 is no matter without an undistortion",
       Nifti("ComputeB0", 0, {{"PhaseEncodingDir", 7}}),
       {"fm_phase_b0.fmr"},
       {},
       {},
       nullptr},
      {"a bandwidth of 0 before the pixel-shift map",
       Nifti("ComputePxshift", 0, {{"StartFile", Path("fm_pixshift.nii")}, {"BandWidthPE", 0.0f}}),
       {},
       {},
       {"Get data from file..."},
       "BandWidthPE must be a positive number of Hz (found 0): nothing was run."},
      {"a bandwidth that is no number",
       Nifti("Unwrap", 1, {{"BandWidthPE", std::numeric_limits<float>::quiet_NaN()}}),
       {},
       {},
       {"Get data from file..."},
       "BandWidthPE must be a positive number of Hz (found nan): nothing was run."},
      {"a negative bandwidth is no matter for the undistortion alone",
       Nifti("Undistort", 0, {{"StartFile", Path("fm_pixshift.nii")}, {"BandWidthPE", -5.0f}}),
       {"fm_epi_undistort.fmr"},
       {},
       {},
       nullptr},
      {"an echo-time difference of 0 before the field map",
       Nifti("ComputeB0", 0, {{"EchoTimeDiff", 0.0f}}),
       {},
       {},
       {"Get data from file..."},
       "EchoTimeDiff must be a positive number of ms (found 0): nothing was run."},
      {"an infinite echo-time difference",
       Nifti("Unwrap", 1, {{"EchoTimeDiff", std::numeric_limits<float>::infinity()}}),
       {},
       {},
       {"Get data from file..."},
       "EchoTimeDiff must be a positive number of ms (found inf): nothing was run."},
      {"the relaxation converts to radians, too, and runs alone without all steps",
       Nifti("Unwrap", 0,
             {{"UnwrappingMethod", 0}, {"PhaseToRadians", 1}, {"NrOfIterationsRelax", 5}}),
       {"fm_phase_radians.fmr", "fm_phase_unwrapped.fmr", "fm_phase_unwrapped_masked.fmr"},
       {"Convert to radians...", "Unwrapping via relaxation..."},
       {"Started field inhomogeneity map creation procedure..."},
       nullptr},
      {"the relaxation with a magnitude of another size",
       Nifti("Unwrap", 0, {{"UnwrappingMethod", 0}, {"MagnFile", Path("small_magnitude.nii")}}),
       {},
       {},
       {"Unwrapping via relaxation..."},
       "Phase (20 x 16 x 4) and magnitude (16 x 16 x 4) differ in size: the phase is not "
       "unwrapped."},
      {"a shift map of another size than the NIfTI EPI",
       Nifti("Undistort", 0, {{"StartFile", Path("small_pixshift.nii")}}),
       {},
       {},
       {"Undistort in direction: +y (anterior to posterior)"},
       "The pixel shift map (16 x 16 x 4) and the EPI (20 x 16 x 4) differ in size: the EPI is "
       "not undistorted."},
  };
  // A three-volume image for the volume check.
  zr::synth::EpiSettings three;
  three.volumes = 3;
  three.bandwidthHz = 400.0;
  zr::synth::WriteDistortedEpi(data_.fieldmap, zr::synth::MakeDistortedEpi(data_.fieldmap, three),
                               Path("fm3"));
  fs::rename(Path("fm3_epi.nii"), Path("fm_epi3.nii"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Reset();
    Current();
    Run("Start", c.params);
    if (c.error)
      ExpectFailure(c.error);
    else
      ExpectSuccess();
    EXPECT_EQ(Saves(), c.saves);
    for (const auto& line : c.lines) EXPECT_TRUE(HasLine(line)) << line;
    for (const auto& line : c.absent) EXPECT_FALSE(HasLine(line)) << line;
    ExpectNoSetupErrors();
  }
}

// The field map is the phase over the echo-time difference, taken as the single-precision
// quotient of the milliseconds; the shift map divides by the bandwidth, times 2 pi only when
// ApplyTwoPi is exactly 1.
TEST_F(FieldmapStart, EchoTimeAndTwoPiReachTheMaps) {
  Current();
  Run("Start", Nifti("ComputeB0", 0));
  ExpectSuccess();
  const std::vector<float> field = Saved("fm_phase_b0.fmr");
  const auto& phase = data_.fieldmap.wrappedPhase;
  ASSERT_EQ(field.size(), phase.size());
  const long double seconds = static_cast<long double>(2.46f / 1000.0f);
  for (std::size_t v = 0; v < phase.size(); v += 7)
    ASSERT_NEAR(field[v], phase[v] / seconds, 1e-6 * std::fabs(phase[v] / seconds) + 1e-4) << v;

  // Any map in Hz will do as the pixel-shift step's input: the generated shift map.
  const auto& hz = data_.epi.shiftPixels;
  for (int twopi : {2, 1, 0}) {
    SCOPED_TRACE(twopi);
    Reset();
    Current();
    Run("Start", Nifti("ComputePxshift", 0,
                       {{"StartFile", Path("fm_pixshift.nii")}, {"ApplyTwoPi", twopi}}));
    ExpectSuccess();
    const std::vector<float> shifts = Saved("fm_pixshift_pixshift.fmr");
    ASSERT_EQ(shifts.size(), hz.size());
    const long double divisor = twopi == 1 ? 400.0L * 6.28318530717958L : 400.0L;
    double largest = 0;
    for (std::size_t v = 0; v < hz.size(); ++v) {
      const long double expected = static_cast<float>(hz[v]) / divisor;
      ASSERT_NEAR(shifts[v], expected, 1e-6 * std::fabs(expected) + 1e-9) << v;
      largest = std::max(largest, std::fabs(double(expected)));
    }
    EXPECT_GT(largest, 1e-4);  // the maps are not all zero
  }
}

// A save the host refuses ends the command there, naming the file; no later step runs.
TEST_F(FieldmapStart, ARefusedSaveEndsTheCommandNamingTheFile) {
  const std::string messages[] = {
      "The result could not be saved: fm_phase_radians.fmr",
      "The unwrapped phase was not computed or could not be saved: "
      "fm_phase_unwrapped3vcyc3its_smoothed.fmr",
      "The result could not be saved: fm_phase_unwrapped3vcyc3its_smoothed_masked.fmr",
      "The result could not be saved: " + Path("fm_phase_unwrapped3vcyc3its_smoothed_b0.fmr"),
      "The result could not be saved: fm_phase_unwrapped3vcyc3its_smoothed_pixshift.fmr",
      "Undistortion procedure did not succeed. fm_epi_undistort.fmr"};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(kWholeRun[k]);
    Reset();
    Current();
    ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC", k));
    Run("Start", Nifti("Unwrap", 1));
    ExpectFailure(messages[k]);
    EXPECT_EQ(Saves(), std::vector<std::string>(kWholeRun.begin(), kWholeRun.begin() + k));
    const auto failed = zrsim::failedCalls();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].callNumber, k + 1);
    EXPECT_FALSE(zrsim::stringParameter("NameUndistortedFile").has_value());
    ExpectNoSetupErrors();
  }
  // The field map alone: its refused save is the command's failure.
  Reset();
  Current();
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC"));
  Run("Start", Nifti("ComputeB0", 0));
  ExpectFailure("The result could not be saved: " + Path("fm_phase_b0.fmr"));
  ExpectNoSetupErrors();
}

// A shift map of other dimensions than the EPI's FMR header: declined, the run ends in success
// with the EPI untouched; accepted but not resampled (one axis grows, another shrinks), the
// run fails instead of reading outside the map.
TEST_F(FieldmapStart, AShiftMapOfOtherDimensions) {
  // The EPI as FMR files on disk, its header read by the size probe.
  zrsim::Series epi;
  ASSERT_TRUE(zrsim::readSeriesValues(Path("fm_epi.npy"), epi));
  epi.name = Path("fm_epi.fmr");
  ASSERT_TRUE(zrsim::writeSeries(Path("fm_epi.fmr"), epi));
  const Params wrongSize = {{"StartFile", Path("small_pixshift.nii")},
                            {"EPIFile", Path("fm_epi.fmr")}};
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL, kResampleQuestion);
  Run("Start", Nifti("Undistort", 0, wrongSize));
  ExpectSuccess();
  EXPECT_TRUE(
      HasLine("Pixelshift map resolution and/or orientation is not suited for functional "
              "data.\nUnwarping will note take place."));
  EXPECT_TRUE(Saves().empty());
  EXPECT_FALSE(LogHas("Undistort in direction"));
  ExpectNoSetupErrors();

  // The EPI of 20 x 16 x 4 and a map of 32 x 8 x 4 cannot be resampled onto each other.
  Reset();
  zrsim::Series map;
  ASSERT_TRUE(zrsim::readSeriesValues(Path("small_pixshift.npy"), map));
  ASSERT_EQ(map.dimX * map.dimY, 32 * 8);
  map.dimX = 32;
  map.dimY = 8;
  map.name = Path("turned.fmr");
  ASSERT_EQ(zrsim::addSeries(map), 0);
  ASSERT_EQ(zrsim::addSeries(epi), 1);
  UndistortDocuments("fm_epi.fmr", "fm_epi.fmr");
  EXPECT_TRUE(HasLine("Resampling needs to increase or decrease in all dimensions."));
  ExpectFailure(
      "The pixel shift map (32 x 8 x 4) could not be resampled to the EPI (20 x 16 x 4): the "
      "EPI is not undistorted.");
  EXPECT_TRUE(Saves().empty());
  ExpectNoSetupErrors();
}

TEST_F(FieldmapStart, PolarConversionAndDifferenceImage) {
  // No documents: the conversion's picks take nothing.
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "Please select the real image");
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "Please select the imaginary image");
  Run("CreatePolarFile", {{"RealFile", "re.fmr"}, {"ImagFile", "im.fmr"}});
  ExpectFailure("Conversion to polar representation did not succeed.");
  ExpectNoSetupErrors();

  // A real and an imaginary document give magnitude and phase.
  Reset();
  ASSERT_EQ(Document("fm_real.fmr", "fm_real.npy", false), 0);
  ASSERT_EQ(Document("fm_imaginary.fmr", "fm_imaginary.npy", false), 1);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the real image");
  zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Please select the imaginary image");
  Run("CreatePolarFile", {{"RealFile", "re.fmr"}, {"ImagFile", "im.fmr"}});
  ExpectSuccess();
  EXPECT_EQ(Saves(), (std::vector<std::string>{"fm_real_magnitude.fmr", "fm_imaginary_phase.fmr"}));
  ExpectNoSetupErrors();

  // One document is not enough for a difference.
  Reset();
  ASSERT_EQ(Document("one.fmr", "fm_magnitude.npy", false), 0);
  Run("Evaluate");
  EXPECT_TRUE(HasLine("This function requires 2 functional images to be open in Talvoro."));
  ExpectFailure("Evaluation procedure did not succeed.");
  EXPECT_FALSE(zrsim::stringParameter("DifferenceImgName").has_value());
  EXPECT_TRUE(Saves().empty());
  ExpectNoSetupErrors();

  // Two identical documents: zeros, saved beside the subtracted one.
  Reset();
  ASSERT_EQ(Document("first.fmr", "fm_magnitude.npy", true), 0);
  ASSERT_EQ(Document("second.fmr", "fm_magnitude.npy", true), 1);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the source image");
  zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Please select the image to subtract");
  Run("Evaluate");
  ExpectSuccess();
  EXPECT_EQ(zrsim::stringParameter("DifferenceImgName"), "second_diffimg.fmr");
  EXPECT_TRUE(HasLine("Subtracted\n " + Path("second.fmr") + "\nfrom\n " + Path("first.fmr") +
                      ".\nNew name:\nsecond_diffimg.fmr"));
  const std::vector<float> difference = Saved("second_diffimg.fmr");
  ASSERT_EQ(difference.size(), data_.fieldmap.magnitude.size());
  EXPECT_TRUE(std::all_of(difference.begin(), difference.end(), [](float v) { return v == 0; }));
  ExpectNoSetupErrors();
}

// ---------------------------------------------------------------------------------------
// The whole correction on generated data, judged against the generator's truth
// ---------------------------------------------------------------------------------------

class FieldmapTruth : public FieldmapDriver {
 protected:
  static constexpr int kNx = 32, kNy = 24, kNz = 6, kVolumes = 3;
  static constexpr float kBandwidth = 400.0f;
  void SetUp() override {
    FieldmapDriver::SetUp();
    data_ = Generate("fm", kNx, kNy, kNz, kVolumes, 3, kBandwidth);
  }
  // The largest difference from the truth inside the object once the mean difference there
  // (what unwrapping cannot know) is taken out; `scale` converts the truth into the saved unit.
  double ErrorInside(const std::vector<float>& saved, const std::vector<double>& truth,
                     double scale) const {
    const auto& mask = data_.fieldmap.mask;
    EXPECT_EQ(saved.size(), truth.size());
    if (saved.size() != truth.size()) return 1e30;
    long double offset = 0;
    std::size_t inside = 0;
    for (std::size_t v = 0; v < truth.size(); ++v)
      if (mask[v]) offset += saved[v] - truth[v] * scale, ++inside;
    offset /= inside;
    double worst = 0;
    for (std::size_t v = 0; v < truth.size(); ++v)
      if (mask[v]) worst = std::max(worst, double(std::fabs(saved[v] - truth[v] * scale - offset)));
    return worst;
  }
  // Summed absolute differences from the undistorted truth inside the object, every volume.
  double EpiError(const std::vector<float>& epi) const {
    const auto& mask = data_.fieldmap.mask;
    const auto& truth = data_.epi.undistorted;
    EXPECT_EQ(epi.size(), truth.size());
    if (epi.size() != truth.size()) return 1e30;
    long double sum = 0;
    for (std::size_t i = 0; i < truth.size(); ++i)
      if (mask[i % mask.size()]) sum += std::fabs(double(epi[i]) - truth[i]);
    return double(sum);
  }
  Params Whole(int method) const {
    return {{"UnwrappingMethod", method},
            {"NrOfVCycles", 3},
            {"NrOfIterations", 3},
            {"MaskLaplacian", 0},
            {"NrOfIterationsRelax", 2000},
            {"Regularisation", 0.0f},
            {"PhaseToRadians", 0},
            {"BandWidthPE", kBandwidth},
            {"EchoTimeDiff", 2.46f},
            {"PhaseEncodingDir", 3},
            {"ApplyTwoPi", 0},
            {"Procedure", std::string("Unwrap")},
            {"PerformAllSteps", 1}};
  }

  Generated data_;
};

// Phase, magnitude and EPI opened from FMR files, picked as the run asks: every result saved
// into the document the last pick made current, under its own ".fmr" name, with its AMR; the
// maps match the truth up to unwrapping's constant and the EPI comes out close to the
// undistorted truth.
TEST_F(FieldmapTruth, FromFmrDocumentsBothUnwrappingMethods) {
  const auto& f = data_.fieldmap;
  std::vector<double> cycles(f.unwrappedPhase.size());
  for (std::size_t v = 0; v < cycles.size(); ++v)
    cycles[v] = f.unwrappedPhase[v] / (2 * std::numbers::pi);
  const double seconds = double(2.46f / 1000.0f);
  struct Case {
    int method;
    std::string unwrapped;  // its saved name
    double phaseTolerance;  // radians
  } cases[] = {{1, "fm_phase_unwrapped3vcyc3its_smoothed", 0.05}, {0, "fm_phase_unwrapped", 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unwrapped);
    Reset();
    Params p = Whole(c.method);
    OpenFmrInputs(p);
    if (HasFatalFailure()) return;
    Run("Start", p);
    ExpectSuccess();
    const std::vector<std::string> saves = {"fm_phase_radians.fmr",        c.unwrapped + ".fmr",
                                            c.unwrapped + "_masked.fmr",   c.unwrapped + "_b0.fmr",
                                            c.unwrapped + "_pixshift.fmr", "fm_epi_undistort.fmr"};
    EXPECT_EQ(Saves(), saves);
    for (const auto& name : saves) EXPECT_EQ(fs::path(name).extension(), ".fmr");
    for (const char* amr : {"_masked", "_b0", "_pixshift"})
      EXPECT_TRUE(fs::exists(Path(c.unwrapped + amr + ".amr"))) << amr;
    EXPECT_TRUE(fs::exists(Path(c.unwrapped + ".amr")));
    EXPECT_TRUE(fs::exists(Path("fm_epi_undistort.amr")));
    EXPECT_EQ(zrsim::stringParameter("NameUndistortedFile"), "fm_epi_undistort.fmr");
    EXPECT_TRUE(
        HasLine(c.method ? "Unwrapping via full multigrid..." : "Unwrapping via relaxation..."));
    // The picks' documents were probed for their float data.
    const auto log = zrsim::logLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Checking FMR datatype (assuming file version 6)"),
              2);

    // The unwrapped phase: radians from the multigrid, cycles from the relaxation.
    const double unit = c.method ? 1.0 : 1.0 / (2 * std::numbers::pi);
    EXPECT_LT(ErrorInside(Saved(c.unwrapped + ".fmr"), f.unwrappedPhase, unit),
              c.phaseTolerance * unit);
    EXPECT_LT(ErrorInside(Saved(c.unwrapped + "_masked.fmr"), cycles, 1.0),
              c.phaseTolerance / (2 * std::numbers::pi));
    const double hzTolerance = c.phaseTolerance / (2 * std::numbers::pi) / seconds;
    EXPECT_LT(ErrorInside(Saved(c.unwrapped + "_b0.fmr"), f.fieldHz, 1.0), hzTolerance);
    EXPECT_LT(ErrorInside(Saved(c.unwrapped + "_pixshift.fmr"), data_.epi.shiftPixels, 1.0),
              hzTolerance / kBandwidth);

    // Measured: the error inside the object falls to 0.15 (multigrid) and 0.21 (relaxation)
    // of the distorted EPI's; the phase is within 0.004 rad of the truth.
    const double before = EpiError(data_.epi.distorted);
    const double after = EpiError(Saved("fm_epi_undistort.fmr"));
    EXPECT_LT(after, 0.3 * before) << before << " -> " << after;
    ExpectNoSetupErrors();
  }
}

// The host writes the Prefix of an FMR file named with a blank in double quotes ("sp
// ace_fm_phase"): the run from files so named probes them as float documents of their size and
// gives, byte for byte, the data, AMR files and headers (but for the names) of plainly named ones.
TEST_F(FieldmapTruth, InputsNamedWithABlankGiveTheSameResults) {
  const std::string unwrapped = "_phase_unwrapped3vcyc3its_smoothed";
  const std::vector<std::string> written = {
      "_phase_radians.fmr",        "_phase_radians.stc",        unwrapped + ".fmr",
      unwrapped + ".stc",          unwrapped + ".amr",          "_magnitudemask.amr",
      unwrapped + "_masked.fmr",   unwrapped + "_masked.stc",   unwrapped + "_masked.amr",
      unwrapped + "_b0.fmr",       unwrapped + "_b0.stc",       unwrapped + "_b0.amr",
      unwrapped + "_pixshift.fmr", unwrapped + "_pixshift.stc", unwrapped + "_pixshift.amr",
      "_epi_undistort.fmr",        "_epi_undistort.stc",        "_epi_undistort.amr"};
  std::map<std::string, std::string> plain;
  for (const std::string name : {"fm", "sp ace_fm", "sp  ace\tx_fm"}) {
    SCOPED_TRACE(name);
    Reset();
    Params p = Whole(1);
    OpenFmrInputs(p, {}, name);
    if (HasFatalFailure()) return;
    Run("Start", p);
    ExpectSuccess();
    EXPECT_EQ(Saves().size(), 6u);
    EXPECT_EQ(zrsim::stringParameter("NameUndistortedFile"), name + "_epi_undistort.fmr");
    for (const std::string& file : written) {
      SCOPED_TRACE(file);
      ASSERT_TRUE(fs::is_regular_file(Path(name + file)));
      // The headers name their files: those names aside, every byte is the plain run's.
      std::string bytes = zrtest::ReadFileText(Path(name + file));
      for (std::size_t at = bytes.find(name); name != "fm" && at != std::string::npos;
           at = bytes.find(name, at + 2))
        bytes.replace(at, name.size(), "fm");
      if (name == "fm")
        plain[file] = bytes;
      else
        EXPECT_TRUE(bytes == plain[file]);
    }
    ExpectNoSetupErrors();
  }
}

// From NIfTI files: the undistortion alone, with a document of the EPI's shape current, corrects
// and saves the EPI; the whole run with a one-volume document current, which cannot take the
// three-volume EPI, ends before anything is read, leaving nothing.
TEST_F(FieldmapTruth, FromNiftiFiles) {
  ASSERT_EQ(Document("fm_epi_document.fmr", "fm_epi.npy", false), 0);
  Params p = Whole(1);
  p["Procedure"] = std::string("Undistort");
  p["PerformAllSteps"] = 0;
  p["StartFileTypeId"] = 1;
  p["StartFile"] = Path("fm_pixshift.nii");
  p["EPIFile"] = Path("fm_epi.nii");
  Run("Start", p);
  ExpectSuccess();
  EXPECT_EQ(Saves(), std::vector<std::string>{"fm_epi_undistort.fmr"});
  EXPECT_EQ(zrsim::stringParameter("NameUndistortedFile"), "fm_epi_undistort.fmr");
  const double before = EpiError(data_.epi.distorted);
  const double after = EpiError(Saved("fm_epi_undistort.fmr"));
  EXPECT_LT(after, 0.2 * before) << before << " -> " << after;
  ExpectNoSetupErrors();

  Reset();
  fs::remove(Path("fm_epi_undistort.fmr"));
  fs::remove(Path("fm_epi_undistort.stc"));
  fs::remove(Path("fm_epi_undistort.amr"));
  ASSERT_EQ(Document("one_volume.fmr", "fm_magnitude.npy", false), 0);
  p = Whole(1);
  p["StartFileTypeId"] = 1;
  p["StartFile"] = Path("fm_phase.nii");
  p["MagnFile"] = Path("fm_magnitude.nii");
  p["EPIFile"] = Path("fm_epi.nii");
  Run("Start", p);
  // The maps fit the document, the three-volume EPI does not: the maps are saved, the EPI is
  // not read.
  ExpectFailure("The EPI " + Path("fm_epi.nii") +
                " (32 x 24 x 6, 3 volumes) does not have the shape of the current FMR (32 x 24 x "
                "6, 1 volumes) that receives the results: the maps are saved, the EPI is not "
                "undistorted. To undistort it, open the saved pixel shift map "
                "fm_phase_unwrapped3vcyc3its_smoothed_pixshift.fmr and a document of the EPI's "
                "shape holding the EPI, and run Undistort on its own from FMR documents with that "
                "map as StartFile.");
  EXPECT_EQ(Saves().size(), 5u);
  EXPECT_FALSE(HasLine(Path("fm_epi.nii")));
  for (const char* ext : {".fmr", ".stc", ".amr"})
    EXPECT_FALSE(fs::exists(Path(std::string("fm_epi_undistort") + ext))) << ext;
  EXPECT_FALSE(zrsim::stringParameter("NameUndistortedFile").has_value());
  ExpectNoSetupErrors();
}

// ---------------------------------------------------------------------------------------
// Files as a user may give them: headers stating other sizes, cut files, results named like
// files the run holds, AMR files that cannot be written, compressed inputs, and what the log
// says was saved
// ---------------------------------------------------------------------------------------

class FieldmapFiles : public FieldmapStart {
 protected:
  // A run of the NIfTI route, a one-volume document current, that must fail with the error.
  struct Refusal {
    const char* title;
    Params params;
    const char* error;
  };
  // Runs it on a fresh host: the command fails with its error and nothing is saved.
  void RunRefused(const Refusal& c) {
    Reset();
    Current();
    Run("Start", c.params);
    ExpectFailure(c.error);
    EXPECT_TRUE(Saves().empty());
  }
  // The file gzip-compressed under a new name; with `cut`, only the first half of the
  // compressed bytes.
  void Compress(const std::string& from, const std::string& to, bool cut = false) const {
    zrtest::WriteGzipFile(Path(to), zrtest::ReadFileBytes(Path(from)));
    if (!cut) return;
    zrtest::Bytes bytes = zrtest::ReadFileBytes(Path(to));
    bytes.resize(bytes.size() / 2);
    zrtest::WriteFileBytes(Path(to), bytes);
  }
  // A copy of an FMR header file whose ResolutionX, ResolutionY and NrOfSlices state another
  // size (its data file is not touched).
  void StateSize(const std::string& from, const std::string& to, long long x, long long y,
                 long long z) const {
    std::ifstream in(Path(from));
    std::stringstream text;
    text << in.rdbuf();
    std::string header = text.str();
    for (const auto& [key, value] : {std::pair<std::string, long long>{"ResolutionX", x},
                                     {"ResolutionY", y},
                                     {"NrOfSlices", z}}) {
      // The key at the start of its line, not inside another key (InplaneResolutionX).
      const std::regex line("\\n" + key + ":[ \\t]*[0-9]+");
      ASSERT_TRUE(std::regex_search(header, line)) << key;
      header = std::regex_replace(header, line, "\n" + key + ": " + std::to_string(value));
    }
    std::ofstream(Path(to)) << header;
  }
  // A float64 NIfTI image of the .npy's values under a new name, with some voxels changed.
  void Float64Nifti(const std::string& npy, const std::string& to,
                    const std::map<std::size_t, double>& changes) const {
    zrsim::Series series;
    ASSERT_TRUE(zrsim::readSeriesValues(Path(npy), series)) << npy;
    zrtest::NiftiLayout layout;
    layout.dim = {3, int16_t(series.dimX), int16_t(series.dimY), int16_t(series.slices), 1, 1, 1,
                  1};
    layout.datatype = 64;
    layout.bitpix = 64;
    zrtest::ByteWriter image = zrtest::NiftiHeader(layout);
    for (std::size_t i = 0; i < series.floats.size(); ++i) {
      const auto change = changes.find(i);
      image.F64(change == changes.end() ? double(series.floats[i]) : change->second);
    }
    image.Save(Path(to));
  }
  // A one-volume document of 16-bit values and the data's shape, current.
  void Current16() {
    zrsim::Series series;
    series.name = Path("current16.fmr");
    series.slices = kNz;
    series.dimX = kNx;
    series.dimY = kNy;
    series.words.assign(std::size_t(kNx * kNy * kNz), 0);
    ASSERT_EQ(zrsim::addSeries(series), 0);
  }
  // A compressed float image of nx x ny x nz zeros: a small file announcing many values.
  void CompressedZeros(const std::string& name, int16_t nx, int16_t ny, int16_t nz) const {
    zrtest::NiftiLayout layout;
    layout.dim = {3, nx, ny, nz, 1, 1, 1, 1};
    zrtest::Bytes bytes = zrtest::NiftiHeader(layout).bytes();
    bytes.resize(bytes.size() + std::size_t(4) * nx * ny * nz, 0);
    zrtest::WriteGzipFile(Path(name), bytes);
  }
  // A voxel inside the object, and its neighbours along x.
  static constexpr std::size_t kInside = (2 * kNy + 8) * kNx + 10;

  // Every file the host saved is named in the log as the host was given it, and every log line
  // that is a file name names a file that exists (a name without a folder in the test's folder).
  void ExpectTheLogNamesTheSavedFiles(int atLeast) const {
    const auto log = zrsim::logLines();
    for (const auto& call : zrsim::documentCallLog()) {
      if (call.call != "zrSaveFMRAndSTC" || call.result == 0) continue;
      EXPECT_TRUE(HasLine(call.texts.at(0))) << call.texts.at(0) << " saved, not logged";
    }
    int names = 0;
    for (const auto& line : log) {
      const bool blank =
          std::any_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); });
      const std::string extension = fs::path(line).extension().string();
      if (blank || line.empty() ||
          (extension != ".fmr" && extension != ".nii" && extension != ".gz" && extension != ".amr"))
        continue;
      ++names;
      const fs::path file = fs::path(line).has_parent_path() ? fs::path(line) : dir_.path() / line;
      EXPECT_TRUE(fs::is_regular_file(file)) << line << " logged, no such file";
    }
    EXPECT_GE(names, atLeast);
  }
};

// The EPI's FMR header states the size the shift map is resampled to. The EPI the user picks
// must have that size before anything is resampled: a header stating 2^31 - 1 columns, or the
// 2^28 values of 1024 x 1024 x 256, must not drive a resampling for an EPI of 20 x 16 x 4.
TEST_F(FieldmapFiles, TheEpiMustHaveTheSizeItsHeaderStatesBeforeAResampling) {
  const long long kLargest = 2147483647;
  struct Case {
    long long x, y, z;
  } cases[] = {{40, 8, 4},        {kLargest, kLargest, 8}, {kLargest, kLargest, 4},
               {kLargest, 16, 4}, {1024, 1024, 256},       {40, 32, 8}};
  for (const Case& c : cases) {
    const std::string stated =
        std::to_string(c.x) + " x " + std::to_string(c.y) + " x " + std::to_string(c.z);
    SCOPED_TRACE(stated);
    Reset();
    ASSERT_EQ(Document("fm_pixshift.fmr", "fm_pixshift.npy", true), 0);
    ASSERT_EQ(Document("fm_epi.fmr", "fm_epi.npy", true), 1);
    StateSize("fm_epi.fmr", "stated.fmr", c.x, c.y, c.z);
    UndistortDocuments("fm_pixshift.fmr", "stated.fmr");
    ExpectFailure("The EPI (20 x 16 x 4) does not have the size its FMR header states (" + stated +
                  "): the pixel shift map is not resampled.");
    EXPECT_FALSE(LogHas("Current x-dimension"));
    EXPECT_FALSE(LogHas("Undistort in direction"));
    EXPECT_TRUE(Saves().empty());
    ExpectNoSetupErrors();
  }
}

// A map resampled to the EPI its header describes, whose document is picked after the question,
// is used.
TEST_F(FieldmapFiles, AMapResampledToTheEpiIsUsed) {
  // An EPI of twice the map's size along every axis.
  Generate("large", 2 * kNx, 2 * kNy, 2 * kNz, 1, 3);
  ASSERT_EQ(Document("fm_pixshift.fmr", "fm_pixshift.npy", true), 0);
  ASSERT_EQ(Document("large_epi.fmr", "large_epi.npy", true), 1);
  UndistortDocuments("fm_pixshift.fmr", "large_epi.fmr");
  ExpectSuccess();
  EXPECT_TRUE(HasLine("Upscale image after resampling..."));
  // The resampled map is saved into the EPI's document, current once the EPI is picked.
  EXPECT_EQ(Saves(),
            (std::vector<std::string>{"fm_pixshift_newres.fmr", "large_epi_undistort.fmr"}));
  ExpectTheLogNamesTheSavedFiles(2);
  EXPECT_EQ(zrsim::stringParameter("NameUndistortedFile"), "large_epi_undistort.fmr");
  EXPECT_EQ(Saved("large_epi_undistort.fmr").size(), std::size_t(8 * kNx * kNy * kNz));
  ExpectNoSetupErrors();
}

// NIfTI inputs that cannot be used together are refused from their headers, before any voxel
// is read: a small compressed phase may announce millions of values.
TEST_F(FieldmapFiles, NiftiSizesAreComparedBeforeAnyDataIsRead) {
  CompressedZeros("large_phase.nii.gz", 1024, 1024, 4);
  const Refusal cases[] = {
      {"a phase announcing far more values than the magnitude",
       Nifti("Unwrap", 1, {{"StartFile", Path("large_phase.nii.gz")}}),
       "Phase (1024 x 1024 x 4) and magnitude (20 x 16 x 4) differ in size: the phase is not "
       "unwrapped."},
      {"a magnitude of another size, with the relaxation",
       Nifti("Unwrap", 0, {{"UnwrappingMethod", 0}, {"MagnFile", Path("small_magnitude.nii")}}),
       "Phase (20 x 16 x 4) and magnitude (16 x 16 x 4) differ in size: the phase is not "
       "unwrapped."},
      {"an EPI of another size than the phase of the whole run",
       Nifti("Unwrap", 1, {{"EPIFile", Path("small_epi.nii")}}),
       "The phase (20 x 16 x 4) and the EPI (16 x 16 x 4) differ in size: the EPI is not "
       "undistorted."},
      {"an EPI of another size than the unwrapped phase",
       Nifti("ComputeB0", 1, {{"EPIFile", Path("small_epi.nii")}}),
       "The unwrapped phase (20 x 16 x 4) and the EPI (16 x 16 x 4) differ in size: the EPI is "
       "not undistorted."},
      {"an EPI of another size than the field map",
       Nifti("ComputePxshift", 1,
             {{"StartFile", Path("fm_pixshift.nii")}, {"EPIFile", Path("small_epi.nii")}}),
       "The field map (20 x 16 x 4) and the EPI (16 x 16 x 4) differ in size: the EPI is not "
       "undistorted."},
      {"a shift map of another size than the EPI",
       Nifti("Undistort", 0, {{"StartFile", Path("small_pixshift.nii")}}),
       "The pixel shift map (16 x 16 x 4) and the EPI (20 x 16 x 4) differ in size: the EPI is "
       "not undistorted."},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.title);
    RunRefused(c);
    EXPECT_FALSE(HasLine("Get data from file..."));
    ExpectNoSetupErrors();
  }
}

// A compressed input cut short is a failed read, whichever input it is: nothing is run on
// values the file does not hold.
TEST_F(FieldmapFiles, ACutCompressedInputIsAFailedRead) {
  for (const char* image : {"phase", "magnitude", "epi", "pixshift"})
    Compress(std::string("fm_") + image + ".nii", std::string("cut_") + image + ".nii.gz", true);
  const Refusal cases[] = {
      {"phase", Nifti("ComputeB0", 0, {{"StartFile", Path("cut_phase.nii.gz")}}),
       "Stopped fieldmap creation procedure: no data or status is not ok."},
      {"magnitude", Nifti("Unwrap", 0, {{"MagnFile", Path("cut_magnitude.nii.gz")}}),
       "Stopped unwrapping procedure: no data or status is not ok."},
      {"EPI",
       Nifti("Undistort", 0,
             {{"StartFile", Path("fm_pixshift.nii")}, {"EPIFile", Path("cut_epi.nii.gz")}}),
       "Stopped undistortion procedure: no data or status is not ok."},
      {"shift map", Nifti("Undistort", 0, {{"StartFile", Path("cut_pixshift.nii.gz")}}),
       "Stopped undistortion procedure: no data or status is not ok."},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.title);
    RunRefused(c);
    EXPECT_TRUE(HasLine("Could not read NIfTI file."));
    EXPECT_FALSE(LogHas("Undistort in direction"));
    ExpectNoSetupErrors();
  }
}

// Compressed inputs give their results the names of uncompressed ones: the whole ".nii.gz"
// gives way to the suffix, for the saved FMRs and the AMR files beside them.
TEST_F(FieldmapFiles, CompressedInputsNameTheirResultsWithoutTheirExtension) {
  for (const char* image : {"phase", "magnitude", "epi"})
    Compress(std::string("fm_") + image + ".nii", std::string("fm_") + image + ".nii.gz");
  Current();
  Run("Start", Nifti("Unwrap", 1,
                     {{"StartFile", Path("fm_phase.nii.gz")},
                      {"MagnFile", Path("fm_magnitude.nii.gz")},
                      {"EPIFile", Path("fm_epi.nii.gz")}}));
  ExpectSuccess();
  EXPECT_EQ(Saves(), kWholeRun);
  EXPECT_EQ(zrsim::stringParameter("NameUndistortedFile"), "fm_epi_undistort.fmr");
  for (const char* amr :
       {"fm_magnitudemask.amr", "fm_phase_unwrapped3vcyc3its_smoothed.amr",
        "fm_phase_unwrapped3vcyc3its_smoothed_masked.amr",
        "fm_phase_unwrapped3vcyc3its_smoothed_b0.amr",
        "fm_phase_unwrapped3vcyc3its_smoothed_pixshift.amr", "fm_epi_undistort.amr"})
    EXPECT_TRUE(fs::is_regular_file(Path(amr))) << amr;
  // Only the inputs keep ".nii" in their names.
  for (const auto& file : dir_.Files()) {
    const std::string name = fs::path(file).filename().string();
    if (name.ends_with(".nii") || name.ends_with(".nii.gz")) continue;
    EXPECT_EQ(name.find(".nii"), std::string::npos) << name;
  }
  ExpectNoSetupErrors();
}

// No result is saved over a file the workspace or the run holds, and the host is not even asked:
// the document saved into, another open document, a file the run reads. Here each is named like
// the first result; the files stay as they were and the command fails naming the result. A
// document not saved yet holds its name as well.
TEST_F(FieldmapFiles, NoResultReplacesAFileTheRunHolds) {
  // The magnitude's FMR and STC under the first result's name (each case starts on a fresh
  // host, with the files left on disk).
  ASSERT_EQ(Document("fm_phase_radians.fmr", "fm_magnitude.npy", true), 0);
  const auto header = zrtest::ReadFileBytes(Path("fm_phase_radians.fmr"));
  const auto data = zrtest::ReadFileBytes(Path("fm_phase_radians.stc"));
  // Which document of the FMR route is opened from those files; on the NIfTI route, Other puts
  // another document current beside theirs.
  enum class Holder { Magnitude, Epi, None, Other };
  struct Case {
    const char* title;
    bool fmr;  // the route: FMR documents, or NIfTI files with the files' document current
    Holder holder;
    const char* magnfile;
    const char* line;
    bool made = true;  // false: the document's files are not on disk (not saved yet)
  } cases[] = {
      {"FMR route: the magnitude document, current when the result is saved", true,
       Holder::Magnitude, "fm_phase_radians.fmr", "is the file of an open document"},
      {"FMR route: the EPI document", true, Holder::Epi, "fm_magnitude.fmr",
       "is the file of an open document"},
      {"FMR route: the MagnFile the run probes, not open", true, Holder::None,
       "fm_phase_radians.fmr", "is an input of this run"},
      {"NIfTI route: the current document", false, Holder::None, "fm_magnitude.nii",
       "is the file of an open document"},
      // The document names its file whole, the result has no folder: one file all the same.
      {"NIfTI route: the current document, its file not made yet", false, Holder::None,
       "fm_magnitude.nii", "is the file of an open document", false},
      {"NIfTI route: another document, its file not made yet", false, Holder::Other,
       "fm_magnitude.nii", "is the file of an open document", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Reset();
    if (!c.made) {
      fs::remove(Path("fm_phase_radians.fmr"));
      fs::remove(Path("fm_phase_radians.stc"));
    }
    Params p = Nifti("Unwrap", 1, {{"MagnFile", Path(c.magnfile)}});
    if (c.fmr) {
      auto open = [&](Holder holder, const std::string& fmr, const std::string& npy) {
        return c.holder == holder ? zrsim::openSeries("FMR", Path("fm_phase_radians.fmr"))
                                  : Document(fmr, npy, true);
      };
      ASSERT_EQ(Document("fm_phase.fmr", "fm_phase.npy", true), 0);
      ASSERT_EQ(open(Holder::Magnitude, "fm_magnitude.fmr", "fm_magnitude.npy"), 1);
      ASSERT_EQ(open(Holder::Epi, "fm_epi.fmr", "fm_epi.npy"), 2);
      // The run ends at its first save, before the EPI is picked.
      zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the startfile");
      zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Please select the magnitude file");
      p["StartFileTypeId"] = 21;
      p["StartFile"] = Path("fm_phase.fmr");
      p["EPIFile"] = Path("fm_epi.fmr");
    } else if (c.made) {
      ASSERT_EQ(zrsim::openSeries("FMR", Path("fm_phase_radians.fmr")), 0);
    } else {
      ASSERT_EQ(Document("fm_phase_radians.fmr", "fm_magnitude.npy", false), 0);
    }
    if (c.holder == Holder::Other) Current();
    Run("Start", p);
    ExpectFailure("The result could not be saved: fm_phase_radians.fmr");
    for (const auto& call : zrsim::documentCallLog())
      EXPECT_NE(call.call, "zrSaveFMRAndSTC") << call.texts.at(0);
    EXPECT_TRUE(HasLine(std::string("fm_phase_radians.fmr ") + c.line +
                        ": the result is not saved over it."));
    if (c.made) {
      EXPECT_EQ(zrtest::ReadFileBytes(Path("fm_phase_radians.fmr")), header);
      EXPECT_EQ(zrtest::ReadFileBytes(Path("fm_phase_radians.stc")), data);
    } else {
      EXPECT_FALSE(fs::exists(Path("fm_phase_radians.fmr")));
      EXPECT_FALSE(fs::exists(Path("fm_phase_radians.stc")));
      zrtest::WriteFileBytes(Path("fm_phase_radians.fmr"), header);
      zrtest::WriteFileBytes(Path("fm_phase_radians.stc"), data);
    }
    ExpectNoSetupErrors();
  }
}

// An AMR file that cannot be written (a folder of its name) fails the command, naming it; no
// later step runs.
TEST_F(FieldmapFiles, AnAmrFileThatCannotBeWrittenFailsTheCommand) {
  const std::string unwrapped = "fm_phase_unwrapped3vcyc3its_smoothed";
  struct Case {
    std::string amr;
    std::string error;  // the text before the AMR file's path
    std::size_t saves;  // saves made before the failure was known
  } cases[] = {
      {unwrapped + ".amr", "The unwrapped phase was not computed or could not be saved: ", 2},
      {"fm_magnitudemask.amr", "The result could not be saved: ", 3},
      {unwrapped + "_masked.amr", "The result could not be saved: ", 3},
      {unwrapped + "_b0.amr", "The result could not be saved: ", 4},
      {unwrapped + "_pixshift.amr", "The result could not be saved: ", 5},
      {"fm_epi_undistort.amr", "Undistortion procedure did not succeed. ", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amr);
    Reset();
    for (const auto& file : dir_.Files())
      if (fs::path(file).extension() == ".amr") fs::remove_all(Path(file));
    fs::create_directory(Path(c.amr));
    Current();
    Run("Start", Nifti("Unwrap", 1));
    ExpectFailure(c.error + Path(c.amr));
    EXPECT_TRUE(HasLine("Error while writing AMR file"));
    EXPECT_EQ(Saves(), std::vector<std::string>(kWholeRun.begin(), kWholeRun.begin() + c.saves));
    ExpectNoSetupErrors();
  }
}

// The log names each file as the host saved it, on both routes and with both unwrapping
// methods: ".fmr", never the NIfTI input's extension.
TEST_F(FieldmapFiles, TheLogNamesEverySavedFile) {
  for (bool fmr : {false, true})
    for (int method : {1, 0}) {
      SCOPED_TRACE(std::string(fmr ? "FMR" : "NIfTI") + (method ? ", multigrid" : ", relaxation"));
      Reset();
      Params p = Nifti("Unwrap", 1, {{"UnwrappingMethod", method}, {"NrOfIterationsRelax", 50}});
      if (fmr) {
        OpenFmrInputs(p);
        if (HasFatalFailure()) return;
      } else {
        Current();
      }
      Run("Start", p);
      ExpectSuccess();
      EXPECT_EQ(Saves().size(), 6u);
      ExpectTheLogNamesTheSavedFiles(6);
      ExpectNoSetupErrors();
    }
}

// Two subjects' runs with the usual file names may be open at once: documents in another folder
// named like every result hold nothing back, and are left as they were. (A document of a
// result's name in the folder the result goes to is refused: NoResultReplacesAFileTheRunHolds.)
TEST_F(FieldmapFiles, DocumentsNamedLikeTheResultsInAnotherFolderAreNoObstacle) {
  fs::create_directories(Path("other"));
  Params p = Nifti("Unwrap", 1);
  OpenFmrInputs(p);
  if (HasFatalFailure()) return;
  std::map<std::string, zrtest::Bytes> others;
  for (const std::string& result : kWholeRun) {
    const std::string other = "other/" + result;
    ASSERT_GE(Document(other, "fm_magnitude.npy", true), 3) << other;
    others[other] = zrtest::ReadFileBytes(Path(other));
  }
  Run("Start", p);
  ExpectSuccess();
  EXPECT_EQ(Saves(), kWholeRun);
  EXPECT_FALSE(LogHas("the result is not saved over it"));
  for (const auto& [other, bytes] : others) EXPECT_EQ(zrtest::ReadFileBytes(Path(other)), bytes);
  ExpectNoSetupErrors();
}

// On the NIfTI route every result is stored into the current FMR document. Without one, or with
// one that cannot take an image the run would save, the run ends before any voxel is read (two
// small compressed files may announce millions of values); a document that takes them runs.
// No document takes both the one-volume maps and a three-volume EPI: a document that takes the
// maps gets them, the EPI is not read, and the stop says how to undistort it with the saved
// map, which then works.
TEST_F(FieldmapFiles, TheCurrentDocumentIsCheckedBeforeAnyVoxelIsRead) {
  CompressedZeros("large_phase.nii.gz", 1024, 1024, 4);
  CompressedZeros("large_magnitude.nii.gz", 1024, 1024, 4);
  const Generated three = Generate("three", kNx, kNy, kNz, 3, 3);
  const Params large = {{"StartFile", Path("large_phase.nii.gz")},
                        {"MagnFile", Path("large_magnitude.nii.gz")}};
  const std::string noDocument =
      "No FMR available in current workspace to save the results in: nothing was run.";
  const auto mapsSaved = [&](const std::string& map) {
    return "The EPI " + Path("three_epi.nii") +
           " (20 x 16 x 4, 3 volumes) does not have the shape of the current FMR (20 x 16 x 4, 1 "
           "volumes) that receives the results: the maps are saved, the EPI is not undistorted. "
           "To undistort it, open the saved pixel shift map " +
           map +
           " and a document of the EPI's shape holding the EPI, and run Undistort on its own "
           "from FMR documents with that map as StartFile.";
  };
  const std::string unwrappedMap = "fm_phase_unwrapped3vcyc3its_smoothed_pixshift.fmr";
  const Params threeEpi = {{"EPIFile", Path("three_epi.nii")}};
  // At 1 Hz per pixel the shift map stands for the field map that makes it.
  const Params fieldMapThreeEpi = {{"StartFile", Path("fm_pixshift.nii")},
                                   {"EPIFile", Path("three_epi.nii")},
                                   {"BandWidthPE", 1.0f}};
  struct Case {
    const char* title;
    std::string document;  // the .npy of the current document, none when empty
    Params params;
    std::string error;                    // empty: the run succeeds
    std::vector<std::string> saves = {};  // the maps saved before the error, if any
  } cases[] = {
      {"no document, images announcing 2^22 values", "", Nifti("Unwrap", 0, large), noDocument},
      {"no document, the field map alone", "", Nifti("ComputeB0", 0), noDocument},
      {"a document of another size than the images", "small_magnitude.npy",
       Nifti("Unwrap", 0, large),
       "The phase (1024 x 1024 x 4, 1 volumes) does not have the shape of the current FMR (16 x 16 "
       "x 4, 1 volumes) that receives the results: nothing was run."},
      {"a document of another size than the field map", "small_magnitude.npy",
       Nifti("ComputePxshift", 0, {{"StartFile", Path("fm_pixshift.nii")}}),
       "The field map (20 x 16 x 4, 1 volumes) does not have the shape of the current FMR (16 x 16 "
       "x 4, 1 volumes) that receives the results: nothing was run."},
      {"the whole run, a three-volume EPI, a one-volume document", "fm_magnitude.npy",
       Nifti("Unwrap", 1, threeEpi), mapsSaved(unwrappedMap),
       std::vector<std::string>(kWholeRun.begin(), kWholeRun.end() - 1)},
      {"the whole run, a three-volume EPI, a three-volume document", "three_epi.npy",
       Nifti("Unwrap", 1, threeEpi),
       "The phase (20 x 16 x 4, 1 volumes) does not have the shape of the current FMR (20 x 16 x "
       "4, 3 volumes) that receives the results: nothing was run."},
      {"from the field map on, a three-volume EPI, a one-volume document",
       "fm_magnitude.npy",
       Nifti("ComputePxshift", 1, fieldMapThreeEpi),
       mapsSaved("fm_pixshift_pixshift.fmr"),
       {"fm_pixshift_pixshift.fmr"}},
      {"from the field map on, a three-volume EPI, a three-volume document", "three_epi.npy",
       Nifti("ComputePxshift", 1, fieldMapThreeEpi),
       "The field map (20 x 16 x 4, 1 volumes) does not have the shape of the current FMR (20 x 16 "
       "x 4, 3 volumes) that receives the results: nothing was run."},
      {"the three-volume EPI alone into a one-volume document", "fm_magnitude.npy",
       Nifti("Undistort", 0,
             {{"StartFile", Path("fm_pixshift.nii")}, {"EPIFile", Path("three_epi.nii")}}),
       "The EPI (20 x 16 x 4, 3 volumes) does not have the shape of the current FMR (20 x 16 x 4, "
       "1 volumes) that receives the results: nothing was run."},
      {"the three-volume EPI alone into a document of its shape", "three_epi.npy",
       Nifti("Undistort", 0,
             {{"StartFile", Path("fm_pixshift.nii")}, {"EPIFile", Path("three_epi.nii")}}),
       ""},
      {"the field map alone into a one-volume document", "fm_magnitude.npy", Nifti("ComputeB0", 0),
       ""},
      {"no step named, no document", "", Nifti("None", 1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Reset();
    if (!c.document.empty()) {
      ASSERT_EQ(Document("current.fmr", c.document, false), 0);
    }
    Run("Start", c.params);
    const auto boxes = zrsim::messageBoxes();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "No FMR available in current workspace"),
              c.error == noDocument ? 1 : 0);
    if (c.error.empty()) {
      ExpectSuccess();
      ExpectNoSetupErrors();
      continue;
    }
    ExpectFailure(c.error);
    EXPECT_EQ(Saves(), c.saves);
    ExpectNoSetupErrors();
    if (c.saves.empty()) {
      EXPECT_FALSE(HasLine("Get data from file..."));
      continue;
    }
    const auto log = zrsim::logLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), c.error), 1);
    EXPECT_FALSE(HasLine(Path("three_epi.nii"))) << "the EPI was read";
    EXPECT_FALSE(zrsim::stringParameter("NameUndistortedFile").has_value());

    // As the stop says: the saved map and the EPI as FMR documents, Undistort on its own.
    const std::string map = c.saves.back();
    Reset();
    ASSERT_EQ(zrsim::openSeries("FMR", Path(map)), 0) << map;
    ASSERT_EQ(Document("three_epi.fmr", "three_epi.npy", true), 1);
    zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the startfile");
    zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Please select the EPI file");
    Run("Start", Nifti("Undistort", 0,
                       {{"StartFile", Path(map)},
                        {"EPIFile", Path("three_epi.fmr")},
                        {"StartFileTypeId", 21}}));
    ExpectSuccess();
    EXPECT_EQ(Saves(), std::vector<std::string>{"three_epi_undistort.fmr"});
    EXPECT_EQ(zrsim::stringParameter("NameUndistortedFile"), "three_epi_undistort.fmr");
    // Closer to the undistorted truth inside the object than the distorted EPI.
    const auto error = [&](const std::vector<float>& epi) {
      const auto& truth = three.epi.undistorted;
      const auto& mask = three.fieldmap.mask;
      EXPECT_EQ(epi.size(), truth.size());
      long double sum = 0;
      for (std::size_t i = 0; i < std::min(epi.size(), truth.size()); ++i)
        if (mask[i % mask.size()]) sum += std::fabs(double(epi[i]) - truth[i]);
      return double(sum);
    };
    const double before = error(Saved("three_epi.fmr"));
    const double after = error(Saved("three_epi_undistort.fmr"));
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
    ExpectNoSetupErrors();
  }
}

// ---------------------------------------------------------------------------------------
// Values that are no numbers, and shifts beyond the EPI
// ---------------------------------------------------------------------------------------

// A float FMR document may hold values that are no numbers. They are read as 0, as a NIfTI
// image's are, with one line naming the document and how many: the whole run saves, value for
// value, what it saves with 0 in those voxels.
TEST_F(FieldmapFiles, ValuesThatAreNoNumbersInAnFmrDocumentAreReadAsZero) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* document;
    std::vector<float> values;  // from the voxel kInside on
    const char* line;
  } cases[] = {
      {"fm_phase", {kNaN}, ": 1 value that is not a finite number is read as 0."},
      {"fm_magnitude", {kInf, -kInf}, ": 2 values that are not finite numbers are read as 0."},
      {"fm_epi", {-kInf, 1.0f, kNaN}, ": 2 values that are not finite numbers are read as 0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const std::string line = Path(std::string(c.document) + ".fmr") + c.line;
    std::map<std::string, std::vector<float>> withZeros;
    for (bool finite : {true, false}) {
      Reset();
      Params p = Nifti("Unwrap", 1);
      OpenFmrInputs(p, {{c.document, [&](std::vector<float>& values) {
                           for (std::size_t k = 0; k < c.values.size(); ++k)
                             values[kInside + k] =
                                 finite && !std::isfinite(c.values[k]) ? 0.0f : c.values[k];
                         }}});
      if (HasFatalFailure()) return;
      Run("Start", p);
      ExpectSuccess();
      EXPECT_EQ(Saves(), kWholeRun);
      EXPECT_EQ(HasLine(line), !finite) << line;
      for (const std::string& name : kWholeRun) {
        if (finite)
          withZeros[name] = Saved(name);
        else
          EXPECT_EQ(Saved(name), withZeros[name]) << name;
      }
      ExpectNoSetupErrors();
    }
  }
}

// A step whose result holds values that are no numbers, or that the document's 32-bit floats
// cannot hold, fails naming the file it would have saved, and no later step runs: a phase of
// 1e300 makes a field map of 4e302 Hz, beyond the floats, one of 1e306 an infinite one. A
// 16-bit document takes 4e302 (rescaled to its range), not an infinity.
TEST_F(FieldmapFiles, AResultThatIsNoNumberFailsItsStep) {
  Float64Nifti("fm_phase.npy", "huge.nii", {{kInside, 1e300}});
  Float64Nifti("fm_phase.npy", "overflow.nii", {{kInside, 1e306}});
  Float64Nifti("fm_pixshift.npy", "hugeb0.nii", {{kInside, 1e300}});
  const std::string floats =
      " is not saved: it holds values that are not finite numbers as 32-bit floats (1 of 1280).";
  const std::string doubles =
      " is not saved: it holds values that are not finite numbers (1 of 1280).";
  struct Case {
    const char* title;
    bool words;  // a 16-bit document current
    Params params;
    std::string file;  // the result not saved; none when the run succeeds
    std::string line;
    const char* next;  // the first line of the step after it
  } cases[] = {
      {"a field map beyond the floats", false,
       Nifti("ComputeB0", 1, {{"StartFile", Path("huge.nii")}}), Path("huge_b0.fmr"), floats,
       "Compute pixel shift map..."},
      {"an infinite field map", false, Nifti("ComputeB0", 1, {{"StartFile", Path("overflow.nii")}}),
       Path("overflow_b0.fmr"), floats, "Compute pixel shift map..."},
      {"an infinite field map, 16-bit", true,
       Nifti("ComputeB0", 1, {{"StartFile", Path("overflow.nii")}}), Path("overflow_b0.fmr"),
       doubles, "Compute pixel shift map..."},
      {"a shift map beyond the floats", false,
       Nifti("ComputePxshift", 1, {{"StartFile", Path("hugeb0.nii")}}), "hugeb0_pixshift.fmr",
       floats, "Undistort in direction: +y"},
      {"a field map of 4e302 Hz, 16-bit", true,
       Nifti("ComputeB0", 0, {{"StartFile", Path("huge.nii")}}), "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Reset();
    if (c.words)
      Current16();
    else
      Current();
    Run("Start", c.params);
    if (c.file.empty()) {
      ExpectSuccess();
      EXPECT_EQ(Saves(), std::vector<std::string>{"huge_b0.fmr"});
      ExpectNoSetupErrors();
      continue;
    }
    ExpectFailure("The result could not be saved: " + c.file);
    EXPECT_TRUE(HasLine(c.file + c.line)) << c.file + c.line;
    EXPECT_TRUE(Saves().empty());
    EXPECT_FALSE(LogHas(c.next));
    ExpectNoSetupErrors();
  }
}

// A shift map whose shifts reach beyond the EPI along phase encoding (16 rows here) is used,
// and one line names it and counts those voxels; a map within the EPI gives no such line.
TEST_F(FieldmapFiles, ShiftsBeyondTheEpiAreCountedInOneLine) {
  const std::string beyond = " by 16 pixels or more, beyond the EPI's extent along phase encoding.";
  struct Case {
    const char* title;
    std::map<std::size_t, double> shifts;
    std::string count;  // the line's count; no line when empty
  } cases[] = {
      {"the generated map", {}, ""},
      {"one shift of 1e34", {{kInside, 1e34}}, "1 voxel shifts"},
      {"the whole extent either way, and less",
       {{kInside, 16}, {kInside + 1, -16}, {kInside + 2, 15.99}},
       "2 voxels shift"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Reset();
    Current();
    Float64Nifti("fm_pixshift.npy", "map.nii", c.shifts);
    Run("Start", Nifti("Undistort", 0, {{"StartFile", Path("map.nii")}}));
    ExpectSuccess();
    EXPECT_EQ(Saves(), std::vector<std::string>{"fm_epi_undistort.fmr"});
    const auto log = zrsim::logLines();
    const auto lines = std::count_if(log.begin(), log.end(), [&](const std::string& line) {
      return line.find(beyond) != std::string::npos;
    });
    EXPECT_EQ(lines, c.count.empty() ? 0 : 1);
    if (!c.count.empty()) {
      EXPECT_TRUE(HasLine(Path("map.nii") + ": " + c.count + beyond));
    }
    ExpectNoSetupErrors();
  }

  // The whole run from FMR documents on a phase of 3e38 in one voxel: the line names the shift
  // map it made, with as many voxels as that saved map has shifts of 16 or more.
  Reset();
  Params p = Nifti("Unwrap", 1);
  OpenFmrInputs(p, {{"fm_phase", [](std::vector<float>& values) { values[kInside] = 3e38f; }}});
  if (HasFatalFailure()) return;
  Run("Start", p);
  ExpectSuccess();
  const std::string map = "fm_phase_unwrapped3vcyc3its_smoothed_pixshift.fmr";
  const auto shifts = Saved(map);
  const auto far =
      std::count_if(shifts.begin(), shifts.end(), [](float s) { return std::fabs(s) >= 16.0f; });
  ASSERT_GT(far, 0);
  EXPECT_TRUE(HasLine(map + ": " + std::to_string(far) +
                      (far == 1 ? " voxel shifts" : " voxels shift") + beyond));
  ExpectNoSetupErrors();
}

}  // namespace
