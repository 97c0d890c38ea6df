// Relaxation unwrapping, field and pixel-shift maps, and the one-dimensional undistortion.
#include "relaxunwrap.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "displayfuncs.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "helpertools.h"
#include "phasescaling.h"
#include "redblackrow.h"
#include "zr/host_api.h"
#include "zr/parameters.h"

namespace morvane {
namespace {

void logSummary(const datahandler<double>& image, const char* title) {
  zrLogText(image.displayintensityvalues(title).c_str());
}

// The container's intensity summary built up value by value in storage order: the extremes
// start at 0, and the sum is rounded after every value in that order, so the text is the
// container's own summary bit for bit.
struct runningsummary {
  double max0 = 0.0, min0 = 0.0, sum = 0.0;
  void add(double v) {
    if (v > max0) max0 = v;
    if (v < min0) min0 = v;
    sum += v;
  }
  std::string text(const char* title, std::int64_t nvox) const {
    return formattext("Values of %s:\n\tMaximum: %lf\n\tMinimum: %lf\n\tRange: %lf\n\tMean: %lf",
                      title, max0, min0, std::fabs(min0) + max0, sum / static_cast<double>(nvox));
  }
};

// Where the voxels of an EPI read from along the phase-encoding axis: the shift map (its own
// row and plane sizes), the axis and direction, and the stride and last index along the axis.
struct shiftgeometry {
  const double* shifts;
  std::int64_t shiftnx, shiftny;
  int axis;
  double sign;
  std::int64_t stride;
  double last;
};

// The two voxels voxel v = (x, y, z) reads from, lower and upper, and the weight of the upper
// one.
template <typename Index>
void sourceof(const shiftgeometry& g, std::int64_t x, std::int64_t y, std::int64_t z,
              std::int64_t v, Index& lower, Index& upper, double& weight) {
  double s = g.shifts[(z * g.shiftny + y) * g.shiftnx + x];
  if (!std::isfinite(s)) s = 0.0;
  const std::int64_t along = g.axis == 0 ? x : (g.axis == 1 ? y : z);
  const double position = static_cast<double>(along) + g.sign * s;
  const double below = std::floor(position);
  // Clamped while still floating point: a huge shift never becomes an index.
  const double lo = std::fmin(std::fmax(below, 0.0), g.last);
  const double hi = std::fmin(std::fmax(std::ceil(position), 0.0), g.last);
  const std::int64_t base = v - along * g.stride;
  lower = static_cast<Index>(base + static_cast<std::int64_t>(lo) * g.stride);
  upper = static_cast<Index>(base + static_cast<std::int64_t>(hi) * g.stride);
  weight = position - below;
}

// The corrected value from the voxels lower and upper of e: a whole-pixel position (weight 0)
// takes its value as it is (no 0 * inf from the other side).
template <typename Index>
inline double interpolated(const double* e, Index lower, Index upper, double w) {
  return w == 0.0 ? e[lower] : w * e[upper] + (1.0 - w) * e[lower];
}

// sourceof for every voxel of an nx * ny * nz volume, eight at a time along each row, with
// indices in 32 bits (they must fit): the same operations on the same values. The position is
// always finite, so the vector extremes clamp as fmin and fmax do.
__attribute__((target("avx512f"))) void sourcesofvolume8(const shiftgeometry& g, std::int64_t nx,
                                                         std::int64_t ny, std::int64_t nz,
                                                         std::int32_t* lower, std::int32_t* upper,
                                                         double* weight) {
  const __m512d zero = _mm512_setzero_pd(), sign = _mm512_set1_pd(g.sign);
  const __m512d last = _mm512_set1_pd(g.last);
  const __m512d stride = _mm512_set1_pd(static_cast<double>(g.stride));
  const __m512d lanes = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
  const std::int64_t groups = nx - nx % 8;
  for (std::int64_t z = 0; z < nz; ++z)
    for (std::int64_t y = 0; y < ny; ++y) {
      const std::int64_t start = (z * ny + y) * nx;
      const double* shifts = g.shifts + (z * g.shiftny + y) * g.shiftnx;
      for (std::int64_t x = 0; x < groups; x += 8) {
        const __m512d column = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(x)), lanes);
        const __m512d along = g.axis == 0   ? column
                              : g.axis == 1 ? _mm512_set1_pd(static_cast<double>(y))
                                            : _mm512_set1_pd(static_cast<double>(z));
        // The voxels' own indices less their position along the axis times the stride.
        const __m512d base =
            _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(static_cast<double>(start)), column),
                          _mm512_mul_pd(along, stride));
        __m512d s = _mm512_loadu_pd(shifts + x);
        // Not finite where s - s is not 0.
        s = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(_mm512_sub_pd(s, s), zero, _CMP_EQ_OQ), s);
        const __m512d position = _mm512_add_pd(along, _mm512_mul_pd(sign, s));
        const __m512d below =
            _mm512_maskz_roundscale_pd(0xff, position, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512d above =
            _mm512_maskz_roundscale_pd(0xff, position, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
        const __m512d lo = _mm512_maskz_min_pd(0xff, _mm512_maskz_max_pd(0xff, below, zero), last);
        const __m512d hi = _mm512_maskz_min_pd(0xff, _mm512_maskz_max_pd(0xff, above, zero), last);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(lower + start + x),
            _mm512_maskz_cvttpd_epi32(0xff, _mm512_add_pd(base, _mm512_mul_pd(lo, stride))));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(upper + start + x),
            _mm512_maskz_cvttpd_epi32(0xff, _mm512_add_pd(base, _mm512_mul_pd(hi, stride))));
        _mm512_storeu_pd(weight + start + x, _mm512_sub_pd(position, below));
      }
      for (std::int64_t x = groups; x < nx; ++x)
        sourceof(g, x, y, z, start + x, lower[start + x], upper[start + x], weight[start + x]);
    }
}

