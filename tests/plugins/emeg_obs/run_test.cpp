// The plug-in's run through the stand-in host on small recordings the tests write: what it
// logs and asks, where it stops and with what result, the trigger list, the output copy,
// and the epoch windows at the recording's ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "obs_fixtures.h"
#include "zrtest/limited_folder.h"

namespace {
namespace fs = std::filesystem;
using namespace obs_test;
using zr::synth::PrtTime;

const char* kTooFew =
    "Too few artifact examples to cover the OBS segment!\nYou may try with a smaller OBS "
    "segment. Exiting plugin.";
const std::string kCompleted = "// Druvel> Artifact template removal completed!";

// Random EEG-like rows (channel offsets so that means matter) with a pulse-shaped artifact of
// varying amplitude after every trigger.
std::vector<std::vector<float>> Recording(int channels, int samples,
                                          const std::vector<long long>& triggers,
                                          unsigned seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 5.0f);
  std::uniform_real_distribution<float> gain(0.6f, 1.4f);
  std::vector<std::vector<float>> rows(size_t(channels), std::vector<float>(size_t(samples), 0.0f));
  for (int c = 0; c < channels; ++c)
    for (float& v : rows[size_t(c)]) v = noise(random) + 20.0f * float(c + 1);
  for (long long t : triggers)
    for (int c = 0; c < channels; ++c) {
      const float g = gain(random) * 80.0f * float(c + 1);
      for (int i = 0; i < 60 && t + i < samples; ++i)
        if (t + i >= 0) rows[size_t(c)][size_t(t + i)] += g * std::sin(3.14159f * float(i) / 60.0f);
    }
  return rows;
}

// A recording of two channels at 500 Hz with `count` triggers 1000 samples apart, from
// sample 1500, and its protocol in samples counted from 1.
struct SmallRun {
  zrtest::TempDir dir{"obs_run"};
  std::string ctc = dir / "run.ctc", prt = dir / "beats.prt";
  std::vector<long long> triggers;

  explicit SmallRun(int count, const std::string& condition = "HeartPulseTriggers") {
    for (int j = 0; j < count; ++j) triggers.push_back(1500 + 1000LL * j);
    WriteFloatCtc(ctc, Recording(2, 1500 + 1000 * count + 1000, triggers), 500.0f);
    std::vector<long long> starts;
    for (long long t : triggers) starts.push_back(t + 1);
    WriteProtocol(prt, PrtTime::Volumes, condition, starts);
  }
  std::string Output() const { return dir / "run_OBS.ctc"; }
  std::string List(const std::string& name = "HeartPulseTriggers") const {
    return dir / ("run_OBS_" + name + ".trl");
  }
};

// --- Where a run stops ------------------------------------------------------------------

struct StopCase {
  const char* name;
  bool withVMR;
  std::vector<std::optional<std::string>> files;  // "ctc" and "prt" stand for the run's files
  std::vector<std::optional<int>> numbers;
  bool result;
  std::string lastLine;
};

// A run that stops leaves no result behind: neither the uncorrected copy under the corrected
// data set's name nor the trigger list it wrote.
TEST(ObsRun, EachCancelAndMissingInputEndsTheRunWithItsLineAndLeavesNoResult) {
  const std::optional<int> cancel;
  const std::optional<std::string> none;
  const StopCase cases[] = {
      {"no VMR", false, {}, {}, false, "// Druvel>  Could not get VMR!"},
      {"data file",
       true,
       {none},
       {},
       false,
       "// Druvel> Data file not selected correctly. Exiting plugin."},
      {"protocol file",
       true,
       {"ctc", none},
       {},
       false,
       "// Druvel> Protocol file not specified correctly. Exiting plugin."},
      {"condition",
       true,
       {"ctc", "prt"},
       {cancel},
       true,
       "// Druvel> Protocol condition not selected. Exiting plugin."},
      {"pre-trigger time",
       true,
       {"ctc", "prt"},
       {1, cancel},
       false,
       "// Druvel> Pre-trigger time not specified correctly. Exiting plugin."},
      {"post-trigger time",
       true,
       {"ctc", "prt"},
       {1, 500, cancel},
       false,
       "// Druvel> Post-trigger time not specified correctly. Exiting plugin."},
      {"epochs per segment",
       true,
       {"ctc", "prt"},
       {1, 500, 1200, cancel},
       false,
       "// Druvel> Number of artifacts per segment not specified correctly. Exiting plugin."},
      {"components",
       true,
       {"ctc", "prt"},
       {1, 500, 1200, 10, cancel},
       false,
       "// Druvel> Number of PCs not specified correctly. Exiting plugin."},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmallRun run(12);
    std::vector<std::optional<std::string>> files;
    for (const auto& f : c.files) files.push_back(!f ? f : *f == "ctc" ? run.ctc : run.prt);
    const Outcome out = RunPlugin({.files = files, .numbers = c.numbers, .withVMR = c.withVMR});
    EXPECT_EQ(out.result, c.result);
    ASSERT_FALSE(out.log.empty());
    EXPECT_EQ(out.log.back(), c.lastLine);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(run.dir.Files(), (std::set<std::string>{"run.ctc", "beats.prt"}));
  }
}

