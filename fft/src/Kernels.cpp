// Fixed-size kernels (4 to 64 points, natural order) and split-radix blocks (8 to 64 points, on
// bit-reversed data). Both are unrolled at compile time from the one split-radix step, so every
// index and twiddle entry is a constant and the generated code is straight-line.
#include <immintrin.h>

#include <cstddef>

#include "SplitRadix.h"
#include "Wide.h"
#include "fft/FFTSignalProcessor.h"

namespace fftsp {
namespace {

constexpr int Log2(int v) {
  int log2 = 0;
  while (v > 1) v >>= 1, ++log2;
  return log2;
}

template <int K, int M>
ZR_FFT_INLINE double TwiddleCos() {
  if constexpr (RotationOf(K, M) == Rotation::General)
    return FFTSignalProcessor::FFTCos[TwiddleEntriesOf(K, M).cosine];
  else
    return 1.0;
}

template <int K, int M>
ZR_FFT_INLINE double TwiddleSin() {
  if constexpr (RotationOf(K, M) == Rotation::General)
    return FFTSignalProcessor::FFTCos[TwiddleEntriesOf(K, M).sine];
  else
    return 0.0;
}

// N-point kernel. Class (S, R) leaves its transform at the positions of its own input points,
// in its home array: the caller's array, Buffer1 and Buffer2 in turn as log2 S runs 0, 1, 2, ...
// U, Z and Z' of a class and the class itself thus lie in three different arrays.
template <Direction D, int N>
struct Kernel {
  double* home[3];

  // Offset in doubles of element k of class (s, r).
  static constexpr int At(int r, int s, int k) { return ((r + s * k) % N + N) % N * 2; }
  static constexpr int HomeOf(int s) { return Log2(s) % 3; }

