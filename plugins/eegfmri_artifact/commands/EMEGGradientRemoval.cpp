// Removal of the MR gradient artifact from the part of a channel above 1 Hz: the spline of
// the span, the MR triggers found on the first channel, then the estimate of the artifact
// (core/GradientModel.cpp) subtracted.
#include <algorithm>
#include <cmath>

#include "EMEGFileConverter.h"
#include "zr/host_api.h"

namespace {
constexpr int kMinimumVolumes = 4;
}  // namespace

// The curvature of the unit-spacing spline through the span in Chunks.FFTBuffer, which the
// detection and the estimate read.
void TLZRPluginEMEGFileConverter::ComputeSpanSpline() {
  const int64_t N = Filters.NrOfWindowSamples;
  if (Work.SplineC.size() < static_cast<size_t>(N + 1)) Work.SplineC.assign(N + 1, 0.0);
  artifact::GetSplineCurvature(Chunks.FFTBuffer.data(), Work.SplineC.data(), static_cast<int>(N));
  Work.SpanSplineReady = true;
}

bool TLZRPluginEMEGFileConverter::RemoveMRGradientArtifacts() {
  const int64_t N = Filters.NrOfWindowSamples;
  if (Gradient.SliceDuration == 0.0) {
    // The detection filters a transform-sized copy of the span: the spline, the saturation
    // repair's work array and the correction's gains, not needed until after that, make room
    // for it and come back after (the spline midway through the detection, which reads it from
    // there on).
    const bool repairArray = !Work.ArtifactEstimate.empty();
    for (auto* v : {&Work.ArtifactEstimate, &Work.SplineC}) {
      v->clear();
      v->shrink_to_fit();
    }
    Work.SpanSplineReady = false;
    Work.HighPassGains.reset();
    Work.PulseLowPassGains.reset();
    if (!AutomaticMRTriggerDetection()) return false;
    if (!BuildCorrectionGains()) return false;
    if (repairArray) Work.ArtifactEstimate.assign(N + 1, 0.0);
    // Fewer volumes leave some volume without a neighbour to average from.
    if (Gradient.NrOfVolumes < kMinimumVolumes) {
      Gradient.SliceDuration = 0.0;
      std::snprintf(MessageText, sizeof MessageText,
                    "Gradient artifact removal needs at least %d volumes; the recording holds "
                    "%d.",
                    kMinimumVolumes, Gradient.NrOfVolumes);
      zrMessageBox(MessageText);
      Chunks.ChunkFiles.RemoveAll();
      return false;
    }
  } else {
    ComputeSpanSpline();
  }
  const auto unblended =
      artifact::RemoveGradientArtifact(Gradient, Filters.VolumeWise != 0, Input.SamplingFrequency,
                                       N, Chunks.FFTBuffer.data(), Work.SplineC.data());
  for (const auto& stretch : unblended)
    Log.f("%s %d has no neighbour to average from: left unchanged.", stretch.kind, stretch.index);
  return true;
}
