// In-place radix-2 fast Fourier transforms of power-of-two lengths on 1-based float arrays.
//
// Complex data are interleaved (real, imaginary) pairs: value k (0-based) at data[2k+1] and
// data[2k+2]. dir = +1 computes H(k) = sum_j h(j) exp(+2 pi i jk/N), dir = -1 uses
// exp(-2 pi i jk/N). Nothing is normalised. A length that is not a power of two (or, for the
// real transforms, below 2 along the real dimension) is reported through nrerror instead of
// transforming out of bounds.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// n complex values in data[1..2n].
void four1(float* data, unsigned long n, int dir);

// dir = 1: n real values data[1..n] become the packed half spectrum of the dir = +1 transform:
// data[1] = F(0), data[2] = F(n/2), data[2k+1], data[2k+2] = F(k) for k = 1..n/2-1. Any other
// dir inverts the packing and returns n/2 times the original data.
void realft(float* data, unsigned long n, int dir);

// ndim-dimensional complex array, row-major with the last dimension fastest; dims[1..ndim].
void fourn(float* data, unsigned long* dims, int ndim, int dir);

// Three-dimensional real transform of data[1..len1][1..len2][1..len3] (an f3tensor, whose data
// block is contiguous). Forward: data[i1][i2][2k3+1], [2k3+2] = H(i1-1, i2-1, k3) for
// k3 < len3/2, and nyq[i1][2i2-1], [2i2] = H(i1-1, i2-1, len3/2). Inverse (dir = -1) takes that
// packing and returns len1*len2*len3/2 times the data.
void rlft3(float*** data, float** nyq, unsigned long len1, unsigned long len2, unsigned long len3,
           int dir);

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
