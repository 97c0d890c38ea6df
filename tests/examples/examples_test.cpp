// The shipped examples as a user runs them: every scenario under examples/ through zrhost on
// a short recording zrsynth writes here, the demo's check of its score, and the README's
// headless commands exactly as written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "zrfiles/container.h"
#include "zrfiles/series.h"
#include "zrfiles/vtc.h"
#include "zrtest/support.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using zrtest::ProgramRun;
using zrtest::RunProgram;
using zrtest::ShellQuote;

const std::string kBin = ZR_BIN_DIR;
const std::string kExamples = std::string(ZR_SOURCE_DIR) + "/examples";
const std::string kArtifactModule = std::string(ZR_MODULES_DIR) + "/eeg_fmri_artifact_plugin.so";
const std::string kProbe = std::string(ZR_PROBES_DIR) + "/probe_b.so";
const std::string kCcdUpdateModule = std::string(ZR_MODULES_DIR) + "/emeg_ccd_update_plugin.so";
const std::string kObsModule = std::string(ZR_MODULES_DIR) + "/emeg_obs_plugin.so";
const std::string kIcaModule = std::string(ZR_MODULES_DIR) + "/emeg_ica_plugin.so";
const std::string kMdssModule = std::string(ZR_MODULES_DIR) + "/mdss_plot_plugin.so";
const std::string kGrangerModule = std::string(ZR_MODULES_DIR) + "/granger_plugin.so";
// The clock of the examples that draw at random (ICA starts, Granger surrogates, the surface
// similarity plot's projection): one result every run.
const std::string kSeedClock = "ZR_SEED_CLOCK=1765000000";
const std::string kRfxGrangerModule = std::string(ZR_MODULES_DIR) + "/rfx_granger_plugin.so";
const std::string kSmoothingModule = std::string(ZR_MODULES_DIR) + "/adaptive_smoothing_plugin.so";
const std::string kAslVolumeModule = std::string(ZR_MODULES_DIR) + "/asl_volume_plugin.so";
const std::string kRivoModule = std::string(ZR_MODULES_DIR) + "/libRIVO.so";
const std::string kRivoDataset = "glm --out rivo_run1.fmr --dims 8,8,4 --volumes 20 --seed 1";
const std::string kFieldmapModule = std::string(ZR_MODULES_DIR) + "/libmorvane_v10.so";

// The in-scanner recording the EEG-fMRI scenarios open, as the demo makes it but short: four
// channels, 24 s (ten volumes of 20 slices), with heart pulses.
const std::string kShortRecording =
    "eeg --out eegfmri_run1.ctc --channels 4 --rate 2500 --seconds 24 --mode volume --slices 20 "
    "--tr 2000 --gap 500 --lead-in 3000 --lead-out 2000 --bcg --heart-rate 66 --pulse-uv 200 "
    "--datatype float --ordering time --seed 1";

// A deliberately broken input to an example's score: the score must miss the named targets.
struct Broken {
  const char* what;
  std::vector<std::string> prepare;  // zrsynth arguments run in the work folder first
  bool rerun;                        // run the scenario again on the prepared data
  std::string score;                 // zrsynth arguments of the score
  std::vector<std::string> missed;   // figures whose targets it must miss
};

// How each scenario is run: its module, the data it opens, the files it must leave, and how
// its result is judged against the generated truth.
struct Recipe {
  const char* scenario;
  std::string module;
  std::string generate;  // zrsynth arguments, run in the work folder; empty: no data
  std::vector<std::string> writes;
  std::string dataScript;   // or a data script of examples/, given the programs' folder and "."
  std::string environment;  // variables set for zrhost
  std::string score = "";   // zrsynth arguments that score the result against its targets
  std::vector<Broken> broken = {};
};

// The targets file of examples/ as an argument.
std::string Targets(const std::string& name) {
  return " --targets " + ShellQuote(kExamples + "/" + name);
}

const std::string kGrangerData =
    "vtc --out gcm_run1.vtc --dims 8 8 5 --volumes 120 --protocol volumes --block 10 --seed 1";
const std::string kObsData =
    "eeg --out obs_run1.ctc --channels 4 --rate 500 --seconds 120 --gradient-uv 0 --bcg "
    "--beats-prt msec --seed 3";
const std::string kGroupMaps =
    " --maps RFX-dGCM_N3_COND-Task_VOI-Reference.vmp --maps "
    "RFX-INST_N3_COND-Task_VOI-Reference.vmp";
// The subjects of the multi-subject Granger example with their coupling set to 0: the
// reference region is then unrelated to the others.
std::vector<std::string> UncoupledSubjects() {
  std::vector<std::string> commands;
  for (int k = 1; k <= 3; ++k)
    commands.push_back("vtc --out subj" + std::to_string(k) +
                       "/run.vtc --dims 6,6,4 --volumes 160 --protocol volumes --block 10 "
                       "--coupling 0 --seed " +
                       std::to_string(k));
  return commands;
}
const std::string kMlrMaps =
    " --maps mlr_alg1.vmp --maps mlr_alg2.vmp --maps mlr_alg3.vmp --maps mlr_alg4.vmp";
const std::string kMlrScore = "score-mlr --truth mlr_truth.json" + kMlrMaps;
// The data of the reversed phase-encoding and fieldmap examples as their data scripts write
// them, less the output name and the size of the distortion, and their scores.
const std::string kRivoPair =
    "rpe --nx 24 --ny 32 --nz 8 --field bump --bump-width 5 --no-jacobian --volumes 2";
const std::string kRivoScore = "rpe-score --truth rivo_pair_truth.json --map rivo_pair_ap_vdm.map";
const std::string kFieldmapData =
    "fieldmap --dims 32 24 6 --sigma 2 --te 2.46 --epi-volumes 3 --pedir 3 --bandwidth 400";
const std::string kFieldmapScore = "fieldmap-summary --base fm --corrected fm_epi_undistort.fmr";
const std::string kGroupTruths =
    "score-granger --truth subj1/run_truth.json --truth subj2/run_truth.json --truth "
    "subj3/run_truth.json";

