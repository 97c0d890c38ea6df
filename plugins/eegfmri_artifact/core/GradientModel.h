// The MR acquisition found in the recording, from which the gradient artifact's templates are
// built: volumes and slices, their timing, and the averaging window.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ArtifactFilters.h"
#include "StageLog.h"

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

// Working arrays of the volume-wise removal that one channel leaves to the next: their sizes
// follow the acquisition and the averaging window, not the channel, so a run that passes one
// workspace from channel to channel makes them (and first touches their pages) once instead of
// growing them again for every channel. Their contents mean nothing between calls.
struct GradientWorkspace {
  std::vector<double> Ring, Curvature, Template, Weights;
};

// How the estimate comes off the span: x[k] -= e[k] for k < count, x pointing at span sample
// `first` and e at that sample's estimate. A caller with more to do with each final sample
// gives a function that takes the estimate off itself and goes on with the sample while it is
// in the cache; it is called for every sample of the span once, in increasing order.
using TakeOff = std::function<void(double* x, const double* e, int64_t first, int64_t count)>;

// The same estimate taken off the span itself, sample by sample as the converter did with a
// whole estimate. Without a curvature table (null), the curvature is derived from the span a
// stretch at a time (SplineCurvatureStream) as the templates move forward. Volume-wise, it is held
// only for the volumes whose donors are still to be read (the span behind them is final), so it
// takes memory for the averaging window rather than for the span; its arrays are those of
// `workspace` when one is given. With `takeOff`, that function takes the estimate off.
std::vector<UnblendedStretch> RemoveGradientArtifact(const GradientModel& model, bool volumeWise,
                                                     double rate, int64_t samples, double* span,
                                                     const double* curvature,
                                                     GradientWorkspace* workspace = nullptr,
                                                     const TakeOff* takeOff = nullptr);

// What the detection found: the pattern of quiet runs and the acquisition it implies.
struct MRAcquisition {
  bool volumeMode = false;
  int first = 0;   // quiet run before the first slice
  int slices = 0;  // per volume
  int volumes = 0;
};

// The MR acquisition found in the span of one channel (the part above 1 Hz): the envelope of
// the activity above 100 Hz and its threshold, the quiet runs between bursts and their
// classification, the numbers of slices and volumes, their durations and the first trigger,
// all left in Gradient. The steps report on Log. The span is read through its unit-spacing
// spline, whose curvature is derived for the stretch each step reads.
struct MRDetection {
  MRDetection(GradientModel& gradient, const ArtifactFilters& filters, const ArtifactInput& input,
              std::vector<double>& span, StageLog log)
      : Gradient(gradient), Filters(filters), Input(input), Span(span), Log(std::move(log)) {}

  GradientModel& Gradient;
  const ArtifactFilters& Filters;
  const ArtifactInput& Input;
  std::vector<double>& Span;
  StageLog Log;

  // The detection in two steps, each false when the span shows no acquisition the correction
  // can work with. FindQuietRuns works from the envelope alone (fewer than three runs fail); it
  // filters Span in place, which the caller fills again with the channel before
  // TimeAcquisition, which reads the span through its spline.
  bool FindQuietRuns();
  bool TimeAcquisition(MRAcquisition& found);
  // The distance in samples (to a small fraction) of the burst after quiet run `other` from
  // the one after `reference`, where the two match best within SearchHalfWidth.
  double RefineSliceShift(int reference, int other) const;
  // Mean square difference of count samples from `start` and the spline read from `position`.
  double SliceCorrelation(int64_t start, double position, int64_t count) const;
  // The curvature of the span's spline at from .. to - 1 (within the span), pointed at from.
  const double* Curvature(int64_t from, int64_t to) const;

 private:
  // The stretch of curvature last derived.
  mutable std::vector<double> curvature_;
  mutable int64_t curvatureFrom_ = 0, curvatureTo_ = 0;
};

}  // namespace artifact