// A stopped run removes what it made, and only that: a list of an earlier run that this run
// did not get to replace stays as it was.
TEST(ObsRun, AStoppedRunKeepsTheFilesItDidNotMake) {
  SmallRun run(12);
  zrtest::WriteFileText(run.List(), "an earlier list\n");
  const Outcome out = RunPlugin({.files = {run.ctc, run.prt}, .numbers = {1, std::nullopt}});
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.log.back(), "// Druvel> Pre-trigger time not specified correctly. Exiting plugin.");
  EXPECT_EQ(zrtest::ReadFileText(run.List()), "an earlier list\n");
  EXPECT_FALSE(fs::exists(run.Output()));
}

TEST(ObsRun, FewerThanTenTriggersShowTheBoxWithoutAskingForTheSegment) {
  SmallRun run(9);
  const Outcome out = RunPlugin({.files = {run.ctc, run.prt}, .numbers = {1, 500, 1200}});
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.boxes, Lines{kTooFew});
  EXPECT_EQ(out.IntegerPrompts().size(), 3u);
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  // Nothing was corrected: neither the copy nor the list is left as a result.
  EXPECT_EQ(run.dir.Files(), (std::set<std::string>{"run.ctc", "beats.prt"}));
  EXPECT_FALSE(out.Logged(kCompleted));
}

TEST(ObsRun, AnInputThatIsNoDataSetOrAProtocolThatDoesNotLoadEndsWithFalse) {
  SmallRun run(12);
  const std::string garbage = run.dir / "garbage.ctc";
  zrtest::WriteFileText(garbage, "not a channel time-course file");
  Outcome out = RunPlugin({.files = {garbage}});
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.log.back(), "// Druvel> Error reading CTC file. Exiting plugin.");
  EXPECT_FALSE(fs::exists(run.dir / "garbage_OBS.ctc"));

  // A header whose sampling frequency no window can be measured in, or that holds no data set,
  // is named before anything is asked.
  const std::string needed = " Hz; a finite rate above 0 Hz and at most 1000000 Hz is needed.";
  const std::string rate = run.dir / "rate.ctc";
  const struct {
    float fs;
    uint32_t version;
    std::string reason;
  } headers[] = {
      {0.0f, 1, "its sampling frequency is 0" + needed},
      {-500.0f, 1, "its sampling frequency is -500" + needed},
      {std::nanf(""), 1, "its sampling frequency is nan" + needed},
      {INFINITY, 1, "its sampling frequency is inf" + needed},
      {1e30f, 1, "its sampling frequency is 1e+30" + needed},
      {1000000.125f, 1, "its sampling frequency is 1e+06" + needed},
      {500.0f, 0, "FileVersion 0 marks a file without a data set."},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(testing::Message() << h.fs << " Hz, version " << h.version);
    WriteFloatCtc(rate, {{1.0f, 2.0f}}, h.fs);
    zrtest::Bytes bytes = zrtest::ReadFileBytes(rate);
    std::memcpy(bytes.data(), &h.version, 4);
    zrtest::WriteFileBytes(rate, bytes);
    out = RunPlugin({.files = {rate}});
    EXPECT_FALSE(out.result);
    ASSERT_GE(out.log.size(), 2u);
    EXPECT_EQ(out.log[out.log.size() - 2],
              "// Druvel> The CTC file " + rate + " cannot be used: " + h.reason);
    EXPECT_EQ(out.log.back(), "// Druvel> Error reading CTC file. Exiting plugin.");
    EXPECT_EQ(out.dialogs.size(), 1u);
  }
  // Any other version is taken as it stands, as are the rates up to 1 MHz.
  for (const auto& [fs, version] : {std::pair{1e6f, 1u}, std::pair{500.0f, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(testing::Message() << fs << " Hz, version " << version);
    WriteFloatCtc(rate, {{1.0f, 2.0f}}, fs);
    zrtest::Bytes bytes = zrtest::ReadFileBytes(rate);
    std::memcpy(bytes.data(), &version, 4);
    zrtest::WriteFileBytes(rate, bytes);
    out = RunPlugin({.files = {rate}});
    EXPECT_TRUE(out.Logged("// Druvel> Reading OK."));
    EXPECT_EQ(out.log.back(), "// Druvel> Protocol file not specified correctly. Exiting plugin.");
  }

  zrtest::WriteFileText(run.prt, "not a protocol");
  out = RunPlugin({.files = {run.ctc, run.prt}});
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.log.back(),
            "// Druvel> Protocol not applied to the current VMR/SRF. Exiting plugin.");
}

