/*
 * Builds grids of voxel-centre positions in millimetres, moves them by rigid transforms, and
 * samples volumes at them by trilinear or cubic B-spline interpolation, with derivatives on
 * request. A rigid transform is six parameters: three angles in radians, then three translations.
 * They are stored in a glm::mat4 with its own layout: m[c][r] holds rotation entry R(r, c) for r,
 * c < 3, and elements 3, 7 and 11 hold the translation, so glm's own matrix-vector product does
 * not apply it. getTransformedGrid3D and composeRigidTrfMatrices apply that layout element by
 * element.
 */
#include "gridsampling.h"

#include <cmath>
#include <cstddef>
#include <glm/matrix.hpp>

#include "bspline.h"

namespace {

constexpr float kPi = 3.1415927f;

// Element 4c + r of glm's storage.
float& element(glm::mat4& m, int e) {
  return m[e / 4][e % 4];
}

float element(const glm::mat4& m, int e) {
  return m[e / 4][e % 4];
}

// The 3 x 3 matrix whose point rule reads the rotation block of a rigid matrix's elements
// e0, e1, e2 / e4, e5, e6 / e8, e9, e10 (column c of the mat3 is e[4c], e[4c + 1], e[4c + 2]).
glm::mat3 rotationBlock(const float e[11]) {
  glm::mat3 m(1.0f);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[c][r] = e[4 * c + r];
  return m;
}

int signOf(float x) {
  // Returns -1, 0 or +1; zero and NaN both give 0, because both comparisons are false for them.
  return (x > 0.0f) - (x < 0.0f);
}

}  // namespace

std::vector<glm::vec3> getGrid3D(glm::ivec3 dims, glm::vec3 fov) {
  std::vector<glm::vec3> points;
  if (dims.x < 1 || dims.y < 1 || dims.z < 1) return points;
  // Voxel size and the centre of the first voxel. For dims.x = 4 and fov.x = 8, s = 2 and x runs
  // -3, -1, 1, 3, which millimetresToIndex maps back to 0 .. 3.
  const glm::vec3 s = fov / glm::vec3(dims);
  const glm::vec3 start = (s - fov) / 2.0f;
  points.reserve(static_cast<std::size_t>(dims.x) * dims.y * dims.z);
  // x varies fastest, the same order as the volumes' storage, so point n corresponds to voxel n.
  for (int k = 0; k < dims.z; ++k)
    for (int j = 0; j < dims.y; ++j)
      for (int i = 0; i < dims.x; ++i)
        points.emplace_back(i * s.x + start.x, j * s.y + start.y, k * s.z + start.z);
  return points;
}

std::vector<glm::vec3> getTransformedGrid3D(const std::vector<glm::vec3>& points,
                                            const glm::mat4& m) {
  const float e0 = m[0][0], e1 = m[0][1], e2 = m[0][2], e3 = m[0][3];
  const float e4 = m[1][0], e5 = m[1][1], e6 = m[1][2], e7 = m[1][3];
  const float e8 = m[2][0], e9 = m[2][1], e10 = m[2][2], e11 = m[2][3];
  std::vector<glm::vec3> moved;
  moved.reserve(points.size());
  // Row r of the rotation is e[r], e[4 + r], e[8 + r], and its translation is e[4r + 3], matching
  // what getTrfMatrix writes.
  for (const glm::vec3& p : points)
    moved.emplace_back(e0 * p.x + e4 * p.y + e8 * p.z + e3, e1 * p.x + e5 * p.y + e9 * p.z + e7,
                       e2 * p.x + e6 * p.y + e10 * p.z + e11);
  return moved;
}

std::vector<glm::vec3> getTransformedGrid3D(const std::vector<glm::vec3>& points,
                                            const glm::mat3& m) {
  const float m0 = m[0][0], m1 = m[0][1], m2 = m[0][2];
  const float m3 = m[1][0], m4 = m[1][1], m5 = m[1][2];
  const float m6 = m[2][0], m7 = m[2][1], m8 = m[2][2];
  std::vector<glm::vec3> moved;
  moved.reserve(points.size());
  // The plain product m · p, with no translation.
  for (const glm::vec3& p : points)
    moved.emplace_back(m0 * p.x + m3 * p.y + m6 * p.z, m1 * p.x + m4 * p.y + m7 * p.z,
                       m2 * p.x + m5 * p.y + m8 * p.z);
  return moved;
}

std::vector<float> evaluateGridLinear3D(const MRVolume<float>& volume,
                                        const std::vector<glm::vec3>& points) {
  std::vector<float> values(points.size(), 0.0f);
  for (std::size_t i = 0; i < points.size(); ++i)
    values[i] = volume.linear(millimetresToIndex(points[i], volume.dimensions(), volume.fov));
  return values;
}

