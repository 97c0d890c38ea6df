// The full-multigrid solver of the phase unwrapping: red-black relaxation, the membrane
// operator, B-spline restriction and prolongation, and the cycles over the levels.
#include "fmgsolver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "displayfuncs.h"
#include "redblackrow.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

std::int64_t voxels(const int d[3]) {
  return std::int64_t(d[0]) * d[1] * d[2];
}

int previous(int i, int n) {
  return i == 0 ? n - 1 : i - 1;
}
int following(int i, int n) {
  return i == n - 1 ? 0 : i + 1;
}

void verboselog(int level, const char* text) {
  if (verboselevel >= level) zrLogText(text);
}

struct coefficients {
  double wx, wy, wz, reg;
};
coefficients membrane(const double* s) {
  const double wx = s[0] * s[0] * s[3], wy = s[1] * s[1] * s[3], wz = s[2] * s[2] * s[3];
  return {wx, wy, wz, 2.0 * (wx + wy + wz) + s[4]};
}

// Calls f(index, centre value, weighted sum of the six periodic neighbours) for every voxel in
// storage order. The first and last column of a row are taken apart so the columns between
// them read their neighbours directly.
template <typename F>
void foreachneighboursum(const int d[3], const double* u, const coefficients& c, F f,
                         int kfirst = 0, int kend = -1) {
  const int nx = d[0], ny = d[1], nz = d[2];
  if (kend < 0) kend = nz;
  for (int k = kfirst; k < kend; ++k) {
    const int kp = previous(k, nz), kn = following(k, nz);
    for (int j = 0; j < ny; ++j) {
      const int jp = previous(j, ny), jn = following(j, ny);
      const std::int64_t base = (std::int64_t(k) * ny + j) * nx;
      const double* row = u + base;
      const double* ym = u + (std::int64_t(k) * ny + jp) * nx;
      const double* yp = u + (std::int64_t(k) * ny + jn) * nx;
      const double* zm = u + (std::int64_t(kp) * ny + j) * nx;
      const double* zp = u + (std::int64_t(kn) * ny + j) * nx;
      auto at = [&](int i, double left, double right) {
        f(base + i, row[i],
          c.wx * (left + right) + c.wy * (ym[i] + yp[i]) + c.wz * (zm[i] + zp[i]));
      };
      at(0, row[nx - 1], row[following(0, nx)]);
      for (int i = 1; i < nx - 1; ++i) at(i, row[i - 1], row[i + 1]);
      if (nx > 1) at(nx - 1, row[nx - 2], row[0]);
    }
  }
}

// Position x of target index t on the source axis, its nearest source index o and the weights
// of the source indices o - 1, o, o + 1.
struct taps {
  int o;
  double w[3];
};
taps axistaps(int t, int ns, int nt) {
  const double x = (t + 0.5) * ns / nt - 0.5;
  const int o = int(std::floor(x + 0.5));
  return {o, {wt2(o - 1 - x), wt2(o - x), wt2(o + 1 - x)}};
}
int wrapindex(int m, int n) {
  const int r = m % n;
  return r < 0 ? r + n : r;
}

// The taps of the target indices of one axis. A halving (ns = 2 nt) and a doubling (nt = 2 ns)
// follow one pattern. The position (t + 0.5) ns / nt - 0.5 of every target index is exact in
// double there: the product is a multiple of 0.5 far below 2^53 and the exact quotient,
// (t + 0.5) * 2 or (t + 0.5) / 2, a multiple of 0.25. So the offsets of the position from its
// taps, and hence the weights, are the same for every index (of one parity when doubling):
//   halving:  t has o = 2t + 1 and the weights of index 0;
//   doubling: 2m and 2m + 1 have o = m and the weights of indices 0 and 1.
// Other sizes are worked out index by index.
struct axisplan {
  enum kind { general, halving, doubling };
  int ns, nt;
  kind form;
  taps first, second;

  axisplan(int ns_, int nt_)
      : ns(ns_),
        nt(nt_),
        form(ns_ == 2 * nt_ ? halving : (nt_ == 2 * ns_ ? doubling : general)),
        first(axistaps(0, ns_, nt_)),
        second(axistaps(nt_ > 1 ? 1 : 0, ns_, nt_)) {}

  taps at(int t) const {
    switch (form) {
      case halving:
        return {2 * t + 1, {first.w[0], first.w[1], first.w[2]}};
      case doubling: {
        const taps& parity = t % 2 == 0 ? first : second;
        return {t / 2, {parity.w[0], parity.w[1], parity.w[2]}};
      }
      case general:
        break;
    }
    return axistaps(t, ns, nt);
  }
};

// out[v] = w0 p0[v] + w1 p1[v] + w2 p2[v] (added to out[v] with `Accumulate`) for the `count`
// values from v (count <= 8), the products and sums in that order.
template <bool Accumulate>
__attribute__((target("avx512f"), always_inline)) inline void combine3group(
    double* out, __m512d w0, __m512d w1, __m512d w2, const double* p0, const double* p1,
    const double* p2, std::int64_t v, int count) {
  using redblack::load8;
  __m512d sum = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(w0, load8(p0 + v, count)),
                                            _mm512_mul_pd(w1, load8(p1 + v, count))),
                              _mm512_mul_pd(w2, load8(p2 + v, count)));
  if (Accumulate) sum = _mm512_add_pd(load8(out + v, count), sum);
  _mm512_mask_storeu_pd(out + v, __mmask8((1u << count) - 1), sum);
}
// The same for n values, eight at a time.
template <bool Accumulate>
__attribute__((target("avx512f"), always_inline)) inline void combine3row8(
    double* out, const double w[3], const double* p0, const double* p1, const double* p2,
    std::int64_t n) {
  const __m512d w0 = _mm512_set1_pd(w[0]), w1 = _mm512_set1_pd(w[1]), w2 = _mm512_set1_pd(w[2]);
  std::int64_t v = 0;
  for (; v + 8 <= n; v += 8) combine3group<Accumulate>(out, w0, w1, w2, p0, p1, p2, v, 8);
  if (v < n) combine3group<Accumulate>(out, w0, w1, w2, p0, p1, p2, v, int(n - v));
}
template <bool Accumulate>
__attribute__((target("avx512f"))) void combine3wide(double* out, const double w[3],
                                                     const double* p0, const double* p1,
                                                     const double* p2, std::int64_t n) {
  combine3row8<Accumulate>(out, w, p0, p1, p2, n);
}
void combine3(double* out, const double w[3], const double* p0, const double* p1, const double* p2,
              std::int64_t n, bool accumulate) {
  if (redblack::eightwide()) {
    if (accumulate)
      combine3wide<true>(out, w, p0, p1, p2, n);
    else
      combine3wide<false>(out, w, p0, p1, p2, n);
    return;
  }
  if (accumulate)
    for (std::int64_t v = 0; v < n; ++v) out[v] += w[0] * p0[v] + w[1] * p1[v] + w[2] * p2[v];
  else
    for (std::int64_t v = 0; v < n; ++v) out[v] = w[0] * p0[v] + w[1] * p1[v] + w[2] * p2[v];
}

// combine3 into two outputs at once, out0 with the weights e and out1 with o, from the same
// three inputs, each read once: out0[v] = e0 p0[v] + e1 p1[v] + e2 p2[v] (added to out0[v]
// with `Accumulate`) and out1 alike.
template <bool Accumulate>
__attribute__((target("avx512f"))) void combine3twicewide(double* out0, double* out1,
                                                          const double e[3], const double o[3],
                                                          const double* p0, const double* p1,
                                                          const double* p2, std::int64_t n) {
  using redblack::load8;
  const __m512d e0 = _mm512_set1_pd(e[0]), e1 = _mm512_set1_pd(e[1]), e2 = _mm512_set1_pd(e[2]),
                o0 = _mm512_set1_pd(o[0]), o1 = _mm512_set1_pd(o[1]), o2 = _mm512_set1_pd(o[2]);
  for (std::int64_t v = 0; v < n; v += 8) {
    const int count = int(std::min<std::int64_t>(8, n - v));
    const __mmask8 mask = __mmask8((1u << count) - 1);
    const __m512d x0 = load8(p0 + v, count), x1 = load8(p1 + v, count),
                  x2 = load8(p2 + v, count);
    const __m512d even = _mm512_add_pd(
        _mm512_add_pd(_mm512_mul_pd(e0, x0), _mm512_mul_pd(e1, x1)), _mm512_mul_pd(e2, x2));
    const __m512d odd = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(o0, x0), _mm512_mul_pd(o1, x1)),
                                      _mm512_mul_pd(o2, x2));
    _mm512_mask_storeu_pd(out0 + v, mask,
                          Accumulate ? _mm512_add_pd(load8(out0 + v, count), even) : even);
    _mm512_mask_storeu_pd(out1 + v, mask,
                          Accumulate ? _mm512_add_pd(load8(out1 + v, count), odd) : odd);
  }
}
void combine3twice(double* out0, double* out1, const double e[3], const double o[3],
                   const double* p0, const double* p1, const double* p2, std::int64_t n,
                   bool accumulate) {
  if (redblack::eightwide()) {
    (accumulate ? combine3twicewide<true> : combine3twicewide<false>)(out0, out1, e, o, p0, p1,
                                                                       p2, n);
    return;
  }
  combine3(out0, e, p0, p1, p2, n, accumulate);
  combine3(out1, o, p0, p1, p2, n, accumulate);
}

// The residual b - ((a + reg) u - neighbour sum) of every voxel of a row, eight at a time, as
// foreachneighboursum forms it; with `Uniform`, a + reg is `centre`.
template <bool Uniform>
__attribute__((target("avx512f"))) void residualrow8(const double* row, const double* ym,
                                                     const double* yp, const double* zm,
                                                     const double* zp, const double* arow,
                                                     const double* brow, const coefficients& c,
                                                     double centre, double* out, int nx) {
  using redblack::load8;
  const __m512d wx = _mm512_set1_pd(c.wx), wy = _mm512_set1_pd(c.wy), wz = _mm512_set1_pd(c.wz),
                reg = _mm512_set1_pd(c.reg), coefficient = _mm512_set1_pd(centre);
  for (int i = 0; i < nx; i += 8) {
    const int count = std::min(8, nx - i);
    const __m512d u = load8(row + i, count);
    // Across the row's seams the neighbours are the last and the first value.
    const __m512d left = i == 0 ? redblack::alignlanes<7>(u, _mm512_set1_pd(row[nx - 1]))
                                : load8(row + i - 1, count);
    __m512d right;
    if (i + count < nx) {
      right = load8(row + i + 1, count);
    } else {
      right = _mm512_mask_blend_pd(__mmask8(1u << (count - 1)), load8(row + i + 1, count - 1),
                                   _mm512_set1_pd(row[0]));
    }
    const __m512d neighbours = _mm512_add_pd(
        _mm512_add_pd(_mm512_mul_pd(wx, _mm512_add_pd(left, right)),
                      _mm512_mul_pd(wy, _mm512_add_pd(load8(ym + i, count), load8(yp + i, count)))),
        _mm512_mul_pd(wz, _mm512_add_pd(load8(zm + i, count), load8(zp + i, count))));
    const __m512d a = Uniform ? coefficient : _mm512_add_pd(load8(arow + i, count), reg);
    const __m512d r =
        _mm512_sub_pd(load8(brow + i, count), _mm512_sub_pd(_mm512_mul_pd(a, u), neighbours));
    _mm512_mask_storeu_pd(out + i, __mmask8((1u << count) - 1), r);
  }
}

