// The hot loops of the artifact corrections; see EMEGLaneKernels.h. No loop here reorders the
// terms of a sum: lanes run separate sums side by side.
#include "EMEGLaneKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#include <immintrin.h>
#define ZR_WARP_IN_VECTORS
#define ZR_LANE_KERNEL __attribute__((target_clones("avx2", "default")))
// The heart-pulse sums that are bound by arithmetic, not by memory: twice as many lanes per
// instruction pay where the processor has them. Each lane still takes its terms in order, and
// the AVX-512 build, whose instruction set includes fused multiply-adds, is kept from using them.
#define ZR_WIDE_KERNEL \
  __attribute__((target_clones("avx512f", "avx2", "default"), optimize("fp-contract=off")))
#else
#define ZR_LANE_KERNEL
#define ZR_WIDE_KERNEL
#endif

namespace emeg_lanes {

namespace {
// Pulse-window sums of L windows side by side; more independent sums than vector lanes keep
// the additions' latency hidden.
template <int L>
inline __attribute__((always_inline)) void IndicateWindows(const double* x, int width,
                                                           const double* w, const double* h,
                                                           float* indicator) {
  double s[L] = {}, squares[L] = {};
  for (int k = 0; k < width; ++k)
    for (int l = 0; l < L; ++l) {
      s[l] += x[l + k] * w[k] * h[k];
      squares[l] += x[l + k] * x[l + k];
    }
  for (int l = 0; l < L; ++l)
    indicator[l] = squares[l] > 0.0 ? static_cast<float>(-s[l] / std::sqrt(squares[l])) : 0.0f;
}

template <int L>
inline __attribute__((always_inline)) void WindowMomentLanes(const double* x, int width,
                                                             const double* w, const double* wt,
                                                             double* squares, double* weighted,
                                                             double* cross) {
  double e[L] = {}, a[L] = {}, b[L] = {};
  for (int k = 0; k < width; ++k)
    for (int l = 0; l < L; ++l) {
      const double v = x[l + k], q = v * v;
      e[l] += q;
      a[l] += w[k] * q;
      b[l] += wt[k] * v;
    }
  for (int l = 0; l < L; ++l) {
    squares[l] = e[l];
    weighted[l] = a[l];
    cross[l] = b[l];
  }
}

template <int L, typename Real>
inline __attribute__((always_inline)) void CostShifts(const Real* term, const Real* w, int width,
                                                      Real* cost) {
  Real a[L] = {};
  for (int k = 0; k < width; ++k)
    for (int l = 0; l < L; ++l) a[l] += w[k] * term[l + k];
  for (int l = 0; l < L; ++l) cost[l] = a[l];
}
}  // namespace

ZR_WIDE_KERNEL void WindowMoments(const double* x, int count, int width, const double* w,
                                  const double* wt, double* squares, double* weighted,
                                  double* cross) {
  int l = 0;
  for (; l + 32 <= count; l += 32)
    WindowMomentLanes<32>(x + l, width, w, wt, squares + l, weighted + l, cross + l);
  for (; l + 8 <= count; l += 8)
    WindowMomentLanes<8>(x + l, width, w, wt, squares + l, weighted + l, cross + l);
  for (; l < count; ++l)
    WindowMomentLanes<1>(x + l, width, w, wt, squares + l, weighted + l, cross + l);
}

ZR_WIDE_KERNEL void ShiftCosts(const double* term, const double* w, int width, int shifts,
                               double* cost) {
  int s = 0;
  for (; s + 32 <= shifts; s += 32) CostShifts<32>(term + s, w, width, cost + s);
  for (; s + 8 <= shifts; s += 8) CostShifts<8>(term + s, w, width, cost + s);
  for (; s < shifts; ++s) CostShifts<1>(term + s, w, width, cost + s);
}

#ifdef ZR_WARP_IN_VECTORS
namespace {
// 128 sums side by side, eight registers of them: enough additions in flight that the
// arithmetic ports, not the additions' latency, set the pace.
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void CostEstimatesInWideVectors(
    const float* term, const float* w, int width, int shifts, float* cost) {
  int s = 0;
  for (; s + 128 <= shifts; s += 128) CostShifts<128>(term + s, w, width, cost + s);
  if (s < shifts) CostShifts<128>(term + shifts - 128, w, width, cost + shifts - 128);
}
}  // namespace
#endif

ZR_WIDE_KERNEL void ShiftCostEstimates(const float* term, const float* w, int width, int shifts,
                                       float* cost) {
#ifdef ZR_WARP_IN_VECTORS
  if (shifts >= 128 && __builtin_cpu_supports("avx512f")) {
    CostEstimatesInWideVectors(term, w, width, shifts, cost);
    return;
  }
#endif
  // A last group that would be short is taken whole, ending at the last shift: it sums some
  // costs twice, to the same bits, in place of one lane at a time.
  int s = 0;
  for (; s + 64 <= shifts; s += 64) CostShifts<64>(term + s, w, width, cost + s);
  if (s < shifts && shifts >= 64) CostShifts<64>(term + shifts - 64, w, width, cost + shifts - 64);
  if (shifts >= 64) return;
  for (; s + 16 <= shifts; s += 16) CostShifts<16>(term + s, w, width, cost + s);
  if (s < shifts && shifts >= 16) CostShifts<16>(term + shifts - 16, w, width, cost + shifts - 16);
  if (shifts >= 16) return;
  for (; s < shifts; ++s) CostShifts<1>(term + s, w, width, cost + s);
}

ZR_LANE_KERNEL bool CopyToFloatsWithin(const double* v, int count, double low, double high,
                                       float* copy) {
  int outside = 0;
  for (int i = 0; i < count; ++i) {
    const double a = v[i];
    outside |= (a != 0.0) & (!(a >= low) | !(a <= high));
    copy[i] = static_cast<float>(a);
  }
  return outside == 0;
}

ZR_LANE_KERNEL float LowestFloat(const float* v, int count) {
  constexpr int L = 16;
  float m[L];
  int i = 0;
  if (count >= L) {
    for (int l = 0; l < L; ++l) m[l] = v[l];
    for (i = L; i + L <= count; i += L)
      for (int l = 0; l < L; ++l) m[l] = v[i + l] < m[l] ? v[i + l] : m[l];
  } else {
    for (int l = 0; l < L; ++l) m[l] = v[0];
  }
  float lowest = m[0];
  for (int l = 1; l < L; ++l) lowest = m[l] < lowest ? m[l] : lowest;
  for (; i < count; ++i) lowest = v[i] < lowest ? v[i] : lowest;
  return lowest;
}

ZR_WIDE_KERNEL void WindowIndicators(const double* x, int count, int width, const double* w,
                                     const double* h, float* indicator) {
  int l = 0;
  for (; l + 32 <= count; l += 32) IndicateWindows<32>(x + l, width, w, h, indicator + l);
  for (; l + 8 <= count; l += 8) IndicateWindows<8>(x + l, width, w, h, indicator + l);
  for (; l < count; ++l) IndicateWindows<1>(x + l, width, w, h, indicator + l);
}

// r[l] = sum over i = first .. last of x[i] x[i + lag + l], l < Lags.
template <int Lags>
inline __attribute__((always_inline)) void SumLaggedProducts(const double* x, int64_t first,
                                                             int64_t last, int lag, double* r) {
  double a[Lags] = {};
  for (int64_t i = first; i <= last; ++i)
    for (int l = 0; l < Lags; ++l) a[l] += x[i] * x[i + lag + l];
  for (int l = 0; l < Lags; ++l) r[l] = a[l];
}

ZR_LANE_KERNEL void LaggedProducts(const double* x, int64_t first, int64_t last, int lag,
                                   double* r) {
  SumLaggedProducts<kLanes>(x, first, last, lag, r);
}

// The same for kWideLags lags: each sum waits on its own additions only once every kWideLags
// products, so the additions' latency no longer sets the pace.
ZR_WIDE_KERNEL void LaggedProductsWide(const double* x, int64_t first, int64_t last, int lag,
                                       double* r) {
  SumLaggedProducts<kWideLags>(x, first, last, lag, r);
}

// v[j] += row[j] u for j < n.
ZR_LANE_KERNEL void AddScaledRow(const double* row, double u, double* v, int n) {
  for (int j = 0; j < n; ++j) v[j] += row[j] * u;
}

// X[i][j] -= u[i] v[j] for one row i.
ZR_LANE_KERNEL void SubtractComponent(double* x, double u, const double* v, int n) {
  for (int j = 0; j < n; ++j) x[j] -= u * v[j];
}

// R[i][j] += u[i] v[j] for one row i.
ZR_LANE_KERNEL void AddComponent(double* r, double u, const double* v, int n) {
  for (int j = 0; j < n; ++j) r[j] += u * v[j];
}

namespace {
// Rows i .. i + R - 1 times v into u, R rows side by side.
template <int R>
inline __attribute__((always_inline)) void RowGroupProducts(const double* const* rows,
                                                            const double* v, double* u, int i,
                                                            int n) {
  double s[R] = {};
  for (int j = 0; j < n; ++j)
    for (int r = 0; r < R; ++r) s[r] += rows[i + r][j] * v[j];
  for (int r = 0; r < R; ++r) u[i + r] = s[r];
}

// Group of kLanes rows from row i back into w: each w[j] takes the rows in order.
inline __attribute__((always_inline)) void AddRowGroup(const double* const* rows, const double* u,
                                                       double* w, int i, int n) {
  const double* __restrict r[kLanes];
  double ur[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    r[l] = rows[i + l];
    ur[l] = u[i + l];
  }
  for (int j = 0; j < n; ++j) {
    double s = w[j];
    for (int l = 0; l < kLanes; ++l) s += r[l][j] * ur[l];
    w[j] = s;
  }
}

// Rows `from` .. m - 1 one at a time, after the groups.
inline __attribute__((always_inline)) void AddSingleRows(const double* const* rows,
                                                         const double* v, double* u, double* w,
                                                         int from, int m, int n) {
  for (int i = from; i < m; ++i) {
    RowGroupProducts<1>(rows, v, u, i, n);
    const double* row = rows[i];
    const double ui = u[i];
    for (int j = 0; j < n; ++j) w[j] += row[j] * ui;
  }
}

// Each group of rows goes back into w while it is still in the cache, all its rows in one
// pass over w (each w[j] still takes them in order).
ZR_LANE_KERNEL void RowProductsAndBackInLanes(const double* const* rows, const double* v,
                                              double* u, double* w, int m, int n) {
  std::fill(w, w + n, 0.0);
  int i = 0;
  for (; i + kLanes <= m; i += kLanes) {
    RowGroupProducts<kLanes>(rows, v, u, i, n);
    AddRowGroup(rows, u, w, i, n);
  }
  AddSingleRows(rows, v, u, w, i, m, n);
}

#ifdef ZR_WARP_IN_VECTORS
// The same with eight rows' sums in the lanes of one register: a block of eight columns of
// the eight rows is transposed, and its columns are added in order, so every lane adds its
// row's terms one after another as the plain sum does. The group before goes back into w in
// the same pass over the columns, from the cache, while this group's rows come from memory;
// every w[j] still takes the rows in order.
// (GCC 12's shuffle intrinsics start from an undefined register, which its flow analysis
// reports as possibly uninitialised wherever they are inlined.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Columns j .. j + 7 of the eight rows r[0..7]: column[q] holds element j + q of every row,
// row l in lane l.
__attribute__((target("avx512f"), always_inline)) inline void TransposedBlock(const double* const* r,
                                                                             int j,
                                                                             __m512d* column) {
  const __m512i lowPairs = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i highPairs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  __m512d a[8], t[8], p[8];
  for (int l = 0; l < 8; ++l) a[l] = _mm512_loadu_pd(r[l] + j);
  for (int l = 0; l < 8; l += 2) {  // rows l, l + 1 side by side per column
    t[l] = _mm512_unpacklo_pd(a[l], a[l + 1]);      // columns 0, 2, 4, 6
    t[l + 1] = _mm512_unpackhi_pd(a[l], a[l + 1]);  // columns 1, 3, 5, 7
  }
  for (int h = 0; h < 8; h += 4)  // rows h .. h + 3 per column
    for (int e = 0; e < 2; ++e) {
      p[h + e] = _mm512_permutex2var_pd(t[h + e], lowPairs, t[h + e + 2]);
      p[h + e + 2] = _mm512_permutex2var_pd(t[h + e], highPairs, t[h + e + 2]);
    }
  // p[q] (q < 4): columns q and q + 4 of rows 0-3; p[q + 4] the same of rows 4-7.
  for (int q = 0; q < 4; ++q) {
    column[q] = _mm512_shuffle_f64x2(p[q], p[q + 4], 0x44);
    column[q + 4] = _mm512_shuffle_f64x2(p[q], p[q + 4], 0xEE);
  }
}

__attribute__((target("avx512f"), optimize("fp-contract=off"))) void RowProductsAndBackTransposed(
    const double* const* rows, const double* v, double* u, double* w, int m, int n) {
  static_assert(kLanes == 8, "one register of eight doubles per group of rows");
  std::fill(w, w + n, 0.0);
  const int whole = n - n % 8, groups = m / 8;
  const double* before[8] = {};  // the group before, still to go into w
  __m512d uBefore[8];
  for (int g = 0; g <= groups; ++g) {
    const bool products = g < groups, back = g > 0;
    const double* r[8];
    for (int l = 0; l < 8; ++l) r[l] = products ? rows[8 * g + l] : nullptr;
    __m512d sum = _mm512_setzero_pd();
    for (int j = 0; j < whole; j += 8) {
      if (products) {
        __m512d column[8];
        TransposedBlock(r, j, column);
        for (int q = 0; q < 8; ++q)
          sum = _mm512_add_pd(sum, _mm512_mul_pd(column[q], _mm512_set1_pd(v[j + q])));
      }
      if (back) {
        __m512d s = _mm512_loadu_pd(w + j);
        for (int l = 0; l < 8; ++l)
          s = _mm512_add_pd(s, _mm512_mul_pd(_mm512_loadu_pd(before[l] + j), uBefore[l]));
        _mm512_storeu_pd(w + j, s);
      }
    }
    if (back)
      for (int j = whole; j < n; ++j) {
        double s = w[j];
        for (int l = 0; l < 8; ++l) s += before[l][j] * u[8 * (g - 1) + l];
        w[j] = s;
      }
    if (products) {
      double s[8];
      _mm512_storeu_pd(s, sum);
      for (int l = 0; l < 8; ++l) {
        for (int j = whole; j < n; ++j) s[l] += r[l][j] * v[j];
        u[8 * g + l] = s[l];
        before[l] = r[l];
        uBefore[l] = _mm512_set1_pd(s[l]);
      }
    }
  }
  AddSingleRows(rows, v, u, w, 8 * groups, m, n);
}
#pragma GCC diagnostic pop
#endif
}  // namespace

void RowProductsAndBack(const double* const* rows, const double* v, double* u, double* w, int m,
                        int n) {
#ifdef ZR_WARP_IN_VECTORS
  if (__builtin_cpu_supports("avx512f")) {
    RowProductsAndBackTransposed(rows, v, u, w, m, n);
    return;
  }
#endif
  RowProductsAndBackInLanes(rows, v, u, w, m, n);
}

namespace {
// WarpSamples from sample t on.
void WarpSamplesFrom(int t, const double* table, int64_t size, double o, double dur,
                     const double* scale, const double* offset, double* out, int count) {
  const double top = static_cast<double>(size - 1);
  for (; t < count; ++t) {
    const double ot = std::clamp(o + dur * scale[t] + offset[t], 0.0, top);
    const int64_t at = std::min<int64_t>(static_cast<int64_t>(ot), size - 2);
    const double kt = ot - static_cast<double>(at);
    out[t] = (1.0 - kt) * table[at] + kt * table[at + 1];
  }
}

#ifdef ZR_WARP_IN_VECTORS
// Four samples at a time: the same operations on each (the position's integer part in 32 bits,
// which holds every table index here), the two values read by gathering.
__attribute__((target("avx2"))) void WarpSamplesInVectors(const double* table, int64_t size,
                                                          double o, double dur,
                                                          const double* scale,
                                                          const double* offset, double* out,
                                                          int count) {
  const __m256d ov = _mm256_set1_pd(o), durv = _mm256_set1_pd(dur), zero = _mm256_setzero_pd();
  const __m256d top = _mm256_set1_pd(static_cast<double>(size - 1)), one = _mm256_set1_pd(1.0);
  const __m128i last = _mm_set1_epi32(static_cast<int>(size - 2));
  const __m256d every = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));  // gather all four
  int t = 0;
  for (; t + 4 <= count; t += 4) {
    const __m256d x = _mm256_add_pd(_mm256_add_pd(ov, _mm256_mul_pd(durv, _mm256_loadu_pd(scale + t))),
                                    _mm256_loadu_pd(offset + t));
    // std::clamp(x, 0, top): below 0 gives 0, else above top gives top, else x.
    __m256d ot = _mm256_blendv_pd(x, top, _mm256_cmp_pd(top, x, _CMP_LT_OQ));
    ot = _mm256_blendv_pd(ot, zero, _mm256_cmp_pd(x, zero, _CMP_LT_OQ));
    const __m128i at = _mm_min_epi32(_mm256_cvttpd_epi32(ot), last);
    const __m256d kt = _mm256_sub_pd(ot, _mm256_cvtepi32_pd(at));
    const __m256d a = _mm256_mask_i32gather_pd(zero, table, at, every, 8);
    const __m256d b = _mm256_mask_i32gather_pd(zero, table + 1, at, every, 8);
    _mm256_storeu_pd(out + t,
                     _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, kt), a), _mm256_mul_pd(kt, b)));
  }
  WarpSamplesFrom(t, table, size, o, dur, scale, offset, out, count);
}

