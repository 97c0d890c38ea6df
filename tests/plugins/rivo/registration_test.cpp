// Rigid registration and affine resampling: masks, Gaussian derivatives in millimetres against
// polynomials, the gradient normalisation and the rotation of derivatives against long-double
// formulas and an independent 3 x 3 inverse, the gradient-field measure, the resampling against
// the test's own trilinear and cubic B-spline interpolation, and the recovery of known rigid
// motions of a generated textured head.
#include "registration.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimate_fixture.h"
#include "rigid_fixture.h"
#include "rivo_test_support.h"

namespace {

using Registration = EstimateTest;

MRVolume<float> filled(glm::ivec3 dims, glm::vec3 fov, float value) {
  return MRVolume<float>(Volume<float>(dims, value), fov);
}

// A volume whose voxel (i, j, k) holds f(x, y, z) at its centre in millimetres (about 0).
template <class Function>
MRVolume<float> sampled(glm::ivec3 dims, glm::vec3 fov, Function f) {
  MRVolume<float> vol(Volume<float>(dims), fov);
  const glm::vec3 s = fov / glm::vec3(dims);
  for (int k = 0; k < dims.z; ++k)
    for (int j = 0; j < dims.y; ++j)
      for (int i = 0; i < dims.x; ++i)
        vol.at(i, j, k) =
            static_cast<float>(f((i + 0.5) * s.x - fov.x / 2.0, (j + 0.5) * s.y - fov.y / 2.0,
                                 (k + 0.5) * s.z - fov.z / 2.0));
  return vol;
}

// A general invertible 3 x 3 block (not a rotation, so that its inverse differs from its
// transpose) and a translation, in the rigid layout: R(r, c) = m[c][r], t(r) = m[r][3].
glm::mat4 layoutMatrix(const Matrix3& block, glm::vec3 t) {
  glm::mat4 m(1.0f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[c][r] = static_cast<float>(block[r][c]);
  for (int r = 0; r < 3; ++r) m[r][3] = t[r];
  return m;
}

const Matrix3 kSkewed = {{{0.9L, 0.2L, -0.1L}, {-0.15L, 1.1L, 0.05L}, {0.3L, -0.2L, 0.8L}}};

// The inverse of a 3 x 3 matrix by its adjugate, in long double.
Matrix3 inverse3(const Matrix3& a) {
  const auto cof = [&](int r, int c) {
    const int r0 = (r + 1) % 3, r1 = (r + 2) % 3, c0 = (c + 1) % 3, c1 = (c + 2) % 3;
    return a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0];
  };
  const long double det = a[0][0] * cof(0, 0) + a[0][1] * cof(0, 1) + a[0][2] * cof(0, 2);
  Matrix3 inv{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) inv[r][c] = cof(c, r) / det;
  return inv;
}

Vector<float> rigid(std::array<float, 6> values) {
  Vector<float> p(6);
  for (int i = 0; i < 6; ++i) p[i] = values[i];
  return p;
}

// ---- Masks and derivatives ----------------------------------------------------------------

TEST_F(Registration, MaskOfUniformVolumesAndOfASlab) {
  const glm::ivec3 dims(10, 9, 8);
  const glm::vec3 fov(20.0f, 18.0f, 24.0f);
  struct Case {
    float value;
    float expected;
  };
  // Strictly above the threshold counts: 75 itself is background.
  for (const Case c : {Case{100.0f, 1.0f}, Case{50.0f, 0.0f}, Case{75.0f, 0.0f}}) {
    SCOPED_TRACE(c.value);
    const MRVolume<float> mask = getMask(filled(dims, fov, c.value), 75, 0.1f);
    ASSERT_EQ(mask.dimensions(), dims);
    EXPECT_EQ(mask.fov, fov);
    for (std::int64_t i = 0; i < mask.size(); ++i) ASSERT_EQ(mask[i], c.expected) << i;
  }
  // A bright slab x = 10 .. 19 across a dark 1 mm volume: smoothed over 3 mm its indicator is
  // Phi((5 - u) / 3) - Phi((-5 - u) / 3) at u mm from its middle plane, above one half exactly
  // on the slab and above 0.1 up to 3.84 mm beyond its faces.
  MRVolume<float> vol = filled(glm::ivec3(30, 12, 10), glm::vec3(30.0f, 12.0f, 10.0f), 0.0f);
  for (int z = 0; z < 10; ++z)
    for (int y = 0; y < 12; ++y)
      for (int x = 10; x < 20; ++x) vol.at(x, y, z) = 200.0f;
  const MRVolume<float> low = getMask(vol, 75, 0.1f);
  const MRVolume<float> high = getMask(vol, 75, 0.5f);
  for (int z = 0; z < 10; ++z)
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 30; ++x) {
        ASSERT_EQ(low.at(x, y, z), (x >= 6 && x <= 23) ? 1.0f : 0.0f) << x;
        ASSERT_EQ(high.at(x, y, z), (x >= 10 && x <= 19) ? 1.0f : 0.0f) << x;
      }
}

