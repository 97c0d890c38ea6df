// The engine's voxel loop allocates nothing: a condition over 8 voxels and one over 216 make
// the same number of allocations (the condition's maps, made before the loop). Counted with
// AddressSanitizer's allocation hook; without ASan the case is skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "GCMComputer.h"
#include "allocation_counter.h"
#include "vtc_fixture.h"
#include "zr/host_report.h"
#include "zr/seed_clock.h"

namespace {

// Allocations of one condition's raw maps over a grid of n x n x n voxels.
long AllocationsOfOneCondition(int n, const zrtest::TempDir& dir) {
  const auto layout = gcmtest::Layout(3, 2, 30, 1, {0, n, 0, n, 0, n});
  const std::string path = dir / ("grid" + std::to_string(n) + ".vtc");
  gcmtest::VtcFixture f = gcmtest::MakeVtc(layout, path, 4);
  gcm::GCM_Pars pars;
  pars.XStart = pars.YStart = pars.ZStart = 0;
  pars.XEnd = pars.YEnd = pars.ZEnd = n;
  pars.resolution = 1;
  pars.FirstTimePointInclusionThres = 0;
  pars.NumSurrogateSimulations = 10;
  pars.AutoRegressionOrder = 2;
  pars.ShowVerboseProgressLog = false;
  pars.addCond("Task");
  pars.conds[0].addVTCPair(path, path);
  pars.conds[0].vtcIntvSets[0].intvs = {{1, 14}, {16, 30}};
  const int voxel[3] = {0, 0, 0};
  VOI_Header voi{};
  voi.NrOfVoxels = 1;
  std::strcpy(voi.Name, "Ref");
  pars.addVOI(0, voi, voxel, 0);
  zr::HostReport hostReport;
  // The log text goes into room made beforehand: its length follows the voxel counts, which
  // follow the surrogate draws of the clock's seed, and its growth would be counted.
  std::ostringstream log(std::string(std::size_t(1) << 16, '\0'));
  gcm::Plan plan = gcm::makePlan(pars, zr::seedClock(), hostReport);
  const long count = granger_test::AllocationsDuring([&] {
    const gcm::ConditionMaps maps =
        gcm::run(plan, pars.vois[0], pars.conds[0], pars, log, hostReport);
  });
  return count;
}

TEST(GcmAllocation, TheVoxelLoopAllocatesNothing) {
  if (!granger_test::kCountsAllocations) GTEST_SKIP() << "needs AddressSanitizer's allocation hook";
  ASSERT_TRUE(granger_test::InstallAllocationCounter());
  zrtest::TempDir dir("gcm_alloc");
  const long small = AllocationsOfOneCondition(2, dir);
  const long large = AllocationsOfOneCondition(6, dir);
  EXPECT_EQ(large, small);
  EXPECT_GT(small, 0);  // the condition's maps: the hook counts
  EXPECT_LT(small, 20);
}

}  // namespace