// Plane k of the residual b - (L + a) u, written to out (the plane's nx * ny values).
void computeresidualplane(const int d[3], int k, const double* u, const double* a, const double* b,
                          const coefficients& c,
                          const std::optional<redblack::denominator>& uniform, double* out) {
  const int nx = d[0], ny = d[1], nz = d[2];
  const std::int64_t first = std::int64_t(k) * ny * nx;
  if (!redblack::eightwide()) {
    foreachneighboursum(
        d, u, c,
        [&](std::int64_t v, double centre, double neighbours) {
          out[v - first] = b[v] - ((a[v] + c.reg) * centre - neighbours);
        },
        k, k + 1);
    return;
  }
  const int kp = previous(k, nz), kn = following(k, nz);
  for (int j = 0; j < ny; ++j) {
    const int jp = previous(j, ny), jn = following(j, ny);
    const std::int64_t base = (std::int64_t(k) * ny + j) * nx;
    const double* ym = u + (std::int64_t(k) * ny + jp) * nx;
    const double* yp = u + (std::int64_t(k) * ny + jn) * nx;
    const double* zm = u + (std::int64_t(kp) * ny + j) * nx;
    const double* zp = u + (std::int64_t(kn) * ny + j) * nx;
    double* row = out + (base - first);
    if (uniform)
      residualrow8<true>(u + base, ym, yp, zm, zp, a + base, b + base, c, uniform->d, row, nx);
    else
      residualrow8<false>(u + base, ym, yp, zm, zp, a + base, b + base, c, 0.0, row, nx);
  }
}

}  // namespace

double wt2(double d) {
  const double ad = std::fabs(d);
  if (ad < 0.5) return 0.75 - d * d;
  if (ad < 1.5) return 0.5 * (1.5 - ad) * (1.5 - ad);
  return 0.0;
}

double norm(std::int64_t n, const double* v) {
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) sum += v[i] * v[i];
  return std::sqrt(sum);
}

fmglevels fmg_levels(const int dims[3]) {
  fmglevels levels;
  if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1) return levels;
  std::copy(dims, dims + 3, levels.dims[0]);
  levels.count = 1;
  for (int j = 1; j < fmglevels::kMaxLevels; ++j) {
    const int* up = levels.dims[j - 1];
    if (up[0] == 1 && up[1] == 1 && up[2] == 1) break;
    for (int axis = 0; axis < 3; ++axis) levels.dims[j][axis] = (up[axis] + 1) / 2;
    levels.count = j + 1;
  }
  return levels;
}

std::int64_t resize_buffersize(const int from[3], const int to[3]) {
  return 3 * std::int64_t(to[0]) * to[1] + std::int64_t(to[1]) * from[0];
}

namespace {

// The resampling buffer for every restriction and prolongation between neighbouring levels.
std::int64_t resamplingbuffer(const fmglevels& levels) {
  std::int64_t size = 0;
  for (int j = 0; j + 1 < levels.count; ++j)
    size = std::max({size, resize_buffersize(levels.dims[j], levels.dims[j + 1]),
                     resize_buffersize(levels.dims[j + 1], levels.dims[j])});
  return size;
}

std::int64_t coarservoxels(const fmglevels& levels) {
  std::int64_t sum = 0;
  for (int j = 1; j < levels.count; ++j) sum += voxels(levels.dims[j]);
  return sum;
}

}  // namespace

std::int64_t fmg_scratchsize(const int dims[]) {
  const fmglevels levels = fmg_levels(dims);
  if (levels.count == 0) return 0;
  return voxels(dims) + resamplingbuffer(levels) + 4 * coarservoxels(levels);
}

namespace {

// Updates the colour voxels i, i + 2, ... of a row, four at a time for `groups` groups, none of
// them in the first or last column: the same operations in the same order as one at a time.
__attribute__((target("avx"))) void relaxrow4(double* row, const double* ym, const double* yp,
                                              const double* zm, const double* zp,
                                              const double* arow, const double* brow,
                                              const coefficients& c, std::int64_t i,
                                              std::int64_t groups) {
  using namespace redblack;
  const __m256d wx = _mm256_set1_pd(c.wx), wy = _mm256_set1_pd(c.wy), wz = _mm256_set1_pd(c.wz),
                reg = _mm256_set1_pd(c.reg);
  for (std::int64_t g = 0; g < groups; ++g, i += 8) {
    __m256d sum = _mm256_add_pd(
        evens(brow + i), _mm256_mul_pd(wx, _mm256_add_pd(evens(row + i - 1), odds(row + i))));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(wy, _mm256_add_pd(evens(ym + i), evens(yp + i))));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(wz, _mm256_add_pd(evens(zm + i), evens(zp + i))));
    storeevens(row + i, _mm256_div_pd(sum, _mm256_add_pd(evens(arow + i), reg)));
  }
}

// q at the four lanes' indices.
__attribute__((target("avx"), always_inline)) inline __m256d gather4(const double* q,
                                                                     const int (&at)[4]) {
  return _mm256_set_pd(q[at[3]], q[at[2]], q[at[1]], q[at[0]]);
}

// The last colour voxels of a row, x, x + 2, ... up to the last column (two to four of them,
// x > 0), gathered one by one into four lanes; the last column's right neighbour is the first.
__attribute__((target("avx"))) void relaxtail4(double* row, const double* ym, const double* yp,
                                               const double* zm, const double* zp,
                                               const double* arow, const double* brow,
                                               const coefficients& c, int x, int count, int nx) {
  int at[4], left[4], right[4];
  for (int lane = 0; lane < 4; ++lane) {
    // Lanes past the last voxel repeat it; they are not stored.
    at[lane] = x + 2 * std::min(lane, count - 1);
    left[lane] = at[lane] - 1;
    right[lane] = at[lane] == nx - 1 ? 0 : at[lane] + 1;
  }
  const __m256d wx = _mm256_set1_pd(c.wx), wy = _mm256_set1_pd(c.wy), wz = _mm256_set1_pd(c.wz),
                reg = _mm256_set1_pd(c.reg);
  __m256d sum = _mm256_add_pd(
      gather4(brow, at), _mm256_mul_pd(wx, _mm256_add_pd(gather4(row, left), gather4(row, right))));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(wy, _mm256_add_pd(gather4(ym, at), gather4(yp, at))));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(wz, _mm256_add_pd(gather4(zm, at), gather4(zp, at))));
  const __m256d v = _mm256_div_pd(sum, _mm256_add_pd(gather4(arow, at), reg));
  const __m128d low = _mm256_castpd256_pd128(v), high = _mm256_extractf128_pd(v, 1);
  _mm_storel_pd(row + at[0], low);
  if (count > 1) _mm_storeh_pd(row + at[1], low);
  if (count > 2) _mm_storel_pd(row + at[2], high);
  if (count > 3) _mm_storeh_pd(row + at[3], high);
}

// Row j of plane k of u, a and b, with the rows beside it along y and z (periodic).
struct planerow {
  double* row;
  const double *ym, *yp, *zm, *zp, *arow, *brow;
};
__attribute__((always_inline)) inline planerow rowof(const int dims[3], const double* a,
                                                     const double* b, double* u, int j, int k) {
  const int nx = dims[0], ny = dims[1], nz = dims[2];
  const int jp = previous(j, ny), jn = following(j, ny);
  const int kp = previous(k, nz), kn = following(k, nz);
  const std::int64_t base = (std::int64_t(k) * ny + j) * nx;
  return {u + base,
          u + (std::int64_t(k) * ny + jp) * nx,
          u + (std::int64_t(k) * ny + jn) * nx,
          u + (std::int64_t(kp) * ny + j) * nx,
          u + (std::int64_t(kn) * ny + j) * nx,
          a + base,
          b + base};
}

// The rows of plane k of u in ascending order, as rowof gives them: the row pointers step
// along by additions.
struct planewalk {
  planerow p;
  double* first;
  std::int64_t nx, ny, j = 0;
  __attribute__((always_inline)) planewalk(const int dims[3], const double* a, const double* b,
                                           double* u, int k)
      : nx(dims[0]), ny(dims[1]) {
    const std::int64_t plane = nx * ny;
    first = u + k * plane;
    p = {first,
         first + (ny - 1) * nx,
         ny > 1 ? first + nx : first,
         u + previous(k, dims[2]) * plane,
         u + following(k, dims[2]) * plane,
         a + k * plane,
         b + k * plane};
  }
  // On to the next row.
  __attribute__((always_inline)) void next() {
    p.ym = p.row;
    p.row += nx;
    p.yp = j + 2 < ny ? p.row + nx : first;
    p.zm += nx;
    p.zp += nx;
    p.arow += nx;
    p.brow += nx;
    ++j;
  }
};

// Calls row(p) for the rows of plane k of u in ascending order (planewalk).
template <typename Row>
__attribute__((always_inline)) inline void forrowsofplane(const int dims[3], const double* a,
                                                          const double* b, double* u, int k,
                                                          Row row) {
  for (planewalk walk(dims, a, b, u, k); walk.j < walk.ny; walk.next()) row(walk.p);
}

// The parity of the first voxel that half-sweep h updates in row j of plane k.
int firstcolumn(int h, int j, int k) {
  return ((h % 2 == k % 2) == (j % 2)) ? 1 : 0;
}

// The coefficients of the eight-wide kernels, each in all lanes.
struct wideconstants {
  __m512d wx, wy, wz, reg, d, r;
};
// The kernels' constants for coefficients c, a denominator (or centre) d and its reciprocal r.
__attribute__((target("avx512f"), always_inline)) inline wideconstants wideof(
    const coefficients& c, double d, double r) {
  return {_mm512_set1_pd(c.wx),  _mm512_set1_pd(c.wy), _mm512_set1_pd(c.wz),
          _mm512_set1_pd(c.reg), _mm512_set1_pd(d),    _mm512_set1_pd(r)};
}

// The sixteen values from q + i (the first `values` of them when the group is not whole; the
// lanes past them are 0).
template <bool Whole>
__attribute__((target("avx512f"), always_inline)) inline void sixteen(const double* q, int i,
                                                                      int values, __m512d& lo,
                                                                      __m512d& hi) {
  if constexpr (Whole) {
    lo = _mm512_loadu_pd(q + i);
    hi = _mm512_loadu_pd(q + i + 8);
  } else {
    lo = redblack::load8(q + i, std::min(8, values));
    hi = redblack::load8(q + i + 8, values - std::min(8, values));
  }
}

