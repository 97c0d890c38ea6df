// Displacement-map operations against independent computations: one-dimensional interpolation
// along y in long double, the three-dimensional spline evaluation, a linear scan for the
// inverse, and the repair counts the method is known for.
#include "vdm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bspline.h"
#include "bspline_reference.h"

namespace {

// Non-finite displacements stand for maps from a failed fit. They are fed to the whole-volume
// warps, the local warp, the fold-over count and the repair.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Draws each value uniformly from [from, to) with a Mersenne twister seeded by seed, so a seed
// gives the same volume on every run. The default range of 10 to 200 keeps every value positive.
// It also sets the scale 200 used in the tolerances 4 * FLT_EPSILON * 200.
template <class T>
Volume<T> RandomVolume(int nx, int ny, int nz, unsigned seed, T from = 10, T to = 200) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(from, to);
  Volume<T> v(nx, ny, nz);
  // The values are drawn in double and then converted to T. The flat index i runs over all nx * ny
  // * nz stored values.
  for (int i = 0; i < nx * ny * nz; ++i) v[i] = static_cast<T>(value(random));
  return v;
}

// A smooth displacement field of up to `amplitude` voxels.
Volume<float> SmoothVdm(int nx, int ny, int nz, float amplitude, unsigned seed) {
  // Three random phases choose one field out of a family of smooth fields. Each factor of the
  // product lies in [-1, 1], so no value exceeds amplitude.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> phase(0.0f, 6.28f);
  const float a = phase(random), b = phase(random), c = phase(random);
  Volume<float> vdm(nx, ny, nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        vdm.at(x, y, z) =
            amplitude * std::sin(0.7f * x + a) * std::cos(0.45f * y + b) * std::cos(0.9f * z + c);
  return vdm;
}

// Linear interpolation of the column (x, ., z) at y, 0 beyond the rows, in long double.
template <class T>
long double ColumnLinear(const Volume<T>& src, int x, int z, long double y) {
  // floor rather than truncation keeps negative positions right. For y = -0.25 the row is -1 and f
  // is 0.75, giving 0.75 * 0 + 0.25 * src(row 0).
  const long double row = std::floor(y);
  const long double f = y - row;
  auto at = [&](long double r) -> long double {
    // Rows outside 0 .. ny - 1 read as 0, the value the whole-volume linear warp is expected to
    // give beyond a column.
    if (r < 0 || r > src.ny() - 1) return 0;
    return src.at(x, static_cast<int>(r), z);
  };
  // Example: y = 2.25 with rows 2 and 3 holding 10 and 30 gives 0.75 * 10 + 0.25 * 30 = 15.
  return (1 - f) * at(row) + f * at(row + 1);
}

// ---- Preconditions --------------------------------------------------------------------------

struct PreconditionCase {
  const char* operation;
  // The position the first condition's message reports. The second and third conditions are
  // expected at the next two positions.
  int firstLine;
  // Calls the operation with (dst, src, vdm).
  std::function<void(Volume<float>&, const Volume<float>&, const Volume<float>&)> call;
};

// Breaks one condition at a time, keeping the other two valid, so each message can be matched in
// full.
TEST(VdmPreconditions, EachApplyReportsItsThreeConditionsInOrderWithTheirLines) {
  const Volume<float> box(1, 1, 1, 1.0f);
  const std::vector<glm::ivec3> none;
  // The local variants get empty voxel lists, so only their checks run and no voxel is warped.
  const PreconditionCase cases[] = {
      {"applyVdmYLinear", 14, [](auto& d, auto& s, auto& v) { applyVdmYLinear(d, s, v, false); }},
      {"applyVdmYLinearReverse", 14,
       [](auto& d, auto& s, auto& v) { applyVdmYLinearReverse(d, s, v); }},
      {"applyVdmYSpline", 70, [](auto& d, auto& s, auto& v) { applyVdmYSpline(d, s, v, true); }},
      {"applyVdmYSplineReverse", 70,
       [](auto& d, auto& s, auto& v) { applyVdmYSplineReverse(d, s, v); }},
      {"applyVdmPlusLocalYLinearFast", 41,
       [&](auto& d, auto& s, auto& v) {
         applyVdmPlusLocalYLinearFast(d, s, v, none, box, none, 1.0f, false);
       }},
      {"applyVdmPlusLocalYLinearReverseFast", 41,
       [&](auto& d, auto& s, auto& v) {
         applyVdmPlusLocalYLinearReverseFast(d, s, v, none, box, none, 1.0f);
       }},
  };
  for (const PreconditionCase& c : cases) {
    SCOPED_TRACE(c.operation);
    auto text = [](int line, const char* condition) {
      return "assertion failure (src/vdm:" + std::to_string(line) + "): " + condition;
    };
    // Returns the logic_error text, or "no exception" when the call returns normally, so a check
    // that does not fire shows up as a string mismatch.
    auto failure = [&](Volume<float>& dst, const Volume<float>& src, const Volume<float>& vdm) {
      try {
        c.call(dst, src, vdm);
      } catch (const std::logic_error& error) {
        return std::string(error.what());
      }
      return std::string("no exception");
    };
    // All three 3 x 4 x 2 volumes form a valid call. small differs in ny and smallVdm in nz.
    Volume<float> src(3, 4, 2, 1.0f), vdm(3, 4, 2, 0.0f), dst(3, 4, 2, 0.0f);
    Volume<float> small(3, 3, 2, 0.0f), smallVdm(3, 4, 1, 0.0f);
    // With both the destination and the map wrong, the destination is reported first.
    EXPECT_EQ(failure(small, src, smallVdm),
              text(c.firstLine, "dst.dimensions() == src.dimensions()"));
    EXPECT_EQ(failure(dst, src, smallVdm),
              text(c.firstLine + 1, "vdm.dimensions() == src.dimensions()"));
    // Passing src as dst keeps every dimension equal, so only the aliasing check remains to fail.
    EXPECT_EQ(failure(src, src, vdm), text(c.firstLine + 2, "&dst != &src"));
    EXPECT_EQ(failure(dst, src, vdm), "no exception");
  }
}

// A double source and destination still take a float map. The same conditions fire, with the same
// messages as for float.
TEST(VdmPreconditions, DoubleVolumesCheckTheSameConditions) {
  Volume<double> src(2, 3, 1, 1.0), dst(2, 2, 1, 0.0);
  const Volume<float> vdm(2, 3, 1, 0.0f);
  try {
    applyVdmYLinearReverse(dst, src, vdm);
    // Reached only if the call returned without throwing.
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "assertion failure (src/vdm:14): dst.dimensions() == src.dimensions()");
  }
  try {
    applyVdmYLinear(src, src, vdm, false);
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()), "assertion failure (src/vdm:16): &dst != &src");
  }
}

