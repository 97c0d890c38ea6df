// Leaf blocks four or eight at a time in split form: one vector for the real parts of point j of
// the blocks, one for the imaginary parts (256-bit vectors for four blocks, 512-bit for eight).
#include "LeafQuads.h"

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Wide.h"
#include "fft/FFTSignalProcessor.h"

// AVX-512VL for its 32 vector registers: with 16, a quarter to a third of the instructions of
// these blocks are spill moves (16 points of four blocks alone take 32 vectors); with 32, far
// fewer. The operations are those of AVX2 (products are not fused into additions). The eight-block
// form takes the same operations on 512-bit vectors (AVX-512F, implied by VL).
#define ZR_FFT_QUAD __attribute__((target("avx512vl")))
#define ZR_FFT_QUAD_LAMBDA __attribute__((always_inline, target("avx512vl")))

namespace fftsp {
namespace {

// Point j of four blocks. The lanes hold the blocks in the order 0, 2, 1, 3 (the order the
// interleaving instructions leave them in); every lane computes alike, so the order matters only
// to the loads and stores.
using Points = SplitPoints;

// Point j of eight blocks, taken from eight neighbouring points (one of each block) by
// LoadSplitOctet (Wide.h): the lanes hold the blocks in the order 0, 4, 1, 5, 2, 6, 3, 7.
using OctPoints = SplitOctet;

// Unrolled (SplitRadix.h) for bodies compiled for AVX-512VL.
template <int Count, class F>
ZR_FFT_INLINE ZR_FFT_QUAD void UnrolledQuad(F&& f) {
  [&]<int... K>(std::integer_sequence<int, K...>) ZR_FFT_QUAD_LAMBDA {
    (f.template operator()<K>(), ...);
  }
  (std::make_integer_sequence<int, Count>{});
}

// Entry E of the kernels' cosine table in every lane of a vector of the points' width, broadcast
// at each use.
template <int E, class P>
ZR_FFT_INLINE ZR_FFT_QUAD auto TableEntry() {
  if constexpr (std::is_same_v<P, OctPoints>)
    return Oct(_mm512_set1_pd(FFTSignalProcessor::FFTCos[E]));
  else
    return Quad(_mm256_broadcast_sd(FFTSignalProcessor::FFTCos + E));
}

// Rotated (Wide.h) at either width: z by the conjugate of the twiddle when Conjugate.
template <bool Conjugate, class P, class V>
ZR_FFT_INLINE ZR_FFT_QUAD P RotatedSplit(const P& z, V wr, V wi) {
  if constexpr (Conjugate)
    return {z.re * wr + z.im * wi, z.im * wr - z.re * wi};
  else
    return {z.re * wr - z.im * wi, z.im * wr + z.re * wi};
}

// LButterfly (SplitRadix.h) part by part. There h1 = Z e^(-+i theta), h2 = Z' e^(+-i theta) are
// formed as z wr + swap(z) (wi, -wi) (forward) and zc wr - swap(zc) (wi, -wi); a = h1 + h2 and
// b = swap(h1 - h2) (1, -1). Adding a product with -1 is subtracting, multiplying by 1 leaves
// the number: the same bits.
template <Direction D, int K, int M, class P>
ZR_FFT_INLINE ZR_FFT_QUAD void LButterflyQuad(P& x0, P& x1, P& x2, P& x3, const P& u0in,
                                              const P& u1in, const P& zin, const P& zcin) {
  constexpr bool kForward = D == Direction::Forward;
  constexpr Rotation R = RotationOf(K, M);
  const P z = zin, zc = zcin, u0 = u0in, u1 = u1in;
  P h1, h2;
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
    const auto wr = TableEntry<entries.cosine, P>(), wi = TableEntry<entries.sine, P>();
    h1 = RotatedSplit<kForward>(z, wr, wi);
    h2 = RotatedSplit<!kForward>(zc, wr, wi);
  }
  const P a = {h1.re + h2.re, h1.im + h2.im};
  const P d = {h1.re - h2.re, h1.im - h2.im};  // b = (d.im, -d.re)
  x0 = {u0.re + a.re, u0.im + a.im};
  x2 = {u0.re - a.re, u0.im - a.im};
  const P plus = {u1.re + d.im, u1.im - d.re};   // u1 + b
  const P minus = {u1.re - d.im, u1.im + d.re};  // u1 - b
  x1 = kForward ? plus : minus;
  x3 = kForward ? minus : plus;
}

// For the classes within a block: their results stay in the vectors.
struct KeepResults {
  template <int J>
  ZR_FFT_INLINE void operator()() const {}
};

// Block<D, M, BRN> (Kernels.cpp) on points held in vectors: the block's point j is v[Off + j],
// which load.template operator()<Off + j>() gives where the point is first needed, and whose
// result v[Off + j] holds afterwards. store.template operator()<j>() is called once the results
// of points j and j+1 (j even) are final, as the block's last level of L-butterflies makes them.
// Loading all of a block's points first, and storing all of them last, kept them all live at
// once: the 32-point block of eight spilled and reloaded most of them (234 stack accesses).
template <Direction D, int M, bool BRN, int Off, class P, class Load, class Store = KeepResults>
ZR_FFT_INLINE ZR_FFT_QUAD void BlockQuadValues(P* v, const Load& load,
                                               const Store& store = KeepResults{}) {
  if constexpr (M == 1) {
    v[Off] = load.template operator()<Off>();
  } else if constexpr (M == 2) {
    const P a = load.template operator()<Off>(), b = load.template operator()<Off + 1>();
    v[Off] = {a.re + b.re, a.im + b.im};
    v[Off + 1] = BRN ? P{b.re - a.re, b.im - a.im} : P{a.re - b.re, a.im - b.im};
  } else {
    constexpr int Q = M / 4;
    P* x[4] = {v + Off, v + Off + Q, v + Off + 2 * Q, v + Off + 3 * Q};
    if constexpr (BRN) {
      BlockQuadValues<D, Q, false, Off>(v, load);
      BlockQuadValues<D, Q, true, Off + Q>(v, load);
      BlockQuadValues<D, M / 2, true, Off + 2 * Q>(v, load);
    } else {
      BlockQuadValues<D, M / 2, false, Off>(v, load);
      BlockQuadValues<D, Q, false, Off + 2 * Q>(v, load);
      BlockQuadValues<D, Q, true, Off + 3 * Q>(v, load);
    }
    UnrolledQuad<Q>([&]<int K>() ZR_FFT_QUAD_LAMBDA {
      LButterflyQuad<D, K, M>(x[0][K], x[1][K], x[2][K], x[3][K], x[BRN ? 2 : 0][K],
                              x[BRN ? 3 : 1][K], x[BRN ? 0 : 2][K], x[BRN ? 1 : 3][K]);
      if constexpr (K % 2 == 1) {
        store.template operator()<K - 1>();
        store.template operator()<Q + K - 1>();
        store.template operator()<2 * Q + K - 1>();
        store.template operator()<3 * Q + K - 1>();
      }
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
  double* const out[4] = {blocks[0], blocks[1], blocks[2], blocks[3]};
  const auto load = [&]<int J>() ZR_FFT_QUAD_LAMBDA {
    constexpr int kFrom = static_cast<int>(BitReversed(J, std::countr_zero(unsigned{M})));
    return LoadPoints(from + kFrom * stride);
  };
  BlockQuadValues<D, M, BRN, 0>(v, load, [&]<int J>() ZR_FFT_QUAD_LAMBDA {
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

// Point j of the blocks as (re, im) pairs: those of blocks 0-3 in the 128-bit lanes of `low`,
// of blocks 4-7 in those of `high`.
struct OctPairs {
  Oct low;
  Oct high;
};

ZR_FFT_INLINE ZR_FFT_QUAD OctPairs PairsOf(const OctPoints& p) {
  return {__builtin_shufflevector(p.re, p.im, 0, 8, 2, 10, 4, 12, 6, 14),
          __builtin_shufflevector(p.re, p.im, 1, 9, 3, 11, 5, 13, 7, 15)};
}

// The eight blocks together, as the four of RunBlockQuad: points j and j+1 of a block in one
// 256-bit store, those of two blocks taken from the halves of one 512-bit vector.
template <Direction D, int M, bool BRN>
ZR_FFT_QUAD void RunBlockOct(double* const* blocks, const double* from, std::ptrdiff_t stride) {
  OctPoints v[M];
  // Copied: the compiler cannot tell that the stores leave the pointers alone, and read the
  // pointer from `blocks` again before every store (256 loads more in a 64-point block).
  double* out[8];
  for (int b = 0; b < 8; ++b) out[b] = blocks[b];
  const auto load = [&]<int J>() ZR_FFT_QUAD_LAMBDA {
    constexpr int kFrom = static_cast<int>(BitReversed(J, std::countr_zero(unsigned{M})));
    return LoadSplitOctet(from + kFrom * stride);
  };
  BlockQuadValues<D, M, BRN, 0>(v, load, [&]<int J>() ZR_FFT_QUAD_LAMBDA {
    const OctPairs j = PairsOf(v[J]), k = PairsOf(v[J + 1]);
    const auto store = [&](int b, Oct twoBlocks) ZR_FFT_QUAD_LAMBDA {
      Store4(out[b] + 2 * J, __builtin_shufflevector(twoBlocks, twoBlocks, 0, 1, 2, 3));
      Store4(out[b + 1] + 2 * J, __builtin_shufflevector(twoBlocks, twoBlocks, 4, 5, 6, 7));
    };
    store(0, __builtin_shufflevector(j.low, k.low, 0, 1, 8, 9, 2, 3, 10, 11));
    store(2, __builtin_shufflevector(j.low, k.low, 4, 5, 12, 13, 6, 7, 14, 15));
    store(4, __builtin_shufflevector(j.high, k.high, 0, 1, 8, 9, 2, 3, 10, 11));
    store(6, __builtin_shufflevector(j.high, k.high, 4, 5, 12, 13, 6, 7, 14, 15));
  });
}

bool QuadsSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512vl");
}
bool gLeafQuads = QuadsSupported();

bool OctsSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
bool gLeafOcts = OctsSupported();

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

template <Direction D>
void GatheredBlockOct(double* const* blocks, const double* from, std::ptrdiff_t stride, int m,
                      bool brn) {
  switch (m) {
    case 16:
      return brn ? RunBlockOct<D, 16, true>(blocks, from, stride)
                 : RunBlockOct<D, 16, false>(blocks, from, stride);
    case 32:
      return brn ? RunBlockOct<D, 32, true>(blocks, from, stride)
                 : RunBlockOct<D, 32, false>(blocks, from, stride);
    default:
      return brn ? RunBlockOct<D, 64, true>(blocks, from, stride)
                 : RunBlockOct<D, 64, false>(blocks, from, stride);
  }
}

template void GatheredBlockQuad<Direction::Forward>(double* const*, const double*, std::ptrdiff_t,
                                                    int, bool);
template void GatheredBlockQuad<Direction::Inverse>(double* const*, const double*, std::ptrdiff_t,
                                                    int, bool);
template void GatheredBlockOct<Direction::Forward>(double* const*, const double*, std::ptrdiff_t,
                                                   int, bool);
template void GatheredBlockOct<Direction::Inverse>(double* const*, const double*, std::ptrdiff_t,
                                                   int, bool);

bool LeafQuads() {
  return gLeafQuads;
}
void SetLeafQuads(bool on) {
  gLeafQuads = on && QuadsSupported();
}

bool LeafOcts() {
  return gLeafOcts;
}
void SetLeafOcts(bool on) {
  gLeafOcts = on && OctsSupported();
}

}  // namespace fftsp