// The voxels of colour P among the values i .. i + 15 of a row of even length nx (the row's
// last `values` when the group is not whole). With nx even the colours alternate across the
// row's seam too, so the voxels of one colour read only the other colour of their own row and
// are independent of each other. Every value is loaded before the group's store, so rows that
// are their own neighbours along y or z read what the one-at-a-time order reads. `before`
// carries the other colour's last values so far: lane 7 is the left neighbour of the group's
// first voxel. With `Uniform` the quotient by a + reg comes from its reciprocal, exactly.
template <int P, bool Uniform, bool Whole>
__attribute__((target("avx512f"), always_inline)) inline void relaxgroup8(const wideconstants& w,
                                                                          const planerow& p, int i,
                                                                          int values, int nx,
                                                                          __m512d& before) {
  using namespace redblack;
  const int count = Whole ? 8 : values / 2;
  __m512d lo, hi, lo2, hi2;
  sixteen<Whole>(p.row, i, values, lo, hi);
  const __m512d other = colour8<1 - P>(lo, hi);
  __m512d left, right;
  if constexpr (P == 0) {
    left = alignlanes<7>(other, before);
    before = other;
    right = other;
  } else {
    // The last voxel's right neighbour: the next group's first value, or the row's first.
    const __m512d next = _mm512_set1_pd(p.row[i + values < nx ? i + values : 0]);
    left = other;
    right = alignlanes<1>(next, other);
    if (!Whole && count < 8) right = _mm512_mask_blend_pd(__mmask8(1u << (count - 1)), right, next);
  }
  sixteen<Whole>(p.brow, i, values, lo, hi);
  __m512d sum = _mm512_add_pd(colour8<P>(lo, hi), _mm512_mul_pd(w.wx, _mm512_add_pd(left, right)));
  sixteen<Whole>(p.ym, i, values, lo, hi);
  sixteen<Whole>(p.yp, i, values, lo2, hi2);
  sum = _mm512_add_pd(
      sum, _mm512_mul_pd(w.wy, colour8<P>(_mm512_add_pd(lo, lo2), _mm512_add_pd(hi, hi2))));
  sixteen<Whole>(p.zm, i, values, lo, hi);
  sixteen<Whole>(p.zp, i, values, lo2, hi2);
  sum = _mm512_add_pd(
      sum, _mm512_mul_pd(w.wz, colour8<P>(_mm512_add_pd(lo, lo2), _mm512_add_pd(hi, hi2))));
  __m512d quotient;
  if constexpr (Uniform) {
    quotient = quotient8(sum, w.d, w.r, Whole ? 0xff : __mmask8((1u << count) - 1));
  } else {
    sixteen<Whole>(p.arow, i, values, lo, hi);
    quotient = _mm512_div_pd(sum, _mm512_add_pd(colour8<P>(lo, hi), w.reg));
  }
  // The sixteen values again, the new ones among the other colour's as loaded, stored whole:
  // a later load of the same values (the next row reads this one) takes them from the store.
  const __m512i low = P == 0 ? _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0)
                             : _mm512_set_epi64(3, 11, 2, 10, 1, 9, 0, 8);
  const __m512i high = P == 0 ? _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4)
                              : _mm512_set_epi64(7, 15, 6, 14, 5, 13, 4, 12);
  const __m512d newlo = _mm512_permutex2var_pd(quotient, low, other);
  const __m512d newhi = _mm512_permutex2var_pd(quotient, high, other);
  if constexpr (Whole) {
    _mm512_storeu_pd(p.row + i, newlo);
    _mm512_storeu_pd(p.row + i + 8, newhi);
  } else {
    const int first = std::min(8, values);
    _mm512_mask_storeu_pd(p.row + i, __mmask8((1u << first) - 1), newlo);
    if (values > 8) _mm512_mask_storeu_pd(p.row + i + 8, __mmask8((1u << (values - 8)) - 1), newhi);
  }
}

// The voxels of colour P of a row of even length nx, sixteen values at a time.
template <int P, bool Uniform>
__attribute__((target("avx512f"), always_inline)) inline void relaxrow8(const wideconstants& w,
                                                                        const planerow& p, int nx) {
  __m512d before = _mm512_set1_pd(p.row[nx - 1]);
  int i = 0;
  for (; i + 16 <= nx; i += 16) relaxgroup8<P, Uniform, true>(w, p, i, 16, nx, before);
  if (i < nx) relaxgroup8<P, Uniform, false>(w, p, i, nx - i, nx, before);
}

// Where the lanes of the eight voxels of one colour in 16 / NX rows of NX (NX = 8 or 4) sit
// among their sixteen values (rows j, j + 1, ..., row j's first voxel of parity `first`, the
// lanes row by row), where their left and right neighbours sit (periodic along the row), and
// how the sixteen values are formed again: a voxel of the colour from its lane of the quotient
// (index 0-7), any other as loaded (8-15), the first eight values (intolo) and the last
// (intohi).
struct shortrows {
  __m512i self, left, right, intolo, intohi;
};
template <int NX>
__attribute__((target("avx512f"))) shortrows shortrowsof(int first) {
  alignas(64) std::int64_t self[8], left[8], right[8], into[16];
  for (int v = 0; v < 16; ++v) into[v] = 8 + v % 8;
  for (int lane = 0; lane < 8; ++lane) {
    const int row = lane / (NX / 2), x = (first ^ (row & 1)) + 2 * (lane % (NX / 2));
    self[lane] = NX * row + x;
    left[lane] = NX * row + (x + NX - 1) % NX;
    right[lane] = NX * row + (x + 1) % NX;
    into[NX * row + x] = lane;
  }
  return {_mm512_load_si512(self), _mm512_load_si512(left), _mm512_load_si512(right),
          _mm512_load_si512(into), _mm512_load_si512(into + 8)};
}

// Half-sweep h on plane k for nx = NX (8 or 4) and ny a multiple of 16 / NX: the colour's
// voxels of 16 / NX rows at a time, one group of sixteen values, with the operations of
// relaxgroup8 (neighbouring rows hold opposite colours of each column, so no voxel of the
// group reads another's new value; every value is loaded before the group's store, so rows
// that are their own neighbours read what the one-at-a-time order reads).
template <int NX, bool Uniform>
__attribute__((target("avx512f"))) void relaxshortrows8(const int dims[3], const double* a,
                                                       const double* b, const wideconstants& w,
                                                       int h, int k, double* u) {
  constexpr int rows = 16 / NX;
  const int ny = dims[1], nz = dims[2];
  const std::int64_t plane = std::int64_t(NX) * ny;
  const shortrows at = shortrowsof<NX>(firstcolumn(h, 0, k));
  double* const uk = u + k * plane;
  const double* zm = u + previous(k, nz) * plane;
  const double* zp = u + following(k, nz) * plane;
  const double* bk = b + k * plane;
  const double* ak = a + k * plane;
  for (int j = 0; j < ny; j += rows) {
    const std::int64_t row = std::int64_t(j) * NX;
    const std::int64_t before = std::int64_t(previous(j, ny)) * NX;
    const std::int64_t after = std::int64_t(j + rows < ny ? j + rows : 0) * NX;
    const __m512d lo = _mm512_loadu_pd(uk + row), hi = _mm512_loadu_pd(uk + row + 8);
    const __m512d left = _mm512_permutex2var_pd(lo, at.left, hi);
    const __m512d right = _mm512_permutex2var_pd(lo, at.right, hi);
    const __m512d bself =
        _mm512_permutex2var_pd(_mm512_loadu_pd(bk + row), at.self, _mm512_loadu_pd(bk + row + 8));
    __m512d sum = _mm512_add_pd(bself, _mm512_mul_pd(w.wx, _mm512_add_pd(left, right)));
    // The rows before each row (the one before the group, then the group's but its last) and
    // after each (the group's but its first, then the one after the group).
    __m512d ymlo, ymhi, yplo, yphi;
    if constexpr (NX == 8) {
      ymlo = _mm512_loadu_pd(uk + before);
      ymhi = lo;
      yplo = hi;
      yphi = _mm512_loadu_pd(uk + after);
    } else {
      const __m512i firsthalves = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
      const __m512i lasthalves = _mm512_set_epi64(11, 10, 9, 8, 7, 6, 5, 4);
      ymlo = _mm512_permutex2var_pd(_mm512_castpd256_pd512(_mm256_loadu_pd(uk + before)),
                                    firsthalves, lo);
      ymhi = redblack::alignlanes<4>(hi, lo);
      yplo = ymhi;
      yphi = _mm512_permutex2var_pd(hi, lasthalves,
                                    _mm512_castpd256_pd512(_mm256_loadu_pd(uk + after)));
    }
    const __m512d ylo = _mm512_add_pd(ymlo, yplo), yhi = _mm512_add_pd(ymhi, yphi);
    sum = _mm512_add_pd(sum, _mm512_mul_pd(w.wy, _mm512_permutex2var_pd(ylo, at.self, yhi)));
    const __m512d zlo = _mm512_add_pd(_mm512_loadu_pd(zm + row), _mm512_loadu_pd(zp + row));
    const __m512d zhi = _mm512_add_pd(_mm512_loadu_pd(zm + row + 8), _mm512_loadu_pd(zp + row + 8));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(w.wz, _mm512_permutex2var_pd(zlo, at.self, zhi)));
    __m512d quotient;
    if constexpr (Uniform) {
      quotient = redblack::quotient8(sum, w.d, w.r);
    } else {
      const __m512d aself = _mm512_permutex2var_pd(_mm512_loadu_pd(ak + row), at.self,
                                                   _mm512_loadu_pd(ak + row + 8));
      quotient = _mm512_div_pd(sum, _mm512_add_pd(aself, w.reg));
    }
    _mm512_storeu_pd(uk + row, _mm512_permutex2var_pd(quotient, at.intolo, lo));
    _mm512_storeu_pd(uk + row + 8, _mm512_permutex2var_pd(quotient, at.intohi, hi));
  }
}

// Half-sweep h on plane k for nx even, eight voxels at a time; `den` is a + reg when a is one
// constant (`Uniform`).
template <bool Uniform>
__attribute__((target("avx512f"))) void relaxplane8(const int dims[3], const double* a,
                                                    const double* b, const coefficients& c, int h,
                                                    int k, double* u,
                                                    const redblack::denominator& den) {
  const wideconstants w = wideof(c, den.d, den.r);
  const int nx = dims[0];
  if (nx == 8 && dims[1] % 2 == 0) {
    relaxshortrows8<8, Uniform>(dims, a, b, w, h, k, u);
    return;
  }
  if (nx == 4 && dims[1] % 4 == 0) {
    relaxshortrows8<4, Uniform>(dims, a, b, w, h, k, u);
    return;
  }
  int first = firstcolumn(h, 0, k);
  forrowsofplane(dims, a, b, u, k, [&](const planerow& p) __attribute__((target("avx512f"))) {
    if (first == 0)
      relaxrow8<0, Uniform>(w, p, nx);
    else
      relaxrow8<1, Uniform>(w, p, nx);
    first ^= 1;
  });
}

// Half-sweep h of the red-black relaxation on plane k: the voxels of one colour, x stepping by 2
// from the parity ((h mod 2 == k mod 2) == y mod 2), rows in ascending order. `uniform` is the
// denominator a + reg when a is the same at every voxel, else null.
void relaxplane(const int dims[3], const double* a, const double* b, const coefficients& c, int h,
                int k, double* u, const redblack::denominator* uniform) {
  const int nx = dims[0], ny = dims[1];
  if (nx > 0 && nx % 2 == 0 && redblack::eightwide()) {
    if (uniform)
      relaxplane8<true>(dims, a, b, c, h, k, u, *uniform);
    else
      relaxplane8<false>(dims, a, b, c, h, k, u, redblack::denominator{});
    return;
  }
  for (int j = 0; j < ny; ++j) {
    const planerow p = rowof(dims, a, b, u, j, k);
    double* row = p.row;
    // row[] may be written through the neighbour pointers too (a size-1 or size-2 axis is its
    // own neighbour), so every value is read as it stands at its update.
    auto update = [&](int i, int left, int right) {
      row[i] = (p.brow[i] + c.wx * (row[left] + row[right]) + c.wy * (p.ym[i] + p.yp[i]) +
                c.wz * (p.zm[i] + p.zp[i])) /
               (p.arow[i] + c.reg);
    };
    int i = firstcolumn(h, j, k);
    if (i == 0 && nx > 0) {
      update(0, nx - 1, following(0, nx));
      i = 2;
    }
    // The columns between the first and the last read no periodic neighbour along x and, in
    // their own row, only themselves and voxels of the other colour: they are independent of
    // each other.
    if (redblack::fourwide()) {
      const std::int64_t groups = redblack::interiorcount(i, nx) / 4;
      relaxrow4(row, p.ym, p.yp, p.zm, p.zp, p.arow, p.brow, c, i, groups);
      i += int(8 * groups);
      const int rest = i < nx ? (nx - 1 - i) / 2 + 1 : 0;
      if (rest >= 2) {
        relaxtail4(row, p.ym, p.yp, p.zm, p.zp, p.arow, p.brow, c, i, rest, nx);
        continue;
      }
    }
    for (; i < nx - 1; i += 2) update(i, i - 1, i + 1);
    if (i == nx - 1) update(i, i - 1, 0);
  }
}

}  // namespace