// The same eight samples at a time. (GCC 12's conversion and gather intrinsics start from an
// undefined register, which its flow analysis reports as possibly uninitialised.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void WarpSamplesInWideVectors(
    const double* table, int64_t size, double o, double dur, const double* scale,
    const double* offset, double* out, int count) {
  const __m512d ov = _mm512_set1_pd(o), durv = _mm512_set1_pd(dur), zero = _mm512_setzero_pd();
  const __m512d top = _mm512_set1_pd(static_cast<double>(size - 1)), one = _mm512_set1_pd(1.0);
  const __m256i last = _mm256_set1_epi32(static_cast<int>(size - 2));
  int t = 0;
  for (; t + 8 <= count; t += 8) {
    const __m512d x =
        _mm512_add_pd(_mm512_add_pd(ov, _mm512_mul_pd(durv, _mm512_loadu_pd(scale + t))),
                      _mm512_loadu_pd(offset + t));
    // std::clamp(x, 0, top): below 0 gives 0, else above top gives top, else x.
    __m512d ot = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(top, x, _CMP_LT_OQ), x, top);
    ot = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, zero, _CMP_LT_OQ), ot, zero);
    const __m256i at = _mm256_min_epi32(_mm512_cvttpd_epi32(ot), last);
    const __m512d kt = _mm512_sub_pd(ot, _mm512_cvtepi32_pd(at));
    const __m512d a = _mm512_i32gather_pd(at, table, 8);
    const __m512d b = _mm512_i32gather_pd(at, table + 1, 8);
    _mm512_storeu_pd(out + t,
                     _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(one, kt), a), _mm512_mul_pd(kt, b)));
  }
  WarpSamplesFrom(t, table, size, o, dur, scale, offset, out, count);
}
#pragma GCC diagnostic pop
#endif
}  // namespace