// ---- Whole-volume warps ---------------------------------------------------------------------

TEST(VdmApply, ZeroMapReproducesTheSourceExactlyWithTrilinearAndLocalWarps) {
  const Volume<float> src = RandomVolume<float>(5, 6, 3, 1);
  const Volume<double> srcDouble = RandomVolume<double>(5, 6, 3, 2);
  const Volume<float> zero(5, 6, 3, 0.0f);
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    // Filling with -1 makes any voxel the warp fails to write stand out.
    Volume<float> dst(5, 6, 3, -1.0f);
    applyVdmYLinear(dst, src, zero, reverse);
    // Exact equality: a zero displacement must reproduce the source with no interpolation
    // rounding.
    EXPECT_TRUE(dst == src);
    Volume<double> dstDouble(5, 6, 3, -1.0);
    applyVdmYLinear(dstDouble, srcDouble, zero, reverse);
    EXPECT_TRUE(dstDouble == srcDouble);
  }
  Volume<float> dst(5, 6, 3, -1.0f);
  applyVdmYLinearReverse(dst, src, zero);
  EXPECT_TRUE(dst == src);
  Volume<double> dstDouble(5, 6, 3, -1.0);
  applyVdmYLinearReverse(dstDouble, srcDouble, zero);
  EXPECT_TRUE(dstDouble == srcDouble);

  // The local warp over every voxel: rows 0 and ny - 1 lie on the border and keep their old
  // value; every other voxel is reproduced exactly.
  std::vector<glm::ivec3> voxels;
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 5; ++x) voxels.emplace_back(x, y, z);
  // A 1 x 1 x 1 box of weight 1, every box index 0 and a shift of 0 leave the zero map as the only
  // displacement.
  const Volume<float> box(1, 1, 1, 1.0f);
  const std::vector<glm::ivec3> boxVoxels(voxels.size(), glm::ivec3(0));
  for (bool reverse : {false, true}) {
    Volume<float> local(5, 6, 3, -1.0f);
    applyVdmPlusLocalYLinearFast(local, src, zero, voxels, box, boxVoxels, 0.0f, reverse);
    for (const glm::ivec3& v : voxels)
      EXPECT_EQ(local[v], v.y == 0 || v.y == 5 ? -1.0f : src[v]) << v.x << "," << v.y << "," << v.z;
  }
}

