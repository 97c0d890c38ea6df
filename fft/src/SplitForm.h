// The gathered complex transforms (512 to 4096 points) with their points kept in split form from
// the leaves to the last level: points 4g .. 4g+3 take the eight doubles from 8g on, their four
// real parts followed by their four imaginary parts. An L-butterfly then handles four
// neighbouring indices k of a class in two vectors per complex point, and a complex product takes
// four products and two sums with no exchange of parts within a vector. The leaves turn their
// points into this form as they store them (LeafQuads.h), and the last level of butterflies
// writes the usual (re, im) pairs.
//
// Each part of each point gets the operations of the other forms in the same order (the
// rotation of index 0 skipped as there, a product with 1 or -1 taken as the number or its
// negation), so the results are the same numbers. Only where the processor has AVX-512VL (the
// leaves' vectors of four blocks need its 32 registers).
#pragma once

#include "SplitRadix.h"

namespace fftsp {

// Whether SplitFormTransform serves a complex transform of 2^log2n points in the running
// configuration (the wide form, AVX-512VL, split form on).
bool SplitFormServes(int log2n);

// The complex transform of the 2^log2n points at from (natural order) into to, which may be
// from: every point is read before any is written. The tables of the size (bit reversal, cosine)
// must be in place. Uses a work area of its own.
template <Direction D>
void SplitFormTransform(const double* from, double* to, int log2n);

// Whether the transforms use the split form where it serves (by default where the processor has
// AVX-512VL); the tests compare it with the other forms.
bool SplitForm();
void SetSplitForm(bool on);

}  // namespace fftsp
