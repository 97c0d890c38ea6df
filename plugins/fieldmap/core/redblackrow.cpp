/*
 * Division of a run of values by a fixed denominator, and the even/odd column split of rows with
 * its inverse. dividebydenominator takes the eight-wide reciprocal path only when the eight-wide
 * setting is on and makedenominator accepted the denominator; otherwise it uses a plain division
 * loop, which gives the same bits. splitrows and joinrows have no fallback, so callers may use
 * them only where eightwide() holds, with nx a multiple of 16.
 */
#include "redblackrow.h"

namespace morvane::redblack {
namespace {

__attribute__((target("avx512f"))) void dividebyreciprocal8(const double* x, std::int64_t n,
                                                            const denominator& den, double* out) {
  const __m512d d = _mm512_set1_pd(den.d), r = _mm512_set1_pd(den.r);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm512_storeu_pd(out + i, quotient8(_mm512_loadu_pd(x + i), d, r));
  if (i < n) {
    // For a tail of n - i = 3 values the mask is 0b111: only those lanes are loaded and stored.
    // Passing the mask to quotient8 matters because the zero-filled lanes would otherwise read as
    // 0 and force the division path.
    const __mmask8 rest = __mmask8((1u << (n - i)) - 1);
    _mm512_mask_storeu_pd(out + i, rest, quotient8(_mm512_maskz_loadu_pd(rest, x + i), d, r, rest));
  }
}

}  // namespace

void dividebydenominator(const double* x, std::int64_t n, const denominator& den, double* out) {
  if (eightwide() && den.byreciprocal) {
    dividebyreciprocal8(x, n, den, out);
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) out[i] = x[i] / den.d;
}

__attribute__((target("avx512f"))) void splitrows(const double* q, std::int64_t rows,
                                                  std::int64_t nx, double* out) {
  const std::int64_t half = nx / 2;
  for (std::int64_t row = 0; row < rows; ++row, q += nx, out += nx)
    for (std::int64_t i = 0; i < nx; i += 16) {
      const __m512d lo = _mm512_loadu_pd(q + i), hi = _mm512_loadu_pd(q + i + 8);
      _mm512_storeu_pd(out + i / 2, colour8<0>(lo, hi));
      _mm512_storeu_pd(out + half + i / 2, colour8<1>(lo, hi));
    }
}

__attribute__((target("avx512f"))) void joinrows(const double* split, std::int64_t rows,
                                                 std::int64_t nx, double* q) {
  const std::int64_t half = nx / 2;
  // Indices 0..7 pick from even and 8..15 from odd. low interleaves even[0], odd[0], even[1],
  // odd[1], ..., which rebuilds q[2k..2k+7]; high rebuilds q[2k+8..2k+15].
  const __m512i low = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
  const __m512i high = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
  for (std::int64_t row = 0; row < rows; ++row, q += nx, split += nx)
    for (std::int64_t k = 0; k < half; k += 8) {
      const __m512d even = _mm512_loadu_pd(split + k), odd = _mm512_loadu_pd(split + half + k);
      _mm512_storeu_pd(q + 2 * k, _mm512_permutex2var_pd(even, low, odd));
      _mm512_storeu_pd(q + 2 * k + 8, _mm512_permutex2var_pd(even, high, odd));
    }
}

}  // namespace morvane::redblack
