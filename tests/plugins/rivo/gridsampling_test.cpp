// Point grids, rigid transforms, parameter conversions and sampling at point lists, against
// explicit rotation matrices in double, finite differences and closed forms.
#include "gridsampling.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Rotation = std::array<std::array<double, 3>, 3>;

// This is the row-major 3 x 3 product, c[r][j] = sum over k of a[r][k] b[k][j], worked in double
// so the reference rounds less than the float code under test.
Rotation Multiply(const Rotation& a, const Rotation& b) {
  Rotation c{};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) c[r][j] += a[r][k] * b[k][j];
  return c;
}

// Rz(t2) Ry(t1) Rx(t0) from the three elementary rotations of column vectors.
Rotation ExplicitRotation(double t0, double t1, double t2) {
  const Rotation rx = {
      {{1, 0, 0}, {0, std::cos(t0), -std::sin(t0)}, {0, std::sin(t0), std::cos(t0)}}};
  const Rotation ry = {
      {{std::cos(t1), 0, std::sin(t1)}, {0, 1, 0}, {-std::sin(t1), 0, std::cos(t1)}}};
  const Rotation rz = {
      {{std::cos(t2), -std::sin(t2), 0}, {std::sin(t2), std::cos(t2), 0}, {0, 0, 1}}};
  // Rx is applied to a column vector first and Rz last. These are right-handed rotations, so a
  // quarter turn about z takes (1, 0, 0) to (0, 1, 0).
  return Multiply(rz, Multiply(ry, rx));
}

Vector<float> Params(std::array<float, 6> values) {
  Vector<float> p(6);
  for (int i = 0; i < 6; ++i) p[i] = values[i];
  return p;
}

// A single point goes through the list form, so the same code moves single points and grids.
glm::vec3 Move(const glm::mat4& m, glm::vec3 p) {
  return getTransformedGrid3D({p}, m).at(0);
}

// Values lie in [1, 100) from a fixed seed: the same volume every run, with none at 0.
MRVolume<float> RandomMRVolume(glm::ivec3 dims, glm::vec3 fov, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(1.0f, 100.0f);
  Volume<float> v(dims);
  for (int i = 0; i < static_cast<int>(v.size()); ++i) v[i] = value(random);
  return MRVolume<float>(v, fov);
}

void ExpectNear(glm::vec3 actual, glm::vec3 expected, float tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// ---- Grids --------------------------------------------------------------------------------

TEST(Grid, CentresOfTheVoxelsAboutZeroInStorageOrder) {
  // Two voxels across 4 mm are 2 mm wide, so their centres sit at -1 and 1.
  const std::vector<glm::vec3> two = getGrid3D(glm::ivec3(2, 1, 1), glm::vec3(4.0f, 1.0f, 1.0f));
  ASSERT_EQ(two.size(), 2u);
  ExpectNear(two[0], glm::vec3(-1.0f, 0.0f, 0.0f), 0.0f);
  ExpectNear(two[1], glm::vec3(1.0f, 0.0f, 0.0f), 0.0f);
  const std::vector<glm::vec3> grid = getGrid3D(glm::ivec3(3, 2, 4), glm::vec3(6.0f, 5.0f, 2.0f));
  ASSERT_EQ(grid.size(), 24u);
  // Point (i, j, k) at index i + 3 (j + 2 k): voxels of 2, 2.5 and 0.5 mm.
  ExpectNear(grid[1 + 3 * (1 + 2 * 3)], glm::vec3(0.0f, 1.25f, 0.75f), 1e-6f);
  // Index 0 is the corner voxel, half the extent less half a voxel from 0 on each axis: (3 - 1) /
  // 2 x 2 = 2, (2 - 1) / 2 x 2.5 = 1.25 and (4 - 1) / 2 x 0.5 = 0.75, all negative.
  ExpectNear(grid[0], glm::vec3(-2.0f, -1.25f, -0.75f), 1e-6f);
  // A zero dimension gives no points.
  EXPECT_TRUE(getGrid3D(glm::ivec3(3, 2, 0), glm::vec3(1.0f)).empty());
}

// A 4 x 4 matrix is read with its linear part in glm's column order but its translation from
// elements 3, 7 and 11; elements 12 to 15 play no part. A 3 x 3 matrix is an ordinary column-major
// product.
TEST(Grid, MatrixRulesMovePointsAsSpecifiedByTheirElements) {
  glm::mat4 m(1.0f);
  float e = 1.0f;
  // Element 4c + r of the storage gets the value 1 + 4c + r, so each output names its terms.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) m[c][r] = e++;
  const glm::vec3 q = Move(m, glm::vec3(1.0f, 10.0f, 100.0f));
  // q.x = e0 + 10 e4 + 100 e8 + e3 with e_i = i + 1.
  EXPECT_EQ(q.x, 1.0f + 10.0f * 5.0f + 100.0f * 9.0f + 4.0f);
  EXPECT_EQ(q.y, 2.0f + 10.0f * 6.0f + 100.0f * 10.0f + 8.0f);
  EXPECT_EQ(q.z, 3.0f + 10.0f * 7.0f + 100.0f * 11.0f + 12.0f);
  glm::mat3 n(1.0f);
  e = 1.0f;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) n[c][r] = e++;
  const glm::vec3 p = getTransformedGrid3D({glm::vec3(1.0f, 10.0f, 100.0f)}, n).at(0);
  EXPECT_EQ(p.x, 1.0f + 10.0f * 4.0f + 100.0f * 7.0f);
  EXPECT_EQ(p.y, 2.0f + 10.0f * 5.0f + 100.0f * 8.0f);
  EXPECT_EQ(p.z, 3.0f + 10.0f * 6.0f + 100.0f * 9.0f);
}

