// Plots, weight maps and text writers of the regression run, as the stand-in host records and
// saves them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MLRGcv.h"
#include "MLRResults.h"
#include "numerics/arrays.h"
#include "zr/host_api.h"
#include "zr/host_records.h"
#include "zrsim/host.h"
#include "zrsim/plots.h"
#include "zrtest/limited_folder.h"
#include "zrtest/support.h"

namespace {

using mlr::CrossValidation;
using zrsim::PlotArgument;

// Unlike the run fixture, this binds only the host access, not the matrix services, and leaves the
// current folder alone; each test starts from a reset host holding one VMR document.
class ResultsHost : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    zrsim::setWorkdir(dir.path().string());
    ASSERT_TRUE(InitZRAccess());
    zrsim::addDocument("VMR");
  }
  // Files of a test go under its own temporary folder, so saved maps and texts never meet another
  // test's.
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
  zrtest::TempDir dir{"mlr_results"};
};

// The calls made on a plot after its creating call, by name, with integer arguments.
std::vector<std::string> callNames(const zrsim::Plot& plot) {
  // Only the names, in call order, so a test can compare the whole sequence at once.
  std::vector<std::string> names;
  for (const auto& c : plot.calls) names.push_back(c.call);
  return names;
}

// nth counts only calls of that name, because the decrement runs after the name matches; nth = 2
// returns the third such call. The pointer is into plot.calls and lives as long as plot; null when
// there are fewer matches.
const zrsim::PlotCall* findCall(const zrsim::Plot& plot, const std::string& name, int nth = 0) {
  for (const auto& c : plot.calls)
    if (c.call == name && nth-- == 0) return &c;
  return nullptr;
}

// std::get throws if any argument is not an integer, so use this only on calls whose arguments are
// all integers.
std::vector<long long> integers(const zrsim::PlotCall& call) {
  std::vector<long long> values;
  for (const auto& a : call.arguments) values.push_back(std::get<long long>(a));
  return values;
}

// Reads the first two arguments as doubles; throws if either holds another type.
std::pair<double, double> range(const zrsim::PlotCall& call) {
  return {std::get<double>(call.arguments[0]), std::get<double>(call.arguments[1])};
}

// Fold and predictor indices are passed 0-based and shown 1-based: f = 0 of F = 3 and p = 1 of P =
// 2 give "Data fold n.1/3 - Predictor n.2/2"; the study method names its unit "Study".
TEST_F(ResultsHost, GcvPlotNamesRangesAndStyle) {
  struct Case {
    CrossValidation method;
    int f, F, p, P;
    const char* name;
  };
  const std::vector<Case> cases = {
      {CrossValidation::folds, 0, 3, 1, 2, "Data fold n.1/3 - Predictor n.2/2"},
      {CrossValidation::studies, 3, 4, 0, 5, "Study n.4/4 - Predictor n.1/5"},
  };
  const std::vector<float> logLambda = {-3.5f, -2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f};
  const std::vector<float> logGcv = {0.9f, 0.4f, -0.2f, -1.3f, -0.6f, 0.1f, 1.2f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset and rebind per case so that plots() holds this case's plot alone; no VMR document is
    // needed to plot.
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    mlr::plotGcvCurve(logLambda, logGcv, c.method, c.f, c.F, c.p, c.P);
    const auto plots = zrsim::plots();
    ASSERT_EQ(plots.size(), 1u);
    const auto& plot = plots[0];
    EXPECT_EQ(plot.kind, "line");
    ASSERT_EQ(plot.series.size(), 1u);
    EXPECT_EQ(plot.series[0].name, c.name);
    EXPECT_EQ(plot.series[0].x, logLambda);
    EXPECT_EQ(plot.series[0].y, logGcv);
    const std::vector<std::string> order = {
        "zrPlotLine",          "zrSetPlotColorTheme",       "zrSetPlotXAxisRange",
        "zrSetPlotYAxisRange", "zrSetPlotLineSizeAndColor", "zrShowPlotLegend",
        "zrSetPlotTitle",      "zrSetPlotFontSizes",        "zrShowPlotAtPosition"};
    EXPECT_EQ(callNames(plot), order);
    EXPECT_EQ(integers(*findCall(plot, "zrSetPlotColorTheme")), (std::vector<long long>{2}));
    // Worked ranges: x from -3.5 to 2.5 expects -4 to 3, y from -1.3 to 1.2 expects -2 to 2, both
    // whole numbers wider than the data.
    EXPECT_EQ(range(*findCall(plot, "zrSetPlotXAxisRange")), std::make_pair(-4.0, 3.0));
    EXPECT_EQ(range(*findCall(plot, "zrSetPlotYAxisRange")), std::make_pair(-2.0, 2.0));
    EXPECT_EQ(integers(*findCall(plot, "zrSetPlotLineSizeAndColor")),
              (std::vector<long long>{0, 4, -1, -1, -1, 1}));
    EXPECT_EQ(integers(*findCall(plot, "zrShowPlotLegend")), (std::vector<long long>{1, 3}));
    EXPECT_EQ(plot.title, "Ridge Regression - GCV Regularization");
    EXPECT_EQ(integers(*findCall(plot, "zrSetPlotFontSizes")),
              (std::vector<long long>{22, 15, 12}));
    EXPECT_EQ(integers(*findCall(plot, "zrShowPlotAtPosition")), (std::vector<long long>{170, 80}));
  }
}

