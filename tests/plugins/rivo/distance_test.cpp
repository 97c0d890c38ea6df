/*
 * Checks the distance measures ssd, ssd_norm, ncc and ssd_norm_nonbackground against long-double
 * reference sums. It covers whole volumes and voxel lists, exact small cases, the empty inputs and
 * the not-a-number results. It also checks that each overload refuses inputs of mismatched shape
 * with its exact precondition text.
 */
#include "distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "rivo_test_support.h"

namespace {

// Sums squared differences over the flat indices in `at`. A repeated index is counted again.
// Rounding the difference to float first makes the reference round the way the tested ssd does, as
// the 1 − 1e-8 case below shows.
long double ssdReference(const float* a, const float* b, const std::vector<std::int64_t>& at) {
  long double sum = 0;
  for (std::int64_t i : at) {
    const float d = a[i] - b[i];  // the difference is formed in float
    sum += static_cast<long double>(d) * d;
  }
  return sum;
}

// Pearson correlation over the indices in `at`. Means and sums both run over the list as given, so
// an index listed twice weighs twice in each.
long double nccReference(const float* a, const float* b, const std::vector<std::int64_t>& at) {
  long double ma = 0, mb = 0;
  for (std::int64_t i : at) {
    ma += a[i];
    mb += b[i];
  }
  ma /= at.size();
  mb /= at.size();
  long double sab = 0, saa = 0, sbb = 0;
  for (std::int64_t i : at) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  // When either side is constant, sab, saa and sbb are all 0, so the result is 0/0, a NaN; ncc is
  // expected to give the same for a constant image.
  return sab / std::sqrt(saa * sbb);
}

// Gives 0, 1, …, n − 1, so the reference runs over every voxel in storage order; n = 0 gives an
// empty list.
std::vector<std::int64_t> allIndices(std::int64_t n) {
  std::vector<std::int64_t> indices;
  for (std::int64_t i = 0; i < n; ++i) indices.push_back(i);
  return indices;
}

TEST(Distance, VolumeMeasuresMatchLongDoubleFormulas) {
  std::mt19937 random(55);
  const glm::ivec3 dims(9, 7, 5);
  const Volume<float> a = randomVolume(dims, random, -50.0, 150.0);
  // Correlated with a, so that the correlation is far from 0.
  Volume<float> b = a * 0.7f + randomVolume(dims, random, -20.0, 20.0);
  const auto all = allIndices(a.size());
  const long double expectedSsd = ssdReference(a.data(), b.data(), all);
  // ssd is checked to a tolerance relative to its size, while ncc below only gets an absolute
  // 1e-4.
  EXPECT_NEAR(ssd(a, b), static_cast<double>(expectedSsd), 1e-13 * expectedSsd);
  // ssd_norm is the sum over the voxel count: 9 · 7 · 5 = 315 voxels here.
  EXPECT_NEAR(ssd_norm(a, b), static_cast<double>(expectedSsd / a.size()),
              1e-13 * expectedSsd / a.size());
  EXPECT_NEAR(ncc(a, b), static_cast<double>(nccReference(a.data(), b.data(), all)), 1e-4);

  // A list of voxels, some twice, indexed as (z · ny + y) · nx + x.
  std::vector<glm::ivec3> voxels;
  std::vector<std::int64_t> listed;
  std::uniform_int_distribution<int> x(0, dims.x - 1), y(0, dims.y - 1), z(0, dims.z - 1);
  // 60 draws from 315 voxels make repeats likely, so this checks that each occurrence counts once.
  for (int i = 0; i < 60; ++i) {
    voxels.emplace_back(x(random), y(random), z(random));
    // For example, voxel (2, 3, 4) in 9 x 7 x 5 is (4 · 7 + 3) · 9 + 2 = 281.
    listed.push_back((std::int64_t(voxels.back().z) * dims.y + voxels.back().y) * dims.x +
                     voxels.back().x);
  }
  const long double expectedListed = ssdReference(a.data(), b.data(), listed);
  EXPECT_NEAR(ssd(a, b, voxels), static_cast<double>(expectedListed), 1e-13 * expectedListed);
  EXPECT_NEAR(ncc(a, b, voxels), static_cast<double>(nccReference(a.data(), b.data(), listed)),
              1e-4);
}

TEST(Distance, CorrelationOfAnImageWithItselfAndItsNegation) {
  std::mt19937 random(56);
  const Volume<float> a = randomVolume(glm::ivec3(8, 8, 4), random, -50.0, 150.0);
  EXPECT_NEAR(ncc(a, a), 1.0, 1e-5);
  EXPECT_NEAR(ncc(a, -a), -1.0, 1e-5);
  // A positive scale and an offset leave the correlation at 1.
  EXPECT_NEAR(ncc(a, a * 3.0f + 10.0f), 1.0, 1e-4);
  // All four voxels lie inside 8 x 8 x 4.
  std::vector<glm::ivec3> voxels = {glm::ivec3(0, 0, 0), glm::ivec3(3, 2, 1), glm::ivec3(7, 7, 3),
                                    glm::ivec3(1, 5, 2)};
  EXPECT_NEAR(ncc(a, a, voxels), 1.0, 1e-5);
  EXPECT_NEAR(ncc(a, -a, voxels), -1.0, 1e-5);
  // A constant image has no correlation: the result is not a number, which callers test for.
  EXPECT_TRUE(std::isnan(ncc(a, Volume<float>(a.dimensions(), 4.0f))));
}

TEST(Distance, SumsOfSquaresOfSimpleCases) {
  const Volume<float> zeros(4, 3, 2, 0.0f);
  const Volume<float> ones(4, 3, 2, 1.0f);
  // 24 voxels, each differing by 1: the sum is 24, the mean 1.
  EXPECT_EQ(ssd_norm(zeros, ones), 1.0);
  EXPECT_EQ(ssd(zeros, ones), 24.0);
  // Empty inputs give 0, not a NaN.
  EXPECT_EQ(ssd(Volume<float>(), Volume<float>()), 0.0);
  EXPECT_EQ(ssd(zeros, ones, {}), 0.0);
  // The difference is formed in float: 1 − 1e-8 rounds to 1 there (in double it would not).
  EXPECT_EQ(ssd(Volume<float>(1, 1, 1, 1.0f), Volume<float>(1, 1, 1, 1e-8f)), 1.0);
  EXPECT_EQ(ssd(Vector<float>(1, 1.0f), Vector<float>(1, 1e-8f)), 1.0);

  const Vector<float> u(std::vector<float>{0, 1, 2});
  const Vector<float> v(std::vector<float>{5, 1, 4});
  // (0 − 5)² + (1 − 1)² + (2 − 4)² = 25 + 0 + 4 = 29.
  EXPECT_EQ(ssd(u, v), 29.0);
  EXPECT_NEAR(ssd_norm(u, v), 29.0 / 3, 1e-15);
  // Index 0, where u holds 0, is left out, leaving (0 + 4) / 2 = 2.
  EXPECT_EQ(ssd_norm_nonbackground(u, v), 2.0);
  // With every entry background, the result is 0 rather than 0/0.
  EXPECT_EQ(ssd_norm_nonbackground(Vector<float>(4, 0.0f), Vector<float>(4, 0.0f)), 0.0);
  EXPECT_EQ(ssd(Vector<float>(), Vector<float>()), 0.0);
  // A value that is not a number is not background.
  const Vector<float> withNaN(std::vector<float>{std::nanf(""), 1, 0});
  EXPECT_TRUE(std::isnan(ssd_norm_nonbackground(withNaN, v)));
}

TEST(Distance, MismatchedSizesFailWithTheirPreconditionTexts) {
  const Volume<float> a(3, 2, 2, 1.0f);
  // Both volumes hold 12 voxels, so the check must compare dimensions, not counts.
  const Volume<float> b(2, 3, 2, 1.0f);
  const std::vector<glm::ivec3> voxels = {glm::ivec3(0, 0, 0)};
  const Vector<float> u(3, 1.0f);
  const Vector<float> v(4, 1.0f);
  struct Case {
    std::function<void()> call;
    const char* text;
  };
  const Case cases[] = {
      {[&] { ssd(a, b); }, "assertion failure (src/distance:15): dim1 == dim2"},
      {[&] { ssd_norm(a, b); }, "assertion failure (src/distance:15): dim1 == dim2"},
      {[&] { ncc(a, b); }, "assertion failure (src/distance:37): dim1 == dim2"},
      {[&] { ssd(a, b, voxels); },
       "assertion failure (src/distance:63): vol1.dimensions() == vol2.dimensions()"},
      {[&] { ncc(a, b, voxels); },
       "assertion failure (src/distance:76): vol1.dimensions() == vol2.dimensions()"},
      {[&] { ssd(u, v); }, "assertion failure (src/distance:109): vec1.size() == vec2.size()"},
      {[&] { ssd_norm(u, v); }, "assertion failure (src/distance:109): vec1.size() == vec2.size()"},
      {[&] { ssd_norm_nonbackground(u, v); },
       "assertion failure (src/distance:133): vec1.size() == vec2.size()"},
  };
  // Each call must raise a logic error whose text is exactly the expected one, naming the failed
  // condition.
  for (const Case& c : cases) EXPECT_EQ(logicErrorText(c.call), c.text);
}

}  // namespace