// ---- Rigid matrices and parameters --------------------------------------------------------

TEST(RigidMatrix, ZerosTranslationAndQuarterTurnAboutZ) {
  // Zero parameters give exactly the identity, and a pure translation moves the origin to (1, 2,
  // 3) with no rounding.
  const glm::mat4 identity = getTrfMatrix(Params({0, 0, 0, 0, 0, 0}));
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(identity[c][r], c == r ? 1.0f : 0.0f);
  ExpectNear(Move(getTrfMatrix(Params({0, 0, 0, 1, 2, 3})), glm::vec3(0.0f)), glm::vec3(1, 2, 3),
             0);
  const float half = 3.14159265f / 2;
  // The third parameter turns about z: a quarter turn takes the x axis onto the y axis.
  ExpectNear(Move(getTrfMatrix(Params({0, 0, half, 0, 0, 0})), glm::vec3(1, 0, 0)),
             glm::vec3(0, 1, 0), 1e-6f);
  // Counts other than six (nine and twelve included, which are not offered) give the
  // identity and no Jacobian lists.
  for (int count : {0, 5, 9, 12}) {
    SCOPED_TRACE(count);
    const glm::mat4 other = getTrfMatrix(Vector<float>(count, 0.3f));
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) EXPECT_EQ(other[c][r], c == r ? 1.0f : 0.0f);
    EXPECT_TRUE(getGridDerivatives({glm::vec3(1.0f)}, Vector<float>(count, 0.3f)).empty());
  }
}

TEST(RigidMatrix, RotatesAboutXThenYThenZAndThenTranslates) {
  std::mt19937 random(60);
  std::uniform_real_distribution<float> angle(-3.0f, 3.0f), shift(-20.0f, 20.0f);
  // Parameters 0 to 2 are angles about x, y and z in radians, and 3 to 5 are the translation,
  // added after the rotation. Twenty seeded trials compare against the double reference.
  for (int trial = 0; trial < 20; ++trial) {
    const std::array<float, 6> p = {angle(random), angle(random), angle(random),
                                    shift(random), shift(random), shift(random)};
    const Rotation r = ExplicitRotation(p[0], p[1], p[2]);
    const glm::vec3 point(3.0f, -7.0f, 11.0f);
    const glm::vec3 moved = Move(getTrfMatrix(Params(p)), point);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(moved[i], r[i][0] * point.x + r[i][1] * point.y + r[i][2] * point.z + p[3 + i],
                  1e-4);
  }
}

