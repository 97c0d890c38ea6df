// Data and predictor matrices, "ICA.vox", predictor scaling, design-matrix checks and folds.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "MLRSdmFile.h"
#include "mlr_fixture.h"
#include "numerics/arrays.h"
#include "zrfiles/sdm.h"

namespace {
using namespace mlr_test;

// "s<k><extension>": the files of study k.
std::string StudyFile(int k, const char* extension) {
  // Builds the name by appending, so StudyFile(2, ".vtc") gives "s2.vtc"; the VTC and SDM of one
  // study differ only in the extension.
  std::string name = "s";
  name += std::to_string(k);
  name += extension;
  return name;
}

// Test fixture that writes per-study VTC and SDM pairs through MlrHost's vtc, sdm and
// runParameters helpers, so each test only states counts and then reads back RunData.
class Assembly : public MlrHost {
 protected:
  // Deterministic predictor column whose seed shifts the phase, scales the amplitude by seed + 1
  // and adds 0.25 * seed. For example, seed 0 gives sin(0.3 t) and seed 1 gives 2 sin(0.3 t + 1) +
  // 0.25. Tests call it again with the same arguments to get the expected values.
  static std::vector<double> Column(int rows, int seed) {
    std::vector<double> c(rows);
    for (int t = 0; t < rows; ++t) c[t] = std::sin(0.3 * t + seed) * (seed + 1) + 0.25 * seed;
    return c;
  }
  // `studies` VTCs of `volumes` time points (study s adds 10 s to every value) and SDMs of
  // `predictors` columns.
  void studies(int count, int volumes, int predictors) {
    std::vector<std::string> vtcs, sdms;
    for (int s = 0; s < count; ++s) {
      // The 10 * s offset lets a data row show which study it came from once the studies are
      // stacked, e.g. study 1's rows sit 10 above study 0's.
      vtcs.push_back(vtc(StudyFile(s, ".vtc"), volumes,
                         [s](int i, int t) { return LiveCourse(i, t) + 10.0f * s; }));
      std::vector<std::vector<double>> columns;
      // Study s, predictor p uses seed p + 3 s, and the tests rebuild the expected column from
      // that same formula.
      for (int p = 0; p < predictors; ++p) columns.push_back(Column(volumes, p + 3 * s));
      sdms.push_back(sdm(StudyFile(s, ".sdm"), columns, volumes));
    }
    // Hands both file lists to the host only after every file has been written.
    runParameters(vtcs, sdms);
  }
};

// The VOI "three" is loaded and picked with UseVOIs and SelectedVOIIndex 0, so only its voxels
// become columns of the data matrix.
TEST_F(Assembly, MatricesAndVoxelListHoldTheGeneratedValues) {
  // VOI of three voxels (x, y, z) = (1, 0, 0), (2, 1, 0), (3, 2, 1); two studies of 6 volumes.
  studies(2, 6, 2);
  zrsim::setIntParameter("NrOfFolds", 2);
  ASSERT_TRUE(zrsim::loadVOIs(vois("v.voi", 0, {{"three", {39, 66, 93, 33, 60, 90, 36, 63, 90}}})));
  zrsim::setIntParameter("UseVOIs", 1);
  zrsim::setIntParameter("SelectedVOIIndex", 0);
  mlr::RunData d;
  EXPECT_TRUE(mlr::runAnalysis(d));
  // T is the two studies of 6 volumes stacked, V is the VOI's three voxels and P is the two SDM
  // columns.
  ASSERT_EQ(d.T, 12);
  ASSERT_EQ(d.V, 3);
  ASSERT_EQ(d.P, 2);
  const int xs[] = {1, 2, 3}, ys[] = {0, 1, 2}, zs[] = {0, 0, 1};
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(d.voxelX[v], xs[v]);
    EXPECT_EQ(d.voxelY[v], ys[v]);
    EXPECT_EQ(d.voxelZ[v], zs[v]);
    // Linear grid index with x running fastest, the same index LiveCourse was given when the VTC
    // was written; e.g. (2, 1, 0) gives i = 2 + kNx.
    const int i = xs[v] + kNx * (ys[v] + kNy * zs[v]);
    // Row t is volume t % 6 of study t / 6, so t = 8 expects LiveCourse(i, 2) + 10.
    for (int t = 0; t < 12; ++t)
      EXPECT_EQ(d.data[t][v], static_cast<double>(LiveCourse(i, t % 6) + 10.0f * (t / 6)));
  }
  // Row t takes predictor p from Column(6, p + 3 * (t / 6)); e.g. t = 7, p = 1 expects Column(6,
  // 4)[1].
  for (int t = 0; t < 12; ++t)
    for (int p = 0; p < 2; ++p)  // the SDM holds the values to 9 digits, the host floats
      EXPECT_NEAR(d.predictors[t][p], Column(6, p + 3 * (t / 6))[t % 6], 1e-6);
  // The voxel list layout: the count right-aligned in 6 places, then one line per voxel of
  // x, y, z right-aligned in 5; every value followed by a blank.
  char line[64];
  // Renders the count line as five blanks, "3", a blank and a newline.
  std::snprintf(line, sizeof line, "%6d \n", 3);
  std::string expected = line;
  for (int v = 0; v < 3; ++v) {
    std::snprintf(line, sizeof line, "%5d %5d %5d \n", xs[v], ys[v], zs[v]);
    expected += line;
  }
  // The whole file is compared byte for byte, so any change of width, order or trailing blank
  // fails the test.
  EXPECT_EQ(zrtest::ReadFileText(dir / "ICA.vox"), expected);
}