namespace {

// The denominator a + reg of every voxel when a holds the same bits everywhere (the solver's a
// is one constant, and restricting a constant field onto the coarser levels of even sizes keeps
// it one), with its reciprocal where the exact quotient applies; else none.
std::optional<redblack::denominator> uniformdenominator(const int dims[3], const double* a,
                                                        const coefficients& c) {
  const std::int64_t n = voxels(dims);
  if (n < 1) return std::nullopt;
  const auto first = std::bit_cast<std::uint64_t>(a[0]);
  // Blocks of values told apart by the bits they differ in from the first, so the compiler
  // takes many values per instruction; a block that differs ends the scan.
  constexpr std::int64_t block = 256;
  for (std::int64_t start = 0; start < n; start += block) {
    const std::int64_t end = std::min(n, start + block);
    std::uint64_t differ = 0;
    for (std::int64_t v = start; v < end; ++v) differ |= std::bit_cast<std::uint64_t>(a[v]) ^ first;
    if (differ != 0) return std::nullopt;
  }
  const redblack::denominator den = redblack::makedenominator(a[0] + c.reg);
  if (!den.byreciprocal) return std::nullopt;
  return den;
}

// Whether every dimension is even: then the two colours alternate across the periodic seams
// too, and a voxel's update reads only voxels of the other colour.
bool alternating(const int dims[3]) {
  return dims[0] % 2 == 0 && dims[1] % 2 == 0 && dims[2] % 2 == 0;
}

// The plane before k along z (periodic).
int planebefore(int k, int nz) {
  return k == 0 ? nz - 1 : k - 1;
}

// How many half-sweeps redblackplanes keeps in flight on an even grid: all 2 * sweeps of them
// up to eight, fewer (in steps of two, down to two) where the planes they hold of u and of the
// `arrays` other arrays read per plane (b, and a when it is an array) would exceed 1.5 MiB:
// three quarters of a core's level-two cache of 2 MiB, the rest left to the prolongation and
// restriction that run alongside (measured: on planes of 128 x 128, four in flight are faster
// than six or two).
int wavefrontdepth(const int dims[3], int sweeps, int arrays) {
  constexpr std::int64_t budget = std::int64_t(3) << 19;
  const std::int64_t planebytes = std::int64_t(dims[0]) * dims[1] * std::int64_t(sizeof(double));
  int depth = std::min(2 * sweeps, 8);
  while (depth > 2 && (depth + 2 + std::int64_t(arrays) * depth) * planebytes > budget) depth -= 2;
  return depth;
}

// The plane where the last half-sweep of redblackplanes starts; it then takes the planes after
// it in ascending order up to nz - 1, and the planes before it last.
int lastsweepstart(const int dims[3], int sweeps, int arrays) {
  if (sweeps < 1 || !alternating(dims)) return 0;
  return (2 * sweeps - 1) % wavefrontdepth(dims, sweeps, arrays);
}

// Calls plane(h, k) for the 2 * sweeps half-sweeps h of the red-black relaxation and the
// planes k of each (`arrays` as for wavefrontdepth). On an odd grid: half-sweep after
// half-sweep, planes in ascending order. On an even grid a voxel's update reads only the other
// colour, the colours' updates within a half-sweep are independent of each other, and half-
// sweep h + 1 on plane k needs half-sweep h done on planes k - 1, k and k + 1 (periodic) and
// nothing later: what it reads of them is then what half-sweep h left, and what half-sweep h
// reads there is not yet overwritten. So several half-sweeps run as a wavefront along z while
// their planes are still in the cache: in step s, half-sweep number i of the group in flight
// takes plane s - i, from step 2i to step nz + 2i - 1 (mod nz: its first i planes come last).
// Its plane k then follows the planes k - 1 .. k + 1 of the one before it: plane k + 1 in the
// same step, just before it (or, past the seam, k - 1 in an earlier step), the others earlier.
// A group's last plane is done before the next group starts.
// pair(h, k) stands for plane(h, k) followed by plane(h + 1, planebefore(k)) (every dimension
// even); it may take their rows in turn instead, row j of plane k before row j of the plane
// before: that row reads the rows j - 1 .. j + 1 of its own plane and row j of the planes
// beside it as half-sweep h left them, and the later rows of plane k read no row it has
// changed.
template <typename Plane, typename Pair>
void redblackplanes(const int dims[3], int sweeps, int arrays, Plane plane, Pair pair) {
  const int nz = dims[2], halves = 2 * sweeps;
  if (nz < 1) return;  // no planes
  if (!alternating(dims)) {
    for (int h = 0; h < halves; ++h)
      for (int k = 0; k < nz; ++k) plane(h, k);
    return;
  }
  const int depth = wavefrontdepth(dims, sweeps, arrays);
  for (int group = 0; group < halves; group += depth) {
    // An even number of half-sweeps, taken two by two.
    const int members = std::min(depth, halves - group);
    for (int step = 0; step < nz + 2 * (members - 1); ++step)
      for (int i = 0; i < members; i += 2) {
        const bool first = 2 * i <= step && step < nz + 2 * i;
        const bool second = 2 * i + 2 <= step && step < nz + 2 * i + 2;
        if (first && second) {
          pair(group + i, (step - i) % nz);
        } else {
          if (first) plane(group + i, (step - i) % nz);
          if (second) plane(group + i + 1, (step - i - 1) % nz);
        }
      }
  }
}
template <typename Plane>
void redblackplanes(const int dims[3], int sweeps, int arrays, Plane plane) {
  redblackplanes(dims, sweeps, arrays, plane, [&](int h, int k) {
    plane(h, k);
    plane(h + 1, planebefore(k, dims[2]));
  });
}

void relax(const int dims[3], const double* a, const double* b, const coefficients& c, int sweeps,
           double* u, const std::optional<redblack::denominator>& uniform) {
  const redblack::denominator* den = uniform ? &*uniform : nullptr;
  redblackplanes(dims, sweeps, den ? 1 : 2,
                 [&](int h, int k) { relaxplane(dims, a, b, c, h, k, u, den); });
}

// Split rows (redblack::splitrows), nx a multiple of 16: the voxel 2m + P of a row is entry m
// of the row's half P, at P * nx / 2 + m. Its left and right neighbours are the other half's
// entries m - 1 + P and m + P (across the row's seam the other half's last or first entry),
// and the rows beside it along y and z hold their voxels of that column at the same place.

// The left and right neighbours of the colour-P voxels m .. m + 7 of a split row, for m = 0, 8,
// ... in turn: each vector of the other half is loaded once, and the values across its edges
// come from the vector before it or after it, carried from one group to the next.
template <int P>
struct splitneighbours {
  __m512d carried;
  // P = 0: the other half's vector before the group (at first only its last lane counts: the
  // odd half's last value, the left neighbour of voxel 0). P = 1: the other half's vector of
  // the group.
  __attribute__((target("avx512f"), always_inline)) splitneighbours(const double* row,
                                                                    std::int64_t half)
      : carried(P == 0 ? _mm512_set1_pd(row[2 * half - 1]) : _mm512_loadu_pd(row)) {}
  __attribute__((target("avx512f"), always_inline)) void next(const double* row,
                                                              std::int64_t half, std::int64_t m,
                                                              __m512d& left, __m512d& right) {
    using redblack::alignlanes;
    if constexpr (P == 0) {
      right = _mm512_loadu_pd(row + half + m);
      left = alignlanes<7>(right, carried);
      carried = right;
    } else {
      // The last voxel's right neighbour: the next vector's first value, or the row's first.
      left = carried;
      carried = m + 8 < half ? _mm512_loadu_pd(row + m + 8) : _mm512_set1_pd(row[0]);
      right = alignlanes<1>(carried, left);
    }
  }
};

// weight * value; with `Unit` (every neighbour weight exactly 1) the product is left out: a
// product by 1 is the value itself, bit for bit, for every value a sum gives (not-a-number
// included; a sum never gives a signalling one).
template <bool Unit>
__attribute__((target("avx512f"), always_inline)) inline __m512d weighed(__m512d weight,
                                                                         __m512d value) {
  if constexpr (Unit)
    return value;
  else
    return _mm512_mul_pd(weight, value);
}

// The voxels of colour P of a split row, eight at a time, with the operations of relaxgroup8:
// plain loads (the other colour's once each, splitneighbours) and a plain store, the other
// colour untouched.
template <int P, bool Unit>
__attribute__((target("avx512f"), always_inline)) inline void relaxsplitrow8(const wideconstants& w,
                                                                             const planerow& p,
                                                                             int nx) {
  const std::int64_t half = nx / 2;
  splitneighbours<P> neighbours(p.row, half);
  for (std::int64_t m = 0; m < half; m += 8) {
    __m512d left, right;
    neighbours.next(p.row, half, m, left, right);
    const std::int64_t at = P * half + m;
    __m512d sum = _mm512_add_pd(_mm512_loadu_pd(p.brow + at),
                                weighed<Unit>(w.wx, _mm512_add_pd(left, right)));
    sum = _mm512_add_pd(sum, weighed<Unit>(w.wy, _mm512_add_pd(_mm512_loadu_pd(p.ym + at),
                                                               _mm512_loadu_pd(p.yp + at))));
    sum = _mm512_add_pd(sum, weighed<Unit>(w.wz, _mm512_add_pd(_mm512_loadu_pd(p.zm + at),
                                                               _mm512_loadu_pd(p.zp + at))));
    _mm512_storeu_pd(p.row + at, redblack::quotient8(sum, w.d, w.r));
  }
}

// Whether every neighbour weight is exactly 1 (the finest level of the unit membrane).
bool unitweights(const coefficients& c) {
  return c.wx == 1.0 && c.wy == 1.0 && c.wz == 1.0;
}

template <bool Unit>
__attribute__((target("avx512f"))) void relaxsplitplane8(const int dims[3], const double* b,
                                                         const wideconstants& w, int h, int k,
                                                         double* u) {
  const int nx = dims[0];
  int first = firstcolumn(h, 0, k);
  forrowsofplane(dims, b, b, u, k, [&](const planerow& p) __attribute__((target("avx512f"))) {
    if (first == 0)
      relaxsplitrow8<0, Unit>(w, p, nx);
    else
      relaxsplitrow8<1, Unit>(w, p, nx);
    first ^= 1;
  });
}

// Half-sweep h on plane k of split u and b, a + reg being den (with its reciprocal).
__attribute__((target("avx512f"))) void relaxsplitplane8(const int dims[3], const double* b,
                                                         const coefficients& c, int h, int k,
                                                         double* u,
                                                         const redblack::denominator& den) {
  const wideconstants w = wideof(c, den.d, den.r);
  if (unitweights(c))
    relaxsplitplane8<true>(dims, b, w, h, k, u);
  else
    relaxsplitplane8<false>(dims, b, w, h, k, u);
}

// Half-sweep h on plane k and h + 1 on the plane before it (periodic) of split u and b, a row of
// each in turn (the pair of redblackplanes): row j of the plane before finds row j of plane k
// just written.
template <bool Unit>
__attribute__((target("avx512f"))) void relaxsplitpair8(const int dims[3], const double* b,
                                                        const wideconstants& w, int h, int k,
                                                        double* u) {
  const int nx = dims[0], before = planebefore(k, dims[2]);
  int leading = firstcolumn(h, 0, k), trailing = firstcolumn(h + 1, 0, before);
  planewalk ahead(dims, b, b, u, k), behind(dims, b, b, u, before);
  for (; ahead.j < ahead.ny; ahead.next(), behind.next()) {
    if (leading == 0)
      relaxsplitrow8<0, Unit>(w, ahead.p, nx);
    else
      relaxsplitrow8<1, Unit>(w, ahead.p, nx);
    if (trailing == 0)
      relaxsplitrow8<0, Unit>(w, behind.p, nx);
    else
      relaxsplitrow8<1, Unit>(w, behind.p, nx);
    leading ^= 1;
    trailing ^= 1;
  }
}
__attribute__((target("avx512f"))) void relaxsplitpair8(const int dims[3], const double* b,
                                                        const coefficients& c, int h, int k,
                                                        double* u,
                                                        const redblack::denominator& den) {
  const wideconstants w = wideof(c, den.d, den.r);
  if (unitweights(c))
    relaxsplitpair8<true>(dims, b, w, h, k, u);
  else
    relaxsplitpair8<false>(dims, b, w, h, k, u);
}

// The residual b - (centre u - neighbour sum) of the colour-P voxels m .. m + 7 of a split row,
// as residualrow8 forms it (centre = a + reg), into the split row out; `value` holds their u,
// `left` and `right` their neighbours along x.
template <int P, bool Unit>
__attribute__((target("avx512f"), always_inline)) inline void residualsplitgroup8(
    const planerow& p, const wideconstants& w, std::int64_t half, std::int64_t m, __m512d value,
    __m512d left, __m512d right, double* out) {
  const std::int64_t at = P * half + m;
  const __m512d neighbours = _mm512_add_pd(
      _mm512_add_pd(weighed<Unit>(w.wx, _mm512_add_pd(left, right)),
                    weighed<Unit>(w.wy, _mm512_add_pd(_mm512_loadu_pd(p.ym + at),
                                                      _mm512_loadu_pd(p.yp + at)))),
      weighed<Unit>(w.wz, _mm512_add_pd(_mm512_loadu_pd(p.zm + at), _mm512_loadu_pd(p.zp + at))));
  _mm512_storeu_pd(out + at, _mm512_sub_pd(_mm512_loadu_pd(p.brow + at),
                                           _mm512_sub_pd(_mm512_mul_pd(w.d, value), neighbours)));
}

// Plane k of the residual b - (L + a) u of split u and b, a + reg being centre at every voxel,
// into out (nx * ny values, split rows). Each vector of a row of u is loaded once: it is the
// centre of its colour's voxels and the neighbours of the other colour's, the values across
// its edges taken from the vectors beside it (as splitneighbours gives them).
template <bool Unit>
__attribute__((target("avx512f"))) void residualsplitplane(const int d[3], int k, const double* u,
                                                           const double* b,
                                                           const wideconstants& w, double* out) {
  const std::int64_t half = d[0] / 2;
  double* row = out;
  // The walk hands out the row to write; only its values are read here.
  forrowsofplane(d, b, b, const_cast<double*>(u), k,
                 [&](const planerow& p) __attribute__((target("avx512f"))) {
    const double* r = p.row;
    using redblack::alignlanes;
    // Lane 7: the odd half's last value, the left neighbour of voxel 0.
    __m512d oddbefore = _mm512_set1_pd(r[2 * half - 1]);
    __m512d even = _mm512_loadu_pd(r);
    for (std::int64_t m = 0; m < half; m += 8) {
      const __m512d odd = _mm512_loadu_pd(r + half + m);
      // Past the last vector: the row's first value, the right neighbour of its last voxel.
      const __m512d evenafter = m + 8 < half ? _mm512_loadu_pd(r + m + 8) : _mm512_set1_pd(r[0]);
      residualsplitgroup8<0, Unit>(p, w, half, m, even, alignlanes<7>(odd, oddbefore), odd, row);
      residualsplitgroup8<1, Unit>(p, w, half, m, odd, even, alignlanes<1>(evenafter, even), row);
      oddbefore = odd;
      even = evenafter;
    }
    row += d[0];
  });
}
__attribute__((target("avx512f"))) void residualsplitplane(const int d[3], int k, const double* u,
                                                           const double* b, const coefficients& c,
                                                           double centre, double* out) {
  // w.d is the centre coefficient a + reg; no quotient is taken.
  const wideconstants w = wideof(c, centre, 0.0);
  if (unitweights(c))
    residualsplitplane<true>(d, k, u, b, w, out);
  else
    residualsplitplane<false>(d, k, u, b, w, out);
}

}  // namespace

