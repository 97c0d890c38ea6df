// Helpers for the signal-routine tests: a fresh working folder, whole-file reads, long-double
// dense matrices and random fixtures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dense_reference.h"
#include "numerics_test_support.h"
#include "zrtest/support.h"

namespace signaltest {

using numerics_test::ExpectFatal;
using numerics_test::Matrix;
using numerics_test::dense::Dense;
using numerics_test::dense::Identity;
using numerics_test::dense::LD;
using numerics_test::dense::MaxDiff;
using numerics_test::dense::Multiply;
using numerics_test::dense::RandomOrthogonal;
using numerics_test::dense::Transpose;
using numerics_test::dense::Zero;

// A new temporary folder made the working folder for the test's life.
class FreshWorkingFolder {
 public:
  FreshWorkingFolder() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~FreshWorkingFolder() { std::filesystem::current_path(previous_); }
  FreshWorkingFolder(const FreshWorkingFolder&) = delete;
  FreshWorkingFolder& operator=(const FreshWorkingFolder&) = delete;
  std::string Path(const std::string& name) const { return dir_.Path(name); }

 private:
  std::filesystem::path previous_;
  zrtest::TempDir dir_{"emeg_signal"};
};

// Q1 diag(values) Q2^T with random orthogonal Q1, Q2 (Q2 = Q1 when symmetric).
inline Dense WithSpectrum(const std::vector<LD>& values, bool symmetric, std::mt19937& rng) {
  const int n = static_cast<int>(values.size());
  const Dense left = RandomOrthogonal(n, rng);
  const Dense right = symmetric ? left : RandomOrthogonal(n, rng);
  Dense a = Zero(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) a[i][j] += left[i][k] * values[k] * right[j][k];
  return a;
}

using zrtest::Inverse;

// A library matrix (0-based) filled from a dense one, and the other way round.
inline void Fill(const Matrix<float>& m, const Dense& a) {
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[0].size(); ++j) m[i][j] = static_cast<float>(a[i][j]);
}
inline Dense ToDense(float** m, int rows, int cols) {
  Dense a = Zero(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) a[i][j] = m[i][j];
  return a;
}

}  // namespace signaltest
