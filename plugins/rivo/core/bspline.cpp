/*
 * Builds cubic B-spline coefficients for a volume by solving the (1/6, 4/6, 1/6) tridiagonal
 * system along z, then y, then x, and evaluates the spline or a trilinear interpolant at lists of
 * points. BSplinePivots holds the elimination factors, computed once and reused for every line of
 * one length by both prefilters. The spline evaluators take coefficients from
 * computeBSplineCoeff3D and find each point's four nodes per axis with bsplineTaps. They sum over
 * y and z in double, then over x in float. Every evaluator first sizes its outputs to the point
 * count and writes 0 for any point it cannot use.
 */
#include "bspline.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

namespace {

// Zero when any extent is not positive, so one test catches an empty or malformed volume; the
// product is taken in size_t so large volumes do not overflow int.
std::size_t voxelCount(glm::ivec3 dims) {
  if (dims.x <= 0 || dims.y <= 0 || dims.z <= 0) return 0;
  return static_cast<std::size_t>(dims.x) * static_cast<std::size_t>(dims.y) *
         static_cast<std::size_t>(dims.z);
}

// A point in voxel indices: millimetres when a field of view is given.
glm::vec3 toIndex(glm::vec3 point, glm::ivec3 dims, glm::vec3 fov) {
  // Only fov.x is tested: when it is 0 the points are taken as voxel indices already, and the y
  // and z extents of fov are not looked at.
  return fov.x == 0.0f ? point : millimetresToIndex(point, dims, fov);
}

void resizeResults(std::size_t n, std::initializer_list<std::vector<float>*> results) {
  // Each listed output gets n elements; old contents are not cleared, so the callers write every
  // element themselves.
  for (std::vector<float>* result : results) result->resize(n);
}

}  // namespace

// The system has no special end rows, because the coefficients beyond the ends are 0.
BSplinePivots::BSplinePivots(int n)
    : b(static_cast<std::size_t>(std::max(n, 1))), g(static_cast<std::size_t>(std::max(n, 1))) {
  // Elimination of the first row 4/6 c0 + 1/6 c1 = f0 gives b[0] = 1 / (4/6) = 1.5; g[0] = b[0] /
  // 6 is the multiple of c1 removed in the back substitution.
  b[0] = 1.5;
  g[0] = 0.25;
  for (int i = 1; i < n; ++i) {
    // Each pivot is 1 / (4/6 - g[i-1]/6): b[1] = 6 / (4 - 0.25) = 1.6 and g[1] = 1.6 / 6 ≈ 0.2667.
    // With n below 1 the vectors keep one entry, so b[0] and g[0] can still be written.
    b[i] = 1.0 / ((4.0 - g[i - 1]) / 6.0);
    g[i] = b[i] / 6.0;
  }
}

void bsplinePrefilterSliceY(const float* f, int nx, int ny, const BSplinePivots& pivots,
                            double* c) {
  // An empty slice leaves `c` untouched. The pivots must hold at least ny entries, since b is read
  // up to index ny - 1 and g up to ny - 2.
  if (nx <= 0 || ny <= 0) return;
  const std::vector<double>&b = pivots.b, &g = pivots.g;
  const auto inner = static_cast<std::size_t>(nx);
  // Each sample is widened to double before the multiply, and the steps below run in the same
  // order as in bsplinePrefilterAxis; this is what makes the two agree to the bit.
  for (std::size_t j = 0; j < inner; ++j) c[j] = static_cast<double>(f[j]) * b[0];
  for (int i = 1; i < ny; ++i) {
    const std::size_t row = static_cast<std::size_t>(i) * inner;
    for (std::size_t j = 0; j < inner; ++j)
      c[row + j] = (static_cast<double>(f[row + j]) - c[row - inner + j] / 6.0) * b[i];
  }
  // Back substitution runs from the second-to-last row upward; the last row needs no correction
  // because the coefficient beyond it is 0.
  for (int i = ny - 2; i >= 0; --i) {
    double* row = c + static_cast<std::size_t>(i) * inner;
    const double* next = row + inner;
    for (std::size_t j = 0; j < inner; ++j) row[j] -= g[i] * next[j];
  }
}

