// The fieldmap plug-in's file selection and parameter dialogs through the stand-in host's
// scripted answers, with the exact prompts and defaults the user sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "displayfuncs.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {

using namespace morvane;

// Each test begins with a reset host record and a fresh InitZRAccess; tests that make several runs
// repeat this pair before each one, because finish() closes the record it reads.
class FieldmapDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
  // The run's dialogs; a scripted answer nobody asked for, or a dialog nobody scripted, fails.
  zrsim::RunRecord finish() {
    auto run = zrsim::finishRunRecord();
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty error list.
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    return run;
  }
};

// The prompts must match the dialog text byte for byte, including the tabs and newlines; the
// bandwidth and echo-time prompts below use <BR> instead of newlines.
const char kDirectionPrompt[] =
    "Please indicate the phase encoding direction of the EPI in the DICOM coordinate system:"
    "\n\n\t1 = +x (right to left)\n\t2 = -x (left to right)\n\t3 = +y (anterior to posterior)"
    "\n\t4 = -y (posterior to anterior)\n\t5 = +z (inferior to superior)\n\t6 = -z (superior to "
    "inferior)\n";
const char kBandwidthPrompt[] =
    "Please enter the bandwidth (spectral width)<BR>in the phase encoding direction of the "
    "EPI<BR>(1 / echo spacing in sec * matrix size y, f.e. 1 / 0.00053 * 64 = 29.48 Hz)";
const char kEchoTimePrompt[] =
    "Please enter the difference in echo time (TE) between the phase images<BR>(a.k.a. "
    "evolution time) in msec";

