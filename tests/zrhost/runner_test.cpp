// zrhost run: a scenario file in, a transcript and an exit status out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "zrtest/support.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

class Runner : public testing::Test {
 protected:
  // Runs zrhost on the scenario; returns its exit status and loads the transcript.
  int run(const json& scenario, json* transcript, std::string* output = nullptr) {
    std::ofstream(folder_ / "scenario.json") << scenario.dump(2);
    const fs::path transcriptFile = folder_ / "transcript.json";
    const fs::path outputFile = folder_ / "output.txt";
    std::string command = std::string("'") + ZRHOST_PROGRAM + "' run --module '" + ZR_PROBES_DIR +
                          "/probe_b.so' --scenario '" + (folder_ / "scenario.json").string() +
                          "' --transcript '" + transcriptFile.string() + "' > '" +
                          outputFile.string() + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(transcriptFile);
    if (in) *transcript = json::parse(in);
    if (output) {
      std::ifstream out(outputFile);
      output->assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  zrtest::TempDir temp_{"zrhost"};
  const fs::path& folder_ = temp_.path();
};

TEST_F(Runner, TranscriptHoldsGettersStepsLogDialogsAndParameters) {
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
  EXPECT_EQ(run(scenario, &t, &output), 0) << output;
  EXPECT_NE(output.find("// Probe> Hello from the probe"), std::string::npos) << output;

  EXPECT_EQ(t["getters"]["getPluginName"], "Probe plug-in (name set B)");
  EXPECT_TRUE(t["getters"]["getRegistrationOfGenericComponentLoader"].is_null());
  ASSERT_EQ(t["steps"].size(), 3u);
  EXPECT_EQ(t["steps"][2]["result"], true);
  EXPECT_EQ(t["steps"][2]["met"], true);
  EXPECT_EQ(t["log"], json::array({"// Probe> Hello from the probe"}));
  ASSERT_EQ(t["dialogs"].size(), 3u);
  EXPECT_EQ(t["dialogs"][0]["answer"], "64");
  EXPECT_EQ(t["dialogs"][1]["texts"][0], "Please select a CTC file...");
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
      {"misspelt key", {{"stepz", json::array()}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json t;
    std::string output;
    EXPECT_EQ(run(c.scenario, &t, &output), c.status) << output;
  }
}

TEST_F(Runner, OldHostTranscriptShowsTheRefusal) {
  json scenario = {
      {"host", {{"version", "1.99.99"}}},
      {"steps",
       json::array({{{"set", {{"Command", "Greet"}}}, {"call", "execute"}, {"expect", false}}})}};
  json t;
  EXPECT_EQ(run(scenario, &t), 0);
  EXPECT_EQ(
      t["message_boxes"],
      json::array({"Can not execute this plugin - TalvoroZR version 2.6.0 or higher required."}));
  EXPECT_TRUE(t["log"].empty());
}

}  // namespace
