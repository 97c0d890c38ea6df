// Scripted runs of the single-subject Granger module through zrhost, each beside an engine run
// in this process with the parameters the dialogs describe (VOIs, conditions, VTCs, intervals
// taken from the generator's truth) under the same ZR_SEED_CLOCK: the result files of both
// must hold the same maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "GCMComputer.h"
#include "GCM_Pars.h"
#include "HostMapSink.h"
#include "plugin_fixture.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zr/seed_clock.h"
#include "zrfiles/container.h"

namespace {

using namespace gcm_plugin_test;
using nlohmann::json;

// The same clock text reaches both runs: the zrhost child gets it as ZR_SEED_CLOCK on its command
// line, and this process sets it only around the engine call. The two runs then draw the same
// seed, which is what lets the map arrays be compared bit for bit.
constexpr const char* kClock = "1765000123";
// This one parameter text is used twice. It is written as GCMPlugin.ini for the plug-in and parsed
// by loadINIFile for the in-process engine, so both sides run with AR order 2 and 25 surrogates.
const std::string kIni = "NumSurrogateSimulations= 25\nAutoRegressionOrder= 2\n";

// Builds one scripted answer for the scenario's dialog list. The "match" key is added only when it
// is non-empty, so answers without a match carry no such key.
json Answer(const char* call, json answer, const std::string& match = "") {
  json a = {{"call", call}, {"answer", answer}};
  if (!match.empty()) a["match"] = match;
  return a;
}

// One condition of a run: its VTCs, each with the intervals the engine must see.
struct VtcIntervals {
  std::string vtc;
  std::vector<gcm::GCM_intv> intervals;
};
// A named set of VTCs. Its name is typed into the condition-name dialog and also passed to
// pars.addCond, so both runs name their maps the same way.
struct Condition {
  std::string name;
  std::vector<VtcIntervals> vtcs;
};

// One parameterised run, described once and turned both into dialog answers (Dialogs) and into
// engine parameters (the test body).
struct RunCase {
  const char* what;
  std::string protocol;  // the generator's: none, volumes or msec
  int method;
  // The choices are 1-based, as the VOI menu numbers them; the engine side subtracts 1 before
  // calling zrGetVOI.
  std::vector<int> vois;  // 1-based menu choices
  std::vector<Condition> conditions;
  // This name both picks the PRT menu entry in Dialogs and selects the truth blocks that the
  // engine receives as intervals.
  std::string protocolCondition;  // method 2: the PRT condition chosen for every VTC
  // Each line must appear somewhere in the child's transcript log; the order is not checked.
  Lines logged;                   // lines the plug-in must log
};

// Lets gtest print a failing case by its name rather than by its bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.what;
}

class GcmPluginRuns : public testing::TestWithParam<RunCase> {
 protected:
  // The ini is first written in the workspace and then copied into plugins/, because the scenario
  // points plugins_path at that folder.
  void SetUp() override {
    zrtest::WriteFileText(dir / "GCMPlugin.ini", kIni);
    fs::create_directories(dir / "plugins");
    fs::copy_file(dir / "GCMPlugin.ini", dir / "plugins/GCMPlugin.ini");
  }
  zrtest::TempDir dir{"gcm_runs"};
};

// Writes a 6 x 6 x 4 grid with 60 volumes and blocks of 5 under `protocol` ("none", "volumes" or
// "msec"). It returns the SynthVtc, whose header box and protocol truth feed the engine run.
zr::synth::SynthVtc Generate(const std::string& path, const std::string& protocol,
                             std::uint64_t seed) {
  zr::synth::VtcSettings s;
  s.dims[0] = s.dims[1] = 6;
  s.dims[2] = 4;
  s.volumes = 60;
  s.protocol = protocol;
  s.block = 5;
  s.seed = seed;
  zr::synth::SynthVtc v = zr::synth::MakeVtc(s);
  zr::synth::WriteSynthVtc(v, path);
  return v;
}

