// A data matrix larger than the allocator grants is reported, and the process goes on.
#include "mlr_fixture.h"

namespace {
using namespace mlr_test;

class Memory : public MlrHost {};

TEST_F(Memory, DataMatrixBeyondTheAllocationLimitIsReported) {
  // 500,000 voxels of 25 volumes: a data matrix of 100 MB, above the 64 MB limit of this
  // program's allocator.
  const std::vector<int> box = {0, 200, 0, 100, 0, 25};
  std::vector<double> column(25);
  for (int t = 0; t < 25; ++t) column[t] = t % 4;
  runParameters({vtc(
                    "big.vtc", 25,
                    [](int i, int t) { return 1.0f + static_cast<float>((i + t) % 3); }, box, 1)},
                {sdm("a.sdm", {column}, 25)});
  mlr::RunData d;
  EXPECT_TRUE(mlr::runAnalysis(d));
  EXPECT_TRUE(hasLine("// Plugin> Total number of non-zero voxels (after pruning): 500000."));
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Working memory full. Exiting plugin."});
  EXPECT_TRUE(hasLine("// Plugin > Working memory full. Exiting plugin."));
  EXPECT_EQ(d.data.get(), nullptr);
  // The process goes on: a small run afterwards completes.
  SetUp();
  runParameters({vtc("small.vtc", 10, LiveCourse)}, {sdm("b.sdm", {column}, 10)});
  mlr::RunData small;
  EXPECT_TRUE(mlr::runAnalysis(small));
  EXPECT_EQ(small.V, kN);
}

TEST_F(Memory, KernelBeyondTheAllocationLimitIsReported) {
  // Two studies of 2,000 volumes over 4 voxels, 10 folds: n = 3,600 training rows. The data
  // matrix (4,000 x 4) fits; the kernel, 3,600^2 doubles = 104 MB, does not fit under 64 MB.
  const std::vector<int> box = {0, 2, 0, 2, 0, 1};
  const int volumes = 2000;
  std::vector<double> column(volumes);
  for (int t = 0; t < volumes; ++t) column[t] = std::sin(0.05 * t);
  const auto course = [](int i, int t) {
    return 50.0f + static_cast<float>(i) + static_cast<float>((t * (i + 3)) % 11);
  };
  runParameters({vtc("a.vtc", volumes, course, box, 1), vtc("b.vtc", volumes, course, box, 1)},
                {sdm("a.sdm", {column}, volumes), sdm("b.sdm", {column}, volumes)});
  zrsim::setIntParameter("NrOfFolds", 10);
  zrsim::setIntParameter("Algorithm", 2);
  zrsim::setIntParameter("TCNormType", 1);
  mlr::RunData d;
  EXPECT_TRUE(mlr::runAnalysis(d));
  EXPECT_TRUE(hasLine("// Plugin> Total number of time points : 4000."));
  EXPECT_TRUE(hasLine("// Plugin>>>>  Crossvalidation/Training (fold n.1/10) ..."));
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Working memory full. Exiting plugin."});
  EXPECT_EQ(zrsim::logLines().back(), "// Plugin > Working memory full. Exiting plugin.");
  EXPECT_FALSE(hasLine("// Plugin>>>>  Crossvalidation: Testing (fold n.1/10) ..."));
  const auto counters = zrsim::counters();
  EXPECT_EQ(counters.busyStopped, counters.busyShown);
}

}  // namespace
