// Cubic B-spline and trilinear interpolation of a volume at lists of points.
//
// Volumes are flat arrays of nx * ny * nz values, x fastest. The spline's coefficients vanish
// outside the volume (zero continuation, no mirroring), so a point just outside still sees the
// nearest coefficients. Points are voxel indices when fov.x is 0; otherwise millimetres about the
// volume's centre, turned into indices with the voxel size fov / dims. Derivatives are per voxel
// index. Every routine writes one result per point, at the point's position in the list.
#pragma once

#include <cmath>
#include <glm/vec3.hpp>
#include <vector>

// Coefficients c with (c[i - 1] + 4 c[i] + c[i + 1]) / 6 = f[i] along every axis.
std::vector<double> computeBSplineCoeff3D(const float* data, glm::ivec3 dims);

void evalBSpline3D(const std::vector<double>& coefficients, glm::ivec3 dims,
                   const std::vector<glm::vec3>& points, std::vector<float>& values, glm::vec3 fov);

void evalBSplineAndGrad3D(const std::vector<double>& coefficients, glm::ivec3 dims,
                          const std::vector<glm::vec3>& points, std::vector<float>& values,
                          std::vector<float>& dx, std::vector<float>& dy, std::vector<float>& dz,
                          glm::vec3 fov);

// Value and derivatives 0 unless the point lies strictly inside the first and last index of
// every axis.
void evalLinearAndGrad3D(const float* data, glm::ivec3 dims, const std::vector<glm::vec3>& points,
                         std::vector<float>& values, std::vector<float>& dx, std::vector<float>& dy,
                         std::vector<float>& dz, glm::vec3 fov);

// Millimetres about the volume's centre to voxel indices with the voxel size fov / dims, so
// that 0 mm is the centre and voxel centres fall on integers.
inline glm::vec3 millimetresToIndex(glm::vec3 point, glm::ivec3 dims, glm::vec3 fov) {
  const glm::vec3 size = fov / glm::vec3(dims);
  return (point + (fov - size) / 2.0f) / size;
}

// The one-dimensional pieces, shared with the whole-volume warps that interpolate along y only.

// Solves the (1/6, 4/6, 1/6) system in place along one axis (0 = x, 1 = y, 2 = z) of a block
// of coefficients of the given dimensions.
void bsplinePrefilterAxis(double* coefficients, glm::ivec3 dims, int axis);

// The inverse pivots b and ratios g of that system's elimination along an axis of n nodes, made
// once for many lines of that length.
struct BSplinePivots {
  explicit BSplinePivots(int n);
  std::vector<double> b, g;
};

// The same solve along y for one slice of nx x ny float samples (x fastest), read as doubles
// straight from `samples` into `coefficients` (nx * ny values): what bsplinePrefilterAxis gives
// on the slice converted to double, to the last bit. `pivots` are those of ny nodes.
void bsplinePrefilterSliceY(const float* samples, int nx, int ny, const BSplinePivots& pivots,
                            double* coefficients);

// The four nodes first .. first + 3 that a sample at `index` on an axis of n nodes touches,
// their weights, and the range lo .. hi of them that lies inside the axis.
struct BSplineTaps {
  int first, lo, hi;
  double weight[4];
  double derivative[4];
};

// False when no node carries weight: a position that is not finite, or one at or beyond two
// nodes outside the axis, where the zero continuation is 0. The position is converted to an
// integer only after that test, so NaN and huge positions are safe.
inline bool bsplineTaps(float index, int n, BSplineTaps& taps, bool withDerivative = false) {
  if (!(index > -2.0f && index < static_cast<float>(n) + 1.0f)) return false;
  const double f = std::floor(static_cast<double>(index));
  const double t = static_cast<double>(index) - f;
  const double t2 = t * t, t3 = t2 * t;
  taps.first = static_cast<int>(f) - 1;
  taps.weight[3] = t3 / 6.0;
  taps.weight[2] = (-3.0 * t3 + 3.0 * t2 + 3.0 * t + 1.0) / 6.0;
  taps.weight[0] = (t - 1.0) * (t / 2.0) + 1.0 / 6.0 - t3 / 6.0;
  taps.weight[1] = 1.0 - taps.weight[0] - taps.weight[2] - taps.weight[3];
  if (withDerivative) {
    taps.derivative[3] = t2 / 2.0;
    taps.derivative[2] = 0.5 + t - 1.5 * t2;
    taps.derivative[0] = -(1.0 - t) * (1.0 - t) / 2.0;
    taps.derivative[1] = -(taps.derivative[0] + taps.derivative[2] + taps.derivative[3]);
  }
  taps.lo = taps.first < 0 ? -taps.first : 0;
  taps.hi = n - 1 - taps.first < 3 ? n - 1 - taps.first : 3;
  return true;
}
