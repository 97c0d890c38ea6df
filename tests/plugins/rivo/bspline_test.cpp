// Cubic B-spline coefficients and evaluation, and the trilinear evaluation with gradients,
// against long-double references: a dense solve of the interpolation system, the explicit
// basis function summed over every node, and closed forms.
#include "bspline.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bspline_reference.h"

namespace {

using rivotest::DenseCoefficients;
using rivotest::SplineAt;

constexpr glm::vec3 kVoxels(0.0f, 0.0f, 0.0f);  // a zero field of view: points are indices

std::vector<float> RandomVolume(glm::ivec3 dims, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-50.0f, 200.0f);
  std::vector<float> data(static_cast<std::size_t>(dims.x) * dims.y * dims.z);
  for (float& v : data) v = value(random);
  return data;
}

float Evaluate(const std::vector<double>& c, glm::ivec3 dims, glm::vec3 point,
               glm::vec3 fov = kVoxels) {
  std::vector<float> values;
  evalBSpline3D(c, dims, {point}, values, fov);
  return values.at(0);
}

TEST(BSplineCoefficients, LinesOfEveryShortLengthAnd64MatchTheDenseSolveAlongEachAxis) {
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 64}) {
    for (int axis = 0; axis < 3; ++axis) {
      glm::ivec3 dims(1, 1, 1);
      dims[axis] = n;
      SCOPED_TRACE("length " + std::to_string(n) + " along axis " + std::to_string(axis));
      const std::vector<float> data = RandomVolume(dims, 10 * n + axis);
      const std::vector<double> c = computeBSplineCoeff3D(data.data(), dims);
      // The other two axes have length 1, each multiplying by 1.5.
      const auto reference = DenseCoefficients(data, dims.x, dims.y, dims.z);
      ASSERT_EQ(c.size(), reference.size());
      for (std::size_t i = 0; i < c.size(); ++i)
        EXPECT_NEAR(c[i], static_cast<double>(reference[i]),
                    1e-12 * (1.0 + std::fabs(static_cast<double>(reference[i]))))
            << "coefficient " << i;
    }
  }
}

TEST(BSplineCoefficients, SingleVoxelGivesOneAndAHalfTimesItsValuePerAxis) {
  const float value = 2.0f;
  const std::vector<double> c = computeBSplineCoeff3D(&value, glm::ivec3(1, 1, 1));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_DOUBLE_EQ(c[0], 2.0 * 1.5 * 1.5 * 1.5);
}

TEST(BSplineCoefficients, VolumeMatchesTheDenseSolveOnEveryAxisInTurn) {
  const glm::ivec3 dims(5, 7, 4);
  const std::vector<float> data = RandomVolume(dims, 3);
  const std::vector<double> c = computeBSplineCoeff3D(data.data(), dims);
  const auto reference = DenseCoefficients(data, dims.x, dims.y, dims.z);
  ASSERT_EQ(c.size(), reference.size());
  for (std::size_t i = 0; i < c.size(); ++i)
    EXPECT_NEAR(c[i], static_cast<double>(reference[i]), 1e-10) << "coefficient " << i;
}

// The solve of one float slice along y with pivots made once must give, to the last bit, what
// the axis solve gives on the slice converted to double first (the warps rely on it for
// identical output), for lines of one and two nodes and an uneven row width.
TEST(BSplineCoefficients, SliceSolveAlongYEqualsTheAxisSolveBitForBit) {
  for (const glm::ivec3 dims : {glm::ivec3(1, 1, 1), glm::ivec3(3, 1, 1), glm::ivec3(1, 2, 1),
                                glm::ivec3(5, 7, 1), glm::ivec3(17, 40, 1)}) {
    SCOPED_TRACE(std::to_string(dims.x) + " x " + std::to_string(dims.y));
    const std::vector<float> slice = RandomVolume(dims, 7 * dims.x + dims.y);
    std::vector<double> expected(slice.begin(), slice.end());
    bsplinePrefilterAxis(expected.data(), dims, 1);
    const BSplinePivots pivots(dims.y);
    std::vector<double> coefficients(slice.size(), -1.0);
    bsplinePrefilterSliceY(slice.data(), dims.x, dims.y, pivots, coefficients.data());
    for (std::size_t i = 0; i < slice.size(); ++i)
      EXPECT_EQ(coefficients[i], expected[i]) << "coefficient " << i;
    // And each column is the dense solve of its own line (which, as a 1 x ny x 1 volume, also
    // takes the factor 1.5 of each axis of length 1).
    for (int x = 0; x < dims.x; ++x) {
      std::vector<float> column;
      for (int y = 0; y < dims.y; ++y) column.push_back(slice[std::size_t(y) * dims.x + x]);
      const auto reference = DenseCoefficients(column, 1, dims.y, 1);
      for (int y = 0; y < dims.y; ++y)
        EXPECT_NEAR(coefficients[std::size_t(y) * dims.x + x] * 2.25,
                    static_cast<double>(reference[y]),
                    1e-12 * (1.0 + std::fabs(static_cast<double>(reference[y]))))
            << x << " " << y;
    }
  }
}

