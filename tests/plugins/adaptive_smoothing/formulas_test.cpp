// The segmentation's formula units: kernel values, window widths, progress shares, the
// variance reduction of a window by hand count, the bandwidth search, the location-weight
// window against a direct enumeration of offsets, and the fitted test corrections against the
// same formulas evaluated in long double.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "AdaptiveSegmentation.h"

namespace {

using Real = long double;

// Each case gives the value kernel `kern` must take at x. Kernel 1 matches `DirectWeight` below: 1
// up to 0.5, then 2(1 - x), so 0.75 gives 0.5 and 0.9 gives 0.2.
TEST(AdaptiveSmoothingFormulas, KernelValues) {
  struct Case {
    int kern;
    float x;
    double expected;
  };
  const Case cases[] = {
      {1, 0.5f, 1.0}, {1, 0.75f, 0.5},  {3, 0.25f, std::exp(-2.0)}, {2, 1.0f, 0.0}, {7, 0.4f, 0.6},
      {1, 0.0f, 1.0}, {1, 0.9f, 0.2},   {4, 0.1f, std::exp(-1.8)},  {4, 1.0f, 0.0}, {3, 1.5f, 0.0},
      {1, 1.0f, 0.0}, {2, 0.25f, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kern " << c.kern << ", x " << c.x);
    // An absolute tolerance of two float epsilons.
    EXPECT_NEAR(asp::lkern(c.kern, c.x), c.expected, 2 * FLT_EPSILON);
  }
}

TEST(AdaptiveSmoothingFormulas, ProgressShares) {
  // For n = 2 the shares are 1.25 / (1.25 + 1.5625) = 0.4444 and 1.
  const std::vector<float> two = asp::cumsumdivsum(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(two[0], 0.4444444f, 1e-7);
  EXPECT_EQ(two[1], 1.0f);
  EXPECT_TRUE(asp::cumsumdivsum(0).empty());

  const int n = 17;
  const std::vector<float> shares = asp::cumsumdivsum(n);
  Real total = 0;
  // Share i is Σ_{m≤i} 1.25^{m+1} over the full sum, accumulated in long double as the reference.
  for (int i = 0; i < n; ++i) total += std::pow(Real(1.25), i + 1);
  Real partial = 0;
  for (int i = 0; i < n; ++i) {
    partial += std::pow(Real(1.25), i + 1);
    EXPECT_NEAR(shares[i], double(partial / total), 4 * FLT_EPSILON) << "step " << i;
  }
}

TEST(AdaptiveSmoothingFormulas, WindowWidths) {
  struct Case {
    float h;
    float ratios[2];
    std::vector<int> expected;
  };
  // The expected widths follow 2⌊h/ratio⌋ + 1 per axis, with ratio 1 along x. For h = 3.9 with
  // ratios 1.5 and 0.5 that gives 7, 5 and 15.
  const Case cases[] = {
      {2.6f, {1.0f, 2.0f}, {5, 5, 3}},
      {3.9f, {1.5f, 0.5f}, {7, 5, 15}},
      {0.9f, {1.0f, 1.0f}, {1, 1, 1}},
      {4.0f, {3.0f, 4.5f}, {9, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "h " << c.h);
    EXPECT_EQ(asp::getDLW(c.h, c.ratios, 3), c.expected);
  }
  // With one dimension no ratios are read; h = 2.6 gives 2·2 + 1 = 5.
  EXPECT_EQ(asp::getDLW(2.6f, nullptr, 1), std::vector<int>{5});
}

TEST(AdaptiveSmoothingFormulas, VarianceReductionByHandCount) {
  const float equal[2] = {1, 1};
  // h = 2 on equal voxels: weight 1 up to squared distance 2 (1 + 6 + 12 offsets), 0.5 at 3
  // (8 offsets), 0 at 4: (Σw)² / Σw² = 23² / 21.
  EXPECT_NEAR(asp::sofw3D(2, 1, equal), 529.0 / 21.0, 4 * FLT_EPSILON * 25);
  // Hence 14 steps for hmax 2: ⌊ln(529/21) / ln 1.25⌋.
  EXPECT_EQ(int(std::floor(std::log(529.0 / 21.0) / std::log(1.25))), 14);
  // Only the centre has weight at h = 1.
  EXPECT_EQ(asp::sofw3D(1, 1, equal), 1.0f);
  // Slices twice as thick: the planes dz = ±1 hold only offsets of weight 0, and in-plane
  // 9 offsets have weight 1 (squared distance ≤ 2) while the 4 at distance 2 have 0.
  const float thick[2] = {1, 2};
  EXPECT_NEAR(asp::sofw3D(2, 1, thick), 9.0, 8 * FLT_EPSILON);
  // No window at all for a bandwidth that is not positive.
  EXPECT_EQ(asp::sofw3D(-2, 1, equal), 0.0f);
}

TEST(AdaptiveSmoothingFormulas, BandwidthMeetsTargetReduction) {
  const float ratioSets[][2] = {{1, 1}, {1, 2}, {1.5f, 0.8f}, {2, 3}, {0.6f, 1.1f}};
  const float targets[] = {1.25f, 2, 5, 14.9f, 40, 120, 900};
  for (const auto& ratios : ratioSets)
    for (float target : targets) {
      SCOPED_TRACE(testing::Message()
                   << "ratios " << ratios[0] << "," << ratios[1] << ", target " << target);
      // The bandwidth found must reach each target reduction within 1e-4 relative, for every ratio
      // set.
      const float h = asp::gethani(1, 10, 1, target, ratios, 1e-4f);
      ASSERT_TRUE(std::isfinite(h));
      const double reached = asp::sofw3D(h, 1, ratios);
      EXPECT_NEAR(reached / target, 1.0, 1e-4);
    }
}

// Kernel-1 weight of an offset, straight from its distance.
Real DirectWeight(int dx, int dy, int dz, const float* ratios, Real h) {
  // The squared, voxel-scaled distance divided by h². At h = 2 with equal voxels, offset (1, 1, 1)
  // gives 3/4 and so weight 0.5.
  const Real distance =
      (Real(dx) * dx + std::pow(dy * Real(ratios[0]), 2) + std::pow(dz * Real(ratios[1]), 2)) /
      (h * h);
  if (distance >= 1) return 0;
  return distance <= 0.5L ? 1 : 2 * (1 - distance);
}

TEST(AdaptiveSmoothingFormulas, LocationWindowsMatchDirectEnumeration) {
  struct Case {
    float h;
    float ratios[2];
  };
  const Case cases[] = {{2.6f, {1, 2}},       {3.3f, {1.5f, 0.8f}}, {4.2f, {2.5f, 3.1f}},
                        {1.8f, {0.6f, 0.9f}}, {5.1f, {1, 1}},       {3.7f, {0.45f, 2.2f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "h " << c.h << ", ratios " << c.ratios[0] << "," << c.ratios[1]);
    const std::vector<int> d = asp::getDLW(c.h, c.ratios, 3);
    std::vector<float> window(size_t(d[0]) * d[1] * d[2], -1.0f);
    asp::locwghts(d[0], d[1], d[2], c.ratios, c.h * c.h, 1, window.data());
    // These are 1-based centres of odd widths, so offset i - (c1 - 1) runs symmetrically from -(d
    // - 1)/2 to (d - 1)/2.
    const int c1 = (d[0] + 1) / 2, c2 = (d[1] + 1) / 2, c3 = (d[2] + 1) / 2;
    Real sum = 0, sumSquares = 0;
    int positive = 0, expectedPositive = 0;
    for (int k = 0; k < d[2]; ++k)
      for (int j = 0; j < d[1]; ++j)
        for (int i = 0; i < d[0]; ++i) {
          // The layout is x fastest, then y, then z.
          const float w = window[i + size_t(d[0]) * (j + size_t(d[1]) * k)];
          const Real expected =
              DirectWeight(i - (c1 - 1), j - (c2 - 1), k - (c3 - 1), c.ratios, c.h);
          EXPECT_NEAR(w, double(expected), 1e-5) << "at " << i << "," << j << "," << k;
          positive += w > 0;
          expectedPositive += expected > 0;
          sum += w;
          sumSquares += Real(w) * w;
        }
    EXPECT_EQ(positive, expectedPositive);
    // The whole window is the kernel set the variance reduction is taken over.
    EXPECT_NEAR(double(sum * sum / sumSquares), asp::sofw3D(c.h, 1, c.ratios), 1e-5 * double(sum));
  }
}

TEST(AdaptiveSmoothingFormulas, ClippedWindowIsTheCentreOfTheFullOne) {
  struct Case {
    float h;
    float ratios[2];
    int clipped[3];  // the widths on a grid narrower than the kernel (2n − 1)
  };
  const Case cases[] = {
      {3.3f, {1, 1}, {3, 1, 5}}, {4.6f, {1.2f, 2}, {1, 7, 3}}, {2.9f, {0.7f, 1}, {5, 3, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "h " << c.h);
    const std::vector<int> d = asp::getDLW(c.h, c.ratios, 3);
    std::vector<float> full(size_t(d[0]) * d[1] * d[2]);
    asp::locwghts(d[0], d[1], d[2], c.ratios, c.h * c.h, 1, full.data());
    const int* e = c.clipped;
    std::vector<float> clipped(size_t(e[0]) * e[1] * e[2], -1.0f);
    asp::locwghts(e[0], e[1], e[2], c.ratios, c.h * c.h, 1, clipped.data());
    for (int k = 0; k < e[2]; ++k)
      for (int j = 0; j < e[1]; ++j)
        for (int i = 0; i < e[0]; ++i) {
          // Both widths are odd, so the difference is even and (d - e)/2 centres the clipped
          // window exactly inside the full one.
          const int fi = i + (d[0] - e[0]) / 2, fj = j + (d[1] - e[1]) / 2,
                    fk = k + (d[2] - e[2]) / 2;
          EXPECT_EQ(clipped[i + size_t(e[0]) * (j + size_t(e[1]) * k)],
                    full[fi + size_t(d[0]) * (fj + size_t(d[1]) * fk)])
              << "at " << i << "," << j << "," << k;
        }
  }
}

// Sum of the terms and of their magnitudes, for a tolerance of single-precision rounding.
struct Evaluated {
  // `magnitude` sums |term|, because float rounding error in a sum with cancellation scales with
  // the terms, not with the result.
  Real value = 0, magnitude = 0;
  void Add(Real term) {
    value += term;
    magnitude += std::fabs(term);
  }
};

// The reference critical value is a fixed sum of terms in 1/df, log n / df, log α, l - 1 and log
// k, each added separately to track its magnitude.
Evaluated CriticalValue(Real df, Real l, Real n, Real k, Real alpha) {
  const Real r = 1 / df, A = std::log(n) * r, la = std::log(alpha), lk = std::log(k), l1 = l - 1;
  Evaluated e;
  for (Real term :
       {1.0105242L, 3.2036996L * r, 0.5442412L * A, -0.0002686L * la, -0.0172885L * l1,
        0.0009396L * lk, -1.7976621L * r * std::log(df), -0.7856579L * r * la, 0.0765149L * A * l1})
    e.Add(term);
  return e;
}

TEST(AdaptiveSmoothingFormulas, CriticalValueAgreesWithLongDouble) {
  for (float df : {5.0f, 20.0f, 97.8f, 300.0f})
    for (float n : {100.0f, 5000.0f, 122880.0f})
      for (int k : {1, 14, 17})
        for (float alpha : {0.05f, 0.001f})
          for (float l : {1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << "df " << df << ", n " << n << ", k " << k
                                            << ", alpha " << alpha << ", l " << l);
            const Evaluated expected = CriticalValue(df, l, n, k, alpha);
            // Allows 8 float epsilons per unit of summed term magnitude.
            EXPECT_NEAR(asp::getcrval(df, l, n, k, alpha), double(expected.value),
                        8 * FLT_EPSILON * double(expected.magnitude));
          }
}

std::array<Evaluated, 2> Corrections(Real df, Real x) {
  // Shared quantities for both fitted corrections: 1/(df - 1), df^¼, log(df + 10) and log x.
  const Real r = 1 / (df - 1), q = std::pow(df, 0.25L), L = std::log(df + 10), u = std::log(x);
  const Real g1 = std::pow(u, 0.01L), g2 = std::pow(u, 1.85L), E = std::pow(x + 8, -0.2L);
  std::array<Evaluated, 2> e;
  for (Real term : {-77.54959L, -12.10474L * r, 0.02996616L * q, -0.03428621L * L,
                    -0.003702433L * u, 2.354546L * g1, 0.0001055396L * g2, -4.086823L / (g2 + df),
                    75.27587L * df / (g1 + df), -1.180929e-05L * df / g1, 92.21818L / (g1 + df),
                    -0.02438421L * df / (g2 + df), 6.206907e-05L * df / g2})
    e[0].Add(term);
  for (Real term :
       {1287.47L, -26.57702L * r, -0.1229952L * q, 0.1483752L * L, 0.01909285L * u, -22.86336L * g1,
        -0.000368511L * g2, 2.490921L / (g2 + df), -1265.445L * df / (g1 + df),
        5.276941e-05L * df / g1, -1255.524L / (g1 + df), -0.1510486L * df / (g2 + df),
        -0.0007066693L * df / g2, -0.2079471L * E, -0.005203836L * E * q})
    e[1].Add(term);
  return e;
}

TEST(AdaptiveSmoothingFormulas, TestCorrectionsAgreeWithLongDouble) {
  for (float df : {3.0f, 10.0f, 48.0f, 97.8f, 500.0f})
    for (float x : {1.5f, 10.0f, 300.0f, 1e5f}) {
      SCOPED_TRACE(testing::Message() << "df " << df << ", x " << x);
      const std::array<Evaluated, 2> expected = Corrections(df, x);
      // `getdfnab` returns the two corrections a and b, compared with `e[0]` and `e[1]`.
      const std::array<float, 2> ab = asp::getdfnab(df, x);
      for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(ab[i], double(expected[i].value),
                    8 * FLT_EPSILON * double(expected[i].magnitude))
            << (i == 0 ? "a" : "b");
    }
}

TEST(AdaptiveSmoothingFormulas, ScaledAdditionOnUnitStridesOnly) {
  // n runs from 0, an empty call, to 9.
  for (int n = 0; n <= 9; ++n) {
    SCOPED_TRACE(testing::Message() << "n " << n);
    std::vector<float> x(n), y(n), expected(n);
    for (int i = 0; i < n; ++i) {
      x[i] = 0.5f * i - 1.25f;
      y[i] = expected[i] = 3.0f - i;
      expected[i] += 1.5f * x[i];
    }
    // With unit strides the call must leave y = y + 1.5x exactly.
    asp::atxpy(n, 1.5f, x.data(), 1, y.data(), 1);
    EXPECT_EQ(y, expected);
  }
  std::vector<float> x(6, 1.0f), y(6, 2.0f);
  const std::vector<float> untouched = y;
  // A zero factor, a stride of 2 on either side, or a negative count must each leave y as it was.
  asp::atxpy(6, 0.0f, x.data(), 1, y.data(), 1);
  asp::atxpy(3, 1.0f, x.data(), 2, y.data(), 1);
  asp::atxpy(3, 1.0f, x.data(), 1, y.data(), 2);
  asp::atxpy(-1, 1.0f, x.data(), 1, y.data(), 1);
  EXPECT_EQ(y, untouched);
}

TEST(AdaptiveSmoothingFormulas, SeriesVarianceAndMask) {
  const int nt = 7;
  std::vector<float> res(3 * nt);
  for (int i = 0; i < 3 * nt; ++i) res[i] = std::sin(1.7f * i) * (1 + i % 3);
  const bool mask[3] = {true, false, true};
  float out[3];
  // Voxel 1 is masked out and must come back as 1e20. The others get the population variance
  // Σx²/nt - mean².
  asp::ivar(res.data(), mask, 3, 1, 1, nt, out);
  EXPECT_EQ(out[1], 1e20f);
  for (int v : {0, 2}) {
    Real sum = 0, sumSquares = 0;
    for (int t = 0; t < nt; ++t) {
      sum += res[v * nt + t];
      sumSquares += Real(res[v * nt + t]) * res[v * nt + t];
    }
    EXPECT_NEAR(out[v], double(sumSquares / nt - (sum / nt) * (sum / nt)), 1e-5) << "voxel " << v;
  }
}

}  // namespace
