// Two-sided FDR thresholds against a direct count: for every q and every candidate magnitude
// from the largest down, the surrogate values above it counted afresh (no shared scan).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "GCMComputer.h"

namespace {

using Map = gcm::Array3D<float>;

std::vector<float> Reference(std::vector<float> qs, const std::vector<float>& actual,
                             const std::vector<float>& surrogate, int cv) {
  std::vector<float> a, s;
  for (float v : actual)
    if (v != 0 && std::isfinite(v)) a.push_back(std::fabs(v));
  for (float v : surrogate)
    if (v != 0 && std::isfinite(v)) s.push_back(std::fabs(v));
  std::sort(a.begin(), a.end());
  std::sort(qs.begin(), qs.end());
  const int N = int(a.size()), M = int(s.size());
  const float c = cv == 2 ? std::log(float(N)) + 0.5772f : 1.0f;
  std::vector<float> thresholds;
  for (float q : qs) {
    float t = 0;
    for (int k = N - 1; k >= 0; --k) {
      const int g = int(std::count_if(s.begin(), s.end(), [&](float v) { return v > a[k]; }));
      if (float(g) / float(M) > q / c * (float(N - k) / float(N))) {
        t = a[std::min(k + 1, N - 1)];
        break;
      }
    }
    thresholds.push_back(t);
  }
  return thresholds;
}

TEST(BstrTwoSideFDR, RandomTablesWithTiesAgainstADirectCount) {
  std::mt19937 rng(17);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  int nonzero = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const unsigned d1 = 1 + rng() % 4, d2 = 1 + rng() % 5, d3 = 1 + rng() % 6;
    const std::size_t n = std::size_t(d1) * d2 * d3;
    std::vector<float> act(n), sur(n);
    // Small integers over 8: many ties, zeros and both signs; a share of large actual values.
    std::uniform_int_distribution<int> level(-12, 12);
    for (std::size_t i = 0; i < n; ++i) {
      act[i] = float(level(rng)) / 8 * (rng() % 3 == 0 ? 4.0f : 1.0f);
      sur[i] = float(level(rng)) / 8;
    }
    if (trial % 5 == 0) act[0] = nan, sur[n - 1] = inf;  // left out of both orders
    Map actual(d1, d2, d3, act.data(), false), surrogate(d1, d2, d3, sur.data(), false);
    const int cv = 1 + trial % 3;  // 3 is invalid: a message, then the constant 1
    const std::vector<float> qs = {0.1f, 0.01f, 0.3f, 0.05f};
    std::vector<float> thresholds(2, -1.0f);
    std::ostringstream err;
    const bool ok = gcm::bstrTwoSideFDR(qs, actual, surrogate, cv, thresholds, err);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const bool anyActual =
        std::any_of(act.begin(), act.end(), [](float v) { return v != 0 && std::isfinite(v); });
    const bool anySurrogate =
        std::any_of(sur.begin(), sur.end(), [](float v) { return v != 0 && std::isfinite(v); });
    if (!anyActual || !anySurrogate) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(err.str(), cv == 3 ? "Unknown value for cVconst: 3 , only 1 or 2 allowed" : "");
    EXPECT_EQ(thresholds, Reference(qs, act, sur, cv == 3 ? 1 : cv));
    nonzero += std::count_if(thresholds.begin(), thresholds.end(), [](float t) { return t > 0; });
  }
  EXPECT_GT(nonzero, 40);  // the tables are not all degenerate
}

TEST(BstrTwoSideFDR, MapsWithoutValuesGiveNoThresholds) {
  std::vector<float> zeros(8, 0.0f), values = {0, 1, -2, 3, 0, 0.5f, 4, -1};
  Map empty(2, 2, 2, zeros.data(), false), full(2, 2, 2, values.data(), false);
  std::vector<float> thresholds = {7, 7};
  std::ostringstream err;
  EXPECT_FALSE(gcm::bstrTwoSideFDR({0.05f}, empty, full, 2, thresholds, err));
  EXPECT_EQ(thresholds, (std::vector<float>{7, 7}));  // untouched
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(gcm::bstrTwoSideFDR({0.05f}, full, empty, 2, thresholds, err));
  EXPECT_EQ(thresholds, (std::vector<float>{7, 7}));
  EXPECT_EQ(err.str(),
            "The FDR thresholds of this map could not be computed (no surrogate values)");
}

TEST(BstrTwoSideFDR, AMapFarAboveItsNullClosesAtTheSmallestMagnitudesOnly) {
  // 100 actual values 1..100, surrogates 0.01..0.5: no surrogate exceeds any actual value, so
  // P = 0 throughout and no q closes: every threshold stays 0 (every voxel significant).
  std::vector<float> act(100), sur(50);
  for (int i = 0; i < 100; ++i) act[i] = float(i + 1);
  for (int i = 0; i < 50; ++i) sur[i] = 0.01f * float(i + 1);
  Map actual(1, 10, 10, act.data(), false), surrogate(1, 5, 10, sur.data(), false);
  std::vector<float> thresholds;
  std::ostringstream err;
  ASSERT_TRUE(gcm::bstrTwoSideFDR({0.05f, 0.01f}, actual, surrogate, 1, thresholds, err));
  EXPECT_EQ(thresholds, (std::vector<float>{0, 0}));
  // Surrogates all above the actual values: P = 1 at the top, the largest value is the threshold.
  for (float& s : sur) s += 1000;
  ASSERT_TRUE(gcm::bstrTwoSideFDR({0.05f, 0.01f}, actual, surrogate, 1, thresholds, err));
  EXPECT_EQ(thresholds, (std::vector<float>{100, 100}));
}

}  // namespace