// out[t] = the table read by Interpolate at o + dur scale[t] + offset[t], for t < count; the
// table holds at least two values.
void WarpSamples(const double* table, int64_t size, double o, double dur, const double* scale,
                 const double* offset, double* out, int count) {
#ifdef ZR_WARP_IN_VECTORS
  if (size - 1 <= std::numeric_limits<int32_t>::max() && __builtin_cpu_supports("avx512f")) {
    WarpSamplesInWideVectors(table, size, o, dur, scale, offset, out, count);
    return;
  }
  if (size - 1 <= std::numeric_limits<int32_t>::max() && __builtin_cpu_supports("avx2")) {
    WarpSamplesInVectors(table, size, o, dur, scale, offset, out, count);
    return;
  }
#endif
  WarpSamplesFrom(0, table, size, o, dur, scale, offset, out, count);
}

namespace {
template <int R>
inline __attribute__((always_inline)) void SquareSums(const double* const* rows, int n,
                                                      double* sums) {
  const double* __restrict r[R];
  double s[R] = {};
  for (int l = 0; l < R; ++l) r[l] = rows[l];
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < R; ++l) s[l] += r[l][j] * r[l][j];
  for (int l = 0; l < R; ++l) sums[l] = s[l];
}

// Rows in groups of kLanes, each row's sum a chain of its own.
ZR_LANE_KERNEL void SumsOfSquaresInLanes(const double* const* rows, int count, int n,
                                         double* sums) {
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) SquareSums<kLanes>(rows + i, n, sums + i);
  for (; i < count; ++i) SquareSums<1>(rows + i, n, sums + i);
}

