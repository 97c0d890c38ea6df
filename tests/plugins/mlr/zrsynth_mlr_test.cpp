// `zrsynth mlr`: its studies go through the run, and the data matrix is the truth's mix.
#include <nlohmann/json.hpp>

#include "mlr_fixture.h"

namespace {
using namespace mlr_test;

class SynthMlr : public MlrHost {};

TEST_F(SynthMlr, GeneratedStudiesAssembleToTheTruthsMix) {
  const auto run = zrtest::RunProgram(
      zrtest::ShellQuote(ZRSYNTH_PROGRAM) +
          " mlr --out gen --studies 2 --volumes 40 --predictors 2 --dims 4,3,2 --noise 0.5",
      dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto truth = nlohmann::json::parse(zrtest::ReadFileText(dir / "gen_truth.json"));
  const auto weights = truth["weights"].get<std::vector<std::vector<double>>>();
  const auto baselines = truth["baselines"].get<std::vector<double>>();
  ASSERT_EQ(weights.size(), 24u);
  EXPECT_EQ(truth["noise_sd"].get<double>(), 0.5);

  runParameters({dir / "gen_s0.vtc", dir / "gen_s1.vtc"}, {dir / "gen_s0.sdm", dir / "gen_s1.sdm"});
  zrsim::setIntParameter("ExcNPred", 1);  // the constant
  zrsim::setIntParameter("UseMask", 1);
  zrsim::setStringParameter("MSKFileName", dir / "gen_mask.zrc");
  mlr::RunData d;
  EXPECT_TRUE(mlr::runAnalysis(d));
  ASSERT_EQ(d.T, 80);
  ASSERT_EQ(d.P, 2);
  ASSERT_EQ(d.V, 12);  // the mask keeps the voxels with an even x
  for (std::int64_t v = 0; v < d.V; ++v) {
    EXPECT_EQ(d.voxelX[v] % 2, 0);
    const int i = d.voxelX[v] + 4 * (d.voxelY[v] + 3 * d.voxelZ[v]);
    // What is left after the truth's baseline and mix is the noise: mean near 0, sd near 0.5.
    long double sum = 0, ss = 0;
    for (int t = 0; t < 80; ++t) {
      long double r = d.data[t][v] - baselines[i];
      for (int p = 0; p < 2; ++p) r -= weights[i][p] * d.predictors[t][p];
      sum += r;
      ss += r * r;
    }
    const double sd = std::sqrt(static_cast<double>(ss / 80));
    EXPECT_GT(sd, 0.3) << i;
    EXPECT_LT(sd, 0.75) << i;
    EXPECT_LT(std::fabs(static_cast<double>(sum / 80)), 0.3) << i;
  }

  // The VOI sets of both spaces mark the same first row of voxels.
  for (const char* set : {"gen_vois.zrc", "gen_tal_vois.zrc"}) {
    SCOPED_TRACE(set);
    SetUp();
    runParameters({dir / "gen_s0.vtc"}, {dir / "gen_s0.sdm"});
    zrsim::setIntParameter("ExcNPred", 1);
    ASSERT_TRUE(zrsim::loadVOIs(dir / set));
    zrsim::setIntParameter("UseVOIs", 1);
    zrsim::setIntParameter("SelectedVOIIndex", 0);
    mlr::RunData voi;
    EXPECT_TRUE(mlr::runAnalysis(voi));
    ASSERT_EQ(voi.V, 4);
    for (int v = 0; v < 4; ++v) {
      EXPECT_EQ(voi.voxelX[v], v);
      EXPECT_EQ(voi.voxelY[v], 0);
      EXPECT_EQ(voi.voxelZ[v], 0);
    }
  }

  // The protocol linked to the VTCs lists the two conditions.
  SetUp();
  zrsim::setStringParameter("Command", "GetCondsOfVTCProtocol");
  zrsim::setStringParameter("VTCFile", dir / "gen_s0.vtc");
  EXPECT_TRUE(mlr::execute());
  EXPECT_EQ(zrsim::intParameter("NrOfConditions"), 2);
}

}  // namespace
