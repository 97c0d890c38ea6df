// Leaf blocks four at a time in split form: one vector for the real parts of point j of the
// four blocks, one for the imaginary parts.
#include "LeafQuads.h"

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <utility>

#include "Wide.h"
#include "fft/FFTSignalProcessor.h"

// AVX-512VL for its 32 vector registers: with 16, a quarter to a third of the instructions of
// these blocks are spill moves (16 points of four blocks alone take 32 vectors); with 32, far
// fewer. The operations are those of AVX2 (products are not fused into additions).
#define ZR_FFT_QUAD __attribute__((target("avx512vl")))
#define ZR_FFT_QUAD_LAMBDA __attribute__((always_inline, target("avx512vl")))

namespace fftsp {
namespace {

// Point j of four blocks. The lanes hold the blocks in the order 0, 2, 1, 3 (the order the
// interleaving instructions leave them in); every lane computes alike, so the order matters only
// to the loads and stores.
using Points = SplitPoints;

// Unrolled (SplitRadix.h) for bodies compiled for AVX-512VL.
template <int Count, class F>
ZR_FFT_INLINE ZR_FFT_QUAD void UnrolledQuad(F&& f) {
  [&]<int... K>(std::integer_sequence<int, K...>) ZR_FFT_QUAD_LAMBDA {
    (f.template operator()<K>(), ...);
  }
  (std::make_integer_sequence<int, Count>{});
}

// Entry E of the kernels' cosine table in every lane, broadcast at each use.
template <int E>
ZR_FFT_INLINE ZR_FFT_QUAD Quad TableEntry() {
  return _mm256_broadcast_sd(FFTSignalProcessor::FFTCos + E);
}

// LButterfly (SplitRadix.h) part by part. There h1 = Z e^(-+i theta), h2 = Z' e^(+-i theta) are
// formed as z wr + swap(z) (wi, -wi) (forward) and zc wr - swap(zc) (wi, -wi); a = h1 + h2 and
// b = swap(h1 - h2) (1, -1). Adding a product with -1 is subtracting, multiplying by 1 leaves
// the number: the same bits.
template <Direction D, int K, int M>
ZR_FFT_INLINE ZR_FFT_QUAD void LButterflyQuad(Points& x0, Points& x1, Points& x2, Points& x3,
                                              const Points& u0in, const Points& u1in,
                                              const Points& zin, const Points& zcin) {
  constexpr bool kForward = D == Direction::Forward;
  constexpr Rotation R = RotationOf(K, M);
  const Points z = zin, zc = zcin, u0 = u0in, u1 = u1in;
  Points h1, h2;
  if constexpr (R == Rotation::None) {
    h1 = z, h2 = zc;
  } else if constexpr (R == Rotation::Diagonal) {
    if constexpr (kForward) {
      h1 = {(z.re + z.im) * kSqrtHalf, (z.im - z.re) * kSqrtHalf};
      h2 = {(zc.re - zc.im) * kSqrtHalf, (zc.im + zc.re) * kSqrtHalf};
    } else {
      h1 = {(z.re - z.im) * kSqrtHalf, (z.im + z.re) * kSqrtHalf};
      h2 = {(zc.re + zc.im) * kSqrtHalf, (zc.im - zc.re) * kSqrtHalf};
    }
  } else {
    constexpr TwiddleEntries entries = TwiddleEntriesOf(K, M);
    const Quad wr = TableEntry<entries.cosine>(), wi = TableEntry<entries.sine>();
    h1 = Rotated<kForward>(z, wr, wi);
    h2 = Rotated<!kForward>(zc, wr, wi);
  }
  const Points a = {h1.re + h2.re, h1.im + h2.im};
  const Points d = {h1.re - h2.re, h1.im - h2.im};  // b = (d.im, -d.re)
  x0 = {u0.re + a.re, u0.im + a.im};
  x2 = {u0.re - a.re, u0.im - a.im};
  const Points plus = {u1.re + d.im, u1.im - d.re};   // u1 + b
  const Points minus = {u1.re - d.im, u1.im + d.re};  // u1 - b
  x1 = kForward ? plus : minus;
  x3 = kForward ? minus : plus;
}

// Block<D, M, BRN> (Kernels.cpp) on points held in vectors, v[j] = point j of the four blocks.
template <Direction D, int M, bool BRN>
ZR_FFT_INLINE ZR_FFT_QUAD void BlockQuadValues(Points* v) {
  if constexpr (M == 2) {
    const Points a = v[0], b = v[1];
    v[0] = {a.re + b.re, a.im + b.im};
    v[1] = BRN ? Points{b.re - a.re, b.im - a.im} : Points{a.re - b.re, a.im - b.im};
  } else if constexpr (M > 2) {
    constexpr int Q = M / 4;
    Points* x[4] = {v, v + Q, v + 2 * Q, v + 3 * Q};
    if constexpr (BRN) {
      BlockQuadValues<D, Q, false>(x[0]);
      BlockQuadValues<D, Q, true>(x[1]);
      BlockQuadValues<D, M / 2, true>(x[2]);
    } else {
      BlockQuadValues<D, M / 2, false>(x[0]);
      BlockQuadValues<D, Q, false>(x[2]);
      BlockQuadValues<D, Q, true>(x[3]);
    }
    UnrolledQuad<Q>([&]<int K>() ZR_FFT_QUAD_LAMBDA {
      LButterflyQuad<D, K, M>(x[0][K], x[1][K], x[2][K], x[3][K], x[BRN ? 2 : 0][K],
                              x[BRN ? 3 : 1][K], x[BRN ? 0 : 2][K], x[BRN ? 1 : 3][K]);
    });
  }
}

// The four neighbouring points at `from`, one of each block, split into parts.
ZR_FFT_INLINE ZR_FFT_QUAD Points LoadPoints(const double* from) {
  const Quad p01 = Load4(from), p23 = Load4(from + 4);
  return {__builtin_shufflevector(p01, p23, 0, 4, 2, 6),
          __builtin_shufflevector(p01, p23, 1, 5, 3, 7)};
}

// The four blocks together: the points of each are gathered, transformed in vectors and
// written to the blocks, points j and j+1 of a block in one store.
template <Direction D, int M, bool BRN>
ZR_FFT_QUAD void RunBlockQuad(double* const* blocks, const double* from, std::ptrdiff_t stride) {
  Points v[M];
  UnrolledQuad<M>([&]<int J>() ZR_FFT_QUAD_LAMBDA {
    constexpr int kFrom = static_cast<int>(BitReversed(J, std::countr_zero(unsigned{M})));
    v[J] = LoadPoints(from + kFrom * stride);
  });
  BlockQuadValues<D, M, BRN>(v);
  double* const out[4] = {blocks[0], blocks[1], blocks[2], blocks[3]};
  UnrolledQuad<M / 2>([&]<int H>() ZR_FFT_QUAD_LAMBDA {
    constexpr int J = 2 * H;
    // (re, im) pairs again: blocks 0 and 1 of point j, blocks 2 and 3, then the same for j+1.
    const Quad j01 = __builtin_shufflevector(v[J].re, v[J].im, 0, 4, 2, 6);
    const Quad j23 = __builtin_shufflevector(v[J].re, v[J].im, 1, 5, 3, 7);
    const Quad k01 = __builtin_shufflevector(v[J + 1].re, v[J + 1].im, 0, 4, 2, 6);
    const Quad k23 = __builtin_shufflevector(v[J + 1].re, v[J + 1].im, 1, 5, 3, 7);
    Store4(out[0] + 2 * J, __builtin_shufflevector(j01, k01, 0, 1, 4, 5));
    Store4(out[1] + 2 * J, __builtin_shufflevector(j01, k01, 2, 3, 6, 7));
    Store4(out[2] + 2 * J, __builtin_shufflevector(j23, k23, 0, 1, 4, 5));
    Store4(out[3] + 2 * J, __builtin_shufflevector(j23, k23, 2, 3, 6, 7));
  });
}

bool QuadsSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512vl");
}
bool gLeafQuads = QuadsSupported();

}  // namespace

template <Direction D>
void GatheredBlockQuad(double* const* blocks, const double* from, std::ptrdiff_t stride, int m,
                       bool brn) {
  switch (m) {
    case 16:
      return brn ? RunBlockQuad<D, 16, true>(blocks, from, stride)
                 : RunBlockQuad<D, 16, false>(blocks, from, stride);
    case 32:
      return brn ? RunBlockQuad<D, 32, true>(blocks, from, stride)
                 : RunBlockQuad<D, 32, false>(blocks, from, stride);
    default:
      return brn ? RunBlockQuad<D, 64, true>(blocks, from, stride)
                 : RunBlockQuad<D, 64, false>(blocks, from, stride);
  }
}

template void GatheredBlockQuad<Direction::Forward>(double* const*, const double*, std::ptrdiff_t,
                                                    int, bool);
template void GatheredBlockQuad<Direction::Inverse>(double* const*, const double*, std::ptrdiff_t,
                                                    int, bool);

bool LeafQuads() {
  return gLeafQuads;
}
void SetLeafQuads(bool on) {
  gLeafQuads = on && QuadsSupported();
}

}  // namespace fftsp