TEST(VdmApply, ZeroMapReproducesTheSourceThroughTheSplineWithinRounding) {
  const Volume<float> src = RandomVolume<float>(6, 7, 3, 3);
  const Volume<float> zero(6, 7, 3, 0.0f);
  for (bool reverse : {false, true}) {
    Volume<float> dst(6, 7, 3, -1.0f);
    applyVdmYSpline(dst, src, zero, reverse);
    // The spline passes through coefficients and sums of terms. Four float epsilons at the largest
    // value, 200, bound that rounding.
    for (int i = 0; i < static_cast<int>(src.size()); ++i)
      EXPECT_NEAR(dst[i], src[i], 4 * FLT_EPSILON * 200) << "voxel " << i;
  }
}

// With displacement 1, forward row y reads row y + 1 and reverse reads y - 1. Rows beyond the
// column read 0 in the linear warp.
TEST(VdmApply, ConstantOneReadsTheNextRowForwardAndThePreviousInReverse) {
  const int nx = 3, ny = 6, nz = 2;
  const Volume<float> src = RandomVolume<float>(nx, ny, nz, 4);
  const Volume<float> one(nx, ny, nz, 1.0f);
  Volume<float> forward(nx, ny, nz), reverse(nx, ny, nz), reverse2(nx, ny, nz);
  applyVdmYLinear(forward, src, one, false);
  applyVdmYLinear(reverse, src, one, true);
  applyVdmYLinearReverse(reverse2, src, one);
  // The reverse flag and the separate reverse function must give bit-identical volumes.
  EXPECT_TRUE(reverse == reverse2);
  Volume<float> splineForward(nx, ny, nz), splineReverse(nx, ny, nz);
  applyVdmYSpline(splineForward, src, one, false);
  applyVdmYSplineReverse(splineReverse, src, one);
  const glm::ivec3 dims(nx, ny, nz);
  const auto reference = rivotest::DenseCoefficients(
      std::vector<float>(src.data(), src.data() + src.size()), nx, ny, nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z));
        EXPECT_EQ(forward.at(x, y, z), y == ny - 1 ? 0.0f : src.at(x, y + 1, z));
        EXPECT_EQ(reverse.at(x, y, z), y == 0 ? 0.0f : src.at(x, y - 1, z));
        // Through the spline the row beyond the end is the zero continuation, not 0.
        const long double splineNext = rivotest::SplineAt(reference, nx, ny, nz, x, y + 1, z);
        const long double splinePrevious = rivotest::SplineAt(reference, nx, ny, nz, x, y - 1, z);
        EXPECT_NEAR(splineForward.at(x, y, z), static_cast<double>(splineNext), 1e-3);
        EXPECT_NEAR(splineReverse.at(x, y, z), static_cast<double>(splinePrevious), 1e-3);
        if (y + 1 < ny) {
          EXPECT_NEAR(splineForward.at(x, y, z), src.at(x, y + 1, z), 1e-3);
        }
        if (y > 0) {
          EXPECT_NEAR(splineReverse.at(x, y, z), src.at(x, y - 1, z), 1e-3);
        }
      }
  // The source values are at least 10. A magnitude above 1 at the last row shows the spline does
  // not fall to 0 there as the linear warp does.
  EXPECT_GT(std::fabs(splineForward.at(0, ny - 1, 0)), 1.0f);
}