void relax_me(const int dims[3], const double* a, const double* b, const double* s, int sweeps,
              double* u) {
  verboselog(3, "Relax...");
  const coefficients c = membrane(s);
  relax(dims, a, b, c, sweeps, u, uniformdenominator(dims, a, c));
}

void LtLf_me(const int dims[3], const double* u, const double* s, double* out) {
  verboselog(2, "Ltlf_me...");
  const coefficients c = membrane(s);
  foreachneighboursum(dims, u, c, [&](std::int64_t v, double centre, double neighbours) {
    out[v] = c.reg * centre - neighbours;
  });
}

void Atimesp1(const int dims[3], const double* a, const double* p, double* out) {
  const std::int64_t n = voxels(dims);
  for (std::int64_t v = 0; v < n; ++v) out[v] += a[v] * p[v];
}

void Atimesp_me(const int dims[3], const double* a, const double* s, const double* p, double* out) {
  LtLf_me(dims, p, s, out);
  Atimesp1(dims, a, p, out);
}

double sumsq_me(const int dims[3], const double* a, const double* b, const double* s,
                const double* u) {
  verboselog(2, "sumsq_me...");
  const coefficients c = membrane(s);
  double sum = 0.0;
  foreachneighboursum(dims, u, c, [&](std::int64_t v, double centre, double neighbours) {
    const double r = (a[v] + c.reg) * centre - neighbours - b[v];
    sum += r * r;
  });
  return sum;
}

namespace {

// Along x, halvings and doublings eight columns at a time (the taps as axisplan gives them),
// every value formed with the products and sums of the general loop, in its order.

// out[t] = w0 in[2t] + w1 in[2t + 1] + w2 in[2t + 2] for t < tx, in[2 tx] being in[0].
__attribute__((target("avx512f"), always_inline)) inline void halvingrow8(
    const double* in, int tx, const double w[3], double* out) {
  using redblack::load8;
  const __m512d w0 = _mm512_set1_pd(w[0]), w1 = _mm512_set1_pd(w[1]), w2 = _mm512_set1_pd(w[2]);
  for (int t = 0; t < tx; t += 8) {
    const int count = std::min(8, tx - t);
    const __m512d lo = load8(in + 2 * t, std::min(8, 2 * count));
    const __m512d hi = load8(in + 2 * t + 8, std::max(0, 2 * count - 8));
    const __m512d even = redblack::colour8<0>(lo, hi), odd = redblack::colour8<1>(lo, hi);
    // The even values one lane on, the lane past the group's last column from in[2t + 16] or,
    // for the row's last column, in[0].
    const double after = t + count < tx ? in[2 * t + 16] : in[0];
    const __m512d next = _mm512_mask_blend_pd(
        __mmask8(1u << (count - 1)), redblack::alignlanes<1>(even, even), _mm512_set1_pd(after));
    const __m512d sum = _mm512_add_pd(
        _mm512_add_pd(_mm512_mul_pd(w0, even), _mm512_mul_pd(w1, odd)), _mm512_mul_pd(w2, next));
    _mm512_mask_storeu_pd(out + t, __mmask8((1u << count) - 1), sum);
  }
}

// w0 l + w1 c + w2 r, in combine3's order.
__attribute__((target("avx512f"), always_inline)) inline __m512d taps3(__m512d w0, __m512d w1,
                                                                      __m512d w2, __m512d l,
                                                                      __m512d c, __m512d r) {
  return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(w0, l), _mm512_mul_pd(w1, c)),
                       _mm512_mul_pd(w2, r));
}

// out[2m + p] = wp0 in[m - 1] + wp1 in[m] + wp2 in[m + 1] for m < sx (p = 0: even, 1: odd),
// periodic. Each group of in is loaded once and its neighbours come from the groups beside it:
// in is mostly a row just stored by the y pass, and a load across two of its stores would wait
// for both of them.
__attribute__((target("avx512f"), always_inline)) inline void doublingrow8(
    const double* in, int sx, const double even[3], const double odd[3], double* out) {
  using redblack::load8;
  const __m512d e0 = _mm512_set1_pd(even[0]), e1 = _mm512_set1_pd(even[1]),
                e2 = _mm512_set1_pd(even[2]), o0 = _mm512_set1_pd(odd[0]),
                o1 = _mm512_set1_pd(odd[1]), o2 = _mm512_set1_pd(odd[2]);
  const __m512i first = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
  const __m512i second = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
  // Lane 7 of `before` is the left neighbour of the group's first value.
  __m512d before = _mm512_set1_pd(in[sx - 1]);
  __m512d centre = load8(in, std::min(8, sx));
  for (int m = 0; m < sx; m += 8) {
    const int count = std::min(8, sx - m);
    const __m512d left = redblack::alignlanes<7>(centre, before);
    __m512d right;
    __m512d after = centre;
    if (m + count < sx) {
      after = load8(in + m + 8, std::min(8, sx - m - 8));
      right = redblack::alignlanes<1>(after, centre);
    } else {
      right = _mm512_mask_blend_pd(__mmask8(1u << (count - 1)),
                                   redblack::alignlanes<1>(centre, centre), _mm512_set1_pd(in[0]));
    }
    const __m512d evens = taps3(e0, e1, e2, left, centre, right);
    const __m512d odds = taps3(o0, o1, o2, left, centre, right);
    const unsigned lanes = (1u << (2 * count)) - 1;
    _mm512_mask_storeu_pd(out + 2 * m, __mmask8(lanes & 0xff),
                          _mm512_permutex2var_pd(evens, first, odds));
    if (lanes >> 8)
      _mm512_mask_storeu_pd(out + 2 * m + 8, __mmask8(lanes >> 8),
                            _mm512_permutex2var_pd(evens, second, odds));
    before = centre;
    centre = after;
  }
}

// The targets t .. t + 7 of halvingrow8 from a split row (redblack::splitrows) of 2 tx values,
// whose even values are in[0 .. tx) and odd ones in[tx .. 2 tx): `even` holds in[t .. t + 8),
// `odd` in[tx + t .. tx + t + 8) and `after` in[t + 8 .. t + 16) (past the last group: in[0]
// in lane 0).
__attribute__((target("avx512f"), always_inline)) inline __m512d halvingsplitgroup8(
    __m512d even, __m512d odd, __m512d after, __m512d w0, __m512d w1, __m512d w2) {
  const __m512d next = redblack::alignlanes<1>(after, even);
  return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(w0, even), _mm512_mul_pd(w1, odd)),
                       _mm512_mul_pd(w2, next));
}

// halvingrow8 from a split row of 2 tx values, tx a multiple of 8, into a row as it is or,
// with `SplitTarget` (tx a multiple of 16), into a split row. The row is not stored: in(v)
// gives its values v .. v + 7 (v a multiple of 8), each asked for once.
template <bool SplitTarget, typename Values>
__attribute__((target("avx512f"), always_inline)) inline void halvingsplitrow8(
    Values in, int tx, const double w[3], double* out) {
  const __m512d w0 = _mm512_set1_pd(w[0]), w1 = _mm512_set1_pd(w[1]), w2 = _mm512_set1_pd(w[2]);
  const __m512d first = in(0);
  __m512d even = first;
  if constexpr (SplitTarget) {
    for (int t = 0; t < tx; t += 16) {
      const __m512d middle = in(t + 8), after = t + 16 < tx ? in(t + 16) : first;
      const __m512d lo = halvingsplitgroup8(even, in(tx + t), middle, w0, w1, w2);
      const __m512d hi = halvingsplitgroup8(middle, in(tx + t + 8), after, w0, w1, w2);
      _mm512_storeu_pd(out + t / 2, redblack::colour8<0>(lo, hi));
      _mm512_storeu_pd(out + tx / 2 + t / 2, redblack::colour8<1>(lo, hi));
      even = after;
    }
  } else {
    for (int t = 0; t < tx; t += 8) {
      const __m512d after = t + 8 < tx ? in(t + 8) : first;
      _mm512_storeu_pd(out + t, halvingsplitgroup8(even, in(tx + t), after, w0, w1, w2));
      even = after;
    }
  }
}

