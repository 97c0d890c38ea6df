// The plan over the VTCs of a run: each file opened once and shared by the
// interval sets naming it, each (VOI, source VTC) time course read once, the voxel buffer
// grown in steps, and VOIs partly or wholly outside the VTC's box.
#include <gtest/gtest.h>

#include <sstream>

#include "GCMComputer.h"
#include "vtc_fixture.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zrsim/host.h"

namespace {

using gcmtest::Layout;
using gcmtest::MakeVtc;
using gcmtest::VtcFixture;

class ComputerTest : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
  zrtest::TempDir dir{"gcm_computer"};
};

// Mean over grid voxels of equal weight, in long double.
long double GridMean(const VtcFixture& f, const std::vector<std::array<int, 3>>& grid, int t) {
  long double sum = 0;
  for (const auto& g : grid) sum += f.value(g[0], g[1], g[2], t);
  return sum / grid.size();
}

TEST_F(ComputerTest, EachFileOpensOnceAndEachVoiTimeCourseIsReadOnce) {
  // Box 0..6 at resolution 2 in every axis: 3 x 3 x 3 voxels, 6 volumes.
  const auto layout = Layout(3, 2, 6, 2, {0, 6, 0, 6, 0, 6});
  const VtcFixture a = MakeVtc(layout, dir / "a.vtc", 1);
  const VtcFixture b = MakeVtc(layout, dir / "b.vtc", 2);
  gcm::GCM_Pars pars;
  pars.NumSurrogateSimulations = 12;
  pars.AutoRegressionOrder = 2;
  pars.addCond("Task");
  pars.conds[0].addVTCPair(dir / "a.vtc", dir / "a.vtc");
  pars.conds[0].addVTCPair(dir / "b.vtc", dir / "a.vtc");
  pars.addCond("Rest");
  pars.conds[1].addVTCPair(dir / "a.vtc", dir / "b.vtc");
  const int first[6] = {0, 0, 0, 4, 2, 0};  // grid (0,0,0) and (2,1,0)
  const int second[3] = {2, 2, 4};          // grid (1,1,2)
  VOI_Header voi{};
  voi.NrOfVoxels = 2;
  std::strcpy(voi.Name, "First");
  pars.addVOI(0, voi, first, 0);
  voi.NrOfVoxels = 1;
  std::strcpy(voi.Name, "Second");
  pars.addVOI(1, voi, second, 0);

  zr::HostReport hostReport;
  gcm::Plan plan;
  ASSERT_NO_THROW(gcm::openVTCFiles(plan, pars));
  ASSERT_EQ(plan.vtcs.size(), 2u);
  gcm::VtcFile* fileA = plan.vtc(dir / "a.vtc");
  gcm::VtcFile* fileB = plan.vtc(dir / "b.vtc");
  ASSERT_TRUE(fileA && fileB && fileA != fileB);
  EXPECT_EQ(plan.vtc(dir / "a.vtc "), nullptr);

  gcm::VoxelBuffer buffer;
  ASSERT_NO_THROW(gcm::prefetchVOITCs(plan, pars, buffer, hostReport));
  ASSERT_EQ(plan.voiTcs.size(), 4u);       // two VOIs in two source VTCs
  EXPECT_TRUE(zrsim::logLines().empty());  // no voxel outside the box
  const struct {
    const char* voi;
    const gcm::GCM_VTC_intv_set& set;
    const VtcFixture& file;
    std::vector<std::array<int, 3>> grid;
  } expected[] = {
      {"First", pars.conds[0].vtcIntvSets[0], a, {{0, 0, 0}, {2, 1, 0}}},
      {"First", pars.conds[0].vtcIntvSets[1], b, {{0, 0, 0}, {2, 1, 0}}},
      {"Second", pars.conds[1].vtcIntvSets[0], a, {{1, 1, 2}}},
      {"Second", pars.conds[0].vtcIntvSets[1], b, {{1, 1, 2}}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.voi + std::string(" in ") + e.set.srcPath);
    const gcm::VoiTc* tc = plan.voiTc(e.voi, e.set.srcPath);
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->srcPath, e.set.srcPath);
    ASSERT_EQ(tc->tc.rows(), 1);
    ASSERT_EQ(tc->tc.columns(), 6);
    EXPECT_EQ(tc->surrogates.rows(), 12);
    EXPECT_EQ(tc->surrogates.columns(), 6);
    EXPECT_EQ(tc->A.count(), 2);
    for (int t = 0; t < 6; ++t)
      EXPECT_NEAR(tc->tc[1][1 + t], double(GridMean(e.file, e.grid, t)), 1e-4);
  }
  EXPECT_EQ(plan.voiTc("Third", pars.conds[0].vtcIntvSets[0].srcPath), nullptr);
  // Reading the VOIs left every file at its data, ready for the z-slices.
  EXPECT_EQ(ftello(fileA->file()), off_t(a.dataOffset));
}

