// The vector kernels of the red-black relaxations.
//
// Four voxels of one colour of a row at a time (AVX): the voxels x, x + 2, x + 4, x + 6 and
// their left and right neighbours, gathered from two contiguous loads each. The lanes hold the
// voxels in the order x, x + 4, x + 2, x + 6; every operand is gathered the same way and the
// arithmetic is lane by lane, so the order never needs undoing until the store.
//
// Eight voxels of one colour at a time (AVX-512F): the colour of sixteen consecutive values in
// lane order, written back under a mask so the other colour keeps its bits. There a quotient
// by a denominator that stays the same may be taken from its reciprocal with an exact
// correction (quotient8), which gives the correctly rounded quotient, bit for bit.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

namespace morvane::redblack {

// The widest kernels the processor runs: 8 (AVX-512F), 4 (AVX) or 1 (plain loops). Asked once.
inline int widestkernels() {
  static const int width = __builtin_cpu_supports("avx512f") ? 8
                           : __builtin_cpu_supports("avx")   ? 4
                                                             : 1;
  return width;
}
// The width the relaxations use: the widest unless lowered, so every path can be run and
// compared on one machine. Every width gives the same bits.
inline int& kernelwidthsetting() {
  static int width = widestkernels();
  return width;
}
inline int kernelwidth() {
  return kernelwidthsetting();
}
// Sets the width (8, 4 or 1, at most the widest the processor runs); returns the width used.
inline int setkernelwidth(int width) {
  int used = width >= 8 ? 8 : (width >= 4 ? 4 : 1);
  if (used > widestkernels()) used = widestkernels();
  kernelwidthsetting() = used;
  return used;
}
// Whether the processor has AVX2's lane permutations (asked once); the four-wide kernels that
// use them run where fourwide() holds as well.
inline bool avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
inline bool fourwide() {
  return kernelwidth() >= 4;
}
inline bool eightwide() {
  return kernelwidth() >= 8;
}

// Values at q[0], q[2], q[4], q[6] (in lane order 0, 4, 2, 6).
__attribute__((target("avx"))) inline __m256d evens(const double* q) {
  return _mm256_unpacklo_pd(_mm256_loadu_pd(q), _mm256_loadu_pd(q + 4));
}

// Values at q[1], q[3], q[5], q[7] (in lane order 1, 5, 3, 7).
__attribute__((target("avx"))) inline __m256d odds(const double* q) {
  return _mm256_unpackhi_pd(_mm256_loadu_pd(q), _mm256_loadu_pd(q + 4));
}

// Writes the lanes of v to q[0], q[2], q[4], q[6], one value at a time: the voxels between
// keep their bits, and the next group's loads never straddle a store still in flight.
__attribute__((target("avx"))) inline void storeevens(double* q, __m256d v) {
  const __m128d low = _mm256_castpd256_pd128(v), high = _mm256_extractf128_pd(v, 1);
  _mm_storel_pd(q, low);
  _mm_storeh_pd(q + 4, low);
  _mm_storel_pd(q + 2, high);
  _mm_storeh_pd(q + 6, high);
}

// The values of colour P (0: q[0], q[2], ..., q[14]; 1: q[1], ..., q[15]) of the sixteen values
// lo (q[0..7]) and hi (q[8..15]), in order.
template <int P>
__attribute__((target("avx512f"))) inline __m512d colour8(__m512d lo, __m512d hi) {
  const __m512i index = P == 0 ? _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0)
                               : _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
  return _mm512_permutex2var_pd(lo, index, hi);
}

// The lanes N..7 of lo followed by the lanes 0..N-1 of hi.
template <int N>
__attribute__((target("avx512f"))) inline __m512d alignlanes(__m512d hi, __m512d lo) {
  return _mm512_castsi512_pd(
      _mm512_maskz_alignr_epi64(0xff, _mm512_castpd_si512(hi), _mm512_castpd_si512(lo), N));
}

