// Descriptive statistics and tests against long-double two-pass formulas and against SciPy
// (stats_reference.inc, from make_stats_reference.py).
#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "numerics_test_support.h"

namespace {

using numerics_test::kEps;
using LD = long double;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One reference case: x and y samples and the statistics to match; the correlation fields are
// compared only when x and y have equal length.
struct StatsReference {
  const char* name;
  std::vector<double> x, y;
  double t_pooled, t_welch, ks_d, r, p_r, D, zD, pD, rs;
};
const std::vector<StatsReference> kReference = {
#include "stats_reference.inc"
};

// A 1-based copy of values as the textbook routines take it.
std::vector<float> OneBased(const std::vector<double>& values) {
  // Slot 0 is 0 and unused; values are narrowed to float for the float routines.
  std::vector<float> v(values.size() + 1, 0);
  for (size_t i = 0; i < values.size(); ++i) v[i + 1] = static_cast<float>(values[i]);
  return v;
}

// |got - want| within factor float epsilons of the magnitude (and at least of 1).
void ExpectClose(double got, double want, double factor, const char* what) {
  // Relative to |want|, but the bound never falls below factor * eps, so values near 0 get an
  // absolute bound.
  EXPECT_NEAR(got, want, factor * kEps<float> * std::max(1.0, std::fabs(want))) << what;
}

TEST(Statistics, TestsAgainstScipy) {
  for (const auto& c : kReference) {
    SCOPED_TRACE(c.name);
    auto x = OneBased(c.x), y = OneBased(c.y);
    const unsigned long nA = c.x.size(), nB = c.y.size();
    // prob and z start at -7 so the checks can see which outputs a routine leaves alone.
    float t = 0, prob = -7, z = -7;
    numerics::ttest(x.data(), nA, y.data(), nB, &t, &prob);
    ExpectClose(t, c.t_pooled, 64, "pooled t");
    numerics::tutest(x.data(), nA, y.data(), nB, &t, &prob);
    ExpectClose(t, c.t_welch, 64, "Welch t");
    // prob still -7 after both ttest and tutest.
    EXPECT_EQ(prob, -7) << "tests compute their statistic only";
    // Correlations need paired samples, so they run only when the sizes match.
    if (nA == nB) {
      float r = 0;
      numerics::pearsn2(x.data(), y.data(), nA, &r);
      ExpectClose(r, c.r, 64, "pearsn2");
      numerics::pearsn(x.data(), y.data(), nA, &r, &prob, &z);
      ExpectClose(r, c.r, 64, "pearsn");
      EXPECT_EQ(prob, -7);
      numerics::pearsn_prob(x.data(), y.data(), nA, &r, &prob, &z);
      ExpectClose(r, c.r, 64, "pearsn_prob r");
      // Relative to p, with a floor of 1e-3, so very small p-values are held only to an absolute
      // bound.
      EXPECT_NEAR(prob, c.p_r, 1024 * kEps<float> * std::max(c.p_r, 1e-3)) << "pearsn_prob p";
      EXPECT_EQ(z, -7);
      float D = 0, zD = 0, pD = 0, rs = 0, prs = -7;
      numerics::spear(x.data(), y.data(), nA, &D, &zD, &pD, &rs, &prs);
      // D is a sum of squared differences of half-integer ranks, so it is compared exactly.
      EXPECT_EQ(D, c.D);
      ExpectClose(zD, c.zD, 64, "zD");
      ExpectClose(pD, c.pD, 64, "pD");
      ExpectClose(rs, c.rs, 64, "rs");
      EXPECT_EQ(prs, -7);
      // spear works on copies.
      EXPECT_EQ(x, OneBased(c.x));
    }
    float d = 0;
    numerics::kstwo(x.data(), nA, y.data(), nB, &d, &prob);
    ExpectClose(d, c.ks_d, 8, "KS d");
    // kstwo is expected to sort both arrays in place, so it runs after the check that spear left x
    // unchanged.
    EXPECT_TRUE(std::is_sorted(x.begin() + 1, x.end()) && std::is_sorted(y.begin() + 1, y.end()));
  }
}

// Mean over slots 1..n of a 1-based array; size - 1 is n.
LD Mean(const std::vector<float>& v) {
  LD s = 0;
  for (size_t i = 1; i < v.size(); ++i) s += v[i];
  return s / (v.size() - 1);
}
// Two-pass sample variance with n - 1 in the denominator (size - 2), so it needs n >= 2.
LD Variance(const std::vector<float>& v) {
  const LD m = Mean(v);
  LD s = 0;
  for (size_t i = 1; i < v.size(); ++i) s += (v[i] - m) * (v[i] - m);
  return s / (v.size() - 2);
}

TEST(Statistics, MeanVarianceAndMedianAgainstTwoPassLongDouble) {
  std::mt19937 rng(5);
  // An offset of 1e4 against a spread of 2 makes the float sums lose most of their digits.
  for (double offset : {0.0, 1e4})
    for (unsigned long n : {2ul, 3ul, 8ul, 51ul, 200ul}) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", offset " << offset);
      std::normal_distribution<double> dist(offset, 2);
      std::vector<double> values(n);
      for (auto& v : values) v = dist(rng);
      auto x = OneBased(values);
      const auto original = x;
      float ave = 0, var = 0;
      numerics::avevar(x.data(), n, &ave, &var);
      const LD want_var = Variance(x);
      // The bound grows as 4 * n float epsilons of the mean.
      EXPECT_NEAR(ave, Mean(x), 4 * n * kEps<float> * std::fabs(Mean(x)));
      // The float deviations carry the rounding of the mean: relative to the offset's scale.
      EXPECT_NEAR(var, want_var,
                  8 * n * kEps<float> * (want_var + offset * 2 * kEps<float> * offset));