// The non-finite values stay in the stored series; only the axis ranges and the drawing leave them
// out.
TEST_F(ResultsHost, GcvPlotKeepsNonFinitePointsOutOfItsRangesAndDrawing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> logLambda = {-6.0f, -4.0f, -2.0f, 0.0f, 2.0f};
  const std::vector<float> logGcv = {nan, -inf, 1.5f, inf, -0.4f};
  mlr::plotGcvCurve(logLambda, logGcv, CrossValidation::folds, 0, 1, 0, 1);
  const auto plots = zrsim::plots();
  ASSERT_EQ(plots.size(), 1u);
  const auto& y = plots[0].series.at(0).y;
  ASSERT_EQ(y.size(), 5u);
  EXPECT_TRUE(std::isnan(y[0]));
  EXPECT_EQ(y[1], -inf);
  EXPECT_EQ(y[3], inf);
  // Only 1.5 and -0.4 are finite, so the y range follows them to -1 to 2, while the x range, from
  // -6 to 2, is set from every x as -7 to 3.
  EXPECT_EQ(range(*findCall(plots[0], "zrSetPlotYAxisRange")), std::make_pair(-1.0, 2.0));
  EXPECT_EQ(range(*findCall(plots[0], "zrSetPlotXAxisRange")), std::make_pair(-7.0, 3.0));
  // Neither spelling may appear in the SVG text, so no point is drawn at a non-finite coordinate.
  const std::string svg = zrsim::plotSvg(plots[0]);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  // The optional is empty when writing fails; otherwise it lists one file per plot.
  const auto written = zrsim::writePlotsSvg(path("plots"));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->size(), 1u);

  // Nothing finite: no y range is set at all.
  zrsim::reset();
  // The reset dropped the first plot, so at(0) below is the all-non-finite one.
  ASSERT_TRUE(InitZRAccess());
  mlr::plotGcvCurve(logLambda, {nan, nan, inf, -inf, nan}, CrossValidation::folds, 0, 1, 0, 1);
  EXPECT_EQ(findCall(zrsim::plots().at(0), "zrSetPlotYAxisRange"), nullptr);
  EXPECT_NE(findCall(zrsim::plots().at(0), "zrSetPlotXAxisRange"), nullptr);
}

