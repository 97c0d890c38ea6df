// The OBS artifact-template removal plug-in: one call of execute() copies the input data set,
// asks for the protocol condition with the artifact triggers and the method's settings, and
// subtracts from every channel, trigger by trigger, the least-squares fit of the segment's
// principal artifact shapes, editing the copy in place on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EMEGOBSCorrection.h"
#include "emegfiles/ctc.h"

namespace emeg_obs {

// The whole of execute() after the host and its BLAS service were bound and checked.
bool RunArtifactRemoval();

// --- Names and triggers ----------------------------------------------------------------

// The input name less its last four characters (its ".ctc"); empty for four or fewer.
std::string OutputBase(const std::string& inputPath);

// Time resolutions of the protocol record: 1 samples counted from 1, 2 milliseconds, every
// other code microseconds.
constexpr int kResolutionSamples = 1;
constexpr int kResolutionMilliseconds = 2;

// The 0-based sample an interval start marks, truncated towards zero.
int64_t TriggerSample(int resolution, int32_t start, float samplingFrequency);
// The time the trigger list gives for that start, in microseconds, as the list writes it.
std::string TriggerListTime(int resolution, int32_t start, float samplingFrequency);

// A byte-for-byte copy of `from` at `to`, replacing it once whole; false when a read, a write
// or the close fails, with `to` then as it was and `problem` (when given) naming the file and
// the system's reason.
bool CopyDataFile(const std::string& from, const std::string& to, std::string* problem = nullptr);

}  // namespace emeg_obs