TEST(VdmApply, TrilinearWarpMatchesColumnInterpolationForFloatAndDouble) {
  const int nx = 4, ny = 9, nz = 3;
  const Volume<float> vdm = SmoothVdm(nx, ny, nz, 3.5f, 5);
  const Volume<float> src = RandomVolume<float>(nx, ny, nz, 6);
  const Volume<double> srcDouble = RandomVolume<double>(nx, ny, nz, 7);
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    Volume<float> dst(nx, ny, nz);
    Volume<double> dstDouble(nx, ny, nz);
    applyVdmYLinear(dst, src, vdm, reverse);
    applyVdmYLinear(dstDouble, srcDouble, vdm, reverse);
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          // The position is summed in float, as the warp would, and only then widened, so the
          // reference samples the same point. The tolerances are 2e-4 for float and 1e-9 for
          // double.
          const float d = reverse ? -vdm.at(x, y, z) : vdm.at(x, y, z);
          const long double p = static_cast<float>(y) + d;
          EXPECT_NEAR(dst.at(x, y, z), static_cast<double>(ColumnLinear(src, x, z, p)), 2e-4);
          EXPECT_NEAR(dstDouble.at(x, y, z), static_cast<double>(ColumnLinear(srcDouble, x, z, p)),
                      1e-9);
        }
  }
}

// The whole-volume spline warp evaluates column by column; it must agree with the
// three-dimensional evaluation at the same sample points, and with the long-double basis sum.
TEST(VdmApply, SplineWarpEqualsTheThreeDimensionalEvaluationWithinRounding) {
  const int nx = 5, ny = 11, nz = 4;
  const glm::ivec3 dims(nx, ny, nz);
  const Volume<float> src = RandomVolume<float>(nx, ny, nz, 8);
  // Displacements large enough to reach beyond both ends of the columns.
  const Volume<float> vdm = SmoothVdm(nx, ny, nz, 4.0f, 9);
  // Double coefficients for the three-dimensional evaluator, computed from the same float source
  // the warp uses.
  const std::vector<double> c = computeBSplineCoeff3D(src.data(), dims);
  const auto reference = rivotest::DenseCoefficients(
      std::vector<float>(src.data(), src.data() + src.size()), nx, ny, nz);
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    Volume<float> dst(nx, ny, nz);
    applyVdmYSpline(dst, src, vdm, reverse);
    std::vector<glm::vec3> points;
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
          points.emplace_back(x, static_cast<float>(y) + (reverse ? -1 : 1) * vdm.at(x, y, z), z);
    std::vector<float> values;
    evalBSpline3D(c, dims, points, values, glm::vec3(0.0f));
    for (std::size_t i = 0; i < points.size(); ++i) {
      long double magnitude = 0;
      // The magnitude that SplineAt reports through its last argument scales the tolerance, so
      // larger sums get proportionally more room for rounding.
      const long double expected = rivotest::SplineAt(reference, nx, ny, nz, points[i].x,
                                                      points[i].y, points[i].z, -1, &magnitude);
      const double tolerance = 8 * FLT_EPSILON * static_cast<double>(magnitude);
      EXPECT_NEAR(dst[static_cast<int>(i)], values[i], tolerance) << "voxel " << i;
      EXPECT_NEAR(dst[static_cast<int>(i)], static_cast<double>(expected), tolerance)
          << "voxel " << i;
    }
  }
}

// Maps from a failed fit: NaN, infinities and huge values give 0 in every whole-volume warp.
TEST(VdmApply, NonFiniteAndHugeDisplacementsGiveZero) {
  const int nx = 3, ny = 5, nz = 2;
  const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 3e9f};
  Volume<float> vdm(nx, ny, nz, 0.0f);
  std::vector<int> badVoxels;
  for (int i = 0; i < 6; ++i) {
    // Voxels 1, 5, 9, 13, 17 and 21 fit in the 30-voxel volume and are four apart. Each has
    // ordinary neighbours whose zero displacement must still copy the source.
    const int voxel = 4 * i + 1;
    vdm[voxel] = bad[i];
    badVoxels.push_back(voxel);
  }
  const Volume<float> src = RandomVolume<float>(nx, ny, nz, 10);
  const Volume<double> srcDouble = RandomVolume<double>(nx, ny, nz, 11);
  for (bool reverse : {false, true}) {
    Volume<float> linear(nx, ny, nz, -1.0f), spline(nx, ny, nz, -1.0f);
    Volume<double> linearDouble(nx, ny, nz, -1.0);
    applyVdmYLinear(linear, src, vdm, reverse);
    applyVdmYLinear(linearDouble, srcDouble, vdm, reverse);
    applyVdmYSpline(spline, src, vdm, reverse);
    for (int i = 0; i < nx * ny * nz; ++i) {
      const bool isBad = std::find(badVoxels.begin(), badVoxels.end(), i) != badVoxels.end();
      SCOPED_TRACE("voxel " + std::to_string(i));
      if (isBad) {
        EXPECT_EQ(linear[i], 0.0f);
        EXPECT_EQ(linearDouble[i], 0.0);
        EXPECT_EQ(spline[i], 0.0f);
      } else {
        EXPECT_EQ(linear[i], src[i]);
        // The spline at an ordinary voxel must still match the source within rounding, even with a
        // huge or non-finite value nearby in the map.
        EXPECT_NEAR(spline[i], src[i], 4 * FLT_EPSILON * 200);
      }
    }
  }
}