// The first `count` values from q (count <= 8); the lanes past them are 0 and nothing past
// them is read.
__attribute__((target("avx512f"))) inline __m512d load8(const double* q, int count) {
  return count >= 8 ? _mm512_loadu_pd(q) : _mm512_maskz_loadu_pd(__mmask8((1u << count) - 1), q);
}

// Writes the first `count` lanes of v to q[P], q[P + 2], ...; every other value keeps its bits.
template <int P>
__attribute__((target("avx512f"))) inline void storecolour8(double* q, __m512d v, int count) {
  const __m512i low = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
  const __m512i high = _mm512_set_epi64(7, 7, 6, 6, 5, 5, 4, 4);
  // Lane 2k + P of the spread vectors holds lane k (k < 4) or k + 4 of v.
  const unsigned lanes = count >= 8 ? 0xffffu : (1u << (2 * count)) - 1;
  const unsigned colour = (P == 0 ? 0x5555u : 0xaaaau) & lanes;
  _mm512_mask_storeu_pd(q, __mmask8(colour & 0xff), _mm512_maskz_permutexvar_pd(0xff, low, v));
  if (colour >> 8)
    _mm512_mask_storeu_pd(q + 8, __mmask8(colour >> 8), _mm512_maskz_permutexvar_pd(0xff, high, v));
}

// A denominator that stays the same, with its reciprocal when the exact quotient applies to it:
// d finite with 2^-100 <= |d| <= 2^100, so that every quotient from 2^-800 to 2^800 in size
// and its remainder stay normal numbers.
struct denominator {
  double d = 0.0, r = 0.0;
  bool byreciprocal = false;
};
inline denominator makedenominator(double d) {
  const double size = std::fabs(d);
  const bool fits = size >= 0x1p-100 && size <= 0x1p100;
  return {d, fits ? 1.0 / d : 0.0, fits};
}

// x / d for eight lanes, from r = 1 / d (rounded to nearest): q = x r rounded, the remainder
// e = x - q d exact by the fused multiply-add, and q + e r rounded is the correctly rounded
// quotient, as long as no value under- or overflows. When a lane's first estimate is 0, not a
// number, or outside 2^-800 .. 2^800 in size (x 0 or extreme), the eight lanes take the
// division instead. Only the lanes of `used` are looked at (the others are not stored).
__attribute__((target("avx512f"))) inline __m512d quotient8(__m512d x, __m512d d, __m512d r,
                                                            __mmask8 used = 0xff) {
  const __m512d q = _mm512_mul_pd(x, r);
  const __m512d size = _mm512_abs_pd(q);
  const __mmask8 normal = _mm512_cmp_pd_mask(size, _mm512_set1_pd(0x1p-800), _CMP_GE_OQ) &
                          _mm512_cmp_pd_mask(size, _mm512_set1_pd(0x1p800), _CMP_LE_OQ);
  if (__builtin_expect((normal | __mmask8(~used)) != 0xff, 0)) return _mm512_div_pd(x, d);
  return _mm512_fmadd_pd(_mm512_fnmadd_pd(q, d, x), r, q);
}

// out[i] = x[i] / den.d for n values: by quotient8 where the processor has it and the
// denominator allows it, else by division. Every way gives the same bits.
void dividebydenominator(const double* x, std::int64_t n, const denominator& den, double* out);

// Rows of nx values (nx a multiple of 16) laid out with each row's even columns first and its
// odd columns after them: the voxels of one colour of a row, and their neighbours of the other
// colour, then lie side by side, and a relaxation reads and writes them without reordering.
// Eight-wide processors only (eightwide()).
void splitrows(const double* q, std::int64_t rows, std::int64_t nx, double* out);
// splitrows undone.
void joinrows(const double* split, std::int64_t rows, std::int64_t nx, double* q);

// The colour voxels of a row between its first and last column, from `first` (1 or 2): how many
// there are (those need no periodic neighbour along x).
inline long long interiorcount(long long first, long long nx) {
  return first <= nx - 2 ? (nx - 2 - first) / 2 + 1 : 0;
}

}  // namespace morvane::redblack