void bsplinePrefilterAxis(double* c, glm::ivec3 dims, int axis) {
  // An empty volume is left untouched. `axis` must be 0, 1 or 2, since it indexes dims.
  if (voxelCount(dims) == 0) return;
  const int n = dims[axis];
  std::size_t inner = 1, outer = 1;
  // With x fastest, `inner` is the stride between successive nodes on the axis and `outer` the
  // number of independent blocks. For dims (4, 5, 6) and axis 1, inner = 4 and outer = 6; block o
  // starts at o * 20, with node i at offset i * 4.
  for (int a = 0; a < axis; ++a) inner *= static_cast<std::size_t>(dims[a]);
  for (int a = axis + 1; a < 3; ++a) outer *= static_cast<std::size_t>(dims[a]);

  // One set of pivots serves every line, because all lines along the axis have the same n nodes.
  const BSplinePivots pivots(n);
  const std::vector<double>&b = pivots.b, &g = pivots.g;

  // The lines of the axis are solved side by side, a row of `inner` contiguous values at a time.
  const std::size_t line = static_cast<std::size_t>(n) * inner;
  for (std::size_t o = 0; o < outer; ++o) {
    double* block = c + o * line;
    for (std::size_t j = 0; j < inner; ++j) block[j] *= b[0];
    for (int i = 1; i < n; ++i) {
      double* row = block + static_cast<std::size_t>(i) * inner;
      const double* previous = row - inner;
      for (std::size_t j = 0; j < inner; ++j) row[j] = (row[j] - previous[j] / 6.0) * b[i];
    }
    for (int i = n - 2; i >= 0; --i) {
      double* row = block + static_cast<std::size_t>(i) * inner;
      const double* next = row + inner;
      for (std::size_t j = 0; j < inner; ++j) row[j] -= g[i] * next[j];
    }
  }
}

std::vector<double> computeBSplineCoeff3D(const float* data, glm::ivec3 dims) {
  // The float samples are copied into doubles so the three in-place solves run in double. An empty
  // volume yields an empty vector, and `data` is not read.
  std::vector<double> c(data, data + voxelCount(dims));
  // Each solve acts along one axis only, so the order does not change the result mathematically;
  // this fixed order z, y, x determines the rounding.
  bsplinePrefilterAxis(c.data(), dims, 2);
  bsplinePrefilterAxis(c.data(), dims, 1);
  bsplinePrefilterAxis(c.data(), dims, 0);
  return c;
}

namespace {

// Per x node, the sums over the y and z nodes in double of weight * coefficient; the x
// weights are applied by the caller. `wy` and `wz` choose value or derivative weights.
void sumYZ(const std::vector<double>& c, glm::ivec3 dims, const BSplineTaps& tx,
           const BSplineTaps& ty, const BSplineTaps& tz, const double* wy, const double* wz,
           double sums[4]) {
  // Nodes outside lo .. hi belong to the zero continuation and are never read, so their sums stay
  // 0.
  std::fill(sums, sums + 4, 0.0);
  const std::size_t nx = static_cast<std::size_t>(dims.x);
  const std::size_t ny = static_cast<std::size_t>(dims.y);
  for (int k = tz.lo; k <= tz.hi; ++k) {
    const std::size_t z = static_cast<std::size_t>(tz.first + k);
    for (int j = ty.lo; j <= ty.hi; ++j) {
      const std::size_t y = static_cast<std::size_t>(ty.first + j);
      const double w = wz[k] * wy[j];
      // Start of the x row at node tx.first. Only offsets lo .. hi are read from it, which keeps x
      // within 0 .. nx - 1.
      const double* row = c.data() + (z * ny + y) * nx + static_cast<std::size_t>(tx.first);
      for (int i = tx.lo; i <= tx.hi; ++i) sums[i] += w * row[i];
    }
  }
}

// The x weights times the per-node sums, each term rounded to float and added in float.
float combineX(const BSplineTaps& tx, const double* wx, const double sums[4]) {
  float value = 0.0f;
  for (int i = tx.lo; i <= tx.hi; ++i) value += static_cast<float>(wx[i] * sums[i]);
  return value;
}

}  // namespace

void evalBSpline3D(const std::vector<double>& coefficients, glm::ivec3 dims,
                   const std::vector<glm::vec3>& points, std::vector<float>& values,
                   glm::vec3 fov) {
  values.resize(points.size());
  // An empty volume, or fewer coefficients than the dimensions need, gives all zeros rather than
  // reading past the data.
  if (voxelCount(dims) == 0 || coefficients.size() < voxelCount(dims)) {
    std::fill(values.begin(), values.end(), 0.0f);
    return;
  }
  BSplineTaps tx, ty, tz;
  double sums[4];
  for (std::size_t p = 0; p < points.size(); ++p) {
    const glm::vec3 index = toIndex(points[p], dims, fov);
    // A point beyond reach on any axis gets 0, and near an edge only some nodes count. For n = 4
    // and index 4.9, first = 3 and lo = hi = 0, so only node 3 contributes. For index 0.5, first =
    // -1 and nodes 0 .. 2 are used.
    if (!bsplineTaps(index.x, dims.x, tx) || !bsplineTaps(index.y, dims.y, ty) ||
        !bsplineTaps(index.z, dims.z, tz)) {
      values[p] = 0.0f;
      continue;
    }
    // The value uses the plain weights on all three axes.
    sumYZ(coefficients, dims, tx, ty, tz, ty.weight, tz.weight, sums);
    values[p] = combineX(tx, tx.weight, sums);
  }
}

