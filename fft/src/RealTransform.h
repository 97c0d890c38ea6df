// Internal entries of the real transforms shared by irFFTn and the filter.
#pragma once

#include <cstddef>

namespace fftsp {

// irFFTn of data, each element first multiplied by gains[i] when gains is not null.
void InverseRealTransform(double* data, int log2n, const float* gains);

// rFFTn of data followed by InverseRealTransform with gains (null: none), in fewer passes over
// the data; the same numbers as the two calls.
void RealRoundTrip(double* data, int log2n, const float* gains);

// RealRoundTrip with the gains head[0 .. count) followed by tail for every later element.
void RealRoundTrip(double* data, int log2n, const float* head, std::ptrdiff_t count, float tail);

// Whether the half-length complex transforms of the real transforms of 2^11 to 2^13 samples (the
// forward and inverse transforms and the filter's round trip, in every form) take leaves of 16
// and 32 points rather than the 32 and 64 of the complex transforms of their length; by default
// where the processor has AVX-512F. There the leaves then go eight at a time and the level more
// runs in 512-bit vectors: with the windows of TransformLeavesInPairs (Transforms.cpp), the
// forward real transform of 2^11 and 2^12 samples took 0.86-0.89 of the time, the filter of 2^12
// 0.87-0.88 (fft_bench, three alternated runs). The numbers are the same transform to rounding
// but not to the bit (a 64-point block rotates by pi/4 with sqrt(1/2) and two products, the level
// that now builds those classes with the cosine table's twiddle pair and four), which the tests
// compare.
bool SmallerHalfLeaves();
void SetSmallerHalfLeaves(bool on);

// Whether the forward real transform takes its split step in one pass with the last level of its
// half-length transform where it can (by default). Off, it takes the passes of its own; the
// numbers are the same, which the tests compare.
bool SplitBesideTopLevel();
void SetSplitBesideTopLevel(bool on);

// Whether the pass of the forward real transform and of the filter's round trip that takes the
// split step beside the last level of the half transform (2^14 to 2^16 samples) takes its
// butterflies and steps four indices at a time in 512-bit vectors (by default where the processor
// has AVX-512F) rather than two in 256-bit ones; the numbers are the same, which the tests
// compare. Turning it on has no effect on a processor without AVX-512F.
bool SplitStepsInEights();
void SetSplitStepsInEights(bool on);

}  // namespace fftsp