std::vector<std::vector<float>> evaluateGridLinearAndGrad3D(const MRVolume<float>& volume,
                                                            const std::vector<glm::vec3>& points) {
  std::vector<std::vector<float>> result(4, std::vector<float>(points.size(), 0.0f));
  // result[0] .. result[3] are the value and the x, y, z derivatives, per voxel index rather than
  // per millimetre.
  evalLinearAndGrad3D(volume.data(), volume.dimensions(), points, result[0], result[1], result[2],
                      result[3], volume.fov);
  return result;
}

std::vector<float> evaluateGridSpline3D(const MRVolume<float>& volume,
                                        const std::vector<glm::vec3>& points) {
  // The coefficients are rebuilt on every call, which means a full three-axis prefilter of the
  // volume each time.
  const std::vector<double> c = computeBSplineCoeff3D(volume.data(), volume.dimensions());
  std::vector<float> values(points.size(), 0.0f);
  evalBSpline3D(c, volume.dimensions(), points, values, volume.fov);
  return values;
}

std::vector<std::vector<float>> evaluateGridSplineAndGrad3D(const MRVolume<float>& volume,
                                                            const std::vector<glm::vec3>& points) {
  const std::vector<double> c = computeBSplineCoeff3D(volume.data(), volume.dimensions());
  std::vector<std::vector<float>> result(4, std::vector<float>(points.size(), 0.0f));
  evalBSplineAndGrad3D(c, volume.dimensions(), points, result[0], result[1], result[2], result[3],
                       volume.fov);
  return result;
}

namespace {

std::vector<std::vector<float>> evaluateEach(const std::vector<MRVolume<float>>& volumes,
                                             const std::vector<glm::vec3>& points,
                                             GridEvaluator evaluate) {
  std::vector<std::vector<float>> values;
  values.reserve(volumes.size());
  // One list per volume, in the volumes' order, each holding one value per point.
  for (const MRVolume<float>& volume : volumes) values.push_back(evaluate(volume, points));
  return values;
}

}  // namespace

std::vector<std::vector<float>> evaluateAllGridLinear3D(const std::vector<MRVolume<float>>& volumes,
                                                        const std::vector<glm::vec3>& points) {
  return evaluateEach(volumes, points, evaluateGridLinear3D);
}

std::vector<std::vector<float>> evaluateAllGridSpline3D(const std::vector<MRVolume<float>>& volumes,
                                                        const std::vector<glm::vec3>& points) {
  return evaluateEach(volumes, points, evaluateGridSpline3D);
}

std::vector<std::vector<glm::vec3>> getGridDerivatives(const std::vector<glm::vec3>& points,
                                                       const Vector<float>& params) {
  std::vector<std::vector<glm::vec3>> lists;
  // Any count other than six parameters gives no lists.
  if (params.size() != 6) return lists;
  const float c0 = std::cos(params[0]), s0 = std::sin(params[0]);
  const float c1 = std::cos(params[1]), s1 = std::sin(params[1]);
  const float c2 = std::cos(params[2]), s2 = std::sin(params[2]);
  // The rotation elements e0 .. e10 of the rigid matrix differentiated by each angle (elements
  // 3 and 7, translations, are unused here).
  const float byAngle[3][11] = {
      {0, 0, 0, 0, c0 * s1 * c2 + s0 * s2, c0 * s1 * s2 - s0 * c2, c0 * c1, 0,
       -s0 * s1 * c2 + c0 * s2, -s0 * s1 * s2 - c0 * c2, -s0 * c1},
      {-s1 * c2, -s1 * s2, -c1, 0, s0 * c1 * c2, s0 * c1 * s2, -s0 * s1, 0, c0 * c1 * c2,
       c0 * c1 * s2, -c0 * s1},
      {-c1 * s2, c1 * c2, 0, 0, -s0 * s1 * s2 - c0 * c2, s0 * s1 * c2 - c0 * s2, 0, 0,
       -c0 * s1 * s2 + s0 * c2, c0 * s1 * c2 + s0 * s2, 0},
  };
  // The first three lists hold (∂R/∂angle) · p for each point. The translation does not depend on
  // an angle, so it drops out.
  for (const auto& derivative : byAngle)
    lists.push_back(getTransformedGrid3D(points, rotationBlock(derivative)));
  // A translation moves every point alike, so the derivative by translation r is the unit vector
  // along axis r at every point. The six lists follow the parameter order.
  for (int axis = 0; axis < 3; ++axis) {
    glm::vec3 unit(0.0f);
    unit[axis] = 1.0f;
    lists.emplace_back(points.size(), unit);
  }
  return lists;
}

void removeBackgroundGridPoints(std::vector<glm::vec3>& points, const MRVolume<float>& mask) {
  // A point is kept where the mask interpolates to anything but exactly 0. The compaction keeps
  // order, so values {0, 0.3, 0, 1} keep the second and fourth points.
  const std::vector<float> values = evaluateGridLinear3D(mask, points);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (values[i] != 0.0f) points[kept++] = points[i];
  points.resize(kept);
}