// doublingrow8 into a split row of 2 sx values, sx a multiple of 8: the even targets to
// out[0 .. sx), the odd ones to out[sx .. 2 sx). Each group of in is loaded once, as there.
__attribute__((target("avx512f"), always_inline)) inline void doublingsplitrow8(
    const double* in, int sx, const double even[3], const double odd[3], double* out) {
  const __m512d e0 = _mm512_set1_pd(even[0]), e1 = _mm512_set1_pd(even[1]),
                e2 = _mm512_set1_pd(even[2]), o0 = _mm512_set1_pd(odd[0]),
                o1 = _mm512_set1_pd(odd[1]), o2 = _mm512_set1_pd(odd[2]);
  __m512d before = _mm512_set1_pd(in[sx - 1]), centre = _mm512_loadu_pd(in);
  for (int m = 0; m < sx; m += 8) {
    const __m512d after = m + 8 < sx ? _mm512_loadu_pd(in + m + 8) : _mm512_set1_pd(in[0]);
    const __m512d left = redblack::alignlanes<7>(centre, before);
    const __m512d right = redblack::alignlanes<1>(after, centre);
    _mm512_storeu_pd(out + m, taps3(e0, e1, e2, left, centre, right));
    _mm512_storeu_pd(out + sx + m, taps3(o0, o1, o2, left, centre, right));
    before = centre;
    centre = after;
  }
}

// w0 p0[v] + w1 p1[v] + w2 p2[v] for the eight values from v, in combine3's order.
__attribute__((target("avx512f"), always_inline)) inline __m512d weighted3(
    __m512d w0, __m512d w1, __m512d w2, const double* p0, const double* p1, const double* p2,
    std::int64_t v) {
  return taps3(w0, w1, w2, _mm512_loadu_pd(p0 + v), _mm512_loadu_pd(p1 + v),
               _mm512_loadu_pd(p2 + v));
}

// The doubling along x of a row given by `pair` (the y pass of a split source row put back in
// order: pair(k, lo, hi) gives its values 2k .. 2k + 15, k = 0, 8, ...; sx a multiple of 16),
// as doublingrow8 (whole groups) or, with `SplitTarget`, doublingsplitrow8 forms it, without
// storing the row: each group is formed once and its neighbours come from the groups beside it.
template <bool SplitTarget, typename Pair>
__attribute__((target("avx512f"), always_inline)) inline void doublingjoined8(
    Pair pair, int sx, const double even[3], const double odd[3], double* out) {
  const __m512d e0 = _mm512_set1_pd(even[0]), e1 = _mm512_set1_pd(even[1]),
                e2 = _mm512_set1_pd(even[2]), o0 = _mm512_set1_pd(odd[0]),
                o1 = _mm512_set1_pd(odd[1]), o2 = _mm512_set1_pd(odd[2]);
  const __m512i first = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
  const __m512i second = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
  const int half = sx / 2;
  // Targets 2m, 2m + 1 of the group m .. m + 7 from the groups before and after it.
  auto group = [&](int m, __m512d before, __m512d centre, __m512d after)
                   __attribute__((target("avx512f"))) {
    const __m512d left = redblack::alignlanes<7>(centre, before);
    const __m512d right = redblack::alignlanes<1>(after, centre);
    const __m512d evens = taps3(e0, e1, e2, left, centre, right);
    const __m512d odds = taps3(o0, o1, o2, left, centre, right);
    if constexpr (SplitTarget) {
      _mm512_storeu_pd(out + m, evens);
      _mm512_storeu_pd(out + sx + m, odds);
    } else {
      _mm512_storeu_pd(out + 2 * m, _mm512_permutex2var_pd(evens, first, odds));
      _mm512_storeu_pd(out + 2 * m + 8, _mm512_permutex2var_pd(evens, second, odds));
    }
  };
  __m512d lo, hi, lastlo, lasthi;
  pair(0, lo, hi);
  const __m512d start = lo;
  if (half > 8)
    pair(half - 8, lastlo, lasthi);
  else
    lastlo = lo, lasthi = hi;
  // Lane 7 of `before` is value sx - 1, the left neighbour of value 0.
  __m512d before = lasthi;
  for (int k = 0; k < half; k += 8) {
    __m512d nextlo = start, nexthi = start;
    if (k + 16 < half) {
      pair(k + 8, nextlo, nexthi);
    } else if (k + 8 < half) {
      nextlo = lastlo;
      nexthi = lasthi;
    }
    group(2 * k, before, lo, hi);
    group(2 * k + 8, lo, hi, nextlo);
    before = hi;
    lo = nextlo;
    hi = nexthi;
  }
}

// How the rows of the planes lie on either side of a resampling: as they are, or split
// (redblack::splitrows). Split rows take the wide x pass of a halving or a doubling of rows of
// a multiple of 16 values on the split side, a split target of a halving coming from a split
// source.
struct rowlayout {
  bool source = false, target = false;
};

// Whether the x pass of a plane runs by halvingrow8 or doublingrow8.
bool widecolumns(const axisplan& x) {
  return redblack::eightwide() && x.form != axisplan::general;
}

// The plane's rows one after another, each formed along y into `row` (sx values) and at once
// resampled along x into dst by halvingrow8 or doublingrow8 (or their forms for split rows),
// the whole pass in one function so that short rows pay no calls or checks of their own.
template <bool Halving, bool SplitSource, bool SplitTarget>
__attribute__((target("avx512f"))) void resamplerows(const double* src, int sx, int sy, int ty,
                                                     const axisplan& x, const axisplan& y,
                                                     double* row, double* dst) {
  const int tx = x.nt;
  for (int t = 0; t < ty; ++t) {
    const taps taps = y.at(t);
    const double* r0 = src + std::int64_t(wrapindex(taps.o - 1, sy)) * sx;
    const double* r1 = src + std::int64_t(wrapindex(taps.o, sy)) * sx;
    const double* r2 = src + std::int64_t(wrapindex(taps.o + 1, sy)) * sx;
    double* out = dst + std::int64_t(t) * tx;
    // A split source row (sx a multiple of 16) goes along y group by group as the x pass asks
    // for it (the y pass of a doubling puts it back in order), never stored.
    const __m512d y0 = _mm512_set1_pd(taps.w[0]), y1 = _mm512_set1_pd(taps.w[1]),
                  y2 = _mm512_set1_pd(taps.w[2]);
    if constexpr (Halving && SplitSource) {
      halvingsplitrow8<SplitTarget>(
          [&](int v) __attribute__((target("avx512f"), always_inline)) {
            return weighted3(y0, y1, y2, r0, r1, r2, v);
          },
          tx, x.first.w, out);
    } else if constexpr (Halving) {
      combine3row8<false>(row, taps.w, r0, r1, r2, sx);
      halvingrow8(row, tx, x.first.w, out);
    } else if constexpr (SplitSource) {
      const std::int64_t half = sx / 2;
      const __m512i low = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
      const __m512i high = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
      doublingjoined8<SplitTarget>(
          [&](int k, __m512d& lo, __m512d& hi) __attribute__((target("avx512f"), always_inline)) {
            const __m512d even = weighted3(y0, y1, y2, r0, r1, r2, k),
                          odd = weighted3(y0, y1, y2, r0, r1, r2, half + k);
            lo = _mm512_permutex2var_pd(even, low, odd);
            hi = _mm512_permutex2var_pd(even, high, odd);
          },
          sx, x.first.w, x.second.w, out);
    } else {
      combine3row8<false>(row, taps.w, r0, r1, r2, sx);
      if constexpr (SplitTarget)
        doublingsplitrow8(row, sx, x.first.w, x.second.w, out);
      else
        doublingrow8(row, sx, x.first.w, x.second.w, out);
    }
  }
}

// resamplerows for the plane's axes and row layout.
void resamplerowswide(const double* src, int sx, int sy, int ty, const axisplan& x,
                      const axisplan& y, double* row, double* dst, rowlayout layout) {
  if (x.form == axisplan::halving) {
    if (!layout.source)
      resamplerows<true, false, false>(src, sx, sy, ty, x, y, row, dst);
    else if (layout.target)
      resamplerows<true, true, true>(src, sx, sy, ty, x, y, row, dst);
    else
      resamplerows<true, true, false>(src, sx, sy, ty, x, y, row, dst);
  } else if (layout.source) {
    (layout.target ? resamplerows<false, true, true> : resamplerows<false, true, false>)(
        src, sx, sy, ty, x, y, row, dst);
  } else {
    (layout.target ? resamplerows<false, false, true> : resamplerows<false, false, false>)(
        src, sx, sy, ty, x, y, row, dst);
  }
}

// The x pass of a plane by the general loop: ty rows of sx values in `rows` resampled to ty
// rows of tx in dst.
void resamplecolumns(const double* rows, const axisplan& x, int ty, double* dst) {
  const int sx = x.ns, tx = x.nt;
  // Row by row over blocks of columns, each column's taps worked out once per block.
  constexpr int kBlock = 64;
  int index[3][kBlock];
  double weight[3][kBlock];
  for (int i0 = 0; i0 < tx; i0 += kBlock) {
    const int columns = std::min(kBlock, tx - i0);
    for (int b = 0; b < columns; ++b) {
      const taps taps = x.at(i0 + b);
      for (int k = 0; k < 3; ++k) {
        index[k][b] = wrapindex(taps.o - 1 + k, sx);
        weight[k][b] = taps.w[k];
      }
    }
    for (int t = 0; t < ty; ++t) {
      const double* in = rows + std::int64_t(t) * sx;
      double* out = dst + std::int64_t(t) * tx + i0;
      for (int b = 0; b < columns; ++b)
        out[b] = weight[0][b] * in[index[0][b]] + weight[1][b] * in[index[1][b]] +
                 weight[2][b] * in[index[2][b]];
    }
  }
}

}  // namespace

namespace {

// resized_plane with the rows of src and dst laid out as `layout` says.
// x and y are the taps of the axes (axisplan(from[0], to[0]) and axisplan(from[1], to[1])).
void resampleplane(const int from[3], const double* src, const int to[3], double* dst,
                   double* buffer, rowlayout layout, const axisplan& x, const axisplan& y) {
  verboselog(2, "resized_plane...");
  const int sx = from[0], sy = from[1], ty = to[1];
  // With the wide x pass each row goes along x while its y pass is still in the first level
  // cache; the general x pass works over all rows at once, a block of columns at a time.
  if (widecolumns(x)) {
    resamplerowswide(src, sx, sy, ty, x, y, buffer, dst, layout);
    return;
  }
  for (int t = 0; t < ty; ++t) {
    const taps taps = y.at(t);
    const double* r0 = src + std::int64_t(wrapindex(taps.o - 1, sy)) * sx;
    const double* r1 = src + std::int64_t(wrapindex(taps.o, sy)) * sx;
    const double* r2 = src + std::int64_t(wrapindex(taps.o + 1, sy)) * sx;
    combine3(buffer + std::int64_t(t) * sx, taps.w, r0, r1, r2, sx, false);
  }
  resamplecolumns(buffer, x, ty, dst);
}
void resampleplane(const int from[3], const double* src, const int to[3], double* dst,
                   double* buffer, rowlayout layout) {
  resampleplane(from, src, to, dst, buffer, layout, axisplan(from[0], to[0]),
                axisplan(from[1], to[1]));
}

}  // namespace

void resized_plane(const int from[3], const double* src, const int to[3], double* dst,
                   double* buffer) {
  resampleplane(from, src, to, dst, buffer, rowlayout{});
}