#ifdef ZR_WARP_IN_VECTORS
// Eight rows' sums in the lanes of one register, from transposed blocks of eight columns
// added in order (as the row products above).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void SumsOfSquaresTransposed(
    const double* const* rows, int count, int n, double* sums) {
  const int whole = n - n % 8;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const double* const* r = rows + i;
    __m512d sum = _mm512_setzero_pd();
    for (int j = 0; j < whole; j += 8) {
      __m512d column[8];
      TransposedBlock(r, j, column);
      for (int q = 0; q < 8; ++q) sum = _mm512_add_pd(sum, _mm512_mul_pd(column[q], column[q]));
    }
    _mm512_storeu_pd(sums + i, sum);
    for (int l = 0; l < 8; ++l)
      for (int j = whole; j < n; ++j) sums[i + l] += r[l][j] * r[l][j];
  }
  for (; i < count; ++i) SquareSums<1>(rows + i, n, sums + i);
}
#pragma GCC diagnostic pop
#endif
}  // namespace

void SumsOfSquares(const double* const* rows, int count, int n, double* sums) {
#ifdef ZR_WARP_IN_VECTORS
  if (__builtin_cpu_supports("avx512f")) {
    SumsOfSquaresTransposed(rows, count, n, sums);
    return;
  }
#endif
  SumsOfSquaresInLanes(rows, count, n, sums);
}