      float med = 0;
      numerics::medvar(x.data(), n, &med, &var);
      std::vector<float> sorted(x.begin() + 1, x.end());
      std::sort(sorted.begin(), sorted.end());
      // Odd n takes the middle element; even n averages the two middles, e.g. sorted[3] and
      // sorted[4] for n = 8.
      const LD want_med = n % 2 ? LD(sorted[n / 2]) : (LD(sorted[n / 2 - 1]) + sorted[n / 2]) / 2;
      EXPECT_NEAR(med, want_med, kEps<float> * std::fabs(want_med));
      EXPECT_NEAR(var, want_var,
                  8 * n * kEps<float> * (want_var + offset * 2 * kEps<float> * offset));
      EXPECT_EQ(x, original) << "medvar works on a copy";
    }
  // The values sum to 40, mean 5; squared deviations 9 + 1 + 1 + 1 + 0 + 0 + 4 + 16 = 32, over n -
  // 1 = 7.
  auto x = OneBased({2, 4, 4, 4, 5, 5, 7, 9});
  float ave, var, med;
  numerics::avevar(x.data(), 8, &ave, &var);
  EXPECT_EQ(ave, 5);
  EXPECT_FLOAT_EQ(var, 32.0f / 7);
  numerics::medvar(x.data(), 8, &med, &var);
  // The middle pair 4 and 5 gives 4.5.
  EXPECT_EQ(med, 4.5f);
  EXPECT_FLOAT_EQ(var, 32.0f / 7);
  auto odd = OneBased({9, 1, 5});
  numerics::medvar(odd.data(), 3, &med, &var);
  // Sorted 1, 5, 9: median 5; deviations from the mean 5 give 16 + 0 + 16 = 32, over 2 = 16.
  EXPECT_EQ(med, 5);
  EXPECT_FLOAT_EQ(var, 16);
  // With n = 1 the n - 1 denominator is 0, and var must come out NaN.
  numerics::avevar(odd.data(), 1, &ave, &var);
  EXPECT_TRUE(std::isnan(var));
}