TEST_F(Assembly, LargeDataMatrixHoldsEveryCourseInItsColumn) {
  // 26 x 25 x 1 voxels (650, more than two bands of courses fetched at once) of 7 volumes in
  // two studies; every 11th voxel is 0 throughout and pruned, so the columns skip voxels.
  const std::vector<int> box = {0, 26, 0, 25, 0, 1};
  const int volumes = 7;
  // Builds one course per study. Voxels with i % 11 == 0 are zero and get pruned; every other
  // value is at least 1, so no other voxel is dropped. For example, i = 12, t = 0, study 0 gives
  // (0 + 12) % 5 = 2 and 1 + 12 + 0.5 = 13.5. Study 1 adds 1000.
  const auto course = [](int study) {
    return [study](int i, int t) {
      if (i % 11 == 0) return 0.0f;
      return 1.0f + static_cast<float>(i) + 0.25f * static_cast<float>((t * (i % 4 + 1) + i) % 5) +
             1000.0f * static_cast<float>(study);
    };
  };
  runParameters(
      {vtc("a.vtc", volumes, course(0), box, 1), vtc("b.vtc", volumes, course(1), box, 1)},
      {sdm("a.sdm", {Column(volumes, 1)}, volumes), sdm("b.sdm", {Column(volumes, 2)}, volumes)});
  zrsim::setIntParameter("NrOfFolds", 2);
  mlr::RunData d;
  // On failure, prints the last log line to show why the run stopped.
  EXPECT_TRUE(mlr::runAnalysis(d)) << zrsim::logLines().back();
  int expectedV = 0;
  // Counts the voxels whose index is not a multiple of 11. Indices 0, 11, ..., 649 are 60
  // multiples, so 650 - 60 = 590 columns.
  for (int i = 0; i < 650; ++i) expectedV += i % 11 != 0;
  ASSERT_EQ(d.V, expectedV);
  ASSERT_EQ(d.T, 2 * volumes);
  int previous = -1;
  for (int v = 0; v < d.V; ++v) {
    SCOPED_TRACE(v);
    // The box is 26 voxels wide and one slice deep, so i = x + 26 y.
    const int i = d.voxelX[v] + 26 * d.voxelY[v];
    ASSERT_EQ(d.voxelZ[v], 0);
    // A strictly rising i shows that the columns keep ascending box order with no voxel repeated.
    ASSERT_GT(i, previous);  // columns follow the box order
    ASSERT_NE(i % 11, 0);
    previous = i;
    // Row t is volume t % 7 of study t / 7; each entry must equal that study's course exactly,
    // with no rounding allowed.
    for (int t = 0; t < d.T; ++t)
      ASSERT_EQ(d.data[t][v], static_cast<double>(course(t / volumes)(i, t % volumes))) << t;
  }
}

