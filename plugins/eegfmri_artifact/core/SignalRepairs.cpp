// Repairs of one channel's span: clipped samples filled from the spline through the valid ones,
// and line noise removed by subtracting each notch frequency's sinusoid fitted over whole
// cycles.
#include "SignalRepairs.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ArtifactSignal.h"

// Loops over whole spans that gain from wider vectors where the processor has them (picked when
// the module loads); each sample's operations stay the same, and none is fused.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#define ZR_SPAN_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ZR_SPAN_KERNEL
#endif

namespace artifact {

bool RepairSaturations(double* x, int64_t N, int dataFormat, ChannelWork& work) {
  double low, high;
  if (dataFormat == 1) {
    low = -32766.0;
    high = 32765.0;
  } else if (dataFormat == 3) {
    low = -2147483646.0;
    high = 2147483645.0;
  } else {
    return false;
  }
  double* y = work.ArtifactEstimate.data();
  std::vector<double> gaps;
  gaps.reserve(N);
  int64_t leading = 0;  // clipped samples before the first valid one
  bool saturated = false;
  for (int64_t i = 0; i < N; ++i) {
    if (x[i] > low && x[i] < high) {
      y[gaps.size()] = x[i];
      gaps.push_back(1.0);
    } else {
      saturated = true;
      if (gaps.empty())
        ++leading;
      else
        gaps.back() += 1.0;
    }
  }
  // A span with no valid sample has nothing to fill from.
  if (!saturated || gaps.empty()) return saturated;
  const int k = static_cast<int>(gaps.size());
  GetIrregularSplineRepresentation(gaps.data(), y, work.SplineB.data(), work.SplineC.data(),
                                   work.SplineD.data(), k);
  // The last kept sample has no interval of its own: clipped samples after it continue the
  // interval before it, measured from that interval's knot.
  int64_t position = N - 1;
  for (int i = k - 1; i >= 0; --i) {
    const int64_t gap = static_cast<int64_t>(gaps[i]);
    for (int64_t t = gap - 1; t >= 0; --t) {
      const bool continued = i == k - 1 && k >= 2;
      const int interval = continued ? k - 2 : i;
      const double offset = continued ? gaps[k - 2] + static_cast<double>(t) : t;
      x[position--] = k >= 2
                          ? ((work.SplineD[interval] * offset + work.SplineC[interval]) * offset +
                             work.SplineB[interval]) *
                                    offset +
                                y[interval]
                          : y[0];
    }
  }
  // Clipped samples before the first valid one hold its value.
  for (int64_t i = 0; i < leading; ++i) x[i] = y[0];
  return true;
}

std::vector<int64_t> NotchCycleSamples(const ArtifactFilters& filters, double samplingPeriod,
                                       int64_t spanSamples) {
  const float spanLength = static_cast<float>(spanSamples);
  std::vector<int64_t> cycles(filters.NrOfNotches, 0);
  for (int n = 0; n < filters.NrOfNotches; ++n) {
    const double w = samplingPeriod * filters.NotchFrequencies[n];
    if (!(w > 0.0)) continue;
    const double whole = std::floor(spanLength * w);
    cycles[n] = std::min<int64_t>(spanSamples, static_cast<int64_t>(std::floor(whole / w + 0.5)));
  }
  return cycles;
}

void RemoveLineNoise(double* x, int64_t N, const ArtifactFilters& filters, double samplingPeriod,
                     const std::vector<int64_t>& cycleSamples) {
  for (int n = 0; n < filters.NrOfNotches && n < static_cast<int>(cycleSamples.size()); ++n) {
    const int64_t M = cycleSamples[n];
    if (M <= 0) continue;
    const double step = 2.0 * std::numbers::pi * samplingPeriod * filters.NotchFrequencies[n];
    double S = 0.0, C = 0.0;
    for (int64_t i = 0; i < M; ++i) {
      const double a = step * static_cast<double>(i);
      S -= x[i] * std::sin(a);
      C += x[i] * std::cos(a);
    }
    const double scale = 2.0 / static_cast<double>(M);
    for (int64_t i = 0; i < N; ++i) {
      const double a = step * static_cast<double>(i);
      x[i] += scale * (S * std::sin(a) - C * std::cos(a));
    }
  }
}

ZR_SPAN_KERNEL void FinishCorrectedSamples(double* x, const double* e, const float* in, float* out,
                                           int64_t first, int64_t count, int64_t step) {
  const float* input = in + first;
  if (step == 1) {
    float* output = out + first;
    for (int64_t k = 0; k < count; ++k) {
      const float low = static_cast<float>(static_cast<double>(input[k]) - x[k]);
      x[k] -= e[k];
      output[k] = static_cast<float>(x[k] + static_cast<double>(low));
    }
    return;
  }
  for (int64_t k = 0; k < count; ++k) {
    const float low = static_cast<float>(static_cast<double>(input[k]) - x[k]);
    x[k] -= e[k];
    const int64_t i = first + k;
    if (i % step == 0) out[i / step] = static_cast<float>(x[k] + static_cast<double>(low));
  }
}

ZR_SPAN_KERNEL void TakeOffAndStore(double* x, const double* e, float* out, int64_t count) {
  for (int64_t k = 0; k < count; ++k) {
    x[k] -= e[k];
    out[k] = static_cast<float>(x[k]);
  }
}

// The widened values go past the cache (they are a transform's input, far larger than it, read
// in another order): stored straight to memory, they are not first read from it.
void WidenFloats(const float* in, double* out, int64_t count) {
  int64_t k = 0;
#if defined(__SSE2__)
  for (; k < count && reinterpret_cast<uintptr_t>(out + k) % 16 != 0; ++k)
    out[k] = static_cast<double>(in[k]);
  for (; k + 4 <= count; k += 4) {
    const __m128 four = _mm_loadu_ps(in + k);
    _mm_stream_pd(out + k, _mm_cvtps_pd(four));
    _mm_stream_pd(out + k + 2, _mm_cvtps_pd(_mm_movehl_ps(four, four)));
  }
  _mm_sfence();
#endif
  for (; k < count; ++k) out[k] = static_cast<double>(in[k]);
}

}  // namespace artifact
