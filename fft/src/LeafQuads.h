// Leaf blocks four at a time, with the real and the imaginary parts of the points in separate
// 256-bit vectors: lane b of a vector holds a part of a point of one of the four blocks. Complex
// products then need no exchange of parts within a vector, which the (re, im) pairs of the
// other wide forms (Wide.h) spend a shuffle on per product.
#pragma once

#include <cstddef>

#include "SplitRadix.h"

namespace fftsp {

// Four blocks of m = 16, 32 or 64 points of the same kind (BR or BRN, Kernels.cpp) at once, their
// input taken from four neighbouring points and onwards in the order the bit reversal would leave
// it: point j of the block at blocks[b] is read from from + 2 b + bitrev(j) * stride (bitrev over
// the log2 m bits of j, stride in doubles). Every point is read before any is written; the
// blocks must not overlap one another. Each lane computes what the block's two-double form
// computes, part by part in the same order (a product with a factor of 1 or -1 taken as the
// number itself or its negation, which is exact), so the results are the same numbers. Only where
// the processor has AVX-512VL (LeafQuads() can be turned on).
template <Direction D>
void GatheredBlockQuad(double* const* blocks, const double* from, std::ptrdiff_t stride, int m,
                       bool brn);

// The same for eight blocks, from eight neighbouring points (point j of the block at blocks[b] from
// from + 2 b + bitrev(j) * stride), in 512-bit vectors; blocks whose results are not wanted may
// all be one scratch block, which then holds no meaningful numbers. Only where the processor has
// AVX-512F and VL (LeafOcts()).
template <Direction D>
void GatheredBlockOct(double* const* blocks, const double* from, std::ptrdiff_t stride, int m,
                      bool brn);

// Whether the wide form of the transforms takes its leaves four at a time where it can (by
// default where the processor has AVX-512VL) or always in pairs (Wide.h). Turning it on has no
// effect on a processor without AVX-512VL.
bool LeafQuads();
void SetLeafQuads(bool on);

// Whether it takes them eight at a time where it can, before any four at a time (by default where
// the processor has AVX-512F and VL; no effect where it does not). Alone, eight blocks in 512-bit
// vectors take 0.7-0.85 of the time of two quadruples, but arithmetic on 512-bit vectors lowers
// the core's clock for whatever runs for a while after (a fixed integer chain: 11.13 -> 11.78 us;
// 512-bit shuffles and loads do not), and the leaves are under half of a transform: beside the
// 256-bit levels it did not pay (real transforms of 2^13-2^15 samples 1.04-1.07 times as long).
// Beside the 512-bit levels and split steps, which lower the clock anyway, it does: complex
// 2^12-2^15 points 0.94-0.97 of the time, real 2^13-2^16 samples 0.93-0.98, filter 2^13-2^14
// 0.93-0.94, the rest within 1 % (fft_bench, alternated, best of four runs).
bool LeafOcts();
void SetLeafOcts(bool on);

}  // namespace fftsp
