// Runs of the regression through the stand-in host that end with the plots and the saved
// weight maps: the GCV search of algorithm 3, the bar plots, the map set, and the refusals.
#include <limits>
#include <random>

#include "mlr_fixture.h"
#include "zr/host_records.h"
#include "zrsim/plots.h"

namespace {
using namespace mlr_test;

constexpr int kPredictors = 3, kVolumes = 30;

// Predictor p of study s at volume t: slow waves of different periods.
double predictor(int s, int p, int t) {
  return std::sin(0.21 * (p + 1) * (t + 7 * s) + p) + 0.3 * std::cos(0.05 * t * (p + 2));
}

// The generating weight of voxel i for predictor p.
double weight(int i, int p) {
  return std::cos(1.3 * i + 2.1 * p) * (1.0 + 0.2 * p);
}

class GcvRun : public MlrHost {
 protected:
  // Two studies of 24 voxels mixing three predictors, with a little noise; parameters of a
  // run of algorithm 3 over 2 folds.
  void SetUp() override {
    MlrHost::SetUp();
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<std::string> vtcs, sdms;
    for (int s = 0; s < 2; ++s) {
      std::vector<float> values(static_cast<std::size_t>(kN) * kVolumes);
      for (int i = 0; i < kN; ++i)
        for (int t = 0; t < kVolumes; ++t) {
          double v = 200.0 + i;
          for (int p = 0; p < kPredictors; ++p) v += 4.0 * weight(i, p) * predictor(s, p, t);
          values[static_cast<std::size_t>(i) * kVolumes + t] = static_cast<float>(v) + noise(gen);
        }
      vtcs.push_back(vtc("s" + std::to_string(s) + ".vtc", kVolumes,
                         [&](int i, int t) { return values[i * kVolumes + t]; }));
      std::vector<std::vector<double>> columns(kPredictors);
      for (int p = 0; p < kPredictors; ++p)
        for (int t = 0; t < kVolumes; ++t) columns[p].push_back(predictor(s, p, t));
      sdms.push_back(sdm("s" + std::to_string(s) + ".sdm", columns, kVolumes));
    }
    runParameters(vtcs, sdms);
    zrsim::setIntParameter("NrOfFolds", 2);
    zrsim::setIntParameter("Algorithm", 3);
    zrsim::setIntParameter("PredScaleType", 1);
    zrsim::setIntParameter("TCNormType", 1);
    zrsim::setIntParameter("KernelScale", 2);
    zrsim::setFloatParameter("LogMinLambda", -2.0f);
    zrsim::setFloatParameter("LogStpLambda", 0.5f);
    zrsim::setIntParameter("NrOfLambdaPoints", 8);
    zrsim::setStringParameter("VOIFileName", "regions.voi");
    zrsim::setStringParameter("MLKRFileName", path("weights.vmp"));
  }

  static std::string log() {
    std::string text;
    for (const auto& line : zrsim::logLines()) text += line + "\n";
    return text;
  }