glm::mat4 getTrfMatrix(const Vector<float>& params) {
  glm::mat4 m(1.0f);
  if (params.size() != 6) return m;
  const float c0 = std::cos(params[0]), s0 = std::sin(params[0]);
  const float c1 = std::cos(params[1]), s1 = std::sin(params[1]);
  const float c2 = std::cos(params[2]), s2 = std::sin(params[2]);
  // With this layout R = Rz(p2) · Ry(p1) · Rx(p0); for example, column 0 is (c1 c2, c1 s2, -s1).
  // Any count other than six parameters gives the identity.
  const float e[12] = {c1 * c2,
                       c1 * s2,
                       -s1,
                       params[3],
                       s0 * s1 * c2 - c0 * s2,
                       s0 * s1 * s2 + c0 * c2,
                       s0 * c1,
                       params[4],
                       c0 * s1 * c2 + s0 * s2,
                       c0 * s1 * s2 - s0 * c2,
                       c0 * c1,
                       params[5]};
  for (int i = 0; i < 12; ++i) element(m, i) = e[i];
  return m;
}

Vector<float> getParametersFromRigidTrfMatrix(const glm::mat4& m) {
  Vector<float> p(6, 0.0f);
  // Since e2 = -sin p1, p1 comes back in [-π/2, π/2] and c = cos p1 is not negative.
  p[1] = std::asin(-element(m, 2));
  const float c = std::cos(p[1]);
  // e0 / c = cos p2; acos gives [0, π], and the sign of e1 = c1 sin p2 picks the half. For p2 =
  // -0.5, acos gives 0.5, but e1 < 0 while sin 0.5 · c > 0, so p2 becomes -0.5. A ratio not
  // strictly below 1 in size, including one made infinite or NaN by c = 0, leaves the angle at 0.
  if (std::fabs(element(m, 0) / c) < 1.0f) {
    p[2] = std::acos(element(m, 0) / c);
    if (signOf(element(m, 1)) != signOf(std::sin(p[2]) * c)) p[2] = -p[2];
  }
  // Likewise p0 is found from e10 = c0 c1 and e6 = s0 c1.
  if (std::fabs(element(m, 10) / c) < 1.0f) {
    p[0] = std::acos(element(m, 10) / c);
    if (signOf(element(m, 6)) != signOf(std::sin(p[0]) * c)) p[0] = -p[0];
  }
  p[3] = element(m, 3);
  p[4] = element(m, 7);
  p[5] = element(m, 11);
  return p;
}

Vector<float> convertTLtoInternalParameters(const Vector<float>& h) {
  Vector<float> p(6);
  for (int i = 0; i < 3; ++i) {
    // This convention lists translations first with the opposite sign and angles second in
    // degrees: (1, 2, 3, 90, 0, 0) becomes (π/2, 0, 0, -1, -2, -3).
    p[i] = h[i + 3] * kPi / 180.0f;
    p[i + 3] = -h[i];
  }
  return p;
}

Vector<float> convertInternaltoTLParameters(const Vector<float>& p) {
  Vector<float> h(6);
  for (int i = 0; i < 3; ++i) {
    // The inverse of convertTLtoInternalParameters, up to float rounding.
    h[i] = -p[i + 3];
    h[i + 3] = p[i] * 180.0f / kPi;
  }
  return h;
}

glm::mat4 getTrfMatrixTL(const Vector<float>& params) {
  return getTrfMatrix(convertTLtoInternalParameters(params));
}

float dRMS(const glm::mat4& A, const glm::mat4& B, float r) {
  // E is the identity when the two transforms agree, which gives 0. With A the identity and B a
  // pure translation (3, 4, 0), E = B and the result is √(9 + 16) = 5.
  const glm::mat4 E = B * glm::inverse(A);
  auto e = [&](int i) { return element(E, i); };
  auto sq = [](float x) { return x * x; };
  const float rotation = sq(e(0) - 1.0f) + sq(e(1)) + sq(e(2)) + sq(e(4)) + sq(e(5) - 1.0f) +
                         sq(e(6)) + sq(e(8)) + sq(e(9)) + sq(e(10) - 1.0f);
  return std::sqrt(sq(e(3)) + sq(e(7)) + sq(e(11)) + 0.2f * r * r * rotation);
}

glm::mat4 composeRigidTrfMatrices(const glm::mat4& accumulated, const glm::mat4& next) {
  // R(r, c) = m[c][r] and t(r) = m[r][3]; the result keeps that layout.
  glm::mat4 result(1.0f);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      float sum = 0.0f;
      // The result's rotation is R_next · R_accumulated, so `accumulated` acts on a point first.
      for (int k = 0; k < 3; ++k) sum += next[k][r] * accumulated[c][k];
      result[c][r] = sum;
    }
    float moved = next[r][3];
    // The translation is R_next · t_accumulated + t_next; the remaining elements of result stay as
    // in the identity.
    for (int k = 0; k < 3; ++k) moved += next[k][r] * accumulated[k][3];
    result[r][3] = moved;
  }
  return result;
}
