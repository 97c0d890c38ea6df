// Frequency-domain filtering of one real signal with a gain array from ComputeFilter.
#include <algorithm>
#include <cstddef>

#include "Aligned.h"
#include "RealTransform.h"
#include "Wide.h"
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

// The padding's weights k / (K - 1) for k < K (K > 1), kept for the last few K: the divisions
// were 4 % of the filter's round trip at 2^11 samples, and a process filters many signals of one
// length. A division is rounded exactly, so the kept quotients are the numbers the division
// gives. Beyond kLargestKept the table would crowd the data out of the core's cache (and the
// padding's share of the work is smaller): those are divided each time.
struct PadWeightsEntry {
  std::ptrdiff_t K = 0;
  fftsp::AlignedVector<double> weights;
};

class PadWeights {
 public:
  static constexpr std::ptrdiff_t kLargestKept = std::ptrdiff_t{1} << 14;

  // Null where K is beyond kLargestKept.
  static const double* For(std::ptrdiff_t K) {
    if (K > kLargestKept) return nullptr;
    for (const PadWeightsEntry& entry : entries_)
      if (entry.K == K) return entry.weights.data();
    PadWeightsEntry& entry = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    entry.K = K;
    entry.weights.resize(static_cast<std::size_t>(K));
    for (std::ptrdiff_t k = 0; k < K; ++k)
      entry.weights[k] = static_cast<double>(k) / static_cast<double>(K - 1);
    return entry.weights.data();
  }

 private:
  static constexpr int kEntries = 4;
  static inline PadWeightsEntry entries_[kEntries];
  static inline int next_ = 0;
};

// The padding of PadTail for 1 < K < nValid, four samples at a time; each lane computes the
// scalar formula, with the weights from `weights` (PadWeights) or, where null, divided here.
// Returns the number of samples done.
ZR_FFT_WIDE std::ptrdiff_t PadInsideWide(double* data, std::ptrdiff_t K, std::ptrdiff_t nValid,
                                         const double* weights) {
  using fftsp::Quad;
  const Quad denominator = Quad{1.0, 1.0, 1.0, 1.0} * static_cast<double>(K - 1);
  const Quad one = {1.0, 1.0, 1.0, 1.0};
  std::ptrdiff_t k = 0;
  for (; k + 4 <= K; k += 4) {
    const double k0 = static_cast<double>(k);
    const Quad w =
        weights ? fftsp::Load4(weights + k) : Quad{k0, k0 + 1.0, k0 + 2.0, k0 + 3.0} / denominator;
    // Samples nValid-2-k .. nValid-5-k and K-k .. K-3-k, read upwards and reversed.
    const Quad end = fftsp::Load4(data + nValid - 5 - k), start = fftsp::Load4(data + K - 3 - k);
    const Quad pad = (one - w) * __builtin_shufflevector(end, end, 3, 2, 1, 0) +
                     w * __builtin_shufflevector(start, start, 3, 2, 1, 0);
    fftsp::Store4(data + nValid + k, pad);
  }
  return k;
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
  const auto weight = [K](std::ptrdiff_t k) {
    return K == 1 ? 0.0 : static_cast<double>(k) / static_cast<double>(K - 1);
  };
  if (K < nValid) {
    const double* weights = K > 1 ? PadWeights::For(K) : nullptr;
    std::ptrdiff_t k = 0;
    if (K > 1 && fftsp::WideButterflies()) k = PadInsideWide(data, K, nValid, weights);
    for (; k < K; ++k) {
      const double w = weights ? weights[k] : weight(k);
      data[nValid + k] = (1.0 - w) * data[nValid - 2 - k] + w * data[K - k];
    }
    return;
  }
  for (std::ptrdiff_t k = 0; k < K; ++k) {
    const double w = weight(k);
    data[nValid + k] =
        (1.0 - w) * data[Reflect(nValid - 2 - k, nValid)] + w * data[Reflect(K - k, nValid)];
  }
}

}  // namespace

void FFTSignalProcessor::rFilter(double* data, int log2n, int nValid, const float* gains) {
  if (NFilters == 0) return;
  const std::ptrdiff_t length = Powers2[log2n];
  PadTail(data, length, nValid);
  fftsp::RealRoundTrip(data, log2n, gains);
}

void FFTSignalProcessor::PadFilterTail(double* data, int log2n, std::int64_t nValid) {
  PadTail(data, Powers2[log2n], static_cast<std::ptrdiff_t>(nValid));
}

void FFTSignalProcessor::rFilterHeadTail(double* data, int log2n, std::int64_t nValid,
                                         const float* head, std::int64_t count, float tail) {
  const std::ptrdiff_t length = Powers2[log2n];
  PadTail(data, length, static_cast<std::ptrdiff_t>(nValid));
  fftsp::RealRoundTrip(data, log2n, head, std::min<std::ptrdiff_t>(count, length), tail);
}
