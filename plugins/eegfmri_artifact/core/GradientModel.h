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