TEST_F(FieldmapDialogs, FileNamesSingleAndRepeated) {
  // The list starts non-empty because getfilenames appends to it. In every case here the returned
  // count equals the list's size afterwards: 1 kept + 1 chosen = 2, then a cancel leaves 2.
  std::vector<std::string> names{"/earlier.fmr"};
  zrsim::queueAnswer("zrGetOpenFileName", std::string("/d/phase.fmr"));
  // With the last argument true, each call shows exactly one dialog, whether it is answered or
  // cancelled.
  EXPECT_EQ(
      displayFuncs::getfilenames("Please select the wrapped phase datafile(s)", names, 21, true),
      2);
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  EXPECT_EQ(displayFuncs::getfilenames("Please select the magnitude datafile(s)", names, 21, true),
            2);
  EXPECT_EQ(names, (std::vector<std::string>{"/earlier.fmr", "/d/phase.fmr"}));
  auto run = finish();
  ASSERT_EQ(run.dialogs.size(), 2u);
  EXPECT_EQ(run.dialogs[0].call, "zrGetOpenFileName");
  // The third text is the filter built from the type id: 21 gives "*.fmr".
  EXPECT_EQ(run.dialogs[0].texts,
            (std::vector<std::string>{"Please select the wrapped phase datafile(s)", "", "*.fmr"}));
  EXPECT_EQ(run.dialogs[1].answer, "cancelled");

  // Repeated: dialogs until the first cancel, each chosen path kept in order.
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  names.clear();
  zrsim::queueAnswer("zrGetOpenFileName", std::string("/d/a.nii"));
  zrsim::queueAnswer("zrGetOpenFileName", std::string("/d/b.nii"));
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  EXPECT_EQ(displayFuncs::getfilenames("Please select the EPI datafile(s)", names, 1, false), 2);
  EXPECT_EQ(names, (std::vector<std::string>{"/d/a.nii", "/d/b.nii"}));
  run = finish();
  // Three dialogs: two answered, plus the cancel that ends the repeated asking; the cancel adds no
  // name.
  ASSERT_EQ(run.dialogs.size(), 3u);
  for (const auto& dialog : run.dialogs) EXPECT_EQ(dialog.texts.at(2), "*.nii");

  // An unknown type id filters by the bare pattern.
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  names.clear();
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  // Type id 7 maps to no extension, so the filter is "*." with nothing after the dot.
  EXPECT_EQ(displayFuncs::getfilenames("Pick", names, 7, false), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(finish().dialogs.at(0).texts.at(2), "*.");
}

TEST_F(FieldmapDialogs, UnwrapScalingAndRepresentationMenus) {
  const std::string unwrapMenu =
      "<HTML> Please select an option:  <P>\n\n&nbsp; &nbsp; 1 = 3D (un)weighted Full Multigrid "
      "(3DWFMG) <BR>\n</HTML>";
  zrsim::queueAnswer("zrGetIntegerInput", 1LL);
  // Choosing option 1 returns 65; a cancel returns 0 and adds "Further operations canceled." after
  // the heading, which each call logs before asking.
  EXPECT_EQ(displayFuncs::presentunwrapmenu(), 65);
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt);
  EXPECT_EQ(displayFuncs::presentunwrapmenu(), 0);
  auto run = finish();
  EXPECT_EQ(run.log, (std::vector<std::string>{"Functions to unwrap a phase image...",
                                               "Functions to unwrap a phase image...",
                                               "Further operations canceled."}));
  ASSERT_EQ(run.dialogs.size(), 2u);
  EXPECT_EQ(run.dialogs[0].texts.at(0), unwrapMenu);
  // For every menu here the last number matches the menu's option count and the first lies within
  // the range, so the numbers read as default, lowest and highest.
  EXPECT_EQ(run.dialogs[0].numbers, (std::vector<double>{1, 1, 1}));

  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  zrsim::queueAnswer("zrGetIntegerInput", 3LL);
  EXPECT_EQ(displayFuncs::presentscale2radmenu(), 3);
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt);
  // A cancel is only required to give a value below any valid option, not one particular value.
  EXPECT_LT(displayFuncs::presentscale2radmenu(), 1);
  run = finish();
  ASSERT_EQ(run.dialogs.size(), 2u);
  // The option labels come from getScale2RadString, so the expected prompt follows any change to
  // those labels.
  EXPECT_EQ(run.dialogs[0].texts.at(0),
            std::string("Which method would you like to use for scaling to radians:\n\n\t1 = ") +
                displayFuncs::getScale2RadString(1) +
                "\n\t2 = " + displayFuncs::getScale2RadString(2) +
                "\n\t3 = " + displayFuncs::getScale2RadString(3) +
                "\n\t4 = " + displayFuncs::getScale2RadString(4) + "\n");
  EXPECT_EQ(run.dialogs[0].numbers, (std::vector<double>{1, 1, 4}));

  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  zrsim::queueAnswer("zrGetIntegerInput", 1LL);
  // Option 1 gives the character '1' and option 2 the character '0', while a cancel gives the null
  // character 0; '0' and 0 are different results.
  EXPECT_EQ(displayFuncs::getRepresentationGUI(), '1');
  zrsim::queueAnswer("zrGetIntegerInput", 2LL);
  EXPECT_EQ(displayFuncs::getRepresentationGUI(), '0');
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt);
  EXPECT_EQ(displayFuncs::getRepresentationGUI(), 0);
  run = finish();
  ASSERT_EQ(run.dialogs.size(), 3u);
  EXPECT_EQ(run.dialogs[0].texts.at(0),
            " ~ complex data ~ \n\nPlease select the complex representation:\n\n1 = magnitude and "
            "phase\n2 = real and imaginary\n");
  EXPECT_EQ(run.dialogs[0].numbers, (std::vector<double>{1, 1, 2}));
}