// average[t] += pulse[t] / norm for t < count.
ZR_LANE_KERNEL void AddScaledPulse(const double* pulse, double norm, double* average, int count) {
  for (int t = 0; t < count; ++t) average[t] += pulse[t] / norm;
}

namespace {
// One donor's part as four weights on the values and curvatures of its intervals' two knots,
// y and C pointing at the first interval it reads (C holding knots from firstC on).
struct DonorTerms {
  const double *y, *C;
  double a, b, c0, c1;
};

DonorTerms TermsOf(const DonorPart& p, int64_t from, const double* y, const double* C,
                   int64_t firstC) {
  const int64_t m = p.m0 + (from - p.first);
  const double t = p.t, u = 1.0 - t, w = p.w;
  return {y + m,         C + (m - firstC),
          w * u,         w * t,
          -w * t * u * (2.0 - t) / 3.0, -w * t * u * (1.0 + t) / 3.0};
}

// G donors into sum[j] and, with Weigh, their weights' total into weight[j], for j < length.
template <int G, bool Weigh>
inline __attribute__((always_inline)) void AddDonorGroup(const DonorTerms* d, double wsum,
                                                         double* __restrict sum,
                                                         double* __restrict weight,
                                                         int64_t length) {
  const double* __restrict y[G];
  const double* __restrict C[G];
  double a[G], b[G], c0[G], c1[G];
  for (int g = 0; g < G; ++g) {
    y[g] = d[g].y;
    C[g] = d[g].C;
    a[g] = d[g].a;
    b[g] = d[g].b;
    c0[g] = d[g].c0;
    c1[g] = d[g].c1;
  }
  for (int64_t j = 0; j < length; ++j) {
    double s = sum[j];
    for (int g = 0; g < G; ++g)
      s += (a[g] * y[g][j] + b[g] * y[g][j + 1]) + (c0[g] * C[g][j] + c1[g] * C[g][j + 1]);
    sum[j] = s;
    if constexpr (Weigh) weight[j] += wsum;
  }
}

// Eight donors as two fours: each sum takes the same terms in the same order (the running sum
// rests in memory between the fours, a double as in a register), and a four's weights stay in
// the registers, where eight donors' do not fit.
ZR_LANE_KERNEL void AddEightDonors(const DonorTerms* d, double wsum, double* sum, double* weight,
                                   int64_t length) {
  AddDonorGroup<4, false>(d, wsum, sum, weight, length);
  AddDonorGroup<4, true>(d + 4, wsum, sum, weight, length);
}
ZR_LANE_KERNEL void AddFourDonors(const DonorTerms* d, double wsum, double* sum, double* weight,
                                  int64_t length) {
  AddDonorGroup<4, true>(d, wsum, sum, weight, length);
}
ZR_LANE_KERNEL void AddOneDonor(const DonorTerms* d, double wsum, double* sum, double* weight,
                                int64_t length) {
  AddDonorGroup<1, true>(d, wsum, sum, weight, length);
}
}  // namespace