TEST(BSplineEvaluation, IntegerPositionsReturnTheDataWithinAFewUlps) {
  const glm::ivec3 dims(6, 5, 4);
  const std::vector<float> data = RandomVolume(dims, 4);
  const std::vector<double> c = computeBSplineCoeff3D(data.data(), dims);
  std::vector<glm::vec3> points;
  for (int z = 0; z < dims.z; ++z)
    for (int y = 0; y < dims.y; ++y)
      for (int x = 0; x < dims.x; ++x) points.emplace_back(x, y, z);
  std::vector<float> values;
  evalBSpline3D(c, dims, points, values, kVoxels);
  ASSERT_EQ(values.size(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i)
    // A few ulps of the data's scale (the values lie in -50 .. 200).
    EXPECT_NEAR(values[i], data[i], 4 * FLT_EPSILON * 200.0f) << "voxel " << i;
}

TEST(BSplineEvaluation, RandomPointsInsideNearAndOutsideTheBorderMatchTheExplicitBasisSum) {
  const glm::ivec3 dims(7, 6, 5);
  const std::vector<float> data = RandomVolume(dims, 5);
  const std::vector<double> c = computeBSplineCoeff3D(data.data(), dims);
  const auto reference = DenseCoefficients(data, dims.x, dims.y, dims.z);
  std::mt19937 random(6);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Per axis, a coordinate inside, in a band of 2.5 voxels about either end, or 2 to 6 voxels
  // beyond an end (where every node's weight is 0).
  struct Region {
    const char* name;
    float (*coordinate)(float n, float u, bool low);
  };
  const Region regions[] = {
      {"inside", [](float n, float u, bool) { return u * (n - 1.0f); }},
      {"near the border",
       [](float n, float u, bool low) { return low ? -2.5f + 3.5f * u : n - 2.0f + 3.5f * u; }},
      {"far outside",
       [](float n, float u, bool low) { return low ? -2.0f - 4.0f * u : n + 1.0f + 4.0f * u; }},
  };
  for (const Region& region : regions) {
    SCOPED_TRACE(region.name);
    for (int trial = 0; trial < 200; ++trial) {
      glm::vec3 p;
      for (int a = 0; a < 3; ++a)
        p[a] = region.coordinate(static_cast<float>(dims[a]), unit(random), random() % 2 == 0);
      long double magnitude = 0;
      const long double expected =
          SplineAt(reference, dims.x, dims.y, dims.z, p.x, p.y, p.z, -1, &magnitude);
      EXPECT_NEAR(Evaluate(c, dims, p), static_cast<double>(expected),
                  8 * FLT_EPSILON * static_cast<double>(magnitude))
          << "at " << p.x << ", " << p.y << ", " << p.z;
    }
  }
}

TEST(BSplineEvaluation, OneVoxelOutsideSeesOnlyTheNearestCoefficients) {
  const glm::ivec3 dims(5, 4, 3);
  const std::vector<float> data = RandomVolume(dims, 7);
  const std::vector<double> c = computeBSplineCoeff3D(data.data(), dims);
  // At x = -1 only the node x = 0 lies within reach, with the basis weight 1/6: the value is a
  // sixth of the y-z spline of that plane's coefficients.
  const int y = 2, z = 1;
  double plane = 0;
  for (int k = 0; k < dims.z; ++k)
    for (int j = 0; j < dims.y; ++j)
      plane += static_cast<double>(rivotest::CubicBSpline(y - j) * rivotest::CubicBSpline(z - k)) *
               c[(static_cast<std::size_t>(k) * dims.y + j) * dims.x];
  const float value = Evaluate(c, dims, glm::vec3(-1.0f, y, z));
  EXPECT_NEAR(value, plane / 6.0, 1e-4);
  const float border = data[(static_cast<std::size_t>(z) * dims.y + y) * dims.x];
  EXPECT_GT(std::fabs(value), 1.0f);
  EXPECT_GT(std::fabs(value - border), 1.0f);
}

TEST(BSplineEvaluation, FieldOfViewPutsZeroMillimetresAtTheVolumeCentre) {
  // A linear ramp is reproduced by the spline far from the border, where the zero continuation
  // has died away: the centre's value names the index it was sampled at.
  const glm::ivec3 dims(64, 64, 30);
  std::vector<float> data(static_cast<std::size_t>(dims.x) * dims.y * dims.z);
  for (int z = 0; z < dims.z; ++z)
    for (int y = 0; y < dims.y; ++y)
      for (int x = 0; x < dims.x; ++x)
        data[(static_cast<std::size_t>(z) * dims.y + y) * dims.x + x] =
            x + 100.0f * y + 10000.0f * z;
  const std::vector<double> c = computeBSplineCoeff3D(data.data(), dims);
  const glm::vec3 fov(192.0f, 192.0f, 90.0f);
  const float centre = Evaluate(c, dims, glm::vec3(0.0f), fov);
  EXPECT_NEAR(centre, 31.5f + 100.0f * 31.5f + 10000.0f * 14.5f, 0.02f);
  EXPECT_EQ(centre, Evaluate(c, dims, glm::vec3(31.5f, 31.5f, 14.5f)));
  // One voxel (3 mm) along y from the centre is one index further.
  EXPECT_EQ(Evaluate(c, dims, glm::vec3(0.0f, 3.0f, 0.0f), fov),
            Evaluate(c, dims, glm::vec3(31.5f, 32.5f, 14.5f)));
}

TEST(BSplineEvaluation, GradientMatchesTheBasisDerivativeAndCentralDifferences) {
  const glm::ivec3 dims(6, 7, 5);
  const std::vector<float> data = RandomVolume(dims, 8);
  const std::vector<double> c = computeBSplineCoeff3D(data.data(), dims);
  const auto reference = DenseCoefficients(data, dims.x, dims.y, dims.z);
  std::mt19937 random(9);
  std::vector<glm::vec3> points;
  for (int trial = 0; trial < 100; ++trial) {
    glm::vec3 p;
    for (int a = 0; a < 3; ++a)
      p[a] = std::uniform_real_distribution<float>(-1.5f, dims[a] + 0.5f)(random);
    points.push_back(p);
  }
  std::vector<float> values, dx, dy, dz, plain;
  evalBSplineAndGrad3D(c, dims, points, values, dx, dy, dz, kVoxels);
  evalBSpline3D(c, dims, points, plain, kVoxels);
  ASSERT_EQ(values.size(), points.size());
  const std::vector<float>* derivatives[3] = {&dx, &dy, &dz};
  const long double h = 1e-4L;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const glm::vec3 p = points[i];
    EXPECT_EQ(values[i], plain[i]);
    for (int axis = 0; axis < 3; ++axis) {
      long double lo[3] = {p.x, p.y, p.z}, hi[3] = {p.x, p.y, p.z};
      lo[axis] -= h;
      hi[axis] += h;
      const long double difference =
          (SplineAt(reference, dims.x, dims.y, dims.z, hi[0], hi[1], hi[2]) -
           SplineAt(reference, dims.x, dims.y, dims.z, lo[0], lo[1], lo[2])) /
          (2 * h);
      long double magnitude = 0;
      SplineAt(reference, dims.x, dims.y, dims.z, p.x, p.y, p.z, axis, &magnitude);
      EXPECT_NEAR((*derivatives[axis])[i], static_cast<double>(difference),
                  1e-3 + 8 * FLT_EPSILON * static_cast<double>(magnitude))
          << "axis " << axis << " at " << p.x << ", " << p.y << ", " << p.z;
    }
  }
}