TEST_F(Registration, ApplyMaskZeroesTheBackground) {
  MRVolume<float> a = filled(glm::ivec3(3, 2, 2), glm::vec3(3.0f), 7.0f);
  MRVolume<float> mask = filled(glm::ivec3(3, 2, 2), glm::vec3(3.0f), 1.0f);
  mask[1] = 0.0f;
  mask[10] = 0.0f;
  std::vector<MRVolume<float>> both = {a, a};
  applyMask(a, mask);
  applyMask(both, mask);
  for (std::int64_t i = 0; i < a.size(); ++i) {
    const float expected = (i == 1 || i == 10) ? 0.0f : 7.0f;
    EXPECT_EQ(a[i], expected);
    EXPECT_EQ(both[0][i], expected);
    EXPECT_EQ(both[1][i], expected);
  }
}

TEST_F(Registration, ScaleFactorIsTheVoxelSizeToTheOrder) {
  const MRVolume<float> vol = filled(glm::ivec3(4, 5, 6), glm::vec3(8.0f, 5.0f, 18.0f), 0.0f);
  EXPECT_EQ(getScaleFactor(vol, glm::ivec3(0, 0, 0)), 1.0f);
  EXPECT_EQ(getScaleFactor(vol, glm::ivec3(1, 0, 0)), 2.0f);
  EXPECT_EQ(getScaleFactor(vol, glm::ivec3(1, 0, 2)), 18.0f);
  EXPECT_EQ(getScaleFactor(vol, glm::ivec3(0, 1, 1)), 3.0f);
  EXPECT_EQ(getScaleFactor(vol, glm::ivec3(2, 0, 0)), 4.0f);
}