// Values are fold-major, fold f and prediction p at f * P + p; each fold becomes one series and
// each prediction one category.
TEST_F(ResultsHost, BarPlotsOfCorrelationsAndErrors) {
  const int F = 3, P = 2;
  const std::vector<float> corr = {0.9f, 0.8f, 0.7f, -0.2f, 0.5f, 0.4f};
  const std::vector<float> err = {0.1f, 0.3f, 1.2f, 2.5f, 0.6f, 7.0f};
  struct Case {
    CrossValidation method;
    const char* prefix;
  };
  for (const Case c :
       {Case{CrossValidation::folds, "Fold "}, Case{CrossValidation::studies, "Study "}}) {
    SCOPED_TRACE(c.prefix);
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    mlr::plotPredictionBars(corr, err, F, P, c.method);
    const auto plots = zrsim::plots();
    ASSERT_EQ(plots.size(), 2u);
    struct Expected {
      const std::vector<float>* values;
      double low, high;
      const char* title;
      long long x, y;
    };
    // Correlations get the fixed range -1 to 1; errors, whose largest is 7.0, get 0 to 10. The
    // second plot is placed at 850, 400.
    const Expected expected[] = {{&corr, -1.0, 1.0, "Prediction correlations", 0, 0},
                                 {&err, 0.0, 10.0, "Prediction error (MSE)", 850, 400}};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(expected[k].title);
      const auto& plot = plots[k];
      EXPECT_EQ(plot.kind, "bars");
      ASSERT_EQ(plot.series.size(), static_cast<std::size_t>(F));
      for (int f = 0; f < F; ++f) {
        EXPECT_EQ(plot.series[f].name, c.prefix + std::to_string(f + 1));
        const std::vector<float> row(expected[k].values->begin() + f * P,
                                     expected[k].values->begin() + f * P + P);
        EXPECT_EQ(plot.series[f].y, row);
      }
      // The first fold's series creates the plot and each of the other F - 1 = 2 is added to it.
      EXPECT_EQ(plot.calls[0].call, "zrPlotBars");
      EXPECT_EQ(plot.calls[1].call, "zrAddBarsToPlot");
      EXPECT_EQ(plot.calls[2].call, "zrAddBarsToPlot");
      EXPECT_EQ(plot.categories, (std::vector<std::string>{"Prediction 1", "Prediction 2"}));
      EXPECT_EQ(integers(*findCall(plot, "zrSetPlotColorTheme")), (std::vector<long long>{1}));
      EXPECT_EQ(range(*findCall(plot, "zrSetPlotYAxisRange")),
                std::make_pair(expected[k].low, expected[k].high));
      for (int f = 0; f < F; ++f)
        EXPECT_EQ(integers(*findCall(plot, "zrSetPlotBarColors", f)),
                  (std::vector<long long>{f, -1, -1, -1, 0, 0, 0}));
      // One colour call per series, numbered 0 to F - 1, and no more.
      EXPECT_EQ(findCall(plot, "zrSetPlotBarColors", F), nullptr);
      EXPECT_EQ(integers(*findCall(plot, "zrShowPlotLegend")), (std::vector<long long>{1, 3}));
      EXPECT_EQ(plot.title, expected[k].title);
      EXPECT_EQ(integers(*findCall(plot, "zrSetPlotFontSizes")),
                (std::vector<long long>{22, 15, 12}));
      EXPECT_EQ(integers(*findCall(plot, "zrShowPlotAtPosition")),
                (std::vector<long long>{expected[k].x, expected[k].y}));
      EXPECT_EQ(plot.width, 400);
      EXPECT_EQ(plot.height, 300);
      // The resize comes last, leaving each plot 400 by 300.
      EXPECT_EQ(plot.calls.back().call, "zrResizePlot");
    }
  }
  ASSERT_TRUE(zrsim::writePlotsSvg(path("bars")).has_value());
}

// Box of 4 x 3 x 2 voxels at resolution 3; every third voxel (from the second) is unused.
struct MapFixture {
  std::vector<int> used;
  std::vector<float> corr, err;
  std::vector<std::vector<float>> weights, courses;
  mlr::ResultMaps maps;

