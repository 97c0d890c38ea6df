// What the regression run assembles before its folds: the data and predictor matrices, the
// voxels they cover and the rows of every fold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "numerics/handles.h"

namespace mlr {

// Everything the run assembles before the regression. The matrices are the numerics library's
// owning handles (0-based rows and columns).
struct RunData {
  RunData() = default;
  RunData(const RunData&) = delete;
  RunData& operator=(const RunData&) = delete;

  int nx = 0, ny = 0, nz = 0;
  int box[6] = {};           // XStart, XEnd, YStart, YEnd, ZStart, ZEnd of the first VTC
  int resolution = 0;        // of the first VTC
  std::string protocolName;  // of the last study's VTC
  int studies = 0, volumesPerStudy = 0;
  std::int64_t T = 0, V = 0;
  int P = 0;
  numerics::Matrix<double> data;            // T x V
  numerics::Matrix<double> predictors;      // T x P
  std::vector<int> voxelX, voxelY, voxelZ;  // box coordinates of the data matrix's columns
  std::vector<std::vector<int>> trainRows, testRows;  // per fold
  int algorithm = 0;
};

// A 0-based rows x cols matrix from the numerics allocator, its values not set.
inline numerics::Matrix<double> zeroBased(std::int64_t rows, std::int64_t cols) {
  return numerics::Matrix<double>(0, rows - 1, 0, cols - 1);
}
// A 0-based vector of n values, not set.
inline numerics::Vector<double> zeroBased(std::int64_t n) {
  return numerics::Vector<double>(0, n - 1);
}

// Fold f tests rows f*L .. f*L+L-1 (L = T/F) and trains on all the others, in order.
void makeFolds(std::int64_t T, int F, std::vector<std::vector<int>>& train,
               std::vector<std::vector<int>>& test);

}  // namespace mlr