namespace {

// resize of the grid whose z-plane m (0 <= m < from[2]) sourceplane(m) gives, its result
// written to dst or, with `accumulate`, added to what dst holds, one target plane at a time and
// in any order (target(t)). A plane given is read before the next one is asked for. The source
// planes resampled along x and y are kept in three slots by their (periodic) index, so a plane
// is resampled once while the targets that take it come one after another, whichever way.
template <typename SourcePlane>
class zresampler {
 public:
  // `sameplanes`: every source plane holds the same values (a plane resampled once is copied).
  zresampler(const int from[3], SourcePlane sourceplane, const int to[3], double* dst,
             double* buffer, bool accumulate, rowlayout layout, bool sameplanes = false)
      : sameplanes_(sameplanes),
        from_(from),
        to_(to),
        source_(sourceplane),
        dst_(dst),
        accumulate_(accumulate),
        layout_(layout),
        targetplane_(std::int64_t(to[0]) * to[1]),
        rows_(buffer + 3 * targetplane_),
        alongx_(from[0], to[0]),
        alongy_(from[1], to[1]),
        along_(from[2], to[2]) {
    if (verboselevel >= 2) {
      char line[64];
      std::snprintf(line, sizeof line, "resize, loop tot nc[2]: %d", to[2]);
      zrLogText(line);
    }
    for (int s = 0; s < 3; ++s) slot_[s] = buffer + s * targetplane_;
  }

  // The source plane taken as the middle tap of target plane t (before wrapping).
  int middle(int t) const { return along_.at(t).o; }

  // Whether targets t and t + 1 can be formed together (targetpair): a doubling along z gives
  // both the same three source planes.
  bool pairs(int t) const {
    return along_.form == axisplan::doubling && t % 2 == 0 && t + 1 < to_[2];
  }

  void target(int t) {
    const double* planes[3];
    const taps z = sources(t, planes);
    combine3(dst_ + t * targetplane_, z.w, planes[0], planes[1], planes[2], targetplane_,
             accumulate_);
  }
  // target(t) and target(t + 1) where pairs(t), their shared source planes read once.
  void targetpair(int t) {
    const double* planes[3];
    const taps even = sources(t, planes), odd = along_.at(t + 1);
    combine3twice(dst_ + t * targetplane_, dst_ + (t + 1) * targetplane_, even.w, odd.w,
                  planes[0], planes[1], planes[2], targetplane_, accumulate_);
  }

 private:
  // The taps of target plane t, its three source planes resampled along x and y into slots.
  taps sources(int t, const double* planes[3]) {
    const taps z = along_.at(t);
    int need[3];
    bool anyheld = false;
    for (int m = 0; m < 3; ++m) {
      need[m] = wrapindex(z.o - 1 + m, from_[2]);
      for (int s = 0; s < 3; ++s) anyheld = anyheld || held_[s] == need[m];
    }
    if (!anyheld) verboselog(2, "Resize all...");
    for (int m = 0; m < 3; ++m) {
      int s = 0;
      while (s < 3 && held_[s] != need[m]) ++s;
      if (s == 3) {
        // A slot holding none of this target's planes.
        s = 0;
        while (held_[s] == need[0] || held_[s] == need[1] || held_[s] == need[2]) ++s;
        int done = 0;
        while (sameplanes_ && done < 3 && held_[done] < 0) ++done;
        if (sameplanes_ && done < 3) {
          // The same values as resampling the plane again, with its progress line.
          verboselog(2, "resized_plane...");
          if (done != s) std::memcpy(slot_[s], slot_[done], sizeof(double) * targetplane_);
        } else {
          resampleplane(from_, source_(need[m]), to_, slot_[s], rows_, layout_, alongx_,
                        alongy_);
        }
        held_[s] = need[m];
      }
      planes[m] = slot_[s];
    }
    return z;
  }

  bool sameplanes_;
  const int* from_;
  const int* to_;
  SourcePlane source_;
  double* dst_;
  bool accumulate_;
  rowlayout layout_;
  std::int64_t targetplane_;
  double* slot_[3];
  int held_[3] = {-1, -1, -1};
  double* rows_;
  axisplan alongx_, alongy_, along_;
};

template <typename SourcePlane>
void resampleplanes(const int from[3], SourcePlane sourceplane, const int to[3], double* dst,
                    double* buffer, bool accumulate, rowlayout layout, bool sameplanes = false) {
  zresampler<SourcePlane> z(from, sourceplane, to, dst, buffer, accumulate, layout, sameplanes);
  for (int t = 0; t < to[2]; ++t) {
    if (z.pairs(t))
      z.targetpair(t++);
    else
      z.target(t);
  }
}

// resize, its result written to dst or, with `accumulate`, added to what dst holds; the rows
// of src and dst as `layout` says.
void resampleinto(const int from[3], const double* src, const int to[3], double* dst,
                  double* buffer, bool accumulate, rowlayout layout = {}) {
  const std::int64_t sourceplane = std::int64_t(from[0]) * from[1];
  resampleplanes(
      from, [&](int m) { return src + m * sourceplane; }, to, dst, buffer, accumulate, layout);
}

// resize of the residual b - (L + a) u of the grid `from` onto `to`, each residual plane formed
// in `plane` (from[0] * from[1] values) when the restriction reaches it: the same values as
// the whole residual resized, without writing it and reading it back.
void restrictresidualinto(const int from[3], const double* u, const double* a, const double* b,
                          const coefficients& c,
                          const std::optional<redblack::denominator>& uniform, const int to[3],
                          double* dst, double* buffer, double* plane) {
  resampleplanes(
      from,
      [&](int m) {
        computeresidualplane(from, m, u, a, b, c, uniform, plane);
        return static_cast<const double*>(plane);
      },
      to, dst, buffer, false, rowlayout{});
}

}  // namespace

void resize(const int from[3], const double* src, const int to[3], double* dst, double* buffer) {
  resampleinto(from, src, to, dst, buffer, false);
}

std::int64_t restrictresidual_buffersize(const int from[3], const int to[3]) {
  return resize_buffersize(from, to) + std::int64_t(from[0]) * from[1];
}

void restrictresidual(const int from[3], const double* u, const double* a, const double* b,
                      const double* s, const int to[3], double* dst, double* buffer) {
  const coefficients c = membrane(s);
  restrictresidualinto(from, u, a, b, c, uniformdenominator(from, a, c), to, dst, buffer,
                       buffer + resize_buffersize(from, to));
}

namespace {

// The relaxation planes(h, k) of a level (redblackplanes) with a prolongation added into its u
// ahead of them: target plane t is added before the first half-sweep reads it (its planes k - 1
// and k + 1 read it, periodic), so each plane is relaxed while it is still in the cache. The
// targets go nz - 1 first (plane 0 reads it), then 0, 1, ...: every plane gets the same
// correction as when the whole prolongation comes first.
template <typename Prolongation, typename Plane, typename Pair>
void relaxafterprolongation(const int dims[3], int sweeps, int arrays, Prolongation& prolongation,
                            Plane plane, Pair pair) {
  const int nz = dims[2];
  int added = 0;
  // Where two targets come from the same source planes they are added together, the second
  // at most one plane ahead of need: no half-sweep has reached it yet. Plane nz - 1, added
  // first, is never taken again.
  auto addupto = [&](int count) {
    while (added < count) {
      const int t = added == 0 ? nz - 1 : added - 1;
      if (added > 0 && t + 1 < nz - 1 && prolongation.pairs(t)) {
        prolongation.targetpair(t);
        added += 2;
      } else {
        prolongation.target(t);
        ++added;
      }
    }
  };
  redblackplanes(
      dims, sweeps, arrays,
      [&](int h, int k) {
        if (h == 0) addupto(std::min(k + 3, nz));
        plane(h, k);
      },
      [&](int h, int k) {
        if (h == 0) addupto(std::min(k + 3, nz));
        pair(h, k);
      });
  addupto(nz);
}

// The relaxation planes(h, k) of a level (redblackplanes) with the restriction of its residual
// trailing the last half-sweep: the last half-sweep takes the planes from `start` (at least 1)
// to nz - 1 in ascending order and the planes before it last, so a target plane whose residual
// planes read only planes start .. k of u is formed once the last half-sweep has left plane k,
// while those planes are still in the cache; the targets that reach the planes before start or
// the last planes (periodic) come at the end. Each target gets the values the restriction of
// the whole residual after the relaxation gives.
template <typename Restriction, typename Plane, typename Pair>
void relaxthenrestrict(const int dims[3], int sweeps, int arrays, int targets,
                       Restriction& restriction, Plane plane, Pair pair) {
  const int nz = dims[2];
  const int start = std::max(1, lastsweepstart(dims, sweeps, arrays));
  // The targets t in [first, end) read the residual planes o - 1 .. o + 1 (o the middle tap,
  // growing with t) with start + 2 <= o <= nz - 3, i.e. only planes start .. nz - 1 of u.
  int first = 0;
  while (first < targets && restriction.middle(first) < start + 2) ++first;
  int next = first;
  auto formupto = [&](int k) {
    for (; next < targets && restriction.middle(next) + 2 <= std::min(k, nz - 1); ++next)
      restriction.target(next);
  };
  redblackplanes(
      dims, sweeps, arrays,
      [&](int h, int k) {
        plane(h, k);
        if (h == 2 * sweeps - 1) formupto(k);
      },
      [&](int h, int k) {
        pair(h, k);
        if (h + 1 == 2 * sweeps - 1) formupto(planebefore(k, nz));
      });
  for (; next < targets; ++next) restriction.target(next);
  for (int t = 0; t < first; ++t) restriction.target(t);
}

// redblack::joinrows of `rows` split rows of nx values into q, every store but the first and
// the last on a 64-byte boundary wherever q lies (a store across two cache lines costs about
// two): the rows' values in order make one stream of eight-value groups, written shifted.
__attribute__((target("avx512f"))) void joinrowsinto(const double* split, std::int64_t rows,
                                                     std::int64_t nx, double* q) {
  const auto address = reinterpret_cast<std::uintptr_t>(q);
  const int shift = int(address / sizeof(double) % 8);
  if (shift == 0 || address % sizeof(double) != 0) {
    redblack::joinrows(split, rows, nx, q);
    return;
  }
  const std::int64_t half = nx / 2;
  const __m512i low = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
  const __m512i high = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
  // Lane i of a written group is value 8 - shift + i of the pair (earlier group, later group).
  const __m512i across =
      _mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(8 - shift));
  // The first 8 - shift values go before the first boundary, the rest on from it.
  double* out = q + (8 - shift);
  __m512d earlier = _mm512_setzero_pd();
  bool first = true;
  auto put = [&](__m512d group) __attribute__((target("avx512f"), always_inline)) {
    if (first) {
      _mm512_mask_storeu_pd(q, __mmask8((1u << (8 - shift)) - 1), group);
      first = false;
    } else {
      _mm512_store_pd(out, _mm512_permutex2var_pd(earlier, across, group));
      out += 8;
    }
    earlier = group;
  };
  for (std::int64_t row = 0; row < rows; ++row, split += nx)
    for (std::int64_t k = 0; k < half; k += 8) {
      const __m512d even = _mm512_loadu_pd(split + k), odd = _mm512_loadu_pd(split + half + k);
      put(_mm512_permutex2var_pd(even, low, odd));
      put(_mm512_permutex2var_pd(even, high, odd));
    }
  // The last group's last `shift` values.
  _mm512_mask_storeu_pd(out, __mmask8((1u << shift) - 1),
                        _mm512_permutex2var_pd(earlier, across, earlier));
}

