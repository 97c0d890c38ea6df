// Frequency-domain filtering of one real signal with a gain array from ComputeFilter.
#include <algorithm>
#include <cstddef>

#include "RealTransform.h"
#include "fft/FFTSignalProcessor.h"

namespace {

// Index of the sample that a mirror index refers to when the signal x[0..n-1] (n >= 2) is
// extended by whole-sample reflection at both ends. Indices inside the signal map to themselves.
std::ptrdiff_t Reflect(std::ptrdiff_t index, std::ptrdiff_t n) {
  const std::ptrdiff_t period = 2 * (n - 1);
  std::ptrdiff_t r = index % period;
  if (r < 0) r += period;
  return r < n ? r : period - r;
}

// Fills data[nValid..length-1] so that the periodic signal the transform sees has no jump: the
// padding fades from the signal mirrored about its last sample to the signal mirrored about its
// first one. Mirror indices that fall outside the signal (short signals) are reflected back in.
void PadTail(double* data, std::ptrdiff_t length, std::ptrdiff_t nValid) {
  const std::ptrdiff_t K = length - nValid;
  if (K <= 0) return;
  if (nValid < 2) {
    std::fill(data + std::max<std::ptrdiff_t>(nValid, 0), data + length,
              nValid == 1 ? data[0] : 0.0);
    return;
  }
  // With K < nValid both mirror indices, nValid - 2 - k and K - k, lie inside the signal for
  // every k, so they need no reflection (the usual case: the signal is more than half the length).
  const bool inside = K < nValid;
  for (std::ptrdiff_t k = 0; k < K; ++k) {
    const double w = K == 1 ? 0.0 : static_cast<double>(k) / static_cast<double>(K - 1);
    const std::ptrdiff_t end = nValid - 2 - k, start = K - k;
    data[nValid + k] = (1.0 - w) * data[inside ? end : Reflect(end, nValid)] +
                       w * data[inside ? start : Reflect(start, nValid)];
  }
}

}  // namespace

void FFTSignalProcessor::rFilter(double* data, int log2n, int nValid, const float* gains) {
  if (NFilters == 0) return;
  const std::ptrdiff_t length = Powers2[log2n];
  PadTail(data, length, nValid);
  fftsp::RealRoundTrip(data, log2n, gains);
}
