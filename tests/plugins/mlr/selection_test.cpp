// Voxel selection by mask and VOI, the voxel-count limits and the pruning of dead voxels.
#include "mlr_fixture.h"

namespace {
using namespace mlr_test;

class Selection : public MlrHost {
 protected:
  // One study with an SDM of one predictor over `volumes` time points.
  void oneStudy(const Course& course, int volumes = 12) {
    std::vector<double> column(volumes);
    for (int t = 0; t < volumes; ++t) column[t] = t % 3;
    runParameters({vtc("a.vtc", volumes, course)}, {sdm("a.sdm", {column}, volumes)});
  }
  static int usedLine() {
    for (const auto& l : zrsim::logLines())
      if (l.rfind("// Plugin>  Number of used VTC voxels: ", 0) == 0)
        return std::stoi(l.substr(39));
    return -1;
  }
};

TEST_F(Selection, MaskAndVOIFlagsCombine) {
  // Mask: voxels whose index is even; bytes 255 count as inside. VOI: voxels 0..5 (x = 0..3 of
  // row y = 0, then x = 0, 1 of y = 1), given in VMR space.
  std::vector<unsigned char> bytes(kN);
  for (int i = 0; i < kN; ++i) bytes[i] = i % 2 == 0 ? 255 : 0;
  std::vector<int> voxels;
  for (int i = 0; i < 6; ++i)
    voxels.insert(voxels.end(), {kBox[0] + 3 * (i % kNx), kBox[2] + 3 * (i / kNx), kBox[4]});
  voxels.insert(voxels.end(), {kBox[0], kBox[2], kBox[4]});  // a duplicate, counted once
  const auto maskFile = mask("m.msk", bytes);
  const auto voiFile = vois("v.voi", 0, {{"six", voxels}});
  const struct {
    int useMask, useVOIs, used;
  } cases[] = {{0, 0, kN}, {1, 0, kN / 2}, {0, 1, 6}, {1, 1, 3}, {2, 0, kN / 2}, {2, 7, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "UseMask " << c.useMask << ", UseVOIs " << c.useVOIs);
    SetUp();
    oneStudy(LiveCourse);
    zrsim::setIntParameter("UseMask", c.useMask);
    zrsim::setIntParameter("UseVOIs", c.useVOIs);
    zrsim::setStringParameter("MSKFileName", maskFile);
    ASSERT_TRUE(zrsim::loadVOIs(voiFile));
    zrsim::setIntParameter("SelectedVOIIndex", 0);
    mlr::RunData d;
    EXPECT_TRUE(mlr::runAnalysis(d));
    EXPECT_EQ(usedLine(), c.used);
    EXPECT_EQ(d.V, c.used);
    EXPECT_EQ(hasLine("// Plugin>>>>> Number of VTC voxels in the selected VOI (six) : 6"),
              c.useVOIs != 0);
    EXPECT_EQ(hasLine("// Plugin>  Total number of (masked) VTC voxels: " +
                      std::to_string(c.useMask ? kN / 2 : kN)),
              true);
    for (std::int64_t v = 0; v < d.V; ++v) {
      const int i = d.voxelX[v] + kNx * (d.voxelY[v] + kNy * d.voxelZ[v]);
      if (c.useMask) {
        EXPECT_EQ(i % 2, 0);
      }
      if (c.useVOIs) {
        EXPECT_LT(i, 6);
      }
    }
  }
}

TEST_F(Selection, MissingMaskIsRefused) {
  for (const std::string name : {"", "absent.msk"}) {
    SCOPED_TRACE(name);
    SetUp();
    oneStudy(LiveCourse);
    zrsim::setIntParameter("UseMask", 1);
    zrsim::setStringParameter("MSKFileName", name.empty() ? name : path(name));
    mlr::RunData d;
    EXPECT_FALSE(mlr::runAnalysis(d));
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{"Mask not specified, not found or incorrect!"});
    EXPECT_TRUE(hasLine("// Plugin> No or wrong mask provided. Exiting plugin."));
  }
}

