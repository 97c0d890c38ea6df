// The zrsynth program, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support.h"

namespace {

using synthtest::CtcFile;
using synthtest::ReadCtc;
using synthtest::TempDir;

struct ProgramRun {
  int status;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ProgramRun Zrsynth(const TempDir& dir, const std::string& args) {
  const std::string out = dir.Path("stdout.txt"), err = dir.Path("stderr.txt");
  const std::string command = "cd '" + dir.Path("") + "' && '" ZRSYNTH_PROGRAM "' " + args + " >'" +
                              out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
}

TEST(SynthCli, WritesItsThreeFilesAndSaysSo) {
  TempDir dir;
  const ProgramRun run =
      Zrsynth(dir,
              "eeg --out run1.ctc --channels 3 --rate 2500 --seconds 5 --mode "
              "continuous --slices 10 --tr 1000 --gap 4 --lead-in 700 --lead-out 900 "
              "--bcg --heart-rate 72 --datatype int16 --ordering time --seed 5");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"run1.ctc", "run1_clean.ctc", "run1_truth.json"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.Path(name))) << name;
    EXPECT_NE(run.out.find(std::string("wrote ") + name), std::string::npos) << run.out;
  }
  CtcFile f;
  ASSERT_TRUE(ReadCtc(dir.Path("run1.ctc"), &f));
  EXPECT_EQ(f.data_type, 3u);
  EXPECT_EQ(f.ordering, 2u);
  EXPECT_EQ(f.nr_channels, 3u);
  EXPECT_EQ(f.nr_samples, 12500u);
  EXPECT_EQ(f.rate, 2500.0f);

  std::ifstream in(dir.Path("run1_truth.json"));
  const nlohmann::json j = nlohmann::json::parse(in);
  const nlohmann::json& p = j["parameters"];
  EXPECT_EQ(p["mode"], "continuous");
  EXPECT_EQ(p["slices"], 10);
  EXPECT_EQ(p["gap_ms"], 4.0);
  EXPECT_EQ(p["lead_in_ms"], 700.0);
  EXPECT_EQ(p["heart"], true);
  EXPECT_EQ(p["heart_bpm"], 72.0);
  EXPECT_EQ(p["seed"], 5);
  // 99.6 ms slices at 2500 Hz.
  EXPECT_DOUBLE_EQ(j["gradient"]["slice_period_samples"].get<double>(), 249.0);
  EXPECT_EQ(j["gradient"]["slice_onsets"][0], 1750.0);
  EXPECT_FALSE(j["heart"]["beat_onsets"].empty());
}

TEST(SynthCli, ModeChoosesTheDefaultGap) {
  struct Case {
    const char* mode;
    double gap;
  };
  for (const Case& c : {Case{"volume", 500.0}, Case{"continuous", 0.0}}) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    const ProgramRun run = Zrsynth(
        dir, std::string("eeg --out x.ctc --channels 1 --rate 500 --seconds 9 --mode ") + c.mode);
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream in(dir.Path("x_truth.json"));
    const nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["parameters"]["gap_ms"], c.gap);
  }
}

TEST(SynthCli, RefusalsExitWithAMessageAndNoFiles) {
  struct Case {
    const char* name;
    const char* args;
  };
  // clang-format off
  const Case cases[] = {
    {"name without .ctc",  "eeg --out run.dat"},
    {"missing folder",     "eeg --out nowhere/run.ctc --channels 1 --seconds 8"},
    {"unknown mode",       "eeg --out run.ctc --mode spiral"},
    {"unknown data type",  "eeg --out run.ctc --datatype int8"},
    {"negative gap",       "eeg --out run.ctc --gap -5"},
    {"too short",          "eeg --out run.ctc --seconds 2"},
    {"no output",          "eeg --channels 2"},
    {"no command",         ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ProgramRun run = Zrsynth(dir, c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("run.ctc")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("run_clean.ctc")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("run_truth.json")));
  }
}

}  // namespace