TEST(Statistics, RanksWithTiesAgainstBruteForceMidranks) {
  struct Case {
    std::vector<double> sorted, ranks;
    float s;
  };
  // s is the tie sum of t^3 - t over tie groups: {5, 5, 5} gives 27 - 3 = 24, each tied pair 8 - 2
  // = 6, and a single value 0.
  const std::vector<Case> examples = {{{1, 2, 2, 3}, {1, 2.5, 2.5, 4}, 6},
                                      {{5, 5, 5}, {2, 2, 2}, 24},
                                      {{1}, {1}, 0},
                                      {{1, 1}, {1.5, 1.5}, 6},
                                      {{1, 2, 3, 3}, {1, 2, 3.5, 3.5}, 6}};
  for (const auto& c : examples) {
    auto w = OneBased(c.sorted);
    float s = -1;
    // crank takes sorted values and overwrites each one with its midrank in place.
    numerics::crank(c.sorted.size(), w.data(), &s);
    EXPECT_EQ(w, OneBased(c.ranks));
    EXPECT_EQ(s, c.s);
  }
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> value(0, 6);
  for (int trial = 0; trial < 20; ++trial) {
    // Sizes 1..20 with values 0..6, so ties are frequent.
    std::vector<double> v(1 + trial);
    for (auto& x : v) x = value(rng);
    std::sort(v.begin(), v.end());
    std::vector<double> want(v.size());
    LD ties = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      const auto lo = std::lower_bound(v.begin(), v.end(), v[i]) - v.begin();
      const auto hi = std::upper_bound(v.begin(), v.end(), v[i]) - v.begin();
      // A run at 0-based lo..hi-1 holds 1-based ranks lo+1..hi, whose mean is (lo + 1 + hi) / 2;
      // lo = 1, hi = 3 gives 2.5.
      want[i] = (lo + 1 + hi) / 2.0;
      // Only the first element of a run adds t^3 - t, so each tie group counts once.
      if (static_cast<long>(i) == lo) ties += LD(hi - lo) * (hi - lo) * (hi - lo) - (hi - lo);
    }
    auto w = OneBased(v);
    float s = -1;
    numerics::crank(v.size(), w.data(), &s);
    EXPECT_EQ(w, OneBased(want)) << "trial " << trial;
    EXPECT_EQ(s, ties);
  }
}