// Polynomials whose Gaussian derivatives are known in the interior: a Gaussian leaves a
// polynomial's first and second derivatives of degree up to two unchanged.
TEST_F(Registration, GaussianDerivativesInMillimetresOfPolynomials) {
  // Edge case: 2 mm voxels rising 1 per mm along x give 2 per index, times the voxel size.
  const glm::ivec3 dims(24, 20, 22);
  const glm::vec3 fov(48.0f, 40.0f, 44.0f);
  MRVolume<float> ramp = sampled(dims, fov, [](double x, double, double) { return x; });
  gaussConvolveData(ramp, glm::ivec3(1, 0, 0), glm::dvec3(2.0, 2.0, 2.0));
  for (int z = 8; z < 14; ++z)
    for (int y = 8; y < 12; ++y)
      for (int x = 8; x < 16; ++x) EXPECT_NEAR(ramp.at(x, y, z), 4.0f, 1e-3f);

  // Anisotropic voxels (1, 1.5, 2 mm): v = x + 2y + 3z + x^2 + 3xy + 5z^2 (in mm). Per index the
  // derivatives are the per-mm ones times s (first) or s_a s_b (second); then the result is
  // multiplied again by the voxel sizes, so each is the per-mm value times s^2 or (s_a s_b)^2.
  const glm::ivec3 n(26, 24, 22);
  const glm::vec3 s(1.0f, 1.5f, 2.0f);
  const MRVolume<float> poly = sampled(n, s * glm::vec3(n), [](double x, double y, double z) {
    return x + 2 * y + 3 * z + x * x + 3 * x * y + 5 * z * z;
  });
  const std::vector<MRVolume<float>> first = getFirstOrderDerivatives(poly, glm::dvec3(2.0));
  const std::vector<MRVolume<float>> second = getSecondOrderDerivatives(poly, glm::dvec3(2.0));
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 6u);
  const glm::vec3 fov2 = s * glm::vec3(n);
  for (const auto& d : first) EXPECT_EQ(d.fov, fov2);
  for (int k = 9; k < 13; ++k)
    for (int j = 10; j < 14; ++j)
      for (int i = 11; i < 15; ++i) {
        const double x = (i + 0.5) * s.x - fov2.x / 2, y = (j + 0.5) * s.y - fov2.y / 2,
                     z = (k + 0.5) * s.z - fov2.z / 2;
        const double mm[3] = {1 + 2 * x + 3 * y, 2 + 3 * x, 3 + 10 * z};
        for (int a = 0; a < 3; ++a) {
          const double expected = mm[a] * s[a] * s[a];
          EXPECT_NEAR(first[a].at(i, j, k), expected, 2e-3 * std::max(1.0, std::fabs(expected)))
              << a;
        }
        // xx, xy, xz, yy, yz, zz per mm: 2, 3, 0, 0, 0, 10.
        const double hessian[6] = {2, 3, 0, 0, 0, 10};
        const int axes[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
        for (int h = 0; h < 6; ++h) {
          const double scale = s[axes[h][0]] * s[axes[h][1]];
          const double expected = hessian[h] * scale * scale;
          EXPECT_NEAR(second[h].at(i, j, k), expected, 5e-3 * std::max(1.0, std::fabs(expected)))
              << h;
        }
      }
}

TEST_F(Registration, SmoothingIsUnscaledAndCopiesLeaveTheInputAlone) {
  const MRVolume<float> constant = filled(glm::ivec3(8, 9, 10), glm::vec3(16, 18, 30), 5.0f);
  const MRVolume<float> smoothed =
      getGaussConvolvedData(constant, glm::ivec3(0, 0, 0), glm::dvec3(3.0, 3.0, 3.0));
  EXPECT_EQ(smoothed.fov, constant.fov);
  for (std::int64_t i = 0; i < smoothed.size(); ++i) {
    EXPECT_NEAR(smoothed[i], 5.0f, 1e-4f);
    EXPECT_EQ(constant[i], 5.0f);
  }
}

// ---- Gradient normalisation -----------------------------------------------------------------

TEST(RegistrationGradients, MagnitudeAndNormalisationAgainstTheFormula) {
  std::mt19937 random(5);
  const glm::ivec3 dims(5, 4, 3);
  std::vector<MRVolume<float>> derivs;
  for (int a = 0; a < 3; ++a) derivs.emplace_back(randomVolume(dims, random), glm::vec3(1.0f));
  // Two voxels without any gradient stay out of the mean.
  for (int a = 0; a < 3; ++a) derivs[a][7] = derivs[a][20] = 0.0f;
  std::vector<MRVolume<float>> others = {MRVolume<float>(randomVolume(dims, random), glm::vec3(1))};
  const std::vector<MRVolume<float>> before = derivs;
  const MRVolume<float> otherBefore = others[0];
  const float eta = 0.3f;

  const std::vector<float> g = getGradientMagnitude(derivs);
  const std::vector<float> factor = getNormalizedGradientMagnitude(derivs, eta);
  ASSERT_EQ(g.size(), 60u);
  ASSERT_EQ(factor.size(), 60u);
  long double sum = 0;
  int count = 0;
  std::vector<long double> length(60);
  for (int i = 0; i < 60; ++i) {
    length[i] = std::sqrt((long double)before[0][i] * before[0][i] +
                          (long double)before[1][i] * before[1][i] +
                          (long double)before[2][i] * before[2][i]);
    EXPECT_NEAR(g[i], length[i], 1e-5 * (1 + length[i]));
    if (length[i] > 0) sum += length[i], ++count;
  }
  EXPECT_EQ(count, 58);
  const long double eps = eta * sum / count;
  normalizeDerivatives(derivs, eta, others);
  for (int i = 0; i < 60; ++i) {
    const long double n = 1.0L / std::sqrt(length[i] * length[i] + eps * eps);
    EXPECT_NEAR(factor[i], n, 1e-5 * n);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(derivs[a][i], before[a][i] * n, 1e-5);
    EXPECT_NEAR(others[0][i], otherBefore[i] * n, 1e-5);
    // A normalised gradient field is shorter than 1.
    EXPECT_LT(std::sqrt(derivs[0][i] * derivs[0][i] + derivs[1][i] * derivs[1][i] +
                        derivs[2][i] * derivs[2][i]),
              1.0f);
  }
}

