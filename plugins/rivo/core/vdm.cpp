#include "vdm.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "assertion.h"
#include "bspline.h"

namespace {

template <class T>
void applyLinear(Volume<T>& dst, const Volume<T>& src, const Volume<float>& vdm, bool reverse) {
  RIVO_ASSERT(dst.dimensions() == src.dimensions(), "src/vdm", 14);
  RIVO_ASSERT(vdm.dimensions() == src.dimensions(), "src/vdm", 15);
  RIVO_ASSERT(&dst != &src, "src/vdm", 16);
  const float sign = reverse ? -1.0f : 1.0f;
  for (int z = 0; z < src.nz(); ++z)
    for (int y = 0; y < src.ny(); ++y)
      for (int x = 0; x < src.nx(); ++x)
        dst.at(x, y, z) =
            src.linear(static_cast<float>(x), static_cast<float>(y) + sign * vdm.at(x, y, z),
                       static_cast<float>(z));
}

}  // namespace

void applyVdmYLinear(Volume<float>& dst, const Volume<float>& src, const Volume<float>& vdm,
                     bool reverse) {
  applyLinear(dst, src, vdm, reverse);
}

void applyVdmYLinear(Volume<double>& dst, const Volume<double>& src, const Volume<float>& vdm,
                     bool reverse) {
  applyLinear(dst, src, vdm, reverse);
}

void applyVdmYLinearReverse(Volume<float>& dst, const Volume<float>& src,
                            const Volume<float>& vdm) {
  applyLinear(dst, src, vdm, true);
}

void applyVdmYLinearReverse(Volume<double>& dst, const Volume<double>& src,
                            const Volume<float>& vdm) {
  applyLinear(dst, src, vdm, true);
}

