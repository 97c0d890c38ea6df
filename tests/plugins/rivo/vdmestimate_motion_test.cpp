// The multi-level VDM estimate with its motion correction between levels: the rigid
// resampling of the second image, the accumulation of the motions found, and a generated pair
// whose second scan was moved by a known rigid motion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "estimate_fixture.h"
#include "gridsampling.h"
#include "registration.h"
#include "rigid_fixture.h"
#include "rivo_test_support.h"
#include "vdmestimate.h"

namespace {

using MotionEstimate = EstimateTest;

const glm::dvec3 kVoxel(2.0, 2.0, 2.0);
const glm::dvec3 kWidths(0.5, 2.0, 0.5);

Vector<float> params(const std::array<float, 6>& values) {
  return Vector<float>(std::vector<float>(values.begin(), values.end()));
}

// Where the rigid motion of six parameters takes a point, from explicit rotation matrices.
std::array<long double, 3> move(const std::array<float, 6>& p,
                                const std::array<long double, 3>& x) {
  const Matrix3 r = rotation(p[0], p[1], p[2]);
  std::array<long double, 3> y{};
  for (int i = 0; i < 3; ++i) {
    y[i] = p[3 + i];
    for (int j = 0; j < 3; ++j) y[i] += r[i][j] * x[j];
  }
  return y;
}

TEST(MotionAccumulation, TheNewMotionMovesAPointFirstThenTheAccumulatedOne) {
  const std::array<float, 6> accumulated = {0.3f, -0.2f, 0.5f, 4.0f, -3.0f, 2.0f};
  const std::array<float, 6> found = {-0.25f, 0.4f, 0.1f, -1.5f, 2.5f, 3.0f};
  // Nothing accumulated yet: the motion found is taken as it is.
  const Vector<float> first = accumulateMotion(Vector<float>(6, 0.0f), params(found));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(first[i], found[i]);

  const glm::mat4 total = getTrfMatrix(accumulateMotion(params(accumulated), params(found)));
  long double otherOrder = 0;
  for (const std::array<long double, 3> x :
       {std::array<long double, 3>{10, -20, 15}, {0, 0, 0}, {-30, 5, 25}}) {
    const auto expected = move(accumulated, move(found, x));
    const glm::vec3 q =
        getTransformedGrid3D({glm::vec3(float(x[0]), float(x[1]), float(x[2]))}, total)[0];
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(q[i], expected[i], 2e-4L * (1 + std::fabs(expected[i])));
    const auto swapped = move(found, move(accumulated, x));
    for (int i = 0; i < 3; ++i)
      otherOrder = std::max(otherOrder, std::fabs(swapped[i] - expected[i]));
  }
  // These motions do not commute, so the order above is what the test sees.
  EXPECT_GT(otherOrder, 1.0L);
}

// Resampling twice, by the accumulated motion and then by the one found on the result, is
// resampling once by their accumulation.
TEST(MotionAccumulation, MatchesResamplingTheResampledImage) {
  const MRVolume<float> vol = head(glm::ivec3(24, 24, 20), glm::vec3(2.0f));
  const std::array<float, 6> accumulated = {0.05f, -0.03f, 0.08f, 2.0f, -1.0f, 1.5f};
  const std::array<float, 6> found = {-0.04f, 0.06f, 0.05f, -1.5f, 2.0f, 1.0f};
  const MRVolume<float> twice = affineSpline(affineSpline(vol, params(accumulated)), params(found));
  const MRVolume<float> once =
      affineSpline(vol, accumulateMotion(params(accumulated), params(found)));
  const MRVolume<float> swapped =
      affineSpline(vol, accumulateMotion(params(found), params(accumulated)));
  long double error = 0, swappedError = 0;
  int count = 0;
  for (int z = 6; z < 14; ++z)
    for (int y = 6; y < 18; ++y)
      for (int x = 6; x < 18; ++x) {
        error += std::pow((long double)once.at(x, y, z) - twice.at(x, y, z), 2);
        swappedError += std::pow((long double)swapped.at(x, y, z) - twice.at(x, y, z), 2);
        ++count;
      }
  error = std::sqrt(error / count);
  swappedError = std::sqrt(swappedError / count);
  // Measured: 0.36 against 9.8, on intensities about 800.
  EXPECT_LT(error, 1.0L);
  EXPECT_LT(error, 0.2L * swappedError);
}

TEST(MotionCorrectedData, TheSecondImageIsResampledByTheMotionWithinTheFieldOfView) {
  const MRVolume<float> a = head(glm::ivec3(12, 14, 10), glm::vec3(2.0f, 2.0f, 3.0f));
  const MRVolume<float> b = moved(a, {0.02f, 0.0f, -0.03f, 1.0f, 0.5f, 0.0f});
  Volume<float> vdm(a.dimensions(), 0.0f);
  for (std::int64_t i = 0; i < vdm.size(); ++i) vdm[i] = 0.3f * std::sin(0.2f * i);
  const std::array<float, 6> motion = {0.01f, -0.02f, 0.03f, -0.8f, 0.4f, 0.6f};
  const Volume<float> expectedSecond = affineSpline(MRVolume<float>(b, a.fov), params(motion));
  for (const bool use_ic : {false, true}) {
    SCOPED_TRACE(use_ic);
    Volume<float> outFirst, outSecond;
    getCorrectedData(outFirst, outSecond, a, b, a.fov, vdm, params(motion), use_ic, true);
    Volume<float> first = a, second = expectedSecond;
    if (use_ic) correctIntensities(first, second, a, expectedSecond, vdm);
    EXPECT_TRUE(outFirst == first);
    EXPECT_TRUE(outSecond == second);
    // Without the switch the motion is ignored.
    getCorrectedData(outFirst, outSecond, a, b, a.fov, vdm, params(motion), use_ic, false);
    if (use_ic) correctIntensities(first, second, a, b, vdm);
    EXPECT_TRUE(outSecond == (use_ic ? second : static_cast<const Volume<float>&>(b)));
  }
}

// A generated pair whose second scan moved by 1.5 degrees about z and (0.8, -0.6, 0.3) mm
// between the scans. Measured with the estimate task's four levels: the field's RMS error
// 0.41 voxels with the switch, 0.49 without.
TEST_F(MotionEstimate, APairWithARigidMotionBetweenItsScans) {
  const RpeVolumes pair = makeRpeVolumes(smoothBump());
  const glm::vec3 fov = glm::vec3(24, 32, 8) * 2.0f;
  const std::array<float, 6> motion = {0.0f, 0.0f, 0.026f, 0.8f, -0.6f, 0.3f};
  const Volume<float> secondMoved = moved(MRVolume<float>(pair.second, fov), motion);
  const Levels levels = taskLevels(kVoxel);
  long double error[2];
  for (const bool on : {false, true}) {
    zrsim::reset();
    const Volume<float> vdm =
        estimate_vdm(pair.first, secondMoved, kVoxel, kWidths, true, levels.boxes, levels.shifts,
                     levels.smoothing, false, on, log(), 0);
    error[on] = rmsError(vdm, pair);
  }
  EXPECT_LE(error[1], error[0]);
  EXPECT_LT(error[1], 0.45L);

  // The lines of the run with the switch: a motion line before every level but the first,
  // then the level's own lines.
  const std::vector<std::string> lines = logLines();
  const std::vector<std::string> prefixes = {
      "Column-wise optimisation, sigma: x: 0.5, y: 2, sigma.z: 0.5",
      "SSD of original AP and PA volumes: ",
      "SSD after applying column wise VDM: ",
      "SSD after applying smoothed VDM: ",
      "\nStarting local optimizations",
      "Smoothed (14.1421) and needed ",
      "Finished iteration with SSD: ",
      "motion",
      "Smoothed (8.48528) and needed ",
      "Finished iteration with SSD: ",
      "motion",
      "Smoothed (4.24264) and needed ",
      "Finished iteration with SSD: ",
      "motion",
      "Smoothed (1.41421) and needed ",
      "Finished iteration with SSD: ",
      "Other distance measure NCC: ",
      "\nTime taken: ",
      "Inverse consistency check VDM: ",
  };
  ASSERT_EQ(lines.size(), prefixes.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    if (prefixes[i] != "motion") {
      EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u);
      continue;
    }
    int iterations = 0, end = 0;
    double t[3], r[3];
    ASSERT_EQ(std::sscanf(lines[i].c_str(),
                          "%d Iterations: Motion parameters Translation: %lf x %lf x %lf "
                          "Rotation: %lf x %lf x %lf%n",
                          &iterations, &t[0], &t[1], &t[2], &r[0], &r[1], &r[2], &end),
              7);
    EXPECT_EQ(static_cast<std::size_t>(end), lines[i].size());
    EXPECT_GE(iterations, 1);
    EXPECT_LE(iterations, 300);
    // The host's convention of the motion that takes the moved scan back: translations with
    // the opposite sign of the internal ones, rotations in degrees. Along x and z (the
    // displacement map runs along y and takes up part of the y translation and of the rotation
    // about z) close to R^-1 t = (0.78, -0.62, 0.3) and -1.49 degrees; measured 0.57 to 0.66,
    // 0.26 to 0.30 and -1.87 to -2.0.
    EXPECT_NEAR(t[0], 0.78, 0.4);
    EXPECT_NEAR(t[2], 0.3, 0.15);
    EXPECT_NEAR(r[0], 0.0, 0.3);
    EXPECT_NEAR(r[1], 0.0, 0.3);
    EXPECT_NEAR(r[2], -1.49, 0.8);
  }
}

}  // namespace