TEST(RegistrationGradients, AFlatImageNormalisesToZeroNotToUndefined) {
  std::vector<MRVolume<float>> derivs(3, filled(glm::ivec3(3, 3, 3), glm::vec3(3.0f), 0.0f));
  for (float v : getNormalizedGradientMagnitude(derivs, 0.1f)) EXPECT_EQ(v, 0.0f);
  normalizeDerivatives(derivs, 0.1f);
  for (const auto& d : derivs)
    for (std::int64_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i], 0.0f);
}

// ---- Rotation of derivatives ----------------------------------------------------------------

TEST(RegistrationRotations, DerivativesMultipliedByTheInverseBlock) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(-5.0f, 5.0f);
  // A rotation (inverse = transpose) and a skewed block (inverse differs from the transpose).
  const Matrix3 blocks[2] = {rotation(0.3L, -0.5L, 1.1L), kSkewed};
  for (const Matrix3& block : blocks) {
    const glm::mat4 M = layoutMatrix(block, glm::vec3(4.0f, -2.0f, 7.0f));
    // The block as stored in float, inverted independently.
    Matrix3 stored{};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) stored[r][c] = M[c][r];
    const Matrix3 rinv = inverse3(stored);

    const glm::ivec3 dims(4, 3, 2);
    std::vector<MRVolume<float>> vols;
    for (int a = 0; a < 3; ++a)
      vols.emplace_back(randomVolume(dims, random), glm::vec3(8.0f, 3.0f, 5.0f));
    const std::vector<MRVolume<float>> rotatedVolumes = getRotatedFirstOrderDerivatives(vols, M);
    ASSERT_EQ(rotatedVolumes.size(), 3u);
    std::vector<std::vector<float>> lists(3);
    for (int a = 0; a < 3; ++a) lists[a].assign(vols[a].data(), vols[a].data() + vols[a].size());
    rotateFirstOrderDerivatives(lists, M);
    for (int i = 0; i < 24; ++i)
      for (int r = 0; r < 3; ++r) {
        long double expected = 0;
        for (int c = 0; c < 3; ++c) expected += rinv[r][c] * vols[c][i];
        EXPECT_NEAR(rotatedVolumes[r][i], expected, 1e-5);
        EXPECT_NEAR(lists[r][i], expected, 1e-5);
        EXPECT_EQ(rotatedVolumes[r].dimensions(), dims);
        EXPECT_EQ(rotatedVolumes[r].fov, vols[0].fov);
      }

    // Second order: six lists of a symmetric H per point into the nine of Rinv H.
    std::vector<std::vector<float>> six(6, std::vector<float>(5));
    for (auto& list : six)
      for (float& v : list) v = value(random);
    const std::vector<std::vector<float>> nine = getRotatedSecondOrderDerivatives(six, M);
    ASSERT_EQ(nine.size(), 9u);
    for (int p = 0; p < 5; ++p) {
      const long double H[3][3] = {{six[0][p], six[1][p], six[2][p]},
                                   {six[1][p], six[3][p], six[4][p]},
                                   {six[2][p], six[4][p], six[5][p]}};
      for (int j = 0; j < 3; ++j)
        for (int r = 0; r < 3; ++r) {
          long double expected = 0;
          for (int c = 0; c < 3; ++c) expected += rinv[r][c] * H[c][j];
          ASSERT_EQ(nine[3 * j + r].size(), 5u);
          EXPECT_NEAR(nine[3 * j + r][p], expected, 1e-5) << j << " " << r;
        }
    }
  }
}