TEST_F(ComputerTest, VoisOutsideTheBoxAndTheVoxelBuffer) {
  const auto layout = Layout(2, 0, 4, 3, {60, 69, 60, 69, 60, 66});  // 3 x 3 x 2 voxels
  const std::string path = dir / "run.vtc";
  const VtcFixture f = MakeVtc(layout, path, 5);
  gcm::GCM_Pars pars;
  pars.NumSurrogateSimulations = 10;
  pars.addCond("Task");
  pars.conds[0].addVTCPair(path, path);
  // 1234 voxels, 34 of them outside: the buffer grows from 1000 to 1300.
  std::vector<int> partly;
  for (int i = 0; i < 1200; ++i) partly.insert(partly.end(), {60 + i % 8, 61, 63});
  for (int i = 0; i < 34; ++i) partly.insert(partly.end(), {20, 61, 63});
  const int far[6] = {0, 0, 0, 200, 61, 63};
  VOI_Header voi{};
  voi.NrOfVoxels = 1234;
  std::strcpy(voi.Name, "Partly");
  pars.addVOI(0, voi, partly.data(), 0);
  voi.NrOfVoxels = 2;
  std::strcpy(voi.Name, "Far");
  pars.addVOI(1, voi, far, 0);

  zr::HostReport hostReport;
  gcm::Plan plan;
  ASSERT_NO_THROW(gcm::openVTCFiles(plan, pars));
  gcm::VoxelBuffer buffer;
  EXPECT_EQ(buffer.capacity(), 1000);
  ASSERT_NO_THROW(
      gcm::fetchVOITC(plan, pars, pars.vois[0], pars.conds[0].vtcIntvSets[0], buffer, hostReport));
  EXPECT_EQ(buffer.capacity(), 1300);
  const std::string prompt = gcm::variant().prompt;
  EXPECT_EQ(zrsim::logLines(),
            std::vector<std::string>{prompt +
                                     " VOI 'Partly': 34 of 1234 voxels lie outside the "
                                     "box of vtc '" +
                                     path + "' and are not used"});
  // x 60..67 lies on grid x 0, 0, 1, 1, 1, 2, 2, 2; y 61 on 0, z 63 on 1. Every VOI voxel
  // inside counts once.
  ASSERT_EQ(plan.voiTcs.size(), 1u);
  for (int t = 0; t < 4; ++t) {
    long double sum = 0;
    int used = 0;
    for (int i = 0; i < 1200; ++i) {
      const int x = 60 + i % 8;
      const int gx = x <= 61 ? 0 : x <= 64 ? 1 : 2;
      sum += f.value(gx, 0, 1, t);
      ++used;
    }
    EXPECT_NEAR(plan.voiTcs[0]->tc[1][1 + t], double(sum / used), 1e-2) << t;
  }

  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  std::string error;
  try {
    gcm::fetchVOITC(plan, pars, pars.vois[1], pars.conds[0].vtcIntvSets[0], buffer, hostReport);
  } catch (const gcm::Error& e) {
    EXPECT_EQ(e.code(), gcm::GCM_TERMINAL_ERROR);
    error = e.what();
  }
  EXPECT_EQ(error,
            "Could not obtain time-course information from vtc-file for creation of a voi "
            "time-course(internal error) for:\nvtc: " +
                path + "\nvoi: Far\n");
  EXPECT_EQ(zrsim::logLines(),
            std::vector<std::string>{prompt +
                                     " VOI 'Far': 2 of 2 voxels lie outside the box of "
                                     "vtc '" +
                                     path + "' and are not used"});
  EXPECT_EQ(plan.voiTcs.size(), 1u);
}

}  // namespace
