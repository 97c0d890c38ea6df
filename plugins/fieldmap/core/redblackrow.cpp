#include "redblackrow.h"

namespace morvane::redblack {
namespace {

__attribute__((target("avx512f"))) void dividebyreciprocal8(const double* x, std::int64_t n,
                                                            const denominator& den, double* out) {
  const __m512d d = _mm512_set1_pd(den.d), r = _mm512_set1_pd(den.r);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm512_storeu_pd(out + i, quotient8(_mm512_loadu_pd(x + i), d, r));
  if (i < n) {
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

}  // namespace morvane::redblack