TEST_F(Assembly, ScalingMatchesDirectFormulas) {
  // Columns: varied, constant non-zero, all zero, negative.
  const std::vector<std::vector<long double>> columns = {
      {1, 4, -2, 7, 0.5}, {3, 3, 3, 3, 3}, {0, 0, 0, 0, 0}, {-6, -1, -3, -2, -4}};
  const int T = 5, P = 4;
  // Types 0 and 9 expect the column unchanged, because want keeps v. Type 1 is a z-score with the
  // T - 1 sample deviation, type 2 is min-max to [0, 1], and type 3 divides by the largest
  // magnitude. Each becomes 0 where its divisor is 0.
  for (int type : {0, 1, 2, 3, 9}) {
    SCOPED_TRACE(type);
    // Allocated and freed with the same 0-based index ranges, one matrix per type.
    double** m = numerics::dmatrix(0, T - 1, 0, P - 1);
    for (int t = 0; t < T; ++t)
      for (int p = 0; p < P; ++p) m[t][p] = static_cast<double>(columns[p][t]);
    mlr::scalePredictors(m, T, P, type);
    for (int p = 0; p < P; ++p) {
      // The expected statistics come from the unscaled long double columns, independent of what
      // scalePredictors does to m.
      long double lo = 1e300L, hi = -1e300L, mean = 0;
      for (auto v : columns[p]) lo = std::min(lo, v), hi = std::max(hi, v), mean += v / T;
      long double ss = 0;
      for (auto v : columns[p]) ss += (v - mean) * (v - mean);
      // Column 0 {1, 4, -2, 7, 0.5} gives mean 2.1, lo -2, hi 7 and top 7. Type 2 maps 7 to 1 and
      // -2 to 0; type 3 maps 0.5 to 0.5 / 7. The negative column has top 6, so -6 maps to -1.
      const long double sd = std::sqrt(ss / (T - 1)), top = std::max(std::fabs(lo), std::fabs(hi));
      for (int t = 0; t < T; ++t) {
        const long double v = columns[p][t];
        long double want = v;
        if (type == 1) want = sd == 0 ? 0 : (v - mean) / sd;
        if (type == 2) want = hi == lo ? 0 : (v - lo) / (hi - lo);
        if (type == 3) want = top == 0 ? 0 : v / top;
        EXPECT_NEAR(m[t][p], static_cast<double>(want), 1e-14) << p << "," << t;
        // The constant and all-zero columns would divide by zero under types 1 to 3; the result
        // must be 0, not NaN.
        EXPECT_FALSE(std::isnan(m[t][p]));
      }
    }
    if (type == 3) {
      // Column 1 holds only 3, so top is 3 and 3 / 3 must come out exactly 1.
      EXPECT_EQ(m[0][1], 1.0);  // a constant non-zero column scales to 1
    }
    numerics::free_dmatrix(m, 0, T - 1, 0, P - 1);
  }
}

// With 100 rows and 3 folds, each test block holds 100 / 3 = 33 rows starting at 33 f. Row 99 is
// never tested, and each training list is the other 67 rows in ascending order.
TEST_F(Assembly, FoldTablesCutContiguousTestBlocks) {
  std::vector<std::vector<int>> train, test;
  mlr::makeFolds(100, 3, train, test);
  ASSERT_EQ(test.size(), 3u);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(test[f].size(), 33u);
    ASSERT_EQ(train[f].size(), 67u);
    for (int k = 0; k < 33; ++k) EXPECT_EQ(test[f][k], 33 * f + k);
    EXPECT_EQ(train[f].back(), 99);  // the trailing row trains in every fold
    for (std::size_t k = 1; k < train[f].size(); ++k) EXPECT_LT(train[f][k - 1], train[f][k]);
    // Training rows lie entirely outside the fold's test block, so no row is both trained and
    // tested on.
    for (int r : train[f]) EXPECT_TRUE(r < 33 * f || r >= 33 * f + 33);
  }
}

// CrossValidationMethod 2 makes one fold per study: 4 studies of 50 volumes give test rows
// starting at 50 f and 150 training rows each.
TEST_F(Assembly, LeaveOneStudyOutGivesOneFoldPerStudy) {
  studies(4, 50, 1);
  zrsim::setIntParameter("CrossValidationMethod", 2);
  mlr::RunData d;
  EXPECT_TRUE(mlr::runAnalysis(d));
  ASSERT_EQ(d.testRows.size(), 4u);
  for (int f = 0; f < 4; ++f) {
    ASSERT_EQ(d.testRows[f].size(), 50u);
    EXPECT_EQ(d.testRows[f].front(), 50 * f);
    EXPECT_EQ(d.trainRows[f].size(), 150u);
  }
  EXPECT_TRUE(hasLine("// Plugin>  Preparing data folds ..."));
}

