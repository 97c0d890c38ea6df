// The levels of L-butterflies of the gathered complex transforms (512 to 4096 points) in split
// form: the points of a class go in groups of four, each group as two vectors, the real parts of
// its points 0, 2, 1, 3 followed by their imaginary parts in the same order (the order in which
// one unpack instruction takes them from two vectors of (re, im) pairs, and puts them back). An
// L-butterfly then handles four neighbouring indices k of a class, and a complex product takes
// four products and two sums with no exchange of parts within a vector. The leaves leave their
// points as (re, im) pairs; the first level to read them turns them into groups, and the last
// level writes pairs again, or, for the forward real transforms and the filter's round trip,
// leaves groups to their split step, which reads them as they lie. Where the 512-bit levels are
// on (WideLevels(), Wide.h) and the areas start on a cache line, the levels hold groups of eight
// points in 512-bit vectors instead, and the last one writes pairs or the groups of four.
//
// Each part of each point gets the operations of the other forms in the same order (the
// rotation of index 0 skipped as there, a product with 1 or -1 taken as the number or its
// negation), so the results are the same numbers.
#pragma once

#include <cstddef>

#include "SplitRadix.h"

namespace fftsp {

// Whether CombineInSplitForm serves a complex transform of 2^log2n points in the running
// configuration (the wide form, split form on).
bool SplitFormServes(int log2n);

// Every level of L-butterflies of a complex transform of 2^log2n points above its leaves, whose
// results lie at area as (re, im) pairs, in bit-reversed order. The classes below the whole
// transform are combined in place; the last level reads area and writes the transform to out as
// (re, im) pairs (out may be area). The twiddle tables of the size must be in place.
// With inGroups, the last level writes out in groups too (for ForwardSplitFromGroups).
template <Direction D>
void CombineInSplitForm(double* area, double* out, int log2n, Leaves leaves, bool inGroups = false);

// Whether CombineInSplitForm takes the levels of a transform of 2^log2n points in groups of eight
// (the 512-bit form): where the split form serves the size, the 512-bit levels are on and both
// areas start on a cache line (see LinesAligned, Wide.h).
bool CombinesInOctets(int log2n, const double* area, const double* out);

// The forward split step of a real transform of 2^log2n samples (2^11 to 2^13; the gathered
// form's real transforms) from its half-length transform z, left in groups by
// CombineInSplitForm, to the spectrum at out (DC, Nyquist, then bins 1 .. n/2-1 as (re, im)
// pairs), the same numbers as the pair form's split step.
void ForwardSplitFromGroups(const double* z, double* out, int log2n);

// The filter's round trip between the half-length transforms of a real transform of 2^log2n
// samples (2^10 to 2^13): from Z in groups (CombineInSplitForm), the forward split step, each
// element i of the spectrum scaled by its gain (head[i] below count, tail from there on) and the
// inverse split step, leaving the half-length signal at z as (re, im) pairs. The same numbers as
// the pair form's round trip.
void RoundTripFromGroups(double* z, int log2n, const float* head, std::ptrdiff_t count,
                         float tail);

// Whether the transforms use the split form where it serves (by default wherever the wide form
// is used); the tests compare it with the other forms.
bool SplitForm();
void SetSplitForm(bool on);

// Whether ForwardSplitFromGroups and RoundTripFromGroups take their steps eight at a time in
// 512-bit vectors rather than four in 256-bit ones (the same numbers): by default where the
// processor has AVX-512F (figures in SplitForm.cpp); no effect where it does not.
bool SplitFormStepsInEights();
void SetSplitFormStepsInEights(bool on);

// Whether, with the steps eight at a time and the 512-bit levels, the last level leaves Z in its
// groups of eight and the steps read them as they lie, rather than the level converting them to
// groups of four (the same numbers), from real transforms of 2^11 samples on. By default where the
// processor has AVX-512F.
bool SplitFormStepsOnOctets();
void SetSplitFormStepsOnOctets(bool on);

}  // namespace fftsp