// ---- The local trial warp -------------------------------------------------------------------

TEST(VdmLocalWarp, WritesOnlyListedVoxelsWithBoxWeightedShift) {
  const int nx = 4, ny = 8, nz = 3;
  const Volume<float> src = RandomVolume<float>(nx, ny, nz, 12);
  const Volume<float> vdm = SmoothVdm(nx, ny, nz, 1.5f, 13);
  Volume<float> box(3, 3, 3);
  // Box weights run 0, 0.1, ..., 2.6. The box index (x % 3, y % 3, z % 3) picks a different weight
  // for each listed voxel.
  for (int i = 0; i < 27; ++i) box[i] = 0.1f * i;
  const float canary = -12345.0f;
  std::vector<glm::ivec3> voxels, boxVoxels;
  // Odd rows of columns 0 and 3 in every slice give 4 * 2 * 3 = 24 listed voxels. Everything else
  // must keep the canary.
  for (int z = 0; z < nz; ++z)
    for (int y = 1; y < ny; y += 2)
      for (int x = 0; x < nx; x += 3) {
        voxels.emplace_back(x, y, z);
        boxVoxels.emplace_back(x % 3, y % 3, z % 3);
      }
  const float shift = 0.75f;
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    Volume<float> dst(nx, ny, nz, canary);
    if (reverse)
      applyVdmPlusLocalYLinearReverseFast(dst, src, vdm, voxels, box, boxVoxels, shift);
    else
      applyVdmPlusLocalYLinearFast(dst, src, vdm, voxels, box, boxVoxels, shift, false);
    Volume<float> expected(nx, ny, nz, canary);
    for (std::size_t i = 0; i < voxels.size(); ++i) {
      const glm::ivec3 v = voxels[i];
      // The displacement is box weight * shift + map, negated in reverse. For example, weight 0.5,
      // shift 0.75 and map 0.2 give 0.575 forward.
      const long double d =
          (reverse ? -1.0L : 1.0L) * (static_cast<long double>(box[boxVoxels[i]]) * shift + vdm[v]);
      const long double p = v.y + d;
      // Only positions strictly between row 0 and row ny - 1 are written. Voxels landing on or
      // past either end keep the canary.
      if (p > 0 && p < ny - 1) expected[v] = static_cast<float>(ColumnLinear(src, v.x, v.z, p));
    }
    for (int i = 0; i < nx * ny * nz; ++i) EXPECT_NEAR(dst[i], expected[i], 1e-3) << "voxel " << i;
  }
}