TEST_F(FieldmapDialogs, AcquisitionParameters) {
  zrsim::queueAnswer("zrGetIntegerInput", 4LL);
  zrsim::queueAnswer("zrGetFloatInput", 29.48);
  zrsim::queueAnswer("zrGetFloatInput", 3.0);
  const fieldmapparams params = displayFuncs::getAcquisitionParams();
  EXPECT_EQ(params.pedir, 4);
  // The bandwidth passes through single precision, so the expected value is 29.48f widened, not
  // the double 29.48.
  EXPECT_EQ(params.bandwidth, double(29.48f));
  EXPECT_DOUBLE_EQ(params.echotimediff, 0.003);  // entered in ms, kept in s
  EXPECT_EQ(params.status, 89);
  auto run = finish();
  ASSERT_EQ(run.dialogs.size(), 3u);
  EXPECT_EQ(run.dialogs[0].texts.at(0), kDirectionPrompt);
  // Direction dialog: default 3, range 1 to 6, one value per listed direction.
  EXPECT_EQ(run.dialogs[0].numbers, (std::vector<double>{3, 1, 6}));
  EXPECT_EQ(run.dialogs[1].texts.at(0), kBandwidthPrompt);
  // The default bandwidth is the float 33.92f widened, so an exact comparison against 33.92 as a
  // double would fail.
  EXPECT_EQ(run.dialogs[1].numbers, (std::vector<double>{33.92f, 0, 10000}));
  EXPECT_EQ(run.dialogs[2].texts.at(0), kEchoTimePrompt);
  EXPECT_EQ(run.dialogs[2].numbers, (std::vector<double>{2.46f, 0, 20}));

  // A cancel at any of the three dialogs: status 91, and no later dialog is shown.
  for (int cancelAt = 0; cancelAt < 3; ++cancelAt) {
    SCOPED_TRACE(cancelAt);
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    // The answers are the dialogs' own defaults; only the ones before the cancel are queued.
    const zrsim::Answer answers[] = {3LL, 33.92, 2.46};
    const char* calls[] = {"zrGetIntegerInput", "zrGetFloatInput", "zrGetFloatInput"};
    for (int d = 0; d <= cancelAt; ++d)
      zrsim::queueAnswer(calls[d], d == cancelAt ? std::nullopt : answers[d]);
    // A cancel at any step gives status 91, while a full set of answers gives 89.
    EXPECT_EQ(displayFuncs::getAcquisitionParams().status, 91);
    EXPECT_EQ(finish().dialogs.size(), std::size_t(cancelAt + 1));
  }
}

// The echo-time difference is stored in seconds and logged in milliseconds: 0.00246 prints as
// 2.460000. A direction outside 1 to 6, such as 9, is logged as unknown with its number.
TEST_F(FieldmapDialogs, AcquisitionParametersInTheLog) {
  fieldmapparams params;
  params.bandwidth = 29.48;
  params.echotimediff = 0.00246;
  params.pedir = 3;
  displayFuncs::printAcquisitionParamsToLog(&params);
  params.pedir = 9;
  displayFuncs::printAcquisitionParamsToLog(&params);
  EXPECT_EQ(finish().log,
            (std::vector<std::string>{
                "Bandwidth in phase encode direction (Hz): 29.480000",
                "Echo time difference of phase images (msec): 2.460000\nPhase encoding direction "
                "(DICOM): +y (anterior to posterior), 3",
                "Bandwidth in phase encode direction (Hz): 29.480000",
                "Echo time difference of phase images (msec): 2.460000\nPhase encoding direction "
                "(DICOM): unknown, 9"}));
}

const char kQualityPrompt[] =
    "Which quality mode would you like to use for unwrapping:\n\n\t1 = Minimum Gradient\n\t2 = "
    "Minimum Variance\n\t3 = Maximum Correlation\n\t4 = Maximum Pseudocorrelation\n";

