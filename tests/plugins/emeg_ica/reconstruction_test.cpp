// Selection and reconstruction through the real module, checked against the mixing model
// computed independently in long double: X = A S + mean, with S = A^-1 (X - mean).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>

#include "emegfiles/ctc.h"
#include "ica_fixtures.h"
#include "zrtest/limited_folder.h"

namespace {
using namespace ica_test;
using LdMatrix = std::vector<std::vector<long double>>;

// A line of 45 slashes, which the plug-in's log prints in groups of three around the selection
// report.
const std::string kSlashes(45, '/');

using zrtest::Inverse;

// Each row's mean is summed and divided in long double, so the reference means keep more precision
// than the plug-in's own.
std::vector<long double> Means(const Rows& x) {
  std::vector<long double> means;
  for (const auto& row : x) {
    long double sum = 0.0L;
    for (float v : row) sum += v;
    means.push_back(sum / row.size());
  }
  return means;
}

// A decomposition of x as the files of a run hold it: the weight file (channels x
// components) and the time courses S = A^-1 (x - mean), rounded to float.
struct Decomposition {
  Rows A, S;
};

// Expects a square n x n matrix a and a non-empty x. A is only rounded to float, while each
// time-course sample is summed in long double as row k of the inverse times the centred column,
// then rounded once.
Decomposition Decompose(const Rows& x, const LdMatrix& a) {
  const LdMatrix inv = Inverse(a);
  const auto means = Means(x);
  const size_t n = x.size(), T = x[0].size();
  Decomposition d{Rows(n, std::vector<float>(n)), Rows(n, std::vector<float>(T))};
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) d.A[i][j] = float(a[i][j]);
  for (size_t k = 0; k < n; ++k)
    for (size_t t = 0; t < T; ++t) {
      long double s = 0.0L;
      for (size_t c = 0; c < n; ++c) s += inv[k][c] * (x[c][t] - means[c]);
      d.S[k][t] = float(s);
    }
  return d;
}

// Diagonal entries fall in [2, 4) and all others in [-1, 1), with a fixed seed so each test sees
// the same matrix.
LdMatrix RandomFullRank(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  LdMatrix a(n, std::vector<long double>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) a[i][j] = uniform(generator) + (i == j ? 3.0 : 0.0);
  return a;
}

// With A the identity, component k is channel k minus its mean, so a weight applied to component k
// rescales only channel k.
LdMatrix Identity(size_t n) {
  LdMatrix a(n, std::vector<long double>(n, 0.0L));
  for (size_t i = 0; i < n; ++i) a[i][i] = 1.0L;
  return a;
}

// The samples of a CTC file as emegfiles reads them, one row per channel.
Rows ReadWithLibrary(const std::string& path) {
  // The output is read with the emegfiles library rather than the plug-in, so the check does not
  // rest on the plug-in's own reader; ReadEntireCTC reports success as 1 and GetChannelSamples
  // returns the number of samples it copied.
  CTCStruct ctc{};
  EXPECT_EQ(ReadEntireCTC(&ctc, path.c_str(), 0), 1);
  Rows rows(ctc.NrOfChannels, std::vector<float>(ctc.NrOfSamples));
  for (unsigned c = 0; c < ctc.NrOfChannels; ++c)
    EXPECT_EQ(GetChannelSamples(rows[c].data(), &ctc, c, 0, ctc.NrOfSamples), ctc.NrOfSamples);
  FreeCTCMemory(&ctc);
  return rows;
}

// Float rounding of a reconstructed sample: its products and sums and the stored factors.
double Tolerance(const Rows& A, const Rows& S, const std::vector<float>& w, size_t c, size_t t,
                 long double mean) {
  // The bound scales with the absolute sizes of the terms added, not with their sum, so
  // cancellation cannot shrink it. For five components the factor is 9 times FLT_EPSILON (about
  // 1.19e-7); terms adding up to 100 allow an error of about 1.07e-4.
  long double magnitude = std::fabs(mean);
  for (size_t k = 0; k < S.size(); ++k) magnitude += std::fabs(A[c][k] * w[k] * S[k][t]);
  return double(magnitude) * (S.size() + 4) * FLT_EPSILON;
}

struct Files {
  zrtest::TempDir dir{"ica"};
  std::string input = dir / "rec.ctc", weights = dir / "rec_ICA.ictp",
              courses = dir / "rec_ICA.ctc", output = dir / "rec_selICA.ctc";
};