TEST(VdmLocalWarp, PositionsOnOrBeyondTheFirstAndLastRowAndNonFiniteOnesKeepTheOldValue) {
  const int nx = 1, ny = 5, nz = 1;
  const Volume<float> src = RandomVolume<float>(nx, ny, nz, 14);
  Volume<float> vdm(nx, ny, nz, 0.0f);
  // Rows 0 .. 4 land at 0 (exactly), 4 (exactly the last row), 2.5, NaN and 1e30.
  vdm[0] = 0.0f;
  vdm[1] = 3.0f;
  vdm[2] = 0.5f;
  vdm[3] = kNaN;
  vdm[4] = 1e30f;
  const Volume<float> box(1, 1, 1, 1.0f);
  std::vector<glm::ivec3> voxels;
  for (int y = 0; y < ny; ++y) voxels.emplace_back(0, y, 0);
  const std::vector<glm::ivec3> boxVoxels(voxels.size(), glm::ivec3(0));
  Volume<float> dst(nx, ny, nz, -7.0f);
  // A shift of 0 makes the box contribute nothing, so each row moves by its map value alone.
  applyVdmPlusLocalYLinearFast(dst, src, vdm, voxels, box, boxVoxels, 0.0f, false);
  EXPECT_EQ(dst[0], -7.0f);
  EXPECT_EQ(dst[1], -7.0f);
  // Row 2 lands at 2.5, halfway between rows 2 and 3.
  EXPECT_NEAR(dst[2], 0.5f * (src[2] + src[3]), 1e-4);
  EXPECT_EQ(dst[3], -7.0f);
  EXPECT_EQ(dst[4], -7.0f);
  // The shift through the box moves row 2 to 2 + 0.5 + 1.5 = 4: the last row, left alone.
  Volume<float> shifted(nx, ny, nz, -7.0f);
  applyVdmPlusLocalYLinearFast(shifted, src, vdm, {glm::ivec3(0, 2, 0)}, box, {glm::ivec3(0)}, 1.5f,
                               false);
  EXPECT_EQ(shifted[2], -7.0f);
  // In reverse, row 2 goes to 2 - 0.5 + 1.5 = 3.
  applyVdmPlusLocalYLinearReverseFast(shifted, src, vdm, {glm::ivec3(0, 2, 0)}, box,
                                      {glm::ivec3(0)}, -1.5f);
  // The shift is negated with the map: -(1 * -1.5 + 0.5) = 1 moves row 2 to row 3 exactly.
  EXPECT_NEAR(shifted[2], src[3], 1e-5);
}

// ---- Inversion ------------------------------------------------------------------------------

// The inverse of one column by walking the increasing forward positions: for each target row t
// between the first and the last position, the source row by linear interpolation, minus t.
std::vector<long double> ScanInverse(const std::vector<long double>& q,
                                     std::vector<bool>& defined) {
  // The interval is half-open, so a target equal to the last position stays undefined, and the
  // first bracketing pair found wins. Example: q = {-0.5, 0.7, 2.1} gives t = 0 → 0.5 / 1.2 ≈
  // 0.417, t = 1 → 1 + 0.3 / 1.4 - 1 ≈ 0.214, and t = 2 → 1 + 1.3 / 1.4 - 2 ≈ -0.071.
  const int n = static_cast<int>(q.size());
  std::vector<long double> inverse(n, 0);
  defined.assign(n, false);
  for (int t = 0; t < n; ++t) {
    for (int k = 0; k + 1 < n; ++k) {
      if (q[k] <= t && t < q[k + 1]) {
        inverse[t] = k + (t - q[k]) / (q[k + 1] - q[k]) - t;
        defined[t] = true;
        break;
      }
    }
  }
  return inverse;
}

TEST(VdmInverse, RandomMonotoneMapsMatchALinearScanAndFillTheirEndsFlat) {
  const int nx = 4, ny = 16, nz = 3;
  std::mt19937 random(15);
  // Steps of at least 0.2 keep the positions strictly increasing. Starts in [-3, 3] shift the
  // range so some target rows fall outside it.
  std::uniform_real_distribution<float> step(0.2f, 1.8f), start(-3.0f, 3.0f);
  Volume<float> vdm(nx, ny, nz);
  for (int z = 0; z < nz; ++z)
    for (int x = 0; x < nx; ++x) {
      // Forward positions increasing by random steps: the displacement is position - y.
      float q = start(random);
      for (int y = 0; y < ny; ++y) {
        vdm.at(x, y, z) = q - static_cast<float>(y);
        q += step(random);
      }
    }
  const Volume<float> inverse = invertVDM(vdm);
  ASSERT_TRUE(inverse.dimensions() == vdm.dimensions());
  int filled = 0;
  for (int z = 0; z < nz; ++z)
    for (int x = 0; x < nx; ++x) {
      std::vector<long double> q(ny);
      // Positions are summed in float, matching how the map stores them.
      for (int y = 0; y < ny; ++y) q[y] = static_cast<float>(y) + vdm.at(x, y, z);
      std::vector<bool> defined;
      const std::vector<long double> expected = ScanInverse(q, defined);
      int first = -1, last = -1;
      for (int t = 0; t < ny; ++t)
        if (defined[t]) {
          if (first < 0) first = t;
          last = t;
        }
      ASSERT_GE(first, 0);
      for (int t = 0; t < ny; ++t) {
        SCOPED_TRACE("column " + std::to_string(x) + "," + std::to_string(z) + " row " +
                     std::to_string(t));
        if (defined[t]) {
          EXPECT_NEAR(inverse.at(x, t, z), static_cast<double>(expected[t]), 1e-4);
        } else {
          ++filled;
          // Unbracketed rows must copy the first or last bracketed row's value exactly, whichever
          // end they lie beyond.
          EXPECT_EQ(inverse.at(x, t, z), inverse.at(x, t < first ? first : last, z));
        }
      }
    }
  EXPECT_GT(filled, 0);  // the random starts leave rows outside the forward range
}