// The dialogs of the multigrid parameters in their order: call, prompt, numbers.
struct Asked {
  const char* call;
  const char* prompt;
  // The numbers are empty for yes/no boxes and file dialogs, which take no numeric range.
  std::vector<double> numbers;
};
// The order of this table is the order in which the dialogs are asked; tests refer to dialogs by
// index here. The file dialogs at 8 and 10 appear only after a yes at 7 and 9 respectively.
const Asked kMultigridDialogs[] = {
    {"zrGetIntegerInput", "Please enter the number of Gauss-Seidel iterations", {1, 1, 100}},
    {"zrGetIntegerInput", "Please enter the number of multigrid cycles", {1, 1, 100}},
    {"zrGetIntegerInput", "Please enter the template size", {1, 0, 30}},
    {"zrGetIntegerInput",
     "If you like to thicken the quality mask, please indicate the number of pixels by which to "
     "thicken",
     {0, 0, 30}},
    {"zrYesNoMessageBox",
     "Apply an automatic threshold to the quality map in order to produce a quality mask?",
     {}},
    {"zrYesNoMessageBox", "Save intermediate files (quality mask etc)?", {}},
    {"zrGetIntegerInput", kQualityPrompt, {1, 1, 4}},
    {"zrYesNoMessageBox",
     "Will you supply a byte-file of masks for masking out undefined phase values?",
     {}},
    {"zrGetOpenFileName", "Please select the byte-file of masks", {}},
    {"zrYesNoMessageBox", "Will you supply a byte-file of cross-correlation values?", {}},
    {"zrGetOpenFileName", "Please select the byte-file of cross-correlation values", {}},
};

// Scripted answers for the first answers.size() dialogs of the sequence, each bound to its
// dialog's call and prompt.
void queueInOrder(const std::vector<zrsim::Answer>& answers) {
  // Each answer is tied to a prompt, so a dialog asked out of order finds no answer and finish()
  // reports it. answers.size() must not exceed the table's eleven entries.
  for (std::size_t i = 0; i < answers.size(); ++i)
    zrsim::queueAnswer(kMultigridDialogs[i].call, answers[i], kMultigridDialogs[i].prompt);
}

void expectAsked(const std::vector<zrsim::DialogRecord>& dialogs, std::vector<int> which) {
  // The lengths are compared first so that the loop never indexes beyond the dialogs actually
  // shown.
  ASSERT_EQ(dialogs.size(), which.size());
  for (std::size_t i = 0; i < which.size(); ++i) {
    const Asked& asked = kMultigridDialogs[which[i]];
    SCOPED_TRACE(asked.prompt);
    EXPECT_EQ(dialogs[i].call, asked.call);
    EXPECT_EQ(dialogs[i].texts.at(0), asked.prompt);
    EXPECT_EQ(dialogs[i].numbers, asked.numbers);
  }
}

