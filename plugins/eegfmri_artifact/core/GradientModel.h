// The MR acquisition found in the recording, from which the gradient artifact's templates are
// built: volumes and slices, their timing, and the averaging window.
#pragma once

#include <cstdint>
#include <vector>

struct GradientModel {
  // Detection state; a SliceDuration of 0 means not detected yet.
  double EnvelopeThreshold = 0.0;
  int SearchHalfWidth = 0;
  std::vector<int64_t> QuietRunStarts, QuietRunLengths;
  int NrOfVolumes = 0, NrOfSlicesPerVolume = 0;
  double VolumeDuration = 0.0, SliceDuration = 0.0, FirstTriggerTime = 0.0;  // seconds
  int WindowHalfLength = 0;                                                  // in volumes or slices
  double TriggerTimeScale = 1000000.0;  // protocol time units per second
};

namespace artifact {

// A stretch without a neighbour to average from, which keeps its signal.
struct UnblendedStretch {
  const char* kind;  // "Volume" or "Slice"
  int index;
};

// The gradient artifact of a span of `samples` values at `rate` Hz, whose unit-spacing spline
// has the second-order coefficients `curvature`: added into `estimate` (cleared by the caller,
// at least `samples` long), from volume templates or, when not volumeWise, slice templates.
// Returns the stretches left unchanged.
std::vector<UnblendedStretch> EstimateGradientArtifact(const GradientModel& model, bool volumeWise,
                                                       double rate, int64_t samples,
                                                       const double* span, const double* curvature,
                                                       std::vector<double>& estimate);

}  // namespace artifact