// The values first .. first + count - 1 of volume e, each read from its two voxels lower and
// upper with the weight of the upper one, into work; the values before and after the
// correction added to the two summaries in storage order. The running values are held in
// locals here, where they stay in registers and the six chains run side by side.
__attribute__((noinline)) void correctunit(const double* e, std::int64_t first, std::int64_t count,
                                           const std::int64_t* lower, const std::int64_t* upper,
                                           const double* weight, double* work,
                                           runningsummary& before, runningsummary& after) {
  double inMax = before.max0, inMin = before.min0, inSum = before.sum;
  double outMax = after.max0, outMin = after.min0, outSum = after.sum;
  for (std::int64_t i = first; i < first + count; ++i) {
    const double corrected = interpolated(e, lower[i], upper[i], weight[i]);
    work[i - first] = corrected;
    const double value = e[i];
    inMax = value > inMax ? value : inMax;
    inMin = value < inMin ? value : inMin;
    inSum += value;
    outMax = corrected > outMax ? corrected : outMax;
    outMin = corrected < outMin ? corrected : outMin;
    outSum += corrected;
  }
  before = {inMax, inMin, inSum};
  after = {outMax, outMin, outSum};
}

// count values before (e) and after (work) the correction added to the two sums, in order.
__attribute__((noinline)) void addsums(const double* e, const double* work, std::int64_t count,
                                       runningsummary& before, runningsummary& after) {
  double inSum = before.sum, outSum = after.sum;
  for (std::int64_t i = 0; i < count; ++i) {
    inSum += e[i];
    outSum += work[i];
  }
  before.sum = inSum;
  after.sum = outSum;
}

// The extremes of the values before and after the correction do not depend on the order the
// values come in: they start at 0 and take only a value strictly beyond them, so a zero of the
// other sign or a NaN never enters, and equal values have equal bits. The vector maximum and
// minimum keep their second operand on a tie of zeros or a NaN, which is that rule lane by
// lane (the all-lanes mask only keeps the compiler from seeing an undefined source). Only the
// sums need the storage order.

// correctunit eight values at a time, indices into the volume in 32 bits. The sums are the one
// chain that must go value after value; they are taken here for the unit before this one
// (previous: its values before the correction, still in the EPI, and after it, in
// previousWork; previousCount of them, 0 for none), eight values beside every group of this
// unit, so that they run alongside its correction rather than after it.
__attribute__((target("avx512f"))) void correctunit8(
    const double* e, std::int64_t first, std::int64_t count, const std::int32_t* lower,
    const std::int32_t* upper, const double* weight, double* work, const double* previous,
    const double* previousWork, std::int64_t previousCount, runningsummary& before,
    runningsummary& after) {
  __m512d inMax = _mm512_set1_pd(before.max0), inMin = _mm512_set1_pd(before.min0);
  __m512d outMax = _mm512_set1_pd(after.max0), outMin = _mm512_set1_pd(after.min0);
  const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd();
  double inSum = before.sum, outSum = after.sum;
  std::int64_t i = first, j = 0;
  for (; i + 8 <= first + count; i += 8) {
    const __m512d w = _mm512_loadu_pd(weight + i);
    const __m512d low = _mm512_mask_i32gather_pd(
        zero, 0xff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + i)), e, 8);
    const __m512d high = _mm512_mask_i32gather_pd(
        zero, 0xff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + i)), e, 8);
    // A whole-pixel position takes its value as it is (no 0 * inf from the other side).
    const __m512d mixed =
        _mm512_add_pd(_mm512_mul_pd(w, high), _mm512_mul_pd(_mm512_sub_pd(one, w), low));
    const __m512d corrected =
        _mm512_mask_blend_pd(_mm512_cmp_pd_mask(w, zero, _CMP_EQ_OQ), mixed, low);
    _mm512_storeu_pd(work + (i - first), corrected);
    const __m512d value = _mm512_loadu_pd(e + i);
    inMax = _mm512_maskz_max_pd(0xff, value, inMax);
    inMin = _mm512_maskz_min_pd(0xff, value, inMin);
    outMax = _mm512_maskz_max_pd(0xff, corrected, outMax);
    outMin = _mm512_maskz_min_pd(0xff, corrected, outMin);
    if (j + 8 <= previousCount) {
      for (int k = 0; k < 8; ++k) {
        inSum += previous[j + k];
        outSum += previousWork[j + k];
      }
      j += 8;
    }
  }
  alignas(64) double lanes[4][8];
  _mm512_store_pd(lanes[0], inMax);
  _mm512_store_pd(lanes[1], inMin);
  _mm512_store_pd(lanes[2], outMax);
  _mm512_store_pd(lanes[3], outMin);
  double tail[4] = {before.max0, before.min0, after.max0, after.min0};
  for (int k = 0; k < 8; ++k) {
    tail[0] = lanes[0][k] > tail[0] ? lanes[0][k] : tail[0];
    tail[1] = lanes[1][k] < tail[1] ? lanes[1][k] : tail[1];
    tail[2] = lanes[2][k] > tail[2] ? lanes[2][k] : tail[2];
    tail[3] = lanes[3][k] < tail[3] ? lanes[3][k] : tail[3];
  }
  for (; i < first + count; ++i) {
    const double corrected = interpolated(e, lower[i], upper[i], weight[i]);
    work[i - first] = corrected;
    const double value = e[i];
    tail[0] = value > tail[0] ? value : tail[0];
    tail[1] = value < tail[1] ? value : tail[1];
    tail[2] = corrected > tail[2] ? corrected : tail[2];
    tail[3] = corrected < tail[3] ? corrected : tail[3];
  }
  for (; j < previousCount; ++j) {
    inSum += previous[j];
    outSum += previousWork[j];
  }
  before = {tail[0], tail[1], inSum};
  after = {tail[2], tail[3], outSum};
}

