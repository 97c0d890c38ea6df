// Helpers of the 512-bit vectors of eight doubles (Oct, Wide.h) for the forms that take eight
// lanes at a time. The code using them is compiled for AVX-512F whatever the build's target
// (ZR_FFT_512) and runs only where the processor has it (SplitStepsInEights(), RealTransform.h;
// SplitFormStepsInEights(), SplitForm.h). Every lane computes what a lane of the 256-bit forms
// computes, in the same order (products are not fused into additions), so the results are the
// same numbers.
#pragma once

#include <immintrin.h>

#include "SplitRadix.h"
#include "Wide.h"

namespace fftsp {

using OctBits = long long __attribute__((vector_size(64)));

// Four doubles from p followed by four from q: an insertion from memory, which does not take
// the shuffle port (a shuffle of two loaded halves did). The masked form with every lane set,
// as the plain one's undefined pass-through draws a warning from GCC 12's header.
ZR_FFT_INLINE ZR_FFT_512 Oct LoadHalves(const double* p, const double* q) {
  const __m512d low = _mm512_castpd256_pd512(_mm256_loadu_pd(p));
  return _mm512_mask_insertf64x4(low, static_cast<__mmask8>(0xff), low, _mm256_loadu_pd(q), 1);
}

// v with the sign bits of the lanes set in `lanes` flipped (exact, NaNs included, as the
// 256-bit forms' exclusive or).
template <int Lanes>
ZR_FFT_INLINE ZR_FFT_512 Oct FlipSigns(Oct v) {
  constexpr long long kSign = static_cast<long long>(0x8000000000000000ull);
  constexpr OctBits kMask = {(Lanes & 1) ? kSign : 0,  (Lanes & 2) ? kSign : 0,
                             (Lanes & 4) ? kSign : 0,  (Lanes & 8) ? kSign : 0,
                             (Lanes & 16) ? kSign : 0, (Lanes & 32) ? kSign : 0,
                             (Lanes & 64) ? kSign : 0, (Lanes & 128) ? kSign : 0};
  return reinterpret_cast<Oct>(reinterpret_cast<OctBits>(v) ^ kMask);
}

}  // namespace fftsp
