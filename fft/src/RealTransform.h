// Internal entry of the inverse real transform shared by irFFTn and the filter.
#pragma once

namespace fftsp {

// irFFTn of data, each element first multiplied by gains[i] when gains is not null.
void InverseRealTransform(double* data, int log2n, const float* gains);

}  // namespace fftsp