// At integer x and z the tensor-product spline reduces to the one-dimensional spline of the
// column along y (the x and z basis weights 1/6, 4/6, 1/6 undo the x and z prefilters), so each
// slice needs only the prefilter along y and four taps per sample.
namespace {

using Node = YSplineWarp::Node;

// The nodes of one row of samples at y + sign * displacement.
void planRow(const float* displacement, int y, int nx, int ny, float sign, Node* nodes) {
  BSplineTaps taps;
  for (int x = 0; x < nx; ++x) {
    Node& node = nodes[x];
    const float position = static_cast<float>(y) + sign * displacement[x];
    if (!bsplineTaps(position, ny, taps)) {
      node.first = 0;
      node.lo = 1;
      node.hi = 0;
      continue;
    }
    node.first = taps.first;
    node.lo = static_cast<std::int16_t>(taps.lo);
    node.hi = static_cast<std::int16_t>(taps.hi);
    for (int k = 0; k < 4; ++k) node.weight[k] = taps.weight[k];
  }
}

// One row of samples from a slice's prefiltered coefficients; the sum runs over the nodes in
// order from 0.0, so every sample is rounded the same way however its nodes were found.
void evaluateRow(const Node* nodes, const double* coefficients, int nx, float* out) {
  const auto stride = static_cast<std::size_t>(nx);
  for (int x = 0; x < nx; ++x) {
    const Node& node = nodes[x];
    const double* column = coefficients + x;
    double sum = 0.0;
    if (node.lo == 0 && node.hi == 3) {
      // All four nodes inside the column, as for nearly every sample: the same sum unrolled.
      const double* c = column + static_cast<std::size_t>(node.first) * stride;
      sum += node.weight[0] * c[0];
      sum += node.weight[1] * c[stride];
      sum += node.weight[2] * c[2 * stride];
      sum += node.weight[3] * c[3 * stride];
    } else {
      for (int k = node.lo; k <= node.hi; ++k)
        sum += node.weight[k] * column[static_cast<std::size_t>(node.first + k) * stride];
    }
    out[x] = static_cast<float>(sum);
  }
}

// The slice's samples along y in double, prefiltered along y.
void prefilterSlice(const float* source, int nx, int ny, std::vector<double>& coefficients) {
  coefficients.assign(source, source + static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
  bsplinePrefilterAxis(coefficients.data(), glm::ivec3(nx, ny, 1), 1);
}

std::size_t sliceVoxels(glm::ivec3 dims) {
  return static_cast<std::size_t>(dims.x) * static_cast<std::size_t>(dims.y);
}

}  // namespace

void applyVdmYSpline(Volume<float>& dst, const Volume<float>& src, const Volume<float>& vdm,
                     bool reverse) {
  RIVO_ASSERT(dst.dimensions() == src.dimensions(), "src/vdm", 70);
  RIVO_ASSERT(vdm.dimensions() == src.dimensions(), "src/vdm", 71);
  RIVO_ASSERT(&dst != &src, "src/vdm", 72);
  const int nx = src.nx(), ny = src.ny(), nz = src.nz();
  if (nx <= 0 || ny <= 0 || nz <= 0) return;
  const std::size_t sliceSize = sliceVoxels(src.dimensions());
  const float sign = reverse ? -1.0f : 1.0f;
  std::vector<double> coefficients;
  std::vector<Node> row(static_cast<std::size_t>(nx));
  for (int z = 0; z < nz; ++z) {
    const std::size_t offset = static_cast<std::size_t>(z) * sliceSize;
    prefilterSlice(src.data() + offset, nx, ny, coefficients);
    for (int y = 0; y < ny; ++y) {
      const std::size_t i = offset + static_cast<std::size_t>(y) * nx;
      planRow(vdm.data() + i, y, nx, ny, sign, row.data());
      evaluateRow(row.data(), coefficients.data(), nx, dst.data() + i);
    }
  }
}

YSplineWarp::YSplineWarp(const Volume<float>& vdm, bool reverse)
    : dims_(vdm.dimensions()), pivots_(vdm.ny()) {
  if (dims_.x <= 0 || dims_.y <= 0 || dims_.z <= 0) return;
  ElementBlockDelete release;
  void* block =
      allocateElementBytes(static_cast<std::size_t>(vdm.size()) * sizeof(Node), release.alignment);
  nodes_ = std::unique_ptr<Node[], ElementBlockDelete>(static_cast<Node*>(block), release);
  const float sign = reverse ? -1.0f : 1.0f;
  for (int z = 0; z < dims_.z; ++z)
    for (int y = 0; y < dims_.y; ++y) {
      const std::size_t i = (static_cast<std::size_t>(z) * dims_.y + y) * dims_.x;
      planRow(vdm.data() + i, y, dims_.x, dims_.y, sign, nodes_.get() + i);
    }
}

void YSplineWarp::apply(Volume<float>& dst, const Volume<float>& src) const {
  RIVO_ASSERT(dst.dimensions() == src.dimensions(), "src/vdm", 70);
  RIVO_ASSERT(dims_ == src.dimensions(), "src/vdm", 71);
  RIVO_ASSERT(&dst != &src, "src/vdm", 72);
  if (!nodes_) return;
  const std::size_t sliceSize = sliceVoxels(dims_);
  std::vector<double> coefficients;
  for (int z = 0; z < dims_.z; ++z) {
    const std::size_t offset = static_cast<std::size_t>(z) * sliceSize;
    applyToSlice(z, src.data() + offset, dst.data() + offset, coefficients);
  }
}

void YSplineWarp::applyToSlice(int z, const float* src, float* dst,
                               std::vector<double>& coefficients) const {
  if (z < 0 || z >= dims_.z)
    throw std::logic_error("slice " + std::to_string(z) + " outside a warp of " +
                           std::to_string(dims_.z) + " slices");
  if (!nodes_) return;
  const int nx = dims_.x, ny = dims_.y;
  const std::size_t offset = static_cast<std::size_t>(z) * sliceVoxels(dims_);
  coefficients.resize(sliceVoxels(dims_));
  bsplinePrefilterSliceY(src, nx, ny, pivots_, coefficients.data());
  for (int y = 0; y < ny; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * nx;
    evaluateRow(nodes_.get() + offset + row, coefficients.data(), nx, dst + row);
  }
}

void applyVdmYSplineReverse(Volume<float>& dst, const Volume<float>& src,
                            const Volume<float>& vdm) {
  applyVdmYSpline(dst, src, vdm, true);
}

void applyVdmPlusLocalYLinearFast(Volume<float>& dst, const Volume<float>& src,
                                  const Volume<float>& vdm, const std::vector<glm::ivec3>& voxels,
                                  const Volume<float>& box,
                                  const std::vector<glm::ivec3>& boxVoxels, float shift,
                                  bool reverse) {
  RIVO_ASSERT(dst.dimensions() == src.dimensions(), "src/vdm", 41);
  RIVO_ASSERT(vdm.dimensions() == src.dimensions(), "src/vdm", 42);
  RIVO_ASSERT(&dst != &src, "src/vdm", 43);
  const float last = static_cast<float>(src.ny() - 1);
  for (std::size_t i = 0; i < voxels.size(); ++i) {
    const glm::ivec3 v = voxels[i];
    float d = box[boxVoxels[i]] * shift + vdm[v];
    if (reverse) d = -d;
    const float p = static_cast<float>(v.y) + d;
    // Compared before any conversion: NaN and out-of-range positions leave the voxel alone.
    if (!(p > 0.0f && p < last)) continue;
    // p is positive here, so truncation is the floor (and no library call on targets without
    // a rounding instruction).
    const int y0 = static_cast<int>(p);
    const float f = p - static_cast<float>(y0);
    dst[v] = f * src.at(v.x, y0 + 1, v.z) + (1.0f - f) * src.at(v.x, y0, v.z);
  }
}

void applyVdmPlusLocalYLinearReverseFast(Volume<float>& dst, const Volume<float>& src,
                                         const Volume<float>& vdm,
                                         const std::vector<glm::ivec3>& voxels,
                                         const Volume<float>& box,
                                         const std::vector<glm::ivec3>& boxVoxels, float shift) {
  applyVdmPlusLocalYLinearFast(dst, src, vdm, voxels, box, boxVoxels, shift, true);
}

namespace {

// Number of leading entries of q not greater than t, by bisection. For an increasing q this is
// where t belongs; for any q the result k satisfies q[k - 1] <= t when k > 0 and q[k] > t (or
// q[k] is NaN) when k < n, so a bracket found this way never has zero width.
int countNotGreater(const std::vector<float>& q, float t) {
  int lo = 0, hi = static_cast<int>(q.size());
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (q[mid] <= t)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Rows without a value take the value of the nearest row that has one (the earlier on a tie);
// with no such row the column is 0.
void fillUndefinedRows(std::vector<float>& column, const std::vector<char>& defined) {
  const int n = static_cast<int>(column.size());
  int previous = -1;
  std::vector<int> nearest(n, -1);
  for (int y = 0; y < n; ++y) {
    if (defined[y]) previous = y;
    nearest[y] = previous;
  }
  int next = -1;
  for (int y = n - 1; y >= 0; --y) {
    if (defined[y]) {
      next = y;
      continue;
    }
    const int before = nearest[y];
    const int from = before < 0 ? next : (next < 0 || y - before <= next - y ? before : next);
    column[y] = from < 0 ? 0.0f : column[from];
  }
}

}  // namespace

Volume<float> invertVDM(const Volume<float>& vdm) {
  const int nx = vdm.nx(), ny = vdm.ny(), nz = vdm.nz();
  Volume<float> inverse(vdm.dimensions(), 0.0f);
  std::vector<float> q(ny > 0 ? ny : 0), column(q.size());
  std::vector<char> defined(q.size());
  for (int z = 0; z < nz; ++z) {
    for (int x = 0; x < nx; ++x) {
      for (int y = 0; y < ny; ++y) q[y] = static_cast<float>(y) + vdm.at(x, y, z);
      for (int t = 0; t < ny; ++t) {
        const int k = countNotGreater(q, static_cast<float>(t));
        defined[t] = k >= 1 && k < ny;
        if (!defined[t]) continue;
        const double a = q[k - 1], b = q[k];
        // The source row found by linear interpolation between the bracketing positions.
        column[t] = static_cast<float>(((k - 1) * (b - t) + k * (t - a)) / (b - a) - t);
      }
      fillUndefinedRows(column, defined);
      for (int y = 0; y < ny; ++y) inverse.at(x, y, z) = column[y];
    }
  }
  return inverse;
}

int nrOfErrorsInVDM(const Volume<float>& vdm) {
  int errors = 0;
  for (int z = 0; z < vdm.nz(); ++z)
    for (int y = 0; y + 1 < vdm.ny(); ++y)
      for (int x = 0; x < vdm.nx(); ++x)
        if (std::fabs(vdm.at(x, y, z) - vdm.at(x, y + 1, z)) > 1.0f) ++errors;
  return errors;
}

namespace {

// One repair move on a fold-over pair, in single precision; false when the move cannot change
// the pair (an infinite value, or a value so large that 0.05 is lost in its rounding), which
// would otherwise be walked forever.
bool movePairTogether(float& a, float& b) {
  float& high = a > b ? a : b;
  float& low = a > b ? b : a;
  const float lowered = high - 0.05f, raised = low + 0.05f;
  if (!std::isfinite(high) || !std::isfinite(low) || lowered == high || raised == low) return false;
  high = lowered;
  low = raised;
  return true;
}

}  // namespace

std::int64_t smoothErrors(Volume<float>& vdm) {
  const int nx = vdm.nx(), ny = vdm.ny(), nz = vdm.nz();
  std::int64_t moves = 0;
  std::vector<float> v(ny > 0 ? ny : 0);
  for (int z = 0; z < nz; ++z) {
    for (int x = 0; x < nx; ++x) {
      for (int y = 0; y < ny; ++y) v[y] = vdm.at(x, y, z);
      bool moved = true;
      while (moved) {
        moved = false;
        for (int y = 0; y + 1 < ny; ++y) {
          if (std::fabs(v[y] - v[y + 1]) > 1.0f && movePairTogether(v[y], v[y + 1])) {
            ++moves;
            moved = true;
          }
        }
      }
      for (int y = 0; y < ny; ++y) vdm.at(x, y, z) = v[y];
    }
  }
  return moves;
}