  MapFixture(CrossValidation method, int F, int P, int S, int Tv, const std::string& file) {
    const int N = 24;
    for (int i = 0; i < N; ++i) used.push_back(i % 3 != 1);
    int V = 0;
    for (int u : used) V += u;
    for (int k = 0; k < F * P; ++k) {
      corr.push_back(0.5f + 0.01f * k);
      err.push_back(1.5f + 0.1f * k);
      std::vector<float> w, c;
      for (int v = 0; v < V; ++v) w.push_back(100.0f * (k + 1) + v);
      // A course spans all S studies, S * Tv volumes, one after another.
      for (int t = 0; t < S * Tv; ++t) c.push_back(-1000.0f * (k + 1) - t);
      weights.push_back(w);
      courses.push_back(c);
    }
    maps.method = method;
    maps.F = F;
    maps.P = P;
    maps.studies = S;
    maps.volumesPerStudy = Tv;
    const int box[6] = {30, 42, 60, 69, 90, 96};
    std::copy(std::begin(box), std::end(box), maps.box);
    maps.resolution = 3;
    for (int i = 0; i < N; ++i)
      if (used[i]) maps.usedVoxels.push_back(i);
    maps.corr = corr;
    maps.err = err;
    for (int k = 0; k < F * P; ++k) {
      maps.weights.push_back(weights[k].data());
      maps.courses.push_back(courses[k].data());
    }
    maps.vtcName = "study2.vtc";
    maps.protocolName = "run.prt";
    maps.voiName = "areas.voi";
    maps.fileName = file;
  }
};

TEST_F(ResultsHost, MapSetSavedAndReadBack) {
  const int F = 2, P = 3, S = 2, Tv = 5;
  MapFixture fx(CrossValidation::folds, F, P, S, Tv, path("weights.vmp"));
  {
    zr::BusyCursor busy;
    // The save stops the busy cursor itself, before it logs its closing line.
    ASSERT_TRUE(mlr::saveResultMaps(busy, fx.maps));
    EXPECT_FALSE(zrsim::busyCursorShown());  // before the closing line
  }
  // One stop in all: ending the guard's scope after the save does not count a second one.
  EXPECT_EQ(zrsim::counters().busyStopped, 1);
  EXPECT_EQ(zrsim::logLines().back(), "// Plugin>  MLR Plugin terminated.");
  EXPECT_EQ(zrsim::logLines().front(), "// Plugin>  Saving computed MKR maps ... ");
  EXPECT_TRUE(zrsim::messageBoxes().empty());

  // Read the saved file back, not the maps still in the host.
  ASSERT_EQ(zrDeleteNRVMPsOfCurrentVMR(), 1);
  ASSERT_EQ(zrLoadNRVMPsToCurrentVMR(path("weights.vmp").c_str()), 1);
  NR_VMPs_Header set{};
  ASSERT_NE(zrGetNRVMPsOfCurrentVMR(&set), nullptr);
  EXPECT_EQ(set.NrOfMaps, F * P);
  EXPECT_EQ(set.DisplayRange1, 0);
  EXPECT_EQ(set.DisplayRange2, 2);
  EXPECT_EQ(set.XStart, 30);
  EXPECT_EQ(set.ZEnd, 96);
  EXPECT_EQ(set.Resolution, 3);
  EXPECT_STREQ(set.VTCFileName, "study2.vtc");
  EXPECT_STREQ(set.ProtocolFileName, "run.prt");
  EXPECT_STREQ(set.VOIFileName, "areas.voi");
  ASSERT_EQ(set.NrOfExtraMapNames, 2);
  EXPECT_STREQ(set.ExtraMapNames[0], "Prediction Error (MSE)");
  EXPECT_STREQ(set.ExtraMapNames[1], "Prediciton Correlation");
  const char* names[] = {"Fold 1 : Prediction 1", "Fold 1 : Prediction 2", "Fold 1 : Prediction 3",
                         "Fold 2 : Prediction 1", "Fold 2 : Prediction 2", "Fold 2 : Prediction 3"};
  for (int k = 0; k < F * P; ++k) {
    SCOPED_TRACE(k);
    NR_VMP_Header map{};
    const float* data = zrGetNRVMPOfCurrentVMR(k, &map);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(map.MapName, names[k]);
    EXPECT_EQ(map.MapType, 15);
    EXPECT_EQ(map.LowerThreshold, 0.0f);
    EXPECT_EQ(map.UpperThreshold, 2.0f);
    EXPECT_EQ(map.Flag, 1);
    // next counts used voxels: for k = 0, voxel 0 holds 100, voxel 1 is unused and reads 0, voxel
    // 2 holds 101.
    int next = 0;
    for (int i = 0; i < 24; ++i)
      EXPECT_EQ(data[i], fx.used[i] ? 100.0f * (k + 1) + next++ : 0.0f) << "voxel " << i;
    // Worked value: k = 4 with P = 3 is fold 1, and 1 * 2 / 2 = 1, so its course is study 1's
    // volumes, starting at -1000 * 5 - 5.
    const int study = (k / P) * S / F;  // F = S here: fold f carries study f
    ASSERT_NE(map.TimeCourseValues, nullptr);
    for (int t = 0; t < Tv; ++t)
      EXPECT_EQ(map.TimeCourseValues[t], -1000.0f * (k + 1) - (study * Tv + t));
    ASSERT_NE(map.ExtraValues, nullptr);
    EXPECT_EQ(map.ExtraValues[0], fx.err[k]);
    EXPECT_EQ(map.ExtraValues[1], fx.corr[k]);
  }
}

