// zrhost run: a scenario file in, a transcript and an exit status out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "zrtest/support.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

class Runner : public testing::Test {
 protected:
  // Runs zrhost on the scenario; returns its exit status and loads the transcript.
  int run(const json& scenario, json* transcript, std::string* output = nullptr) {
    // run overwrites scenario.json on each call, so a test may call it several times in one
    // folder; the previous transcript stays until zrhost writes a new one.
    std::ofstream(folder_ / "scenario.json") << scenario.dump(2);
    const fs::path transcriptFile = folder_ / "transcript.json";
    const fs::path outputFile = folder_ / "output.txt";
    // A runner that does not end fails the test instead of holding up the suite.
    std::string command = std::string("timeout 120 '") + ZRHOST_PROGRAM + "' run --module '" +
                          ZR_PROBES_DIR + "/probe_b.so' --scenario '" +
                          (folder_ / "scenario.json").string() + "' --transcript '" +
                          transcriptFile.string() + "' > '" + outputFile.string() + "' 2>&1";
    // std::system returns the shell's wait status; when the 120 s limit is reached, timeout's own
    // exit code (124 for GNU timeout) is what shows.
    int status = std::system(command.c_str());
    std::ifstream in(transcriptFile);
    // The transcript is parsed only if zrhost wrote one; otherwise *transcript keeps what it held
    // before, so a json reused across runs can still hold an older transcript.
    if (in) *transcript = json::parse(in);
    if (output) {
      std::ifstream out(outputFile);
      // This holds standard output and standard error together, because the command merged them.
      output->assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    }
    // -1 when the shell did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  zrtest::TempDir temp_{"zrhost"};
  // folder_ binds to temp_'s path, so temp_ must stay declared first: members are built in
  // declaration order, and with the two swapped the reference would bind to a path not yet
  // constructed.
  const fs::path& folder_ = temp_.path();
};

// One scenario that touches every section of the transcript: the plug-in's getters, three steps,
// the log line, the answered dialogs and the parameter reads and writes.
TEST_F(Runner, TranscriptHoldsGettersStepsLogDialogsAndParameters) {
  // The three scripted answers serve the dialogs that the Dialogs command opens: an integer, a
  // file name and a yes, each tied to its host call.
  json scenario = {
      {"host", {{"version", "3.0.0"}, {"workdir", "work"}}},
      {"dialogs",
       json::array({{{"call", "zrGetIntegerInput"}, {"match", "channels"}, {"answer", 64}},
                    {{"call", "zrGetOpenFileName"}, {"answer", "run1.ctc"}},
                    {{"call", "zrYesNoMessageBox"}, {"answer", 1}}})},
      {"steps",
       json::array({{{"call", "initPlugin"}, {"expect", true}},
                    {{"set", {{"Command", "Greet"}}}, {"call", "execute"}, {"expect", true}},
                    {{"set", {{"Command", "Dialogs"}}}, {"call", "execute"}, {"expect", true}}})}};
  json t;
  std::string output;
  // The output must contain the plug-in's log line as zrhost prints it.
  EXPECT_EQ(run(scenario, &t, &output), 0) << output;
  EXPECT_NE(output.find("// Probe> Hello from the probe"), std::string::npos) << output;

  EXPECT_EQ(t["getters"]["getPluginName"], "Probe plug-in (name set B)");
  // The loader-registration getter reports null for this probe.
  EXPECT_TRUE(t["getters"]["getRegistrationOfGenericComponentLoader"].is_null());
  ASSERT_EQ(t["steps"].size(), 3u);
  EXPECT_EQ(t["steps"][2]["result"], true);
  EXPECT_EQ(t["steps"][2]["met"], true);
  EXPECT_EQ(t["log"], json::array({"// Probe> Hello from the probe"}));
  ASSERT_EQ(t["dialogs"].size(), 3u);
  // The integer answer is recorded as text in the transcript.
  EXPECT_EQ(t["dialogs"][0]["answer"], "64");
  EXPECT_EQ(t["dialogs"][1]["texts"][0], "Please select a CTC file...");
  // A relative file answer is resolved against the work folder and made canonical, and that full
  // path is what the dialog returns and the plug-in stores.
  const std::string chosen = (fs::weakly_canonical(folder_ / "work") / "run1.ctc").string();
  EXPECT_EQ(t["dialogs"][1]["answer"], chosen);
  bool sawFile = false;
  for (const auto& p : t["parameters"])
    if (p["op"] == "set" && p["name"] == "File") sawFile = p["value"] == chosen;
  EXPECT_TRUE(sawFile) << t["parameters"].dump();
  EXPECT_TRUE(t["errors"].empty());
  EXPECT_EQ(t["ok"], true);
}

TEST_F(Runner, ExitStatusFollowsExpectationsAndSetupErrors) {
  struct Case {
    const char* what;
    json scenario;
    int status;
  };
  const json greet = {{"Command", "Greet"}};
  // Status 0 means every expectation was met, including a refusal expected as false. Status 1
  // covers a step that misses its expectation, a scripted answer left unused, or an unscripted
  // dialog. Status 2 is a scenario that fails its check.
  const Case cases[] = {
      {"old host refused as expected",
       {{"host", {{"version", "2.5.9"}}},
        {"steps", json::array({{{"set", greet}, {"call", "execute"}, {"expect", false}}})}},
       0},
      {"expectation not met",
       {{"host", {{"version", "2.5.9"}}},
        {"steps", json::array({{{"set", greet}, {"call", "execute"}, {"expect", true}}})}},
       1},
      {"unused scripted answer",
       {{"dialogs", json::array({{{"call", "zrGetOpenFileName"}, {"answer", nullptr}}})},
        {"steps", json::array({{{"set", greet}, {"call", "execute"}, {"expect", true}}})}},
       1},
      {"unexpected dialog",
       {{"steps", json::array({{{"set", {{"Command", "Dialogs"}}}, {"call", "execute"}}})}},
       1},
      {"hidden version function",
       {{"host", {{"hide", json::array({"zrGetVersionOfTalvoroZR"})}}},
        {"steps", json::array({{{"set", greet}, {"call", "execute"}, {"expect", false}}})}},
       0},
      {"misspelt key", {{"stepz", json::array()}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json t;
    std::string output;
    EXPECT_EQ(run(c.scenario, &t, &output), c.status) << output;
  }
}

// A plug-in that asks again after every cancel: the run stops at the first dialog the scenario
// does not answer, beyond the cancels it allows, and the transcript says where.
TEST_F(Runner, DialogWithoutAnAnswerStopsTheRun) {
  // It expects true, but in every case here AskAgain never completes, so whether it stops is what
  // the cases decide.
  const json askAgain = {{"set", {{"Command", "AskAgain"}}}, {"call", "execute"}, {"expect", true}};
  // Three dialogs; cancelled, the step gives false.
  const json dialogs = {{"set", {{"Command", "Dialogs"}}}, {"call", "execute"}, {"expect", false}};
  struct Case {
    const char* what;
    json scenario;
    int status;
    std::size_t dialogs;  // asked before the run ended
    std::size_t lines;    // logged: one per cancel the plug-in saw
    bool stopped;
  };
  // With no answer the run stops at the first dialog. Three allowed cancels cover the three
  // Dialogs prompts. Two cancels let AskAgain log twice and then stop on its third prompt. An
  // answer scripted for the file dialog does not serve the integer dialog.
  const Case cases[] = {
      {"no answer", {{"steps", json::array({askAgain})}}, 1, 1, 0, true},
      {"three cancels allowed for three dialogs",
       {{"host", {{"cancel_unscripted", 3}}}, {"steps", json::array({dialogs})}},
       0,
       3,
       0,
       false},
      {"two cancels allowed, no answer",
       {{"host", {{"cancel_unscripted", 2}}}, {"steps", json::array({askAgain})}},
       1,
       3,
       2,
       true},
      {"answer for another dialog",
       {{"dialogs", json::array({{{"call", "zrGetOpenFileName"}, {"answer", "a.ctc"}}})},
        {"steps", json::array({askAgain})}},
       1,
       1,
       0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the previous case's transcript lets the is_object check below prove that this run
    // wrote its own.
    fs::remove(folder_ / "transcript.json");
    json t;
    std::string output;
    ASSERT_EQ(run(c.scenario, &t, &output), c.status) << output;
    ASSERT_TRUE(t.is_object()) << output;
    EXPECT_EQ(t["dialogs"].size(), c.dialogs);
    EXPECT_EQ(t["log"].size(), c.lines);
    ASSERT_EQ(t["steps"].size(), 1u);
    // A run that ended normally: every dialog was cancelled, the step met its false expectation,
    // and there were no errors.
    if (!c.stopped) {
      EXPECT_EQ(t["steps"][0]["met"], true);
      EXPECT_TRUE(t["errors"].empty()) << t["errors"].dump();
      for (const auto& d : t["dialogs"]) EXPECT_EQ(d["answer"], "cancelled");
      continue;
    }
    // A stopped step has no result. The last dialog records where the run stopped, and both the
    // transcript and the output name the unexpected call and its text.
    EXPECT_TRUE(t["steps"][0]["result"].is_null());
    EXPECT_EQ(t["dialogs"].back()["texts"][0], "Number of lags:");
    EXPECT_EQ(t["dialogs"].back()["answer"], "none: the run stopped here");
    EXPECT_NE(t["steps"][0]["stopped"].get<std::string>().find(
                  "unexpected dialog zrGetIntegerInput \"Number of lags:\""),
              std::string::npos);
    EXPECT_NE(output.find("run error: unexpected dialog zrGetIntegerInput \"Number of lags:\""),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("run error: the run stopped in steps[0] (execute)"), std::string::npos)
        << output;
    EXPECT_NE(output.find("run FAILED"), std::string::npos) << output;
    EXPECT_EQ(t["ok"], false);
  }
}

// A plug-in that sets a parameter per line of a long table: the transcript keeps the first
// events and counts the rest, and still holds the last value.
TEST_F(Runner, ParameterWritesAreKeptInBoundedMemory) {
  constexpr int kLines = 50000;
  const json scenario = {
      {"parameters", {{"Lines", kLines}}},
      {"steps",
       json::array({{{"set", {{"Command", "SetMany"}}}, {"call", "execute"}, {"expect", true}}})}};
  json t;
  std::string output;
  ASSERT_EQ(run(scenario, &t, &output), 0) << output;
  // 50000 sets plus the two reads make 50002 events: 10000 are kept and 40002 are only counted.
  const std::size_t events = kLines + 2;  // "Command" and "Lines" read first
  ASSERT_EQ(t["parameters"].size(), 10000u);
  EXPECT_EQ(t["parameters_not_kept"], events - 10000);
  // Entries 0 and 1 are the reads, so entry i for i >= 2 is the set of value i - 1; the last kept
  // entry, 9999, therefore holds 9998.
  EXPECT_EQ(t["parameters"][2]["value"], "1");
  EXPECT_EQ(t["parameters"][9999]["value"], "9998");
  // parameter_values keeps each name's final value even when its event was not kept: the last Line
  // written is 50000.
  EXPECT_EQ(t["parameter_values"]["int"]["Line"], std::to_string(kLines));
  EXPECT_EQ(t["parameter_values"]["string"]["Command"], "SetMany");
}

// Each kind of scenario mistake is one setup error naming the key and the value; nothing runs.
TEST_F(Runner, ScenarioMistakesAreSetupErrorsNamingKeyAndValue) {
  // A plain file where a folder is expected makes "file.txt/sub" fail with "Not a directory" in
  // the last case.
  std::ofstream(folder_ / "file.txt") << "not a folder";
  // The message shows the work folder both as written and resolved against the run's folder.
  const std::string sub = (folder_ / "file.txt" / "sub").string();
  struct Case {
    const char* what;
    json scenario;
    std::string message;
  };
  const json execute = {{"call", "execute"}};
  // clang-format off
  const Case cases[] = {
    {"version of the wrong type",   {{"host", {{"version", 3}}}},
     "host.version: must be a version like \"3.0.0\", not 3"},
    {"version of the wrong form",   {{"host", {{"version", "3.0"}}}},
     "host.version: must be a version like \"3.0.0\", not \"3.0\""},
    {"work folder not a text",      {{"host", {{"workdir", 5}}}},
     "host.workdir: must be a text, not 5"},
    {"hidden name not a text",      {{"host", {{"hide", json::array({"zrA", 2})}}}},
     "host.hide[1]: must be a text, not 2"},
    {"expectation not a boolean",   {{"steps", json::array({{{"call", "execute"}, {"expect", "yes"}}})}},
     "steps[0].expect: must be true or false, not \"yes\""},
    {"unknown step call",           {{"steps", json::array({execute, {{"call", "run"}}})}},
     "steps[1].call: must be \"initPlugin\" or \"execute\", not \"run\""},
    {"step without a call",         {{"steps", json::array({{{"expect", true}}})}},
     "steps[0]: \"call\" is missing"},
    {"dialog without an answer",    {{"dialogs", json::array({{{"call", "zrGetOpenFileName"}}})}},
     "dialogs[0]: \"answer\" is missing"},
    {"answer of the wrong type",    {{"dialogs", json::array({{{"call", "zrGetIntegerInput"}, {"answer", json::array({1})}}})}},
     "dialogs[0].answer: must be null, a number or a text, not [1]"},
    {"non-numeric index",           {{"dialog_parameters", {{"int", {{"first", 1}}}}}},
     "dialog_parameters.int: \"first\" is not an index (a whole number from 0 to 2147483647)"},
    {"negative index",              {{"dialog_parameters", {{"string", {{"-1", "x"}}}}}},
     "dialog_parameters.string: \"-1\" is not an index (a whole number from 0 to 2147483647)"},
    {"integer out of range",        {{"dialog_parameters", {{"int", {{"0", 3000000000LL}}}}}},
     "dialog_parameters.int.0: must be a whole number from -2147483648 to 2147483647, not 3000000000"},
    {"fraction for an integer",     {{"dialog_parameters", {{"int", {{"0", 1.5}}}}}},
     "dialog_parameters.int.0: must be a whole number, not 1.5"},
    {"float out of range",          {{"dialog_parameters", {{"float", {{"2", 1e300}}}}}},
     "dialog_parameters.float.2: must be a number within the range of a float, not 1e+300"},
    {"named integer out of range",  {{"parameters", {{"Count", -3000000000LL}}}},
     "parameters.Count: must be a whole number from -2147483648 to 2147483647, not -3000000000"},
    {"parameter of the wrong type", {{"steps", json::array({{{"call", "execute"}, {"set", {{"Command", true}}}}})}},
     "steps[0].set.Command: must be a text or a number, not true"},
    {"too many cancels",            {{"host", {{"cancel_unscripted", 101}}}},
     "host.cancel_unscripted: must be a whole number from 0 to 100, not 101"},
    {"negative cancels",            {{"host", {{"cancel_unscripted", -1}}}},
     "host.cancel_unscripted: must be a whole number from 0 to 100, not -1"},
    {"misspelt key",                {{"stepz", json::array()}},
     "scenario: unknown key \"stepz\""},
    {"misspelt inner key",          {{"host", {{"verison", "3.0.0"}}}},
     "host: unknown key \"verison\""},
    {"not an object",               json::array({1, 2}),
     "scenario: must be an object, not [1,2]"},
    {"work folder not creatable",   {{"host", {{"workdir", "file.txt/sub"}}}},
     "host.workdir: cannot create or enter \"file.txt/sub\" (" + sub + "): Not a directory"},
  };
  // clang-format on
  const std::string scenarioFile = (folder_ / "scenario.json").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json t;
    std::string output;
    // Each mistake on its own is a setup error: status 2, exactly one output line prefixed with
    // the program and the scenario's path, and a transcript that is still written and marked not
    // ok.
    EXPECT_EQ(run(c.scenario, &t, &output), 2) << output;
    EXPECT_EQ(output, "zrhost: " + scenarioFile + ": " + c.message + "\n");
    EXPECT_EQ(t["ok"], false);
  }
}

TEST_F(Runner, EveryProblemOfAScenarioIsListed) {
  json t;
  std::string output;
  // Two independent problems in one scenario are both reported, each on its own line, in the order
  // the test pins.
  EXPECT_EQ(run({{"host", {{"version", "3"}}}, {"stepz", 1}}, &t, &output), 2);
  const std::string prefix = "zrhost: " + (folder_ / "scenario.json").string() + ": ";
  EXPECT_EQ(output, prefix + "host.version: must be a version like \"3.0.0\", not \"3\"\n" +
                        prefix + "scenario: unknown key \"stepz\"\n");
}

// Command-line mistakes and a module that cannot be loaded: one line, first and alone, status 2.
TEST_F(Runner, CommandMistakesGiveOneLineAndStatusTwo) {
  // A scenario valid enough to read, for the cases that get past the module and argument checks.
  std::ofstream(folder_ / "scenario.json")
      << R"({"dialogs": [{"call": "zrGetOpenFileName", "answer": null}],
             "steps": [{"call": "execute", "expect": true}]})";
  // The loader rejects this file with "invalid ELF header", the message the text.so case expects.
  std::ofstream(folder_ / "text.so") << std::string(100, 'x');  // longer than an ELF header
  const std::string zrhost = zrtest::ShellQuote(ZRHOST_PROGRAM);
  const std::string probe = std::string(ZR_PROBES_DIR) + "/probe_b.so";
  // Bare module names are reported with this folder in front, the folder RunProgram starts zrhost
  // in.
  const std::string here = folder_.string();
  struct Case {
    std::string args, firstLine;
    int status;
  };
  const Case cases[] = {
      {"bogus", "zrhost: unknown command 'bogus'; use info or run", 2},
      {"", "zrhost: A subcommand is required (see zrhost --help)", 2},
      {"info nothere.so",
       "zrhost: cannot load module " + here +
           "/nothere.so: cannot open shared object file: No such file or directory",
       2},
      {"info text.so", "zrhost: cannot load module " + here + "/text.so: invalid ELF header", 2},
      {"run --module nothere.so --scenario scenario.json",
       "zrhost: cannot load module " + here +
           "/nothere.so: cannot open shared object file: No such file or directory",
       2},
      {"run --scenario scenario.json", "zrhost: --module is required (see zrhost --help)", 2},
      {"run --module " + probe + " --scenario missing.json",
       "zrhost: cannot read scenario missing.json: No such file or directory", 2},
      {"run --module " + probe + " --scenario scenario.json --transcript no/t.json",
       "zrhost: cannot write transcript no/t.json: No such file or directory", 2},
      {"run --module " + probe + " --scenario scenario.json --plots text.so/plots",
       "zrhost: cannot make plots folder text.so/plots: Not a directory", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const zrtest::ProgramRun run = zrtest::RunProgram(zrhost + " " + c.args, folder_);
    EXPECT_EQ(run.status, c.status);
    // Each mistake is one line on standard error and nothing on standard output.
    EXPECT_EQ(run.err, c.firstLine + "\n");
    EXPECT_EQ(run.out, "");
  }
}

// `info` takes a bare file name from the current folder, as `run` does, and names it once.
TEST_F(Runner, InfoTakesABareNameFromTheCurrentFolder) {
  // A copy in the run folder lets `info` be given a bare name.
  fs::copy_file(std::string(ZR_PROBES_DIR) + "/probe_b.so", folder_ / "probe_b.so");
  const zrtest::ProgramRun run =
      zrtest::RunProgram(zrtest::ShellQuote(ZRHOST_PROGRAM) + " info probe_b.so", folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  // The first output line names the module by its full path, built from the bare name and the
  // current folder.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "module: " + (folder_ / "probe_b.so").string());
  EXPECT_NE(run.out.find("Probe plug-in (name set B)"), std::string::npos) << run.out;
}

// A scenario cannot know how the plug-in reads a named number: written as 700 or 40.0 it reads
// the same as an int and as a float; a fraction reads as the float and leaves the int unset
// (the neutral 0, marked unset in the transcript), never a truncated value.
TEST_F(Runner, ANamedNumberServesTheIntAndTheFloatReading) {
  // 40.0 is a JSON float with no fraction and must still read as the int 40; 0.5 leaves the int
  // reading at 0 and marked unset.
  struct Case {
    json number;
    bool intSet;
    std::string asInt, asFloat;
  } cases[] = {{700, true, "700", "700"},
               {40.0, true, "40", "40"},
               {-3, true, "-3", "-3"},
               {0.5, false, "0", "0.5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number.dump());
    json scenario = {
        {"host", {{"version", "3.0.0"}, {"workdir", "work"}}},
        {"steps", json::array({{{"call", "initPlugin"}, {"expect", true}},
                               {{"set", {{"Command", "ReadNumber"}, {"Number", c.number}}},
                                {"call", "execute"},
                                {"expect", true}}})}};
    json t;
    std::string output;
    ASSERT_EQ(run(scenario, &t, &output), 0) << output;
    std::map<std::string, json> read, written;
    for (const auto& p : t["parameters"]) {
      // For each kind, int and float, the last get of Number is kept.
      if (p["op"] == "get" && p["name"] == "Number") read[p["kind"].get<std::string>()] = p;
      // The last value set for each parameter name.
      if (p["op"] == "set") written[p["name"].get<std::string>()] = p["value"];
    }
    // The plug-in must have read Number both ways; a missing kind would make the checks below read
    // default-constructed entries.
    ASSERT_TRUE(read.count("int") && read.count("float")) << t["parameters"].dump();
    EXPECT_EQ(read["int"]["value"], c.asInt) << t["parameters"].dump();
    EXPECT_EQ(read["float"]["value"], c.asFloat) << t["parameters"].dump();
    EXPECT_EQ(read["float"]["was_set"], true) << t["parameters"].dump();
    EXPECT_EQ(read["int"]["was_set"], c.intSet) << t["parameters"].dump();
    // ReadInt is the int the plug-in wrote back, so it must match the int the host handed it.
    EXPECT_EQ(written["ReadInt"], c.asInt);
  }
}

TEST_F(Runner, RunHelpPointsToTheScenarioFormatAndTheExitStatuses) {
  const zrtest::ProgramRun run =
      zrtest::RunProgram(zrtest::ShellQuote(ZRHOST_PROGRAM) + " run --help", folder_);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("README.md, \"Running a plug-in headless\""), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("2 a setup error"), std::string::npos) << run.out;
}

TEST_F(Runner, OldHostTranscriptShowsTheRefusal) {
  json scenario = {
      {"host", {{"version", "1.99.99"}}},
      {"steps",
       json::array({{{"set", {{"Command", "Greet"}}}, {"call", "execute"}, {"expect", false}}})}};
  json t;
  EXPECT_EQ(run(scenario, &t), 0);
  // With a host older than the plug-in accepts, one refusal box names the lowest version it needs,
  // and the plug-in logs nothing.
  EXPECT_EQ(
      t["message_boxes"],
      json::array({"Can not execute this plugin - TalvoroZR version 2.6.0 or higher required."}));
  EXPECT_TRUE(t["log"].empty());
}

// A .npy file of unsigned bytes, shape (z, y, x), built byte by byte.
zrtest::Bytes vmrNpy(int z, int y, int x) {
  // Builds NPY version 1.0: six magic bytes, two version bytes and a two-byte length make 10
  // bytes, and spaces are added until 10 plus the header plus its newline is a multiple of 64; a
  // 70-character text gets 47 spaces, since 10 + 117 + 1 = 128.
  std::string header = "{'descr': '|u1', 'fortran_order': False, 'shape': (" + std::to_string(z) +
                       ", " + std::to_string(y) + ", " + std::to_string(x) + "), }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  zrtest::ByteWriter w;
  w.U8(0x93).Text("NUMPY", 5).U8(1).U8(0).U16(header.size()).Text(header, header.size());
  // Voxels are in (z, y, x) order with x fastest, and each byte differs from its neighbour's, so a
  // byte-for-byte comparison of an export catches reordering.
  for (int i = 0; i < x * y * z; ++i) w.U8((i * 37 + 11) & 0xff);
  return w.bytes();
}

class RunnerDocuments : public Runner {
 protected:
  // Each test of this fixture starts with a 4 x 5 x 6 VMR array and a volume protocol of two
  // conditions, Rest 1-10 and Task 11-20, in the folder its scenarios name as workdir.
  void SetUp() override {
    fs::create_directories(folder_ / "work");
    zrtest::WriteFileBytes(folder_ / "work" / "anat.npy", vmrNpy(4, 5, 6));
    zrtest::WriteFileText(folder_ / "work" / "run.prt",
                          "\nResolutionOfTime:   Volumes\n\nExperiment:         run\n\n"
                          "NrOfConditions:     2\n\nRest\n1\n   1   10\n\nTask\n1\n  11   20\n");
  }

  // The document list is always an SRF followed by the given VMR, so the VMR is document 1. The
  // steps run in order: initialise, run the Documents command that loads regions.zrc and run.prt,
  // export the VMR to out.npy, then any extra steps.
  json scenario(const json& vmr, const json& extraSteps = json::array()) {
    json steps = json::array(
        {{{"call", "initPlugin"}, {"expect", true}},
         {{"set", {{"Command", "Documents"}, {"VOIFile", "regions.zrc"}, {"PRTFile", "run.prt"}}},
          {"call", "execute"},
          {"expect", true}},
         {{"export", {{"what", "vmr"}, {"to", "out.npy"}}}}});
    for (const auto& step : extraSteps) steps.push_back(step);
    // The host makes regions.zrc from this fixture entry: two VOIs in reference space 3, one of
    // them empty.
    return {
        {"host", {{"workdir", "work"}}},
        {"files",
         json::array({{{"path", "regions.zrc"},
                       {"kind", "VOI set"},
                       {"reference_space", 3},
                       {"vois", json::array({{{"name", "V1"}, {"voxels", {{1, 2, 3}, {4, 5, 6}}}},
                                             {{"name", "empty"}, {"voxels", json::array()}}})}}})},
        {"documents", json::array({{{"type", "SRF"}, {"name", "lh.srf"}}, vmr})},
        {"steps", steps}};
  }
};

// A VMR made from an .npy array shows its dimensions to the plug-in and comes back out unchanged,
// while the VOI file and protocol load through the host calls.
TEST_F(RunnerDocuments, AVMRFromNpyVOIsAndAProtocolOpenedAndTheVMRExported) {
  json t;
  std::string output;
  const json vmr = {{"type", "VMR"},
                    {"name", "anat.vmr"},
                    {"npy", "anat.npy"},
                    {"voxel_size", {1, 1, 1.5}},
                    {"cross", {2, 3, 1}}};
  ASSERT_EQ(run(scenario(vmr), &t, &output), 0) << output;
  // The probe reports x, y, z, the reverse of the array's (z, y, x) shape.
  EXPECT_NE(output.find("// Probe> VMR 6 x 5 x 4"), std::string::npos) << output;
  EXPECT_NE(output.find("// Probe> VOIs 2"), std::string::npos) << output;
  EXPECT_NE(output.find("// Probe> Conditions 2"), std::string::npos) << output;
  // The exported VMR must equal, byte for byte, the .npy it was made from.
  EXPECT_EQ(zrtest::ReadFileBytes(folder_ / "work" / "out.npy"),
            zrtest::ReadFileBytes(folder_ / "work" / "anat.npy"));

  const std::string work = fs::weakly_canonical(folder_ / "work").string();
  const json& workspace = t["documents"]["workspace"];
  ASSERT_EQ(workspace.size(), 2u);
  EXPECT_EQ(workspace[0]["type"], "SRF");
  // Document names are resolved to full paths in the work folder.
  EXPECT_EQ(workspace[1]["name"], work + "/anat.vmr");
  EXPECT_EQ(workspace[1]["dims"], json::array({6, 5, 4}));
  EXPECT_EQ(workspace[1]["cross"], json::array({2, 3, 1}));
  // The last document added is current, and the SRF at index 0 is the mesh.
  EXPECT_EQ(t["documents"]["current"], 1);
  EXPECT_EQ(t["documents"]["mesh"], 0);
  std::vector<std::string> calls;
  for (const auto& call : t["document_calls"])
    calls.push_back(call["call"].get<std::string>() + " " + call["texts"].dump() + " " +
                    call["result"].dump());
  // The Documents command's host calls come in this order: load the VOIs, clear the protocol, then
  // load it; each returns 1.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"zrLoadVOIs [\"regions.zrc\"] 1", "zrClearProtocol [] 1",
                                      "zrLoadProtocol [\"run.prt\"] 1"}));
  // Step 2 is the VMR export.
  EXPECT_EQ(t["steps"][2]["result"], true);
  EXPECT_TRUE(t["errors"].empty()) << t["errors"].dump();
}