TEST(Statistics, DegenerateSamples) {
  auto c1 = OneBased({3, 3, 3}), c2 = OneBased({3, 3, 3}), c3 = OneBased({1, 1, 1, 1});
  float t = -1, prob = 0, r = -1, z = 0;
  numerics::ttest(c1.data(), 3, c2.data(), 3, &t, &prob);
  // Equal constant samples: t must be 0 and not the result of dividing by a zero spread.
  EXPECT_EQ(t, 0);
  t = -1;
  numerics::tutest(c1.data(), 3, c3.data(), 4, &t, &prob);
  EXPECT_EQ(t, 0);
  auto x = OneBased({0, 1, 2.5, 4}), y = OneBased({1, 3, 6, 9});
  numerics::pearsn2(x.data(), y.data(), 4, &r);
  // x = 0, 1, 2.5, 4 maps to y = 1, 3, 6, 9, i.e. y = 2x + 1, so r = 1.
  EXPECT_NEAR(r, 1, 4 * kEps<float>);
  numerics::pearsn2(c3.data(), y.data(), 4, &r);
  // A constant x has no spread, and r must be 0.
  EXPECT_EQ(r, 0);
  r = -1;
  // n = 0 must also give 0.
  numerics::pearsn2(x.data(), y.data(), 0, &r);
  EXPECT_EQ(r, 0);
  // Two pairs leave no degree of freedom: p = 1.
  prob = 0, z = -7, r = -7;
  // The variants differ here: one sets r and z to 0, the other gives r = 1 and leaves z at -7.
  numerics::pearsn_prob(x.data(), y.data(), 2, &r, &prob, &z);
  EXPECT_EQ(prob, 1);
#if defined(ZR_NUMERICS_VARIANT_A)
  EXPECT_EQ(r, 0);
  EXPECT_EQ(z, 0);
#else
  EXPECT_EQ(r, 1);
  EXPECT_EQ(z, -7);
#endif
  // Spearman: identical samples, and a sample whose values are all tied.
  auto a = OneBased({0.3, -1, 2, 7, 4}), b = OneBased({4, 4, 4});
  float D = -1, zD = -7, pD = -7, rs = -1, prs = -1;
  // The same array on both sides: every rank difference is 0.
  numerics::spear(a.data(), a.data(), 5, &D, &zD, &pD, &rs, &prs);
  EXPECT_EQ(D, 0);
  EXPECT_FLOAT_EQ(rs, 1);
  zD = pD = -7;
  // b is all tied, so its ranks have no spread: rs and prs must be 0, and zD and pD stay at -7.
  numerics::spear(b.data(), a.data(), 3, &D, &zD, &pD, &rs, &prs);
  EXPECT_EQ(rs, 0);
  EXPECT_EQ(prs, 0);
  EXPECT_EQ(zD, -7);
  EXPECT_EQ(pD, -7);
  // Kolmogorov-Smirnov: identical samples, disjoint samples, an empty one.
  auto k1 = OneBased({3, 1, 2}), k2 = OneBased({2, 3, 1}), k3 = OneBased({5, 6, 4});
  float d = -1;
  // k2 permutes k1, so the empirical distributions match and d = 0.
  numerics::kstwo(k1.data(), 3, k2.data(), 3, &d, &prob);
  EXPECT_EQ(d, 0);
  numerics::kstwo(k1.data(), 3, k3.data(), 3, &d, &prob);
  // Every value of k3 exceeds every value of k1, so the distributions are a full 1 apart.
  EXPECT_EQ(d, 1);
  numerics::kstwo(k1.data(), 3, k3.data(), 0, &d, &prob);
  // nB = 0 must give d = 0.
  EXPECT_EQ(d, 0);
}