TEST_F(ResultsHost, EachFoldCarriesTheCourseOfItsStudy) {
  struct Case {
    CrossValidation method;
    int F, S;
    std::vector<int> study;  // per fold
    const char* firstName;
  };
  // Each fold's study is f * S / F: with F = 3 and S = 2 that is 0, 0 and 4 / 3 = 1; with F = 4 it
  // is 0, 0, 1, 1.
  const std::vector<Case> cases = {
      {CrossValidation::folds, 4, 2, {0, 0, 1, 1}, "Fold 1 : Prediction 1"},
      {CrossValidation::folds, 3, 2, {0, 0, 1}, "Fold 1 : Prediction 1"},
      {CrossValidation::studies, 3, 3, {0, 1, 2}, "Study 1 : Prediction 1"},
  };
  const int Tv = 4, P = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstName + std::to_string(c.F));
    MapFixture fx(c.method, c.F, P, c.S, Tv, path("m.vmp"));
    zr::BusyCursor busy;
    ASSERT_TRUE(mlr::saveResultMaps(busy, fx.maps));
    // P = 1, so map f is fold f's only prediction; the maps are read from the host without
    // reloading the file.
    for (int f = 0; f < c.F; ++f) {
      NR_VMP_Header map{};
      ASSERT_NE(zrGetNRVMPOfCurrentVMR(f, &map), nullptr);
      if (f == 0) {
        EXPECT_STREQ(map.MapName, c.firstName);
      }
      for (int t = 0; t < Tv; ++t)
        EXPECT_EQ(map.TimeCourseValues[t], fx.courses[f][c.study[f] * Tv + t]) << f;
    }
  }
}