  template <int S, int R>
  ZR_FFT_INLINE void Class() {
    constexpr int M = N / S;
    const double* x = home[0];  // leaves read the input points
    double* out = home[HomeOf(S)];
    if constexpr (M == 2) {
      constexpr int p0 = At(R, S, 0), p1 = At(R, S, 1);
      const double ar = x[p0], ai = x[p0 + 1], br = x[p1], bi = x[p1 + 1];
      out[p0] = ar + br, out[p0 + 1] = ai + bi;
      out[p1] = ar - br, out[p1 + 1] = ai - bi;
    } else if constexpr (M == 4) {
      constexpr int p0 = At(R, S, 0), p1 = At(R, S, 1), p2 = At(R, S, 2), p3 = At(R, S, 3);
      const double u0[2] = {x[p0] + x[p2], x[p0 + 1] + x[p2 + 1]};
      const double u1[2] = {x[p0] - x[p2], x[p0 + 1] - x[p2 + 1]};
      LButterfly<D, Rotation::None>(u0, u1, x + p1, x + p3, out + p0, out + p1, out + p2, out + p3);
    } else {
      Class<2 * S, R>();
      Class<4 * S, R + S>();
      Class<4 * S, R - S>();
      const double* u = home[HomeOf(2 * S)];
      const double* z = home[HomeOf(4 * S)];
      Unrolled<M / 4>([&]<int K>() ZR_FFT_LAMBDA_INLINE {
        constexpr int Q = M / 4;
        LButterfly<D, RotationOf(K, M)>(u + At(R, 2 * S, K), u + At(R, 2 * S, K + Q),
                                        z + At(R + S, 4 * S, K), z + At(R - S, 4 * S, K),
                                        out + At(R, S, K), out + At(R, S, K + Q),
                                        out + At(R, S, K + 2 * Q), out + At(R, S, K + 3 * Q),
                                        TwiddleCos<K, M>(), TwiddleSin<K, M>());
      });
    }
  }
};

template <Direction D, int N>
void RunKernel(double* data) {
  Kernel<D, N>{{data, FFTSignalProcessor::Buffer1.get(), FFTSignalProcessor::Buffer2.get()}}
      .template Class<1, 0>();
}

// In-place block of M points. A BR block holds y[bitrev(q)] at position q; a BRN block (the
// conjugate-pair quarter y[4j-1]) holds y[bitrev(q)+1], so its U half and Z quarter swap places.
template <Direction D, int M, bool BRN>
ZR_FFT_INLINE void Block(double* p) {
  if constexpr (M == 2) {
    const double ar = p[0], ai = p[1], br = p[2], bi = p[3];
    p[0] = ar + br, p[1] = ai + bi;
    if constexpr (BRN)
      p[2] = br - ar, p[3] = bi - ai;
    else
      p[2] = ar - br, p[3] = ai - bi;
  } else if constexpr (M > 2) {
    constexpr int Q = M / 4;
    const Quarters<BRN> quarters(p, Q);
    if constexpr (BRN) {
      Block<D, Q, false>(quarters.x[0]);
      Block<D, Q, true>(quarters.x[1]);
      Block<D, M / 2, true>(quarters.x[2]);
    } else {
      Block<D, M / 2, false>(quarters.x[0]);
      Block<D, Q, false>(quarters.x[2]);
      Block<D, Q, true>(quarters.x[3]);
    }
    Unrolled<Q>([&]<int K>() ZR_FFT_LAMBDA_INLINE {
      quarters.template Butterfly<D, RotationOf(K, M)>(K, TwiddleCos<K, M>(), TwiddleSin<K, M>());
    });
  }
}

// Whether the L-butterflies for K and K+1 of a level of M points go together into one 256-bit
// vector: K even and both general rotations.
constexpr bool PairedWithNext(int K, int M) {
  return K % 2 == 0 && K + 1 < M / 4 && RotationOf(K, M) == Rotation::General &&
         RotationOf(K + 1, M) == Rotation::General;
}

// Unrolled (SplitRadix.h) for bodies compiled for AVX2.
template <int Count, class F>
ZR_FFT_INLINE ZR_FFT_WIDE void UnrolledWide(F&& f) {
  [&]<int... K>(std::integer_sequence<int, K...>) __attribute__((always_inline, target("avx2"))) {
    (f.template operator()<K>(), ...);
  }
  (std::make_integer_sequence<int, Count>{});
}

// The same block with neighbouring general rotations two at a time (Wide.h); the smaller
// levels, whose butterflies are mostly without or with the diagonal rotation, stay as they are.
template <Direction D, int M, bool BRN>
ZR_FFT_INLINE ZR_FFT_WIDE void BlockWide(double* p) {
  if constexpr (M < 32) {
    Block<D, M, BRN>(p);
  } else {
    constexpr int Q = M / 4;
    const Quarters<BRN> quarters(p, Q);
    if constexpr (BRN) {
      BlockWide<D, Q, false>(quarters.x[0]);
      BlockWide<D, Q, true>(quarters.x[1]);
      BlockWide<D, M / 2, true>(quarters.x[2]);
    } else {
      BlockWide<D, M / 2, false>(quarters.x[0]);
      BlockWide<D, Q, false>(quarters.x[2]);
      BlockWide<D, Q, true>(quarters.x[3]);
    }
    UnrolledWide<Q>([&]<int K>() __attribute__((always_inline, target("avx2"))) {
      if constexpr (PairedWithNext(K, M)) {
        ButterflyPair<D, BRN>(quarters.x, K,
                              MakeTwiddlePair(TwiddleCos<K, M>(), TwiddleSin<K, M>(),
                                              TwiddleCos<K + 1, M>(), TwiddleSin<K + 1, M>()));
      } else if constexpr (K == 0 || !PairedWithNext(K - 1, M)) {
        quarters.template Butterfly<D, RotationOf(K, M)>(K, TwiddleCos<K, M>(), TwiddleSin<K, M>());
      }
    });
  }
}

template <Direction D, int M, bool BRN>
ZR_FFT_WIDE void RunBlockWide(double* p) {
  BlockWide<D, M, BRN>(p);
}

// The blocks of 32 and 64 points in the form the processor allows.
template <Direction D, int M, bool BRN>
void RunBlock(double* p) {
  if (M >= 32 && WideButterflies())
    RunBlockWide<D, M, BRN>(p);
  else
    Block<D, M, BRN>(p);
}

// Two points, one from each block, in one vector (Wide.h).
ZR_FFT_INLINE ZR_FFT_WIDE Quad LoadBoth(const double* a, const double* b) {
  return __builtin_shufflevector(Load(a), Load(b), 0, 1, 2, 3);
}

// Twiddle entry E of the kernels' table in all four lanes: one broadcast from the table, where a
// vector built from the scalar took a load and two shuffles (and was then kept, and spilled, for
// the entry's later uses).
template <int E>
ZR_FFT_INLINE ZR_FFT_WIDE Quad TwiddleQuad() {
  return _mm256_broadcast_sd(FFTSignalProcessor::FFTCos + E);
}

// The L-butterfly of LButterfly (SplitRadix.h) on vectors that each hold one point of two
// blocks, for index K of a level of M points. Every input is read before any output is written.
template <Direction D, int K, int M>
ZR_FFT_INLINE ZR_FFT_WIDE void LButterflyBoth(Quad& x0, Quad& x1, Quad& x2, Quad& x3,
                                              const Quad& u0in, const Quad& u1in, const Quad& zin,
                                              const Quad& zcin) {
  constexpr bool kForward = D == Direction::Forward;
  constexpr Rotation R = RotationOf(K, M);
  constexpr Quad kPlusMinus = {1.0, -1.0, 1.0, -1.0}, kMinusPlus = {-1.0, 1.0, -1.0, 1.0};
  const Quad z = zin, zc = zcin, u0 = u0in, u1 = u1in;
  Quad h1, h2;
  if constexpr (R == Rotation::None) {
    h1 = z, h2 = zc;
  } else if constexpr (R == Rotation::Diagonal) {
    h1 = (z + SwapParts(z) * (kForward ? kPlusMinus : kMinusPlus)) * kSqrtHalf;
    h2 = (zc + SwapParts(zc) * (kForward ? kMinusPlus : kPlusMinus)) * kSqrtHalf;
  } else {
    constexpr TwiddleEntries entries = TwiddleEntriesOf(K, M);
    const Quad wr = TwiddleQuad<entries.cosine>();
    // (wi, -wi, wi, -wi) forward, (-wi, wi, -wi, wi) inverse: the sign flipped exactly.
    constexpr Quad kSigns = kForward ? Quad{0.0, -0.0, 0.0, -0.0} : Quad{-0.0, 0.0, -0.0, 0.0};
    const Quad sine = _mm256_xor_pd(TwiddleQuad<entries.sine>(), kSigns);
    h1 = z * wr + SwapParts(z) * sine;
    h2 = zc * wr - SwapParts(zc) * sine;
  }
  const Quad a = h1 + h2;
  const Quad b = SwapParts(h1 - h2) * kPlusMinus;
  x0 = u0 + a;
  x2 = u0 - a;
  x1 = kForward ? u1 + b : u1 - b;
  x3 = kForward ? u1 - b : u1 + b;
}

// For the classes within a block: their results stay in the vectors.
struct KeepBoth {
  template <int J>
  ZR_FFT_INLINE void operator()() const {}
};

// Block<D, M, BRN> on points held in vectors: point j of both blocks is v[Off + j], which
// load.template operator()<Off + j>() gives where the point is first needed, and whose result
// v[Off + j] holds afterwards; store.template operator()<j>() is called once the results of
// points j and j+1 (j even) are final. Loading every point first and storing every result last
// kept all of them live at once (a 64-point pair: 303 stack accesses).
template <Direction D, int M, bool BRN, int Off, class Load, class Store = KeepBoth>
ZR_FFT_INLINE ZR_FFT_WIDE void BlockBoth(Quad* v, const Load& load,
                                         const Store& store = KeepBoth{}) {
  if constexpr (M == 1) {
    v[Off] = load.template operator()<Off>();
  } else if constexpr (M == 2) {
    const Quad a = load.template operator()<Off>(), b = load.template operator()<Off + 1>();
    v[Off] = a + b;
    v[Off + 1] = BRN ? b - a : a - b;
  } else {
    constexpr int Q = M / 4;
    Quad* x[4] = {v + Off, v + Off + Q, v + Off + 2 * Q, v + Off + 3 * Q};
    if constexpr (BRN) {
      BlockBoth<D, Q, false, Off>(v, load);
      BlockBoth<D, Q, true, Off + Q>(v, load);
      BlockBoth<D, M / 2, true, Off + 2 * Q>(v, load);
    } else {
      BlockBoth<D, M / 2, false, Off>(v, load);
      BlockBoth<D, Q, false, Off + 2 * Q>(v, load);
      BlockBoth<D, Q, true, Off + 3 * Q>(v, load);
    }
    UnrolledWide<Q>([&]<int K>() __attribute__((always_inline, target("avx2"))) {
      LButterflyBoth<D, K, M>(x[0][K], x[1][K], x[2][K], x[3][K], x[BRN ? 2 : 0][K],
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

// The blocks at a and b, together: point j of each is read from its source (in place, or
// gathered), the points are transformed in vectors and written back to a and b. Every point is
// read before the block's last level, the first to store.
template <Direction D, int M, bool BRN, bool Gathered>
ZR_FFT_INLINE ZR_FFT_WIDE void BlockBothFrom(double* a, double* b, const double* fromA,
                                             const double* fromB, std::ptrdiff_t step) {
  Quad v[M];
  const auto load = [&]<int J>() __attribute__((always_inline, target("avx2"))) {
    constexpr int kFrom = Gathered ? static_cast<int>(BitReversed(J, Log2(M))) : J;
    return LoadBoth(fromA + kFrom * step, fromB + kFrom * step);
  };
  // Points j and j+1 of each block in one vector: one store per block instead of two.
  BlockBoth<D, M, BRN, 0>(
      v, load, [&]<int J>() __attribute__((always_inline, target("avx2"))) {
        Store4(a + 2 * J, __builtin_shufflevector(v[J], v[J + 1], 0, 1, 4, 5));
        Store4(b + 2 * J, __builtin_shufflevector(v[J], v[J + 1], 2, 3, 6, 7));
      });
}

template <Direction D, int M, bool BRN, bool Gathered>
ZR_FFT_WIDE void RunBlockBoth16(double* a, double* b, const double* fromA, const double* fromB,
                                std::ptrdiff_t step) {
  BlockBothFrom<D, M, BRN, Gathered>(a, b, fromA, fromB, step);
}

// The same operations with the 32 vector registers of AVX-512VL (no 512-bit vector is used):
// with the 16 of AVX2 a 64-point pair takes 1508 instructions, 211 of them stack accesses,
// against 1428 and 123.
template <Direction D, int M, bool BRN, bool Gathered>
__attribute__((target("avx512vl"))) void RunBlockBoth32(double* a, double* b, const double* fromA,
                                                        const double* fromB, std::ptrdiff_t step) {
  BlockBothFrom<D, M, BRN, Gathered>(a, b, fromA, fromB, step);
}

bool PairRegistersSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512vl");
}
bool gLeafPairs32 = PairRegistersSupported();

template <Direction D, int M, bool BRN, bool Gathered>
void RunBlockBoth(double* a, double* b, const double* fromA, const double* fromB,
                  std::ptrdiff_t step) {
  if (gLeafPairs32)
    RunBlockBoth32<D, M, BRN, Gathered>(a, b, fromA, fromB, step);
  else
    RunBlockBoth16<D, M, BRN, Gathered>(a, b, fromA, fromB, step);
}

template <Direction D, bool Gathered>
void RunBlockPair(double* a, double* b, const double* fromA, const double* fromB,
                  std::ptrdiff_t step, int m, bool brn) {
  switch (m) {
    case 16:
      return brn ? RunBlockBoth<D, 16, true, Gathered>(a, b, fromA, fromB, step)
                 : RunBlockBoth<D, 16, false, Gathered>(a, b, fromA, fromB, step);
    case 32:
      return brn ? RunBlockBoth<D, 32, true, Gathered>(a, b, fromA, fromB, step)
                 : RunBlockBoth<D, 32, false, Gathered>(a, b, fromA, fromB, step);
    default:
      return brn ? RunBlockBoth<D, 64, true, Gathered>(a, b, fromA, fromB, step)
                 : RunBlockBoth<D, 64, false, Gathered>(a, b, fromA, fromB, step);
  }
}

}  // namespace

template <Direction D>
void BlockPair(double* a, double* b, int m, bool brn) {
  RunBlockPair<D, false>(a, b, a, b, 2, m, brn);
}

template <Direction D>
void GatheredBlockPair(double* a, double* b, const double* fromA, const double* fromB,
                       std::ptrdiff_t stride, int m, bool brn) {
  RunBlockPair<D, true>(a, b, fromA, fromB, stride, m, brn);
}

bool LeafPairs32() {
  return gLeafPairs32;
}
void SetLeafPairs32(bool on) {
  gLeafPairs32 = on && PairRegistersSupported();
}

template void BlockPair<Direction::Forward>(double*, double*, int, bool);
template void BlockPair<Direction::Inverse>(double*, double*, int, bool);
template void GatheredBlockPair<Direction::Forward>(double*, double*, const double*,
                                                    const double*, std::ptrdiff_t, int, bool);
template void GatheredBlockPair<Direction::Inverse>(double*, double*, const double*,
                                                    const double*, std::ptrdiff_t, int, bool);

}  // namespace fftsp

using fftsp::Block;
using fftsp::Direction;
using fftsp::RunBlock;
using fftsp::RunKernel;
constexpr Direction kForward = Direction::Forward;
constexpr Direction kInverse = Direction::Inverse;

void FFTSignalProcessor::FFT4(double* data) {
  RunKernel<kForward, 4>(data);
}
void FFTSignalProcessor::FFT8(double* data) {
  RunKernel<kForward, 8>(data);
}
void FFTSignalProcessor::FFT16(double* data) {
  RunKernel<kForward, 16>(data);
}
void FFTSignalProcessor::FFT32(double* data) {
  RunKernel<kForward, 32>(data);
}
void FFTSignalProcessor::FFT64(double* data) {
  RunKernel<kForward, 64>(data);
}
void FFTSignalProcessor::iFFT4(double* data) {
  RunKernel<kInverse, 4>(data);
}
void FFTSignalProcessor::iFFT8(double* data) {
  RunKernel<kInverse, 8>(data);
}
void FFTSignalProcessor::iFFT16(double* data) {
  RunKernel<kInverse, 16>(data);
}
void FFTSignalProcessor::iFFT32(double* data) {
  RunKernel<kInverse, 32>(data);
}
void FFTSignalProcessor::iFFT64(double* data) {
  RunKernel<kInverse, 64>(data);
}

void FFTSignalProcessor::FFT8SplitRadixBR(double* block) {
  Block<kForward, 8, false>(block);
}
void FFTSignalProcessor::FFT16SplitRadixBR(double* block) {
  Block<kForward, 16, false>(block);
}
void FFTSignalProcessor::FFT32SplitRadixBR(double* block) {
  RunBlock<kForward, 32, false>(block);
}
void FFTSignalProcessor::FFT64SplitRadixBR(double* block) {
  RunBlock<kForward, 64, false>(block);
}
void FFTSignalProcessor::FFT8SplitRadixBRN(double* block) {
  Block<kForward, 8, true>(block);
}
void FFTSignalProcessor::FFT16SplitRadixBRN(double* block) {
  Block<kForward, 16, true>(block);
}
void FFTSignalProcessor::FFT32SplitRadixBRN(double* block) {
  RunBlock<kForward, 32, true>(block);
}
void FFTSignalProcessor::FFT64SplitRadixBRN(double* block) {
  RunBlock<kForward, 64, true>(block);
}
void FFTSignalProcessor::iFFT8SplitRadixBR(double* block) {
  Block<kInverse, 8, false>(block);
}
void FFTSignalProcessor::iFFT16SplitRadixBR(double* block) {
  Block<kInverse, 16, false>(block);
}
void FFTSignalProcessor::iFFT32SplitRadixBR(double* block) {
  RunBlock<kInverse, 32, false>(block);
}
void FFTSignalProcessor::iFFT64SplitRadixBR(double* block) {
  RunBlock<kInverse, 64, false>(block);
}
void FFTSignalProcessor::iFFT8SplitRadixBRN(double* block) {
  Block<kInverse, 8, true>(block);
}
void FFTSignalProcessor::iFFT16SplitRadixBRN(double* block) {
  Block<kInverse, 16, true>(block);
}
void FFTSignalProcessor::iFFT32SplitRadixBRN(double* block) {
  RunBlock<kInverse, 32, true>(block);
}
void FFTSignalProcessor::iFFT64SplitRadixBRN(double* block) {
  RunBlock<kInverse, 64, true>(block);
}