TEST(BSplineEvaluation, DerivativesWithAFieldOfViewArePerVoxelIndex) {
  const glm::ivec3 dims(8, 8, 8);
  const std::vector<float> data = RandomVolume(dims, 10);
  const std::vector<double> c = computeBSplineCoeff3D(data.data(), dims);
  const glm::vec3 fov(16.0f, 24.0f, 32.0f);  // voxels of 2, 3 and 4 mm
  std::vector<float> v1, x1, y1, z1, v2, x2, y2, z2;
  // 1 mm, -2 mm, 3 mm lie at indices 4, 8.5 / 3 and 4.25.
  evalBSplineAndGrad3D(c, dims, {glm::vec3(1.0f, -2.0f, 3.0f)}, v1, x1, y1, z1, fov);
  evalBSplineAndGrad3D(c, dims, {glm::vec3(4.0f, 8.5f / 3.0f, 4.25f)}, v2, x2, y2, z2, kVoxels);
  EXPECT_NEAR(v1[0], v2[0], 1e-3);
  EXPECT_NEAR(x1[0], x2[0], 1e-3);
  EXPECT_NEAR(y1[0], y2[0], 1e-3);
  EXPECT_NEAR(z1[0], z2[0], 1e-3);
}

// Positions from a failed fit (NaN, infinities, huge values) and positions two or more nodes
// beyond either end of an axis, where no node carries weight, give 0 for the value and every
// derivative.
TEST(BSplineEvaluation, NonFiniteHugeAndFarPositionsGiveZeroOnEveryRoutine) {
  const glm::ivec3 dims(4, 5, 3);
  const std::vector<float> data(static_cast<std::size_t>(dims.x) * dims.y * dims.z, 7.0f);
  const std::vector<double> c = computeBSplineCoeff3D(data.data(), dims);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int axis = 0; axis < 3; ++axis) {
    const float n = static_cast<float>(dims[axis]);
    for (float position : {nan, inf, -inf, 1e30f, -1e30f, 3e9f, -3e9f, -2.0f, n + 1.0f}) {
      glm::vec3 p(1.0f, 2.0f, 1.0f);
      p[axis] = position;
      SCOPED_TRACE("axis " + std::to_string(axis) + " at " + std::to_string(p[axis]));
      std::vector<float> v, gx, gy, gz, plain;
      evalBSpline3D(c, dims, {p}, plain, kVoxels);
      evalBSplineAndGrad3D(c, dims, {p}, v, gx, gy, gz, kVoxels);
      EXPECT_EQ(plain[0], 0.0f);
      EXPECT_EQ(v[0], 0.0f);
      EXPECT_EQ(gx[0], 0.0f);
      EXPECT_EQ(gy[0], 0.0f);
      EXPECT_EQ(gz[0], 0.0f);
      evalLinearAndGrad3D(data.data(), dims, {p}, v, gx, gy, gz, kVoxels);
      EXPECT_EQ(v[0], 0.0f);
      EXPECT_EQ(gx[0], 0.0f);
    }
    // Just inside the reach of the first and the last node the value is small but not 0.
    glm::vec3 p(1.0f, 2.0f, 1.0f);
    p[axis] = -1.99f;
    EXPECT_GT(Evaluate(c, dims, p), 0.0f);
    p[axis] = dims[axis] + 0.99f;
    EXPECT_GT(Evaluate(c, dims, p), 0.0f);
  }
  // A field of view turns a huge millimetre position into a huge index: still 0.
  EXPECT_EQ(Evaluate(c, dims, glm::vec3(1e30f, 0.0f, 0.0f), glm::vec3(8.0f, 10.0f, 6.0f)), 0.0f);
}