TEST_F(ResultsHost, HostRefusalsEndTheOutputWithoutWriting) {
  struct Case {
    const char* failing;
    std::optional<int> after;
    const char* message;
  };
  // Without a count the named function fails from its first call; with 2, the first two calls
  // pass, so of the 2 * 2 = 4 maps the third access is refused.
  const std::vector<Case> cases = {
      {"zrCreateNRVMPsForCurrentVMR", std::nullopt,
       "Could not create the result maps! Exiting plugin."},
      {"zrGetNRVMPsOfCurrentVMR", std::nullopt,
       "Could not create the result maps! Exiting plugin."},
      {"zrGetNRVMPOfCurrentVMR", 2, "Could not access one of the result maps! Exiting plugin."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // The whole setup is repeated per case, since each needs a fresh host with one function armed
    // to fail.
    zrsim::reset();
    zrsim::setWorkdir(dir.path().string());
    ASSERT_TRUE(InitZRAccess());
    zrsim::addDocument("VMR");
    ASSERT_TRUE(zrsim::failHostFunction(c.failing, c.after));
    MapFixture fx(CrossValidation::folds, 2, 2, 2, 3, path("never.vmp"));
    {
      zr::BusyCursor busy;
      EXPECT_FALSE(mlr::saveResultMaps(busy, fx.maps));
    }
    // The cursor is stopped exactly once, and the message box appears only after that, never under
    // the busy cursor.
    EXPECT_EQ(zrsim::counters().busyStopped, 1);
    EXPECT_EQ(zrsim::counters().boxesUnderBusyCursor, 0);
    EXPECT_EQ(zrsim::messageBoxes(), (std::vector<std::string>{c.message}));
    EXPECT_EQ(zrsim::logLines().back(), std::string("// Plugin> ") + c.message);
    // No map file exists afterwards under the requested name.
    EXPECT_FALSE(std::ifstream(path("never.vmp")).good());
  }
}

// A refused save fails the run and logs the file name, yet the created maps stay in the host.
TEST_F(ResultsHost, AMapSetTheHostDoesNotSaveIsReportedAndFailsTheRun) {
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveNRVMPsOfCurrentVMR"));
  MapFixture fx(CrossValidation::folds, 1, 1, 1, 3, path("unsaved.vmp"));
  {
    zr::BusyCursor busy;
    EXPECT_FALSE(mlr::saveResultMaps(busy, fx.maps));
  }
  EXPECT_EQ(zrsim::logLines().back(),
            "// Plugin>  Could not save the maps to \"" + path("unsaved.vmp") + "\".");
  EXPECT_EQ(zrsim::counters().busyStopped, 1);
  NR_VMPs_Header set{};
  EXPECT_NE(zrGetNRVMPsOfCurrentVMR(&set), nullptr);  // the maps stay in the host
}

// The log's last line; empty while there is none.
std::string lastLogLine() {
  const auto lines = zrsim::logLines();
  return lines.empty() ? std::string() : lines.back();
}

// Reads the whole file as bytes, so line ends and trailing spaces are compared exactly.
std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ResultsHost, TextWritersLayouts) {
  double flat[] = {1.0, -2.5, 1234567.0, 0.000123456789, 3.14159265, -1e-10};
  std::string file = path("d2.txt");
  // Layouts read from the expectations: the double writers print each value right-aligned in 10
  // characters with six significant digits and a trailing space, and a longer value such as
  // 1.23457e+06 takes the room it needs.
  ASSERT_TRUE(mlr::WriteFloatMatrix2Txt_d2(file.data(), flat, 2, 3));
  EXPECT_EQ(readFile(file),
            "         1       -2.5 1.23457e+06 \n"
            "0.000123457    3.14159     -1e-10 \n");

  double r0[] = {7.0, 8.25}, r1[] = {-0.5, 100000.0};
  double* rows[] = {r0, r1};
  file = path("d0.txt");
  ASSERT_TRUE(mlr::WriteFloatMatrix2Txt_d0(file.data(), rows, 2, 2));
  EXPECT_EQ(readFile(file), "         7       8.25 \n      -0.5     100000 \n");

  // numerics::matrix is indexed from 1 on both axes, rows 1 to 2 and columns 1 to 3, hence the + 1
  // on each index.
  float** m = numerics::matrix(1, 2, 1, 3);
  const float values[2][3] = {{1.5f, -20.0f, 123456.0f}, {0.25f, 7.0f, 1e7f}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) m[i + 1][j + 1] = values[i][j];
  file = path("f.txt");
  ASSERT_TRUE(mlr::WriteFloatMatrix2Txt(file.data(), m, 2, 3));
  // The float matrix uses a width of 5: 1.5 is padded to "  1.5", while 123456 overflows it.
  EXPECT_EQ(readFile(file), "  1.5   -20 123456 \n 0.25     7 1e+07 \n");
  numerics::free_matrix(m, 1, 2, 1, 3);

  float v[] = {99.0f, 2.0f, -0.125f, 1234567.0f};  // v[0] is not written
  file = path("v.txt");
  // The vector is 1-based: n = 3 writes v[1] to v[3], one per line in width 5.
  ASSERT_TRUE(mlr::WriteFloatVector2Txt(file.data(), v, 3));
  EXPECT_EQ(readFile(file), "    2\n-0.125\n1.23457e+06\n");

  // A file that cannot be opened is reported, with its name and the system's reason.
  std::string bad = path("missing/sub/v.txt");
  const std::string badLine = "// Plugin>  Could not write " + bad + ": No such file or directory.";
  EXPECT_FALSE(mlr::WriteFloatVector2Txt(bad.data(), v, 3));
  EXPECT_EQ(lastLogLine(), badLine);
  EXPECT_FALSE(mlr::WriteFloatMatrix2Txt_d2(bad.data(), flat, 2, 3));
  EXPECT_EQ(lastLogLine(), badLine);
}