TEST(RigidMatrix, ParametersComeBackFromTheirMatrix) {
  const float angles[] = {-3.0f, -1.5f, -0.4f, 0.0f, 0.3f, 1.2f, 2.9f};
  // Keeping theta1 inside a quarter turn keeps its cosine off 0, where the outer angles could no
  // longer be recovered one by one.
  const float tilts[] = {-1.4f, -0.7f, 0.0f, 0.25f, 1.3f};  // |theta1| < pi / 2
  for (float t0 : angles)
    for (float t1 : tilts)
      for (float t2 : angles) {
        if (t0 == 0.0f || t2 == 0.0f) continue;  // exactly 0 comes back as 0 anyway
        SCOPED_TRACE(std::to_string(t0) + " " + std::to_string(t1) + " " + std::to_string(t2));
        const Vector<float> p = Params({t0, t1, t2, 1.5f, -2.5f, 4.0f});
        const Vector<float> back = getParametersFromRigidTrfMatrix(getTrfMatrix(p));
        ASSERT_EQ(back.size(), 6);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], p[i], 2e-3f) << "parameter " << i;
      }
  // The identity maps back to exact zeros.
  const Vector<float> zero = getParametersFromRigidTrfMatrix(glm::mat4(1.0f));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(zero[i], 0.0f);
}