// Long-double trilinear interpolation with zero outside.
long double Trilinear(const std::vector<float>& data, glm::ivec3 dims, long double x, long double y,
                      long double z) {
  const long double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  long double sum = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        const int xi = static_cast<int>(fx) + i, yj = static_cast<int>(fy) + j,
                  zk = static_cast<int>(fz) + k;
        if (xi < 0 || yj < 0 || zk < 0 || xi >= dims.x || yj >= dims.y || zk >= dims.z) continue;
        const long double w =
            (i ? x - fx : 1 - (x - fx)) * (j ? y - fy : 1 - (y - fy)) * (k ? z - fz : 1 - (z - fz));
        sum += w * data[(static_cast<std::size_t>(zk) * dims.y + yj) * dims.x + xi];
      }
  return sum;
}

TEST(LinearEvaluation, InsideMatchesTrilinearFormulaAndItsDifferences) {
  const glm::ivec3 dims(5, 6, 4);
  const std::vector<float> data = RandomVolume(dims, 11);
  std::mt19937 random(12);
  std::vector<glm::vec3> points;
  for (int trial = 0; trial < 200; ++trial) {
    glm::vec3 p;
    for (int a = 0; a < 3; ++a)
      p[a] = std::uniform_real_distribution<float>(0.01f, dims[a] - 1.01f)(random);
    points.push_back(p);
  }
  std::vector<float> values, dx, dy, dz;
  evalLinearAndGrad3D(data.data(), dims, points, values, dx, dy, dz, kVoxels);
  const std::vector<float>* derivatives[3] = {&dx, &dy, &dz};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const glm::vec3 p = points[i];
    EXPECT_NEAR(values[i], static_cast<double>(Trilinear(data, dims, p.x, p.y, p.z)), 1e-3);
    for (int axis = 0; axis < 3; ++axis) {
      // Within one cell the interpolation is linear along each axis: a one-sided difference
      // that stays in the cell is its exact slope.
      long double q[3] = {p.x, p.y, p.z};
      const long double base = std::floor(q[axis]);
      long double at0[3] = {q[0], q[1], q[2]}, at1[3] = {q[0], q[1], q[2]};
      at0[axis] = base;
      at1[axis] = base + 1;
      const long double slope = Trilinear(data, dims, at1[0], at1[1], at1[2]) -
                                Trilinear(data, dims, at0[0], at0[1], at0[2]);
      EXPECT_NEAR((*derivatives[axis])[i], static_cast<double>(slope), 1e-3) << "axis " << axis;
    }
  }
}