// Weights go in as IC_1, IC_2 and so on, numbered from 1, next to the table row count the
// selection compares against the files.
Call Selection(const Files& f, int tableRows, const std::vector<int>& weights) {
  Call call{.strings = {{"Command", "SelectICAComponents"},
                        {"CTCInputFileName", f.input},
                        {"ICTPOutputFileName", f.weights},
                        {"ICTCOutputFileName", f.courses}},
            .ints = {{"NrOfICTableRows", tableRows}}};
  for (size_t i = 0; i < weights.size(); ++i) call.ints["IC_" + std::to_string(i + 1)] = weights[i];
  return call;
}

TEST(IcaReconstruction, AllComponentsAtWeightOneGiveBackTheInput) {
  Files f;
  const Rows x = RandomRows(5, 400, 11);
  CtcFile{.rows = x}.Save(f.input);
  const Decomposition d = Decompose(x, RandomFullRank(5, 12));
  CtcFile{.rows = d.A}.Save(f.weights);
  CtcFile{.rows = d.S}.Save(f.courses);

  // Weight one on every component should reproduce x up to float rounding, with the means added
  // back.
  Outcome out = RunCall(Selection(f, 5, {1, 1, 1, 1, 1}));
  ASSERT_TRUE(out.result) << out.log.back();
  EXPECT_EQ(out.boxes, Lines{"Total number of components retained : 5"});
  const Rows y = ReadWithLibrary(f.output);
  ASSERT_EQ(y.size(), 5u);
  const auto means = Means(x);
  const std::vector<float> ones(5, 1.0f);
  for (size_t c = 0; c < 5; ++c)
    for (size_t t = 0; t < 400; ++t)
      ASSERT_NEAR(y[c][t], x[c][t], Tolerance(d.A, d.S, ones, c, t, means[c]))
          << "channel " << c << " sample " << t;
  // Gtest streams the message only when the check fails, so front() is evaluated only when errors
  // is non-empty.
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
}

TEST(IcaReconstruction, WeightsScaleEachComponentAndTheLogSaysWhichAreKept) {
  Files f;
  const Rows x = RandomRows(4, 300, 21);
  CtcFile{.rows = x}.Save(f.input);
  const Decomposition d = Decompose(x, Identity(4));
  CtcFile{.rows = d.A}.Save(f.weights);
  CtcFile{.rows = d.S}.Save(f.courses);

  // Weights 1, 0, 2 and -3 cover keeping, dropping, doubling and a negative factor on the four
  // channels of the identity decomposition.
  Outcome out = RunCall(Selection(f, 4, {1, 0, 2, -3}));
  ASSERT_TRUE(out.result) << out.log.back();
  const Rows y = ReadWithLibrary(f.output);
  const auto means = Means(x);
  const std::vector<float> w = {1, 0, 2, -3};
  for (size_t c = 0; c < 4; ++c)
    for (size_t t = 0; t < 300; ++t) {
      SCOPED_TRACE(testing::Message() << "channel " << c << " sample " << t);
      // For channel 2 at weight 2, a sample 5 above the channel mean is expected 10 above it.
      const long double expected = means[c] + w[c] * (x[c][t] - means[c]);
      ASSERT_NEAR(y[c][t], double(expected), Tolerance(d.A, d.S, w, c, t, means[c]));
    }
  // A component at weight 0 leaves its channel at the mean exactly as the plug-in rounds it.
  for (size_t t = 0; t < 300; ++t) ASSERT_EQ(y[1][t], float(double(means[1])));

  // The whole log is compared line by line, so adding, removing or reordering any message in the
  // selection path breaks this test.
  Lines expected = Head(
      {"// Druvel> Running (temporal) ICA plugin...", "// Druvel> Accessing channel data ..."});
  for (const auto& line : HeaderReport(4, "250.000000", 300)) expected.push_back(line);
  for (const char* line :
       {"// Druvel> Filling the Data Matrix ...",
        "// Druvel>>>> Accessing channel time-course data ...",
        "// Druvel>  Removing the means from data matrix...",
        "// Druvel> Selecting ICA components to retain ...", "// Druvel> Reading OK."})
    expected.push_back(line);
  expected.insert(expected.end(), 3, kSlashes);
  // Components 1 and 3, at weights 1 and 2, are reported retained, and those at 0 and -3 are
  // reported discarded; the total of 2 below counts the retained ones.
  for (const char* line : {"// Druvel>>>>>>>>>>>>> Component 1 / 4 retained ...",
                           "// Druvel>>>>>>>>>>>>> Component 2 / 4 discarded ...",
                           "// Druvel>>>>>>>>>>>>> Component 3 / 4 retained ...",
                           "// Druvel>>>>>>>>>>>>> Component 4 / 4 discarded ..."})
    expected.push_back(line);
  expected.insert(expected.end(), 3, kSlashes);
  expected.push_back("Total number of components retained : 2");
  expected.insert(expected.end(), 3, kSlashes);
  for (const char* line :
       {"// Druvel> Loading the component time-courses from the ICA data set ...",
        "// Druvel> Reconstructing the data from the retained ICA components ...",
        "// Druvel> Adding the mean back to the reconstructed data  ...",
        "// Druvel>>>> Preparing reconstructed data ...",
        "// Druvel>>>> Writing the new channel time-course data to CTC file ....",
        "// Druvel>  EMEG Temporal ICA Plugin (selection & reconstruction) completed!", " "})
    expected.push_back(line);
  EXPECT_EQ(out.log, expected);
  EXPECT_EQ(out.boxes, Lines{"Total number of components retained : 2"});
  // Exact counts of busy cursors and window updates pin down how often the plug-in shows progress
  // on this path; each cursor shown must also be stopped.
  EXPECT_EQ(out.counters.busyShown, 2);
  EXPECT_EQ(out.counters.busyStopped, 2);
  EXPECT_EQ(out.counters.windowUpdates, 8);
}