// How many values of the first volume the container's array holds.
std::int64_t firstVolumeCount(const datahandler<double>& from) {
  if (from.data == nullptr) return 0;
  const std::int64_t volume = from.nx * from.ny * from.nz;
  return volume < from.nvox ? volume : from.nvox;
}

// A new container with the source's header and nvox zeros.
std::unique_ptr<datahandler<double>> zeroedCopyOfHeader(const datahandler<double>& source) {
  auto image = std::make_unique<datahandler<double>>();
  source.copyheader(image.get());
  image->allocatedata(image->nvox > 0 ? image->nvox : 0);
  return image;
}

// The wrapped difference of two residuals, in [-0.5, 0.5).
inline double wrappedDifference(double d) {
  const double shifted = d + 0.5;
  return shifted - std::floor(shifted) - 0.5;
}

}  // namespace

namespace {

// From this many iterations on, rows that go whole eight at a time are relaxed in split copies:
// laying them out costs about as much as five iterations save (128 x 128 x 64).
constexpr int kSplitIterations = 8;

// One voxel's neighbours: its row, the column to its left and right, and the four rows above and
// below it in y and z (offsets of the rows' first voxels).
struct rowneighbours {
  std::int64_t row, yBefore, yAfter, zBefore, zAfter;
};

// The update of voxel x of a row whose left and right neighbours are the columns xl and xr.
inline void relaxvoxel(const double* p, const double* m, double* u, const rowneighbours& r,
                       std::int64_t x, std::int64_t xl, std::int64_t xr, double lambda) {
  const std::int64_t c = r.row + x;
  const std::int64_t neighbours[6] = {r.row + xl,   r.row + xr,    r.yBefore + x,
                                      r.yAfter + x, r.zBefore + x, r.zAfter + x};
  const double residual = p[c] - u[c];
  double weightSum = 0.0, neighbourSum = 0.0, correction = 0.0;
  for (int k = 0; k < 6; ++k) {
    const std::int64_t n = neighbours[k];
    const double w = m[n] * m[c];
    // The constant is added once, after the first neighbour, as the sum is defined.
    if (k == 1) weightSum += 1e-6;
    weightSum += w;
    neighbourSum += u[n];
    correction += w * wrappedDifference(residual - p[n] + u[n]);
  }
  u[c] = (lambda * neighbourSum + u[c] * weightSum + correction) / (weightSum + 6.0 * lambda);
}

// One neighbour's terms of relaxvoxel's three sums, for four voxels.
struct sums4 {
  __m256d weight, neighbour, correction;
};
__attribute__((target("avx"), always_inline)) inline void addneighbour4(sums4& sums,
                                                                        __m256d residual,
                                                                        __m256d centreM, __m256d pn,
                                                                        __m256d mn, __m256d un) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d w = _mm256_mul_pd(mn, centreM);
  sums.weight = _mm256_add_pd(sums.weight, w);
  sums.neighbour = _mm256_add_pd(sums.neighbour, un);
  const __m256d shifted = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(residual, pn), un), half);
  const __m256d wrapped = _mm256_sub_pd(_mm256_sub_pd(shifted, _mm256_floor_pd(shifted)), half);
  sums.correction = _mm256_add_pd(sums.correction, _mm256_mul_pd(w, wrapped));
}

// relaxvoxel for four voxels: their phase, magnitude and value, and those of their six
// neighbours in relaxvoxel's order.
__attribute__((target("avx"), always_inline)) inline __m256d relaxed4(const __m256d centre[3],
                                                                      const __m256d pn[6],
                                                                      const __m256d mn[6],
                                                                      const __m256d un[6],
                                                                      double lambda) {
  const __m256d residual = _mm256_sub_pd(centre[0], centre[2]);
  sums4 sums = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  for (int k = 0; k < 6; ++k) {
    if (k == 1) sums.weight = _mm256_add_pd(sums.weight, _mm256_set1_pd(1e-6));
    addneighbour4(sums, residual, centre[1], pn[k], mn[k], un[k]);
  }
  const __m256d numerator =
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(lambda), sums.neighbour),
                                  _mm256_mul_pd(centre[2], sums.weight)),
                    sums.correction);
  return _mm256_div_pd(numerator, _mm256_add_pd(sums.weight, _mm256_set1_pd(6.0 * lambda)));
}