const std::vector<Recipe>& Recipes() {
  static const std::vector<Recipe> recipes = {
      {"eegfmri-artifact-gradients.json",
       kArtifactModule,
       kShortRecording,
       {"eegfmri_run1_GRA.ctc", "eegfmri_run1_GRA.ccd", "eegfmri_run1_GRA_ArtifactsTriggers.prt"},
       "",
       ""},
      {"eegfmri-artifact-heart.json",
       kArtifactModule,
       kShortRecording,
       {"eegfmri_run1_GRA_BCG.ctc", "eegfmri_run1_GRA_BCG.ccd",
        "eegfmri_run1_GRA_BCG_ArtifactsTriggers.prt"},
       "",
       ""},
      {"emeg-ica-selection.json",
       kIcaModule,
       "",
       {"icamix.ictp", "icamix_ICA_4.ctc", "icamix_ICA_AutoSelection.txt", "icamix_selICA.ctc"},
       "emeg-ica-data.sh",
       kSeedClock,
       "score-ica --truth icamix_truth.json --components icamix_ICA_4.ctc --selected "
       "icamix_selICA.ctc --removed 2,4" +
           Targets("emeg-ica-selection.targets"),
       {{"the uncorrected mixture",
         {},
         false,
         "score-ica --truth icamix_truth.json --components icamix_ICA_4.ctc --selected "
         "icamix.ctc --removed 2,4" +
             Targets("emeg-ica-selection.targets"),
         {"selection_correlation", "selection_residual"}},
        {"the truth of another mixture",
         {"ica --out other.ctc --channels 4 --sources 4 --rate 250 --seconds 30 --noise-uv 0.3 "
          "--reference 2 --seed 8"},
         false,
         "score-ica --truth other_truth.json --components icamix_ICA_4.ctc --selected "
         "icamix_selICA.ctc --removed 2,4" +
             Targets("emeg-ica-selection.targets"),
         {"source1_match", "source2_match", "source3_match", "source4_match"}}}},
      {"ccd-update-eeg.json",
       kCcdUpdateModule,
       "",
       {"head.ccd", "EEG_Configuration_TL.txt", "Coords3D.txt", "Coords2D.txt"},
       "ccd-update-data.sh",
       "",
       "score-ccd --truth head_truth.json --ccd head.ccd" + Targets("ccd-update-eeg.targets"),
       {{"a wrong registration (no rotation)",
         {"head-points --out wrong.sfh --electrodes 8 --angles 0,0,0 --seed 1"},
         false,
         "score-ccd --truth wrong_truth.json --ccd head.ccd" + Targets("ccd-update-eeg.targets"),
         {"position_error_max"}},
        {"the head frame taken for the host frame (no registration)",
         {"head-points --out plain.sfh --electrodes 8 --translation 0,0,0 --angles 0,0,0 "
          "--scale 1,1,1 --seed 1"},
         false,
         "score-ccd --truth plain_truth.json --ccd head.ccd" + Targets("ccd-update-eeg.targets"),
         {"position_error_max"}},
        {"a head-point file of ten electrodes",
         {"head-points --out head.sfh --electrodes 10 --seed 1"},
         true,
         "score-ccd --truth head_truth.json --ccd head.ccd" + Targets("ccd-update-eeg.targets"),
         {"channels"}}}},
      {"emeg-obs-heart.json",
       kObsModule,
       kObsData,
       {"obs_run1_OBS.ctc", "obs_run1_OBS_HeartPulseTriggers.trl"},
       "",
       "",
       "score-obs --truth obs_run1_truth.json --input obs_run1.ctc --clean obs_run1_clean.ctc "
       "--corrected obs_run1_OBS.ctc" +
           Targets("emeg-obs-heart.targets"),
       {{"the uncorrected recording",
         {},
         false,
         "score-obs --truth obs_run1_truth.json --input obs_run1.ctc --clean obs_run1_clean.ctc "
         "--corrected obs_run1.ctc" +
             Targets("emeg-obs-heart.targets"),
         {"pulse_left", "correlation"}},
        {"the clean recording given as the input (no pulse to remove)",
         {},
         false,
         "score-obs --truth obs_run1_truth.json --input obs_run1_clean.ctc --clean "
         "obs_run1_clean.ctc --corrected obs_run1_OBS.ctc" +
             Targets("emeg-obs-heart.targets"),
         {"pulse_before"}}}},
      {"mdss-volume.json",
       kMdssModule,
       "",
       {"CCValues.txt", "Classes.txt", "DistanceMatrix.txt"},
       "mdss-data.sh",
       ""},
      {"mdss-surface.json", kMdssModule, "", {"DistanceMatrix.txt"}, "mdss-data.sh", kSeedClock},
      {"granger-single.json",
       kGrangerModule,
       kGrangerData,
       {"gcm_Reference.gcm", "gcm_Reference.log"},
       "",
       kSeedClock,
       "score-granger --truth gcm_run1_truth.json --maps gcm_Reference.gcm" +
           Targets("granger-single.targets"),
       {{"an unrelated reference region (no coupling)",
         {kGrangerData + " --coupling 0"},
         true,
         "score-granger --truth gcm_run1_truth.json --maps gcm_Reference.gcm" +
             Targets("granger-single.targets"),
         {"driven_ref2vox", "driven_dgcm", "driving_vox2ref", "driving_dgcm"}}}},
      {"rfx-granger-group.json",
       kRfxGrangerModule,
       "",
       {"subj1/S01_COND-Task_VOI-Reference.gcm", "subj2/S02_COND-Task_VOI-Reference.log",
        "subj3/S03_COND-Task_VOI-Reference.gcm", "RFX-INST_N3_COND-Task_VOI-Reference.vmp",
        "RFX-dGCM_N3_COND-Task_VOI-Reference.vmp"},
       "rfx-granger-data.sh",
       kSeedClock,
       kGroupTruths + kGroupMaps + Targets("rfx-granger-group.targets"),
       {{"an unrelated reference region (no coupling)",
         UncoupledSubjects(),
         true,
         kGroupTruths + kGroupMaps + Targets("rfx-granger-group.targets"),
         {"s1_driven_dgcm", "s1_driving_dgcm", "s2_driven_dgcm", "s2_driving_dgcm",
          "s3_driven_dgcm", "s3_driving_dgcm"}}}},
      {"adaptive-smoothing-fmr.json",
       kSmoothingModule,
       "",
       {"asp_fmr_smoothed.npy"},
       "adaptive-smoothing-data.sh",
       "",
       "glm-score --truth asp_fmr_truth.json --map asp_fmr_smoothed.npy" +
           Targets("adaptive-smoothing.targets")},
      {"adaptive-smoothing-vtc.json",
       kSmoothingModule,
       "",
       {"AdaptivelySmoothed.vmp"},
       "adaptive-smoothing-data.sh",
       "",
       "glm-score --truth asp_vtc_truth.json --map AdaptivelySmoothed.vmp" +
           Targets("adaptive-smoothing.targets")},
      {"asl-perfusion.json",
       kAslVolumeModule,
       "",
       {"rCBF.fmr", "rCBF.stc", "T2s.stc", "dM.stc", "aCBF.fmr", "aCBF.stc", "asl_rCBF.map",
        "asl_aCBF.map", "ASL.settings"},
       "asl-data.sh",
       "",
       "asl-summary --truth asl_truth.json --rcbf rCBF.fmr --acbf aCBF.fmr" +
           Targets("asl-perfusion.targets"),
       {{"the flows of another series",
         {"asl --out other.fmr --volumes 40 --control-odd 1 --flows 30 50 --drift 0.5"},
         false,
         "asl-summary --truth other_truth.json --rcbf rCBF.fmr --acbf aCBF.fmr" +
             Targets("asl-perfusion.targets"),
         {"dm_error", "flow_error"}}}},
      {"asl-finalize.json",
       kAslVolumeModule,
       "",
       {"asl_T2s.vtc", "asl_dM.vtc", "asl_rCBF.vmp", "asl_aCBF.vmp"},
       "asl-vtc-data.sh",
       "",
       "asl-summary --truth asl_truth.json --rcbf-vmp asl_rCBF.vmp --acbf-vmp asl_aCBF.vmp" +
           Targets("asl-perfusion.targets"),
       {{"the flows of another series",
         {"asl --out other.fmr --volumes 40 --control-odd 1 --flows 30 50 --drift 0.5"},
         false,
         "asl-summary --truth other_truth.json --rcbf-vmp asl_rCBF.vmp --acbf-vmp asl_aCBF.vmp" +
             Targets("asl-perfusion.targets"),
         {"dm_error", "flow_error"}}}},
      {"mlr-four-algorithms.json",
       std::string(ZR_MODULES_DIR) + "/mlr_plugin.so",
       "",
       {"mlr_alg1.vmp", "mlr_alg2.vmp", "mlr_alg3.vmp", "mlr_alg4.vmp", "mlr_alg3_extras.npy"},
       "mlr-data.sh",
       "",
       kMlrScore + Targets("mlr-four-algorithms.targets"),
       {{"another study's weights",
         {"mlr --out other --studies 2 --volumes 60 --predictors 2 --noise 1 --seed 9"},
         false,
         "score-mlr --truth other_truth.json" + kMlrMaps + Targets("mlr-four-algorithms.targets"),
         {"alg1_map_r", "alg2_map_r", "alg3_map_r", "alg4_map_r"}},
        {"studies drowned in noise",
         {"mlr --out mlr --studies 2 --volumes 60 --predictors 2 --noise 1000 --seed 4"},
         true,
         kMlrScore + Targets("mlr-four-algorithms.targets"),
         {"alg1_heldout_r", "alg2_heldout_r", "alg3_heldout_r", "alg4_heldout_r"}}}},
      {"rivo-select-check.json", kRivoModule, kRivoDataset, {}, "", ""},
      {"rivo-estimate-apply.json",
       kRivoModule,
       "",
       {"rivo_pair_ap_vdm.map", "rivo_pair_pa_vdm.map", "rivo_pair_ap_vdmderiv.map",
        "rivo_pair_pa_vdmderiv.map", "rivo_pair_ap_undist.fmr", "rivo_pair_ap_undist.stc",
        "rivo_pair_pa_undist.fmr", "rivo_pair_pa_undist.stc"},
       "rivo-data.sh",
       "",
       kRivoScore + Targets("rivo-estimate-apply.targets"),
       {{"the second dataset's map taken for the first's",
         {},
         false,
         "rpe-score --truth rivo_pair_truth.json --map rivo_pair_pa_vdm.map" +
             Targets("rivo-estimate-apply.targets"),
         {"map_error"}},
        {"the truth of a pair without distortion",
         {kRivoPair + " --out flat.fmr --shift 0"},
         false,
         "rpe-score --truth flat_truth.json --map rivo_pair_ap_vdm.map" +
             Targets("rivo-estimate-apply.targets"),
         {"field_rms", "map_error"}}}},
      {"fieldmap-correction.json",
       kFieldmapModule,
       "",
       {"fm_phase_radians.fmr", "fm_phase_unwrapped3vcyc3its_smoothed_masked.fmr",
        "fm_phase_unwrapped3vcyc3its_smoothed_b0.fmr",
        "fm_phase_unwrapped3vcyc3its_smoothed_pixshift.amr", "fm_epi_undistort.fmr",
        "fm_epi_undistort.stc", "fm_epi_undistort.amr"},
       "fieldmap-data.sh",
       "",
       kFieldmapScore + Targets("fieldmap-correction.targets"),
       {{"the uncorrected EPI",
         {},
         false,
         "fieldmap-summary --base fm --corrected fm_epi.fmr" +
             Targets("fieldmap-correction.targets"),
         {"corrected_error", "error_ratio"}},
        {"the truth of an EPI without distortion",
         {kFieldmapData + " --out flat --peak 0"},
         false,
         "fieldmap-summary --base flat --corrected fm_epi_undistort.fmr" +
             Targets("fieldmap-correction.targets"),
         {"distorted_error", "error_ratio"}}}},
      {"probe-dialogs.json", kProbe, "", {}, "", ""},
      {"probe-old-host.json", kProbe, "", {}, "", ""},
  };
  return recipes;
}

