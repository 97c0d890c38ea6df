// Working arrays of the channel processing: filter gains built once per run, the spline
// coefficient tables the corrections share, the saturation repair's work array
// (ArtifactEstimate, allocated only for that repair), the notch lengths, the part below 1 Hz of
// each channel on the heart-pulse path, the average reference's sum, and the arrays the
// gradient removal passes from channel to channel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ArtifactSignal.h"
#include "GradientModel.h"

struct ChannelWork {
  std::vector<double> SplineB, SplineC, SplineD, ArtifactEstimate;
  // The selected channel whose span the transform buffer holds.
  int SpanChannel = -1;
  // The gradient removal has put the corrected span into the channel buffer as it went.
  bool SpanStored = false;
  // The 1 Hz split's high-pass keeps the gains below its constant stretch only.
  std::unique_ptr<artifact::SpectrumFilter> HighPass;
  std::unique_ptr<float[]> FilterGains;
  std::vector<float> ReferenceSum;
  std::vector<int64_t> NotchCycleSamples;
  // The part below 1 Hz of every channel in the heart-pulse path, one value per LowStep samples.
  int64_t LowStep = 1;
  std::vector<std::vector<double>> LowParts;
  artifact::GradientWorkspace Gradient;
};