// relaxvoxel for the colour voxels x, x + 2, ... of a row, four at a time for `groups` groups,
// none of them in the first or last column.
__attribute__((target("avx"))) void relaxrow4(const double* p, const double* m, double* u,
                                              const rowneighbours& r, std::int64_t x,
                                              std::int64_t groups, double lambda) {
  using namespace redblack;
  const std::int64_t others[4] = {r.yBefore, r.yAfter, r.zBefore, r.zAfter};
  for (std::int64_t g = 0; g < groups; ++g, x += 8) {
    const std::int64_t c = r.row + x;
    const __m256d centre[3] = {evens(p + c), evens(m + c), evens(u + c)};
    __m256d pn[6] = {evens(p + c - 1), odds(p + c)}, mn[6] = {evens(m + c - 1), odds(m + c)},
            un[6] = {evens(u + c - 1), odds(u + c)};
    for (int k = 0; k < 4; ++k) {
      pn[k + 2] = evens(p + others[k] + x);
      mn[k + 2] = evens(m + others[k] + x);
      un[k + 2] = evens(u + others[k] + x);
    }
    storeevens(u + c, relaxed4(centre, pn, mn, un, lambda));
  }
}

// Lanes (q[nx - 1], o[2], o[0], o[1]) from o = odds(q): the left neighbours of the first
// colour-0 group of a row of nx values (voxels 0, 4, 2, 6), the first one across the seam.
__attribute__((target("avx2"), always_inline)) inline __m256d firstleft4(const double* q, __m256d o,
                                                                         std::int64_t nx) {
  return _mm256_blend_pd(_mm256_permute4x64_pd(o, _MM_SHUFFLE(1, 0, 2, 0)),
                         _mm256_set1_pd(q[nx - 1]), 0x1);
}
// Lanes (e[2], e[3], e[1], q[0]) from e = evens(q + nx - 8): the right neighbours of the last
// colour-1 group of a row of nx values (voxels nx - 7, nx - 3, nx - 5, nx - 1), the last one
// across the seam.
__attribute__((target("avx2"), always_inline)) inline __m256d lastright4(const double* q,
                                                                         __m256d e) {
  return _mm256_blend_pd(_mm256_permute4x64_pd(e, _MM_SHUFFLE(0, 1, 3, 2)), _mm256_set1_pd(q[0]),
                         0x8);
}

// relaxvoxel for every voxel of colour P (x of parity P) of a row whose length is a multiple of
// 8, four at a time, the seam columns included: with an even length the colours alternate
// across the seam, so the voxels of one colour are independent of each other. Every load stays
// inside the row; colour 1 is read from the pairs (x - 1, x).
template <int P>
__attribute__((target("avx2"))) void relaxrowwhole4(const double* p, const double* m, double* u,
                                                    const rowneighbours& r, std::int64_t nx,
                                                    double lambda) {
  using namespace redblack;
  const std::int64_t others[4] = {r.yBefore, r.yAfter, r.zBefore, r.zAfter};
  const double* whole[3] = {p, m, u};
  for (std::int64_t x = P; x < nx; x += 8) {
    __m256d centre[3], n[3][6];
    for (int a = 0; a < 3; ++a) {
      const double* q = whole[a] + r.row;
      if constexpr (P == 0) {
        centre[a] = evens(q + x);
        n[a][1] = odds(q + x);
        n[a][0] = x == 0 ? firstleft4(q, n[a][1], nx) : evens(q + x - 1);
      } else {
        n[a][0] = evens(q + x - 1);
        centre[a] = odds(q + x - 1);
        n[a][1] = x + 7 == nx ? lastright4(q, n[a][0]) : evens(q + x + 1);
      }
      for (int k = 0; k < 4; ++k)
        n[a][k + 2] = P == 0 ? evens(whole[a] + others[k] + x) : odds(whole[a] + others[k] + x - 1);
    }
    storeevens(u + r.row + x, relaxed4(centre, n[0], n[1], n[2], lambda));
  }
}

// relaxed4 for eight voxels.
__attribute__((target("avx512f"), always_inline)) inline __m512d relaxed8(const __m512d centre[3],
                                                                          const __m512d pn[6],
                                                                          const __m512d mn[6],
                                                                          const __m512d un[6],
                                                                          double lambda) {
  const __m512d half = _mm512_set1_pd(0.5);
  const __m512d residual = _mm512_sub_pd(centre[0], centre[2]);
  __m512d weight = _mm512_setzero_pd(), neighbour = _mm512_setzero_pd(),
          correction = _mm512_setzero_pd();
  for (int k = 0; k < 6; ++k) {
    if (k == 1) weight = _mm512_add_pd(weight, _mm512_set1_pd(1e-6));
    const __m512d w = _mm512_mul_pd(mn[k], centre[1]);
    weight = _mm512_add_pd(weight, w);
    neighbour = _mm512_add_pd(neighbour, un[k]);
    const __m512d shifted =
        _mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(residual, pn[k]), un[k]), half);
    const __m512d floor =
        _mm512_maskz_roundscale_pd(0xff, shifted, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    correction = _mm512_add_pd(
        correction, _mm512_mul_pd(w, _mm512_sub_pd(_mm512_sub_pd(shifted, floor), half)));
  }
  const __m512d numerator =
      _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(lambda), neighbour),
                                  _mm512_mul_pd(centre[2], weight)),
                    correction);
  return _mm512_div_pd(numerator, _mm512_add_pd(weight, _mm512_set1_pd(6.0 * lambda)));
}

