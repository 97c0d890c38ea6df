// The zrsynth program, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support.h"
#include "synth/targets.h"
#include "zrtest/other_user.h"

namespace {

using synthtest::CtcFile;
using synthtest::ReadCtc;
using synthtest::TempDir;

// The status is the program's exit status when it exited normally, and -1 otherwise; out and err
// are its captured streams.
struct ProgramRun {
  int status;
  std::string out, err;
};

// A file that cannot be opened reads as an empty text, so a missing output shows up as a failed
// comparison rather than an exception.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program through the shell inside the test folder, so relative names such as --out
// run1.ctc land there. The arguments are pasted unquoted and split by the shell. Both streams go
// to files in that folder and are read back once the program has ended. ZRSYNTH_PROGRAM is a
// string literal joined to its neighbouring literals at compile time.
ProgramRun Zrsynth(const TempDir& dir, const std::string& args) {
  const std::string out = dir.Path("stdout.txt"), err = dir.Path("stderr.txt");
  const std::string command = "cd '" + dir.Path("") + "' && '" ZRSYNTH_PROGRAM "' " + args + " >'" +
                              out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  // When the shell ended by a signal, WIFEXITED is false; that case maps to -1, so it never equals
  // an expected status.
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
    // Each file must also be announced as "wrote <name>" on standard output.
    EXPECT_NE(run.out.find(std::string("wrote ") + name), std::string::npos) << run.out;
  }
  CtcFile f;
  ASSERT_TRUE(ReadCtc(dir.Path("run1.ctc"), &f));
  // These checks tie --datatype int16 to data type 3 and --ordering time to ordering 2 in the
  // file.
  EXPECT_EQ(f.data_type, 3u);
  EXPECT_EQ(f.ordering, 2u);
  EXPECT_EQ(f.nr_channels, 3u);
  // 5 s at 2500 Hz is 12500 samples per channel.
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
  // The first slice starts after the 700 ms lead-in: 700 * 2.5 = 1750 samples.
  EXPECT_EQ(j["gradient"]["slice_onsets"][0], 1750.0);
  EXPECT_FALSE(j["heart"]["beat_onsets"].empty());
}

TEST(SynthCli, AslWritesTheSeriesItsCalibrationAndTheTruth) {
  TempDir dir;
  // There is one region per --flows value, so three flows give three regions, and region 1 carries
  // the second flow, 20.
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
  // Without --gap, volume mode defaults to a 500 ms gap and continuous mode to none.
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
  // Each case gives the arguments, the whole text expected on standard error without its newline,
  // and the exit status.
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
     "zrsynth: unknown command 'bogus'; use eeg, score, anatomy, ica, vtc, asl, asl-summary, asl-vtc, mlr, mdss, mdss-summary, glm, glm-score, fieldmap, fieldmap-summary, rpe, rpe-score, head-points, score-granger, score-ica, score-obs, score-mlr or score-ccd", 2},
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
    // Every case runs in a fresh folder, so any file found afterwards was made by this run.
    const ProgramRun run = Zrsynth(dir, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, std::string(c.message) + "\n");
    // No "wrote" may appear on standard output: the refusal must come before any file is reported.
    EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
    // These are the names an eeg run with --out run.ctc would produce; for the other commands they
    // only confirm that no such files appear.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("run.ctc")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("run_clean.ctc")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("run_truth.json")));
  }
}

// The shortest recording the too-short message asks for holds its volume.
TEST(SynthCli, TheLengthTheRefusalAsksForIsEnough) {
  TempDir dir;
  // 6.470 s, the figure the refusal prints, must be accepted and must yield exactly one volume.
  const ProgramRun run = Zrsynth(dir, "eeg --out run.ctc --channels 1 --seconds 6.470");
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(dir.Path("run_truth.json"));
  EXPECT_EQ(nlohmann::json::parse(in)["gradient"]["volumes"], 1);
}

// ---- Files a command cannot write -------------------------------------------------------------