// The whole log of a run that completes, and the dialogs it asks with their ranges.
TEST(ObsRun, LogsAndAsksInTheOrderOfTheRun) {
  SmallRun run(12);
  const Outcome out = RunPlugin({.files = {run.ctc, run.prt}, .numbers = {1, 200, 400, 10, 3}});
  ASSERT_TRUE(out.result);
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  const Lines head = {
      " ",
      "// Druvel> Running EEG/MEG plugin (Artifact template removal with OBS method) ...",
      "// Druvel> Creating the output file ...",
      "// Druvel> Accessing data ...",
      "// Druvel> Reading OK.",
      "// Druvel> FileVersion: 1",
      "// Druvel> CompressionType: 0",
      "// Druvel> NrOfCompressionParams: 0",
      "// Druvel> DataType: 1",
      "// Druvel> Number of channels : 2",
      "// Druvel> Sampling frequency [Hz] : 500.000000",
      "// Druvel> Number of samples : 14500",
      "// Druvel> Total data segment duration [min] : 0.483333",
      "// Druvel> Total data segment duration [msec] : 29000",
      "// Druvel> Accessing protocol information ...",
      "// Druvel> Experiment Name : OBS test",
      "// Druvel> Number of conditions : 1",
      "// Druvel>>> Condition n.1 : HeartPulseTriggers",
      "// Druvel>>>>> Nr. of trials : 12",
      "// Druvel> Resulting number of segments: 2",
      "",
      "",
      "// Druvel>>>>>> Processing segment 1/2 of channel 1 / 2  ...",
      "// Druvel>>>>>> Processing segment 2/2 of channel 1 / 2  ...",
      "",
      "",
      "// Druvel>>>>>> Processing segment 1/2 of channel 2 / 2  ...",
      "// Druvel>>>>>> Processing segment 2/2 of channel 2 / 2  ...",
      "",
      "",
      "// Druvel> Closing the output file ...",
      kCompleted,
      " "};
  EXPECT_EQ(out.log, head);
  const struct {
    const char* prompt;
    double defaultValue, minimum, maximum;
  } asked[] = {{"Please select the condition with the artifact triggers:", 1, 1, 1},
               {"Temporal window definition:\nPlease enter pre-trigger time [ms]:", 500, 0, 5000},
               {"Temporal window definition:\nPlease enter post-trigger time [ms]:", 1200, 0, 5000},
               {"OBS Settings (1).\nPlease enter number of artifacts per segment:", 100, 10, 12},
               {"OBS Settings (2).\nPlease enter number of desired PCs to keep in OBS:", 3, 1, 10}};
  std::vector<zrsim::DialogRecord> integers;
  for (const auto& d : out.dialogs)
    if (d.call == "zrGetIntegerInput") integers.push_back(d);
  ASSERT_EQ(integers.size(), std::size(asked));
  for (size_t i = 0; i < integers.size(); ++i) {
    EXPECT_EQ(integers[i].texts.at(0), asked[i].prompt);
    EXPECT_EQ(integers[i].numbers,
              (std::vector<double>{asked[i].defaultValue, asked[i].minimum, asked[i].maximum}));
  }
  EXPECT_EQ(out.dialogs.at(0).texts.at(0), "Please select the file with input data set:");
  EXPECT_EQ(out.dialogs.at(0).texts.at(2), "*.ctc");
  EXPECT_EQ(out.dialogs.at(1).texts.at(0),
            "Please select the protocol file with artifact timing information:");
  EXPECT_EQ(out.dialogs.at(1).texts.at(2), "*.prt");
}

