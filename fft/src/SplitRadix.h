// The split-radix step shared by the kernels, the blocks and the large transforms.
//
// A class (s, r) of an n-point transform is the DFT of the m = n/s points y[j] = x[(r + s j) mod
// n]. It is built from U = (2s, r), Z = (4s, r + s) and Z' = (4s, r - s) by the L-butterfly below,
// for k = 0..m/4-1, with the twiddle e^(-+ 2 pi i k / m).
#pragma once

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

// Reads U[k], U[k+m/4], Z[k], Z'[k] and writes X[k], X[k+m/4], X[k+m/2], X[k+3m/4]. Every input
// is read before any output is written, so the outputs may alias the inputs.
template <Direction D, Rotation R>
ZR_FFT_INLINE void LButterfly(const double* u0, const double* u1, const double* z, const double* zc,
                              double* x0, double* x1, double* x2, double* x3, double wr = 1.0,
                              double wi = 0.0) {
  const double zr = z[0], zi = z[1], cr = zc[0], ci = zc[1];
  double h1r, h1i, h2r, h2i;
  if constexpr (R == Rotation::None) {
    h1r = zr, h1i = zi, h2r = cr, h2i = ci;
  } else if constexpr (R == Rotation::Diagonal) {
    if constexpr (D == Direction::Forward) {
      h1r = (zr + zi) * kSqrtHalf, h1i = (zi - zr) * kSqrtHalf;
      h2r = (cr - ci) * kSqrtHalf, h2i = (ci + cr) * kSqrtHalf;
    } else {
      h1r = (zr - zi) * kSqrtHalf, h1i = (zi + zr) * kSqrtHalf;
      h2r = (cr + ci) * kSqrtHalf, h2i = (ci - cr) * kSqrtHalf;
    }
  } else if constexpr (D == Direction::Forward) {
    h1r = zr * wr + zi * wi, h1i = zi * wr - zr * wi;
    h2r = cr * wr - ci * wi, h2i = ci * wr + cr * wi;
  } else {
    h1r = zr * wr - zi * wi, h1i = zi * wr + zr * wi;
    h2r = cr * wr + ci * wi, h2i = ci * wr - cr * wi;
  }
  const double ra = h1r + h2r, ia = h1i + h2i, rb = h1i - h2i, ib = h1r - h2r;
  const double u0r = u0[0], u0i = u0[1], u1r = u1[0], u1i = u1[1];
  x0[0] = u0r + ra, x0[1] = u0i + ia;
  x2[0] = u0r - ra, x2[1] = u0i - ia;
  if constexpr (D == Direction::Forward) {
    x1[0] = u1r + rb, x1[1] = u1i - ib;
    x3[0] = u1r - rb, x3[1] = u1i + ib;
  } else {
    x1[0] = u1r - rb, x1[1] = u1i + ib;
    x3[0] = u1r + rb, x3[1] = u1i - ib;
  }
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

// Calls f.template operator()<K>() for K = 0..Count-1, unrolled.
template <int Count, class F>
ZR_FFT_INLINE void Unrolled(F&& f) {
  [&]<int... K>(std::integer_sequence<int, K...>) ZR_FFT_LAMBDA_INLINE {
    (f.template operator()<K>(), ...);
  }
  (std::make_integer_sequence<int, Count>{});
}

}  // namespace fftsp