// The commands the examples' data scripts run, on small data.
constexpr const char* kGlmFmr = "glm --out g.fmr --dims 8,8,4 --volumes 24 --seed 1";
constexpr const char* kGlmVtc = "glm --out g.vtc --dims 8,8,4 --volumes 24 --seed 1";
constexpr const char* kAsl = "asl --out a.fmr --volumes 4";
// asl-vtc reads FMRs from the folder it is given, here the run's own folder; ExpectRefused makes
// them there first.
constexpr const char* kAslVtc = "asl-vtc --dir .";
constexpr const char* kHeadPoints = "head-points --out h.sfh";
constexpr const char* kEeg = "eeg --out e.ctc --channels 1 --seconds 7 --bcg --beats-prt msec";
constexpr const char* kIca =
    "ica --out i.ctc --channels 2 --sources 2 --rate 250 --seconds 4 --reference 2 --seed 3";
constexpr const char* kFieldmap = "fieldmap --out f --dims 8 4 2 --epi-volumes 2";
constexpr const char* kMdss =
    "mdss --out md --studies 2 --classes 2 --dims 4,4,2 --vertices 20 --seed 5";
constexpr const char* kMlr = "mlr --out m --studies 1 --volumes 20 --predictors 1 --seed 4";
constexpr const char* kVtc =
    "vtc --out v.vtc --dims 6,6,4 --volumes 20 --protocol volumes --block 5 --seed 1";
constexpr const char* kRpe = "rpe --out r.fmr --nx 8 --ny 8 --nz 2 --volumes 1";

// One file of a command that is refused to it.
struct Unwritable {
  // what labels the row in traces, command is the whole argument string, and file is the output
  // that is blocked, named relative to the run's folder just as the message prints it.
  const char* what;
  const char* command;
  const char* file;
};

// The FMRs of the ASL computation that asl-vtc reads, made by asl itself.
void MakeAslComputation(const TempDir& dir) {
  // Runs asl once per FMR name. An ASSERT here ends only this helper, which is why the caller
  // checks for a fatal failure afterwards.
  for (const char* name : {"T2s", "dM", "rCBF", "aCBF"}) {
    const ProgramRun run = Zrsynth(dir, std::string("asl --out ") + name + ".fmr --volumes 4");
    ASSERT_EQ(run.status, 0) << run.err;
  }
}

// Runs the command with its file refused (by `refuse`, in the row's own folder) and expects one
// line naming that file and the reason its writer met, and no report of files written.
template <typename Refuse>
void ExpectRefused(const Unwritable& row, const std::string& reason, Refuse refuse) {
  SCOPED_TRACE(std::string(row.what) + ": " + row.file);
  TempDir dir;
  // The strings are compared by content, so any row whose command is the asl-vtc text gets the
  // inputs that command reads.
  if (std::string(row.command) == kAslVtc) MakeAslComputation(dir);
  refuse(dir, row.file);
  // A failed ASSERT inside the helper or inside refuse returns only from that function; this line
  // stops the row instead of running the command in a folder that was not prepared.
  if (::testing::Test::HasFatalFailure()) return;
  const ProgramRun run = Zrsynth(dir, row.command);
  EXPECT_EQ(run.status, 1);
  // The message must carry the file as written on the row and the system's own reason text,
  // followed by one newline and nothing else on standard error.
  EXPECT_EQ(run.err, "zrsynth: cannot write " + std::string(row.file) + ": " + reason + "\n");
  EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
}

