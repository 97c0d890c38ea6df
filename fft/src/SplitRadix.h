// The split-radix step shared by the kernels, the blocks and the large transforms.
//
// A class (s, r) of an n-point transform is the DFT of the m = n/s points y[j] = x[(r + s j) mod
// n]. It is built from U = (2s, r), Z = (4s, r + s) and Z' = (4s, r - s) by the L-butterfly below,
// for k = 0..m/4-1, with the twiddle e^(-+ 2 pi i k / m).
#pragma once

#include <cstdint>
#include <utility>

#define ZR_FFT_INLINE [[gnu::always_inline]] inline
// For lambdas whose body must be unrolled into the caller.
#define ZR_FFT_LAMBDA_INLINE __attribute__((always_inline))

namespace fftsp {

enum class Direction { Forward, Inverse };

// How the L-butterfly rotates Z and Z': k = 0 needs no multiplication, k = m/8 multiplies by
// sqrt(1/2) only, every other k is a general rotation.
enum class Rotation { None, Diagonal, General };

inline constexpr double kSqrtHalf = 0.70710678118654752440;

// One complex point as a pair of doubles (re, im), so that each step of the butterfly works on
// both parts at once. Every lane computes exactly the scalar formula: a product added with a
// negated factor is the same number as the product subtracted.
using Pair = double __attribute__((vector_size(16)));

ZR_FFT_INLINE Pair Load(const double* p) {
  Pair v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
ZR_FFT_INLINE void Store(double* p, Pair v) {
  __builtin_memcpy(p, &v, sizeof v);
}
ZR_FFT_INLINE Pair Swap(Pair v) {
  return __builtin_shufflevector(v, v, 1, 0);
}

// Reads U[k], U[k+m/4], Z[k], Z'[k] and writes X[k], X[k+m/4], X[k+m/2], X[k+3m/4]. Every input
// is read before any output is written, so the outputs may alias the inputs.
template <Direction D, Rotation R>
ZR_FFT_INLINE void LButterfly(const double* u0p, const double* u1p, const double* zp,
                              const double* zcp, double* x0, double* x1, double* x2, double* x3,
                              double wr = 1.0, double wi = 0.0) {
  constexpr bool kForward = D == Direction::Forward;
  constexpr Pair kPlusMinus = {1.0, -1.0}, kMinusPlus = {-1.0, 1.0};
  const Pair z = Load(zp), zc = Load(zcp);
  Pair h1, h2;  // Z e^(-+i theta), Z' e^(+-i theta)
  if constexpr (R == Rotation::None) {
    h1 = z, h2 = zc;
  } else if constexpr (R == Rotation::Diagonal) {
    // forward (zr + zi, zi - zr) c and (z'r - z'i, z'i + z'r) c; inverse the other signs
    h1 = (z + Swap(z) * (kForward ? kPlusMinus : kMinusPlus)) * kSqrtHalf;
    h2 = (zc + Swap(zc) * (kForward ? kMinusPlus : kPlusMinus)) * kSqrtHalf;
  } else {
    // forward (zr wr + zi wi, zi wr - zr wi) and (z'r wr - z'i wi, z'i wr + z'r wi)
    const Pair sine = kForward ? Pair{wi, -wi} : Pair{-wi, wi};
    h1 = z * wr + Swap(z) * sine;
    h2 = zc * wr - Swap(zc) * sine;
  }
  const Pair a = h1 + h2;                     // (ra, ia)
  const Pair b = Swap(h1 - h2) * kPlusMinus;  // (rb, -ib)
  const Pair u0 = Load(u0p), u1 = Load(u1p);
  Store(x0, u0 + a);
  Store(x2, u0 - a);
  Store(x1, kForward ? u1 + b : u1 - b);
  Store(x3, kForward ? u1 - b : u1 + b);
}

// The four quarters of a class of 4q points stored in place from p (after the bit reversal, or in
// a block). A BR class holds U in its first half and Z, Z' in its quarters 2 and 3; a BRN class
// holds Z, Z' in quarters 0 and 1 and U in its second half. Either way X[k + jq] goes to quarter j.
template <bool BRN>
struct Quarters {
  double* x[4];

  ZR_FFT_INLINE Quarters(double* p, int q) : x{p, p + 2 * q, p + 4 * q, p + 6 * q} {}

  // The L-butterfly for index k of the class.
  template <Direction D, Rotation R>
  ZR_FFT_INLINE void Butterfly(int k, double wr = 1.0, double wi = 0.0) const {
    const double* u0 = x[BRN ? 2 : 0] + 2 * k;
    const double* u1 = x[BRN ? 3 : 1] + 2 * k;
    const double* z = x[BRN ? 0 : 2] + 2 * k;
    const double* zc = x[BRN ? 1 : 3] + 2 * k;
    LButterfly<D, R>(u0, u1, z, zc, x[0] + 2 * k, x[1] + 2 * k, x[2] + 2 * k, x[3] + 2 * k, wr, wi);
  }
};

// Twiddle rule of the kernels and blocks: with k/m = k'/m' in lowest terms, cos(2 pi k/m) is
// FFTCos[m'/8 - 1 + (k'-1)/2] and sin(2 pi k/m) the cosine of the complementary odd multiple.
struct TwiddleEntries {
  int cosine;
  int sine;
};

constexpr Rotation RotationOf(int k, int m) {
  return k == 0 ? Rotation::None : 8 * k == m ? Rotation::Diagonal : Rotation::General;
}

constexpr TwiddleEntries TwiddleEntriesOf(int k, int m) {
  while (k % 2 == 0 && k > 0) k /= 2, m /= 2;
  const int base = m / 8 - 1;
  return {base + (k - 1) / 2, base + (m / 4 - k - 1) / 2};
}

// Bit reversal of j < 2^bits.
constexpr std::uint32_t BitReversed(std::uint32_t j, int bits) {
  std::uint32_t r = 0;
  for (int b = 0; b < bits; ++b, j >>= 1) r = r << 1 | (j & 1);
  return r;
}

// The leaves of a transform: its blocks of `large` points, and those of `small` points that are
// quarters of a class of twice the large size.
struct Leaves {
  int small;
  int large;
  constexpr bool Has(int m) const { return m == small || m == large; }
};

inline constexpr Leaves kMidLeaves{16, 32};
inline constexpr Leaves kLargeLeaves{32, 64};

// Calls f.template operator()<K>() for K = 0..Count-1, unrolled.
template <int Count, class F>
ZR_FFT_INLINE void Unrolled(F&& f) {
  [&]<int... K>(std::integer_sequence<int, K...>) ZR_FFT_LAMBDA_INLINE {
    (f.template operator()<K>(), ...);
  }
  (std::make_integer_sequence<int, Count>{});
}

}  // namespace fftsp
