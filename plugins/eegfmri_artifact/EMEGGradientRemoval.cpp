// Removal of the MR gradient artifact from the part of a channel above 1 Hz: every volume (or
// slice) gets a template averaged from its neighbours, read through the channel's spline at
// its own sub-sample phase and weighted by their distance in time; the templates are blended
// into each other with smooth ramps and subtracted. Kept in a file of its own so that a test
// program can put its own version in its place.
#include <algorithm>
#include <cmath>

#include "EMEGFileConverter.h"
#include "zr/host_api.h"

namespace {
constexpr int kMinimumVolumes = 4;

double Ramp(double u) {
  return ((6.0 * u - 15.0) * u + 10.0) * u * u * u;
}

struct Stretch {
  double onset;  // in samples
  int64_t end;   // last sample
};
}  // namespace

bool TLZRPluginEMEGFileConverter::RemoveMRGradientArtifacts() {
  const int64_t N = NrOfWindowSamples;
  const double fs = SamplingFrequency;
  std::fill(ArtifactEstimate.begin(), ArtifactEstimate.end(), 0.0);
  SplineValues = FFTBuffer.data();
  GetSplineRepresentation(FFTBuffer.data(), SplineB.data(), SplineC.data(), SplineD.data(),
                          static_cast<int>(N));
  if (SliceDuration == 0.0) {
    if (!AutomaticMRTriggerDetection()) return false;
    // Fewer volumes leave some volume without a neighbour to average from.
    if (NrOfVolumes < kMinimumVolumes) {
      SliceDuration = 0.0;
      std::snprintf(MessageText, sizeof MessageText,
                    "Gradient artifact removal needs at least %d volumes; the recording holds "
                    "%d.",
                    kMinimumVolumes, NrOfVolumes);
      zrMessageBox(MessageText);
      ChunkFiles.RemoveAll();
      return false;
    }
  }
  const int V = NrOfVolumes, n = NrOfSlicesPerVolume;
  const double W = WindowHalfLength * fs;
  const int sliceStep = static_cast<int>(std::ceil(0.35 / SliceDuration));
  const int sliceRange = static_cast<int>(std::ceil(2.0 * W / (SliceDuration * fs)));
  const int volumeRange = V > 1 ? static_cast<int>(std::ceil(2.0 * W / (VolumeDuration * fs))) : 0;
  std::fill(ArtifactEstimate.begin(), ArtifactEstimate.end(), 0.0);

  const bool volumeWise = VolumeWise != 0;
  const int64_t M =
      static_cast<int64_t>(volumeWise ? std::ceil((VolumeDuration - (n - 0.5) * SliceDuration) * fs)
                                      : std::ceil(0.33333 * fs * SliceDuration));
  const int64_t longest =
      static_cast<int64_t>(std::ceil((volumeWise ? VolumeDuration : SliceDuration) * fs));
  std::vector<double> templ(M + longest + 2), weights(M + longest + 2);
  auto onsetOf = [&](int v, int s) {
    return (v * VolumeDuration + FirstTriggerTime + s * SliceDuration) * fs;
  };
  auto spline = [&](int64_t m, double t) {
    return ((SplineD[m] * t + SplineC[m]) * t + SplineB[m]) * t + FFTBuffer[m];
  };

  // Template of one target from its donors, blended into the estimate. Donor samples outside
  // the span are left out of the average, and so are target samples outside it.
  auto blend = [&](const Stretch& target, const std::vector<double>& donors, const char* kind,
                   int index) {
    const double x0 = target.onset;
    const int64_t k0 = static_cast<int64_t>(std::floor(x0));
    const int64_t length = target.end - k0 + M + 1;
    if (length <= 0) return;
    const int64_t count = std::min<int64_t>(length, static_cast<int64_t>(templ.size()));
    std::fill(templ.begin(), templ.begin() + count, 0.0);
    std::fill(weights.begin(), weights.begin() + count, 0.0);
    double total = 0.0;
    for (double xu : donors) {
      const double x = xu + (static_cast<double>(k0) - x0);
      const int64_t k = static_cast<int64_t>(std::floor(x));
      const double t = x - static_cast<double>(k);
      const double w = W > 0.0 ? std::exp(-std::pow((xu - x0) / W, 2)) : 0.0;
      if (!(w > 0.0)) continue;
      total += w;
      for (int64_t j = 0; j < count; ++j) {
        const int64_t m = k - M + j;
        if (m < 0 || m > N - 2) continue;
        templ[j] += w * spline(m, t);
        weights[j] += w;
      }
    }
    if (!(total > 0.0)) {
      Log("%s %d has no neighbour to average from: left unchanged.", kind, index);
      return;
    }
    auto add = [&](int64_t i, double factor, int64_t j) {
      if (i < 0 || i >= N || j < 0 || j >= count || !(weights[j] > 0.0)) return;
      ArtifactEstimate[i] += factor * templ[j] / weights[j];
    };
    if (M > 1)
      for (int64_t j = 1; j <= M - 1; ++j) add(k0 - M + j, Ramp(static_cast<double>(j) / M), j);
    for (int64_t i = k0; i <= target.end - M; ++i) add(i, 1.0, M + i - k0);
    if (M > 1)
      for (int64_t j = 0; j <= M - 2; ++j)
        add(target.end - M + 1 + j, Ramp(static_cast<double>(M - 1 - j) / M),
            target.end + 1 - k0 + j);
  };

  std::vector<double> donors;
  if (volumeWise) {
    for (int v = 0; v < V; ++v) {
      const double x0 = onsetOf(v, 0);
      const Stretch target{x0, static_cast<int64_t>(std::floor(VolumeDuration * fs + x0))};
      donors.clear();
      const int hi = v + volumeRange < V - 1 ? v + volumeRange : V - 2;
      for (int u = std::max(1, v - volumeRange); u <= hi; ++u)
        if (u != v) donors.push_back(onsetOf(u, 0));
      blend(target, donors, "Volume", v);
    }
  } else {
    auto sliceEnd = [&](double x0, int64_t shorter) {
      return static_cast<int64_t>(std::floor(SliceDuration * fs + x0)) - shorter;
    };
    for (int v = 0; v < V; ++v) {
      const int ulo = std::max(0, v - volumeRange), uhi = std::min(v + volumeRange, V - 1);
      for (int s = 1; s <= n - 2; ++s) {
        const double x0 = onsetOf(v, s);
        donors.clear();
        const int lo = std::max(1, s - sliceRange), hi = std::min(n - 2, s + sliceRange);
        for (int u = ulo; u <= uhi; ++u)
          for (int sp = lo; sp <= hi; ++sp)
            if ((sp - s) % sliceStep == 0 && !(u == v && sp == s)) donors.push_back(onsetOf(u, sp));
        blend({x0, sliceEnd(x0, 0)}, donors, "Slice", v * n + s);
      }
    }
    for (int v = 0; v < V; ++v) {
      const int ulo = std::max(0, v - volumeRange), uhi = std::min(v + volumeRange, V - 1);
      const double x0 = onsetOf(v, 0);
      donors.clear();
      for (int u = ulo; u <= uhi; ++u)
        if (u != v) donors.push_back(onsetOf(u, 0));
      blend({x0, sliceEnd(x0, 1)}, donors, "Slice", v * n);
    }
    // Without a volume gap the stretch after the last slice is the next volume's first
    // slice, which has its own template: a second one would subtract it twice.
    const bool gapless = VolumeDuration - n * SliceDuration < SliceDuration;
    for (int v = 0; v < V; ++v) {
      const int ulo = std::max(0, v - volumeRange), uhi = std::min(v + volumeRange, V - 1);
      const int lastStretch = gapless && v < V - 1 ? n - 1 : n;
      for (int s = n - 1; s <= lastStretch; ++s) {
        const double x0 = onsetOf(v, s);
        donors.clear();
        for (int u = ulo; u <= uhi; ++u)
          if (u != v) donors.push_back(onsetOf(u, s));
        blend({x0, sliceEnd(x0, 0)}, donors, "Slice", v * n + s);
      }
    }
  }
  for (int64_t i = 0; i < N; ++i) FFTBuffer[i] -= ArtifactEstimate[i];
  return true;
}