// relaxvoxel for every voxel of colour P of a row whose length is a multiple of 16, eight at a
// time from sixteen consecutive values, the seam columns included (their neighbours across the
// seam are the row's last and first values).
template <int P>
__attribute__((target("avx512f"))) void relaxrowwhole8(const double* p, const double* m, double* u,
                                                       const rowneighbours& r, std::int64_t nx,
                                                       double lambda) {
  using namespace redblack;
  const std::int64_t others[4] = {r.yBefore, r.yAfter, r.zBefore, r.zAfter};
  const double* whole[3] = {p, m, u};
  // Per array, the other colour's values of the group before (for colour 0, the left
  // neighbours' last lane; of voxel 0, the row's last value).
  __m512d before[3];
  for (int a = 0; a < 3; ++a) before[a] = _mm512_set1_pd(whole[a][r.row + nx - 1]);
  for (std::int64_t i = 0; i < nx; i += 16) {
    __m512d centre[3], n[3][6];
    for (int a = 0; a < 3; ++a) {
      const double* q = whole[a] + r.row;
      const __m512d lo = _mm512_loadu_pd(q + i), hi = _mm512_loadu_pd(q + i + 8);
      centre[a] = colour8<P>(lo, hi);
      const __m512d other = colour8<1 - P>(lo, hi);
      if constexpr (P == 0) {
        n[a][0] = alignlanes<7>(other, before[a]);
        before[a] = other;
        n[a][1] = other;
      } else {
        n[a][0] = other;
        n[a][1] = alignlanes<1>(_mm512_set1_pd(q[i + 16 < nx ? i + 16 : 0]), other);
      }
      for (int k = 0; k < 4; ++k) {
        const double* o = whole[a] + others[k] + i;
        n[a][k + 2] = colour8<P>(_mm512_loadu_pd(o), _mm512_loadu_pd(o + 8));
      }
    }
    storecolour8<P>(u + r.row + i, relaxed8(centre, n[0], n[1], n[2], lambda), 8);
  }
}

// relaxvoxel for every voxel of colour P of a row of split arrays (splitrows), eight at a time:
// the colour's voxels 2k + P are entry k of the row's half P, their left and right neighbours
// entries k - 1 + P and k + P of the other half (across the seam, the other half's last or
// first entry), and the rows beside them in y and z hold the same columns in their half P.
template <int P>
__attribute__((target("avx512f"))) void relaxsplitrow8(const double* p, const double* m, double* u,
                                                       const rowneighbours& r, std::int64_t nx,
                                                       double lambda) {
  using namespace redblack;
  const std::int64_t half = nx / 2, own = P * half, other = (1 - P) * half;
  const std::int64_t others[4] = {r.yBefore + own, r.yAfter + own, r.zBefore + own, r.zAfter + own};
  const double* whole[3] = {p, m, u};
  for (std::int64_t k = 0; k < half; k += 8) {
    __m512d centre[3], n[3][6];
    for (int a = 0; a < 3; ++a) {
      const double* q = whole[a] + r.row;
      centre[a] = _mm512_loadu_pd(q + own + k);
      if constexpr (P == 0) {
        n[a][1] = _mm512_loadu_pd(q + other + k);
        n[a][0] = k == 0 ? alignlanes<7>(n[a][1], _mm512_set1_pd(q[nx - 1]))
                         : _mm512_loadu_pd(q + other + k - 1);
      } else {
        n[a][0] = _mm512_loadu_pd(q + other + k);
        n[a][1] = k + 8 < half ? _mm512_loadu_pd(q + other + k + 1)
                               : alignlanes<1>(_mm512_set1_pd(q[0]), n[a][0]);
      }
      for (int j = 0; j < 4; ++j) n[a][j + 2] = _mm512_loadu_pd(whole[a] + others[j] + k);
    }
    _mm512_storeu_pd(u + r.row + own + k, relaxed8(centre, n[0], n[1], n[2], lambda));
  }
}

// q at the k-th index of the four lanes.
__attribute__((target("avx"), always_inline)) inline __m256d gather4(const double* q,
                                                                     const std::int64_t (&at)[4][7],
                                                                     int k) {
  return _mm256_set_pd(q[at[3][k]], q[at[2][k]], q[at[1][k]], q[at[0][k]]);
}

// relaxvoxel for the last colour voxels of a row, x, x + 2, ... up to the last column (at most
// four, x > 0), gathered one by one into four lanes; the last column's right neighbour is the
// first.
__attribute__((target("avx"))) void relaxtail4(const double* p, const double* m, double* u,
                                               const rowneighbours& r, std::int64_t x,
                                               std::int64_t nx, double lambda) {
  const int count = int((nx - 1 - x) / 2 + 1);
  // Lanes past the last voxel repeat it; they are not stored.
  std::int64_t at[4][7];
  for (int lane = 0; lane < 4; ++lane) {
    const std::int64_t column = x + 2 * std::min(lane, count - 1);
    const std::int64_t right = column == nx - 1 ? 0 : column + 1;
    const std::int64_t lane7[7] = {r.row + column,     r.row + column - 1, r.row + right,
                                   r.yBefore + column, r.yAfter + column,  r.zBefore + column,
                                   r.zAfter + column};
    std::copy(lane7, lane7 + 7, at[lane]);
  }
  const __m256d centre[3] = {gather4(p, at, 0), gather4(m, at, 0), gather4(u, at, 0)};
  __m256d n[3][6];
  for (int k = 0; k < 6; ++k) {
    n[0][k] = gather4(p, at, k + 1);
    n[1][k] = gather4(m, at, k + 1);
    n[2][k] = gather4(u, at, k + 1);
  }
  alignas(32) double result[4];
  _mm256_store_pd(result, relaxed4(centre, n[0], n[1], n[2], lambda));
  for (int lane = 0; lane < count; ++lane) u[r.row + x + 2 * lane] = result[lane];
}

}  // namespace