// Every file a command writes, each in turn refused by a folder standing under its name: the
// plain writers (VTC, PRT, SDM, SFH, NIfTI, JSON) and those that write whole (CTC, and the
// host's series, arrays and containers) alike say what the system said.
TEST(SynthWriteFailures, EachFileOfACommandNamesTheReasonItsWriterMet) {
  // clang-format off
  const Unwritable rows[] = {
    {"glm, the series' data",       kGlmFmr,     "g.stc"},
    {"glm, its GLM",                kGlmFmr,     "g.glm"},
    {"glm, the truth",              kGlmFmr,     "g_truth.json"},
    {"glm, the VTC",                kGlmVtc,     "g.vtc"},
    {"glm, the VMR",                kGlmVtc,     "g_vmr.npy"},
    {"asl, the calibration series", kAsl,        "a_cal.fmr"},
    {"asl, the truth",              kAsl,        "a_truth.json"},
    {"asl-vtc, a VTC",              kAslVtc,     "./dM.vtc"},
    {"head-points, the points",     kHeadPoints, "h.sfh"},
    {"head-points, the truth",      kHeadPoints, "h_truth.json"},
    {"eeg, the recording",          kEeg,        "e.ctc"},
    {"eeg, the clean EEG",          kEeg,        "e_clean.ctc"},
    {"eeg, the truth",              kEeg,        "e_truth.json"},
    {"eeg, the beats",              kEeg,        "e_beats.prt"},
    {"ica, the mixture",            kIca,        "i.ctc"},
    {"ica, the reference",          kIca,        "i_ref.ctc"},
    {"ica, the truth",              kIca,        "i_truth.json"},
    {"fieldmap, an array",          kFieldmap,   "f_magnitude.npy"},
    {"fieldmap, an image",          kFieldmap,   "f_phase.nii"},
    {"fieldmap, the truth",         kFieldmap,   "f_truth.json"},
    {"fieldmap, the EPI",           kFieldmap,   "f_epi.nii"},
    {"fieldmap, the EPI's truth",   kFieldmap,   "f_epi_truth.json"},
    {"mdss, a volume-map set",      kMdss,       "md_trial.vmp"},
    {"mdss, a surface-map set",     kMdss,       "md_study.smp"},
    {"mdss, the mesh",              kMdss,       "md_mesh.npy"},
    {"mdss, the truth",             kMdss,       "md_truth.json"},
    {"mlr, the protocol",           kMlr,        "m.prt"},
    {"mlr, a VTC",                  kMlr,        "m_s0.vtc"},
    {"mlr, a design matrix",        kMlr,        "m_s0.sdm"},
    {"mlr, the mask",               kMlr,        "m_mask.zrc"},
    {"mlr, the truth",              kMlr,        "m_truth.json"},
    {"vtc, the protocol",           kVtc,        "v.prt"},
    {"vtc, the VTC",                kVtc,        "v.vtc"},
    {"vtc, the VOIs",               kVtc,        "v_vois.zrc"},
    {"vtc, the truth",              kVtc,        "v_truth.json"},
    {"rpe, the second scan",        kRpe,        "r_pa.fmr"},
    {"rpe, the true field",         kRpe,        "r_field.npy"},
    {"rpe, the truth",              kRpe,        "r_truth.json"},
  };
  // clang-format on
  for (const Unwritable& row : rows)
    ExpectRefused(row, "Is a directory", [](const TempDir& dir, const std::string& file) {
      // A folder where the file should go makes opening it for writing fail with "Is a directory".
      std::filesystem::create_directory(dir.Path(file));
    });
}

// A write that fails part way (a full disk, its reason met by a write or by the flush on
// closing, not by the open) keeps that reason too: one file of each writer, a link to /dev/full.
TEST(SynthWriteFailures, AFullDiskIsNamedByEveryWriter) {
  // Every write to this Linux device fails with "No space left on device"; systems without it skip
  // the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // clang-format off
  const Unwritable rows[] = {
    {"a CTC",              kIca,        "i.ctc"},
    {"a series",           kRpe,        "r_ap.stc"},
    {"an array",           kGlmVtc,     "g_vmr.npy"},
    {"a container",        kMdss,       "md_vois.zrc"},
    {"a VTC",              kVtc,        "v.vtc"},
    {"a protocol",         kMlr,        "m.prt"},
    {"a design matrix",    kMlr,        "m_s0.sdm"},
    {"a NIfTI image",      kFieldmap,   "f_real.nii"},
    {"head points",        kHeadPoints, "h.sfh"},
    {"a truth",            kAsl,        "a_truth.json"},
  };
  // clang-format on
  for (const Unwritable& row : rows)
    ExpectRefused(row, "No space left on device", [](const TempDir& dir, const std::string& file) {
      // Through the link the open succeeds, so the failure is met only when data are written or
      // flushed, which is the case this test covers.
      std::filesystem::create_symlink("/dev/full", dir.Path(file));
    });
}