TEST(VdmInverse, ConstantMapInvertsToItsNegativeWhereBracketedAndFlatElsewhere) {
  const int ny = 10;
  // With c = 8.5 and ny = 10 the positions run 8.5 .. 17.5, so only row 9 is bracketed. Every
  // other row takes its value.
  for (float c : {0.0f, 1.0f, -2.5f, 3.25f, 8.5f}) {
    SCOPED_TRACE("c = " + std::to_string(c));
    const Volume<float> vdm(2, ny, 2, c);
    const Volume<float> inverse = invertVDM(vdm);
    for (int z = 0; z < 2; ++z)
      for (int x = 0; x < 2; ++x)
        for (int t = 0; t < ny; ++t)
          // Rows outside the forward range take the nearest bracketed row's value, which for a
          // constant map is -c too.
          EXPECT_NEAR(inverse.at(x, t, z), -c, 1e-5) << "row " << t;
  }
}

TEST(VdmInverse, ColumnsWithoutAnyBracketedRowAreZero) {
  // Every forward position lies beyond the last row, or the column has a single row.
  const Volume<float> far(2, 6, 1, 100.0f);
  const Volume<float> inverseFar = invertVDM(far);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(inverseFar[i], 0.0f);
  const Volume<float> single(3, 1, 2, 0.5f);
  const Volume<float> inverseSingle = invertVDM(single);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(inverseSingle[i], 0.0f);
}

// ---- Fold-overs -----------------------------------------------------------------------------

Volume<float> Column(const std::vector<float>& values) {
  Volume<float> v(1, static_cast<int>(values.size()), 1);
  for (std::size_t i = 0; i < values.size(); ++i) v[static_cast<int>(i)] = values[i];
  return v;
}

TEST(VdmFoldOvers, CountsPairsDifferingByMoreThanOneVoxel) {
  struct Case {
    std::vector<float> column;
    int errors;
  } cases[] = {
      {{0.0f, 0.0f, 2.5f, 2.5f}, 1},
      {{0.0f, 1.0f, 2.0f, 3.0f}, 0},      // exactly 1.0 apart is no fold-over
      {{0.0f, 1.0001f, -0.5f, 3.0f}, 3},  // either direction
      {{kInf, 0.0f, 1e30f, 1e30f}, 2},    // infinite and huge jumps count
      {{kNaN, 5.0f, 5.0f}, 0},            // NaN compares false
  };
  for (const Case& c : cases) EXPECT_EQ(nrOfErrorsInVDM(Column(c.column)), c.errors);
  // Pairs run along y only, in every column and slice.
  Volume<float> v(3, 2, 2, 0.0f);
  v.at(1, 1, 0) = 2.0f;
  v.at(2, 0, 1) = -1.5f;
  v.at(0, 1, 1) = 1.0f;
  EXPECT_EQ(nrOfErrorsInVDM(v), 2);
}