TEST(RegistrationRotations, ListCountsAreChecked) {
  const glm::mat4 M(1.0f);
  const std::vector<MRVolume<float>> two(2, filled(glm::ivec3(2, 2, 2), glm::vec3(2.0f), 1.0f));
  std::vector<std::vector<float>> four(4, std::vector<float>(3, 1.0f));
  EXPECT_EQ(logicErrorText([&] { getRotatedFirstOrderDerivatives(two, M); }),
            "assertion failure (src/registration:139): vol.size() == 3");
  EXPECT_EQ(logicErrorText([&] { rotateFirstOrderDerivatives(four, M); }),
            "assertion failure (src/registration:147): vec.size() == 3");
  EXPECT_EQ(logicErrorText([&] { getRotatedSecondOrderDerivatives(four, M); }),
            "assertion failure (src/registration:153): vec.size() == 6");
}

// ---- The gradient-field measure and sampling with millimetre derivatives ----------------------

TEST(RegistrationMeasure, NgfValueAveragesThePositiveLengthsOverAllVectors) {
  EXPECT_FLOAT_EQ(NGFvalue({{3, 4, 0}, {0, 0, 0}, {0, 0, 2}}), 10.5f);
  EXPECT_FLOAT_EQ(NGFvalue({{1, 2, 2}}), 3.0f);
  EXPECT_EQ(NGFvalue({}), 0.0f);
  EXPECT_EQ(NGFvalue({{0, 0, 0}, {0, 0, 0}}), 0.0f);
}

TEST(RegistrationSampling, DerivativesComeScaledByTheVoxelSizes) {
  // v = 3 x + 2 y − z in voxel indices; 2 x 0.5 x 4 mm voxels.
  const glm::ivec3 dims(6, 6, 6);
  const glm::vec3 fov(12.0f, 3.0f, 24.0f);
  MRVolume<float> vol(Volume<float>(dims), fov);
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i) vol.at(i, j, k) = 3.0f * i + 2.0f * j - 1.0f * k;
  const MRVolume<float> second(vol * 2.0f, fov);
  // Points strictly inside, between voxel centres.
  const std::vector<glm::vec3> points = {{0.3f, -0.2f, 1.0f}, {-2.1f, 0.4f, -3.3f}};
  const float size[3] = {2.0f, 0.5f, 4.0f};
  for (GridGradientEvaluator evaluator :
       {evaluateGridLinearAndGrad3D, evaluateGridSplineAndGrad3D}) {
    const auto r = getEvalGridAndGrad(vol, points, evaluator);
    const auto raw = evaluator(vol, points);
    ASSERT_EQ(r.size(), 4u);
    for (std::size_t p = 0; p < points.size(); ++p) {
      EXPECT_EQ(r[0][p], raw[0][p]);
      for (int a = 0; a < 3; ++a) EXPECT_EQ(r[a + 1][p], raw[a + 1][p] * size[a]);
    }
    std::vector<std::vector<float>> values = {{1.0f}}, grads = {{1.0f}};
    getDerivativesFromEvalGridAndGrad({vol, second}, points, evaluator, values, grads);
    ASSERT_EQ(values.size(), 2u);
    ASSERT_EQ(grads.size(), 6u);
    const auto r2 = getEvalGridAndGrad(second, points, evaluator);
    for (std::size_t p = 0; p < points.size(); ++p) {
      EXPECT_EQ(values[0][p], r[0][p]);
      EXPECT_EQ(values[1][p], r2[0][p]);
      for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(grads[j][p], r[j + 1][p]);
        EXPECT_EQ(grads[3 + j][p], r2[j + 1][p]);
      }
    }
  }
  // Trilinear interpolation follows the plane exactly: per index (3, 2, -1), per mm of this
  // scaling (6, 1, -4).
  const auto linear = getEvalGridAndGrad(vol, points, evaluateGridLinearAndGrad3D);
  const float slope[3] = {6.0f, 1.0f, -4.0f};
  for (std::size_t p = 0; p < points.size(); ++p)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(linear[j + 1][p], slope[j], 1e-4f);
}

