// Owning handles of the numerics library's 0-based double arrays: the allocators throw
// NumericsError on exhaustion, and an early return releases what was made.
#pragma once

#include <cstdint>

#include "numerics/arrays.h"

namespace mlr {

class DMatrix {
 public:
  DMatrix(std::int64_t rows, std::int64_t cols)
      : rows_(rows), cols_(cols), m_(numerics::dmatrix(0, rows - 1, 0, cols - 1)) {}
  DMatrix(const DMatrix&) = delete;
  DMatrix& operator=(const DMatrix&) = delete;
  ~DMatrix() { numerics::free_dmatrix(m_, 0, rows_ - 1, 0, cols_ - 1); }
  double** get() const { return m_; }
  double* operator[](std::int64_t r) const { return m_[r]; }
  double* data() const { return m_[0]; }

 private:
  std::int64_t rows_, cols_;
  double** m_;
};

class DVector {
 public:
  explicit DVector(std::int64_t n) : n_(n), v_(numerics::dvector(0, n - 1)) {}
  DVector(const DVector&) = delete;
  DVector& operator=(const DVector&) = delete;
  ~DVector() { numerics::free_dvector(v_, 0, n_ - 1); }
  double* get() const { return v_; }
  double& operator[](std::int64_t i) const { return v_[i]; }

 private:
  std::int64_t n_;
  double* v_;
};

}  // namespace mlr
