// Work arrays from the library's own allocators, released on every exit (nrerror throws).
#pragma once

#include <type_traits>

#include "numerics/arrays.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace detail {

template <class T>
class WorkVector {
 public:
  WorkVector(long lo, long hi) : lo_(lo) {
    if constexpr (std::is_same_v<T, float>) {
#if defined(ZR_NUMERICS_VARIANT_A)
      p_ = fvector(lo, hi);
#else
      p_ = vector(lo, hi);
#endif
    } else if constexpr (std::is_same_v<T, double>) {
      p_ = dvector(lo, hi);
    } else {
      static_assert(std::is_same_v<T, int>);
      p_ = ivector(lo, hi);
    }
  }
  WorkVector(const WorkVector&) = delete;
  WorkVector& operator=(const WorkVector&) = delete;
  ~WorkVector() {
    if constexpr (std::is_same_v<T, float>) {
#if defined(ZR_NUMERICS_VARIANT_A)
      free_fvector(p_, lo_, 0);
#else
      free_vector(p_, lo_, 0);
#endif
    } else if constexpr (std::is_same_v<T, double>) {
      free_dvector(p_, lo_, 0);
    } else {
      free_ivector(p_, lo_, 0);
    }
  }
  T& operator[](long i) const {
    return p_[i];
  }
  T* get() const {
    return p_;
  }

 private:
  T* p_;
  long lo_;
};

template <class T>
class WorkMatrix {
 public:
  WorkMatrix(long rl, long rh, long cl, long ch) : rl_(rl), cl_(cl) {
    if constexpr (std::is_same_v<T, float>) {
      m_ = matrix(rl, rh, cl, ch);
    } else {
      static_assert(std::is_same_v<T, double>);
      m_ = dmatrix(rl, rh, cl, ch);
    }
  }
  WorkMatrix(const WorkMatrix&) = delete;
  WorkMatrix& operator=(const WorkMatrix&) = delete;
  ~WorkMatrix() {
    if constexpr (std::is_same_v<T, float>) {
      free_matrix(m_, rl_, 0, cl_, 0);
    } else {
      free_dmatrix(m_, rl_, 0, cl_, 0);
    }
  }
  T* operator[](long i) const { return m_[i]; }
  T** get() const { return m_; }

 private:
  T** m_;
  long rl_, cl_;
};

}  // namespace detail
}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