TEST(IcaReconstruction, Int16InputGivesAPlainFloatFile) {
  Files f;
  const int nCh = 3, T = 200;
  std::mt19937 generator(31);
  std::uniform_int_distribution<int> uniform(-30000, 30000);
  CtcFile input{.samplingFrequency = 500.0f,
                .raw = std::vector<std::vector<int16_t>>(nCh, std::vector<int16_t>(T)),
                .offsets = {1.5f, -20.0f, 0.0f},
                .scales = {0.01f, 0.5f, 2.0f}};
  Rows x(nCh, std::vector<float>(T));
  for (int c = 0; c < nCh; ++c)
    for (int t = 0; t < T; ++t) {
      input.raw[c][t] = int16_t(uniform(generator));
      // The reference values are what the int16 samples mean once scaled and offset per channel,
      // computed in float.
      x[c][t] = float(input.raw[c][t]) * input.scales[c] + input.offsets[c];
    }
  input.Save(f.input);
  const Decomposition d = Decompose(x, RandomFullRank(nCh, 32));
  CtcFile{.rows = d.A}.Save(f.weights);
  // The time courses stored time point after time point, at another rate: the output keeps
  // the ordering, version and rate of the last file read.
  CtcFile{.version = 2, .ordering = 2, .samplingFrequency = 125.0f, .rows = d.S}.Save(f.courses);

  Outcome out = RunCall(Selection(f, nCh, {1, 1, 1}));
  ASSERT_TRUE(out.result) << out.log.back();

  const zrtest::Bytes bytes = zrtest::ReadFileBytes(f.output);
  // 32 header bytes plus 4 bytes per float sample: 32 + 4 x 3 x 200 = 2432, with no offsets or
  // scales because the output is of DataType 1.
  ASSERT_EQ(bytes.size(), 32u + 4u * nCh * T);
  EXPECT_EQ(zrtest::U32At(bytes, 0), 2u);   // FileVersion
  EXPECT_EQ(zrtest::U32At(bytes, 4), 0u);   // CompressionType
  EXPECT_EQ(zrtest::U32At(bytes, 8), 1u);   // DataType: float
  EXPECT_EQ(zrtest::U32At(bytes, 12), 2u);  // SampleOrdering
  EXPECT_EQ(zrtest::U32At(bytes, 16), unsigned(nCh));
  EXPECT_EQ(zrtest::U32At(bytes, 20), unsigned(T));
  // 125 is the rate of the time-course file, not the 500 of the input, because the output takes
  // the header of the last file read.
  EXPECT_EQ(zrtest::F32At(bytes, 24), 125.0f);
  EXPECT_EQ(zrtest::U32At(bytes, 28), 0u);  // NrOfConditions
  const Rows y = ReadWithLibrary(f.output);
  const auto means = Means(x);
  const std::vector<float> ones(nCh, 1.0f);
  for (int c = 0; c < nCh; ++c)
    for (int t = 0; t < T; ++t) {
      // With ordering 2 the sample of channel c at time t sits at 32 + 4 (t x nCh + c); channel 1
      // at time 2 is at byte 60.
      const float stored = zrtest::F32At(bytes, 32 + 4 * (size_t(t) * nCh + c));
      ASSERT_EQ(stored, y[c][t]);
      ASSERT_NEAR(stored, x[c][t], Tolerance(d.A, d.S, ones, c, t, means[c]));
    }
}

