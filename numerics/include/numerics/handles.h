// Owning handles over the offset-indexed arrays of arrays.h.
//
// A Vector<T> or Matrix<T> is made by the library's own allocator with the bounds it is given,
// remembers them, and releases the array through the matching free_ routine when it goes, so
// an early return or a NumericsError thrown half-way leaks nothing. The raw pointer stays
// reachable (get()) for the routines that take a T* or T**, and indexing goes through the same
// bounds: v[lo]..v[hi], m[rowLow..rowHigh][colLow..colHigh]. A matrix keeps its one contiguous
// row-major block (data()).
//
// Handles move (the moved-from handle is empty and releases nothing) and do not copy. A
// default-made handle is empty: get() is null. Contents are not initialised unless a fill
// value is given. Bad bounds and exhausted memory throw NumericsError as the allocators do.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "numerics/arrays.h"
#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

template <class T>
class Vector {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, double> ||
                    std::is_same_v<T, int> || std::is_same_v<T, unsigned long> ||
                    std::is_same_v<T, unsigned char>,
                "numerics::Vector holds float, double, int, unsigned long or unsigned char");

 public:
  Vector() = default;
  // v[lo]..v[hi]; hi = lo - 1 gives an empty vector.
  Vector(long lo, long hi) : v_(allocate(lo, hi)), lo_(lo), hi_(hi) {}
  Vector(long lo, long hi, T fill) : Vector(lo, hi) { this->fill(fill); }
  ~Vector() { release(); }

  Vector(Vector&& other) noexcept
      : v_(std::exchange(other.v_, nullptr)), lo_(other.lo_), hi_(other.hi_) {}
  Vector& operator=(Vector&& other) noexcept {
    if (this != &other) {
      release();
      v_ = std::exchange(other.v_, nullptr);
      lo_ = other.lo_;
      hi_ = other.hi_;
    }
    return *this;
  }
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;

  // The offset pointer the library's routines take: valid for [lo()..hi()].
  T* get() const { return v_; }
  T& operator[](long i) const { return v_[i]; }
  // The first element, &v[lo()].
  T* data() const { return v_ ? v_ + lo_ : nullptr; }
  long lo() const { return lo_; }
  long hi() const { return hi_; }
  std::size_t size() const { return v_ ? static_cast<std::size_t>(hi_ - lo_ + 1) : 0; }
  bool empty() const { return size() == 0; }
  void fill(T value) const { std::fill_n(data(), size(), value); }

 private:
  static T* allocate(long lo, long hi) {
    if constexpr (std::is_same_v<T, float>) {
#if defined(ZR_NUMERICS_VARIANT_A)
      return fvector(lo, hi);
#else
      return vector(lo, hi);
#endif
    } else if constexpr (std::is_same_v<T, double>) {
      return dvector(lo, hi);
    } else if constexpr (std::is_same_v<T, int>) {
      return ivector(lo, hi);
    } else if constexpr (std::is_same_v<T, unsigned long>) {
      return lvector(lo, hi);
    } else {
      return cvector(lo, hi);
    }
  }
  void release() {
    if (!v_) return;
    if constexpr (std::is_same_v<T, float>) {
#if defined(ZR_NUMERICS_VARIANT_A)
      free_fvector(v_, lo_, hi_);
#else
      free_vector(v_, lo_, hi_);
#endif
    } else if constexpr (std::is_same_v<T, double>) {
      free_dvector(v_, lo_, hi_);
    } else if constexpr (std::is_same_v<T, int>) {
      free_ivector(v_, lo_, hi_);
    } else if constexpr (std::is_same_v<T, unsigned long>) {
      free_lvector(v_, lo_, hi_);
    } else {
      free_cvector(v_, lo_, hi_);
    }
    v_ = nullptr;
  }

  T* v_ = nullptr;
  long lo_ = 1, hi_ = 0;
};

template <class T>
class Matrix {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, int>,
                "numerics::Matrix holds float, double or int");

 public:
  Matrix() = default;
  // m[rowLow..rowHigh][colLow..colHigh]; an upper bound one below its lower gives no rows or
  // no columns.
  Matrix(long rowLow, long rowHigh, long colLow, long colHigh)
      : m_(allocate(rowLow, rowHigh, colLow, colHigh)),
        rl_(rowLow),
        rh_(rowHigh),
        cl_(colLow),
        ch_(colHigh) {}
  Matrix(long rowLow, long rowHigh, long colLow, long colHigh, T fill)
      : Matrix(rowLow, rowHigh, colLow, colHigh) {
    this->fill(fill);
  }
  ~Matrix() { release(); }

  Matrix(Matrix&& other) noexcept
      : m_(std::exchange(other.m_, nullptr)),
        rl_(other.rl_),
        rh_(other.rh_),
        cl_(other.cl_),
        ch_(other.ch_) {}
  Matrix& operator=(Matrix&& other) noexcept {
    if (this != &other) {
      release();
      m_ = std::exchange(other.m_, nullptr);
      rl_ = other.rl_;
      rh_ = other.rh_;
      cl_ = other.cl_;
      ch_ = other.ch_;
    }
    return *this;
  }
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  // The row-pointer array the library's routines take: valid for [rowLow()..rowHigh()].
  T** get() const { return m_; }
  T* operator[](long row) const { return m_[row]; }
  // The contiguous row-major block, starting at &m[rowLow()][colLow()].
  T* data() const { return m_ ? m_[rl_] + cl_ : nullptr; }
  long rowLow() const { return rl_; }
  long rowHigh() const { return rh_; }
  long colLow() const { return cl_; }
  long colHigh() const { return ch_; }
  std::size_t rows() const { return m_ ? static_cast<std::size_t>(rh_ - rl_ + 1) : 0; }
  std::size_t cols() const { return m_ ? static_cast<std::size_t>(ch_ - cl_ + 1) : 0; }
  std::size_t size() const { return rows() * cols(); }
  bool empty() const { return size() == 0; }
  void fill(T value) const { std::fill_n(data(), size(), value); }

 private:
  static T** allocate(long rl, long rh, long cl, long ch) {
    if constexpr (std::is_same_v<T, float>) {
      return matrix(rl, rh, cl, ch);
    } else if constexpr (std::is_same_v<T, double>) {
      return dmatrix(rl, rh, cl, ch);
    } else {
      return imatrix(rl, rh, cl, ch);
    }
  }
  void release() {
    if (!m_) return;
    if constexpr (std::is_same_v<T, float>) {
      free_matrix(m_, rl_, rh_, cl_, ch_);
    } else if constexpr (std::is_same_v<T, double>) {
      free_dmatrix(m_, rl_, rh_, cl_, ch_);
    } else {
      free_imatrix(m_, rl_, rh_, cl_, ch_);
    }
    m_ = nullptr;
  }

  T** m_ = nullptr;
  long rl_ = 1, rh_ = 0, cl_ = 1, ch_ = 0;
};

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
