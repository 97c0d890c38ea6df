#include "volumetransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <glm/mat4x4.hpp>
#include <random>
#include <string>
#include <vector>

#include "rivo_test_support.h"

namespace {

// A rotation about an oblique axis, a slight scaling and a translation, as glm's column-major
// matrix: m[column][row].
glm::mat4 obliqueAffine() {
  glm::mat4 m(1.0f);
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  m[0][0] = 1.1f * c;
  m[1][0] = -s;
  m[0][1] = s;
  m[1][1] = 0.9f * c;
  m[2][2] = 1.05f;
  m[2][0] = 0.15f;
  m[3][0] = 0.7f;
  m[3][1] = -1.3f;
  m[3][2] = 0.4f;
  return m;
}

template <class T>
void checkAffineAgainstLongDouble(long double tolerance) {
  std::mt19937 random(113);
  const Volume<T> src = randomVolume<T>(glm::ivec3(7, 6, 5), random);
  Volume<T> dst(6, 8, 4, T(0));
  const glm::mat4 m = obliqueAffine();
  affineLinear(dst, src, m);
  int inside = 0;
  for (int z = 0; z < dst.nz(); ++z)
    for (int y = 0; y < dst.ny(); ++y)
      for (int x = 0; x < dst.nx(); ++x) {
        // p = m · (x, y, z, 1): row r is m[0][r] x + m[1][r] y + m[2][r] z + m[3][r].
        long double p[3];
        for (int r = 0; r < 3; ++r)
          p[r] = (long double)m[0][r] * x + (long double)m[1][r] * y + (long double)m[2][r] * z +
                 m[3][r];
        const long double expected = trilinearReference(src, p[0], p[1], p[2]);
        if (expected != 0) ++inside;
        EXPECT_NEAR(static_cast<long double>(dst.at(x, y, z)), expected, tolerance)
            << x << "," << y << "," << z;
      }
  EXPECT_GT(inside, dst.size() / 2);  // most samples land inside the source
}

TEST(VolumeTransform, AffineLinearMatchesLongDoubleTrilinearAtTheMappedPositions) {
  // The mapped position is formed in float; a position error of a few 1e-7 voxels moves the
  // value by at most that times the largest neighbour difference (20).
  checkAffineAgainstLongDouble<float>(2e-5L);
  checkAffineAgainstLongDouble<double>(2e-5L);
}

TEST(VolumeTransform, IdentityTransformsCopy) {
  std::mt19937 random(114);
  const Volume<float> src = randomVolume<float>(glm::ivec3(5, 4, 3), random);
  Volume<float> dst(5, 4, 3, 0.0f);
  affineLinear(dst, src, glm::mat4(1.0f));
  EXPECT_EQ(dst, src);
  dst.setAll(0.0f);
  affineCenterLinear(dst, src, glm::mat4(1.0f));
  EXPECT_EQ(dst, src);
  dst.setAll(0.0f);
  scaleVolumeLinear(dst, src);
  EXPECT_EQ(dst, src);
  const Volume<double> srcDouble = randomVolume<double>(glm::ivec3(4, 4, 2), random);
  Volume<double> dstDouble(4, 4, 2, 0.0);
  affineCenterLinear(dstDouble, srcDouble, glm::mat4(1.0f));
  EXPECT_EQ(dstDouble, srcDouble);
}

TEST(VolumeTransform, CentredTransformMeetsTheCentres) {
  // A 4 x 4 x 1 source read by a 2 x 2 x 1 destination with the identity: the destination
  // centre (0.5, 0.5) meets the source centre (1.5, 1.5), so dst(x, y) = src(x + 1, y + 1).
  Volume<float> src(4, 4, 1);
  for (int i = 0; i < 16; ++i) src[i] = float(i);
  Volume<float> dst(2, 2, 1, 0.0f);
  affineCenterLinear(dst, src, glm::mat4(1.0f));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(dst.at(x, y, 0), src.at(x + 1, y + 1, 0));
}

TEST(VolumeTransform, ScaleToTwiceTheSizeSamplesAtHalfVoxelSteps) {
  std::mt19937 random(115);
  const Volume<float> src = randomVolume<float>(glm::ivec3(64, 64, 30), random);
  Volume<float> dst(128, 128, 30, 0.0f);
  scaleVolumeLinear(dst, src);
  // Destination voxel i reads the source at (i − 63.5) / 2 + 31.5 = i / 2 − 0.25 in x and y.
  for (int z = 0; z < 30; z += 7)
    for (int y = 0; y < 128; y += 5)
      for (int x = 0; x < 128; x += 3)
        EXPECT_NEAR(
            dst.at(x, y, z),
            static_cast<float>(trilinearReference(src, x / 2.0L - 0.25L, y / 2.0L - 0.25L, z)),
            2e-5f)
            << x << "," << y << "," << z;
  // Voxel 0 reads −0.25: a quarter of the weight goes to the zero outside.
  const Volume<float> ones(64, 64, 30, 1.0f);
  scaleVolumeLinear(dst, ones);
  EXPECT_FLOAT_EQ(dst.at(0, 64, 10), 0.75f);
  EXPECT_FLOAT_EQ(dst.at(127, 64, 10), 0.75f);
  EXPECT_FLOAT_EQ(dst.at(0, 0, 10), 0.5625f);
  EXPECT_FLOAT_EQ(dst.at(64, 64, 10), 1.0f);
}

TEST(VolumeTransform, SameVolumeAsSourceAndDestinationFails) {
  Volume<float> volume(2, 2, 2, 1.0f);
  Volume<double> doubles(2, 2, 2, 1.0);
  struct Case {
    std::function<void()> call;
    const char* text;
  };
  const Case cases[] = {
      {[&] { affineLinear(volume, volume, glm::mat4(1.0f)); },
       "assertion failure (src/volumetransform:14): &dst != &src"},
      {[&] { affineCenterLinear(volume, volume, glm::mat4(1.0f)); },
       "assertion failure (src/volumetransform:27): &dst != &src"},
      {[&] { scaleVolumeLinear(volume, volume); },
       "assertion failure (src/volumetransform:38): &dst != &src"},
      {[&] { scaleVolumeLinear(doubles, doubles); },
       "assertion failure (src/volumetransform:38): &dst != &src"},
  };
  for (const Case& c : cases) EXPECT_EQ(logicErrorText(c.call), c.text);
}

std::vector<float> padRow(std::vector<float> values, int n, bool mirror) {
  Volume<float> row(static_cast<int>(values.size()), 1, 1);
  row.copyData(values.data());
  if (mirror)
    growVolumeMirror(row, glm::ivec3(n, 0, 0));
  else
    growVolumeReplicateBoundary(row, glm::ivec3(n, 0, 0));
  EXPECT_EQ(row.ny(), 1);
  EXPECT_EQ(row.nz(), 1);
  return std::vector<float>(row.data(), row.data() + row.size());
}

TEST(VolumePadding, RowsByMirroringAndByRepeatingTheBorder) {
  using Row = std::vector<float>;
  EXPECT_EQ(padRow({1, 2, 3}, 2, true), (Row{2, 1, 1, 2, 3, 3, 2}));
  EXPECT_EQ(padRow({1, 2, 3}, 2, false), (Row{1, 1, 1, 2, 3, 3, 3}));
  // The mirror width is limited to the row's length.
  EXPECT_EQ(padRow({1, 2}, 5, true), (Row{2, 1, 1, 2, 2, 1}));
  EXPECT_EQ(padRow({4}, 3, true), (Row{4, 4, 4}));
  EXPECT_EQ(padRow({1, 2}, 3, false), (Row{1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(padRow({1, 2, 3}, 0, true), (Row{1, 2, 3}));
}

TEST(VolumePadding, ReplicatingASingleVoxelAndEveryAxis) {
  Volume<float> single(1, 1, 1, 6.5f);
  growVolumeReplicateBoundary(single, glm::ivec3(7, 7, 7));
  EXPECT_EQ(single, Volume<float>(15, 15, 15, 6.5f));

  Volume<float> volume(3, 2, 2);
  for (int i = 0; i < 12; ++i) volume[i] = float(i);
  Volume<float> replicated = volume;
  growVolumeReplicateBoundary(replicated, glm::ivec3(2, 1, 3));
  ASSERT_EQ(replicated.dimensions(), glm::ivec3(7, 4, 8));
  Volume<float> mirrored = volume;
  growVolumeMirror(mirrored, glm::ivec3(2, 1, 3));
  ASSERT_EQ(mirrored.dimensions(), glm::ivec3(7, 4, 6));  // z width limited to 2
  const auto clampIndex = [](int i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : i; };
  const auto mirrorIndex = [](int i, int n) { return i < 0 ? -i - 1 : i >= n ? 2 * n - 1 - i : i; };
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(replicated.at(i, j, k),
                  volume.at(clampIndex(i - 2, 3), clampIndex(j - 1, 2), clampIndex(k - 3, 2)));
        if (k < 6) {
          EXPECT_EQ(mirrored.at(i, j, k),
                    volume.at(mirrorIndex(i - 2, 3), mirrorIndex(j - 1, 2), mirrorIndex(k - 2, 2)));
        }
      }
}

}  // namespace