TEST(VdmFoldOvers, SmoothingGivesTheKnownSinglePrecisionCounts) {
  Volume<float> two = Column({0.0f, 2.0f});
  // The pinned count is the single-precision result. The values end at 0.55 and 1.45, which still
  // sum to 2.
  EXPECT_EQ(smoothErrors(two), 11);
  EXPECT_NEAR(two[0], 0.55f, 1e-5);
  EXPECT_NEAR(two[1], 1.45f, 1e-5);

  Volume<float> four = Column({0.0f, 0.0f, 2.5f, 2.5f});
  EXPECT_EQ(smoothErrors(four), 16);
  // The column's sum stays 5 (0 + 0.8 + 1.7 + 2.5), and no pair differs by more than 1.
  const float expected[] = {0.0f, 0.8f, 1.7f, 2.5f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(four[i], expected[i], 1e-5f) << "row " << i;
  EXPECT_EQ(nrOfErrorsInVDM(four), 0);
}

TEST(VdmFoldOvers, SmoothingCleansRandomMapsAndLeavesCleanColumnsAlone) {
  const int nx = 5, ny = 12, nz = 3;
  std::mt19937 random(16);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  Volume<float> vdm(nx, ny, nz, 0.0f);
  // Columns x = 0 .. 2 random (folded), x = 3 and 4 smooth (clean).
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) vdm.at(x, y, z) = x < 3 ? value(random) : 0.3f * y - 0.1f * z;
  const Volume<float> before = vdm;
  ASSERT_GT(nrOfErrorsInVDM(vdm), 0);
  const std::int64_t moves = smoothErrors(vdm);
  EXPECT_GT(moves, 0);
  EXPECT_EQ(nrOfErrorsInVDM(vdm), 0);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 3; x < nx; ++x) EXPECT_EQ(vdm.at(x, y, z), before.at(x, y, z));
  // Each move keeps the column's sum (one value down, one up by the same step).
  for (int z = 0; z < nz; ++z)
    for (int x = 0; x < 3; ++x) {
      double sumBefore = 0, sumAfter = 0;
      for (int y = 0; y < ny; ++y) {
        sumBefore += before.at(x, y, z);
        sumAfter += vdm.at(x, y, z);
      }
      // The 1e-3 tolerance absorbs float rounding over the repeated moves in a 12-row column.
      EXPECT_NEAR(sumAfter, sumBefore, 1e-3);
    }
  // A clean map is not touched.
  Volume<float> clean = before;
  // An all-zero map has no fold-over, so the repair reports no moves.
  for (int i = 0; i < static_cast<int>(clean.size()); ++i) clean[i] = 0.0f;
  EXPECT_EQ(smoothErrors(clean), 0);
}

// A column holding an infinite or a huge value from a failed fit has pairs a 0.05 move cannot
// change: the repair leaves them (they still count as fold-overs) and ends, and still repairs
// the ordinary pairs of the same and of other columns.
TEST(VdmFoldOvers, SmoothingEndsOnInfiniteAndHugeValues) {
  // NaN compares false, so its pairs never count. The other values make rows 3-4 and 4-5
  // fold-overs that no move can repair.
  for (float bad : {kInf, -kInf, 1e30f, -1e30f, 4e6f, kNaN}) {
    SCOPED_TRACE("value " + std::to_string(bad));
    Volume<float> vdm(2, 6, 1, 0.0f);
    // Column 0: an ordinary fold-over (rows 0, 1), then the bad value at row 4.
    vdm.at(0, 0, 0) = 0.0f;
    vdm.at(0, 1, 0) = 2.0f;
    vdm.at(0, 2, 0) = 2.0f;
    vdm.at(0, 3, 0) = 2.0f;
    vdm.at(0, 4, 0) = bad;
    vdm.at(0, 5, 0) = 2.0f;
    // Column 1: the ordinary case of a single step from 0 to 2.
    for (int y = 1; y < 6; ++y) vdm.at(1, y, 0) = 2.0f;
    const std::int64_t moves = smoothErrors(vdm);
    // The same move count for every bad value shows that the unrepairable pairs add no moves and
    // do not stop the other repairs.
    EXPECT_EQ(moves, 22);
    const float row4 = vdm.at(0, 4, 0);
    if (std::isnan(bad))
      EXPECT_TRUE(std::isnan(row4));
    else
      EXPECT_EQ(row4, bad);
    EXPECT_LE(std::fabs(vdm.at(0, 0, 0) - vdm.at(0, 1, 0)), 1.0f);
    // Column 1 must end like the two-row column above, with rows 0 and 1 at 0.55 and 1.45.
    EXPECT_NEAR(vdm.at(1, 0, 0), 0.55f, 1e-5);
    EXPECT_NEAR(vdm.at(1, 1, 0), 1.45f, 1e-5);
    // Two fold-overs remain at the bad row's pairs unless the bad value is NaN.
    EXPECT_EQ(nrOfErrorsInVDM(vdm), std::isnan(bad) ? 0 : 2);
  }
}

}  // namespace