// The selection's refusals of weight and time-course files that do not fit the recording or
// the table; none of them writes an output.
TEST(IcaReconstruction, FilesThatDoNotFitAreRefused) {
  Files f;
  const Rows x = RandomRows(4, 120, 41);
  CtcFile{.rows = x}.Save(f.input);
  const Decomposition d = Decompose(x, RandomFullRank(4, 42));
  const std::string inconsistent =
      "Inconsistent table. Please check consistency of CTC and ICTP files.";
  const struct {
    const char* name;
    CtcFile weights, courses;
    // The number of bytes of the time-course file that are saved. With 40 bytes, only the 32-byte
    // header and two floats are left.
    size_t keepCourses;
    int tableRows;
    std::string last;
    Lines boxes;
    // Whether the IC_ weight parameters were read, which happens only after the weight file fits
    // both the recording and the table.
    bool asksWeights;
  } cases[] = {
      {"weight file with another channel count",
       {.rows = RandomRows(3, 4, 1)},
       {.rows = d.S},
       SIZE_MAX,
       4,
       "// Druvel> Error selecting or reading ICTP file.",
       {},
       false},
      {"weight file without components",
       {.rows = Rows(4, std::vector<float>{})},
       {.rows = d.S},
       SIZE_MAX,
       0,
       "// Druvel> Error selecting or reading ICTP file.",
       {},
       false},
      // Epoched without conditions: no data, whatever its header counts; they size nothing.
      {"weight file epoched with 2^31 - 1 components",
       {.ordering = 3, .channels = 4, .samples = 0x7fffffffu},
       {.rows = d.S},
       SIZE_MAX,
       4,
       "// Druvel> Error selecting or reading ICTP file.",
       {},
       false},
      {"table one row short",
       {.rows = d.A},
       {.rows = d.S},
       SIZE_MAX,
       3,
       "// Druvel> " + inconsistent,
       {inconsistent},
       false},
      {"time courses unreadable",
       {.rows = d.A},
       {.rows = d.S},
       40,
       4,
       "// Druvel> Error selecting or reading (I)CTC file.",
       {"Total number of components retained : 4"},
       true},
      {"time courses of another component count",
       {.rows = d.A},
       {.rows = RandomRows(3, 120, 2)},
       SIZE_MAX,
       4,
       "// Druvel> " + inconsistent,
       {"Total number of components retained : 4", inconsistent},
       true},
      {"time courses of another length",
       {.rows = d.A},
       {.rows = RandomRows(4, 119, 3)},
       SIZE_MAX,
       4,
       "// Druvel> Error selecting or reading ICTC file.",
       {"Total number of components retained : 4"},
       true},
      {"time courses epoched",
       {.rows = d.A},
       {.ordering = 3, .rows = RandomRows(4, 120, 4), .conditions = {{1, 20, 100}}},
       SIZE_MAX,
       4,
       "// Druvel> Error selecting or reading ICTC file.",
       {"Total number of components retained : 4"},
       true},
  };
  // The input stays the same while the weight and time-course files are written over for each
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.weights.Save(f.weights);
    c.courses.Save(f.courses, c.keepCourses);
    Outcome out = RunCall(Selection(f, c.tableRows, {1, 1, 1, 1}));
    EXPECT_FALSE(out.result);
    ASSERT_FALSE(out.log.empty());
    EXPECT_EQ(out.log.back(), c.last);
    EXPECT_EQ(out.boxes, c.boxes);
    // The table is read only once the weight file fits the recording and the table.
    EXPECT_EQ(out.WasRead("IC_"), c.asksWeights);
    // No busy cursor is left on.
    EXPECT_GE(out.counters.busyStopped, out.counters.busyShown);
    // No case may leave an output file behind, so each refusal has to come before anything is
    // written.
    EXPECT_FALSE(zrtest::FileExists(f.output));
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

}  // namespace