// --- The trigger list and the protocol's unit --------------------------------------------

// Sample 2001 at 500 Hz lies at 4002000 us. A microsecond start times the rate in single
// precision gives 2001000000 - 64 there, whose truncation would place that trigger at sample
// 2000: every unit must give the same samples, so the three outputs are identical.
TEST(ObsTriggerList, EveryUnitNamesTheSameSamplesAndTheListHoldsMicroseconds) {
  std::vector<long long> samples;
  for (int j = 0; j < 12; ++j) samples.push_back(2001 + 1000LL * j);
  ASSERT_LT(std::trunc(double(float(4002000.0f * 500.0f)) / 1e6), 2001.0)
      << "the case no longer shows the single-precision rounding";
  const struct {
    const char* unit;
    PrtTime time;
    long long (*start)(long long sample);
    std::string firstLine;
  } units[] = {
      {"usec", PrtTime::Usec, [](long long s) { return s * 2000; }, "4002000 Beat"},
      {"msec", PrtTime::Msec, [](long long s) { return s * 2; }, "4002000 Beat"},
      {"samples", PrtTime::Volumes, [](long long s) { return s + 1; }, "4.002e+06 Beat"},
  };
  zrtest::TempDir dir("obs_units");
  const std::string ctc = dir / "run.ctc";
  WriteFloatCtc(ctc, Recording(2, 15000, samples), 500.0f, 2);
  std::vector<zrtest::Bytes> outputs;
  for (const auto& u : units) {
    SCOPED_TRACE(u.unit);
    std::vector<long long> starts;
    for (long long s : samples) starts.push_back(u.start(s));
    WriteProtocol(dir / "beats.prt", u.time, "Beat", starts);
    const Outcome out =
        RunPlugin({.files = {ctc, dir / "beats.prt"}, .numbers = {1, 100, 300, 12, 3}});
    ASSERT_TRUE(out.result);
    const std::string list = zrtest::ReadFileText(dir / "run_OBS_Beat.trl");
    EXPECT_EQ(list.substr(0, list.find('\n')), u.firstLine);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 12);
    outputs.push_back(zrtest::ReadFileBytes(dir / "run_OBS.ctc"));
    const CtcData before = ReadCtc(ctc), after = ReadCtc(dir / "run_OBS.ctc");
    EXPECT_EQ(DifferenceOutside(before, after, WindowMask(samples, 50, 150, 15000)), "");
    EXPECT_NE(before.bytes, after.bytes);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
}

TEST(ObsTriggerList, AConditionNameWithSeparatorsStaysBesideTheOutput) {
  SmallRun run(12, "../x");
  // Where the name taken as a path would lead.
  fs::create_directory(run.dir / "run_OBS_..");
  const Outcome out = RunPlugin({.files = {run.ctc, run.prt}, .numbers = {1, 200, 400, 10, 3}});
  EXPECT_TRUE(out.result);
  EXPECT_TRUE(fs::is_empty(run.dir / "run_OBS_.."));
  const std::string list = zrtest::ReadFileText(run.List(".._x"));
  EXPECT_EQ(list.substr(0, list.find('\n')), "3e+06 ../x");
}