// Each refused case leaves floor(T / folds) below 2 rows, or has no fold count at all, or has a
// single study. For example, 100 / 51 = 1 and 3 / 2 = 1. Method 2 ignores NrOfFolds but needs more
// than one study.
TEST_F(Assembly, FoldCountsThatDoNotFitAreRefused) {
  // T = 100: 0, 1 and 51 folds cannot work; one study for leave-one-study-out neither.
  const struct {
    int method, folds, studies, volumes;
  } cases[] = {{1, 0, 1, 100},  {1, 1, 1, 100}, {1, 51, 1, 100},
               {1, -3, 1, 100}, {2, 5, 1, 100}, {1, 2, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "method " << c.method << ", folds " << c.folds << ", T " << c.volumes);
    // SetUp is repeated for each case because the cases share one test body and the host state
    // must start clean.
    SetUp();
    studies(c.studies, c.volumes, 1);
    zrsim::setIntParameter("CrossValidationMethod", c.method);
    zrsim::setIntParameter("NrOfFolds", c.folds);
    mlr::RunData d;
    EXPECT_FALSE(mlr::runAnalysis(d));
    EXPECT_EQ(
        zrsim::messageBoxes(),
        std::vector<std::string>{"The number of folds does not fit the number of time points!"});
    // A refused run fills no fold tables.
    EXPECT_TRUE(d.testRows.empty());
  }
  // 50 folds of 2 rows still fit.
  SetUp();
  studies(1, 100, 1);
  zrsim::setIntParameter("NrOfFolds", 50);
  mlr::RunData d;
  EXPECT_TRUE(mlr::runAnalysis(d));
  EXPECT_EQ(d.testRows.size(), 50u);
}

// The voxel list is a by-product: a run goes on without it, and the log names the file and the
// system's reason.
TEST_F(Assembly, AVoxelListThatCannotBeWrittenIsNamedWithTheReason) {
  studies(1, 30, 1);
  // A directory at the output name makes the file write fail, while the run itself can still
  // succeed.
  std::filesystem::create_directory(dir / "ICA.vox");
  mlr::RunData d;
  EXPECT_TRUE(mlr::runAnalysis(d));
  const std::vector<std::string> lines = zrsim::logLines();
  // The next log line must carry the system's reason, here the error text for a directory.
  const auto line = std::find(lines.begin(), lines.end(), "// Plugin> Could not write ICA.vox.");
  ASSERT_NE(line, lines.end());
  ASSERT_NE(line + 1, lines.end());
  EXPECT_EQ(line[1], "// Plugin> ICA.vox: Is a directory.");
  // The run leaves the blocking directory in place.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "ICA.vox"));
}

// Methods 3 and 7 are not implemented, and algorithms 0 and 5 are not selected. The run still
// returns true, with the message as its last log line.
TEST_F(Assembly, MethodAndAlgorithmOutsideTheProtocol) {
  const struct {
    int method, algorithm;
    const char* line;
  } cases[] = {{3, 1, "// Plugin> Method not implemented yet. Exiting plugin."},
               {7, 1, "// Plugin> Method not implemented yet. Exiting plugin."},
               {1, 0, "// Plugin> Method not selected. Exiting plugin."},
               {1, 5, "// Plugin> Method not selected. Exiting plugin."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.algorithm);
    SetUp();
    studies(1, 30, 1);
    zrsim::setIntParameter("CrossValidationMethod", c.method);
    zrsim::setIntParameter("Algorithm", c.algorithm);
    // Removing the file first shows that the voxel list is written even by a run that then stops
    // on the method or algorithm.
    std::filesystem::remove(dir / "ICA.vox");
    mlr::RunData d;
    EXPECT_TRUE(mlr::runAnalysis(d));
    EXPECT_EQ(zrsim::logLines().back(), c.line);
    EXPECT_TRUE(zrtest::FileExists(dir / "ICA.vox"));
  }
}