// A text that cannot be written whole leaves no part of it under its name, a file that stood
// there stays as it was, and the log names the file and the system's reason.
TEST_F(ResultsHost, TextWritersLeaveTheWholeFileOrNone) {
  {
    // A small probe first: where no size-limited folder can be made, the test is skipped rather
    // than failed.
    const zrtest::LimitedFolder probe(4096);
    if (!probe.available()) GTEST_SKIP() << probe.why();
  }
  // Texts of some 80 to 140 kB, more than the room left in the partly full folder.
  constexpr int kCols = 3000, kValues = 20000;
  std::vector<double> flat(2 * kCols, -0.000123456789);
  double* rows[] = {flat.data(), flat.data() + kCols};
  float** m = numerics::matrix(1, 2, 1, kCols);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= kCols; ++j) m[i][j] = 1234.5f;
  // One extra entry, since the vector writer reads v[1] to v[kValues].
  std::vector<float> v(kValues + 1, 1234.5f);
  const struct {
    const char* name;
    std::function<bool(char*)> write;
  } writers[] = {
      {"WriteFloatMatrix2Txt_d2",
       [&](char* f) { return mlr::WriteFloatMatrix2Txt_d2(f, flat.data(), 2, kCols); }},
      {"WriteFloatMatrix2Txt_d0",
       [&](char* f) { return mlr::WriteFloatMatrix2Txt_d0(f, rows, 2, kCols); }},
      {"WriteFloatMatrix2Txt", [&](char* f) { return mlr::WriteFloatMatrix2Txt(f, m, 2, kCols); }},
      {"WriteFloatVector2Txt",
       [&](char* f) { return mlr::WriteFloatVector2Txt(f, v.data(), kValues); }},
  };
  const struct {
    const char* name;
    std::function<void(zrtest::LimitedFolder&)> prepare;
    const char* reason;
    bool before;  // a file of that name stood there
  } folders[] = {
      {"a full folder, a file before", [](zrtest::LimitedFolder& d) { d.Fill(0); },
       "No space left on device", true},
      {"room for a part of the text", [](zrtest::LimitedFolder& d) { d.Fill(16 * 1024); },
       "No space left on device", false},
      {"a read-only folder, a file before", [](zrtest::LimitedFolder& d) { d.MakeReadOnly(); },
       "Read-only file system", true},
  };
  for (const auto& w : writers)
    for (const auto& f : folders) {
      SCOPED_TRACE(std::string(w.name) + ", " + f.name);
      // A fresh 256 kB folder for each pairing; once the probe has passed, a folder that cannot be
      // made is a failure.
      zrtest::LimitedFolder disk(256 * 1024);
      if (!disk.available()) {
        ADD_FAILURE() << disk.why();
        continue;
      }
      std::string file = disk / "result.txt";
      // The earlier file is written before the folder is filled or made read-only, so it exists
      // when the writer runs.
      if (f.before) zrtest::WriteFileText(file, "the result of an earlier run\n");
      f.prepare(disk);
      EXPECT_FALSE(w.write(file.data()));
      EXPECT_EQ(lastLogLine(), "// Plugin>  Could not write " + file + ": " + f.reason + ".");
      if (f.before) {
        // Only the earlier file remains, unchanged: no partial or temporary file lies beside it.
        EXPECT_EQ(disk.Names(), std::set<std::string>{"result.txt"});
        EXPECT_EQ(readFile(file), "the result of an earlier run\n");
      } else {
        EXPECT_TRUE(disk.Names().empty());
      }
    }
  numerics::free_matrix(m, 1, 2, 1, kCols);
}

}  // namespace

namespace {

// A small fold: Φ = [K/10, 1] of 8 rows from 12 voxels.
std::vector<double> smallDesign(int n) {
  std::vector<double> X(static_cast<std::size_t>(n) * 12),
      phi(static_cast<std::size_t>(n) * (n + 1));
  for (std::size_t i = 0; i < X.size(); ++i) X[i] = std::sin(0.7 * static_cast<double>(i) + 0.3);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double k = 0.0;
      for (int v = 0; v < 12; ++v) k += X[i * 12 + v] * X[j * 12 + v];
      phi[i * (n + 1) + j] = k / 10.0;
    }
    phi[i * (n + 1) + n] = 1.0;
  }
  return phi;
}

