// The sign test, the Grubbs-trimmed signal-to-noise measure and the float matrix writer.
#include <algorithm>
#include <limits>

#include "MDSSSampleTests.h"
#include "mdss_test_support.h"

namespace {
using namespace mdss_test;

// 1-based copy: element 0 is a NaN the routines must never read.
std::vector<float> OneBased(const std::vector<float>& x) {
  std::vector<float> v = {std::numeric_limits<float>::quiet_NaN()};
  v.insert(v.end(), x.begin(), x.end());
  return v;
}

float SignFraction(const std::vector<float>& x) {
  if (x.empty()) return 0;
  std::vector<float> s = x;
  std::sort(s.begin(), s.end());
  const std::size_t n = s.size();
  const double median = n % 2 ? s[n / 2] : (static_cast<double>(s[n / 2 - 1]) + s[n / 2]) / 2;
  const auto count = [&](auto keep) { return std::count_if(x.begin(), x.end(), keep); };
  if (median > 0) return static_cast<float>(count([](float v) { return v >= 2.0f; })) / n;
  if (median < 0) return -static_cast<float>(count([](float v) { return v <= -2.0f; })) / n;
  return 0;
}

TEST(Nptest, CountsTheValuesBeyondTwoOnTheMediansSide) {
  struct Case {
    std::vector<float> x;
    float expected;  // worked out by hand
  };
  const std::vector<Case> cases = {
      {{3, 4, -1}, 2.0f / 3},          // median 3
      {{-3, -2.5f, 1}, -2.0f / 3},     // median -2.5
      {{1, 3, 2, 5}, 3.0f / 4},        // even: median 2.5; 2.0 itself counts
      {{-2, -2, -2.5f, 1, 3}, -0.6f},  // median -2; -2.0 counts
      {{-1, 1, -2, 2}, 0},             // even, median exactly 0
      {{0, 5, -5}, 0},                 // odd, median exactly 0
      {{1.9f, 1.5f, 1.99f}, 0},        // positive median, nothing reaches 2
      {{2}, 1},
      {{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.x));
    const auto x = OneBased(c.x);
    float result = 99;
    mdss::nptest(x.data(), static_cast<int>(c.x.size()), &result);
    EXPECT_FLOAT_EQ(result, c.expected);
    EXPECT_FLOAT_EQ(result, SignFraction(c.x));
  }
  std::mt19937 random(3);
  std::normal_distribution<float> normal(0.3f, 2.0f);
  for (int n : {50, 51}) {
    std::vector<float> x(n);
    for (float& v : x) v = normal(random);
    const auto one = OneBased(x);
    float result = 99;
    mdss::nptest(one.data(), n, &result);
    EXPECT_FLOAT_EQ(result, SignFraction(x));
  }
}

struct Critical {
  int n;
  float alpha;
  double G;
};
const Critical kCritical[] = {
#include "grubbs_reference.inc"
};

TEST(Grubbtest, CriticalValuesMatchTheReferenceTable) {
  for (const auto& c : kCritical) {
    SCOPED_TRACE(std::to_string(c.n) + " values, alpha " + std::to_string(c.alpha));
    // The t quantile comes from a 25-step search in single precision; it starts at 4 with step
    // 2 and cannot pass 54, which matters only where G is within 1e-4 of its bound (n-1)/sqrt(n).
    EXPECT_NEAR(mdss::grubbsCriticalValue(c.n, c.alpha), c.G, 2e-4 * c.G);
  }
}

// The measure from its definition in long double over the values the test knows are kept.
double SignalToNoise(const std::vector<float>& kept) {
  const long double k = kept.size();
  long double mean = 0, logs = 0, S = 0;
  for (float v : kept) mean += v;
  mean /= k;
  for (float v : kept) {
    if (mean > 0 && v > 0) logs += std::log10(static_cast<long double>(v));
    if (mean <= 0 && v < 0) logs += std::log10(-static_cast<long double>(v));
  }
  const long double gm = std::pow(10.0L, logs / k);
  for (float v : kept) S += (v - gm) * (v - gm);
  return static_cast<double>(std::sqrt(k) * gm / std::sqrt(S));
}

std::vector<float> Normal(int n, float mean, float sd, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(mean, sd);
  std::vector<float> x(n);
  for (float& v : x) v = normal(random);
  return x;
}

std::vector<float> With(std::vector<float> x, float extra) {
  x.insert(x.begin() + static_cast<long>(x.size() / 2), extra);
  return x;
}

TEST(Grubbtest, TrimsOutliersAndMeasuresWhatIsKept) {
  const auto plain = Normal(20, 10, 1, 1);
  const auto below = Normal(15, -10, 1.5f, 2);
  // Some values negative, mean 1.07; no value beyond 1.7 deviations of the mean.
  const std::vector<float> mixed = {-0.5f, 0.2f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, -1.0f, 0.8f, 1.2f};
  std::vector<float> tenfold;
  for (int k = 0; k < 8; ++k) tenfold.push_back(std::pow(10.0f, static_cast<float>(k)));
  struct Case {
    const char* name;
    std::vector<float> x;
    float alpha;
    std::vector<float> kept;
  };
  const std::vector<Case> cases = {
      {"no outliers", plain, 0.05f, plain},
      {"an outlier above", With(plain, 40), 0.05f, plain},
      {"an outlier below", With(plain, -20), 0.05f, plain},
      {"outliers at both ends", With(With(plain, 40), -25), 0.05f, plain},
      {"mean below 0", below, 0.05f, below},
      {"mean below 0, an outlier", With(below, 15), 0.05f, below},
      {"mixed signs", mixed, 0.05f, mixed},
      // By hand: the largest value lies 2.46 and then 2.26 deviations above the mean of its
      // part, beyond G(8, 0.05) = 2.2006; 1e5 lies 2.03 above, and the low end 0.40 below.
      {"values growing tenfold", tenfold, 0.05f, {1, 10, 100, 1000, 10000, 100000}},
      // 1000 lies 1.15466 deviations above the mean of the three, beyond G(3, 0.1) = 1.15430,
      // but trimming it would leave two values: all three stay.
      {"three values stay", {1, 2, 1000}, 0.1f, {1, 2, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto x = OneBased(c.x);
    float result = -1;
    mdss::grubbtest(x.data(), static_cast<int>(c.x.size()), c.alpha, &result);
    EXPECT_NEAR(result, SignalToNoise(c.kept), 1e-5 * std::fabs(SignalToNoise(c.kept)));
  }
}

TEST(Grubbtest, DegenerateSamplesGiveDefinedResults) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> x;
    bool zero;  // the result is 0; otherwise finite
  };
  const std::vector<Case> cases = {
      {"one value", {3}, true},
      {"two values", {3, 8}, true},
      {"no values", {}, true},
      {"constant", {5, 5, 5, 5, 5, 5}, true},
      {"constant below 0", {-2, -2, -2}, true},
      {"all zero", {0, 0, 0, 0}, true},
      {"constant but one", {5, 5, 5, 5, 5, 5, 5, 5, 5, 9}, false},
      {"three values", {1, 2, 50}, false},
      {"an infinity", {1, 2, 3, inf, 4}, true},
      {"a NaN", {1, nan, 2, 3, 4}, true},
      {"huge and tiny", {1e-30f, 1e30f, 1e-30f, 1e30f, 3e38f}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto x = OneBased(c.x);
    float result = -1;
    mdss::grubbtest(x.data(), static_cast<int>(c.x.size()), 0.05f, &result);
    if (c.zero) {
      EXPECT_EQ(result, 0.0f);
    } else {
      EXPECT_TRUE(std::isfinite(result)) << result;
    }
  }
}

TEST(WriteFloatMatrix2Txt, WritesOneValuePerLineRowByRow) {
  TempFolder folder;
  const std::string file = (folder.path() / "m.txt").string();
  // rows[i][j] for i = 1..2, j = 1..3: each row pointer is one element before its row.
  std::vector<float> padded = {0, 0.5f, 0.1f, -3.0f, 0, 1e10f, 2.0f / 3.0f, 0.0f};
  const std::vector<const float*> rows = {nullptr, padded.data(), padded.data() + 4};
  ASSERT_TRUE(mdss::WriteFloatMatrix2Txt(file.c_str(), rows.data(), 2, 3));
  EXPECT_EQ(ReadText(file),
            "     0.5\n0.100000001490116\n      -3\n"
            "10000000000\n0.666666686534882\n       0\n");
  ASSERT_TRUE(mdss::WriteFloatMatrix2Txt(file.c_str(), rows.data(), 0, 3));
  EXPECT_EQ(ReadText(file), "");
  EXPECT_FALSE(
      mdss::WriteFloatMatrix2Txt((folder.path() / "no" / "m.txt").c_str(), rows.data(), 2, 3));
}

}  // namespace
