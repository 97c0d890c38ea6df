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

// A .npy file of unsigned bytes, shape (z, y, x), built byte by byte.
zrtest::Bytes vmrNpy(int z, int y, int x) {
  std::string header = "{'descr': '|u1', 'fortran_order': False, 'shape': (" + std::to_string(z) +
                       ", " + std::to_string(y) + ", " + std::to_string(x) + "), }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  zrtest::ByteWriter w;
  w.U8(0x93).Text("NUMPY", 5).U8(1).U8(0).U16(header.size()).Text(header, header.size());
  for (int i = 0; i < x * y * z; ++i) w.U8((i * 37 + 11) & 0xff);
  return w.bytes();
}

class RunnerDocuments : public Runner {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "work");
    zrtest::WriteFileBytes(folder_ / "work" / "anat.npy", vmrNpy(4, 5, 6));
    zrtest::WriteFileText(folder_ / "work" / "run.prt",
                          "\nResolutionOfTime:   Volumes\n\nExperiment:         run\n\n"
                          "NrOfConditions:     2\n\nRest\n1\n   1   10\n\nTask\n1\n  11   20\n");
  }

  json scenario(const json& vmr, const json& extraSteps = json::array()) {
    json steps = json::array(
        {{{"call", "initPlugin"}, {"expect", true}},
         {{"set", {{"Command", "Documents"}, {"VOIFile", "regions.zrc"}, {"PRTFile", "run.prt"}}},
          {"call", "execute"},
          {"expect", true}},
         {{"export", {{"what", "vmr"}, {"to", "out.npy"}}}}});
    for (const auto& step : extraSteps) steps.push_back(step);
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

TEST_F(RunnerDocuments, AVMRFromNpyVOIsAndAProtocolOpenedAndTheVMRExported) {
  json t;
  std::string output;
  const json vmr = {{"type", "VMR"},
                    {"name", "anat.vmr"},
                    {"npy", "anat.npy"},
                    {"voxel_size", {1, 1, 1.5}},
                    {"cross", {2, 3, 1}}};
  ASSERT_EQ(run(scenario(vmr), &t, &output), 0) << output;
  EXPECT_NE(output.find("// Probe> VMR 6 x 5 x 4"), std::string::npos) << output;
  EXPECT_NE(output.find("// Probe> VOIs 2"), std::string::npos) << output;
  EXPECT_NE(output.find("// Probe> Conditions 2"), std::string::npos) << output;
  EXPECT_EQ(zrtest::ReadFileBytes(folder_ / "work" / "out.npy"),
            zrtest::ReadFileBytes(folder_ / "work" / "anat.npy"));

  const std::string work = fs::weakly_canonical(folder_ / "work").string();
  const json& workspace = t["documents"]["workspace"];
  ASSERT_EQ(workspace.size(), 2u);
  EXPECT_EQ(workspace[0]["type"], "SRF");
  EXPECT_EQ(workspace[1]["name"], work + "/anat.vmr");
  EXPECT_EQ(workspace[1]["dims"], json::array({6, 5, 4}));
  EXPECT_EQ(workspace[1]["cross"], json::array({2, 3, 1}));
  EXPECT_EQ(t["documents"]["current"], 1);
  EXPECT_EQ(t["documents"]["mesh"], 0);
  std::vector<std::string> calls;
  for (const auto& call : t["document_calls"])
    calls.push_back(call["call"].get<std::string>() + " " + call["texts"].dump() + " " +
                    call["result"].dump());
  EXPECT_EQ(calls,
            (std::vector<std::string>{"zrLoadVOIs [\"regions.zrc\"] 1", "zrClearProtocol [] 1",
                                      "zrLoadProtocol [\"run.prt\"] 1"}));
  EXPECT_EQ(t["steps"][2]["result"], true);
  EXPECT_TRUE(t["errors"].empty()) << t["errors"].dump();
}

TEST_F(RunnerDocuments, BadDocumentsAreSetupErrors) {
  zrtest::WriteFileText(folder_ / "work" / "broken.npy", "\x93NUMPY but not really");
  struct Case {
    const char* what;
    json vmr;
    json steps;
    const char* error;
  };
  const json fine = {{"type", "VMR"}, {"npy", "anat.npy"}};
  const Case cases[] = {
      {"an unknown document key",
       {{"type", "VMR"}, {"npy", "anat.npy"}, {"colour", 3}},
       json::array(),
       "document: unknown key \"colour\""},
      {"an unreadable .npy", {{"type", "VMR"}, {"npy", "broken.npy"}}, json::array(), "broken.npy"},
      {"a missing .npy", {{"type", "VMR"}, {"npy", "absent.npy"}}, json::array(), "absent.npy"},
      {"vertices on a VMR",
       {{"type", "VMR"}, {"vertices", "v.npy"}},
       json::array(),
       "keys that belong to another type"},
      {"a bad current step", fine, json::array({{{"current", 9}}}), "no document 9"},
      {"an export of nothing", fine,
       json::array({{{"export", {{"what", "voi:5"}, {"to", "v.npy"}}}}}), "no such VOI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json t;
    std::string output;
    EXPECT_EQ(run(scenario(c.vmr, c.steps), &t, &output), 1) << output;
    std::string errors;
    for (const auto& e : t["errors"]) errors += e.get<std::string>() + "\n";
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
}

}  // namespace
