// 256-bit form of the L-butterfly: two neighbouring indices k and k+1 of one class at once, each
// complex point a (re, im) pair of a four-double vector. Every lane computes the formula of the
// two-double form in SplitRadix.h, in the same order (products are not fused into additions), so
// both forms give the same numbers.
//
// The code is compiled for AVX2 whatever the build's target, and used only when the processor
// running it has it (WideButterflies()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "SplitRadix.h"

#define ZR_FFT_WIDE __attribute__((target("avx2")))

namespace fftsp {

using Quad = double __attribute__((vector_size(32)));

ZR_FFT_INLINE ZR_FFT_WIDE Quad Load4(const double* p) {
  Quad v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
ZR_FFT_INLINE ZR_FFT_WIDE void Store4(double* p, Quad v) {
  __builtin_memcpy(p, &v, sizeof v);
}
// (re, im) to (im, re) in both points.
ZR_FFT_INLINE ZR_FFT_WIDE Quad SwapParts(Quad v) {
  return __builtin_shufflevector(v, v, 1, 0, 3, 2);
}

// Four complex points in split form: their real parts in one vector, their imaginary parts in
// another (each user says which points the lanes hold).
struct SplitPoints {
  Quad re;
  Quad im;
};

// z (wr -+ i wi) in every lane: by the conjugate of the twiddle when Conjugate, by the twiddle
// otherwise. The forward L-butterfly rotates Z by the conjugate and Z' by the twiddle, the
// inverse the other way round.
template <bool Conjugate>
ZR_FFT_INLINE ZR_FFT_WIDE SplitPoints Rotated(SplitPoints z, Quad wr, Quad wi) {
  if constexpr (Conjugate)
    return {z.re * wr + z.im * wi, z.im * wr - z.re * wi};
  else
    return {z.re * wr - z.im * wi, z.im * wr + z.re * wi};
}

// The twiddle pairs of two neighbouring indices in the form the butterfly multiplies by:
// cosine (wr_k, wr_k, wr_k+1, wr_k+1), sine (wi_k, -wi_k, wi_k+1, -wi_k+1). The inverse
// butterfly subtracts the products with the sine where the forward one adds them, which gives
// the numbers of adding the products with the negated sine (-wi_k, wi_k, ...): negation is exact.
struct TwiddlePair {
  Quad cosine;
  Quad sine;
};

ZR_FFT_INLINE ZR_FFT_WIDE TwiddlePair MakeTwiddlePair(double wr0, double wi0, double wr1,
                                                      double wi1) {
  return {Quad{wr0, wr0, wr1, wr1}, Quad{wi0, -wi0, wi1, -wi1}};
}

// From (cos, sin) of index k followed by those of k+1 in one vector.
ZR_FFT_INLINE ZR_FFT_WIDE TwiddlePair TwiddlePairOf(Quad t) {
  return {__builtin_shufflevector(t, t, 0, 0, 2, 2),
          __builtin_shufflevector(t, t, 1, 1, 3, 3) * Quad{1.0, -1.0, 1.0, -1.0}};
}

// The same as the contiguous twiddle levels hold them.
ZR_FFT_INLINE ZR_FFT_WIDE TwiddlePair LoadTwiddlePair(const double* cosSin) {
  return TwiddlePairOf(Load4(cosSin));
}

// The stored form of a level's twiddles: for every four indices k .. k+3 (k a multiple of 4) the
// cosines (wr_k, wr_k, .. wr_k+3, wr_k+3) and then the sines (wi_k, -wi_k, .. wi_k+3, -wi_k+3),
// sixteen doubles from 4k: the 512-bit butterflies load each half whole, the 256-bit ones the
// quarters of their two indices. The TwiddlePair of the even index k from the level at stored.
ZR_FFT_INLINE ZR_FFT_WIDE TwiddlePair LoadStoredTwiddlePair(const double* stored, int k) {
  const double* cosine = stored + 4 * (k & ~3) + 2 * (k & 2);
  return {Load4(cosine), Load4(cosine + 8)};
}

// The L-butterflies for k and k+1 (general rotations) on points held in vectors: u0 = U[k..k+1],
// u1 = U[k+m/4..], z = Z[k..], zc = Z'[k..]; x[j] receives X[k + j m/4 ..].
template <Direction D>
ZR_FFT_INLINE ZR_FFT_WIDE void ButterflyPairValues(Quad u0, Quad u1, Quad z, Quad zc, TwiddlePair w,
                                                   Quad* x) {
  constexpr bool kForward = D == Direction::Forward;
  const Quad h1 =
      kForward ? z * w.cosine + SwapParts(z) * w.sine : z * w.cosine - SwapParts(z) * w.sine;
  const Quad h2 =
      kForward ? zc * w.cosine - SwapParts(zc) * w.sine : zc * w.cosine + SwapParts(zc) * w.sine;
  const Quad a = h1 + h2;
  const Quad b = SwapParts(h1 - h2) * Quad{1.0, -1.0, 1.0, -1.0};
  x[0] = u0 + a;
  x[2] = u0 - a;
  x[1] = kForward ? u1 + b : u1 - b;
  x[3] = kForward ? u1 - b : u1 + b;
}

// The same for the class whose quarters start at in, written to the quarters at x (which may be
// the same).
template <Direction D, bool BRN>
ZR_FFT_INLINE ZR_FFT_WIDE void ButterflyPair(const double* const* in, double* const* x, int k,
                                             TwiddlePair w) {
  Quad out[4];
  ButterflyPairValues<D>(Load4(in[BRN ? 2 : 0] + 2 * k), Load4(in[BRN ? 3 : 1] + 2 * k),
                         Load4(in[BRN ? 0 : 2] + 2 * k), Load4(in[BRN ? 1 : 3] + 2 * k), w, out);
  for (int j = 0; j < 4; ++j) Store4(x[j] + 2 * k, out[j]);
}

// The same in place.
template <Direction D, bool BRN>
ZR_FFT_INLINE ZR_FFT_WIDE void ButterflyPair(double* const* x, int k, TwiddlePair w) {
  ButterflyPair<D, BRN>(x, x, k, w);
}

// 512-bit form of the L-butterfly: four neighbouring indices k .. k+3 of one class at once, as
// (re, im) pairs of an eight-double vector. Every lane computes what the 256-bit form computes,
// in the same order, so the numbers are the same. Compiled for AVX-512F whatever the build's
// target, used only where the processor has it (WideLevels()).
#define ZR_FFT_512 __attribute__((target("avx512f")))
#define ZR_FFT_512_LAMBDA __attribute__((always_inline, target("avx512f")))

using Oct = double __attribute__((vector_size(64)));

// Eight complex points in split form (SplitPoints in 512-bit vectors; each user says which points
// the lanes hold).
struct SplitOctet {
  Oct re;
  Oct im;
};

ZR_FFT_INLINE ZR_FFT_512 Oct Load8(const double* p) {
  Oct v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
ZR_FFT_INLINE ZR_FFT_512 void Store8(double* p, Oct v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// The eight (re, im) pairs from p in split form, the lanes holding points 0, 4, 1, 5, 2, 6, 3, 7
// (the order in which one unpack instruction takes them from the vectors of points 0-3 and 4-7).
ZR_FFT_INLINE ZR_FFT_512 SplitOctet LoadSplitOctet(const double* p) {
  const Oct first = Load8(p), second = Load8(p + 8);
  return {__builtin_shufflevector(first, second, 0, 8, 2, 10, 4, 12, 6, 14),
          __builtin_shufflevector(first, second, 1, 9, 3, 11, 5, 13, 7, 15)};
}

// Whether p starts a cache line (64 bytes), as a 512-bit load or store must to touch one line.
ZR_FFT_INLINE bool LinesAligned(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % 64 == 0;
}

ZR_FFT_INLINE ZR_FFT_512 Oct SwapParts(Oct v) {
  return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
}

// TwiddlePair for four indices: cosine (wr_k, wr_k, .. wr_k+3, wr_k+3), sine (wi_k, -wi_k, ..).
struct TwiddleQuad {
  Oct cosine;
  Oct sine;
};

// From (cos, sin) of k .. k+3 in one vector (as the contiguous twiddle levels hold them).
ZR_FFT_INLINE ZR_FFT_512 TwiddleQuad LoadTwiddleQuad(const double* cosSin) {
  const Oct t = Load8(cosSin);
  return {__builtin_shufflevector(t, t, 0, 0, 2, 2, 4, 4, 6, 6),
          __builtin_shufflevector(t, t, 1, 1, 3, 3, 5, 5, 7, 7) *
              Oct{1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0}};
}

// From the stored form (LoadStoredTwiddlePair), k a multiple of 4.
ZR_FFT_INLINE ZR_FFT_512 TwiddleQuad LoadStoredTwiddleQuad(const double* stored, int k) {
  return {Load8(stored + 4 * k), Load8(stored + 4 * k + 8)};
}

// ButterflyPairValues for k .. k+3.
template <Direction D>
ZR_FFT_INLINE ZR_FFT_512 void ButterflyQuadValues(Oct u0, Oct u1, Oct z, Oct zc, TwiddleQuad w,
                                                  Oct* x) {
  constexpr bool kForward = D == Direction::Forward;
  const Oct h1 =
      kForward ? z * w.cosine + SwapParts(z) * w.sine : z * w.cosine - SwapParts(z) * w.sine;
  const Oct h2 =
      kForward ? zc * w.cosine - SwapParts(zc) * w.sine : zc * w.cosine + SwapParts(zc) * w.sine;
  const Oct a = h1 + h2;
  const Oct b = SwapParts(h1 - h2) * Oct{1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0};
  x[0] = u0 + a;
  x[2] = u0 - a;
  x[1] = kForward ? u1 + b : u1 - b;
  x[3] = kForward ? u1 - b : u1 + b;
}

// Whether the levels of L-butterflies above the leaves take the 512-bit forms (the butterflies
// above in the pair form, groups of eight points in the split form, SplitForm.h) where the wide
// form serves: by default where the processor has AVX-512F. Turning it on has no effect on a
// processor without it.
bool WideLevels();
void SetWideLevels(bool on);

// Two blocks of m = 16, 32 or 64 points of the same kind (BR or BRN, Kernels.cpp) at once: the
// lower half of every vector holds a point of the block at a, the upper half the same point of
// the block at b. Each half computes what the block's two-double form computes, in the same
// order, so the results are the same numbers. Only where the processor has AVX2.
template <Direction D>
void BlockPair(double* a, double* b, int m, bool brn);

// The same with the blocks' input taken from elsewhere, in the order the bit reversal would
// leave it: point j of the block at a is read from fromA + bitrev(j) * stride (bitrev over the
// log2 m bits of j, stride in doubles), likewise for b. Every point of both blocks is read before
// any is written.
template <Direction D>
void GatheredBlockPair(double* a, double* b, const double* fromA, const double* fromB,
                       std::ptrdiff_t stride, int m, bool brn);

// Whether BlockPair and GatheredBlockPair take the 32 vector registers of AVX-512VL (by default
// where the processor has it) or the 16 of AVX2: the same operations on 256-bit vectors, fewer
// of them spilled. No effect on a processor without AVX-512VL.
bool LeafPairs32();
void SetLeafPairs32(bool on);

// Whether the transforms use the 256-bit butterflies: by default where the processor has AVX2.
// Turning them off (the tests compare both forms) gives the two-double form everywhere; turning
// them on has no effect on a processor without them.
bool WideButterflies();
void SetWideButterflies(bool on);

}  // namespace fftsp