// Only the second study's SDM varies, in its predictor count, row count or name, while both VTCs
// keep 20 volumes. Excluded predictors come off the end, so 3 minus 1 leaves P = 2; predictor
// counts that differ between studies are refused.
TEST_F(Assembly, DesignMatrixChecks) {
  const struct {
    const char* what;
    std::vector<int> predictors;  // per study; -1: no SDM named
    int excluded;
    long long headerRows;  // of the second SDM; -1: its real length
    int rows2;
    const char* message;
    int P;
  } cases[] = {
      {"excluded trailing predictors", {3, 3}, 1, -1, 20, nullptr, 2},
      {"all predictors excluded", {2, 2}, 2, -1, 20, "No predictors usable in SDM file!", 0},
      {"one predictor more", {2, 3}, 0, -1, 20, "No predictors usable in SDM file!", 0},
      {"short SDM", {2, 2}, 0, -1, 19, "The SDM file does not fit the VTC!", 0},
      {"longer SDM accepted", {2, 2}, 0, -1, 25, nullptr, 2},
      {"empty name skipped", {2, -1}, 0, -1, 20, nullptr, 2},
      {"no SDM at all", {-1, -1}, 0, -1, 20, "No predictors usable in SDM file!", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::vector<std::string> vtcs, sdms;
    for (int s = 0; s < 2; ++s) {
      vtcs.push_back(vtc(StudyFile(s, ".vtc"), 20, LiveCourse));
      // The SDM is 19, 20 or 25 rows long against 20 VTC volumes; a shorter SDM is refused and a
      // longer one accepted.
      const int rows = s == 1 ? c.rows2 : 20;
      std::vector<double> column = Column(rows, 2);
      // A negative count names no SDM at all, by passing an empty string. The header row count
      // goes only to study 1, and -1 keeps its real length.
      sdms.push_back(c.predictors[s] < 0
                         ? ""
                         : sdm(StudyFile(s, ".sdm"),
                               std::vector<std::vector<double>>(c.predictors[s], column), rows,
                               s == 1 ? c.headerRows : -1));
    }
    runParameters(vtcs, sdms);
    zrsim::setIntParameter("ExcNPred", c.excluded);
    zrsim::setIntParameter("NrOfFolds", 2);
    mlr::RunData d;
    // Success is expected exactly when the case names no message.
    EXPECT_EQ(mlr::runAnalysis(d), c.message == nullptr);
    if (c.message) {
      EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{c.message});
      EXPECT_TRUE(d.testRows.empty());
    } else {
      // A study without predictors makes the folds that train or test only on it warn.
      const std::vector<std::string> warnings =
          c.predictors[1] < 0
              ? std::vector<std::string>{"Warning: all training predictors are zero in this "
                                         "split.\nNext time, please try using less folds!",
                                         "Warning: all testing predictors are zero in this "
                                         "split.\nNext time, please try using less folds!"}
              : std::vector<std::string>{};
      EXPECT_EQ(zrsim::messageBoxes(), warnings);
      EXPECT_EQ(d.P, c.P);
      // A study without SDM keeps zero predictor rows.
      const double expected = c.predictors[1] < 0 ? 0.0 : Column(20, 2)[5];
      EXPECT_NEAR(d.predictors[25][0], expected, 1e-6);
    }
  }
}