// fmg, with two ways in besides the array a0. Without a0 (null) a is `constant` at every voxel
// of level 0; then the solve goes ahead only where level 0 is solved in split rows, which never
// read a0, and otherwise returns false before anything is written. Level 0's a is restricted
// from one plane of the constant, which gives every value the same products and sums as the
// whole array gives. The solution is put into `out` (u0 itself, or n other values) at the end.
bool solvefmg(const int dims[4], const double* a0, double constant, const double* b0,
              const double* s0, int cycles, int sweeps, double* u0, double* scratch,
              double* out) {
  const fmglevels levels = fmg_levels(dims);
  const int ng = levels.count;
  if (a0 != nullptr || ng == 0) verboselog(2, "Loop 16x through n[j]...");
  if (ng == 0) return true;

  // Scratch layout: the residual's room (one plane of it is formed at a time), resampling
  // buffer, then bo, b, a and u of levels 1 and up.
  struct level {
    const int* n;
    double s[5];
    const double* bo;
    double* b;
    const double* a;
    double* u;
  } lv[fmglevels::kMaxLevels] = {};
  double* residual = scratch;
  double* buffer = residual + voxels(dims);
  const std::int64_t coarse = coarservoxels(levels);
  double* bo = buffer + resamplingbuffer(levels);
  double* b = bo + coarse;
  double* a = b + coarse;
  double* u = a + coarse;
  double* boLevels[fmglevels::kMaxLevels] = {};
  double* aLevels[fmglevels::kMaxLevels] = {};
  for (int j = 0; j < ng; ++j) {
    level& L = lv[j];
    L.n = levels.dims[j];
    for (int axis = 0; axis < 3; ++axis) L.s[axis] = s0[axis] * L.n[axis] / dims[axis];
    L.s[3] = s0[3];
    L.s[4] = s0[4];
    if (j == 0) {
      L.bo = b0;
      L.b = nullptr;  // level 0 keeps the caller's right-hand side; it is never written
      L.a = a0;
      L.u = u0;
      continue;
    }
    boLevels[j] = bo;
    aLevels[j] = a;
    L.bo = bo;
    L.b = b;
    L.a = a;
    L.u = u;
    const std::int64_t n = voxels(L.n);
    bo += n;
    b += n;
    a += n;
    u += n;
  }
  // Level 0 is solved in split rows when its rows go whole sixteen values at a time, its a is
  // one constant (asked below for an array) and every restriction's residual plane fits in the
  // resampling buffer after the restriction's own part.
  auto splitsfirst = [&](const std::optional<redblack::denominator>& uniform0) {
    bool fits = ng >= 2 && redblack::eightwide() && dims[0] % 16 == 0 && uniform0.has_value();
    for (int jj = 0; fits && jj + 1 < ng; ++jj)
      fits = restrictresidual_buffersize(lv[jj].n, lv[jj + 1].n) <= resamplingbuffer(levels);
    return fits;
  };
  std::optional<redblack::denominator> uniform[fmglevels::kMaxLevels];
  if (a0 == nullptr) {
    const redblack::denominator den =
        redblack::makedenominator(constant + membrane(lv[0].s).reg);
    if (den.byreciprocal) uniform[0] = den;
    if (!splitsfirst(uniform[0])) return false;
    verboselog(2, "Loop 16x through n[j]...");
  }
  // The levels whose rows go whole sixteen values at a time and whose a is one constant, from
  // level 0 on, are solved in split rows (redblack::splitrows): u and b hold them through the
  // solve, the relaxation, the residual and the resamplings between such levels read and write
  // them with plain loads and stores, and the values are the same. Level 0's b is split into
  // the residual's room plane by plane as the restriction of the right-hand sides reads it, and
  // a coarser level's right-hand side is restricted straight into split rows. u0 is put back in
  // order at the end. Then every residual plane is formed in the resampling buffer after the
  // restriction's own part, which always holds it (checked here all the same).
  bool splitlevel[fmglevels::kMaxLevels] = {};
  if (a0 != nullptr) uniform[0] = uniformdenominator(lv[0].n, a0, membrane(lv[0].s));
  const bool split = splitsfirst(uniform[0]);
  splitlevel[0] = split;
  const double* finest = b0;
  if (split) finest = residual;
  verboselog(1, "Resize...");
  for (int j = 1; j < ng; ++j) {
    if (verboselevel >= 2) {
      char line[96];
      const int *from = lv[j - 1].n, *to = lv[j].n;
      std::snprintf(line, sizeof line, "Resize: %d,%d,%d -> %d,%d,%d", from[0], from[1], from[2],
                    to[0], to[1], to[2]);
      zrLogText(line);
    }
    // a first (its resize logs the same lines as b's): whether level j is split follows from it.
    if (lv[j - 1].a != nullptr) {
      resize(lv[j - 1].n, lv[j - 1].a, lv[j].n, aLevels[j], buffer);
    } else {
      // Every plane of level 0's a is this one, held in the residual's room (free until level
      // 0's right-hand side is split into it below).
      const std::int64_t planesize = std::int64_t(dims[0]) * dims[1];
      std::fill_n(residual, planesize, constant);
      resampleplanes(
          lv[0].n, [&](int) { return static_cast<const double*>(residual); }, lv[1].n,
          aLevels[1], buffer, false, rowlayout{}, true);
    }
    // Each level's coefficient a stays as restricted: whether it is one constant is asked once.
    if (j + 1 < ng) uniform[j] = uniformdenominator(lv[j].n, lv[j].a, membrane(lv[j].s));
    splitlevel[j] = split && j + 1 < ng && redblack::eightwide() && lv[j].n[0] % 16 == 0 &&
                    uniform[j].has_value() && splitlevel[j - 1];
    if (j == 1 && split) {
      // Plane m of b0 split into plane m of the residual's room as the restriction asks for it
      // (a plane asked for again is split again, to the same values).
      const std::int64_t planesize = std::int64_t(dims[0]) * dims[1];
      resampleplanes(
          lv[0].n,
          [&](int m) {
            double* into = residual + m * planesize;
            redblack::splitrows(b0 + m * planesize, dims[1], dims[0], into);
            return static_cast<const double*>(into);
          },
          lv[1].n, boLevels[1], buffer, false, rowlayout{true, splitlevel[1]});
    } else {
      resampleinto(lv[j - 1].n, lv[j - 1].bo, lv[j].n, boLevels[j], buffer, false,
                   rowlayout{splitlevel[j - 1], splitlevel[j]});
    }
  }

  // Level j's right-hand side: b0 (split or not), the restricted one at the level the full
  // multigrid has reached (`top`, never written while it is the top), below it the restricted
  // residual.
  int top = ng - 1;
  auto rhs = [&](int j) { return j == 0 ? finest : (j == top ? lv[j].bo : lv[j].b); };
  auto layout = [&](int from, int to) { return rowlayout{splitlevel[from], splitlevel[to]}; };
  // Half-sweep h on plane k of level jj.
  auto relaxlevelplane = [&](int jj, const coefficients& c, int h, int k) {
    const level& L = lv[jj];
    if (splitlevel[jj])
      relaxsplitplane8(L.n, rhs(jj), c, h, k, L.u, *uniform[jj]);
    else
      relaxplane(L.n, L.a, rhs(jj), c, h, k, L.u, uniform[jj] ? &*uniform[jj] : nullptr);
  };
  // The arrays besides u a half-sweep reads on level jj: b, and a unless it is one constant.
  auto planearrays = [&](int jj) { return uniform[jj] ? 1 : 2; };
  // Half-sweep h on plane k and h + 1 on the plane before it (redblackplanes' pair).
  auto relaxlevelpair = [&](int jj, const coefficients& c, int h, int k) {
    const level& L = lv[jj];
    if (splitlevel[jj]) {
      relaxsplitpair8(L.n, rhs(jj), c, h, k, L.u, *uniform[jj]);
    } else {
      relaxlevelplane(jj, c, h, k);
      relaxlevelplane(jj, c, h + 1, planebefore(k, L.n[2]));
    }
  };

  verboselog(2, "Set last values...");
  const level& last = lv[ng - 1];
  last.u[0] = last.bo[0] / (last.a[0] + s0[4]);

  for (int j = ng - 2; j >= 0; --j) {
    resampleinto(lv[j + 1].n, lv[j + 1].u, lv[j].n, lv[j].u, buffer, false, layout(j + 1, j));
    top = j;
    for (int cycle = 0; cycle < cycles; ++cycle) {
      for (int jj = j; jj <= ng - 2; ++jj) {
        const level& L = lv[jj];
        const coefficients c = membrane(L.s);
        verboselog(3, "Relax...");
        verboselog(2, "Ltlf_me...");
        // The residual's planes are restricted as the relaxation leaves the planes they read.
        double* plane = split ? buffer + resize_buffersize(L.n, lv[jj + 1].n) : residual;
        auto residualplane = [&](int m) {
          if (splitlevel[jj])
            residualsplitplane(L.n, m, L.u, rhs(jj), c, uniform[jj]->d, plane);
          else
            computeresidualplane(L.n, m, L.u, L.a, rhs(jj), c, uniform[jj], plane);
          return static_cast<const double*>(plane);
        };
        // The plane source's type named: clang 14 deduces none from the array parameters.
        zresampler<decltype(residualplane)> restriction(
            L.n, residualplane, lv[jj + 1].n, lv[jj + 1].b, buffer, false, layout(jj, jj + 1));
        relaxthenrestrict(L.n, sweeps, planearrays(jj), lv[jj + 1].n[2], restriction,
                          [&](int h, int k) { relaxlevelplane(jj, c, h, k); },
                          [&](int h, int k) { relaxlevelpair(jj, c, h, k); });
        std::fill_n(lv[jj + 1].u, voxels(lv[jj + 1].n), 0.0);
      }
      last.u[0] = last.b[0] / (last.a[0] + s0[4]);
      for (int jj = ng - 2; jj >= j; --jj) {
        const level& L = lv[jj];
        const coefficients c = membrane(L.s);
        // u += the prolonged correction, added as each target plane is formed, just ahead of
        // the relaxation's first half-sweep.
        const std::int64_t coarseplane = std::int64_t(lv[jj + 1].n[0]) * lv[jj + 1].n[1];
        const double* coarseu = lv[jj + 1].u;
        auto coarseplaneat = [&](int m) { return coarseu + m * coarseplane; };
        zresampler<decltype(coarseplaneat)> prolongation(lv[jj + 1].n, coarseplaneat, L.n, L.u,
                                                         buffer, true, layout(jj + 1, jj));
        verboselog(3, "Relax...");
        relaxafterprolongation(L.n, sweeps, planearrays(jj), prolongation,
                               [&](int h, int k) { relaxlevelplane(jj, c, h, k); },
                               [&](int h, int k) { relaxlevelpair(jj, c, h, k); });
      }
    }
  }
  const std::int64_t rows = std::int64_t(dims[1]) * dims[2];
  if (split && out == u0) {
    // u0's rows as they are, one at a time through the buffer.
    for (std::int64_t row = 0; row < rows; ++row) {
      double* r = u0 + row * dims[0];
      redblack::joinrows(r, 1, dims[0], buffer);
      std::memcpy(r, buffer, sizeof(double) * dims[0]);
    }
  } else if (split) {
    joinrowsinto(u0, rows, dims[0], out);
  } else if (out != u0) {
    std::memcpy(out, u0, sizeof(double) * voxels(dims));
  }
  return true;
}

}  // namespace

void fmg(const int dims[4], const double* a0, const double* b0, int /*rtype*/, const double* s0,
         int cycles, int sweeps, double* u0, double* scratch) {
  solvefmg(dims, a0, 0.0, b0, s0, cycles, sweeps, u0, scratch, u0);
}

void fmg_uniform(const int dims[4], double a, const double* b, const double* s, int cycles,
                 int sweeps, double* work, double* scratch, double* u) {
  if (solvefmg(dims, nullptr, a, b, s, cycles, sweeps, work, scratch, u)) return;
  const std::vector<double> array(std::size_t(voxels(dims)), a);
  solvefmg(dims, array.data(), 0.0, b, s, cycles, sweeps, work, scratch, u);
}

}  // namespace morvane
