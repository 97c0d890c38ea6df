// The zrsynth program, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support.h"
#include "synth/targets.h"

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

TEST(SynthCli, AslWritesTheSeriesItsCalibrationAndTheTruth) {
  TempDir dir;
  const ProgramRun run = Zrsynth(dir, "asl --out perf.fmr --volumes 12 --casl --flows 50 20 40");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name :
       {"perf.fmr", "perf.stc", "perf_cal.fmr", "perf_cal.stc", "perf_truth.json"})
    EXPECT_TRUE(std::filesystem::exists(dir.Path(name))) << name;
  EXPECT_NE(Slurp(dir.Path("perf.fmr")).find("NrOfVolumes:"), std::string::npos);
  std::ifstream in(dir.Path("perf_truth.json"));
  const nlohmann::json j = nlohmann::json::parse(in);
  EXPECT_EQ(j["sequence"], "CASL");
  ASSERT_EQ(j["regions"].size(), 3u);
  EXPECT_EQ(j["regions"][1]["flow"], 20.0);
  EXPECT_EQ(j["regions"][1]["dM_per_slice"].size(), 6u);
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

// Each refusal is one line saying what is wrong (and how to mend it where a number is
// wrong), status 2 for a mistake of the command line and 1 for one of the values or files.
TEST(SynthCli, RefusalsExitWithAMessageAndNoFiles) {
  struct Case {
    const char* name;
    const char* args;
    const char* message;
    int status;
  };
  // clang-format off
  const Case cases[] = {
    {"name without .ctc",  "eeg --out run.dat",
     "zrsynth: the recording's file name must end in .ctc: run.dat", 1},
    {"missing folder",     "eeg --out nowhere/run.ctc --channels 1 --seconds 8",
     "zrsynth: cannot write nowhere/run.ctc: No such file or directory", 1},
    {"negative gap",       "eeg --out run.ctc --gap -5",
     "zrsynth: the gap must be at least 0 and shorter than TR", 1},
    {"too short",          "eeg --out run.ctc --seconds 2",
     "zrsynth: the recording is too short for one volume: with this lead-in, slicing and "
     "lead-out it must be at least 6.470 s long (--seconds)", 1},
    {"just too short",     "eeg --out run.ctc --seconds 6.469",
     "zrsynth: the recording is too short for one volume: with this lead-in, slicing and "
     "lead-out it must be at least 6.470 s long (--seconds)", 1},
    {"unknown mode",       "eeg --out run.ctc --mode spiral",
     "zrsynth: --mode: spiral not in {volume,continuous} (see zrsynth --help)", 2},
    {"no output",          "eeg --channels 2",
     "zrsynth: --out is required (see zrsynth --help)", 2},
    {"beats without pulses", "eeg --out run.ctc --beats-prt usec",
     "zrsynth: --beats-prt needs heart beats (--bcg)", 1},
    {"unknown beat unit",  "eeg --out run.ctc --bcg --beats-prt hours",
     "zrsynth: --beats-prt: hours not in {usec,msec,samples} (see zrsynth --help)", 2},
    {"unknown command",    "bogus",
     "zrsynth: unknown command 'bogus'; use eeg, score, anatomy, ica, vtc, asl, asl-summary, asl-vtc, mlr, mdss, mdss-summary, glm, glm-score, fieldmap, rpe or rpe-score", 2},
    {"rpe without extension", "rpe --out pair",
     "zrsynth: rpe: the output must end in .fmr or .dmr: pair", 1},
    {"rpe folding field",  "rpe --out pair.fmr --stretch 1.2",
     "zrsynth: rpe: the field's derivative along the phase-encoding axis must stay below 1", 1},
    {"rpe unknown field",  "rpe --out pair.fmr --field wave",
     "zrsynth: --field: wave not in {affine,bump} (see zrsynth --help)", 2},
    {"no command",         "",
     "zrsynth: A subcommand is required (see zrsynth --help)", 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ProgramRun run = Zrsynth(dir, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, std::string(c.message) + "\n");
    EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("run.ctc")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("run_clean.ctc")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("run_truth.json")));
  }
}

// The shortest recording the too-short message asks for holds its volume.
TEST(SynthCli, TheLengthTheRefusalAsksForIsEnough) {
  TempDir dir;
  const ProgramRun run = Zrsynth(dir, "eeg --out run.ctc --channels 1 --seconds 6.470");
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(dir.Path("run_truth.json"));
  EXPECT_EQ(nlohmann::json::parse(in)["gradient"]["volumes"], 1);
}

// Targets: one a line, a figure, >= or <=, a bound, then what it means.
TEST(SynthTargets, ReadsTargetsAndRefusesMalformedLines) {
  TempDir dir;
  {
    std::ofstream(dir.Path("good.targets"))
        << "# comment\n\nslices_matched >= 1   every slice\n  gradient_left <= 1e-4 little left\n";
  }
  const auto targets = zr::synth::ReadTargets(dir.Path("good.targets"));
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].figure, "slices_matched");
  EXPECT_TRUE(targets[0].at_least);
  EXPECT_EQ(targets[0].bound, 1.0);
  EXPECT_EQ(targets[0].why, "every slice");
  EXPECT_FALSE(targets[1].at_least);
  EXPECT_EQ(targets[1].bound, 1e-4);
  struct Mark {
    int target;
    double value;
    const char* mark;
  };
  for (const Mark& m : {Mark{0, 1.0, "ok"}, Mark{0, 0.999, "low"}, Mark{1, 1e-4, "ok"},
                        Mark{1, 2e-4, "high"}, Mark{0, NAN, "low"}, Mark{1, NAN, "high"}}) {
    SCOPED_TRACE(m.value);
    EXPECT_STREQ(zr::synth::Mark(targets[m.target], m.value), m.mark);
  }
  for (const char* line : {"x > 1 no", "x >= one no", "x >= 1e-4x no", "x >= nan no", "x"}) {
    SCOPED_TRACE(line);
    std::ofstream(dir.Path("bad.targets")) << "# first\n" << line << "\n";
    try {
      zr::synth::ReadTargets(dir.Path("bad.targets"));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(
          std::string(e.what()),
          dir.Path("bad.targets") +
              ":2: a target reads FIGURE >= BOUND or FIGURE <= BOUND, then what it means: " + line);
    }
  }
}

}  // namespace
