// The optimal-basis-set correction of a data set's channels at given triggers. Host-free: it
// reports through the zr::Report it is given.
#pragma once

#include <cstdint>
#include <vector>

#include "emegfiles/ctc.h"
#include "zr/report.h"

namespace emeg_obs {

// --- The correction --------------------------------------------------------------------

struct ObsSettings {
  int pre = 0;   // samples before the trigger
  int post = 0;  // samples after it
  int epochsPerSegment = 0;
  int components = 0;
  int EpochLength() const { return pre + post + 1; }
};

enum class CorrectionResult { kDone, kReadFailed, kWriteFailed };

// Segments of `epochsPerSegment` triggers, the last one rounded up.
int SegmentCount(int triggers, int epochsPerSegment);

// Corrects every channel of a data set opened with its samples in the file (or in memory),
// channel by channel and segment by segment, reporting each segment (a line and a repaint).
// The settings must satisfy 1 <= components <= epochsPerSegment <= triggers; the host's BLAS
// service must be bound.
CorrectionResult RemoveArtifactTemplates(zr::Report& report, CTCStruct* ctc,
                                         const std::vector<int64_t>& triggers,
                                         const ObsSettings& settings);

}  // namespace emeg_obs
