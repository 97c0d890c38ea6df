// `zrsynth vtc` as the Granger tests use it: the engine opens the generated VTC, reads the
// generated VOIs from the host's container (VMR or Talairach coordinates), and the VOI means
// follow the truth's coupled series.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "GCMComputer.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zr/seed_clock.h"
#include "zrfiles/container.h"
#include "zrsim/host.h"
#include "zrtest/support.h"

namespace {

using nlohmann::json;

// Each run has zrsynth write run.vtc, run_truth.json and run_vois.zrc into a fresh directory. The
// engine then reads them as a host-driven run would.
TEST(ZrsynthVtc, VoiMeansFollowTheTruthSeries) {
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  const char* const runs[] = {
      "--version 3 --datatype float --protocol msec --talairach",
      "--version 2 --datatype int16 --protocol volumes",
      "--version 3 --datatype int16 --protocol none --resolution 2 --dims 9,8,6",
  };
  for (const char* options : runs) {
    SCOPED_TRACE(options);
    zrtest::TempDir dir("zrsynth_vtc");
    const zrtest::ProgramRun run =
        zrtest::RunProgram(zrtest::ShellQuote(ZRSYNTH_PROGRAM) +
                               " vtc --out run.vtc --volumes 150 --seed 5 " + options,
                           dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream in(dir / "run_truth.json");
    const json truth = json::parse(in);
    zrfiles::Container set;
    std::string error;
    ASSERT_TRUE(zrfiles::readContainer(dir / "run_vois.zrc", set, error)) << error;

    gcm::GCM_Pars pars;
    pars.NumSurrogateSimulations = 10;
    pars.addCond("Task");
    pars.conds[0].addVTCPair(dir / "run.vtc", dir / "run.vtc");
    // A reference space of 3 or above marks the stored VOI voxels as Talairach coordinates.
    const int talairach = set.fields["reference_space"].get<int>() >= 3 ? 1 : 0;
    std::vector<std::vector<int>> voxels;
    for (std::size_t k = 0; k < set.fields["names"].size(); ++k) {
      const zrfiles::Array& a = set.arrays.at("voi_" + std::to_string(k));
      // Each VOI array holds raw 4-byte integers, three per voxel, copied unchanged into an int
      // vector.
      voxels.emplace_back(a.bytes.size() / 4);
      std::memcpy(voxels.back().data(), a.bytes.data(), a.bytes.size());
    }
    for (std::size_t k = 0; k < voxels.size(); ++k) {
      VOI_Header voi{};
      voi.NrOfVoxels = int(voxels[k].size() / 3);
      std::snprintf(voi.Name, sizeof voi.Name, "%s",
                    set.fields["names"][k].get<std::string>().c_str());
      pars.addVOI(int(k), voi, voxels[k].data(), talairach);
    }
    zr::HostReport hostReport;
    gcm::Plan plan;
    gcm::VoxelBuffer buffer;
    ASSERT_NO_THROW(gcm::openVTCFiles(plan, pars));
    ASSERT_NO_THROW(gcm::prefetchVOITCs(plan, pars, buffer, hostReport));
    // An empty host log means no VOI voxel was skipped as lying outside the box.
    EXPECT_TRUE(zrsim::logLines().empty());  // every VOI voxel lies inside the box

    const double baseline = truth["baseline"], drift = truth["drift_per_volume"];
    ASSERT_EQ(truth["regions"].size(), 4u);
    for (const json& region : truth["regions"]) {
      SCOPED_TRACE(region["name"].get<std::string>());
      // Prefetched means are looked up by region name and by the condition's source path.
      const gcm::VoiTc* tc = plan.voiTc(region["name"], pars.conds[0].vtcIntvSets[0].srcPath);
      ASSERT_NE(tc, nullptr);
      const std::vector<double> series = region["series"];
      ASSERT_EQ(tc->tc.columns(), int(series.size()));
      // Each grid voxel adds independent noise of sd 0.1 x 20; 16-bit values are rounded.
      const double bound = 5 * 2.0 / std::sqrt(double(region["grid_voxels"].size() / 3)) + 0.5;
      std::vector<double> centred;
      for (std::size_t t = 0; t < series.size(); ++t) {
        // Removes the baseline and the linear drift per volume, leaving only the coupled series
        // plus averaged noise.
        centred.push_back(tc->tc[1][1 + int(t)] - baseline - drift * double(t));
        EXPECT_NEAR(centred.back(), series[t], bound) << t;
      }
      // The near-equality above allows a constant offset; the correlation also requires the shape
      // to follow the truth.
      EXPECT_GT(zrtest::Correlation(centred, series, 0, series.size()), 0.98);
    }
  }
}

}  // namespace