// Six floors per voxel and sweep: where the processor rounds in one instruction (SSE4.1), a
// second copy of the sweeps uses it instead of a call. Where it has four-wide vectors, the
// columns between the first and the last go four voxels at a time (whole rows where their
// length allows, eight at a time where the processor has eight-wide vectors).
__attribute__((target_clones("sse4.1", "default"))) int relax_unwrap(
    const int dims[3], const double* p, const double* m, double* u, int iterations, double lambda) {
  const std::int64_t nx = dims[0], ny = dims[1], nz = dims[2];
  if (nx < 1 || ny < 1 || nz < 1) return 2 * iterations;
  const std::int64_t plane = nx * ny;
  const bool fourwide = redblack::fourwide();
  // Rows whose length is a multiple of 16 go whole, seam columns included, eight at a time;
  // those of a multiple of 8, four at a time.
  const bool wholerows8 = redblack::eightwide() && nx % 16 == 0;
  const bool wholerows = fourwide && nx % 8 == 0 && redblack::avx2();
  // Over many iterations (kSplitIterations), rows that go whole eight at a time are relaxed in
  // 64-byte aligned copies of the three arrays with each row's colours apart (splitrows), where
  // no value needs reordering; u is put back in its own order at the end. Without the memory
  // for them, the rows go as they are.
  const std::int64_t count = plane * nz;
  std::unique_ptr<double[], void (*)(double*)> copies(nullptr, [](double* q) { std::free(q); });
  if (wholerows8 && iterations >= kSplitIterations)
    copies.reset(static_cast<double*>(
        std::aligned_alloc(64, static_cast<std::size_t>(3 * count) * sizeof(double))));
  const bool split = copies != nullptr;
  const double* pr = p;
  const double* mr = m;
  double* ur = u;
  if (split) {
    pr = copies.get();
    mr = copies.get() + count;
    ur = copies.get() + 2 * count;
    redblack::splitrows(p, ny * nz, nx, copies.get());
    redblack::splitrows(m, ny * nz, nx, copies.get() + count);
    redblack::splitrows(u, ny * nz, nx, ur);
  }
  // One half-sweep h over row y of plane z.
  const auto sweeprow = [&](int h, std::int64_t z, std::int64_t y) {
    const std::int64_t zBefore = (z == 0 ? nz - 1 : z - 1) * plane;
    const std::int64_t zAfter = (z == nz - 1 ? 0 : z + 1) * plane;
    const std::int64_t yBefore = (y == 0 ? ny - 1 : y - 1) * nx;
    const std::int64_t yAfter = (y == ny - 1 ? 0 : y + 1) * nx;
    const rowneighbours r = {z * plane + y * nx, z * plane + yBefore, z * plane + yAfter,
                             zBefore + y * nx, zAfter + y * nx};
    std::int64_t x = ((h % 2 == z % 2) == (y % 2)) ? 1 : 0;
    if (split) {
      x == 0 ? relaxsplitrow8<0>(pr, mr, ur, r, nx, lambda)
             : relaxsplitrow8<1>(pr, mr, ur, r, nx, lambda);
      return;
    }
    if (wholerows8) {
      x == 0 ? relaxrowwhole8<0>(p, m, u, r, nx, lambda)
             : relaxrowwhole8<1>(p, m, u, r, nx, lambda);
      return;
    }
    if (wholerows) {
      x == 0 ? relaxrowwhole4<0>(p, m, u, r, nx, lambda)
             : relaxrowwhole4<1>(p, m, u, r, nx, lambda);
      return;
    }
    // In the order of x: the first column (its left neighbour is the last), the columns
    // between, which read only themselves and the other colour in their own row and so
    // are independent of each other, then the last column (its right neighbour the first).
    if (x == 0) {
      relaxvoxel(p, m, u, r, 0, nx - 1, nx == 1 ? 0 : 1, lambda);
      x = 2;
    }
    if (fourwide) {
      const std::int64_t groups = redblack::interiorcount(x, nx) / 4;
      relaxrow4(p, m, u, r, x, groups, lambda);
      x += 8 * groups;
      if (x < nx) relaxtail4(p, m, u, r, x, nx, lambda);
      return;
    }
    for (; x < nx - 1; x += 2) relaxvoxel(p, m, u, r, x, x - 1, x + 1, lambda);
    if (x == nx - 1) relaxvoxel(p, m, u, r, x, x - 1, 0, lambda);
  };
  const auto sweepplane = [&](int h, std::int64_t z) {
    for (std::int64_t y = 0; y < ny; ++y) sweeprow(h, z, y);
  };
  for (int i = 0; i < iterations; ++i) {
    const int h = 2 * i;
    if (nz % 2 != 0 || nz < 2) {
      // Odd plane counts put planes 0 and nz - 1 in one colour: half-sweep after half-sweep.
      for (std::int64_t z = 0; z < nz; ++z) sweepplane(h, z);
      for (std::int64_t z = 0; z < nz; ++z) sweepplane(h + 1, z);
      continue;
    }
    // The second half-sweep follows the first one plane and one row behind, while the rows it
    // reads are still in cache: its row y of plane z reads the first colour on rows y - 1, y
    // and y + 1 of plane z and on row y of planes z - 1 and z + 1, all updated by then, and
    // the first half-sweep's voxels read none of the second colour's new values (the rows
    // beside theirs are still to come). Within one half-sweep the voxels are independent of
    // each other's order across planes, so the second half-sweep's planes nz - 1 and 0 (which
    // read the first colour's planes 0 and nz - 1 across the seam) come last; within a plane
    // its rows keep their order. The same values as one half-sweep after the other.
    sweepplane(h, 0);
    sweepplane(h, 1);
    for (std::int64_t z = 2; z < nz; ++z) {
      sweeprow(h, z, 0);
      for (std::int64_t y = 1; y < ny; ++y) {
        sweeprow(h, z, y);
        sweeprow(h + 1, z - 1, y - 1);
      }
      sweeprow(h + 1, z - 1, ny - 1);
    }
    sweepplane(h + 1, nz - 1);
    sweepplane(h + 1, 0);
  }
  if (split) redblack::joinrows(ur, ny * nz, nx, u);
  return 2 * iterations;
}