void evalBSplineAndGrad3D(const std::vector<double>& coefficients, glm::ivec3 dims,
                          const std::vector<glm::vec3>& points, std::vector<float>& values,
                          std::vector<float>& dx, std::vector<float>& dy, std::vector<float>& dz,
                          glm::vec3 fov) {
  resizeResults(points.size(), {&values, &dx, &dy, &dz});
  // The check is made once but tested per point, so every output element is still written.
  const bool usable = voxelCount(dims) != 0 && coefficients.size() >= voxelCount(dims);
  BSplineTaps tx, ty, tz;
  double sums[4];
  for (std::size_t p = 0; p < points.size(); ++p) {
    const glm::vec3 index = toIndex(points[p], dims, fov);
    if (!usable || !bsplineTaps(index.x, dims.x, tx, true) ||
        !bsplineTaps(index.y, dims.y, ty, true) || !bsplineTaps(index.z, dims.z, tz, true)) {
      values[p] = dx[p] = dy[p] = dz[p] = 0.0f;
      continue;
    }
    sumYZ(coefficients, dims, tx, ty, tz, ty.weight, tz.weight, sums);
    // The x derivative reuses the value's y/z sums and only swaps in the x derivative weights. dy
    // and dz each need a new pass, with derivative weights on their own axis.
    values[p] = combineX(tx, tx.weight, sums);
    dx[p] = combineX(tx, tx.derivative, sums);
    sumYZ(coefficients, dims, tx, ty, tz, ty.derivative, tz.weight, sums);
    dy[p] = combineX(tx, tx.weight, sums);
    sumYZ(coefficients, dims, tx, ty, tz, ty.weight, tz.derivative, sums);
    dz[p] = combineX(tx, tx.weight, sums);
  }
}

void evalLinearAndGrad3D(const float* data, glm::ivec3 dims, const std::vector<glm::vec3>& points,
                         std::vector<float>& values, std::vector<float>& dx, std::vector<float>& dy,
                         std::vector<float>& dz, glm::vec3 fov) {
  resizeResults(points.size(), {&values, &dx, &dy, &dz});
  // Negative extents clamp to 0 for the strides; such a volume fails the inside test below for
  // every point anyway.
  const std::size_t nx = static_cast<std::size_t>(std::max(dims.x, 0));
  const std::size_t nxy = nx * static_cast<std::size_t>(std::max(dims.y, 0));
  for (std::size_t p = 0; p < points.size(); ++p) {
    const glm::vec3 q = toIndex(points[p], dims, fov);
    // Strictly inside on every axis (a NaN fails too), so both neighbours exist and the integer
    // conversions below are in range.
    if (!(q.x > 0.0f && q.x < static_cast<float>(dims.x - 1) && q.y > 0.0f &&
          q.y < static_cast<float>(dims.y - 1) && q.z > 0.0f &&
          q.z < static_cast<float>(dims.z - 1))) {
      values[p] = dx[p] = dy[p] = dz[p] = 0.0f;
      continue;
    }
    // After the test the floor lies in 0 .. dims - 2, so the +1 neighbour exists. For dims.x = 4
    // and q.x = 2.7, ix = 2 and the corners are x = 2 and 3; q.x = 3 has already been rejected.
    const int ix = static_cast<int>(std::floor(q.x)), iy = static_cast<int>(std::floor(q.y)),
              iz = static_cast<int>(std::floor(q.z));
    // The fractions are formed in float, like q, and only then widened to double.
    const double fx = q.x - static_cast<float>(ix), fy = q.y - static_cast<float>(iy),
                 fz = q.z - static_cast<float>(iz);
    const float* v = data + static_cast<std::size_t>(iz) * nxy + static_cast<std::size_t>(iy) * nx +
                     static_cast<std::size_t>(ix);
    // Corner (i, j, k) at offset i + j nx + k nx ny.
    auto at = [&](int i, int j, int k) {
      return static_cast<double>(v[static_cast<std::size_t>(k) * nxy +
                                   static_cast<std::size_t>(j) * nx + static_cast<std::size_t>(i)]);
    };
    // Bilinear interpolation on the face x = i (in y and z), and likewise on the other axes.
    auto faceX = [&](int i) {
      return (1 - fz) * ((1 - fy) * at(i, 0, 0) + fy * at(i, 1, 0)) +
             fz * ((1 - fy) * at(i, 0, 1) + fy * at(i, 1, 1));
    };
    auto faceY = [&](int j) {
      return (1 - fz) * ((1 - fx) * at(0, j, 0) + fx * at(1, j, 0)) +
             fz * ((1 - fx) * at(0, j, 1) + fx * at(1, j, 1));
    };
    auto faceZ = [&](int k) {
      return (1 - fy) * ((1 - fx) * at(0, 0, k) + fx * at(1, 0, k)) +
             fy * ((1 - fx) * at(0, 1, k) + fx * at(1, 1, k));
    };
    // Blending the two x faces gives the trilinear value, and their difference is that
    // interpolant's exact x derivative per voxel index. dy and dz come the same way from the y and
    // z faces.
    const double low = faceX(0), high = faceX(1);
    values[p] = static_cast<float>((1 - fx) * low + fx * high);
    dx[p] = static_cast<float>(high - low);
    dy[p] = static_cast<float>(faceY(1) - faceY(0));
    dz[p] = static_cast<float>(faceZ(1) - faceZ(0));
  }
}
