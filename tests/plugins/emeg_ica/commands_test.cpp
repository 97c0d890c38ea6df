// The temporal ICA module through the stand-in host: the frame of every call, the load
// commands with what they hand the script, and every way a call refuses its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "ica_fixtures.h"

namespace {
using namespace ica_test;
namespace fs = std::filesystem;

const char* const kCcdCaption = "Please select the file with channel configuration data set:";
const char* const kCtcCaption = "Please select the file with channel time-course data set:";
const char* const kRefCaption = "Please select the file with reference time-course data set:";
const char* const kIctpCaption = "Please select the file with ica component weights (topoplots):";
const char* const kIctcCaption = "Please select the file with ica component time-courses :";

Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(IcaFrame, HostVersionAndOpenVolumeAreCheckedOnEveryCall) {
  const std::string refusal =
      "Can not execute this plugin - TalvoroZR version 2.1.0 or higher required.";
  const Lines unselected = {"// Druvel> Running (temporal) ICA plugin...",
                            "// Druvel> Accessing channel data ...",
                            "// Druvel> Channel time-course data file not selected correctly."};
  const struct {
    const char* name;
    Call call;
    Lines log, boxes;
  } cases[] = {
      {"2.0.9 refused", {.version = {2, 0, 9}}, {}, {refusal}},
      {"1.9.9 refused", {.version = {1, 9, 9}}, {}, {refusal}},
      {"2.1.0 accepted", {.version = {2, 1, 0}}, Head(unselected), {}},
      {"no version function", {.hidden = {"zrGetVersionOfTalvoroZR"}}, {}, {}},
      {"no VMR open", {.withVMR = false}, Head({"// Druvel>  Could not get VMR!"}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = RunCall(c.call);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.log, c.log);
    EXPECT_EQ(out.boxes, c.boxes);
    EXPECT_TRUE(out.dialogs.empty());
    EXPECT_EQ(out.counters.logTabShown, c.log.empty() ? 0 : 1);
    // A refused call reads no parameter.
    if (c.log.size() < 3) {
      EXPECT_FALSE(out.WasRead("Command"));
    }
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

TEST(IcaFrame, EveryCommandOtherThanTheSixActionsStartsTheRun) {
  for (const char* command : {"", "Run", "loadctc", "SelectICAComponents ", "LoadCTC2"}) {
    SCOPED_TRACE(std::string("\"") + command + "\"");
    Outcome out = RunCall({.strings = {{"Command", command}}});
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.log, Head({"// Druvel> Running (temporal) ICA plugin...",
                             "// Druvel> Accessing channel data ...",
                             "// Druvel> Channel time-course data file not selected correctly."}));
    EXPECT_TRUE(out.dialogs.empty());
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

TEST(IcaLoadCommands, EachCommandHandsItsFileToTheScript) {
  zrtest::TempDir dir("ica");
  CtcFile{.samplingFrequency = 500.0f, .rows = RandomRows(64, 10000, 1)}.Save(dir / "wide.ctc");
  CtcFile{.rows = RandomRows(8, 10000, 2)}.Save(dir / "narrow.ctc");
  // A recording with its configuration in a folder of its own, away from the working folder.
  fs::create_directories(dir.path() / "rec");
  fs::create_directories(dir.path() / "elsewhere");
  const std::string linked = dir / "rec/data.ctc";
  CtcFile{.samplingFrequency = 1000.0f, .rows = RandomRows(16, 2500, 3)}.Save(linked);
  CcdBytes("data.ctc", 16, 12).Save(dir / "rec/session.ccd");
  CcdBytes(linked, 16, 12).Save(dir / "elsewhere/absolute.ccd");
  ASSERT_NE(fs::current_path(), dir.path() / "rec");
  CtcFile{.rows = RandomRows(8, 5, 4)}.Save(dir / "run_ICA.ictp");
  CtcFile{.rows = RandomRows(5, 100, 5)}.Save(dir / "run_ICA.ctc");
  // A weight file with time points stored first reports the same components.
  CtcFile{.ordering = 2, .rows = RandomRows(8, 7, 6)}.Save(dir / "major.ictp");

  const Lines linkedReport = Join(HeaderReport(16, "1000.000000", 2500),
                                  {"// Druvel> Max nr. of stable ICs with this sample size : 10"});
  const struct {
    const char* command;
    std::string file;
    Lines dialog;  // caption, initial name, filter
    Lines log;     // after the chosen path
    std::map<std::string, std::vector<std::string>> sets;
  } cases[] = {
      {"LoadCTC",
       dir / "wide.ctc",
       {kCtcCaption, "", "*.ctc"},
       Join(HeaderReport(64, "500.000000", 10000),
            {"// Druvel> Max nr. of stable ICs with this sample size : 20"}),
       {{"CTCInputFileName", {dir / "wide.ctc"}}, {"NrOfICsGuess", {"20"}}}},
      {"LoadCTC",
       dir / "narrow.ctc",
       {kCtcCaption, "", "*.ctc"},
       Join(HeaderReport(8, "250.000000", 10000),
            {"// Druvel> Max nr. of stable ICs with this sample size : 20"}),
       {{"CTCInputFileName", {dir / "narrow.ctc"}}, {"NrOfICsGuess", {"8"}}}},
      // The CCD's guess (its exported channels) is replaced by the CTC-based one.
      {"LoadCCD",
       dir / "rec/session.ccd",
       {kCcdCaption, "", "*.ccd"},
       linkedReport,
       {{"CCDInputFileName", {dir / "rec/session.ccd"}},
        {"CTCInputFileName", {linked}},
        {"NrOfICsGuess", {"12", "10"}}}},
      {"LoadCCD",
       dir / "elsewhere/absolute.ccd",
       {kCcdCaption, "", "*.ccd"},
       linkedReport,
       {{"CCDInputFileName", {dir / "elsewhere/absolute.ccd"}},
        {"CTCInputFileName", {linked}},
        {"NrOfICsGuess", {"12", "10"}}}},
      {"LoadRefCTC",
       dir / "narrow.ctc",
       {kRefCaption, "", "*.ctc"},
       HeaderReport(8, "250.000000", 10000),
       {{"RefCTCInputFileName", {dir / "narrow.ctc"}}}},
      {"LoadICTP",
       dir / "run_ICA.ictp",
       {kIctpCaption, "", "*.ictp"},
       {"// Druvel> Reading OK."},
       {{"ICTPInputFileName", {dir / "run_ICA.ictp"}}, {"NrOfICs", {"5"}}}},
      {"LoadICTP",
       dir / "major.ictp",
       {kIctpCaption, "", "*.ictp"},
       {"// Druvel> Reading OK."},
       {{"ICTPInputFileName", {dir / "major.ictp"}}, {"NrOfICs", {"7"}}}},
      {"LoadICTC",
       dir / "run_ICA.ctc",
       {kIctcCaption, "", "*.ctc"},
       {"// Druvel> Reading OK."},
       {{"ICTCInputFileName", {dir / "run_ICA.ctc"}}, {"NrOfICs", {"5"}}}},
  };
  const std::vector<std::string> scriptParameters = {"CCDInputFileName",
                                                     "CTCInputFileName",
                                                     "RefCTCInputFileName",
                                                     "ICTPInputFileName",
                                                     "ICTCInputFileName",
                                                     "NrOfICsGuess",
                                                     "NrOfICs"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.file);
    Outcome out = RunCall({.strings = {{"Command", c.command}}, .files = {c.file}});
    EXPECT_TRUE(out.result);
    ASSERT_EQ(out.dialogs.size(), 1u);
    EXPECT_EQ(out.dialogs[0].texts, c.dialog);
    EXPECT_EQ(out.log, Join(Head({c.file}), c.log));
    for (const auto& name : scriptParameters) {
      auto expected = c.sets.count(name) ? c.sets.at(name) : std::vector<std::string>{};
      EXPECT_EQ(out.SetValues(name), expected) << name;
    }
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(out.counters.busyShown, 0);
    EXPECT_EQ(out.counters.busyStopped, 0);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

// Every refusal of the load commands and of the common reading: its line (last in the log),
// false, the busy cursor stopped where the plug-in had it on, and no pretended success.
TEST(IcaFailures, EveryRefusalEndsWithItsLineAndFalse) {
  zrtest::TempDir dir("ica");
  const Rows rows = RandomRows(4, 200, 7);
  CtcFile{.rows = rows}.Save(dir / "good.ctc");
  CtcFile{.rows = rows}.Save(dir / "truncated.ctc", 32 + 4 * 4 * 200 - 2);
  CtcFile{.rows = rows}.Save(dir / "header_only.ctc", 20);
  // Epoched: two trials of 100 samples, trial by trial.
  CtcFile{.ordering = 3, .rows = RandomRows(4, 200, 8), .conditions = {{2, 20, 80}}, .samples = 100}
      .Save(dir / "epoched.ctc");
  CtcFile{.rows = Rows(4, std::vector<float>{})}.Save(dir / "no_samples.ctc");
  CtcFile{.rows = {}, .samples = 50}.Save(dir / "no_channels.ctc");
  CcdBytes("good.ctc", 4, 4).Save(dir / "session.ccd");
  CcdBytes("good.ctc", 4, 4).Save(dir / "short.ccd", 584 + 420 * 4 - 1);
  CcdBytes("missing.ctc", 4, 4).Save(dir / "dangling.ccd");

  const std::string ctcError = "// Druvel> Error selecting or reading CTC file.";
  const std::string noComponents =
      "// Druvel> Error selecting or reading ICTP file (No components found).";
  const struct {
    const char* name;
    const char* command;
    std::optional<std::string> file;  // the dialog's answer; unset: no dialog
    std::map<std::string, std::string> strings;
    std::vector<std::string> hidden;
    std::string last;  // the call's last log line
    int busyShown;     // 1: the command shows the busy cursor
  } cases[] = {
      {"LoadCCD cancelled",
       "LoadCCD",
       std::nullopt,
       {},
       {},
       "// Druvel> Channel configuration data file not selected correctly.",
       0},
      {"CCD shorter than its channels",
       "LoadCCD",
       dir / "short.ccd",
       {},
       {},
       "// Druvel> Error selecting or reading CCD file.",
       0},
      {"CCD missing",
       "LoadCCD",
       dir / "none.ccd",
       {},
       {},
       "// Druvel> Error selecting or reading CCD file.",
       0},
      {"CTC of the CCD missing",
       "LoadCCD",
       dir / "dangling.ccd",
       {},
       {},
       "// Druvel> No CTC linked to this CTC ...",
       0},
      {"LoadCTC cancelled",
       "LoadCTC",
       std::nullopt,
       {},
       {},
       "// Druvel> Channel time-course data file not selected correctly.",
       0},
      {"LoadCTC truncated", "LoadCTC", dir / "truncated.ctc", {}, {}, ctcError, 0},
      {"LoadCTC header cut", "LoadCTC", dir / "header_only.ctc", {}, {}, ctcError, 0},
      {"LoadRefCTC cancelled",
       "LoadRefCTC",
       std::nullopt,
       {},
       {},
       "// Druvel> Reference time-course data file not selected correctly.",
       0},
      {"LoadRefCTC truncated", "LoadRefCTC", dir / "truncated.ctc", {}, {}, ctcError, 0},
      {"LoadICTP cancelled",
       "LoadICTP",
       std::nullopt,
       {},
       {},
       "// Druvel> ICA component topoplot file not selected correctly.",
       0},
      {"LoadICTP name lost",
       "LoadICTP",
       dir / "good.ctc",
       {},
       {"zrSetStringParameter"},
       "// Druvel> ICA Component Topoplot data file not selected correctly.",
       0},
      {"LoadICTP truncated",
       "LoadICTP",
       dir / "truncated.ctc",
       {},
       {},
       "// Druvel> Error selecting or reading ICTP file.",
       0},
      {"LoadICTP without components", "LoadICTP", dir / "no_samples.ctc", {}, {}, noComponents, 0},
      {"LoadICTC cancelled",
       "LoadICTC",
       std::nullopt,
       {},
       {},
       "// Druvel> ICA component time-course file not selected correctly.",
       0},
      {"LoadICTC name lost",
       "LoadICTC",
       dir / "good.ctc",
       {},
       {"zrSetStringParameter"},
       "// Druvel> ICA Component time-course file not selected correctly.",
       0},
      {"LoadICTC truncated",
       "LoadICTC",
       dir / "truncated.ctc",
       {},
       {},
       "// Druvel> Error selecting or reading ICTC file.",
       0},
      {"LoadICTC without components", "LoadICTC", dir / "no_channels.ctc", {}, {}, noComponents, 0},
      {"selection without weight file",
       "SelectICAComponents",
       {},
       {},
       {},
       "// Druvel> ICA Component Topoplot data file not selected correctly.",
       0},
      {"selection without time-course file",
       "SelectICAComponents",
       {},
       {{"ICTPOutputFileName", dir / "good.ctc"}},
       {},
       "// Druvel> ICA Component Time-course data file not selected correctly.",
       0},
      {"run on a truncated CTC",
       "Run",
       {},
       {{"CTCInputFileName", dir / "truncated.ctc"}},
       {},
       ctcError,
       1},
      {"run on an epoched CTC",
       "Run",
       {},
       {{"CTCInputFileName", dir / "epoched.ctc"}},
       {},
       ctcError,
       1},
      {"run on a CTC without samples",
       "Run",
       {},
       {{"CTCInputFileName", dir / "no_samples.ctc"}},
       {},
       ctcError,
       1},
      {"run on a CTC without channels",
       "Run",
       {},
       {{"CTCInputFileName", dir / "no_channels.ctc"}},
       {},
       ctcError,
       1},
      {"selection on an epoched CTC",
       "SelectICAComponents",
       {},
       {{"CTCInputFileName", dir / "epoched.ctc"},
        {"ICTPOutputFileName", dir / "good.ctc"},
        {"ICTCOutputFileName", dir / "good.ctc"}},
       {},
       ctcError,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call{.strings = c.strings, .hidden = c.hidden};
    call.strings["Command"] = c.command;
    const bool asks = std::string(c.command).rfind("Load", 0) == 0;
    if (asks) call.files = {c.file};
    Outcome out = RunCall(call);
    EXPECT_FALSE(out.result);
    ASSERT_FALSE(out.log.empty());
    EXPECT_EQ(out.log.back(), c.last);
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(out.dialogs.size(), asks ? 1u : 0u);
    EXPECT_EQ(out.counters.busyShown, c.busyShown);
    EXPECT_FALSE(out.busyCursorShown);  // stopped however the command ended
    EXPECT_TRUE(out.SetValues("NrOfICs").empty());
    EXPECT_TRUE(out.SetValues("NrOfICsGuess").size() <= 1u);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
  // Nothing was written beside the inputs.
  EXPECT_EQ(dir.Files(),
            (std::set<std::string>{"dangling.ccd", "epoched.ctc", "good.ctc", "header_only.ctc",
                                   "no_channels.ctc", "no_samples.ctc", "session.ccd", "short.ccd",
                                   "truncated.ctc"}));
}

// The header counts of an epoched data set size no matrix: only continuous data sets have as
// many samples in the file as they announce.
TEST(IcaFailures, AnEpochedDataSetsCountsSizeNothing) {
  zrtest::TempDir dir("ica");
  CtcFile{.ordering = 4, .channels = 4, .samples = 0x7fffffffu}.Save(dir / "huge.ctc");
  Outcome out = RunCall({.strings = {{"Command", "Run"}, {"CTCInputFileName", dir / "huge.ctc"}}});
  EXPECT_FALSE(out.result);
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_EQ(out.log.back(), "// Druvel> Error selecting or reading CTC file.");
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
}

TEST(IcaFailures, EpochedDataSetIsReportedBeforeItsRefusal) {
  zrtest::TempDir dir("ica");
  CtcFile{.ordering = 3, .rows = RandomRows(4, 200, 8), .conditions = {{2, 20, 80}}, .samples = 100}
      .Save(dir / "epoched.ctc");
  Outcome out =
      RunCall({.strings = {{"Command", "Run"}, {"CTCInputFileName", dir / "epoched.ctc"}}});
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.log, Head(Join({"// Druvel> Running (temporal) ICA plugin...",
                                "// Druvel> Accessing channel data ..."},
                               Join(HeaderReport(4, "250.000000", 100),
                                    {"// Druvel> Filling the Data Matrix ...",
                                     "// Druvel>>>> Accessing channel time-course data ...",
                                     "// Druvel> Error selecting or reading CTC file."}))));
}

}  // namespace

namespace {
using namespace ica_test;

// The run's options: read in their order, negative counts refused, the dimension reduced to
// the channels, the host's BLAS service required; a run that finds components ends with its
// result files (and, without a reference data set, stops the busy cursor twice).
TEST(IcaRunOptions, ComponentCountIsCheckedAndBoundByTheChannels) {
  // The deflation starts from random vectors seeded by the clock; about one second in fifty
  // gives starts from which two components are not found in 100 iterations on these data.
  const zrtest::SeedClock seed(1765000000);
  zrtest::TempDir dir("ica");
  CtcFile{.rows = RandomRows(4, 300, 61)}.Save(dir / "rec.ctc");
  const std::string completed = "// Druvel>  EMEG Temporal ICA Plugin completed!";
  const std::string noComponents = "// Druvel>  No components found. Exiting plugin.";
  const struct {
    int components, iterations;
    bool withBlas;
    Lines first;  // the first lines after the common reading
    std::string last;
    Lines boxes;
    bool result;
    int boxesUnderBusyCursor;
  } cases[] = {
      {100,
       100,
       true,
       {"// Druvel>  Maximum number of components will be reduced from 100 to 4",
        "// Druvel>  Computing covariance matrix of data..."},
       completed,
       {},
       true,
       0},
      {2,
       100,
       true,
       {"// Druvel>  Dimensionality will be reducted from 4 to 2",
        "// Druvel>  Computing covariance matrix of data..."},
       completed,
       {},
       true,
       0},
      {0,
       100,
       true,
       {"// Druvel>  Dimensionality will be reducted from 4 to 0"},
       noComponents,
       {},
       true,
       0},
      {4,
       0,
       true,
       {"// Druvel>  Computing covariance matrix of data..."},
       noComponents,
       {},
       true,
       0},
      {-1,
       100,
       true,
       {"// Druvel> Invalid value of MaxNrComponents: -1. Exiting plugin."},
       "// Druvel> Invalid value of MaxNrComponents: -1. Exiting plugin.",
       {"Invalid value of MaxNrComponents: -1."},
       false,
       0},
      {4,
       -5,
       true,
       {"// Druvel> Invalid value of MaxNrIters: -5. Exiting plugin."},
       "// Druvel> Invalid value of MaxNrIters: -5. Exiting plugin.",
       {"Invalid value of MaxNrIters: -5."},
       false,
       0},
      // Without the service its box comes under the busy cursor of the reading.
      {4,
       100,
       false,
       {},
       "// Druvel>  Removing the means from data matrix...",
       {"Did not get access to MKL CBLAS functions!"},
       false,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.components << " components, " << c.iterations
                                    << " iterations" << (c.withBlas ? "" : ", no BLAS"));
    Call call{
        .strings = {{"Command", "Run"}, {"CTCInputFileName", dir / "rec.ctc"}},
        .ints = {{"MaxNrComponents", c.components}, {"MaxNrIters", c.iterations}, {"UseTanh", 1}},
        .floats = {{"EPSL", 0.0001f}}};
    if (!c.withBlas) call.hidden = {"zr_intel_matrix_vector_mult_d"};
    Outcome out = RunCall(call);
    EXPECT_EQ(out.result, c.result);
    const auto reading = std::find(out.log.begin(), out.log.end(),
                                   "// Druvel>  Removing the means from data matrix...");
    ASSERT_NE(reading, out.log.end());
    ASSERT_GE(out.log.end() - reading, long(c.first.size()) + 1);
    EXPECT_EQ(Lines(reading + 1, reading + 1 + long(c.first.size())), c.first);
    EXPECT_EQ(out.log.back(), c.last);
    EXPECT_EQ(out.boxes, c.boxes);
    EXPECT_EQ(out.counters.busyShown, 1);
    EXPECT_EQ(out.counters.boxesUnderBusyCursor, c.boxesUnderBusyCursor);
    EXPECT_FALSE(out.busyCursorShown);  // stopped however the run ended
    Lines optionsRead, kindsRead;
    for (const auto& e : out.parameters)
      if (e.op == "get" && e.name != "Command" && e.name.find("FileName") == std::string::npos)
        optionsRead.push_back(e.name), kindsRead.push_back(e.kind);
    EXPECT_EQ(optionsRead,
              (Lines{"UseTanh", "UseGauss", "UsePow3", "EPSL", "MaxNrIters", "MaxNrComponents"}));
    EXPECT_EQ(kindsRead, (Lines{"int", "int", "int", "float", "int", "int"}));
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

// Data the decomposition cannot use end the call with a line and false; the next call works.
TEST(IcaRunFailures, NonFiniteSamplesAndUnwritableEigenFileEndTheRun) {
  zrtest::TempDir dir("ica");
  Rows rows = RandomRows(4, 300, 62);
  CtcFile{.rows = rows}.Save(dir / "good.ctc");
  rows[2][150] = NAN;
  CtcFile{.rows = rows}.Save(dir / "nan.ctc");
  rows[2][150] = 0.0f;
  rows[3][0] = -INFINITY;
  CtcFile{.rows = rows}.Save(dir / "inf.ctc");
  rows[3][0] = 0.0f;
  CtcFile{.rows = rows}.Save(dir / "blocked.ctc");
  fs::create_directory(dir / "blocked_EMEG.eig");
  CtcFile{.rows = std::vector<std::vector<float>>(3, std::vector<float>(200, 7.0f))}.Save(
      dir / "flat.ctc");
  const std::string flat = "The data have no variance above their precision. Exiting plugin.";
  const std::string reading = "// Druvel> Error selecting or reading CTC file.";
  const struct {
    const char* file;
    std::string last;
    Lines boxes;
    std::string reason = "";  // the line before the last
  } cases[] = {
      // The sample is named before anything is computed from it.
      {"nan.ctc",
       reading,
       {},
       "// Druvel> Channel 3 of " + dir / "nan.ctc" +
           " holds the value nan at sample 150 (from 0): ICA needs finite samples."},
      {"inf.ctc",
       reading,
       {},
       "// Druvel> Channel 4 of " + dir / "inf.ctc" +
           " holds the value -inf at sample 0 (from 0): ICA needs finite samples."},
      {"blocked.ctc",
       "// Druvel> Error writing file " + dir / "blocked_EMEG.eig" + ". Exiting plugin.",
       {},
       "// Druvel> " + dir / "blocked_EMEG.eig" + ": Is a directory."},
      {"flat.ctc", "// Druvel>  " + flat, {flat}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Outcome out = RunCall({.strings = {{"Command", "Run"}, {"CTCInputFileName", dir / c.file}},
                           .ints = {{"MaxNrComponents", 3}, {"MaxNrIters", 50}}});
    EXPECT_FALSE(out.result);
    ASSERT_GE(out.log.size(), 2u);
    EXPECT_EQ(out.log.back(), c.last);
    if (!c.reason.empty()) {
      EXPECT_EQ(out.log[out.log.size() - 2], c.reason);
    }
    EXPECT_EQ(out.boxes, c.boxes);
    EXPECT_EQ(out.counters.busyStopped, 1);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();

    Outcome next = RunCall({.strings = {{"Command", "Run"}, {"CTCInputFileName", dir / "good.ctc"}},
                            .ints = {{"MaxNrComponents", 2}, {"MaxNrIters", 0}}});
    EXPECT_TRUE(next.result);
    EXPECT_EQ(next.log.back(), "// Druvel>  No components found. Exiting plugin.");
  }
  // The eigenpairs of the good run lie beside its input: 4 eigenvalues, then 4 x 4 vectors.
  EXPECT_EQ(zrtest::ReadFileBytes(dir / "good_EMEG.eig").size(), size_t(8 * 4 * 5));
}

// A recording is checked once, where it is read: a FileVersion of 0 (no data set) and a rate
// that is not a finite number above 0 and at most 1 MHz (the heart-rate lags and spectral bands
// are counted from it) end the call with the reason and the reading's own line.
// Every command that reads a recording, with the line it ends with when it cannot.
struct ReadingCommand {
  const char* command;
  bool byParameter;  // the run reads "CTCInputFileName"; the loads ask for the file
  const char* failure;
};
const char* const kCtcError = "// Druvel> Error selecting or reading CTC file.";
const ReadingCommand kReadingCommands[] = {
    {"LoadCTC", false, kCtcError},
    {"LoadRefCTC", false, kCtcError},
    {"LoadCCD", false, "// Druvel> No CTC linked to this CTC ..."},
    {"Run", true, kCtcError},
    {"SelectICAComponents", true, kCtcError},
};

// A call of the command on the recording `ctc`; LoadCCD is given `ccd`, which names it.
Call ReadingCall(const ReadingCommand& command, const std::string& ctc, const std::string& ccd,
                 const zrtest::TempDir& dir) {
  Call call{.strings = {{"Command", command.command}}};
  if (command.byParameter) {
    call.strings["CTCInputFileName"] = ctc;
    call.strings["ICTPOutputFileName"] = dir / "absent.ictp";
    call.strings["ICTCOutputFileName"] = dir / "absent.ctc";
    call.ints["MaxNrComponents"] = 2;
    call.ints["MaxNrIters"] = 0;
  } else {
    call.files = {std::string(command.command) == "LoadCCD" ? ccd : ctc};
  }
  return call;
}

TEST(IcaBadRecordings, RateAndVersionAreCheckedWhereARecordingIsRead) {
  zrtest::TempDir dir("ica");
  const Rows rows = RandomRows(4, 200, 71);
  const struct {
    const char* name;
    unsigned version;
    float rate;
    std::string reason;  // after "cannot be used: "; empty: accepted
  } files[] = {
      {"nan", 1, NAN, "its sampling frequency is nan Hz"},
      {"inf", 1, INFINITY, "its sampling frequency is inf Hz"},
      {"minus_inf", 1, -INFINITY, "its sampling frequency is -inf Hz"},
      {"zero", 1, 0.0f, "its sampling frequency is 0 Hz"},
      {"negative", 1, -250.0f, "its sampling frequency is -250 Hz"},
      // The heart-rate lags of such a rate no longer fit an int.
      {"huge", 1, 3e9f, "its sampling frequency is 3e+09 Hz"},
      {"above_1MHz", 1, 1000000.125f, "its sampling frequency is 1e+06 Hz"},
      {"version0", 0, 250.0f, "FileVersion 0 marks a file without a data set"},
      // The version is stored, never checked: only 0 has a meaning.
      {"version_max", 0xFFFFFFFFu, 250.0f, ""},
      {"at_1MHz", 1, 1e6f, ""},
  };
  for (const auto& f : files)
    CtcFile{.version = f.version, .samplingFrequency = f.rate, .rows = rows}.Save(
        dir / (std::string(f.name) + ".ctc"));
  const std::string needed = "; a finite rate above 0 Hz and at most 1000000 Hz is needed.";
  for (const auto& command : kReadingCommands)
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(command.command) + " " + f.name);
      const std::string ctc = dir / (std::string(f.name) + ".ctc");
      const std::string ccd = dir / (std::string(f.name) + ".ccd");
      CcdBytes(std::string(f.name) + ".ctc", 4, 4).Save(ccd);
      Outcome out = RunCall(ReadingCall(command, ctc, ccd, dir));
      EXPECT_TRUE(out.errors.empty()) << out.errors.front();
      if (f.reason.empty()) {
        // Accepted: the header is reported; the run goes on (to no component here) and the
        // selection on to the weight file it was given.
        EXPECT_NE(std::find(out.log.begin(), out.log.end(), "// Druvel> Reading OK."),
                  out.log.end());
        EXPECT_EQ(std::count_if(out.log.begin(), out.log.end(),
                                [](const std::string& line) {
                                  return line.find("cannot be used") != std::string::npos;
                                }),
                  0);
        continue;
      }
      EXPECT_FALSE(out.result);
      ASSERT_GE(out.log.size(), 2u);
      EXPECT_EQ(out.log.back(), command.failure);
      EXPECT_EQ(out.log[out.log.size() - 2], "// Druvel> The CTC file " + ctc +
                                                 " cannot be used: " + f.reason +
                                                 (f.reason.starts_with("its") ? needed : "."));
      EXPECT_EQ(std::count(out.log.begin(), out.log.end(), "// Druvel> Reading OK."), 0);
      EXPECT_FALSE(out.busyCursorShown);
    }
}

// A data set names its file in at most 511 characters: every command that reads a recording
// says so of a longer path, and reads the longest that fits.
TEST(IcaBadRecordings, APathLongerThanADataSetHoldsIsNamedAsTheReason) {
  zrtest::TempDir dir("ica");
  for (const size_t length : {size_t(511), size_t(512)}) {
    // Folders of 200 characters, then the file's own name of the rest.
    std::string folder = dir / ("l" + std::to_string(length) + "/");
    fs::create_directory(folder);
    while (length - folder.size() > 220) {
      folder += std::string(200, 'd') + "/";
      fs::create_directory(folder);
    }
    const std::string name = std::string(length - folder.size() - 4, 'r') + ".ctc";
    const std::string ctc = folder + name;
    ASSERT_EQ(ctc.size(), length);
    CtcFile{.rows = RandomRows(4, 200, 73)}.Save(ctc);
    CcdBytes(name, 4, 4).Save(folder + "c.ccd");
    for (const auto& command : kReadingCommands) {
      SCOPED_TRACE(std::string(command.command) + " " + std::to_string(length));
      const Outcome out = RunCall(ReadingCall(command, ctc, folder + "c.ccd", dir));
      EXPECT_TRUE(out.errors.empty()) << out.errors.front();
      if (length <= 511) {
        EXPECT_NE(std::find(out.log.begin(), out.log.end(), "// Druvel> Reading OK."),
                  out.log.end());
        continue;
      }
      EXPECT_FALSE(out.result);
      ASSERT_GE(out.log.size(), 2u);
      EXPECT_EQ(out.log[out.log.size() - 2],
                "// Druvel> The CTC file " + ctc +
                    " cannot be used: its path is 512 characters long, longer than the 511 "
                    "characters a CTC data set holds.");
      EXPECT_EQ(out.log.back(), command.failure);
    }
  }
}

// A configuration that does not describe its recording's channels is named, once; the load
// goes on, since the run needs only the recording.
TEST(IcaBadRecordings, ACCDOfOtherChannelsThanItsCTCIsNamed) {
  zrtest::TempDir dir("ica");
  CtcFile{.rows = RandomRows(4, 400, 72)}.Save(dir / "four.ctc");
  const struct {
    unsigned channels;
    bool warned;
  } cases[] = {{0, true}, {3, true}, {4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    const std::string ccd = dir / ("ch" + std::to_string(c.channels) + ".ccd");
    CcdBytes("four.ctc", c.channels, c.channels).Save(ccd);
    Outcome out = RunCall({.strings = {{"Command", "LoadCCD"}}, .files = {ccd}});
    EXPECT_TRUE(out.result);
    const std::string warning = "// Druvel> Warning: the CCD file describes " +
                                std::to_string(c.channels) + " channels, the CTC file holds 4.";
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), warning), c.warned ? 1 : 0);
    EXPECT_EQ(out.SetValues("NrOfICsGuess").back(), "4");
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

// Recording values of the configuration that no recording has are named; the load goes on,
// since the run takes rate and length from the CTC file.
TEST(IcaBadRecordings, ACCDStatingValuesNoRecordingHasIsNamed) {
  zrtest::TempDir dir("ica");
  CtcFile{.rows = RandomRows(4, 400, 72)}.Save(dir / "four.ctc");
  const std::string ccd = dir / "bad.ccd";
  CcdBytes("four.ctc", 4, 4, std::numeric_limits<double>::quiet_NaN(), 4294967295u).Save(ccd);
  Outcome out = RunCall({.strings = {{"Command", "LoadCCD"}}, .files = {ccd}});
  EXPECT_TRUE(out.result);
  EXPECT_EQ(std::count(out.log.begin(), out.log.end(),
                       "// Druvel> Warning: the CCD file " + ccd +
                           " states a sampling frequency of nan Hz and 4294967295 samples, which "
                           "no recording has."),
            1);
  EXPECT_EQ(out.SetValues("CTCInputFileName").back(), dir / "four.ctc");
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
}

}  // namespace
