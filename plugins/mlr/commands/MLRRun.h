// The regression mapping run: script commands, voxel selection, data and predictor matrices,
// predictor scaling and cross-validation folds.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "MLRData.h"

namespace mlr {

// The most voxels a run takes: more are refused ("Too many voxels selected in the current
// VTC!"). The module keeps the default; a test lowers it to drive the check on a small box.
inline constexpr std::int64_t kDefaultMaxVoxels = 5000000;
std::int64_t maxVoxels();
void setMaxVoxels(std::int64_t cap);

// One "execute" call of the plug-in: the VMR check, then the command the script names.
bool execute();

// The analysis run: assembly, then every fold; `out` keeps what was assembled.
bool runAnalysis(RunData& out);

// Scales every column of the T x P matrix as "PredScaleType" says.
void scalePredictors(double** m, std::int64_t T, int P, int type);

// "NrOfDataPoints" from the header of an SDM file; nothing when the file cannot be read or
// holds no valid count.
// Only the first 64 header lines are looked at.
std::optional<std::int64_t> sdmDataPoints(const std::string& path);
std::optional<std::int64_t> sdmDataPoints(std::istream& in);

}  // namespace mlr