std::unique_ptr<datahandler<double>> computefieldinhomogeneity(datahandler<double>* phase,
                                                               const fieldmapparams* params) {
  zrLogText("Compute field inhomogeneity...");
  auto map = zeroedCopyOfHeader(*phase);
  const double scale = 1.0 / params->echotimediff;
  const std::int64_t n = std::min(firstVolumeCount(*phase), firstVolumeCount(*map));
  for (std::int64_t i = 0; i < n; ++i) map->data[i] = phase->data[i] * scale;
  logSummary(*map, "field inhomogeneity map (Hz)");
  const bool amr = save2amr(map.get(), "_b0");
  const std::string name = fmrsavename(resultname(map->name.str(), "_b0"));
  zrLogText(name.c_str());
  const bool saved = saveaszr2fmr(map.get(), name.c_str(), true);
  map->status = saved && amr ? STATUS_VALID : STATUS_FAILED;
  return map;
}

std::unique_ptr<datahandler<double>> computepixelshiftmap(datahandler<double>* fieldmap,
                                                          const fieldmapparams* params) {
  zrLogText("Compute pixel shift map...");
  auto shifts = zeroedCopyOfHeader(*fieldmap);
  logSummary(*fieldmap, "field inhomogeneity map (Hz)");
  const double divisor =
      params->applytwopi == 1 ? params->bandwidth * kPhaseTwoPi : params->bandwidth;
  const std::int64_t n = std::min(firstVolumeCount(*fieldmap), firstVolumeCount(*shifts));
  for (std::int64_t i = 0; i < n; ++i) shifts->data[i] = fieldmap->data[i] / divisor;
  logSummary(*shifts, "pixelshift map");
  const bool amr = save2amr(shifts.get(), "_pixshift");
  const std::string name =
      helperTools::getbasename(resultname(shifts->name.str(), "_pixshift"), false, false);
  zrLogText(fmrsavename(name).c_str());
  // The map keeps the field map's name; a map the host did not save, or whose AMR file could
  // not be written, is not a result.
  const bool saved = saveaszr2fmr(shifts.get(), name.c_str(), true);
  shifts->status = saved && amr ? STATUS_VALID : STATUS_FAILED;
  return shifts;
}

