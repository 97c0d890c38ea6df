// Repairs of one channel's span before and after the artifact corrections.
#pragma once

#include <cstdint>
#include <vector>

#include "ArtifactFilters.h"
#include "ChannelWork.h"

namespace artifact {

// Samples of x[0..N-1] at or beyond the clipping levels of a 16- or 32-bit integer input
// (dataFormat 1 or 3) filled from the spline through the valid ones; before the first valid
// sample its value. Uses the spline tables and the artifact estimate of `work` (at least N + 1
// long). True when any sample was clipped; other formats are never clipped.
bool RepairSaturations(double* x, int64_t N, int dataFormat, ChannelWork& work);
// For each notch, the samples of the longest run of whole cycles within the span.
std::vector<int64_t> NotchCycleSamples(const ArtifactFilters& filters, double samplingPeriod,
                                       int64_t spanSamples);
// Each notch frequency's sinusoid, fitted over its whole cycles, subtracted from x[0..N-1].
void RemoveLineNoise(double* x, int64_t N, const ArtifactFilters& filters, double samplingPeriod,
                     const std::vector<int64_t>& cycleSamples);

// The last step of a channel's gradient correction when nothing follows it but the output, for
// span samples first .. first + count - 1 while they are in the cache: x[k] holds sample
// first + k's part above 1 Hz and e[k] its artifact estimate, in[i] span sample i's input
// (single precision). The part below 1 Hz, L = in - x in single precision, is added back to the
// corrected sample x - e, which x keeps, and every step-th sample i goes to out[i / step] in
// single precision. out may be in: no output sample lies after the input it is made from.
void FinishCorrectedSamples(double* x, const double* e, const float* in, float* out, int64_t first,
                            int64_t count, int64_t step);
// The same step where the heart-pulse pass follows: x[k] -= e[k], and out[k] takes x[k] in
// single precision, for k < count.
void TakeOffAndStore(double* x, const double* e, float* out, int64_t count);
// out[k] = in[k] in double precision, for k < count.
void WidenFloats(const float* in, double* out, int64_t count);

}  // namespace artifact