TEST_F(ResultsHost, RidgeByGcvPlotsLogsAndSolvesForTheChosenValue) {
  const int n = 8;
  const std::vector<double> phi = smallDesign(n);
  const mlr::GcvSearch search(phi.data(), n);
  std::vector<double> y(n);
  // The target is phi's column 2 plus a small cosine, so the ridge fit has something to recover.
  for (int i = 0; i < n; ++i) y[i] = phi[i * (n + 1) + 2] + 0.1 * std::cos(3.0 * i);
  const std::vector<double> grid = mlr::lambdaGrid(-3.0, 1.0, 6);
  const std::vector<double> curve = search.curve(y.data(), grid);
  // The index of the smallest finite GCV value; dereferencing the result assumes at least one
  // exists, as it does for this grid.
  const int best = *mlr::smallestFinite(curve);
  struct Case {
    CrossValidation method;
    const char* unit;
  };
  for (const Case c :
       {Case{CrossValidation::folds, "fold"}, Case{CrossValidation::studies, "study"}}) {
    SCOPED_TRACE(c.unit);
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    // A hidden cursor: nothing is shown while the search runs.
    zr::BusyCursor busy(zr::BusyCursor::hidden);
    // Fold index 1 of 3 and predictor 0 of 2, shown below as n.2/3 and n.1/2.
    const auto coefficients = mlr::ridgeByGcv(busy, search, y.data(), grid, c.method, 1, 3, 0, 2);
    ASSERT_TRUE(coefficients.has_value());
    EXPECT_EQ(*coefficients, search.coefficients(y.data(), grid[best]));
    char line[200];
    std::snprintf(line, sizeof line,
                  "// Plugin>  Training on data (%s n.2/3)>>>>>>>>> Predictor n.1/2 ... LAMBDA=%f",
                  c.unit, grid[best]);
    // The chosen lambda's line stands between three blank lines before and three after; nothing
    // else is logged.
    const std::vector<std::string> blank(3, "");
    std::vector<std::string> want = blank;
    want.push_back(line);
    want.insert(want.end(), blank.begin(), blank.end());
    EXPECT_EQ(zrsim::logLines(), want);
    const auto plots = zrsim::plots();
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].series.at(0).y.size(), grid.size());
    for (std::size_t k = 0; k < grid.size(); ++k) {
      // The plot holds log10 of each lambda and each GCV value, rounded to float.
      EXPECT_EQ(plots[0].series[0].x[k], static_cast<float>(std::log10(grid[k])));
      EXPECT_EQ(plots[0].series[0].y[k], static_cast<float>(std::log10(curve[k])));
    }
  }
}

TEST_F(ResultsHost, RidgeByGcvWithoutAFiniteValueEndsTheFold) {
  const int n = 8;
  const std::vector<double> phi = smallDesign(n);
  const mlr::GcvSearch search(phi.data(), n);
  const std::vector<double> y(n, 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  zr::BusyCursor busy;
  // A grid of NaNs gives no finite GCV value: no coefficients, one message box and its log line.
  EXPECT_FALSE(
      mlr::ridgeByGcv(busy, search, y.data(), {nan, nan}, CrossValidation::folds, 0, 2, 0, 1));
  EXPECT_EQ(
      zrsim::messageBoxes(),
      (std::vector<std::string>{"No finite GCV value for the ridge parameter! Exiting plugin."}));
  EXPECT_EQ(zrsim::logLines(),
            (std::vector<std::string>{
                "// Plugin> No finite GCV value for the ridge parameter! Exiting plugin."}));
  // The cursor is stopped once, before the message box, so no box appears under it.
  EXPECT_EQ(zrsim::counters().busyStopped, 1);
  EXPECT_EQ(zrsim::counters().boxesUnderBusyCursor, 0);
  // The curve is still plotted, without ranges it cannot have.
  ASSERT_EQ(zrsim::plots().size(), 1u);
  EXPECT_EQ(findCall(zrsim::plots()[0], "zrSetPlotYAxisRange"), nullptr);
}

}  // namespace
