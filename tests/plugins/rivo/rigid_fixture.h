// Rigid motions for the registration and motion-correction tests: explicit rotation matrices,
// the test's own cubic B-spline interpolation (dense per-line solves and the explicit basis, in
// long double) and the generator's textured head moved by a known motion with it.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "bspline_reference.h"
#include "estimate_fixture.h"
#include "volume.h"

using Matrix3 = std::array<std::array<long double, 3>, 3>;

// Rz(t2) Ry(t1) Rx(t0) of column vectors.
inline Matrix3 rotation(long double t0, long double t1, long double t2) {
  const Matrix3 rx = {
      {{1, 0, 0}, {0, std::cos(t0), -std::sin(t0)}, {0, std::sin(t0), std::cos(t0)}}};
  const Matrix3 ry = {
      {{std::cos(t1), 0, std::sin(t1)}, {0, 1, 0}, {-std::sin(t1), 0, std::cos(t1)}}};
  const Matrix3 rz = {
      {{std::cos(t2), -std::sin(t2), 0}, {std::sin(t2), std::cos(t2), 0}, {0, 0, 1}}};
  const auto times = [](const Matrix3& a, const Matrix3& b) {
    Matrix3 c{};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) c[r][j] += a[r][k] * b[k][j];
    return c;
  };
  return times(rz, times(ry, rx));
}

// Cubic B-spline interpolation with zero coefficients outside, from dense per-line solves and
// the explicit basis over the 64 nodes around a point, in long double.
class ReferenceSpline {
 public:
  explicit ReferenceSpline(const Volume<float>& vol) : dims_(vol.dimensions()) {
    std::vector<float> data(vol.data(), vol.data() + vol.size());
    c_ = rivotest::DenseCoefficients(data, dims_.x, dims_.y, dims_.z);
  }
  // At voxel indices.
  long double at(long double x, long double y, long double z) const {
    long double sum = 0;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y)),
              z0 = static_cast<int>(std::floor(z));
    for (int k = z0 - 1; k <= z0 + 2; ++k)
      for (int j = y0 - 1; j <= y0 + 2; ++j)
        for (int i = x0 - 1; i <= x0 + 2; ++i) {
          if (i < 0 || j < 0 || k < 0 || i >= dims_.x || j >= dims_.y || k >= dims_.z) continue;
          sum += rivotest::CubicBSpline(x - i) * rivotest::CubicBSpline(y - j) *
                 rivotest::CubicBSpline(z - k) *
                 c_[(static_cast<std::size_t>(k) * dims_.y + j) * dims_.x + i];
        }
    return sum;
  }

 private:
  glm::ivec3 dims_;
  std::vector<long double> c_;
};

// Where the voxel centre (i, j, k) of vol lands under q = B p + t, as voxel indices of vol.
inline std::array<long double, 3> movedIndex(const MRVolume<float>& vol, const Matrix3& block,
                                             glm::vec3 t, int i, int j, int k) {
  const glm::ivec3 n = vol.dimensions();
  long double s[3], p[3];
  const int ijk[3] = {i, j, k};
  for (int a = 0; a < 3; ++a) {
    s[a] = static_cast<long double>(vol.fov[a]) / n[a];
    p[a] = (ijk[a] + 0.5L) * s[a] - vol.fov[a] / 2.0L;
  }
  std::array<long double, 3> index{};
  for (int r = 0; r < 3; ++r) {
    long double q = t[r];
    for (int c = 0; c < 3; ++c) q += block[r][c] * p[c];
    index[r] = (q + vol.fov[r] / 2.0L) / s[r] - 0.5L;
  }
  return index;
}

// The generator's textured head (no distortion) on voxels of the given size.
inline MRVolume<float> head(glm::ivec3 dims, glm::vec3 voxel) {
  zr::synth::RpeSettings settings;
  settings.nx = dims.x;
  settings.ny = dims.y;
  settings.nz = dims.z;
  settings.shift = 0.0;
  settings.stretch = 0.0;
  const zr::synth::RpePair pair = zr::synth::MakeRpePair(settings);
  return MRVolume<float>(toVolume(pair.undistorted, dims.x, dims.y, dims.z),
                         voxel * glm::vec3(dims));
}

// vol resampled at the rigid motion of params (rotation about x, then y, then z, then the
// translation) of every voxel centre, by the test's own cubic B-spline.
inline MRVolume<float> moved(const MRVolume<float>& vol, const std::array<float, 6>& params) {
  const ReferenceSpline spline(vol);
  const Matrix3 block = rotation(params[0], params[1], params[2]);
  const glm::vec3 t(params[3], params[4], params[5]);
  MRVolume<float> result(Volume<float>(vol.dimensions()), vol.fov);
  for (int k = 0; k < vol.nz(); ++k)
    for (int j = 0; j < vol.ny(); ++j)
      for (int i = 0; i < vol.nx(); ++i) {
        const auto q = movedIndex(vol, block, t, i, j, k);
        result.at(i, j, k) = static_cast<float>(spline.at(q[0], q[1], q[2]));
      }
  return result;
}

inline constexpr long double kDegree = 3.14159265358979323846L / 180.0L;