namespace {

// On a full disk or in a read-only folder no part of the rebuilt recording is left, a file of
// an earlier selection keeps its bytes, and the call names the file and the system's reason.
TEST(IcaReconstruction, AFullOrReadOnlyFolderLeavesNoPartOfTheOutput) {
  // The 3 x 4000 float recording takes 48,032 bytes, and its rebuilt output takes as much, inside
  // a folder limited to 256 KB.
  Files f;
  const Rows x = RandomRows(3, 4000, 75);
  const Decomposition d = Decompose(x, RandomFullRank(3, 76));
  CtcFile{.rows = d.A}.Save(f.weights);
  CtcFile{.rows = d.S}.Save(f.courses);
  const std::string earlier = "an earlier selection\n";
  // Each mode gets its own limited folder, so the read-only case does not inherit the filled disk
  // of the first.
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "full");
    zrtest::LimitedFolder disk(256 * 1024);
    // Skipped where the test environment cannot make a size-limited folder; the reason given is
    // reported.
    if (!disk.available()) GTEST_SKIP() << disk.why();
    CtcFile{.rows = x}.Save(disk / "rec.ctc");
    // A file of an earlier selection sits at the output name, so the test can check that a failed
    // write leaves its bytes as they were.
    zrtest::WriteFileText(disk / "rec_selICA.ctc", earlier);
    if (readOnly)
      disk.MakeReadOnly();
    else
      disk.Fill(8192);
    Call call = Selection(f, 3, {1, 0, 1});
    call.strings["CTCInputFileName"] = disk / "rec.ctc";
    const Outcome out = RunCall(call);
    EXPECT_FALSE(out.result);
    ASSERT_GE(out.log.size(), 2u);
    EXPECT_EQ(out.log[out.log.size() - 2],
              "// Druvel> " + disk / "rec_selICA.ctc" +
                  (readOnly ? ": Read-only file system." : ": No space left on device."));
    EXPECT_EQ(out.log.back(),
              "// Druvel> Error writing the new channel time-course data to CTC file.");
    const std::string kept = zrtest::ReadFileText(disk / "rec_selICA.ctc");
    EXPECT_TRUE(kept == earlier) << "the earlier file now holds " << kept.size() << " bytes";
    // Only the input and the earlier file remain, so a failed write leaves no new file in the
    // folder under any name.
    EXPECT_EQ(disk.Names(), (std::set<std::string>{"rec.ctc", "rec_selICA.ctc"}));
    EXPECT_GE(out.counters.busyStopped, out.counters.busyShown);
  }
}

// An output that cannot be written, or whose name does not fit the data set's 512-byte name
// field, ends the call with false instead of a pretended success.
TEST(IcaReconstruction, OutputThatCannotBeWrittenIsAFailure) {
  Files f;
  const Rows x = RandomRows(3, 60, 71);
  const Decomposition d = Decompose(x, RandomFullRank(3, 72));
  CtcFile{.rows = d.A}.Save(f.weights);
  CtcFile{.rows = d.S}.Save(f.courses);

  // A folder where the output file would go.
  CtcFile{.rows = x}.Save(f.input);
  // A directory at the output path makes opening the output for writing fail while every input
  // still reads.
  std::filesystem::create_directory(f.output);
  Outcome blocked = RunCall(Selection(f, 3, {1, 1, 1}));
  EXPECT_FALSE(blocked.result);
  EXPECT_EQ(blocked.log.back(),
            "// Druvel> Error writing the new channel time-course data to CTC file.");
  EXPECT_GE(blocked.counters.busyStopped, blocked.counters.busyShown);

  // An input name of 505 bytes reads, but its output name would take 512.
  std::string folder = f.dir.Path("");
  // Directories of at most 200 characters each are nested until the path has at least 497
  // characters, so that no single directory name grows past 200 characters.
  while (folder.size() < 505 - 8) {
    folder += std::string(std::min<size_t>(200, 505 - 8 - folder.size()), 'd') + "/";
    std::filesystem::create_directory(folder);
  }
  Call call = Selection(f, 3, {1, 1, 1});
  // The file name is padded with 'r' up to 505 characters in all, including .ctc.
  std::string longInput = folder + std::string(505 - folder.size() - 4, 'r') + ".ctc";
  ASSERT_EQ(longInput.size(), 505u);
  CtcFile{.rows = x}.Save(longInput);
  call.strings["CTCInputFileName"] = longInput;
  Outcome tooLong = RunCall(call);
  EXPECT_FALSE(tooLong.result);
  EXPECT_EQ(tooLong.log.back(),
            "// Druvel> Output file name too long: " + longInput.substr(0, 501) + "_selICA.ctc");
  EXPECT_GE(tooLong.counters.busyStopped, tooLong.counters.busyShown);
}

}  // namespace
