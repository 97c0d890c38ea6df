// The regression mapping run: script commands, voxel selection, data and predictor matrices,
// predictor scaling and cross-validation folds.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace mlr {

// Everything the run assembles before the regression. The matrices come from the numerics
// allocators (0-based rows and columns) and are released with the object.
struct RunData {
  RunData() = default;
  RunData(const RunData&) = delete;
  RunData& operator=(const RunData&) = delete;
  ~RunData();

  int nx = 0, ny = 0, nz = 0;
  int box[6] = {};           // XStart, XEnd, YStart, YEnd, ZStart, ZEnd of the first VTC
  int resolution = 0;        // of the first VTC
  std::string protocolName;  // of the last study's VTC
  int studies = 0, volumesPerStudy = 0;
  std::int64_t T = 0, V = 0;
  int P = 0;
  double** data = nullptr;                  // T x V
  double** predictors = nullptr;            // T x P
  std::vector<int> voxelX, voxelY, voxelZ;  // box coordinates of the data matrix's columns
  std::vector<std::vector<int>> trainRows, testRows;  // per fold
  int algorithm = 0;
};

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

// Fold f tests rows f*L .. f*L+L-1 (L = T/F) and trains on all the others, in order.
void makeFolds(std::int64_t T, int F, std::vector<std::vector<int>>& train,
               std::vector<std::vector<int>>& test);

}  // namespace mlr