TEST(RigidMatrix, HostConventionConversions) {
  const float pi = 3.1415927f;
  // The host order puts the translation first and the angles last, in degrees. So (1, 2, 3, 90, 0,
  // 0) becomes angles (pi / 2, 0, 0) and translation (-1, -2, -3), with the sign flipped.
  const Vector<float> internal = convertTLtoInternalParameters(Params({1, 2, 3, 90, 0, 0}));
  const float expected[6] = {pi / 2, 0, 0, -1, -2, -3};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(internal[i], expected[i], 1e-6f);
  const Vector<float> host = convertInternaltoTLParameters(internal);
  const float original[6] = {1, 2, 3, 90, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(host[i], original[i], 1e-5f);
  // The host's matrix is the internal one of the converted parameters.
  const Vector<float> tl = Params({5, -6, 7, 10, -20, 30});
  // getTrfMatrixTL must equal the internal matrix of the converted parameters exactly, element for
  // element.
  const glm::mat4 a = getTrfMatrixTL(tl), b = getTrfMatrix(convertTLtoInternalParameters(tl));
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(a[c][r], b[c][r]);
}

// dRMS is 0 for a matrix against itself at any radius. For pure translations it is their distance:
// (4, 5, 1) - (1, 1, 1) = (3, 4, 0), length 5.
TEST(RigidMatrix, DistanceOfEqualTranslatedAndRotatedMatrices) {
  const glm::mat4 a = getTrfMatrix(Params({0.3f, -0.2f, 0.5f, 4, 5, 6}));
  for (float r : {0.0f, 10.0f, 80.0f}) EXPECT_NEAR(dRMS(a, a, r), 0.0f, 1e-5f);
  const glm::mat4 t0 = getTrfMatrix(Params({0, 0, 0, 1, 1, 1}));
  const glm::mat4 t1 = getTrfMatrix(Params({0, 0, 0, 4, 5, 1}));
  for (float r : {0.0f, 10.0f, 80.0f}) EXPECT_NEAR(dRMS(t0, t1, r), 5.0f, 1e-5f);
  // Two general motions against the measure on the maps p -> R p + t themselves: translation
  // difference |tB - tA| and rotation difference R_B R_A^T - I.
  std::mt19937 random(61);
  std::uniform_real_distribution<float> angle(-1.0f, 1.0f), shift(-10.0f, 10.0f);
  for (int trial = 0; trial < 10; ++trial) {
    std::array<float, 6> pa, pb;
    for (int i = 0; i < 6; ++i) {
      pa[i] = i < 3 ? angle(random) : shift(random);
      pb[i] = i < 3 ? angle(random) : shift(random);
    }
    const Rotation ra = ExplicitRotation(pa[0], pa[1], pa[2]);
    const Rotation rb = ExplicitRotation(pb[0], pb[1], pb[2]);
    double rotation = 0, translation = 0;
    for (int i = 0; i < 3; ++i) {
      translation += (pb[3 + i] - pa[3 + i]) * (pb[3 + i] - pa[3 + i]);
      for (int j = 0; j < 3; ++j) {
        double e = -(i == j);
        // e is element (i, j) of R_B R_A^T minus the identity, since the sum runs over row j of
        // R_A, which is column j of its transpose.
        for (int k = 0; k < 3; ++k) e += rb[i][k] * ra[j][k];
        rotation += e * e;
      }
    }
    const float r = 50.0f;
    // The rotation term is weighted by r^2 / 5, here 0.2 x 2500 = 500 per unit of squared
    // Frobenius norm.
    EXPECT_NEAR(dRMS(getTrfMatrix(Params(pa)), getTrfMatrix(Params(pb)), r),
                std::sqrt(translation + 0.2 * r * r * rotation), 1e-3);
  }
}

TEST(RigidMatrix, CompositionAppliesOneMotionAfterTheOther) {
  std::mt19937 random(62);
  std::uniform_real_distribution<float> angle(-1.0f, 1.0f), shift(-10.0f, 10.0f);
  // 18 points, 3 x 3 x 2, are spread over 30 x 30 x 20 mm so that rotations move them by visible
  // amounts.
  const std::vector<glm::vec3> points = getGrid3D(glm::ivec3(3, 3, 2), glm::vec3(30, 30, 20));
  bool glmProductDiffers = false;
  for (int trial = 0; trial < 10; ++trial) {
    const glm::mat4 first = getTrfMatrix(Params({angle(random), angle(random), angle(random),
                                                 shift(random), shift(random), shift(random)}));
    const glm::mat4 then = getTrfMatrix(Params({angle(random), angle(random), angle(random),
                                                shift(random), shift(random), shift(random)}));
    const std::vector<glm::vec3> stepwise =
        getTransformedGrid3D(getTransformedGrid3D(points, first), then);
    const std::vector<glm::vec3> composed =
        getTransformedGrid3D(points, composeRigidTrfMatrices(first, then));
    // The plain glm product then * first is kept only to show that it does not give the stepwise
    // result for this layout.
    const std::vector<glm::vec3> naive = getTransformedGrid3D(points, then * first);
    for (std::size_t i = 0; i < points.size(); ++i) {
      ExpectNear(composed[i], stepwise[i], 1e-4f);
      // One point off by more than 0.01 in any trial is enough to show the difference.
      if (glm::length(naive[i] - stepwise[i]) > 1e-2f) glmProductDiffers = true;
    }
    // The composition is again a rigid matrix whose parameters describe it.
    const glm::mat4 back =
        getTrfMatrix(getParametersFromRigidTrfMatrix(composeRigidTrfMatrices(first, then)));
    const std::vector<glm::vec3> viaParameters = getTransformedGrid3D(points, back);
    for (std::size_t i = 0; i < points.size(); ++i)
      ExpectNear(viaParameters[i], stepwise[i], 1e-2f);
  }
  // The stored layout keeps the translation where glm's product does not compose it.
  EXPECT_TRUE(glmProductDiffers);
}

// ---- Jacobians ----------------------------------------------------------------------------

TEST(GridDerivatives, AtZeroParametersForThePointOneTwoThree) {
  // Lists are indexed by parameter, then point. At zero angles and p = (1, 2, 3), the derivative
  // for the turn about x is (0, -z, y) = (0, -3, 2), about y (z, 0, -x) = (3, 0, -1) and about z
  // (-y, x, 0) = (-2, 1, 0). Translations give the unit axes.
  const auto lists = getGridDerivatives({glm::vec3(1, 2, 3)}, Params({0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(lists.size(), 6u);
  const glm::vec3 expected[6] = {{0, -3, 2}, {3, 0, -1}, {-2, 1, 0},
                                 {1, 0, 0},  {0, 1, 0},  {0, 0, 1}};
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(lists[i].size(), 1u);
    ExpectNear(lists[i][0], expected[i], 1e-6f);
  }
}

TEST(GridDerivatives, MatchCentralDifferencesOfTheExplicitMotion) {
  std::mt19937 random(63);
  std::uniform_real_distribution<float> angle(-2.5f, 2.5f), shift(-10.0f, 10.0f);
  const std::vector<glm::vec3> points = {glm::vec3(1, 2, 3), glm::vec3(-40, 15, 7),
                                         glm::vec3(0.5f, -60, 22)};
  for (int trial = 0; trial < 10; ++trial) {
    std::array<float, 6> p = {angle(random), angle(random), angle(random),
                              shift(random), shift(random), shift(random)};
    const auto lists = getGridDerivatives(points, Params(p));
    ASSERT_EQ(lists.size(), 6u);
    // The reference motion is computed in double, so the difference quotient with h = 1e-6 is not
    // swamped by float rounding.
    auto moved = [&](const std::array<double, 6>& q, glm::vec3 x) {
      const Rotation r = ExplicitRotation(q[0], q[1], q[2]);
      std::array<double, 3> out;
      for (int i = 0; i < 3; ++i) out[i] = r[i][0] * x.x + r[i][1] * x.y + r[i][2] * x.z + q[3 + i];
      return out;
    };
    const double h = 1e-6;
    for (int k = 0; k < 6; ++k)
      for (std::size_t n = 0; n < points.size(); ++n) {
        std::array<double, 6> hi, lo;
        for (int i = 0; i < 6; ++i) hi[i] = lo[i] = p[i];
        hi[k] += h;
        lo[k] -= h;
        const auto a = moved(hi, points[n]), b = moved(lo, points[n]);
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(lists[k][n][i], (a[i] - b[i]) / (2 * h), 1e-4 * (1 + glm::length(points[n])))
              << "parameter " << k << " point " << n << " component " << i;
      }
  }
}

// ---- Sampling -----------------------------------------------------------------------------

TEST(GridSampling, OwnGridReturnsTheVoxelsInStorageOrder) {
  const glm::ivec3 dims(4, 3, 5);
  const glm::vec3 fov(8.0f, 9.0f, 5.0f);
  const MRVolume<float> volume = RandomMRVolume(dims, fov, 64);
  const std::vector<glm::vec3> grid = getGrid3D(dims, fov);
  // On the volume's own grid every point falls on a voxel centre, so both interpolants return the
  // stored values in storage order.
  const std::vector<float> linear = evaluateGridLinear3D(volume, grid);
  const std::vector<float> spline = evaluateGridSpline3D(volume, grid);
  const auto splineAndGrad = evaluateGridSplineAndGrad3D(volume, grid);
  ASSERT_EQ(linear.size(), volume.size());
  ASSERT_EQ(splineAndGrad.size(), 4u);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    EXPECT_NEAR(linear[i], volume[static_cast<int>(i)], 1e-5f) << i;
    EXPECT_NEAR(spline[i], volume[static_cast<int>(i)], 1e-4f) << i;
    // The value row of the spline-and-gradient form equals the plain spline exactly.
    EXPECT_EQ(splineAndGrad[0][i], spline[i]) << i;
  }
  // The linear gradient form: interior voxel centres give the value, border ones 0.
  const auto linearAndGrad = evaluateGridLinearAndGrad3D(volume, grid);
  ASSERT_EQ(linearAndGrad.size(), 4u);
  for (int z = 0; z < dims.z; ++z)
    for (int y = 0; y < dims.y; ++y)
      for (int x = 0; x < dims.x; ++x) {
        // Storage order is x fastest, then y, then z, matching the grid's point order.
        const int i = (z * dims.y + y) * dims.x + x;
        const bool interior =
            x > 0 && y > 0 && z > 0 && x < dims.x - 1 && y < dims.y - 1 && z < dims.z - 1;
        // A voxel is interior only when it has a voxel on both sides along all three axes. For 4 x
        // 3 x 5 that leaves x in 1..2, y = 1 and z in 1..3: six voxels.
        EXPECT_NEAR(linearAndGrad[0][i], interior ? volume[i] : 0.0f, 1e-4f) << i;
      }
}

TEST(GridSampling, SplineGradientMatchesDifferencesOfTheSampledSpline) {
  const glm::ivec3 dims(6, 5, 4);
  const glm::vec3 fov(12.0f, 15.0f, 4.0f);  // voxels of 2, 3 and 1 mm
  const MRVolume<float> volume = RandomMRVolume(dims, fov, 65);
  std::mt19937 random(66);
  std::vector<glm::vec3> points;
  for (int i = 0; i < 30; ++i) {
    glm::vec3 p;
    // Points stay within 40 percent of the field of view from the centre, so the 0.01 mm steps
    // either way stay inside the field of view.
    for (int a = 0; a < 3; ++a)
      p[a] = std::uniform_real_distribution<float>(-0.4f, 0.4f)(random) * fov[a];
    points.push_back(p);
  }
  const auto withGradient = evaluateGridSplineAndGrad3D(volume, points);
  // The voxel size is (2, 3, 1) mm, used to turn the millimetre slope into a slope per voxel
  // index.
  const glm::vec3 size = fov / glm::vec3(dims);
  const float h = 1e-2f;  // mm
  for (int axis = 0; axis < 3; ++axis) {
    std::vector<glm::vec3> hi = points, lo = points;
    for (std::size_t i = 0; i < points.size(); ++i) {
      hi[i][axis] += h;
      lo[i][axis] -= h;
    }
    const std::vector<float> a = evaluateGridSpline3D(volume, hi),
                             b = evaluateGridSpline3D(volume, lo);
    for (std::size_t i = 0; i < points.size(); ++i) {
      // Per voxel index: the millimetre slope times the voxel size.
      const double difference = (a[i] - b[i]) / (2.0 * h) * size[axis];
      // The difference of two spline samples only approximates the slope, so the tolerance is 0.05
      // plus 1 percent of it.
      EXPECT_NEAR(withGradient[1 + axis][i], difference, 0.05 + 0.01 * std::fabs(difference))
          << "axis " << axis << " point " << i;
    }
  }
}

TEST(GridSampling, ListFormsAndFunctionValuesAgreeWithTheSingleVolumeForms) {
  const glm::ivec3 dims(4, 4, 3);
  const glm::vec3 fov(8.0f, 8.0f, 6.0f);
  const std::vector<MRVolume<float>> volumes = {RandomMRVolume(dims, fov, 67),
                                                RandomMRVolume(dims, fov, 68)};
  const std::vector<glm::vec3> points = {glm::vec3(0.3f, -1.2f, 0.5f),
                                         glm::vec3(2.2f, 1.0f, -1.7f)};
  // Each single-volume sampler is paired with its list form and its gradient form through the
  // function-pointer types, so one loop checks both interpolants.
  const struct {
    const char* name;
    GridEvaluator one;
    GridListEvaluator all;
    GridGradientEvaluator gradient;
  } families[] = {
      {"linear", evaluateGridLinear3D, evaluateAllGridLinear3D, evaluateGridLinearAndGrad3D},
      {"spline", evaluateGridSpline3D, evaluateAllGridSpline3D, evaluateGridSplineAndGrad3D},
  };
  for (const auto& family : families) {
    SCOPED_TRACE(family.name);
    const auto all = family.all(volumes, points);
    ASSERT_EQ(all.size(), 2u);
    for (int v = 0; v < 2; ++v) {
      const std::vector<float> one = family.one(volumes[v], points);
      // The list form must give exactly the single-volume result for each volume, in the volumes'
      // order.
      EXPECT_EQ(all[v], one);
      // The gradient forms compute their values on their own (the linear one in double).
      const std::vector<float> withGradient = family.gradient(volumes[v], points)[0];
      ASSERT_EQ(withGradient.size(), one.size());
      for (std::size_t i = 0; i < one.size(); ++i) EXPECT_NEAR(withGradient[i], one[i], 1e-4f);
    }
    // Two different random volumes guard against a list form that repeats one volume's values.
    EXPECT_NE(all[0], all[1]);
  }
}

TEST(GridSampling, BackgroundPointsAreRemovedInOrder) {
  const glm::ivec3 dims(4, 4, 4);
  const glm::vec3 fov(8.0f, 8.0f, 8.0f);
  const MRVolume<float> zeros(Volume<float>(dims, 0.0f), fov);
  const MRVolume<float> ones(Volume<float>(dims, 1.0f), fov);
  // Grids of other resolutions over the same field of view put points between voxel centres, not
  // just on them.
  for (glm::ivec3 gridDims : {glm::ivec3(4, 4, 4), glm::ivec3(7, 3, 5), glm::ivec3(16, 16, 2)}) {
    std::vector<glm::vec3> points = getGrid3D(gridDims, fov);
    const std::vector<glm::vec3> all = points;
    removeBackgroundGridPoints(points, ones);
    // A mask of ones removes nothing and a mask of zeros removes everything, whatever the grid.
    EXPECT_EQ(points, all);
    removeBackgroundGridPoints(points, zeros);
    EXPECT_TRUE(points.empty());
  }
  // A mask with some zero voxels (and a NaN, which counts as not 0) keeps exactly its other
  // voxel centres, in order.
  Volume<float> partial(dims, 1.0f);
  partial[5] = 0.0f;
  partial[17] = 0.0f;
  partial[30] = std::numeric_limits<float>::quiet_NaN();
  std::vector<glm::vec3> points = getGrid3D(dims, fov);
  const std::vector<glm::vec3> all = points;
  removeBackgroundGridPoints(points, MRVolume<float>(partial, fov));
  std::vector<glm::vec3> expected;
  // The expected result is all 64 centres except indices 5 and 17, in their original order.
  for (int i = 0; i < static_cast<int>(all.size()); ++i)
    if (i != 5 && i != 17) expected.push_back(all[i]);
  EXPECT_EQ(points, expected);
}

}  // namespace
