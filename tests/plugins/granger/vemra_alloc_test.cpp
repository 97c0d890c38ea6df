// The per-voxel path allocates nothing: counted with AddressSanitizer's allocation hook, which
// sees every malloc and operator new of the process. Replacing operator new would clash with
// the sanitizer's own, so without ASan the case is skipped.
#include "allocation_counter.h"
#include "vemra_reference.h"

namespace {

using granger_test::AllocationsDuring;

TEST(VemraAllocation, FitPathAllocatesNothing) {
  if (!granger_test::kCountsAllocations) GTEST_SKIP() << "needs AddressSanitizer's allocation hook";
  ASSERT_TRUE(granger_test::InstallAllocationCounter());
  // The hook sees a plain new, so a zero below means something.
  EXPECT_GE(AllocationsDuring([] {
              float* volatile block = new float[7];
              delete[] block;
            }),
            1);

  const int p = 3;
  const vemra::Matrix<float> raw = vemra_test::coupledSeries(120, 1, 1, 9);
  vemra::Matrix<float> work(2, 120, 0, 0, 0.0f);
  vemra::FosAvg<float> stats(2, p);
  vemra::FosOrth<float> full(2, p), rx(1, p), ry(1, p);
  vemra::DtrendScratch<float> scratch;
  vemra::dtrendRowsToRes(raw, 1, 3, 1, 121, work, 0, 0, scratch);  // grows the scratch once
  float x2y = 0, y2x = 0, xy = 0;

  const long count = AllocationsDuring([&] {
    stats.setZero(0, 2, 0, 2);
    // Two intervals, as for one voxel of the engine.
    for (const auto& [first, last] : {std::pair{1, 60}, std::pair{61, 120}}) {
      vemra::dtrendRowsToRes(raw, 1, 3, first, last + 1, work, 0, 0, scratch);
      vemra::accum_actavgs(work, 0, 2, 0, last - first + 1, work, 0, 2, 0, stats.C, stats.Beta,
                           stats.Gamma, p, stats.W, stats.W2);
    }
    stats.scaleBetaGamma(0, 2, 0, 2, 0.5f);
    ASSERT_TRUE(
        vemra::mfosP(stats.Beta, 0, 0, stats.Gamma, 0, 0, p, rx.OB, rx.OL, rx.OG, rx.W, rx.L));
    vemra::varEP(stats.Beta, 0, 0, rx.OB, p, rx.Sigma, rx.Work);
    ASSERT_TRUE(vemra::gewekeX2Y(stats, 0, 1, full, rx, ry, x2y, y2x, xy));
  });
  EXPECT_EQ(count, 0);
  EXPECT_GT(x2y, 0.0f);  // the work above was real
}

}  // namespace
