// Four voxels of one colour of a red-black row at a time: the voxels x, x + 2, x + 4, x + 6 and
// their left and right neighbours, gathered from two contiguous loads each. The lanes hold the
// voxels in the order x, x + 4, x + 2, x + 6; every operand is gathered the same way and the
// arithmetic is lane by lane, so the order never needs undoing until the store.
#pragma once

#include <immintrin.h>

namespace morvane::redblack {

// Whether the processor runs the four-wide kernels (asked once).
inline bool fourwide() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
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

// The colour voxels of a row between its first and last column, from `first` (1 or 2): how many
// there are (those need no periodic neighbour along x).
inline long long interiorcount(long long first, long long nx) {
  return first <= nx - 2 ? (nx - 2 - first) / 2 + 1 : 0;
}

}  // namespace morvane::redblack