TEST(Statistics, IncrementalCorrelationAndRegressionMatchTwoPassFormulas) {
  std::mt19937 rng(13);
  std::normal_distribution<float> noise(0, 1);
  for (float offset : {0.0f, 50.0f}) {
    SCOPED_TRACE(testing::Message() << "offset " << offset);
    // The running sums are updated in place through these references and must start at zero.
    float n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, r = -9;
    float m = 0, tx = 0, ty = 0, txx = 0, tyy = 0, txy = 0, a = -9, b = -9, ymean = -9;
    std::vector<LD> xs, ys;
    for (int k = 0; k < 40; ++k) {
      // y is quadratic in x plus noise, so r stays away from 1.
      const float x = offset + noise(rng), y = 0.5f * x * x - x + noise(rng);
      xs.push_back(x), ys.push_back(y);
      // Compared below with centred sums, so sxx, syy and sxy must hold sums of squared deviations
      // from the running means, not raw sums.
      numerics::pearsn_inc(x, y, n, sx, sy, sxx, syy, sxy, &r);
      numerics::regr_inc(x, y, m, tx, ty, txx, tyy, txy, &a, &b, &ymean);
      LD mx = 0, my = 0;
      for (size_t i = 0; i < xs.size(); ++i) mx += xs[i], my += ys[i];
      mx /= xs.size(), my /= ys.size();
      LD cxx = 0, cyy = 0, cxy = 0;
      for (size_t i = 0; i < xs.size(); ++i) {
        cxx += (xs[i] - mx) * (xs[i] - mx);
        cyy += (ys[i] - my) * (ys[i] - my);
        cxy += (xs[i] - mx) * (ys[i] - my);
      }
      SCOPED_TRACE(testing::Message() << "after " << k + 1 << " pairs");
      ASSERT_EQ(n, k + 1);
      // The bound grows with the pair count and with offset^2, since centring shifted data costs
      // precision.
      const LD tol = 64 * (k + 1) * kEps<float> * (1 + offset * offset);
      EXPECT_NEAR(sxx, cxx, tol * (1 + cxx));
      EXPECT_NEAR(syy, cyy, tol * (1 + cyy));
      EXPECT_NEAR(sxy, cxy, tol * (1 + std::fabs(cxy)));
      // After one pair nothing is spread, so the reference r and slope are 0.
      const LD want_r = k == 0 ? 0 : cxy / std::sqrt(cxx * cyy);
      const LD want_b = k == 0 ? 0 : cxy / cxx;
      EXPECT_NEAR(r, want_r, k < 2 ? 1e-3 : 1e-4 * (1 + offset));
      EXPECT_NEAR(b, want_b, 1e-3 * (1 + std::fabs(want_b)) * (1 + offset));
      EXPECT_NEAR(ymean, my, 16 * kEps<float> * (1 + std::fabs(my)) * (k + 1));
      EXPECT_NEAR(a, my - want_b * mx, 1e-3 * (1 + std::fabs(my)) * (1 + offset * offset));
    }
  }
  // The small exact example: after the first pair nothing is spread yet.
  float n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, r = -9;
  float m = 0, tx = 0, ty = 0, txx = 0, tyy = 0, txy = 0, a = -9, b = -9, ymean = -9;
  // y = 2x + 1: x deviations -1, 0, 1 give sxx = 2; y deviations -2, 0, 2 give syy = 8 and sxy =
  // 4; so b = 2 and a = 5 - 2 * 2 = 1.
  const float pairs[3][2] = {{1, 3}, {2, 5}, {3, 7}};
  for (int k = 0; k < 3; ++k) {
    numerics::pearsn_inc(pairs[k][0], pairs[k][1], n, sx, sy, sxx, syy, sxy, &r);
    numerics::regr_inc(pairs[k][0], pairs[k][1], m, tx, ty, txx, tyy, txy, &a, &b, &ymean);
    if (k == 0) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(b, 0);
      // After one pair the intercept equals the only y, 3, with slope 0.
      EXPECT_EQ(a, 3);
      EXPECT_EQ(ymean, 3);
    }
  }
  EXPECT_EQ(n, 3);
  EXPECT_FLOAT_EQ(sxx, 2);
  EXPECT_FLOAT_EQ(syy, 8);
  EXPECT_FLOAT_EQ(sxy, 4);
  EXPECT_FLOAT_EQ(r, 1);
  EXPECT_FLOAT_EQ(b, 2);
  EXPECT_FLOAT_EQ(a, 1);
  EXPECT_FLOAT_EQ(ymean, 5);
}

TEST(Statistics, BubbleSortsAreStableAndCarryPositions) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> value(-3, 3);
  for (int n : {0, 1, 2, 3, 10, 33}) {
    SCOPED_TRACE(n);
    std::vector<float> v(n);
    for (auto& x : v) x = static_cast<float>(value(rng));
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Stably sorting positions gives the reference: equal values keep their original order.
    std::stable_sort(order.begin(), order.end(), [&](int i, int j) { return v[i] < v[j]; });
    auto a = v, b = v;
    // -1 makes any entry that is never written show up.
    std::vector<int> idx(n, -1);
    numerics::bubbleSort(a.data(), n);
    numerics::bubbleSortInd(b.data(), idx.data(), n);
    // idx must hold original positions in sorted order; 3, 1, 2 gives 1, 2, 0.
    EXPECT_EQ(idx, order);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(a[k], v[order[k]]);
      EXPECT_EQ(b[k], v[order[k]]);
    }
  }
  float v[] = {3, 1, 2};
  int idx[3];
  numerics::bubbleSortInd(v, idx, 3);
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{1, 2, 0}));
#if defined(ZR_NUMERICS_VARIANT_A)
  // Both argument orders must give the smaller value.
  EXPECT_EQ(numerics::fmin(1, 2), 1);
  EXPECT_EQ(numerics::fmin(2, 1), 1);
#endif
}

}  // namespace
