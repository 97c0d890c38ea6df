// Long-double references for the cubic B-spline tests: coefficients from a dense solve of the
// interpolation system and values from the explicit basis function summed over every node.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "zrtest/support.h"

namespace rivotest {

// Coefficients of one line: the dense n x n system (c[i-1] + 4 c[i] + c[i+1]) / 6 = f[i] with
// c = 0 beyond both ends, solved through a Gauss-Jordan inverse.
inline std::vector<long double> DenseLineCoefficients(const std::vector<long double>& f) {
  const std::size_t n = f.size();
  std::vector<std::vector<long double>> a(n, std::vector<long double>(n, 0.0L));
  for (std::size_t i = 0; i < n; ++i) {
    a[i][i] = 4.0L / 6.0L;
    if (i > 0) a[i][i - 1] = 1.0L / 6.0L;
    if (i + 1 < n) a[i][i + 1] = 1.0L / 6.0L;
  }
  const auto inverse = zrtest::Inverse(a);
  std::vector<long double> c(n, 0.0L);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) c[i] += inverse[i][j] * f[j];
  return c;
}

// The 3-D coefficients line by line along z, then y, then x (x fastest in the layout).
inline std::vector<long double> DenseCoefficients(const std::vector<float>& data, int nx, int ny,
                                                  int nz) {
  std::vector<long double> c(data.begin(), data.end());
  const int dims[3] = {nx, ny, nz};
  const std::size_t strides[3] = {1, static_cast<std::size_t>(nx),
                                  static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny)};
  for (int axis : {2, 1, 0}) {
    for (std::size_t start = 0; start < c.size(); ++start) {
      // Lines start where this axis's index is 0.
      if ((start / strides[axis]) % static_cast<std::size_t>(dims[axis]) != 0) continue;
      std::vector<long double> line(dims[axis]);
      for (int i = 0; i < dims[axis]; ++i) line[i] = c[start + i * strides[axis]];
      line = DenseLineCoefficients(line);
      for (int i = 0; i < dims[axis]; ++i) c[start + i * strides[axis]] = line[i];
    }
  }
  return c;
}

// The centred cubic B-spline.
inline long double CubicBSpline(long double u) {
  u = std::fabs(u);
  if (u < 1.0L) return 2.0L / 3.0L - u * u + u * u * u / 2.0L;
  if (u < 2.0L) return (2.0L - u) * (2.0L - u) * (2.0L - u) / 6.0L;
  return 0.0L;
}

// Derivative of the centred cubic B-spline.
inline long double CubicBSplineDerivative(long double u) {
  const long double s = u < 0 ? -1.0L : 1.0L;
  u = std::fabs(u);
  if (u < 1.0L) return s * (-2.0L * u + 1.5L * u * u);
  if (u < 2.0L) return s * (-0.5L * (2.0L - u) * (2.0L - u));
  return 0.0L;
}

// Sum over all nodes of c times the basis at the point (voxel indices); `order` picks the
// derivative along an axis (-1 for the value). `magnitude`, when given, receives the sum of the
// terms' absolute values, the scale of the rounding in a float evaluation.
inline long double SplineAt(const std::vector<long double>& c, int nx, int ny, int nz,
                            long double x, long double y, long double z, int derivativeAxis = -1,
                            long double* magnitude = nullptr) {
  long double sum = 0, size = 0;
  for (int k = 0; k < nz; ++k) {
    const long double wz =
        derivativeAxis == 2 ? CubicBSplineDerivative(z - k) : CubicBSpline(z - k);
    if (wz == 0) continue;
    for (int j = 0; j < ny; ++j) {
      const long double wy =
          derivativeAxis == 1 ? CubicBSplineDerivative(y - j) : CubicBSpline(y - j);
      if (wy == 0) continue;
      for (int i = 0; i < nx; ++i) {
        const long double wx =
            derivativeAxis == 0 ? CubicBSplineDerivative(x - i) : CubicBSpline(x - i);
        const long double term = wx * wy * wz * c[(static_cast<std::size_t>(k) * ny + j) * nx + i];
        sum += term;
        size += std::fabs(term);
      }
    }
  }
  if (magnitude) *magnitude = size;
  return sum;
}

}  // namespace rivotest