TEST(ObsTriggerList, AListThatCannotBeWrittenEndsTheRunWithFalse) {
  SmallRun run(12);
  fs::create_directory(run.List());
  const Outcome out = RunPlugin({.files = {run.ctc, run.prt}, .numbers = {1, 200, 400}});
  EXPECT_FALSE(out.result);
  ASSERT_GE(out.log.size(), 2u);
  EXPECT_EQ(out.log[out.log.size() - 2], "// Druvel> " + run.List() + ": Is a directory.");
  EXPECT_EQ(out.log.back(), "// Druvel> Error writing the trigger list. Exiting plugin.");
  EXPECT_EQ(out.IntegerPrompts().size(), 3u);
  EXPECT_FALSE(fs::exists(run.Output()));
  EXPECT_TRUE(fs::is_directory(run.List()));
}

// --- The output copy ------------------------------------------------------------------

// The copy is made by a child process whose files may not grow past half the input.
TEST(ObsCopy, ACopyCutShortIsRemovedAndTheRunFails) {
  SmallRun run(12);
  const auto size = fs::file_size(run.ctc);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(size / 2), rlim_t(size / 2)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    const Outcome out = RunPlugin({.files = {run.ctc}});
    if (out.result) _exit(11);
    if (fs::exists(run.Output())) _exit(12);
    if (out.log.back() != "// Druvel> Error creating the output file. Exiting plugin.") _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 limit not set, 11 true, 12 copy left, 13 log line";
  EXPECT_FALSE(fs::exists(run.Output()));
}