// The scenario's dialog answers for the case.
json Dialogs(const RunCase& c, const zr::synth::SynthVtc& first) {
  // The answers follow the dialog order: each VOI choice, then 0 to stop, then the method. Per
  // condition come the name and, for each VTC, its file plus either first/last volumes or the
  // protocol and its PRT condition. A cancelled "Add a VTC" ends each condition, an empty name
  // ends the conditions, and "res" is the result prefix.
  json d = json::array();
  for (int v : c.vois) d.push_back(Answer("zrGetIntegerInput", v, "Select VOIs"));
  d.push_back(Answer("zrGetIntegerInput", 0, "Select VOIs"));
  d.push_back(Answer("zrGetIntegerInput", c.method, "Interval selection"));
  // prtChoice is the 1-based index of protocolCondition in the first VTC's protocol. It stays 0
  // when no name matches, as in the manual case whose name is "", and it is never asked for then.
  int prtChoice = 0;
  for (std::size_t k = 0; k < first.protocol.size(); ++k)
    if (first.protocol[k].name == c.protocolCondition) prtChoice = int(k) + 1;
  for (const Condition& cond : c.conditions) {
    d.push_back(Answer("zrGetTextInput", cond.name));
    for (const VtcIntervals& v : cond.vtcs) {
      d.push_back(Answer("zrGetOpenFileName", v.vtc, "Add a VTC"));
      if (c.method == 1) {
        // Method 1 asks for a single interval per VTC, so only the first entry of `intervals` is
        // answered.
        d.push_back(Answer("zrGetIntegerInput", v.intervals.at(0).first, "<b>first</b>"));
        d.push_back(Answer("zrGetIntegerInput", v.intervals.at(0).last, "<b>last</b>"));
      } else {
        d.push_back(Answer("zrGetOpenFileName", "run1.prt", "protocol file"));
        d.push_back(Answer("zrGetIntegerInput", prtChoice, "PRT Condition"));
      }
    }
    // A null answer cancels "Add a VTC", which closes this condition's VTC list.
    d.push_back(Answer("zrGetOpenFileName", nullptr, "Add a VTC"));
  }
  // An empty name stops adding conditions, so the prefix dialog comes next.
  d.push_back(Answer("zrGetTextInput", ""));
  d.push_back(Answer("zrGetSaveFileName", "res"));
  return d;
}

// Returns the container's "data" array as floats: the byte count divided by 4, copied raw. It
// returns an empty vector, with `names` untouched, when there is no such array. `names` lists each
// entry of the "maps" field by its "name" ("" when it has none).
std::vector<float> MapData(const std::string& path, json& names) {
  zrfiles::Container c;
  std::string error;
  EXPECT_TRUE(zrfiles::readContainer(path, c, error)) << path << ": " << error;
  std::vector<float> v;
  auto it = c.arrays.find("data");
  if (it == c.arrays.end()) return v;
  v.resize(it->second.bytes.size() / 4);
  std::memcpy(v.data(), it->second.bytes.data(), v.size() * 4);
  names = json::array();
  for (const json& m : c.fields.value("maps", json::array())) names.push_back(m.value("name", ""));
  return v;
}