void AddDonorParts(const std::vector<DonorPart>& list, const double* y, const double* C,
                   int64_t firstC, double* sum, double* weight) {
  AddDonorParts(list, y, C, firstC, sum, weight, 0, std::numeric_limits<int64_t>::max());
}

// The groups are those of the whole list; only their samples outside lo .. hi - 1 are left out,
// so every sample takes the same additions in the same order as from the whole call.
void AddDonorParts(const std::vector<DonorPart>& list, const double* y, const double* C,
                   int64_t firstC, double* sum, double* weight, int64_t lo, int64_t hi) {
  auto one = [&](const DonorPart& p, int64_t from, int64_t to) {  // samples from .. to - 1
    from = std::max(from, lo);
    to = std::min(to, hi);
    if (from >= to) return;
    const DonorTerms terms = TermsOf(p, from, y, C, firstC);
    AddOneDonor(&terms, p.w, sum + from, weight + from, to - from);
  };
  std::size_t g = 0;
  while (g < list.size()) {
    const std::size_t size = list.size() - g >= 8 ? 8 : list.size() - g >= 4 ? 4 : 1;
    int64_t from = list[g].first, to = list[g].first + list[g].length;
    for (std::size_t d = g + 1; d < g + size; ++d) {
      from = std::max(from, list[d].first);
      to = std::min(to, list[d].first + list[d].length);
    }
    if (size == 1 || from >= to) {
      for (std::size_t d = g; d < g + size; ++d)
        one(list[d], list[d].first, list[d].first + list[d].length);
      g += size;
      continue;
    }
    // Outside the shared samples each donor on its own.
    for (std::size_t d = g; d < g + size; ++d) {
      one(list[d], list[d].first, from);
      one(list[d], to, list[d].first + list[d].length);
    }
    DonorTerms terms[8];
    double wsum = 0.0;
    for (std::size_t d = 0; d < size; ++d) wsum += list[g + d].w;
    from = std::max(from, lo);
    to = std::min(to, hi);
    if (from < to) {
      for (std::size_t d = 0; d < size; ++d) terms[d] = TermsOf(list[g + d], from, y, C, firstC);
      if (size == 8)
        AddEightDonors(terms, wsum, sum + from, weight + from, to - from);
      else
        AddFourDonors(terms, wsum, sum + from, weight + from, to - from);
    }
    g += size;
  }
}

