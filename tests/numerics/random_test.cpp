// Uniform and normal deviates: the published start of ran1's sequence, reproducibility, range,
// moments, and gasdev's pairing.
#include <vector>

#include "numerics_test_support.h"

namespace {

TEST(Random, Ran1KnownSequenceFromSeedMinusOne) {
  for (int round = 0; round < 2; ++round) {  // the same seed always yields the same sequence
    long seed = -1;
    EXPECT_NEAR(numerics::ran1(&seed), 0.4159994, 5e-8);
    EXPECT_NEAR(numerics::ran1(&seed), 0.0919649, 5e-8);
    EXPECT_NEAR(numerics::ran1(&seed), 0.7564105, 5e-8);
    EXPECT_GT(seed, 0);
  }
}

TEST(Random, Ran1UniformMomentsAndOpenRange) {
  for (long start : {-1L, -12345L, -2147483646L, 0L}) {
    SCOPED_TRACE(testing::Message() << "seed " << start);
    long seed = start;
    const int n = 200000;
    long double sum = 0, sum2 = 0;
    float lo = 1, hi = 0;
    for (int i = 0; i < n; ++i) {
      const float u = numerics::ran1(&seed);
      lo = std::min(lo, u);
      hi = std::max(hi, u);
      sum += u;
      sum2 += static_cast<long double>(u) * u;
    }
    EXPECT_GT(lo, 0);
    EXPECT_LT(hi, 1);
    const long double mean = sum / n, var = sum2 / n - mean * mean;
    // Standard error of the mean is sqrt(1/12/n) ~ 6.5e-4; allow 5 of them.
    EXPECT_NEAR(static_cast<double>(mean), 0.5, 5 * 6.5e-4);
    EXPECT_NEAR(static_cast<double>(var), 1.0 / 12, 5 * 2e-4);
  }
}

TEST(Random, Ran1SeedsOutsideTheGeneratorRangeStayInBounds) {
  // A 64-bit seed can hold values the 31-bit generator never produces; they must not index the
  // shuffle table out of range (the sanitizers watch the table).
  for (long start : {LONG_MIN, -5000000000L, -2147483647L}) {
    long seed = start;
    for (int i = 0; i < 100; ++i) {
      const float u = numerics::ran1(&seed);
      ASSERT_GT(u, 0);
      ASSERT_LT(u, 1);
    }
  }
  long seed = -7;
  numerics::ran1(&seed);
  seed = 5000000000L;  // a caller overwriting the state with a large positive value
  for (int i = 0; i < 100; ++i) {
    const float u = numerics::ran1(&seed);
    ASSERT_GT(u, 0);
    ASSERT_LT(u, 1);
    ASSERT_GE(seed, 1);
    ASSERT_LT(seed, 2147483647L);
  }
}

// Empties gasdev's cache, which earlier callers in this process may have left full: a call that
// draws from ran1 changes the seed and leaves one value cached.
void DrainGaussianCache() {
  long seed = -99;
  numerics::gasdev(&seed);
  if (seed != -99) numerics::gasdev(&seed);
}

TEST(Random, GasdevReturnsBothDeviatesOfOneAcceptedPair) {
  DrainGaussianCache();
  long seed = -3;
  const float first = numerics::gasdev(&seed);
  const long after_first = seed;
  const float second = numerics::gasdev(&seed);
  EXPECT_EQ(seed, after_first);  // the second value came from the cache: no ran1 call

  // Replay the uniform deviates and form the pair by the polar method.
  long replay = -3;
  float x, y, r2;
  do {
    x = 2 * numerics::ran1(&replay) - 1;
    y = 2 * numerics::ran1(&replay) - 1;
    r2 = x * x + y * y;
  } while (r2 >= 1 || r2 == 0);
  EXPECT_EQ(replay, after_first);
  const double f = std::sqrt(-2 * std::log(static_cast<double>(r2)) / r2);
  EXPECT_FLOAT_EQ(first, static_cast<float>(y * f));
  EXPECT_FLOAT_EQ(second, static_cast<float>(x * f));
}

TEST(Random, GasdevMoments) {
  DrainGaussianCache();
  long seed = -2024;
  const int n = 200000;
  long double sum = 0, sum2 = 0, sum4 = 0;
  for (int i = 0; i < n; ++i) {
    const long double g = numerics::gasdev(&seed);
    sum += g;
    sum2 += g * g;
    sum4 += g * g * g * g;
  }
  const long double mean = sum / n, var = sum2 / n - mean * mean, kurtosis = sum4 / n;
  EXPECT_NEAR(static_cast<double>(mean), 0, 5 / std::sqrt(double(n)));
  EXPECT_NEAR(static_cast<double>(var), 1, 5 * std::sqrt(2.0 / n));
  EXPECT_NEAR(static_cast<double>(kurtosis), 3, 5 * std::sqrt(96.0 / n));
}

}  // namespace
