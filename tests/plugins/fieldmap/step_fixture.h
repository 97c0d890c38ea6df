// Helpers of the pipeline steps' tests: a current float FMR document for their saves, and a
// search of the log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zrsim/series.h"

namespace fieldmap_test {

// A current FMR document of that shape holding float zeros, so a step's save has somewhere
// to go.
inline void AddFloatDocument(int nx, int ny, int nz, int nt) {
  zrsim::Series s;
  s.name = "current.fmr";
  s.dimX = nx;
  s.dimY = ny;
  s.slices = nz;
  s.volumes = nt;
  s.floatData = true;
  s.floats.assign(std::size_t(nx) * ny * nz * nt, 0.0f);
  ASSERT_GE(zrsim::addSeries(s), 0);
}

inline bool Logged(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

}  // namespace fieldmap_test