TEST_P(GcmPluginRuns, ResultsEqualAnEngineRunOfTheSameParameters) {
  const RunCase& c = GetParam();
  // Only run1 carries the case's protocol, whose truth defines the method-2 intervals. run2 has no
  // protocol and a different seed.
  const zr::synth::SynthVtc first = Generate(dir / "run1.vtc", c.protocol, 1);
  Generate(dir / "run2.vtc", "none", 2);
  // Method 2 takes the intervals from the protocol's truth, in volumes.
  std::vector<gcm::GCM_intv> truth;
  // The truth blocks of the chosen condition, in volumes. In the msec case the plug-in must
  // convert to these same numbers, or the maps differ.
  for (const auto& block : first.protocol)
    if (block.name == c.protocolCondition)
      for (const auto& i : block.intervals) truth.push_back({i.first, i.last});

  // The child gets one VMR linked to run1.vtc, the VOI file run1_vois.zrc, the scripted dialogs,
  // and two steps that must both return true.
  json scenario = {{"host", {{"workdir", "."}, {"plugins_path", "plugins"}}},
                   {"documents", json::array({{{"type", "VMR"}, {"vtc", "run1.vtc"}}})},
                   {"vois", "run1_vois.zrc"},
                   {"dialogs", Dialogs(c, first)},
                   {"steps", json::array({{{"call", "initPlugin"}, {"expect", true}},
                                          {{"call", "execute"}, {"expect", true}}})}};
  zrtest::WriteFileText(dir / "scenario.json", scenario.dump(2));
  // The child runs inside the workspace, so the relative paths in the scenario ("."/plugins,
  // run1.vtc, res) resolve there. A nonzero status fails the test and prints the child's output.
  const zrtest::ProgramRun run = zrtest::RunProgram(
      std::string("ZR_SEED_CLOCK=") + kClock + " " + zrtest::ShellQuote(ZRHOST_PROGRAM) +
          " run --module " + zrtest::ShellQuote(ZR_MODULES_DIR "/granger_plugin.so") +
          " --scenario scenario.json --transcript transcript.json",
      dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::ifstream transcriptFile(dir / "transcript.json");
  const json transcript = json::parse(transcriptFile);
  EXPECT_TRUE(transcript.at("errors").empty()) << transcript.at("errors").dump();
  const std::vector<std::string> log = transcript.at("log").get<std::vector<std::string>>();
  for (const std::string& line : c.logged)
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;

  // The same run in this process.
  setenv("ZR_SEED_CLOCK", kClock, 1);
  // The in-process host is set up like the scenario's documents, so zrGetVOIs and zrGetVOI return
  // the VOIs the plug-in saw.
  zrsim::reset();
  zrsim::setWorkdir(dir.path().string());
  ASSERT_GE(zrsim::addDocument("VMR"), 0);
  ASSERT_TRUE(zrsim::linkVTC(dir / "run1.vtc"));
  ASSERT_TRUE(zrsim::loadVOIs(dir / "run1_vois.zrc"));
  // Host access must be set up before the zrGetVOIs and zrGetVOI calls below.
  ASSERT_TRUE(InitZRAccess());
  gcm::GCM_Pars pars;
  std::istringstream ini(kIni);
  std::ostringstream err;
  ASSERT_TRUE(gcm::loadINIFile(ini, pars, err));
  VOIs_Header vois{};
  ASSERT_EQ(zrGetVOIs(&vois), 1);
  std::vector<std::string> voiNames;
  for (int v : c.vois) {
    VOI_Header h{};
    const int* voxels = zrGetVOI(v - 1, &h);
    ASSERT_NE(voxels, nullptr);
    // The last argument is 1 for reference spaces 3 and above and 0 below. This mirrors the
    // reference-space split checked in the plug-in test of Talairach VOIs.
    pars.addVOI(v - 1, h, voxels, vois.ReferenceSpace >= 3 ? 1 : 0);
    voiNames.push_back(h.Name);
  }
  // The bounding box, resolution and volume count all come from run1's header; the second VTC
  // shares the grid size.
  const auto& box = first.header.box;
  pars.XStart = box[0], pars.XEnd = box[1], pars.YStart = box[2], pars.YEnd = box[3];
  pars.ZStart = box[4], pars.ZEnd = box[5];
  pars.resolution = first.header.resolution;
  pars.nVolsMax = first.header.volumes;
  for (const Condition& cond : c.conditions) {
    pars.addCond(cond.name);
    for (const VtcIntervals& v : cond.vtcs) {
      const std::string path = dir / v.vtc;
      // Each VTC is entered as a pair with itself as both source and target. Method 2 gives every
      // VTC the same truth list, because every dialog picked the same run1.prt condition.
      pars.conds.back().addVTCPair(path, path);
      pars.conds.back().vtcIntvSets.back().intvs = c.method == 1 ? v.intervals : truth;
    }
  }
  // The "ref" prefix puts the engine's files beside the plug-in's "res_" files, under the same
  // VOI-named suffix.
  pars.resultPrefix = dir / "ref";
  gcm::HostMapSink hostMaps;
  zr::HostReport hostReport;
  // The seed clock is read while ZR_SEED_CLOCK is set; the variable is unset right after so it
  // cannot leak into later tests.
  const int code = gcm::computeGCMs(pars, zr::seedClock(), hostMaps, hostReport, err);
  unsetenv("ZR_SEED_CLOCK");
  ASSERT_EQ(code, gcm::GCM_OK) << err.str();

  for (const std::string& voi : voiNames) {
    SCOPED_TRACE(voi);
    json names, refNames;
    const std::vector<float> maps = MapData(dir / ("res_" + voi + ".gcm"), names);
    const std::vector<float> ref = MapData(dir / ("ref_" + voi + ".gcm"), refNames);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(names, refNames);
    ASSERT_EQ(maps.size(), ref.size());
    // Floats are compared by their bytes, so any bit difference counts. `nonzero` guards against
    // two all-zero arrays passing as equal.
    std::size_t differ = 0, nonzero = 0;
    for (std::size_t i = 0; i < maps.size(); ++i) {
      differ += std::memcmp(&maps[i], &ref[i], 4) != 0;
      nonzero += ref[i] != 0;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(nonzero, 0u);
    // The plug-in must also write a per-VOI log next to each map.
    EXPECT_TRUE(fs::is_regular_file(dir / ("res_" + voi + ".log")));
  }
}

// The two warnings the plug-in logs before converting a millisecond protocol; the msec case
// requires both of them.
const std::string kMsecWarnings[] = {
    "GCM> \tWARNING: The specified protocol has millisecond resolution, GCM requires volumes",
    "GCM> \tWARNING: Converting milliseconds to volumes (using current VTC's TR), please check "
    "intervals below or in written log-file"};

// Three cases. The first is manual, with VOIs 1 and 3 over two conditions of two VTCs each. The
// second takes a volume protocol's "Task" blocks for one VTC. The third takes a millisecond
// protocol's "Rest" blocks for two VTCs. The expected interval lines come from the answers or from
// the generator's blocks of 5 volumes.
INSTANTIATE_TEST_SUITE_P(
    Zrhost, GcmPluginRuns,
    testing::Values(RunCase{"ManualTwoVoisTwoConditions",
                            "none",
                            1,
                            {1, 3},
                            {{"Early", {{"run1.vtc", {{1, 30}}}, {"run2.vtc", {{3, 32}}}}},
                             {"Late", {{"run1.vtc", {{31, 60}}}, {"run2.vtc", {{29, 58}}}}}},
                            "",
                            {"GCM> \t\t1\t-\t30", "GCM> \t\t29\t-\t58"}},
                    RunCase{"VolumeProtocol",
                            "volumes",
                            2,
                            {1},
                            {{"Task", {{"run1.vtc", {}}}}},
                            "Task",
                            {"GCM> \t\t6\t-\t10", "GCM> \t\t56\t-\t60"}},
                    RunCase{"MillisecondProtocol",
                            "msec",
                            2,
                            {2},
                            {{"Rest", {{"run1.vtc", {}}, {"run2.vtc", {}}}}},
                            "Rest",
                            {kMsecWarnings[0], kMsecWarnings[1], "GCM> \t\t1\t-\t5",
                             "GCM> \t\t51\t-\t55"}}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.what); });

}  // namespace
