// What the regression run assembles before its folds: the data and predictor matrices, the
// voxels they cover and the rows of every fold.
#pragma once

#include <cstdint>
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

// Fold f tests rows f*L .. f*L+L-1 (L = T/F) and trains on all the others, in order.
void makeFolds(std::int64_t T, int F, std::vector<std::vector<int>>& train,
               std::vector<std::vector<int>>& test);

}  // namespace mlr