// On a full disk or in a read-only folder the run ends at the file it could not write, naming it
// with the system's reason; no part of a result is left, and a corrected data set of an earlier
// run keeps its bytes when the copy cannot be made.
TEST(ObsCopy, AFullOrReadOnlyFolderLeavesNoPartOfAResult) {
  const zrtest::Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const struct {
    const char* name;
    bool readOnly;
    bool earlierOutput;
    bool roomForTheCopy;  // else the disk is left with too little for it
    std::string failedFile, reason, lastLine;
  } cases[] = {
      {"full, over an earlier output", false, true, false, "run_OBS.ctc", "No space left on device",
       "// Druvel> Error creating the output file. Exiting plugin."},
      {"full, new output", false, false, false, "run_OBS.ctc", "No space left on device",
       "// Druvel> Error creating the output file. Exiting plugin."},
      {"full after the copy", false, false, true, "run_OBS_HeartPulseTriggers.trl",
       "No space left on device", "// Druvel> Error writing the trigger list. Exiting plugin."},
      {"read-only, over an earlier output", true, true, false, "run_OBS.ctc",
       "Read-only file system", "// Druvel> Error creating the output file. Exiting plugin."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::LimitedFolder disk(512 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const SmallRun small(12);
    zrtest::WriteFileBytes(disk / "run.ctc", zrtest::ReadFileBytes(small.ctc));
    zrtest::WriteFileBytes(disk / "beats.prt", zrtest::ReadFileBytes(small.prt));
    std::set<std::string> before = {"run.ctc", "beats.prt"};
    if (c.earlierOutput) {
      zrtest::WriteFileBytes(disk / "run_OBS.ctc", earlier);
      before.insert("run_OBS.ctc");
    }
    if (c.readOnly)
      disk.MakeReadOnly();
    else
      disk.Fill(c.roomForTheCopy ? fs::file_size(small.ctc) + 4096 : 16384);
    const Outcome out =
        RunPlugin({.files = {disk / "run.ctc", disk / "beats.prt"}, .numbers = {1, 200, 400}});
    EXPECT_FALSE(out.result);
    ASSERT_GE(out.log.size(), 2u);
    EXPECT_EQ(out.log[out.log.size() - 2],
              "// Druvel> " + disk / c.failedFile + ": " + c.reason + ".");
    EXPECT_EQ(out.log.back(), c.lastLine);
    const std::set<std::string> after = disk.Names();
    EXPECT_EQ(after, before);
    if (c.earlierOutput && after.count("run_OBS.ctc")) {
      EXPECT_EQ(zrtest::ReadFileBytes(disk / "run_OBS.ctc"), earlier);
    }
  }
}

// The copy is read as a data set, which names its file in at most 511 characters: a working
// folder of 500 characters is refused with that reason before anything is copied, while the
// longest name that fits is corrected.
TEST(ObsCopy, AnOutputNameLongerThanADataSetHoldsIsRefusedBeforeTheCopy) {
  for (const size_t outputLength : {size_t(511), size_t(512), size_t(517)}) {
    SCOPED_TRACE(outputLength);
    SmallRun run(12);
    std::string folder = run.dir / "";
    const size_t folderLength = outputLength - std::string("/obs_run1_OBS.ctc").size();
    while (folderLength - folder.size() > 201) {
      folder += std::string(200, 'w') + "/";
      fs::create_directory(folder);
    }
    folder += std::string(folderLength - folder.size(), 'w');
    fs::create_directory(folder);
    const std::string input = folder + "/obs_run1.ctc", output = folder + "/obs_run1_OBS.ctc";
    ASSERT_EQ(output.size(), outputLength);
    fs::copy_file(run.ctc, input);
    const Outcome out = RunPlugin({.files = {input, run.prt}, .numbers = {1, 200, 400, 10, 3}});
    if (outputLength <= 511) {
      EXPECT_TRUE(out.result);
      EXPECT_EQ(out.log.back(), " ");
      EXPECT_TRUE(fs::exists(output));
      continue;
    }
    EXPECT_FALSE(out.result);
    ASSERT_GE(out.log.size(), 2u);
    EXPECT_EQ(out.log[out.log.size() - 2],
              "// Druvel> The CTC file " + output + " cannot be used: its path is " +
                  std::to_string(outputLength) +
                  " characters long, longer than the 511 characters a CTC data set holds.");
    EXPECT_EQ(out.log.back(), "// Druvel> Error reading CTC file. Exiting plugin.");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(out.dialogs.size(), 1u);
  }
}

// --- Epoch windows at the recording's ends ----------------------------------------------

// At 500 Hz the default window, 500 ms before and 1200 ms after, is 250 and 600 samples.
TEST(ObsWindows, DefaultWindowAtBothEndsOfTheRecording) {
  constexpr int kSamples = 20000, kPre = 250, kPost = 600;
  const struct {
    const char* name;
    long long first, last;
    bool firstUsed, lastUsed;
  } cases[] = {
      {"one sample too near either end", kPre - 1, kSamples - kPost, false, false},
      {"windows from the first to the last sample", kPre, kSamples - 1 - kPost, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::TempDir dir("obs_ends");
    std::vector<long long> triggers = {c.first};
    for (int j = 0; j < 10; ++j) triggers.push_back(1500 + 1700LL * j);
    triggers.push_back(c.last);
    WriteFloatCtc(dir / "run.ctc", Recording(1, kSamples, triggers), 500.0f);
    std::vector<long long> starts;
    for (long long t : triggers) starts.push_back(t * 2000);
    WriteProtocol(dir / "beats.prt", PrtTime::Usec, "Beat", starts);
    const Outcome out = RunPlugin(
        {.files = {dir / "run.ctc", dir / "beats.prt"}, .numbers = {1, 500, 1200, 12, 3}});
    ASSERT_TRUE(out.result);
    const CtcData before = ReadCtc(dir / "run.ctc"), after = ReadCtc(dir / "run_OBS.ctc");
    EXPECT_EQ(DifferenceOutside(before, after, WindowMask(triggers, kPre, kPost, kSamples)), "");
    // Each used window changes at its first and last sample.
    for (size_t j = 0; j < triggers.size(); ++j) {
      const bool used = j == 0 ? c.firstUsed : j + 1 == triggers.size() ? c.lastUsed : true;
      if (!used) continue;
      SCOPED_TRACE("trigger " + std::to_string(j));
      EXPECT_NE(before.Value(0, uint32_t(triggers[j] - kPre)),
                after.Value(0, uint32_t(triggers[j] - kPre)));
      EXPECT_NE(before.Value(0, uint32_t(triggers[j] + kPost)),
                after.Value(0, uint32_t(triggers[j] + kPost)));
    }
  }
}

// A sample that is not a finite number is named once; the epochs holding one are left as they
// are and kept out of the basis, so it spreads nowhere, and everything else is corrected.
TEST(ObsWindows, NonFiniteSamplesStayWhereTheyAreAndAreNamedOnce) {
  for (const float bad : {NAN, -INFINITY}) {
    SCOPED_TRACE(bad);
    SmallRun run(12);
    SmallRun clean(12);
    // Channel 2, ten samples after the fourth trigger, and again after the fifth.
    const long long first = run.triggers[3] + 10, second = run.triggers[4] + 10;
    {
      zrtest::Bytes bytes = zrtest::ReadFileBytes(run.ctc);
      const CtcData layout = ReadCtc(run.ctc);
      for (long long at : {first, second})
        std::memcpy(bytes.data() + layout.At(1, uint32_t(at)), &bad, 4);
      zrtest::WriteFileBytes(run.ctc, bytes);
    }
    const std::vector<std::optional<int>> numbers = {1, 200, 400, 10, 3};
    const Outcome out = RunPlugin({.files = {run.ctc, run.prt}, .numbers = numbers});
    ASSERT_TRUE(out.result);
    ASSERT_TRUE(RunPlugin({.files = {clean.ctc, clean.prt}, .numbers = numbers}).result);
    const std::string warning = "// Druvel> Warning: channel 2 holds the value " +
                                std::string(std::isnan(bad) ? "nan" : "-inf") + " at sample " +
                                std::to_string(first) +
                                " (from 0); epochs with values that are not finite are left as "
                                "they are and out of the artifact basis.";
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), warning), 1);
    EXPECT_EQ(std::count_if(out.log.begin(), out.log.end(),
                            [](const std::string& l) { return l.find("Warning") != l.npos; }),
              1);
    EXPECT_EQ(out.log.back(), " ");

    const CtcData input = ReadCtc(run.ctc), after = ReadCtc(run.Output());
    const CtcData cleanAfter = ReadCtc(clean.Output());
    // Channel 1 is corrected as if nothing were wrong with channel 2.
    EXPECT_EQ(after.Channel(0), cleanAfter.Channel(0));
    // Channel 2: the two epochs holding the values are as they were, the others corrected.
    const std::vector<double> in = input.Channel(1), out2 = after.Channel(1);
    int nonFinite = 0;
    for (size_t i = 0; i < out2.size(); ++i)
      if (!std::isfinite(out2[i])) {
        ++nonFinite;
        EXPECT_TRUE(long(i) == first || long(i) == second) << i;
      }
    EXPECT_EQ(nonFinite, 2);
    for (size_t j = 0; j < run.triggers.size(); ++j) {
      SCOPED_TRACE("trigger " + std::to_string(j));
      const long long t = run.triggers[j];
      bool changed = false;
      for (long long i = t - 100; i <= t + 200; ++i)
        if (std::isfinite(in[size_t(i)])) changed |= in[size_t(i)] != out2[size_t(i)];
      EXPECT_EQ(changed, j != 3 && j != 4);
    }
  }
}

// With as many components as epochs the fit takes all of each epoch but its mean.
TEST(ObsWindows, AsManyComponentsAsEpochsLeaveEachEpochsMean) {
  SmallRun run(10);
  const Outcome out = RunPlugin({.files = {run.ctc, run.prt}, .numbers = {1, 200, 400, 10, 10}});
  ASSERT_TRUE(out.result);
  const CtcData before = ReadCtc(run.ctc), after = ReadCtc(run.Output());
  for (uint32_t c = 0; c < 2; ++c)
    for (long long t : run.triggers) {
      long double mean = 0;
      for (long long i = t - 100; i <= t + 200; ++i) mean += before.Value(c, uint32_t(i));
      mean /= 301;
      double worst = 0;
      for (long long i = t - 100; i <= t + 200; ++i)
        worst = std::max(worst, std::abs(after.Value(c, uint32_t(i)) - double(mean)));
      EXPECT_LT(worst, 1e-3 * 80.0 * (c + 1)) << "channel " << c << " trigger " << t;
    }
}

}  // namespace