TEST_F(FieldmapDialogs, MultigridParametersEveryQuestionInOrder) {
  // Quality answer 3 selects "max_corr", and answering 1 to the threshold box sets
  // thresholdquality to 1.
  queueInOrder({5LL, 2LL, 0LL, 4LL, 1LL, 0LL, 3LL, 1LL, std::string("/d/mask.bin"), 1LL,
                std::string("/d/cc.bin")});
  const fmgparams params = displayFuncs::getmultigridparameters();
  EXPECT_EQ(params.gaussseideliterations, 5);
  EXPECT_EQ(params.fmgcycles, 2);
  EXPECT_EQ(params.templatesize, 0);
  EXPECT_EQ(params.thickeningpixels, 4);
  EXPECT_EQ(params.thresholdquality, 1);
  EXPECT_EQ(params.saveintermediate, 0);
  EXPECT_EQ(params.qualitymode, "max_corr");
  EXPECT_EQ(params.maskfile, "/d/mask.bin");
  EXPECT_EQ(params.crosscorrfile, "/d/cc.bin");
  // No dialog asks for the phase image name, so it keeps "unknown".
  EXPECT_EQ(params.phaseimagename, "unknown");
  EXPECT_EQ(params.status, 89);
  const auto run = finish();
  expectAsked(run.dialogs, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(run.log,
            (std::vector<std::string>{"Collecting parameters for weighted multigrid unwrapping...",
                                      "Num_iter: 5"}));
}

TEST_F(FieldmapDialogs, MultigridQualityModesAndDeclinedFiles) {
  const char* modes[] = {"min_grad", "min_var", "max_corr", "max_pseu"};
  for (int mode = 1; mode <= 4; ++mode) {
    SCOPED_TRACE(mode);
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    // Defaults, no threshold, intermediate files saved; the mask file question answered yes
    // and its dialog cancelled, the cross-correlation question declined.
    queueInOrder({1LL, 1LL, 1LL, 0LL, 0LL, 1LL, (long long)mode, 1LL, std::nullopt, 0LL});
    const fmgparams params = displayFuncs::getmultigridparameters();
    EXPECT_EQ(params.qualitymode, modes[mode - 1]);
    EXPECT_EQ(params.thresholdquality, 0);
    EXPECT_EQ(params.saveintermediate, 1);
    EXPECT_EQ(params.maskfile, "none");
    EXPECT_EQ(params.crosscorrfile, "none");
    EXPECT_EQ(params.status, 89);
    // Dialog 10 is absent because question 9 was answered no.
    expectAsked(finish().dialogs, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  }
}

TEST_F(FieldmapDialogs, MultigridCancelSkipsTheRest) {
  // Cancelled at the k-th integer question: status 91 and no later question.
  const struct {
    int answered;            // integer questions answered before the cancel
    std::vector<int> asked;  // dialogs shown
  } cases[] = {{0, {0}}, {1, {0, 1}}, {2, {0, 1, 2}}, {3, {0, 1, 2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answered);
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    // c.answered copies of 2, then a cancel at the next integer question.
    std::vector<zrsim::Answer> answers(std::size_t(c.answered), 2LL);
    answers.push_back(std::nullopt);
    queueInOrder(answers);
    const fmgparams params = displayFuncs::getmultigridparameters();
    EXPECT_EQ(params.status, 91);
    // Cancelled before the quality question, the mode stays an empty string.
    EXPECT_EQ(params.qualitymode, "");
    expectAsked(finish().dialogs, c.asked);
  }
  // The quality mode cancelled: no file question.
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  // The nullopt at index 6 cancels the quality mode, so neither yes/no file question follows.
  queueInOrder({1LL, 1LL, 1LL, 0LL, 1LL, 1LL, std::nullopt});
  EXPECT_EQ(displayFuncs::getmultigridparameters().status, 91);
  expectAsked(finish().dialogs, {0, 1, 2, 3, 4, 5, 6});
}

TEST_F(FieldmapDialogs, MultigridParametersInTheLog) {
  fmgparams params;
  params.qualitymode = "min_var";
  params.saveintermediate = 1;
  params.gaussseideliterations = 7;
  params.thresholdquality = 2;  // only 1 counts as yes
  params.templatesize = 3;
  params.fmgcycles = 4;
  params.thickeningpixels = 5;
  params.maskfile = "/d/m.bin";
  params.status = 89;
  // Each call writes eight log lines, so two calls give 16. Index 9 is the second call's second
  // line and index 15 its last.
  displayFuncs::printfmgparams2tlzrlog(&params);
  params.status = 91;
  params.saveintermediate = 0;
  displayFuncs::printfmgparams2tlzrlog(&params);
  const auto log = finish().log;
  const std::vector<std::string> first = {
      "Quality mode for unwrapping: min_var",
      "Save intermediate files: yes\nNumber of Gauss-Seidel iterations: 7",
      "Apply threshold to quality map: no\nTemplate size: 3",
      "Number of full-multigrid cycles: 4\nNumber of pixels for thickening quality mask: 5",
      "Byte-file of masks for undefined phase values: /d/m.bin",
      "Byte-file of cross-correlation values: none",
      "Name of unwrapped differential phase image: unknown",
      "FMG parameters valid: yes"};
  ASSERT_EQ(log.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 8), first);
  EXPECT_EQ(log[9], "Save intermediate files: no\nNumber of Gauss-Seidel iterations: 7");
  EXPECT_EQ(log[15], "FMG parameters valid: no");
}

TEST_F(FieldmapDialogs, UnwrapFieldmapIsAPlaceholder) {
  // Given null, unwrap_fieldmap still returns an image object: flagged nodata, with no voxels, a
  // status other than 89, and a single log line.
  const auto image = unwrap_fieldmap(nullptr);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->nodata);
  EXPECT_EQ(image->nvox, 0);
  EXPECT_NE(image->status, 89);
  EXPECT_EQ(finish().log, (std::vector<std::string>{"Function not yet implemented..."}));
}

}  // namespace