bool undistort1d(datahandler<double>* epi, const datahandler<double>* shifts,
                 const fieldmapparams* params) {
  const int pedir = params->pedir;
  if (pedir < 1 || pedir > 6) {
    zrLogText(formattext("Unknown phase encoding direction %d: the EPI is not undistorted.", pedir)
                  .c_str());
    return false;
  }
  zrLogText(formattext("Undistort in direction: %s", displayFuncs::getPhaseEncodingDirString(pedir))
                .c_str());
  const std::int64_t nx = epi->nx, ny = epi->ny, nz = epi->nz, nt = epi->nt;
  if (epi->data == nullptr || nx < 1 || ny < 1 || nz < 1 || nt < 1 ||
      epi->nvox < nx * ny * nz * nt) {
    zrLogText("The EPI holds no complete volume: it is not undistorted.");
    return false;
  }
  // The map is read with its own dimensions; it must cover the EPI.
  if (shifts->data == nullptr || shifts->nx < nx || shifts->ny < ny || shifts->nz < nz ||
      shifts->nvox < shifts->nx * shifts->ny * shifts->nz) {
    zrLogText(formattext("The pixel shift map (%lld x %lld x %lld) does not cover the EPI (%lld x "
                         "%lld x %lld): it is not undistorted.",
                         static_cast<long long>(shifts->nx), static_cast<long long>(shifts->ny),
                         static_cast<long long>(shifts->nz), static_cast<long long>(nx),
                         static_cast<long long>(ny), static_cast<long long>(nz))
                  .c_str());
    return false;
  }

  const std::int64_t volume = nx * ny * nz;
  std::vector<double> work;
  // Both summaries are serial sums over the whole EPI; they are taken in the correction's own
  // pass (which visits the values in storage order), where the two chains of additions run
  // side by side. The values past the last whole volume are not moved.
  runningsummary before, after;

  // Where every voxel reads from is the same in every volume: the two indices into the volume
  // and the weight of the upper one, computed once (indices in 32 bits for the eight-wide
  // correction, where they fit).
  const int axis = (pedir - 1) / 2;
  const std::int64_t length = extentalong(*epi, pedir);
  const std::int64_t stride = axis == 0 ? 1 : (axis == 1 ? nx : nx * ny);
  const shiftgeometry geometry = {shifts->data,
                                  shifts->nx,
                                  shifts->ny,
                                  axis,
                                  pedir % 2 == 1 ? 1.0 : -1.0,
                                  stride,
                                  static_cast<double>(length - 1)};
  const bool eightwide = redblack::eightwide() && volume <= INT32_MAX;
  std::vector<std::int64_t> lower, upper;
  std::vector<std::int32_t> lower32, upper32;
  std::vector<double> weight(static_cast<std::size_t>(volume));
  if (eightwide) {
    lower32.resize(static_cast<std::size_t>(volume));
    upper32.resize(static_cast<std::size_t>(volume));
    sourcesofvolume8(geometry, nx, ny, nz, lower32.data(), upper32.data(), weight.data());
  } else {
    lower.resize(static_cast<std::size_t>(volume));
    upper.resize(static_cast<std::size_t>(volume));
    std::int64_t v = 0;
    for (std::int64_t z = 0; z < nz; ++z)
      for (std::int64_t y = 0; y < ny; ++y)
        for (std::int64_t x = 0; x < nx; ++x, ++v)
          sourceof(geometry, x, y, z, v, lower[v], upper[v], weight[v]);
  }

  // A shift along x or y reads only its own plane, so each plane is corrected into a plane of
  // work space (which stays in the cache) and copied back; along z, the whole volume. Eight
  // wide along x or y, a plane is copied back only after the next one is corrected, beside
  // which its sums are taken (correctunit8): two planes of work space. Along z the work space
  // stays one volume, and a volume's sums follow its correction.
  const std::int64_t unit = axis == 2 ? volume : nx * ny;
  const bool interleaved = eightwide && axis != 2;
  work.resize(static_cast<std::size_t>(interleaved ? 2 * unit : unit));
  double* previous = nullptr;
  const double* previousWork = nullptr;
  for (std::int64_t t = 0; t < nt; ++t) {
    double* e = epi->data + t * volume;
    for (std::int64_t first = 0; first < volume; first += unit) {
      if (!eightwide) {
        correctunit(e, first, unit, lower.data(), upper.data(), weight.data(), work.data(), before,
                    after);
      } else if (!interleaved) {
        correctunit8(e, first, unit, lower32.data(), upper32.data(), weight.data(), work.data(),
                     nullptr, nullptr, 0, before, after);
        addsums(e + first, work.data(), unit, before, after);
      } else {
        double* into = work.data() + (previousWork == work.data() ? unit : 0);
        correctunit8(e, first, unit, lower32.data(), upper32.data(), weight.data(), into, previous,
                     previousWork, previous == nullptr ? 0 : unit, before, after);
        if (previous != nullptr) std::copy(previousWork, previousWork + unit, previous);
        previous = e + first;
        previousWork = into;
        continue;
      }
      std::copy(work.begin(), work.end(), e + first);
    }
  }
  if (previous != nullptr) {
    addsums(previous, previousWork, unit, before, after);
    std::copy(previousWork, previousWork + unit, previous);
  }
  for (std::int64_t i = volume * nt; i < epi->nvox; ++i) {
    before.add(epi->data[i]);
    after.add(epi->data[i]);
  }
  zrLogText(before.text("distorted data", epi->nvox).c_str());

  const std::string name =
      helperTools::getbasename(resultname(epi->name.str(), "_undistort"), false, false);
  const bool saved = saveaszr2fmr(epi, name.c_str(), false);
  zrLogText(fmrsavename(name).c_str());
  // The parameter names the file the host saved (an EPI read from NIfTI keeps ".nii" in
  // `name`, but is saved as FMR). An EPI the host did not save gets no AMR beside it either.
  bool amr = false;
  if (saved) {
    amr = save2amr(epi, "_undistort");
    zr::setStringParameter("NameUndistortedFile", fmrsavename(name));
  } else {
    zrLogText("The undistorted EPI could not be saved.");
  }
  zrLogText(after.text("undistorted data", epi->nvox).c_str());
  return saved && amr;
}

std::int64_t extentalong(const datahandler<double>& image, int pedir) {
  const int axis = (pedir - 1) / 2;
  return axis == 0 ? image.nx : (axis == 1 ? image.ny : image.nz);
}

std::int64_t shiftsbeyondextent(const datahandler<double>& shifts, const datahandler<double>& epi,
                                int pedir) {
  const auto extent = static_cast<double>(extentalong(epi, pedir));
  if (shifts.data == nullptr || shifts.nx < epi.nx || shifts.ny < epi.ny || shifts.nz < epi.nz)
    return 0;
  std::int64_t count = 0;
  for (std::int64_t z = 0; z < epi.nz; ++z)
    for (std::int64_t y = 0; y < epi.ny; ++y)
      for (std::int64_t x = 0; x < epi.nx; ++x) {
        const double s = shifts.data[(z * shifts.ny + y) * shifts.nx + x];
        if (std::fabs(s) >= extent) ++count;
      }
  return count;
}

}  // namespace morvane