// sdmDataPoints reads only the NrOfDataPoints header value, in any header position, after a blank
// or a tab, with LF or CR LF line ends. Negative values, trailing characters, values too large for
// int64, an empty text and a missing file all give nullopt.
TEST(SdmHeader, DataPointCount) {
  zrtest::TempDir dir("sdm");
  const struct {
    const char* text;
    std::optional<std::int64_t> count;
  } cases[] = {{"FileVersion: 1\nNrOfPredictors: 2\nNrOfDataPoints: 120\n\n", 120},
               {"NrOfDataPoints:\t7\r\nNrOfPredictors: 1\r\n", 7},
               {"NrOfPredictors: 2\n\n1 2\n", std::nullopt},
               {"NrOfDataPoints: -4\n", std::nullopt},
               {"NrOfDataPoints: 12x\n", std::nullopt},
               {"NrOfDataPoints: 99999999999999999999\n", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    zrtest::WriteFileText(dir / "a.sdm", c.text);
    EXPECT_EQ(mlr::sdmDataPoints(dir / "a.sdm"), c.count);
  }
  EXPECT_EQ(mlr::sdmDataPoints(dir / "absent.sdm"), std::nullopt);
}

// The plug-in's own reading of an SDM names what the host refuses; the stand-in host's reader,
// a second reading of the same layout, must agree on which texts are design matrices.
TEST(SdmHeader, WhatIsNotADesignMatrixIsNamed) {
  const std::string head = "FileVersion: 1\n\nNrOfPredictors: 2\nNrOfDataPoints: 3\n\n";
  const std::string lines = "255 0 0 0 255 0\n\"A\" \"B c\"\n";
  const std::string rows = "1 2\n-0.5 1e-3\n3 4\n";
  const struct {
    const char* what;
    std::string text;
    std::string problem;
  } cases[] = {
      {"a design matrix", head + lines + rows, ""},
      {"line ends CR LF, blank lines, blanks around values",
       "NrOfPredictors:\t2\r\nNrOfDataPoints: 3 \r\n\r\n 255 0 0 0 255 0\r\n\"A\"\"B\"\r\n1 "
       "2\r\n\r\n"
       "-0.5\t1e-3\r\n3 +4\r\n\r\n",
       ""},
      {"empty", "", "it ends before its colour line"},
      {"header only", head, "it ends before its colour line"},
      {"no predictor count", "NrOfDataPoints: 3\n" + lines + rows,
       "its header has no \"NrOfPredictors:\" line"},
      {"no data-point count", "NrOfPredictors: 2\n" + lines + rows,
       "its header has no \"NrOfDataPoints:\" line"},
      {"count in words", "NrOfPredictors: two\nNrOfDataPoints: 3\n" + lines + rows,
       "its NrOfPredictors is \"two\", not a whole number above 0"},
      {"no data points", "NrOfPredictors: 2\nNrOfDataPoints: 0\n" + lines + rows,
       "its NrOfDataPoints is \"0\", not a whole number above 0"},
      {"count given twice", "NrOfPredictors: 2\nNrOfDataPoints: 3\nNrOfPredictors: 2\n" + lines,
       "line 3 gives NrOfPredictors twice"},
      {"one colour short", head + "255 0 0 0 255\n\"A\" \"B\"\n" + rows,
       "its colour line holds 5 numbers, not 3 for each of its 2 predictors"},
      {"a colour in words", head + "255 0 0 0 green 0\n\"A\" \"B\"\n" + rows,
       "line 6, its colour line, has \"green\", not a whole number"},
      {"no names", head + "255 0 0 0 255 0\n", "it ends before the predictors' names"},
      {"a name unquoted", head + "255 0 0 0 255 0\n\"A\" B\n" + rows,
       "its names line holds 1 of its 2 predictors' names in double quotes"},
      {"a name too many", head + "255 0 0 0 255 0\n\"A\" \"B\" \"C\"\n" + rows,
       "its names line holds more than its 2 predictors' names"},
      {"rows cut", head + lines + "1 2\n-0.5 1e-3\n", "it holds 2 of the 3 data rows it announces"},
      {"a row cut", head + lines + "1 2\n-0.5\n3 4\n", "data row 2 (line 9) holds 1 of 2 numbers"},
      {"a row too long", head + lines + "1 2 3\n-0.5 1\n3 4\n",
       "data row 1 (line 8) holds more than 2 numbers"},
      {"not a number", head + "255 0 0 0 255 0\n\"A\" \"B\"\n1 2\nnan 1\n3 4\n",
       "data row 2 (line 9) has \"nan\", not a finite number"},
      {"beyond single precision", head + lines + "1 2\n1 2\n1e39 4\n",
       "data row 3 (line 10) has \"1e39\", not a finite number"},
      {"a row too many", head + lines + rows + "5 6\n",
       "line 11 follows the last of the 3 data rows it announces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.text);
    EXPECT_EQ(mlr::sdmProblem(in), c.problem);
    // The same bytes go to the zrfiles reader, which must accept a text exactly when sdmProblem
    // returns an empty string; its error is printed on a mismatch.
    zrfiles::MemorySource source(
        {reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()});
    zrfiles::DesignMatrix matrix;
    std::string error;
    EXPECT_EQ(zrfiles::readSdm(source, matrix, error), c.problem.empty()) << error;
  }
}

}  // namespace