std::vector<std::string> Scenarios() {
  std::vector<std::string> names;
  std::stringstream list(ZR_EXAMPLE_SCENARIOS);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

// A copy of the scenario in a folder laid out like the repository, so that its work folder
// (relative to the scenario) lies inside the test's folder. Returns the work folder.
fs::path PlaceScenario(const fs::path& root, const std::string& name) {
  fs::create_directories(root / "examples");
  fs::copy_file(fs::path(kExamples) / name, root / "examples" / name);
  std::ifstream in(root / "examples" / name);
  const json scenario = json::parse(in);
  const std::string workdir = scenario.value("host", json::object()).value("workdir", ".");
  const fs::path work = (root / "examples" / workdir).lexically_normal();
  fs::create_directories(work);
  return work;
}

std::string Zrsynth(const std::string& args) {
  return ShellQuote(kBin + "/zrsynth") + " " + args;
}

// A data script of examples/, run in the work folder with the programs' folder and ".".
ProgramRun RunDataScript(const std::string& script, const fs::path& work) {
  return RunProgram("sh " + ShellQuote(kExamples + "/" + script) + " " + ShellQuote(kBin) + " .",
                    work);
}

ProgramRun RunScenario(const fs::path& root, const std::string& name, const std::string& module,
                       const fs::path& transcript, const std::string& environment = "") {
  return RunProgram((environment.empty() ? "" : environment + " ") + ShellQuote(kBin + "/zrhost") +
                        " run --module " + ShellQuote(module) + " --scenario " +
                        ShellQuote((root / "examples" / name).string()) + " --transcript " +
                        ShellQuote(transcript.string()),
                    root);
}

class Example : public testing::TestWithParam<std::string> {};

TEST_P(Example, RunsThroughTheShippedModuleAsExpected) {
  const std::string name = GetParam();
  const Recipe* recipe = nullptr;
  for (const Recipe& r : Recipes())
    if (name == r.scenario) recipe = &r;
  ASSERT_NE(recipe, nullptr) << "examples/" << name
                             << " has no recipe here: say which module runs it and what data "
                                "it opens";
  zrtest::TempDir temp("example");
  const fs::path work = PlaceScenario(temp.path(), name);
  if (!recipe->generate.empty()) {
    const ProgramRun made = RunProgram(Zrsynth(recipe->generate), work);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  if (!recipe->dataScript.empty()) {
    const ProgramRun made = RunDataScript(recipe->dataScript, work);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  const fs::path transcriptFile = work / "transcript.json";
  const ProgramRun run =
      RunScenario(temp.path(), name, recipe->module, transcriptFile, recipe->environment);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("run ok"), std::string::npos) << run.out;

  std::ifstream in(transcriptFile);
  const json transcript = json::parse(in);
  std::ifstream scenarioFile(temp.path() / "examples" / name);
  const json scenario = json::parse(scenarioFile);
  ASSERT_EQ(transcript.at("steps").size(), scenario["steps"].size());
  for (size_t i = 0; i < scenario["steps"].size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // No call leaves the busy cursor showing for the user.
    if (transcript["steps"][i].contains("busy_cursor_shown")) {
      EXPECT_EQ(transcript["steps"][i]["busy_cursor_shown"], false);
    }
    if (!scenario["steps"][i].contains("expect")) continue;
    EXPECT_EQ(transcript["steps"][i]["result"], scenario["steps"][i]["expect"]);
  }
  // Nor is a message box or dialog put up under it.
  EXPECT_EQ(transcript.at("counters").at("boxes_under_busy_cursor"), 0);
  EXPECT_TRUE(transcript.at("errors").empty()) << transcript.at("errors").dump();
  for (const std::string& file : recipe->writes)
    EXPECT_GT(fs::exists(work / file) ? fs::file_size(work / file) : 0u, 0u) << file;
  if (recipe->score.empty()) return;

  // The result judged against the generated truth: every target met.
  const ProgramRun score = RunProgram(Zrsynth(recipe->score), work);
  EXPECT_EQ(score.status, 0) << score.out << score.err;
  EXPECT_NE(score.out.find("targets met"), std::string::npos) << score.out;
  // A deliberately broken input misses the targets that judge what it breaks.
  for (const Broken& broken : recipe->broken) {
    SCOPED_TRACE(broken.what);
    for (const std::string& args : broken.prepare)
      ASSERT_EQ(RunProgram(Zrsynth(args), work).status, 0) << args;
    if (broken.rerun) {
      const ProgramRun again =
          RunScenario(temp.path(), name, recipe->module, work / "t2.json", recipe->environment);
      ASSERT_EQ(again.status, 0) << again.out << again.err;
    }
    const ProgramRun bad = RunProgram(Zrsynth(broken.score), work);
    EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
    const size_t list = bad.out.find("targets missed");
    ASSERT_NE(list, std::string::npos) << bad.out;
    for (const std::string& figure : broken.missed)
      EXPECT_NE(bad.out.find("\n  " + figure + " = ", list), std::string::npos)
          << figure << " met its target:\n"
          << bad.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, Example, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.rfind('.'));
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The reversed phase-encoding example hands the script the chosen dataset's name and counts and
// finds the listed dataset readable.
TEST(RivoExample, SelectsTheDatasetAndChecksTheList) {
  zrtest::TempDir temp("rivoexample");
  const std::string name = "rivo-select-check.json";
  const fs::path work = PlaceScenario(temp.path(), name);
  ASSERT_EQ(RunProgram(Zrsynth(kRivoDataset), work).status, 0);
  const ProgramRun run = RunScenario(temp.path(), name, kRivoModule, work / "t.json");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::ifstream in(work / "t.json");
  const json transcript = json::parse(in);
  std::map<std::string, std::string> written;
  for (const json& event : transcript.at("parameters"))
    if (event.at("op") == "set") written[event.at("name")] = event.at("value").dump();
  EXPECT_EQ(written["filename"], json((work / "rivo_run1.fmr").string()).dump());
  EXPECT_EQ(written["nr_of_volumes"], json("20").dump());
  EXPECT_EQ(written["display_volume"], json("1").dump());
  // The last line is the log stream's, flushed when the host releases the plug-in.
  EXPECT_EQ(transcript.at("log"), json::array({"Check: OK", ""})) << transcript.dump();
  EXPECT_TRUE(transcript.at("message_boxes").empty()) << transcript.dump();
}

// The demo scores its result against targets and fails when one is missed: a recording given
// to the scoring without correction must fail on the artifact it still holds.
TEST(DemoCheck, FailsWhenTheRecordingWasNotCorrected) {
  zrtest::TempDir temp("democheck");
  const std::string name = "eegfmri-artifact-heart.json";
  const fs::path work = PlaceScenario(temp.path(), name);
  ASSERT_EQ(RunProgram(Zrsynth(kShortRecording), work).status, 0);
  const ProgramRun corrected = RunScenario(temp.path(), name, kArtifactModule, work / "t.json");
  ASSERT_EQ(corrected.status, 0) << corrected.out;

  const auto score = [&](const std::string& recording) {
    return RunProgram(Zrsynth("score --targets " + ShellQuote(kExamples + "/eegfmri-demo.targets") +
                              " --truth eegfmri_run1_truth.json --input eegfmri_run1.ctc "
                              "--clean eegfmri_run1_clean.ctc --corrected " +
                              recording + " --triggers eegfmri_run1_GRA_BCG_ArtifactsTriggers.prt"),
                      work);
  };
  // The line of a figure in the score table.
  const auto line = [](const std::string& table, const std::string& label) {
    const size_t at = table.find(label);
    return at == std::string::npos ? std::string() : table.substr(at, table.find('\n', at) - at);
  };
  const ProgramRun good = score("eegfmri_run1_GRA_BCG.ctc");
  ASSERT_LE(good.status, 1) << good.err;
  EXPECT_NE(good.out.find("target"), std::string::npos) << good.out;
  for (const char* label : {"matched within half a slice", "gradient power left"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(line(good.out, label).substr(line(good.out, label).size() - 2), "ok") << good.out;
  }

  const ProgramRun bad = score("eegfmri_run1.ctc");
  EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
  const std::string gradient = line(bad.out, "gradient power left");
  EXPECT_EQ(gradient.substr(gradient.size() - 4), "high") << bad.out;
  EXPECT_NE(bad.out.find("targets missed"), std::string::npos) << bad.out;
}

// The Granger scores judge the regions by name: given the truth with the regions mislabelled
// (the maps of a correct run read at the wrong places), every target of both Granger examples
// is missed by one of them, also those of the independent region and of the wrong direction,
// which an uncoupled run meets. In the multi-subject example every subject's truth is
// relabelled, and each subject misses.
struct GrangerExampleCase {
  const char* scenario;
  std::string module;
  std::string generate;    // zrsynth arguments, or empty
  std::string dataScript;  // or a data script of examples/
  std::vector<std::string> truths;
  std::string scoreArgs;              // the maps and targets after the truths
  std::vector<std::string> subjects;  // prefixes of the figures ("" for a single subject)
};

void PrepareGrangerExample(const GrangerExampleCase& example, const fs::path& root,
                           const fs::path& work) {
  if (!example.generate.empty()) {
    ASSERT_EQ(RunProgram(Zrsynth(example.generate), work).status, 0);
  }
  if (!example.dataScript.empty()) {
    ASSERT_EQ(RunDataScript(example.dataScript, work).status, 0);
  }
  const ProgramRun run =
      RunScenario(root, example.scenario, example.module, work / "t.json", kSeedClock);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
}

TEST(GrangerExample, MislabelledRegionsMissTheTargets) {
  const GrangerExampleCase examples[] = {
      {"granger-single.json",
       kGrangerModule,
       kGrangerData,
       "",
       {"gcm_run1_truth.json"},
       " --maps gcm_Reference.gcm" + Targets("granger-single.targets"),
       {""}},
      {"rfx-granger-group.json",
       kRfxGrangerModule,
       "",
       "rfx-granger-data.sh",
       {"subj1/run_truth.json", "subj2/run_truth.json", "subj3/run_truth.json"},
       kGroupMaps + Targets("rfx-granger-group.targets"),
       {"s1_", "s2_", "s3_"}},
  };
  struct Case {
    const char* what;
    std::map<std::string, std::string> names;
    std::vector<std::string> missed;            // figures of the single-subject example
    std::vector<std::string> missedPerSubject;  // of each subject of the group example
  } cases[] = {
      {"Driving and Driven swapped",
       {{"Driving", "Driven"}, {"Driven", "Driving"}},
       {"driving_ref2vox", "driving_vox2ref", "driving_dgcm", "driven_ref2vox", "driven_vox2ref",
        "driven_dgcm"},
       {"driving_dgcm", "driven_dgcm"}},
      {"Driven taken for Independent",
       {{"Driven", "Independent"}, {"Independent", "Driven"}},
       {"independent_ref2vox", "independent_vox2ref", "independent_dgcm"},
       {"independent_dgcm"}},
      {"Driving taken for Independent",
       {{"Driving", "Independent"}, {"Independent", "Driving"}},
       {"independent_vox2ref", "independent_dgcm@target >= -0.3"},
       {"independent_dgcm@target >= -0.3"}},
      {"Reference taken for Independent",
       {{"Reference", "Independent"}, {"Independent", "Reference"}},
       {"independent_inst"},
       {"independent_inst"}},
  };
  for (const GrangerExampleCase& example : examples) {
    SCOPED_TRACE(example.scenario);
    zrtest::TempDir temp("grangerexample");
    const fs::path work = PlaceScenario(temp.path(), example.scenario);
    PrepareGrangerExample(example, temp.path(), work);
    if (HasFatalFailure()) return;
    const bool group = example.subjects.size() > 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string truths;
      for (size_t k = 0; k < example.truths.size(); ++k) {
        std::ifstream in(work / example.truths[k]);
        json relabelled = json::parse(in);
        for (json& region : relabelled["regions"]) {
          const auto renamed = c.names.find(region["name"].get<std::string>());
          if (renamed != c.names.end()) region["name"] = renamed->second;
        }
        const std::string file = "relabelled_truth" + std::to_string(k) + ".json";
        zrtest::WriteFileText((work / file).string(), relabelled.dump());
        truths += " --truth " + file;
      }
      const ProgramRun score =
          RunProgram(Zrsynth("score-granger" + truths + example.scoreArgs), work);
      EXPECT_EQ(score.status, 1) << score.out << score.err;
      const size_t list = score.out.find("targets missed");
      ASSERT_NE(list, std::string::npos) << score.out;
      // A figure may name the bound it misses after '@' (a figure with two bounds).
      for (const std::string& subject : example.subjects)
        for (const std::string& missed : group ? c.missedPerSubject : c.missed) {
          const std::string figure = subject + missed.substr(0, missed.find('@'));
          const size_t at = score.out.find("\n  " + figure + " = ", list);
          ASSERT_NE(at, std::string::npos) << figure << " met its target:\n" << score.out;
          if (missed.find('@') == std::string::npos) continue;
          const std::string line = score.out.substr(at + 1, score.out.find('\n', at + 1) - at - 1);
          EXPECT_NE(line.find(missed.substr(missed.find('@') + 1)), std::string::npos) << line;
        }
    }
  }
}

// A plain float CTC (32-byte header) read from its bytes: one row per channel.
std::vector<std::vector<float>> FloatRows(const fs::path& path) {
  const zrtest::Bytes b = zrtest::ReadFileBytes(path.string());
  EXPECT_EQ(zrtest::U32At(b, 8), 1u) << path;
  const uint32_t ordering = zrtest::U32At(b, 12), nCh = zrtest::U32At(b, 16),
                 T = zrtest::U32At(b, 20);
  EXPECT_EQ(b.size(), 32u + 4u * size_t(nCh) * T) << path;
  std::vector<std::vector<float>> rows(nCh, std::vector<float>(T));
  for (uint32_t c = 0; c < nCh; ++c)
    for (uint32_t t = 0; t < T; ++t)
      rows[c][t] =
          zrtest::F32At(b, 32 + 4 * (ordering == 2 ? size_t(t) * nCh + c : size_t(c) * T + t));
  return rows;
}

// The temporal ICA example's last step rebuilds the recording without components 2 and 4:
// the result is the input less their contribution, computed here from the run's own weights
// and time courses (4 channels, 4 components: the decomposition spans the data).
TEST(IcaExample, SelectionLeavesTheInputLessTheDiscardedComponents) {
  zrtest::TempDir temp("icaexample");
  const std::string name = "emeg-ica-selection.json";
  const fs::path work = PlaceScenario(temp.path(), name);
  ASSERT_EQ(RunDataScript("emeg-ica-data.sh", work).status, 0);
  const ProgramRun run = RunScenario(temp.path(), name, kIcaModule, work / "t.json", kSeedClock);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto x = FloatRows(work / "icamix.ctc");
  const auto A = FloatRows(work / "icamix.ictp");
  const auto S = FloatRows(work / "icamix_ICA_4.ctc");
  const auto selected = FloatRows(work / "icamix_selICA.ctc");
  ASSERT_EQ(x.size(), 4u);
  ASSERT_EQ(A.size(), 4u);
  ASSERT_EQ(A[0].size(), 4u);
  ASSERT_EQ(S.size(), 4u);
  ASSERT_EQ(selected.size(), 4u);
  double worst = 0, scale = 0;
  for (size_t j = 0; j < 4; ++j) {
    ASSERT_EQ(selected[j].size(), x[j].size());
    for (size_t t = 0; t < x[j].size(); ++t) {
      const long double expected =
          (long double)x[j][t] - (long double)A[j][1] * S[1][t] - (long double)A[j][3] * S[3][t];
      worst = std::max(worst, double(std::fabs(selected[j][t] - expected)));
      scale = std::max(scale, double(std::fabs(x[j][t])));
    }
  }
  EXPECT_LT(worst, 1e-5 * scale);
  // The removed part is not negligible: the check would see a selection that kept them.
  long double removed = 0;
  for (size_t t = 0; t < x[0].size(); ++t) removed += std::fabs((long double)A[0][1] * S[1][t]);
  EXPECT_GT(double(removed / x[0].size()), 1000 * 1e-5 * scale);
}

// The similarity plot examples draw their plots, and the generated classes lie apart in the
// plot of all maps: the summary of the recorded points finds them closer within a class than
// between classes.
TEST(MdssExamples, PlotsSeparateTheGeneratedClasses) {
  struct Case {
    const char* scenario;
    const char* maps;
    std::size_t plots;
    const char* environment;
  } cases[] = {{"mdss-volume.json", "mdss_study.vmp", 3, ""},
               {"mdss-surface.json", "mdss_trial.smp", 2, "ZR_SEED_CLOCK=1765000000 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    zrtest::TempDir temp("mdssexample");
    const fs::path work = PlaceScenario(temp.path(), c.scenario);
    ASSERT_EQ(RunDataScript("mdss-data.sh", work).status, 0);
    const ProgramRun run =
        RunProgram(std::string(c.environment) + ShellQuote(kBin + "/zrhost") + " run --module " +
                       ShellQuote(kMdssModule) + " --scenario " +
                       ShellQuote((temp.path() / "examples" / c.scenario).string()) +
                       " --transcript t.json --plots plots",
                   work);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::ifstream in(work / "t.json");
    const json transcript = json::parse(in);
    ASSERT_EQ(transcript.at("plots").size(), c.plots);
    for (const auto& plot : transcript["plots"])
      EXPECT_TRUE(fs::exists(work / "plots" / fs::path(plot.value("svg", "")).filename()))
          << plot.dump();
    const ProgramRun summary = RunProgram(
        Zrsynth("mdss-summary --transcript t.json --truth mdss_truth.json --maps ") + c.maps, work);
    EXPECT_EQ(summary.status, 0) << summary.out << summary.err;
    EXPECT_NE(summary.out.find("6 maps, mean distance within classes"), std::string::npos)
        << summary.out;
    EXPECT_NE(summary.out.find("classes separate"), std::string::npos) << summary.out;
  }
}

// The adaptive smoothing examples' script: both runs label most of the generated-active voxels
// and almost none of the others, and, on the same data, label the same voxels.
TEST(AdaptiveSmoothingExamples, SummaryCountsTheLabelledVoxelsOfBothRuns) {
  zrtest::TempDir temp("aspexample");
  fs::create_directories(temp.path() / "examples");
  for (const char* file :
       {"adaptive-smoothing.sh", "adaptive-smoothing-data.sh", "adaptive-smoothing-fmr.json",
        "adaptive-smoothing-vtc.json", "adaptive-smoothing.targets"})
    fs::copy_file(fs::path(kExamples) / file, temp.path() / "examples" / file);
  const ProgramRun run = RunProgram(
      "sh examples/adaptive-smoothing.sh " + ShellQuote(kBin) + " " + ShellQuote(ZR_MODULES_DIR),
      temp.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::vector<long long>> counts;  // per run: active labelled, active, null ...
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    long long labelled = 0, total = 0;
    if (std::sscanf(line.c_str(), "generated-active voxels labelled: %lld of %lld", &labelled,
                    &total) == 2)
      counts.push_back({labelled, total});
    else if (std::sscanf(line.c_str(), "null voxels labelled: %lld of %lld", &labelled, &total) ==
                 2 &&
             !counts.empty())
      counts.back().insert(counts.back().end(), {labelled, total});
  }
  ASSERT_EQ(counts.size(), 2u) << run.out;
  EXPECT_NE(run.out.find("fmr example: run time "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("vtc example: run time "), std::string::npos) << run.out;
  for (const auto& c : counts) {
    ASSERT_EQ(c.size(), 4u) << run.out;
    EXPECT_EQ(c[1], 216);
    EXPECT_EQ(c[3], 32 * 32 * 16 - 216);
    EXPECT_GT(c[0], c[1] * 8 / 10) << run.out;
    EXPECT_LT(c[2], c[3] / 100) << run.out;
  }
  EXPECT_EQ(counts[0], counts[1]) << run.out;
}

// The adaptive smoothing score reads the map at the generated blocks: given a truth whose
// blocks lie in slices where nothing was generated (the map of a correct run read at the wrong
// places), the labelled voxels count as null ones and both targets are missed.
TEST(AdaptiveSmoothingExamples, BlocksMovedInTheTruthMissBothTargets) {
  zrtest::TempDir temp("aspbroken");
  const std::string name = "adaptive-smoothing-fmr.json";
  const fs::path work = PlaceScenario(temp.path(), name);
  ASSERT_EQ(RunDataScript("adaptive-smoothing-data.sh", work).status, 0);
  const ProgramRun run = RunScenario(temp.path(), name, kSmoothingModule, work / "t.json");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto score = [&](const std::string& truth) {
    return RunProgram(Zrsynth("glm-score --truth " + truth + " --map asp_fmr_smoothed.npy" +
                              Targets("adaptive-smoothing.targets")),
                      work);
  };
  ASSERT_EQ(score("asp_fmr_truth.json").status, 0);
  std::ifstream in(work / "asp_fmr_truth.json");
  json moved = json::parse(in);
  const int64_t slices = moved["dims"][2].get<int64_t>();
  for (json& block : moved["active_blocks"]) {
    // The last three slices: the generated blocks lie in the first three quarters.
    ASSERT_LT(block["last"][2].get<int64_t>(), slices - 3) << block.dump();
    block["first"][2] = slices - 3;
    block["last"][2] = slices - 1;
  }
  zrtest::WriteFileText((work / "moved_truth.json").string(), moved.dump());
  const ProgramRun bad = score("moved_truth.json");
  EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
  const size_t list = bad.out.find("targets missed");
  ASSERT_NE(list, std::string::npos) << bad.out;
  for (const char* figure : {"active_labelled", "null_labelled"})
    EXPECT_NE(bad.out.find(std::string("\n  ") + figure + " = ", list), std::string::npos)
        << figure << " met its target:\n"
        << bad.out;
}

// The rows under a heading of zrsynth asl-summary's table: region, x range, generated,
// recovered.
std::vector<std::vector<double>> SummaryRows(const std::string& summary,
                                             const std::string& heading) {
  std::vector<std::vector<double>> table;
  const size_t at = summary.find(heading + "\n");
  if (at == std::string::npos) return table;
  std::stringstream text(summary.substr(at));
  std::string line;
  std::getline(text, line);
  while (std::getline(text, line) && !line.empty() && std::isdigit((unsigned char)line[0])) {
    std::stringstream fields(line);
    std::vector<double> row(5);
    for (double& x : row) fields >> x;
    table.push_back(row);
  }
  return table;
}

// Each region's recovered mean dM and flow against the generated ones (the series is made from
// the model the plug-in inverts, so they agree to rounding).
void ExpectRecovered(const std::string& summary, const std::string& relative,
                     const std::string& absolute) {
  const auto flows = SummaryRows(summary, "flow, ml/100g/min (" + absolute + ")");
  const auto dms = SummaryRows(summary, "mean dM (" + relative + ")");
  ASSERT_EQ(flows.size(), 2u) << summary;
  ASSERT_EQ(dms.size(), 2u) << summary;
  const double generated[] = {60, 25};
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(flows[r][0], double(r + 1));
    EXPECT_EQ(flows[r][3], generated[r]) << summary;
    EXPECT_NEAR(flows[r][4], generated[r], 0.01 * generated[r]) << summary;
    EXPECT_GT(dms[r][3], 0) << summary;
    EXPECT_NEAR(dms[r][4], dms[r][3], 0.01 * dms[r][3]) << summary;
  }
}

TEST(AslExample, SummaryShowsTheGeneratedFlowRecovered) {
  zrtest::TempDir temp("aslexample");
  const std::string name = "asl-perfusion.json";
  const fs::path work = PlaceScenario(temp.path(), name);
  ASSERT_EQ(RunDataScript("asl-data.sh", work).status, 0);
  const ProgramRun run = RunScenario(temp.path(), name, kAslVolumeModule, work / "t.json");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const ProgramRun summary = RunProgram(
      Zrsynth("asl-summary --truth asl_truth.json --rcbf rCBF.fmr --acbf aCBF.fmr"), work);
  ASSERT_EQ(summary.status, 0) << summary.err;
  ExpectRecovered(summary.out, "rCBF.fmr", "aCBF.fmr");
}

// The whole volume chain: the computation, the VTCs made from its FMRs, the finalisations. The
// volume maps hold, voxel by voxel, the relative and absolute CBF the computation wrote.
TEST(AslExample, ChainEndsInVolumeMapsOfTheComputedCbf) {
  zrtest::TempDir temp("aslchain");
  const std::string name = "asl-finalize.json";
  const fs::path work = PlaceScenario(temp.path(), name);
  const ProgramRun made = RunDataScript("asl-vtc-data.sh", work);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const ProgramRun run = RunScenario(temp.path(), name, kAslVolumeModule, work / "t.json");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const char* gone : {"T2s.vtc", "dM.vtc", "rCBF.vtc", "aCBF.vtc"})
    EXPECT_FALSE(fs::exists(work / gone)) << gone;

  const ProgramRun summary =
      RunProgram(Zrsynth("asl-summary --truth asl_truth.json --rcbf rCBF.fmr --acbf aCBF.fmr "
                         "--rcbf-vmp asl_rCBF.vmp --acbf-vmp asl_aCBF.vmp"),
                 work);
  ASSERT_EQ(summary.status, 0) << summary.err;
  ExpectRecovered(summary.out, "rCBF.fmr", "aCBF.fmr");
  ExpectRecovered(summary.out, "asl_rCBF.vmp", "asl_aCBF.vmp");

  const auto series = [&](const char* file) {
    zrfiles::SliceSeries s;
    std::string error;
    EXPECT_TRUE(zrfiles::readSeries((work / file).string(), zrfiles::SeriesKind::Fmr, s, error))
        << error;
    return s;
  };
  const auto map = [&](const char* file) {
    zrfiles::Container c;
    std::string error;
    EXPECT_TRUE(zrfiles::readContainer((work / file).string(), c, error)) << error;
    return c;
  };
  const zrfiles::SliceSeries rcbf = series("rCBF.fmr"), acbf = series("aCBF.fmr");
  const zrfiles::Container rmap = map("asl_rCBF.vmp"), amap = map("asl_aCBF.vmp");
  ASSERT_FALSE(rcbf.floats.empty());
  ASSERT_FALSE(acbf.floats.empty());
  const std::vector<int64_t> shape = {1, rcbf.slices, rcbf.dimY, rcbf.dimX};
  ASSERT_EQ(rmap.arrays.at("data").shape, shape);
  ASSERT_EQ(amap.arrays.at("data").shape, shape);
  const size_t n = size_t(rcbf.slices) * size_t(rcbf.dimY) * size_t(rcbf.dimX);
  const size_t first = (size_t(acbf.slices) - size_t(rcbf.slices)) / 2 * rcbf.dimY * rcbf.dimX;
  ASSERT_EQ(first, size_t(16 * 16));  // one calibration slice at each end
  std::vector<float> r(n), a(n);
  std::memcpy(r.data(), rmap.arrays.at("data").bytes.data(), 4 * n);
  std::memcpy(a.data(), amap.arrays.at("data").bytes.data(), 4 * n);
  size_t positive = 0;
  for (size_t v = 0; v < n; ++v) {
    ASSERT_EQ(r[v], rcbf.floats[0][v]) << "voxel " << v;  // FMRBias 0
    ASSERT_EQ(a[v], acbf.floats[0][first + v]) << "voxel " << v;
    positive += a[v] > 0;
  }
  EXPECT_GT(positive, n / 2);
  // The trimmed time courses: each voxel's first 38 of the 40 volumes of its series.
  for (const auto& [fmr, vtc] :
       {std::pair<const char*, const char*>{"T2s.fmr", "asl_T2s.vtc"}, {"dM.fmr", "asl_dM.vtc"}}) {
    SCOPED_TRACE(vtc);
    const zrfiles::SliceSeries source = series(fmr);
    zrfiles::Vtc header;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(zrfiles::readVtcHeader((work / vtc).string(), header, error)) << error;
    ASSERT_TRUE(zrfiles::readVtcData((work / vtc).string(), header, bytes, error)) << error;
    ASSERT_EQ(source.volumes, 40);
    ASSERT_EQ(header.volumes, 38);
    ASSERT_EQ(bytes.size(), 4 * n * 38);
    for (size_t v = 0; v < n; v += 7)
      for (size_t t = 0; t < 38; ++t) {
        float value;
        std::memcpy(&value, bytes.data() + 4 * (v * 38 + t), 4);
        ASSERT_EQ(value, source.floats[t][v]) << "voxel " << v << " volume " << t;
      }
  }
  EXPECT_EQ(rmap.fields["maps"][0]["name"], "Relative CBF map (% max average dM)");
  EXPECT_EQ(amap.fields["maps"][0]["name"], "Absolute CBF map [ml/100g/min]");
}

// The fieldmap example tells the script the corrected EPI's saved name (its score against the
// undistorted truth runs with the other examples').
TEST(FieldmapExample, ScriptIsToldTheCorrectedEpisName) {
  zrtest::TempDir temp("fieldmapexample");
  const std::string name = "fieldmap-correction.json";
  const fs::path work = PlaceScenario(temp.path(), name);
  ASSERT_EQ(RunDataScript("fieldmap-data.sh", work).status, 0);
  const ProgramRun run = RunScenario(temp.path(), name, kFieldmapModule, work / "t.json");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::ifstream in(work / "t.json");
  const json transcript = json::parse(in);
  std::map<std::string, std::string> written;
  for (const json& event : transcript.at("parameters"))
    if (event.at("op") == "set") written[event.at("name")] = event.at("value").get<std::string>();
  EXPECT_EQ(written["NameUndistortedFile"], "fm_epi_undistort.fmr");
  EXPECT_EQ(written["NrOfFiles"], "1");  // the last pick, the EPI's
  EXPECT_EQ(written.count("ErrorNr"), 0u);
}

// The fenced block of a README section.
std::string CommandsOf(const std::string& readme, const std::string& section) {
  const size_t heading = readme.find("## " + section);
  if (heading == std::string::npos) return "";
  const size_t open = readme.find("```", heading);
  const size_t start = readme.find('\n', open) + 1;
  return readme.substr(start, readme.find("```", start) - start);
}

// The README's headless commands, run exactly as written in a folder laid out like a fresh
// clone after the build (the programs and modules of this build stand where `make` puts
// them); they must leave the demo's folder alone and write into their own.
TEST(Readme, HeadlessCommandsRunAsWritten) {
  const std::string commands =
      CommandsOf(zrtest::ReadFileText(std::string(ZR_SOURCE_DIR) + "/README.md"),
                 "Running a plug-in headless");
  ASSERT_NE(commands.find("zrhost run"), std::string::npos) << commands;
  zrtest::TempDir clone("readme");
  const fs::path root = clone.path();
  fs::create_directories(root / "build/release");
  fs::create_directory_symlink(kBin, root / "build/release/bin");
  fs::create_directory_symlink(ZR_MODULES_DIR, root / "build/release/modules");
  fs::create_directory_symlink(kExamples, root / "examples");
  zrtest::WriteFileText((root / "commands.sh").string(), commands);

  const ProgramRun run = RunProgram("bash -eo pipefail commands.sh", root);
  EXPECT_EQ(run.status, 0) << commands << "\n" << run.out << run.err;
  EXPECT_NE(run.out.find("run ok"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("correlation with clean EEG"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("targets met (examples/rivo-estimate-apply.targets)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("targets met (examples/fieldmap-correction.targets)"), std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(root / "build/demo-work"));
  EXPECT_TRUE(fs::exists(root / "build/headless/transcript.json"));
}

}  // namespace