// Shows which document mistakes stop the run before it starts (status 2) and which ones fail a
// step while it runs (status 1).
TEST_F(RunnerDocuments, BadDocumentsAreSetupErrors) {
  // The file starts with the NPY magic but holds no valid header after it.
  zrtest::WriteFileText(folder_ / "work" / "broken.npy", "\x93NUMPY but not really");
  // Documents that cannot be set up stop the run before it starts (exit 2, "setup_errors");
  // a document step that cannot be done is an error of the run (exit 1, "errors").
  struct Case {
    const char* what;
    json vmr;
    json steps;
    int status;
    const char* error;
  };
  const json fine = {{"type", "VMR"}, {"npy", "anat.npy"}};
  const Case cases[] = {
      {"an unknown document key",
       {{"type", "VMR"}, {"npy", "anat.npy"}, {"colour", 3}},
       json::array(),
       2,
       "document: unknown key \"colour\""},
      {"an unreadable .npy",
       {{"type", "VMR"}, {"npy", "broken.npy"}},
       json::array(),
       2,
       "broken.npy"},
      {"a missing .npy", {{"type", "VMR"}, {"npy", "absent.npy"}}, json::array(), 2, "absent.npy"},
      {"a type that is not text",
       {{"type", json::array({4, 4, 4})}},
       json::array(),
       2,
       "document: \"type\" must be text"},
      {"a VMR whose values are a number",
       {{"type", "VMR"}, {"npy", 5}},
       json::array(),
       2,
       "document: \"npy\" must be text"},
      {"an SRF whose vertices are a list",
       {{"type", "SRF"}, {"vertices", json::array({1})}},
       json::array(),
       2,
       "document: \"vertices\" must be text"},
      {"vertices on a VMR",
       {{"type", "VMR"}, {"vertices", "v.npy"}},
       json::array(),
       2,
       "keys that belong to another type"},
      {"a bad current step", fine, json::array({{{"current", 9}}}), 1, "no document 9"},
      {"an export of nothing", fine,
       json::array({{{"export", {{"what", "voi:5"}, {"to", "v.npy"}}}}}), 1, "no such VOI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json t;
    std::string output;
    EXPECT_EQ(run(scenario(c.vmr, c.steps), &t, &output), c.status) << output;
    std::string errors;
    // Setup failures are listed under setup_errors and failures of a running step under errors;
    // the expected text only has to appear in the list that matches the status.
    for (const auto& e : t[c.status == 2 ? "setup_errors" : "errors"])
      errors += e.get<std::string>() + "\n";
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
  // The scenario's own keys for documents are checked with the others.
  json t;
  json wrongType = scenario(fine);
  // A top-level key the scenario builder does not set: it is checked with the scenario's other
  // keys and reported alone.
  wrongType["current"] = "first";
  EXPECT_EQ(run(wrongType, &t), 2);
  ASSERT_EQ(t["setup_errors"].size(), 1u) << t.dump();
  EXPECT_NE(t["setup_errors"][0].get<std::string>().find(
                "current: must be a whole number, not \"first\""),
            std::string::npos)
      << t.dump();
}

// POI and surface-map fixtures that cannot be made or loaded stop the run before it starts;
// an export of a map that is not there is an error of the run.
TEST_F(RunnerDocuments, BadPOIAndSurfaceMapFixturesAreSetupErrors) {
  // Two named maps of two values each.
  const json maps = {
      {"path", "maps.zrc"}, {"kind", "smp"}, {"names", {"a", "b"}}, {"maps", {{1, 2}, {3, 4}}}};
  // An SRF made without vertices, so it has 0 of them.
  const json mesh = {{"type", "SRF"}, {"name", "lh.srf"}};
  struct Case {
    const char* what;
    json files, document, extra;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"POIs named by a number",
       json::array(),
       mesh,
       {{"pois", 5}},
       2,
       "pois: must be a text, not 5"},
      {"POI vertices that are not whole numbers",
       json::array({{{"path", "p.zrc"},
                     {"kind", "pois"},
                     {"pois", {{{"name", "P"}, {"vertices", {1.5}}}}}}}),
       mesh, json::object(), 2, "POI \"P\" vertices must hold whole numbers"},
      {"a POI key misspelt",
       json::array({{{"path", "p.zrc"}, {"kind", "pois"}, {"pois", {{{"nme", "P"}}}}}}), mesh,
       json::object(), 2, "POI: unknown key \"nme\""},
      {"missing POIs", json::array(), mesh, {{"pois", "absent.zrc"}}, 2, "POIs: "},
      {"fewer maps than names",
       json::array(
           {{{"path", "m.zrc"}, {"kind", "smp"}, {"names", {"a", "b"}}, {"maps", {{1, 2}}}}}),
       mesh, json::object(), 2, "one list per name"},
      {"maps that do not fit the mesh",
       json::array({maps}),
       {{"type", "SRF"}, {"smps", "maps.zrc"}},
       json::object(),
       2,
       "maps of 2 vertices do not fit a mesh of 0"},
      {"surface maps on a VMR",
       json::array({maps}),
       {{"type", "VMR"}, {"smps", "maps.zrc"}},
       json::object(),
       2,
       "keys that belong to another type"},
      {"an export of a map that is not there",
       json::array({maps}),
       mesh,
       {{"steps", {{{"export", {{"what", "smp:0"}, {"to", "m.npy"}}}}}}},
       1,
       "no surface maps on the current mesh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json scenario = {{"host", {{"workdir", "work"}}},
                     {"files", c.files},
                     {"documents", json::array({c.document})}};
    // The extra keys are merged at the top level, adding pois or replacing the steps.
    scenario.update(c.extra);
    json t;
    std::string output;
    EXPECT_EQ(run(scenario, &t, &output), c.status) << output;
    std::string errors;
    for (const auto& e : t[c.status == 2 ? "setup_errors" : "errors"])
      errors += e.get<std::string>() + "\n";
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
}

// The fail list makes chosen host functions fail on cue, and the transcript records each failure
// with the call count at which it happened.
TEST_F(RunnerDocuments, AFailureListedHostFunctionFailsAndTheTranscriptShowsIt) {
  // zrCreateNRVMPsForCurrentVMR fails on its first call; the {call, after: 1} entry lets
  // zrGetIntParameter succeed once and fail on its second call, recorded as call_number 2.
  json s = {{"host",
             {{"workdir", "work"},
              {"fail", json::array({"zrCreateNRVMPsForCurrentVMR",
                                    {{"call", "zrGetIntParameter"}, {"after", 1}}})}}},
            {"documents", json::array({{{"type", "VMR"}, {"npy", "anat.npy"}}})},
            {"parameters", {{"Command", "Maps"}, {"Maps", 3}, {"TimePoints", 5}, {"Extras", 2}}},
            {"steps", json::array({{{"call", "execute"}, {"expect", false}}})}};
  json t;
  std::string output;
  // The scenario expects execute to give false and it does, so the run exits 0 with no errors; the
  // failures appear under host_failures in the order they were met.
  ASSERT_EQ(run(s, &t, &output), 0) << output;
  // The map creation failed, so the probe reports 0 maps created.
  EXPECT_EQ(t["log"], json::array({"// Probe> Maps created 0"}));
  EXPECT_EQ(t["host_failures"], json::parse(R"([{"call": "zrGetIntParameter", "call_number": 2},
                            {"call": "zrCreateNRVMPsForCurrentVMR", "call_number": 1}])"));
  EXPECT_TRUE(t["errors"].empty()) << t["errors"].dump();

  // Entries that name no host function, or are neither a name nor a {call, after} object,
  // stop the run before it starts.
  const std::pair<json, const char*> bad[] = {
      {json::array({"zrCreateNRVMPs"}), "\"zrCreateNRVMPs\" is not a host function"},
      {json::array({7}), "host.fail[0]: must be a host function name"},
      {json::array({{{"after", 2}}}), "host.fail[0]: \"call\" is missing"},
      {json::array({{{"call", "zrLoadProtocol"}, {"after", -3}}}), "must not be negative"},
      {"zrLoadProtocol", "host.fail: must be a list of host function names"},
  };
  for (const auto& [entries, error] : bad) {
    SCOPED_TRACE(entries.dump());
    // Each bad entry replaces the fail list in the same, otherwise valid, scenario.
    s["host"]["fail"] = entries;
    EXPECT_EQ(run(s, &t, &output), 2) << output;
    ASSERT_EQ(t["setup_errors"].size(), 1u) << t.dump();
    EXPECT_NE(t["setup_errors"][0].get<std::string>().find(error), std::string::npos)
        << t["setup_errors"][0];
  }
}

// A .npy file built byte by byte: the element type, the shape and the raw elements.
zrtest::Bytes npy(const std::string& descr, const std::vector<int>& shape,
                  const zrtest::Bytes& data) {
  std::string dims;
  // Every dimension is followed by ", ", so a one-axis shape reads "(n, )", a valid Python
  // one-element tuple, and longer shapes carry a trailing comma that Python tuple syntax allows.
  for (int n : shape) dims += std::to_string(n) + ", ";
  std::string header =
      "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" + dims + "), }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  zrtest::ByteWriter w;
  w.U8(0x93).Text("NUMPY", 5).U8(1).U8(0).U16(header.size()).Text(header, header.size());
  // The raw elements follow the header unchanged; the caller supplies them in the declared type
  // and in C order.
  w.Append(data);
  return w.bytes();
}

// A VTC and a volume-map set are made from arrays, linked to the VMR, exported back, and checked
// against their arrays and a VTC header built independently.
TEST_F(RunnerDocuments, AVTCAndAMapSetFromNpyAreLinkedLoadedAndExported) {
  zrtest::ByteWriter vtcValues, mapValues;
  // 48 floats, from -3 in steps of 0.5, for the shape (z, y, x, volumes) = (2, 2, 3, 4).
  for (int i = 0; i < 2 * 2 * 3 * 4; ++i) vtcValues.F32(0.5f * i - 3.0f);  // (2, 2, 3, 4)
  for (int i = 0; i < 2 * 8; ++i) mapValues.F32(float(i));                 // (2, 2, 2, 2)
  zrtest::WriteFileBytes(folder_ / "work" / "vtc.npy", npy("<f4", {2, 2, 3, 4}, vtcValues.bytes()));
  zrtest::WriteFileBytes(folder_ / "work" / "maps.npy",
                         npy("<f4", {2, 2, 2, 2}, mapValues.bytes()));
  // 12 zeroed 16-bit values of shape (2, 2, 3): three axes instead of the four a VTC needs.
  zrtest::WriteFileBytes(folder_ / "work" / "words.npy", npy("<u2", {2, 2, 3}, zrtest::Bytes(24)));
  // At resolution 3 the box spans 9 on x (3 to 12) and 6 on both y and z, that is 3, 2 and 2
  // voxels, matching the array's x, y and z.
  const json vtcFile = {{"path", "run.vtc"},           {"kind", "vtc"},      {"npy", "vtc.npy"},
                        {"box", {3, 12, 6, 12, 0, 6}}, {"resolution", 3},    {"tr", 999.5},
                        {"protocol", "run.prt"},       {"source", "run.fmr"}};
  const json mapFile = {{"path", "set.vmp"},
                        {"kind", "vmp"},
                        {"maps", "maps.npy"},
                        {"names", {"first", "second"}},
                        {"resolution", 2}};
  json s = {
      {"host", {{"workdir", "work"}}},
      {"files", json::array({vtcFile, mapFile})},
      {"documents",
       json::array(
           {{{"type", "VMR"}, {"npy", "anat.npy"}, {"vtc", "run.vtc"}, {"maps", "set.vmp"}}})},
      {"steps", json::array({{{"export", {{"what", "vtc"}, {"to", "vtc_out.npy"}}}},
                             {{"export", {{"what", "vmp"}, {"to", "maps_out.npy"}}}}})}};
  json t;
  std::string output;
  ASSERT_EQ(run(s, &t, &output), 0) << output;
  // The VTC's data and the maps come back as they went in; the VTC was written as version 3.
  const zrtest::Bytes vtcNpy = zrtest::ReadFileBytes(folder_ / "work" / "vtc_out.npy");
  // An exported .npy holds its header and then the data, so only its last bytes are compared with
  // the values that were written.
  ASSERT_GE(vtcNpy.size(), vtcValues.size());
  EXPECT_TRUE(std::equal(vtcValues.bytes().begin(), vtcValues.bytes().end(),
                         vtcNpy.end() - vtcValues.size()));
  const zrtest::Bytes mapsNpy = zrtest::ReadFileBytes(folder_ / "work" / "maps_out.npy");
  EXPECT_TRUE(std::equal(mapValues.bytes().begin(), mapValues.bytes().end(),
                         mapsNpy.end() - mapValues.size()));
  // The VTC on disk must be a version 3 header built from the same fields followed by the floats
  // as given; its 4 volumes come from the array's last axis.
  zrtest::VtcLayout layout;
  layout.source = "run.fmr";
  layout.protocols = 1;
  layout.protocol = "run.prt";
  layout.volumes = 4;
  layout.resolution = 3;
  const int box[] = {3, 12, 6, 12, 0, 6};
  std::copy(box, box + 6, layout.box);
  layout.tr = 999.5f;
  zrtest::ByteWriter expected = zrtest::VtcHeader(layout);
  expected.Append(vtcValues.bytes());
  EXPECT_EQ(zrtest::ReadFileBytes(folder_ / "work" / "run.vtc"), expected.bytes());
  EXPECT_TRUE(t["errors"].empty()) << t["errors"].dump();

  // Entries the host cannot make or read stop the run before it starts.
  const std::pair<json, const char*> bad[] = {
      {{{"box", {0, 12, 6, 12, 0, 6}}}, "do not hold the array's 3 voxels along axis x"},
      {{{"npy", "anat.npy"}}, "(z, y, x, volumes) of <f4, <u2 or <i2"},
      {{{"npy", "words.npy"}}, "(z, y, x, volumes) of <f4, <u2 or <i2"},
      {{{"resolution", "three"}}, "\"resolution\" must be a number"},
      {{{"colour", 1}}, "file: unknown key \"colour\""},
      {{{"kind", "vtx"}}, "the kind \"VOI set\", \"vtc\", \"vmp\""},
  };
  // In the first bad change, x from 0 to 12 at resolution 3 spans 4 voxels, not the array's 3;
  // anat.npy and words.npy have three axes where four are needed.
  for (const auto& [change, error] : bad) {
    SCOPED_TRACE(change.dump());
    json broken = s;
    // Each change is merged into the VTC entry, files[0], of an otherwise valid scenario.
    broken["files"][0].update(change);
    EXPECT_EQ(run(broken, &t, &output), 2) << output;
    std::string errors;
    for (const auto& e : t["setup_errors"]) errors += e.get<std::string>() + "\n";
    EXPECT_NE(errors.find(error), std::string::npos) << errors;
  }
  const std::pair<json, const char*> badMaps[] = {
      {{{"names", {"only one"}}}, "1 names for 2 maps"},
      {{{"time_courses", "vtc.npy"}}, "2-dimensional array of <f4"},
  };
  for (const auto& [change, error] : badMaps) {
    SCOPED_TRACE(change.dump());
    json broken = s;
    // These changes go to the map set entry, files[1]: one name for two maps, or a
    // four-dimensional array where a two-dimensional one is needed.
    broken["files"][1].update(change);
    EXPECT_EQ(run(broken, &t, &output), 2) << output;
    std::string errors;
    for (const auto& e : t["setup_errors"]) errors += e.get<std::string>() + "\n";
    EXPECT_NE(errors.find(error), std::string::npos) << errors;
  }
}

// FMR and DMR entries, their fixture kinds and the map setting: mistakes name what is wrong.
TEST_F(RunnerDocuments, BadSliceSeriesEntriesAreSetupErrors) {
  struct Case {
    const char* what;
    json file;      // a fixture entry, or null
    json document;  // a document entry
    json steps;
    int status;
    const char* error;
  };
  const json fine = {{"type", "VMR"}, {"npy", "anat.npy"}};
  const Case cases[] = {
      {"an unknown FMR key",
       nullptr,
       {{"type", "FMR"}, {"fmr", "a.fmr"}, {"colour", 1}},
       json::array(),
       2,
       "FMR document: unknown key \"colour\""},
      {"a file and values at once",
       nullptr,
       {{"type", "FMR"}, {"fmr", "a.fmr"}, {"npy", "v.npy"}},
       json::array(),
       2,
       "\"npy\" belongs to a document made from values"},
      {"an FMR file that is not there",
       nullptr,
       {{"type", "FMR"}, {"fmr", "absent.fmr"}},
       json::array(),
       2,
       "absent.fmr"},
      {"maps on a DMR",
       nullptr,
       {{"type", "DMR"}, {"maps", {"a.map"}}},
       json::array(),
       2,
       "only an FMR has \"maps\""},
      {"VMR voxels as an FMR's values",
       nullptr,
       {{"type", "FMR"}, {"npy", "anat.npy"}},
       json::array(),
       2,
       "(volumes, slices, y, x)"},
      {"a map fixture without maps",
       {{"path", "m.map"}, {"kind", "map"}},
       fine,
       json::array(),
       2,
       "needs \"maps\""},
      {"a header that is no object",
       {{"path", "a.fmr"}, {"kind", "fmr"}, {"npy", "anat.npy"}, {"header", 3}},
       fine,
       json::array(),
       2,
       "\"header\" must be an object"},
      {"an export of a map that is not there",
       nullptr,
       {{"type", "FMR"}},
       json::array({{{"export", {{"what", "fmrmap:2:0"}, {"to", "m.npy"}}}}}),
       1,
       "export fmrmap:2:0: no such document data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's document takes the VMR's slot after the SRF.
    json s = scenario(c.document, c.steps);
    // The case's fixture, if any, is added after regions.zrc.
    if (!c.file.is_null()) s["files"].push_back(c.file);
    json t;
    std::string output;
    EXPECT_EQ(run(s, &t, &output), c.status) << output;
    std::string errors;
    for (const auto& e : t[c.status == 2 ? "setup_errors" : "errors"])
      errors += e.get<std::string>() + "\n";
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
  json t;
  json s = scenario(fine);
  s["host"]["fmr_maps_saved"] = "some";
  EXPECT_EQ(run(s, &t), 2);
  // The message sits inside a JSON string in the dump, so its quotes appear escaped.
  EXPECT_NE(t.dump().find("host.fmr_maps_saved: must be \\\"current\\\" or \\\"all\\\""),
            std::string::npos)
      << t.dump();
}

}  // namespace

namespace {
// A mask, a GLM with its design and contrasts, and a design matrix file all come from the
// scenario; the mask is exported back, along with the inverse of X^T X, whose value is known
// exactly.
TEST_F(RunnerDocuments, AMaskAGLMAndADesignMatrixFromTheScenario) {
  zrtest::ByteWriter vtcValues, maskBytes, maps, x, weights;
  for (int i = 0; i < 2 * 2 * 3 * 2; ++i) vtcValues.F32(float(i));   // (2, 2, 3, 2)
  // The mask bytes alternate 0 and 1 and the last is 255, so the exported mask must also keep a
  // value other than 0 and 1.
  for (int i = 0; i < 12; ++i) maskBytes.U8(i == 11 ? 255 : i % 2);  // (2, 2, 3)
  for (int i = 0; i < 6 * 12; ++i) maps.F32(float(i));               // P = 1, p = 1
  // The design X is the column (1, 2), with a single contrast weight of 1.
  x.F32(1).F32(2);                                                   // (2, 1)
  weights.F32(1);                                                    // (1, 1)
  const fs::path work = folder_ / "work";
  zrtest::WriteFileBytes(work / "vtc.npy", npy("<f4", {2, 2, 3, 2}, vtcValues.bytes()));
  zrtest::WriteFileBytes(work / "mask.npy", npy("|u1", {2, 2, 3}, maskBytes.bytes()));
  zrtest::WriteFileBytes(work / "maps.npy", npy("<f4", {6, 2, 2, 3}, maps.bytes()));
  zrtest::WriteFileBytes(work / "x.npy", npy("<f4", {2, 1}, x.bytes()));
  zrtest::WriteFileBytes(work / "c.npy", npy("<f4", {1, 1}, weights.bytes()));
  // The SDM on disk holds the same one predictor over two points as x.npy.
  zrtest::WriteFileText(work / "run.sdm",
                        "NrOfPredictors: 1\nNrOfDataPoints: 2\n\n255 0 0\n\"A\"\n1\n2\n");
  const json box = {3, 12, 6, 12, 0, 6};
  json s = {{"host", {{"workdir", "work"}}},
            {"files", json::array({{{"path", "run.vtc"},
                                    {"kind", "vtc"},
                                    {"npy", "vtc.npy"},
                                    {"box", box},
                                    {"resolution", 3}},
                                   {{"path", "a.msk"},
                                    {"kind", "mask"},
                                    {"npy", "mask.npy"},
                                    {"box", box},
                                    {"resolution", 3}},
                                   {{"path", "a.glm"},
                                    {"kind", "glm"},
                                    {"maps", "maps.npy"},
                                    {"x", "x.npy"},
                                    {"contrasts", "c.npy"},
                                    {"contrast_names", {"A"}},
                                    {"serial_correlation_order", 1},
                                    {"box", box},
                                    {"resolution", 3}}})},
            {"documents", json::array({{{"type", "VMR"},
                                        {"npy", "anat.npy"},
                                        {"vtc", "run.vtc"},
                                        {"mask", "a.msk"},
                                        {"glm", "a.glm"}}})},
            {"design_matrix", "run.sdm"},
            {"steps", json::array({{{"export", {{"what", "mask:0"}, {"to", "mask_out.npy"}}}},
                                   {{"export", {{"what", "glm_inverse:0"}, {"to", "inv.npy"}}}}})}};
  json t;
  std::string output;
  ASSERT_EQ(run(s, &t, &output), 0) << output;
  const zrtest::Bytes mask = zrtest::ReadFileBytes(work / "mask_out.npy");
  ASSERT_GE(mask.size(), 12u);
  EXPECT_TRUE(std::equal(maskBytes.bytes().begin(), maskBytes.bytes().end(), mask.end() - 12));
  // (X^T X)^-1 of X = (1, 2): 1 / 5.
  const zrtest::Bytes inverse = zrtest::ReadFileBytes(work / "inv.npy");
  float value = 0;
  // The 1 x 1 inverse's only element sits in the file's last four bytes.
  std::memcpy(&value, inverse.data() + inverse.size() - 4, 4);
  EXPECT_EQ(value, 0.2f);
  bool attached = false;
  for (const auto& call : t["document_calls"])
    attached = attached || (call["call"] == "attach GLM" && call["note"] == "");
  EXPECT_TRUE(attached) << t["document_calls"].dump();

  const std::pair<json, const char*> bad[] = {
      {{{"design_matrix", "missing.sdm"}}, "design matrix:"},
      {{{"design_matrix", 3}}, "design_matrix: must be a text"},
  };
  for (const auto& [change, error] : bad) {
    SCOPED_TRACE(change.dump());
    json broken = s;
    broken.update(change);
    // Each design-matrix mistake is a setup error whose text appears in the output.
    EXPECT_EQ(run(broken, &t, &output), 2) << output;
    EXPECT_NE(output.find(error), std::string::npos) << output;
  }
  json otherBox = s;
  // The mask's box now starts at x 0 instead of 3: it is still 3 voxels wide but placed elsewhere
  // than the VTC's, and it is refused for that.
  otherBox["files"][1]["box"] = {0, 9, 6, 12, 0, 6};
  EXPECT_EQ(run(otherBox, &t, &output), 2);
  EXPECT_NE(output.find("does not fit the linked VTC's"), std::string::npos) << output;
}
}  // namespace