// Every sample on its own, so the quotients are those of the plain loop; a skipped sample is
// written back unchanged (not added 0, which would turn -0 into +0). The quotient is taken
// for the skipped samples too and dropped; allowed to ignore the floating-point exceptions that
// raises (no value changes), the compiler computes several samples per instruction.
// (clang has no per-function optimize attribute: there the kernels stay as written.)
#if defined(__clang__)
#define ZR_SELECT_KERNEL ZR_LANE_KERNEL
#else
#define ZR_SELECT_KERNEL ZR_LANE_KERNEL __attribute__((optimize("no-trapping-math")))
#endif
ZR_SELECT_KERNEL void AddQuotients(double* __restrict out, const double* __restrict sums,
                                   const double* __restrict totals, int64_t count) {
  for (int64_t k = 0; k < count; ++k) {
    const double q = 1.0 * sums[k] / totals[k], o = out[k], added = o + q;
    out[k] = totals[k] > 0.0 ? added : o;
  }
}

ZR_SELECT_KERNEL void AddFactoredQuotients(double* __restrict out, const double* __restrict sums,
                                           const double* __restrict totals, int64_t count,
                                           const double* __restrict f) {
  for (int64_t k = 0; k < count; ++k) {
    const double q = f[k] * sums[k] / totals[k], o = out[k], added = o + q;
    out[k] = totals[k] > 0.0 ? added : o;
  }
}

std::vector<double> BlendingRamp(int64_t M) {
  std::vector<double> ramp(static_cast<size_t>(std::max<int64_t>(M, 0) + 1));
  const double m = static_cast<double>(M);
  for (int64_t i = 0; i <= M; ++i) {
    const double u = static_cast<double>(i) / m;
    ramp[static_cast<size_t>(i)] = ((6.0 * u - 15.0) * u + 10.0) * u * u * u;
  }
  return ramp;
}

}  // namespace emeg_lanes