  static int countLinesStarting(const std::string& prefix) {
    int n = 0;
    for (const auto& line : zrsim::logLines()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(GcvRun, SearchesEveryFoldAndPredictorThenSavesTheMaps) {
  zrShowBusyCursor();
  ASSERT_TRUE(mlr::execute()) << log();
  EXPECT_TRUE(zrsim::messageBoxes().empty());
  EXPECT_EQ(zrsim::logLines().back(), "// Plugin>  MLR Plugin terminated.");
  EXPECT_EQ(countLinesStarting("// Plugin>  Training on data (fold n."), 2 * kPredictors);

  // One GCV curve per fold and predictor in order, then the two bar plots.
  const auto plots = zrsim::plots();
  ASSERT_EQ(plots.size(), 2u * kPredictors + 2);
  for (int f = 0; f < 2; ++f)
    for (int p = 0; p < kPredictors; ++p) {
      const auto& plot = plots[f * kPredictors + p];
      EXPECT_EQ(plot.series.at(0).name, "Data fold n." + std::to_string(f + 1) +
                                            "/2 - Predictor n." + std::to_string(p + 1) + "/3");
      ASSERT_EQ(plot.series[0].x.size(), 8u);
      EXPECT_FLOAT_EQ(plot.series[0].x[0], -2.0f);
      EXPECT_FLOAT_EQ(plot.series[0].x[7], 1.5f);
      EXPECT_EQ(plot.title, "Ridge Regression - GCV Regularization");
    }
  EXPECT_EQ(plots[2 * kPredictors].title, "Prediction correlations");
  EXPECT_EQ(plots[2 * kPredictors + 1].title, "Prediction error (MSE)");

  // The saved set, read back from its file.
  ASSERT_EQ(zrDeleteNRVMPsOfCurrentVMR(), 1);
  ASSERT_EQ(zrLoadNRVMPsToCurrentVMR(path("weights.vmp").c_str()), 1);
  NR_VMPs_Header set{};
  ASSERT_NE(zrGetNRVMPsOfCurrentVMR(&set), nullptr);
  ASSERT_EQ(set.NrOfMaps, 2 * kPredictors);
  EXPECT_STREQ(set.VTCFileName, path("s1.vtc").c_str());
  EXPECT_STREQ(set.VOIFileName, "regions.voi");
  const auto correlations = zrsim::plots()[2 * kPredictors].series;
  for (int k = 0; k < 2 * kPredictors; ++k) {
    SCOPED_TRACE(k);
    const int f = k / kPredictors, p = k % kPredictors;
    NR_VMP_Header map{};
    const float* data = zrGetNRVMPOfCurrentVMR(k, &map);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(map.MapName),
              "Fold " + std::to_string(f + 1) + " : Prediction " + std::to_string(p + 1));
    // The map's correlation is the bar plot's, and the held-out prediction follows the truth
    // (each half is normalised with its own statistics, which costs some of it; chance over
    // 30 held-out rows stays below 0.4).
    EXPECT_EQ(map.ExtraValues[1], correlations.at(f).y.at(p));
    EXPECT_GT(map.ExtraValues[1], 0.55f);
    // The weights follow the generating pattern of their predictor.
    long double sw = 0, st = 0, sww = 0, stt = 0, swt = 0;
    for (int i = 0; i < kN; ++i) {
      const long double w = data[i], t = weight(i, p);
      sw += w;
      st += t;
      sww += w * w;
      stt += t * t;
      swt += w * t;
    }
    const long double r =
        (kN * swt - sw * st) / std::sqrt((kN * sww - sw * sw) * (kN * stt - st * st));
    EXPECT_GT(static_cast<double>(r), 0.8);
  }
}

TEST_F(GcvRun, AnEmptyGridIsRefusedBeforeTheFirstFold) {
  zrsim::setIntParameter("NrOfLambdaPoints", 0);
  EXPECT_FALSE(mlr::execute());
  EXPECT_EQ(zrsim::messageBoxes(),
            (std::vector<std::string>{"The lambda grid needs at least one point!"}));
  EXPECT_TRUE(hasLine("// Plugin> The lambda grid needs at least one point! Exiting plugin."));
  EXPECT_EQ(countLinesStarting("// Plugin>  Preparing data and predictors for fold"), 0);
  EXPECT_TRUE(zrsim::plots().empty());
}

TEST_F(GcvRun, ANonFiniteGridEndsTheFirstFold) {
  zrsim::setFloatParameter("LogStpLambda", std::numeric_limits<float>::quiet_NaN());
  zrsim::setIntParameter("NrOfLambdaPoints", 1);
  zrsim::setFloatParameter("LogMinLambda", std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(mlr::execute());
  EXPECT_EQ(
      zrsim::messageBoxes(),
      (std::vector<std::string>{"No finite GCV value for the ridge parameter! Exiting plugin."}));
  EXPECT_EQ(zrsim::logLines().back(),
            "// Plugin> No finite GCV value for the ridge parameter! Exiting plugin.");
  EXPECT_EQ(zrsim::plots().size(), 1u);  // the curve of fold 1, predictor 1; no bars
  EXPECT_FALSE(std::ifstream(path("weights.vmp")).good());
}

TEST_F(GcvRun, MapSetTheHostDoesNotCreateEndsTheRun) {
  ASSERT_TRUE(zrsim::failHostFunction("zrCreateNRVMPsForCurrentVMR"));
  EXPECT_FALSE(mlr::execute());
  EXPECT_EQ(zrsim::messageBoxes(),
            (std::vector<std::string>{"Could not create the result maps! Exiting plugin."}));
  EXPECT_EQ(zrsim::logLines().back(),
            "// Plugin> Could not create the result maps! Exiting plugin.");
  EXPECT_FALSE(std::ifstream(path("weights.vmp")).good());
  EXPECT_EQ(zrsim::counters().busyShown, zrsim::counters().busyStopped);
}

}  // namespace
