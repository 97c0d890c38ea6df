// Helpers shared by the numerics tests of both variants.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "numerics/numerics.h"

namespace numerics_test {

// The float vector pair is named differently in the two variants.
inline float* float_vector(long nl, long nh) {
#if defined(ZR_NUMERICS_VARIANT_A)
  return numerics::fvector(nl, nh);
#else
  return numerics::vector(nl, nh);
#endif
}
inline void free_float_vector(float* v, long nl, long nh) {
#if defined(ZR_NUMERICS_VARIANT_A)
  numerics::free_fvector(v, nl, nh);
#else
  numerics::free_vector(v, nl, nh);
#endif
}

template <class T>
constexpr T kEps = std::numeric_limits<T>::epsilon();

// An offset-indexed matrix from the library's allocators, released on scope exit; base is the
// lower bound of both indices (0 or 1).
template <class T>
class Matrix {
 public:
  Matrix(long rows, long cols, long base = 0) : rows_(rows), cols_(cols), base_(base) {
    if constexpr (std::is_same_v<T, float>) {
      m_ = numerics::matrix(base, base + rows - 1, base, base + cols - 1);
    } else if constexpr (std::is_same_v<T, double>) {
      m_ = numerics::dmatrix(base, base + rows - 1, base, base + cols - 1);
    } else {
      m_ = numerics::imatrix(base, base + rows - 1, base, base + cols - 1);
    }
  }
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  ~Matrix() {
    if constexpr (std::is_same_v<T, float>) {
      numerics::free_matrix(m_, base_, 0, base_, 0);
    } else if constexpr (std::is_same_v<T, double>) {
      numerics::free_dmatrix(m_, base_, 0, base_, 0);
    } else {
      numerics::free_imatrix(m_, base_, 0, base_, 0);
    }
  }
  T** get() const { return m_; }
  operator T**() const { return m_; }
  T* operator[](long i) const { return m_[i]; }
  long rows() const { return rows_; }
  long cols() const { return cols_; }
  long base() const { return base_; }

 private:
  T** m_;
  long rows_, cols_, base_;
};

// Fills every element with a uniform value in [lo, hi).
template <class T>
void FillUniform(const Matrix<T>& a, std::mt19937& rng, double lo = -1, double hi = 1) {
  std::uniform_real_distribution<double> dist(lo, hi);
  for (long i = a.base(); i < a.base() + a.rows(); ++i)
    for (long j = a.base(); j < a.base() + a.cols(); ++j) a[i][j] = static_cast<T>(dist(rng));
}

// Runs call, which must end in nrerror with message: the exception carries it and standard
// error shows the three-line report.
inline void ExpectFatal(const std::function<void()>& call, const std::string& message) {
  testing::internal::CaptureStderr();
  std::string caught;
  bool thrown = false;
  try {
    call();
  } catch (const numerics::NumericsError& e) {
    thrown = true;
    caught = e.what();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(thrown) << "expected NumericsError(\"" << message << "\")";
  EXPECT_EQ(caught, message);
  // Contained rather than equal: the sanitizers may add their own notes on failed allocations.
  const std::string report =
      "Quenvar run-time error...\n" + message + "\n...now exiting to system...\n";
  EXPECT_NE(err.find(report), std::string::npos) << "standard error was:\n" << err;
}

}  // namespace numerics_test