// Another user's result in a shared sticky folder (as /tmp is) is not written over by the
// writers that write whole; the command says so instead of reading a reason that is gone (as
// "the file is incomplete" did for the ICA example's mixture).
TEST(SynthWriteFailures, AnotherUsersFileInASharedFolderIsRefusedWithTheReason) {
  // OtherUser supplies a second account's uid and gid; without one, the test is skipped with the
  // reason it gives.
  const zrtest::OtherUser other;
  if (!other.available()) GTEST_SKIP() << other.why();
  // clang-format off
  const Unwritable rows[] = {
    {"the ICA example's mixture", "ica --out icamix.ctc --channels 4 --sources 4 --rate 250 "
                                  "--seconds 4 --noise-uv 0.3 --reference 2 --seed 3",
                                                 "icamix.ctc"},
    {"a series' data",            kGlmFmr,       "g.stc"},
    {"an array",                  kRpe,          "r_field.npy"},
    {"a container",               kMdss,         "md_vois.zrc"},
  };
  // clang-format on
  for (const Unwritable& row : rows)
    ExpectRefused(row, "Permission denied", [&](const TempDir& dir, const std::string& file) {
      // Mode 01777 makes the folder writable by all with the sticky bit set, as /tmp is: the
      // test's user may create files there but may not remove or rename over a file that another
      // user owns.
      std::filesystem::permissions(dir.path(), std::filesystem::perms(01777));
      const std::string path = dir.Path(file);
      // The test's user creates the file first and then hands it to the other account, so the file
      // already exists under the output name when the command runs.
      std::ofstream(path) << "another user's\n";
      // An ASSERT inside the lambda returns only from the lambda; ExpectRefused then sees the
      // fatal failure and skips the run.
      ASSERT_EQ(::chown(path.c_str(), other.uid(), other.gid()), 0) << std::strerror(errno);
    });
}

// Targets: one a line, a figure, >= or <=, a bound, then what it means.
TEST(SynthTargets, ReadsTargetsAndRefusesMalformedLines) {
  TempDir dir;
  {
    // The file mixes a comment, an empty line, extra spaces between fields and a leading indent;
    // only the two target lines count, and the rest of a line after its bound, without leading
    // spaces, becomes the reason.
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
  // A value equal to the bound passes either way. NAN fails both kinds: it is reported low against
  // an at-least target and high against an at-most one.
  for (const Mark& m : {Mark{0, 1.0, "ok"}, Mark{0, 0.999, "low"}, Mark{1, 1e-4, "ok"},
                        Mark{1, 2e-4, "high"}, Mark{0, NAN, "low"}, Mark{1, NAN, "high"}}) {
    SCOPED_TRACE(m.value);
    EXPECT_STREQ(zr::synth::Mark(targets[m.target], m.value), m.mark);
  }
  // The rejected forms are a bare >, a word for the bound, letters trailing the number, a NaN
  // bound, and a figure alone.
  for (const char* line : {"x > 1 no", "x >= one no", "x >= 1e-4x no", "x >= nan no", "x"}) {
    SCOPED_TRACE(line);
    std::ofstream(dir.Path("bad.targets")) << "# first\n" << line << "\n";
    try {
      zr::synth::ReadTargets(dir.Path("bad.targets"));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      // The message must be exactly the path, the line number, the expected form and the offending
      // line.
      EXPECT_EQ(
          std::string(e.what()),
          dir.Path("bad.targets") +
              ":2: a target reads FIGURE >= BOUND or FIGURE <= BOUND, then what it means: " + line);
    }
  }
}

}  // namespace