TEST(LinearEvaluation, PointsOnTheFirstOrLastIndexOfAnyAxisGiveZero) {
  const glm::ivec3 dims(4, 5, 6);
  const std::vector<float> data = RandomVolume(dims, 13);
  std::vector<glm::vec3> points;
  for (int axis = 0; axis < 3; ++axis)
    for (float edge : {0.0f, static_cast<float>(dims[axis] - 1)}) {
      glm::vec3 p(1.5f, 2.5f, 2.5f);
      p[axis] = edge;
      points.push_back(p);
    }
  std::vector<float> values, dx, dy, dz;
  evalLinearAndGrad3D(data.data(), dims, points, values, dx, dy, dz, kVoxels);
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_EQ(values[i], 0.0f);
    EXPECT_EQ(dx[i], 0.0f);
    EXPECT_EQ(dy[i], 0.0f);
    EXPECT_EQ(dz[i], 0.0f);
  }
  // A hair inside the same points gives the interpolated value.
  std::vector<glm::vec3> inside = {glm::vec3(0.001f, 2.5f, 2.5f)};
  evalLinearAndGrad3D(data.data(), dims, inside, values, dx, dy, dz, kVoxels);
  EXPECT_NEAR(values[0], static_cast<double>(Trilinear(data, dims, 0.001f, 2.5f, 2.5f)), 1e-3);
  EXPECT_NE(values[0], 0.0f);
}

TEST(LinearEvaluation, FieldOfViewMapsMillimetresToIndices) {
  const glm::ivec3 dims(4, 4, 4);
  const std::vector<float> data = RandomVolume(dims, 14);
  std::vector<float> v1, x1, y1, z1, v2, x2, y2, z2;
  // Voxels of 2 mm: 0 mm is index 1.5, 1 mm is index 2.
  evalLinearAndGrad3D(data.data(), dims, {glm::vec3(0.0f, 1.0f, -1.0f)}, v1, x1, y1, z1,
                      glm::vec3(8.0f, 8.0f, 8.0f));
  evalLinearAndGrad3D(data.data(), dims, {glm::vec3(1.5f, 2.0f, 1.0f)}, v2, x2, y2, z2, kVoxels);
  EXPECT_EQ(v1[0], v2[0]);
  EXPECT_EQ(x1[0], x2[0]);
  EXPECT_EQ(y1[0], y2[0]);
  EXPECT_EQ(z1[0], z2[0]);
}

}  // namespace