TEST_F(Selection, VOIVoxelsMapToBoxVoxels) {
  // Talairach space: (a, b, c) is read as (128 - b, 128 - c, 128 - a). Box start (30, 60, 90),
  // resolution 3: VMR (30, 60, 90) is box voxel (0, 0, 0), (33, 63, 93) is (1, 1, 1).
  // Offsets of -1.5 VMR voxels give -0.5 (rounds to 0), -1.8 is not reachable with ints, so
  // -0.6 is shown with resolution 5 below.
  const struct {
    const char* what;
    int space;
    std::vector<int> voxels;
    std::vector<int> box;
    int res;
    std::vector<int> expected;  // box voxel indices
  } cases[] = {
      {"Talairach flip",
       3,
       {128 - 90, 128 - 30, 128 - 60, 128 - 93, 128 - 33, 128 - 63},
       kBox,
       3,
       {0, 1 + kNx * (1 + kNy)}},
      {"VMR space", 0, {30, 60, 90, 33, 63, 93}, kBox, 3, {0, 1 + kNx * (1 + kNy)}},
      // Resolution 2: x = 29 gives -0.5 -> 0; resolution 5: x = 27 gives -0.6 -> -1 (skipped).
      {"-0.5 rounds up", 0, {29, 60, 90, 32, 60, 90}, {30, 38, 60, 66, 90, 94}, 2, {0, 1}},
      {"-0.6 is outside",
       0,
       {27, 60, 90, 30, 60, 90, 35, 60, 90},
       {30, 45, 60, 70, 90, 100},
       5,
       {0, 1}},
      {"far outside skipped",
       0,
       {30, 60, 90, 33, 60, 90, -100000, 60, 90, 30, 60, 2000000000},
       kBox,
       3,
       {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const int nx = (c.box[1] - c.box[0]) / c.res;
    std::vector<double> column(10);
    for (int t = 0; t < 10; ++t) column[t] = t;
    runParameters({vtc("a.vtc", 10, LiveCourse, c.box, c.res)}, {sdm("a.sdm", {column}, 10)});
    ASSERT_TRUE(zrsim::loadVOIs(vois("v.voi", c.space, {{"r", c.voxels}})));
    zrsim::setIntParameter("UseVOIs", 1);
    zrsim::setIntParameter("SelectedVOIIndex", 0);
    mlr::RunData d;
    EXPECT_TRUE(mlr::runAnalysis(d));
    ASSERT_EQ(d.V, static_cast<std::int64_t>(c.expected.size()));
    for (std::size_t v = 0; v < c.expected.size(); ++v)
      EXPECT_EQ(d.voxelX[v] + nx * (d.voxelY[v] + (c.box[3] - c.box[2]) / c.res * d.voxelZ[v]),
                c.expected[v]);
  }
}

TEST_F(Selection, OutOfRangeVOIIndexMarksNothing) {
  const auto file =
      vois("v.voi", 0, {{"a", {30, 60, 90, 33, 60, 90}}, {"b", {30, 63, 90, 33, 63, 90}}});
  for (int s : {-1, 2, 2147483647}) {
    SCOPED_TRACE(s);
    SetUp();
    oneStudy(LiveCourse);
    ASSERT_TRUE(zrsim::loadVOIs(file));
    zrsim::setIntParameter("UseVOIs", 1);
    zrsim::setIntParameter("SelectedVOIIndex", s);
    mlr::RunData d;
    EXPECT_FALSE(mlr::runAnalysis(d));
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{"Less than two VTC voxels taken from the selected VOI!"});
    EXPECT_TRUE(hasLine(
        "// Plugin> Less than two VTC voxels taken from the selected VOI! Exiting plugin."));
    EXPECT_TRUE(zrsim::errors().empty());
  }
}

TEST_F(Selection, UsedVoxelCountLimits) {
  // The module's cap, lowered for this test to 100 so that the check runs on a box of 125
  // voxels and one volume; the mask picks the first `selected`.
  EXPECT_EQ(mlr::maxVoxels(), 5000000);
  struct CapGuard {
    CapGuard() { mlr::setMaxVoxels(100); }
    ~CapGuard() { mlr::setMaxVoxels(mlr::kDefaultMaxVoxels); }
  } cap;
  const struct {
    int selected;
    const char* message;
  } cases[] = {{0, "No voxels selected in the current VTC!"},
               {1, "Less than two voxels selected in the current VTC!"},
               {100, nullptr},
               {101, "Too many voxels selected in the current VTC!"}};
  const std::vector<int> box = {0, 5, 0, 5, 0, 5};
  const std::size_t n = 5u * 5u * 5u;
  const auto file = vtc(
      "box.vtc", 1, [](int, int) { return 1.0f; }, box, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    SetUp();
    std::vector<unsigned char> bytes(n, 0);
    std::fill(bytes.begin(), bytes.begin() + c.selected, 1);
    runParameters({file}, {""});
    zrsim::setIntParameter("UseMask", 1);
    zrsim::setStringParameter("MSKFileName", mask("m.msk", bytes, box, 1));
    mlr::RunData d;
    EXPECT_FALSE(mlr::runAnalysis(d));
    EXPECT_TRUE(hasLine("// Plugin>  Number of used VTC voxels: " + std::to_string(c.selected)));
    if (c.message) {
      EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{c.message});
      EXPECT_FALSE(
          hasLine("// Plugin> Pruning the mask for zero-mean or zero-variance voxels ..."));
    } else {
      // Passed on to pruning, where one volume leaves no variance: none stays.
      EXPECT_TRUE(hasLine("// Plugin> Total number of non-zero voxels (after pruning): 0."));
      EXPECT_EQ(zrsim::messageBoxes(),
                std::vector<std::string>{"No voxels selected in the current VTC!"});
    }
  }
}

TEST_F(Selection, DeadVoxelsArePruned) {
  // Voxel 3 is constant, voxel 5 has a negative mean, voxel 8 is zero, voxel 9 sums to 0.
  oneStudy([](int i, int t) {
    if (i == 3) return 50.0f;
    if (i == 5) return -20.0f + static_cast<float>(t % 4);
    if (i == 8) return 0.0f;
    if (i == 9) return t % 2 ? 1.0f : -1.0f;
    return LiveCourse(i, t);
  });
  mlr::RunData d;
  EXPECT_TRUE(mlr::runAnalysis(d));
  EXPECT_TRUE(hasLine("// Plugin> Total number of non-zero voxels (after pruning): 20."));
  ASSERT_EQ(d.V, 20);
  for (std::int64_t v = 0; v < d.V; ++v) {
    const int i = d.voxelX[v] + kNx * (d.voxelY[v] + kNy * d.voxelZ[v]);
    EXPECT_TRUE(i != 3 && i != 5 && i != 8 && i != 9) << i;
  }
}

}  // namespace