// ---- Resampling -----------------------------------------------------------------------------

TEST(RegistrationResampling, IdentityReproducesTheVolume) {
  std::mt19937 random(3);
  const MRVolume<float> vol(randomVolume(glm::ivec3(7, 6, 5), random, 0.0, 100.0),
                            glm::vec3(14.0f, 9.0f, 15.0f));
  const MRVolume<float> linear = affineLinear(vol, glm::mat4(1.0f));
  const MRVolume<float> spline = affineSpline(vol, rigid({0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(linear.dimensions(), vol.dimensions());
  ASSERT_EQ(spline.dimensions(), vol.dimensions());
  EXPECT_EQ(linear.fov, vol.fov);
  EXPECT_EQ(spline.fov, vol.fov);
  EXPECT_TRUE(static_cast<const Volume<float>&>(linear) == vol);
  for (std::int64_t i = 0; i < vol.size(); ++i) EXPECT_NEAR(spline[i], vol[i], 2e-4f) << i;
}

TEST(RegistrationResampling, AtTheMovedVoxelCentresAgainstTheTestsInterpolation) {
  std::mt19937 random(8);
  const MRVolume<float> vol(randomVolume(glm::ivec3(9, 8, 7), random, 0.0, 100.0),
                            glm::vec3(18.0f, 12.0f, 21.0f));
  const ReferenceSpline spline(vol);
  struct Case {
    Matrix3 block;
    glm::vec3 t;
    bool viaParameters;
  };
  const std::array<float, 6> params = {0.2f, -0.15f, 0.3f, 1.5f, -2.0f, 2.5f};
  const Case cases[] = {
      {kSkewed, glm::vec3(1.0f, -0.5f, 2.0f), false},
      {rotation(params[0], params[1], params[2]), glm::vec3(params[3], params[4], params[5]), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viaParameters);
    const MRVolume<float> linear = c.viaParameters ? affineLinear(vol, rigid(params))
                                                   : affineLinear(vol, layoutMatrix(c.block, c.t));
    const MRVolume<float> cubic = c.viaParameters ? affineSpline(vol, rigid(params))
                                                  : affineSpline(vol, layoutMatrix(c.block, c.t));
    int outside = 0;
    for (int k = 0; k < 7; ++k)
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 9; ++i) {
          const auto q = movedIndex(vol, c.block, c.t, i, j, k);
          EXPECT_NEAR(linear.at(i, j, k), trilinearReference(vol, q[0], q[1], q[2]), 5e-3)
              << i << " " << j << " " << k;
          EXPECT_NEAR(cubic.at(i, j, k), spline.at(q[0], q[1], q[2]), 5e-3)
              << i << " " << j << " " << k;
          if (q[0] < -1 || q[1] < -1 || q[2] < -1) ++outside;
        }
    // The motion is large enough to move some centres out of the volume.
    EXPECT_GT(outside, 0);
  }
}

}  // namespace

namespace {

// ---- Recovery of known rigid motions ----------------------------------------------------------

struct Recovery {
  int steps;
  long double rotationError;     // degrees, the largest of the three
  long double translationError;  // mm, the largest of the three
};

Recovery errors(int steps, const Vector<float>& found, const std::array<float, 6>& truth) {
  Recovery r{steps, 0, 0};
  for (int a = 0; a < 3; ++a) {
    r.rotationError =
        std::max(r.rotationError, std::fabs(found[a] - (long double)truth[a]) / kDegree);
    r.translationError =
        std::max(r.translationError, std::fabs(found[a + 3] - (long double)truth[a + 3]));
  }
  return r;
}

// A rotation of 2 to 2.6 degrees about every axis with a translation of about a voxel.
const std::array<float, 6> kMotion = {0.035f, -0.025f, 0.045f, 1.2f, -0.9f, 0.7f};
const glm::ivec3 kHeadDims(24, 24, 20);
// Finer than the voxels, so that the sample points fall between voxel centres.
const glm::ivec3 kGridDims(37, 37, 31);

struct Combination {
  int interpolation, derivatives;
};
const Combination kCombinations[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

TEST_F(Registration, AVolumeAgainstItselfTakesOneZeroStep) {
  const MRVolume<float> vol = head(kHeadDims, glm::vec3(2.0f));
  for (const Combination c : kCombinations) {
    SCOPED_TRACE(c.interpolation * 10 + c.derivatives);
    Vector<float> p(6, 0.0f);
    EXPECT_EQ(registrationSSD(vol, vol, glm::ivec3(17, 17, 15), 2.0, p, log(), c.interpolation,
                              c.derivatives),
              1);
    // With Gaussian derivatives both sides are sampled by the same evaluator, so the residuals
    // and the step are exactly 0; the interpolator's gradient form samples its values by its own
    // rounding.
    for (int i = 0; i < 6; ++i)
      if (c.derivatives == GaussianDerivatives)
        EXPECT_EQ(p[i], 0.0f);
      else
        EXPECT_NEAR(p[i], 0.0f, 1e-7f);
  }
  // Neither registration writes to its log.
  EXPECT_TRUE(logLines().empty());
}

TEST_F(Registration, SquaredDifferencesRecoverAKnownRigidMotion) {
  const MRVolume<float> moving = head(kHeadDims, glm::vec3(2.0f));
  const MRVolume<float> fixed = moved(moving, kMotion);
  for (const Combination c : kCombinations) {
    SCOPED_TRACE(c.interpolation * 10 + c.derivatives);
    Vector<float> p(6, 0.0f);
    const int steps =
        registrationSSD(fixed, moving, kGridDims, 2.0, p, log(), c.interpolation, c.derivatives);
    const Recovery r = errors(steps, p, kMotion);
    // Measured: at most 0.12 degrees and 0.018 mm (of 2 mm voxels), in 13 to 15 steps.
    EXPECT_LT(r.rotationError, 0.3L);
    EXPECT_LT(r.translationError, 0.05L);
    EXPECT_GE(steps, 2);
    EXPECT_LT(steps, 40);
  }
}

// The stop threshold is absolute, in squared intensity: the same pair at a fifth of the
// intensity (costs 25 times smaller) stops after fewer steps and further from the motion.
TEST_F(Registration, TheStopThresholdIsInSquaredIntensityUnits) {
  const MRVolume<float> moving = head(kHeadDims, glm::vec3(2.0f));
  const MRVolume<float> fixed = moved(moving, kMotion);
  const MRVolume<float> dimMoving(moving * 0.2f, moving.fov), dimFixed(fixed * 0.2f, fixed.fov);
  Vector<float> full(6, 0.0f), dim(6, 0.0f);
  const int fullSteps = registrationSSD(fixed, moving, kGridDims, 2.0, full, log(), 1, 1);
  const int dimSteps = registrationSSD(dimFixed, dimMoving, kGridDims, 2.0, dim, log(), 1, 1);
  // Measured: 13 steps to 0.03 degrees and 0.014 mm, against 9 steps to 0.11 and 0.054.
  EXPECT_LT(dimSteps, fullSteps);
  EXPECT_GE(dimSteps, 1);
  EXPECT_GT(errors(dimSteps, dim, kMotion).translationError,
            2 * errors(fullSteps, full, kMotion).translationError);
}

// Gaussian derivatives much wider than the texture underestimate the gradient, so the
// Gauss-Newton step overshoots. Run again from where a registration stopped, the same step is
// taken and taken back when that stop came from a step that made the cost worse.
TEST_F(Registration, AStepThatMakesTheCostWorseIsTakenBack) {
  struct Case {
    float voxel;
    double sigma;
    int expectedSteps;  // -1: some, measured 3
  };
  for (const Case c : {Case{1.0f, 3.0, 0}, Case{2.0f, 10.0, -1}}) {
    SCOPED_TRACE(c.sigma);
    const MRVolume<float> moving = head(kHeadDims, glm::vec3(c.voxel));
    const MRVolume<float> fixed = moved(moving, kMotion);
    for (int interpolation : {0, 1}) {
      Vector<float> p(6, 0.0f);
      const int steps = registrationSSD(fixed, moving, kGridDims, c.sigma, p, log(), interpolation,
                                        GaussianDerivatives);
      if (c.expectedSteps == 0) {
        // The first step made it worse: nothing kept, the parameters back at exactly 0.
        EXPECT_EQ(steps, 0);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0.0f);
      } else {
        EXPECT_GE(steps, 1);
      }
      Vector<float> again = p;
      EXPECT_EQ(registrationSSD(fixed, moving, kGridDims, c.sigma, again, log(), interpolation,
                                GaussianDerivatives),
                0);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(again[i], p[i], 1e-6f * (1.0f + std::fabs(p[i])));
    }
  }
}

// The gradient-field measure as the registration forms it, at given parameters.
float ngfMeasure(const MRVolume<float>& fixed, const MRVolume<float>& moving,
                 const Vector<float>& params) {
  std::vector<glm::vec3> grid = getGrid3D(kGridDims, fixed.fov);
  removeBackgroundGridPoints(grid, getMask(fixed, 75, 0.5f));
  std::vector<MRVolume<float>> df = getFirstOrderDerivatives(fixed, glm::dvec3(2.0));
  std::vector<MRVolume<float>> dm = getFirstOrderDerivatives(moving, glm::dvec3(2.0));
  normalizeDerivatives(df, 0.1f);
  normalizeDerivatives(dm, 0.1f);
  const glm::mat4 M = getTrfMatrix(params);
  const auto f = evaluateAllGridSpline3D(df, grid);
  auto m = evaluateAllGridSpline3D(dm, getTransformedGrid3D(grid, M));
  rotateFirstOrderDerivatives(m, M);
  std::vector<glm::vec3> w;
  for (std::size_t p = 0; p < grid.size(); ++p)
    w.push_back(
        glm::cross(glm::vec3(f[0][p], f[1][p], f[2][p]), glm::vec3(m[0][p], m[1][p], m[2][p])));
  return NGFvalue(w);
}

TEST_F(Registration, GradientFieldsLowerTheirMeasureAndMoveTowardsTheMotion) {
  const MRVolume<float> moving = head(kHeadDims, glm::vec3(2.0f));
  const MRVolume<float> fixed = moved(moving, kMotion);
  const Vector<float> start(6, 0.0f);
  const Recovery before = errors(0, start, kMotion);
  const float startMeasure = ngfMeasure(fixed, moving, start);
  for (const Combination c : kCombinations) {
    SCOPED_TRACE(c.interpolation * 10 + c.derivatives);
    Vector<float> p = start;
    const int steps = registrationNGF(fixed, moving, kGridDims, 2.0, 0.1f, p, log(),
                                      c.interpolation, c.derivatives);
    const Recovery r = errors(steps, p, kMotion);
    EXPECT_GE(steps, 1);
    // Measured: within 0.21 degrees and 0.01 mm of the motion, from 2.6 degrees and 1.2 mm.
    EXPECT_LT(r.rotationError, 0.25L * before.rotationError);
    EXPECT_LT(r.translationError, 0.1L * before.translationError);
    EXPECT_LT(ngfMeasure(fixed, moving, p), 0.8f * startMeasure);
  }
  EXPECT_TRUE(logLines().empty());
}

TEST_F(Registration, ParameterCountIsChecked) {
  const MRVolume<float> vol = head(glm::ivec3(8, 8, 8), glm::vec3(2.0f));
  Vector<float> five(5, 0.0f);
  EXPECT_EQ(logicErrorText([&] { registrationSSD(vol, vol, kGridDims, 2.0, five, log(), 1, 1); }),
            "assertion failure (src/registration:170): params.size() == 6");
  EXPECT_EQ(
      logicErrorText([&] { registrationNGF(vol, vol, kGridDims, 2.0, 0.1f, five, log(), 1, 1); }),
      "assertion failure (src/registration:171): params.size() == 6");
}

TEST_F(Registration, NoForegroundEndsAfterOneZeroStep) {
  const MRVolume<float> dark = filled(glm::ivec3(8, 8, 8), glm::vec3(16.0f), 50.0f);
  Vector<float> p(6, 0.0f);
  EXPECT_EQ(registrationSSD(dark, dark, kGridDims, 2.0, p, log(), 1, 0), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0.0f);
}

}  // namespace
