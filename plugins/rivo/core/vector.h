// A small owning array of float or double: parameter lists, cost profiles, trial shifts and
// kernels along one axis. Element-wise arithmetic never checks the other operand's size.
#pragma once

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "sizes.h"

template <class T>
class Vector {
 public:
  Vector() = default;
  // n elements, contents undefined. Throws std::length_error for a negative n or one above
  // kMaxElementCount, before allocating.
  explicit Vector(std::int64_t n);
  Vector(std::int64_t n, T value);
  explicit Vector(const std::vector<T>& values);

  // Copies are deep; a moved-from vector keeps its count but has no data.
  Vector(const Vector& other);
  Vector(Vector&& other) noexcept;
  Vector& operator=(const Vector& other);
  Vector& operator=(Vector&& other) noexcept;
  ~Vector() = default;

  // A new block of n elements with undefined contents when n differs from the count (nothing
  // is kept); an equal n keeps everything.
  void resize(std::int64_t n);
  void setAll(T value);
  // Copies size() elements from `source`.
  void copyData(const T* source);

  std::int64_t size() const { return n_; }
  std::int64_t sizeInBytes() const { return n_ * static_cast<std::int64_t>(sizeof(T)); }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

  // Unchecked access.
  T& operator[](std::int64_t i) { return data_[i]; }
  const T& operator[](std::int64_t i) const { return data_[i]; }
  // Element i, or `outside` when i lies outside.
  T get(std::int64_t i, T outside) const { return i >= 0 && i < n_ ? data_[i] : outside; }

  // The reflected index of mirroredIndex (sizes.h).
  std::int64_t mirrorIndex(std::int64_t i) const { return mirroredIndex(i, n_); }
  T mirror(std::int64_t i) const { return data_[mirrorIndex(i)]; }

  // Linear interpolation at position t, elements outside counting as 0. A non-finite t, or one a
  // whole element or more outside, gives 0 before any conversion to an integer.
  T linear(float t) const;

  Vector operator+() const;
  Vector operator-() const;
  Vector operator+(T value) const;
  Vector operator-(T value) const;
  Vector operator*(T value) const;
  Vector operator/(T value) const;
  Vector& operator+=(T value);
  Vector& operator-=(T value);
  Vector& operator*=(T value);
  Vector& operator/=(T value);
  // The result has this vector's size; `other` must be at least as long.
  Vector operator+(const Vector& other) const;
  Vector operator-(const Vector& other) const;
  Vector operator*(const Vector& other) const;
  Vector operator/(const Vector& other) const;
  Vector& operator+=(const Vector& other);
  Vector& operator-=(const Vector& other);
  Vector& operator*=(const Vector& other);
  Vector& operator/=(const Vector& other);

  // Sum of products over this vector's size, accumulated in T from element 0 up. Non-empty.
  T dot(const Vector& other) const;
  // Smallest and largest element, the earliest of equal ones winning. Non-empty.
  T min() const;
  T max() const;

  bool operator==(const Vector& other) const;
  bool operator!=(const Vector& other) const { return !(*this == other); }

 private:
  template <class Operation>
  Vector map(Operation operation) const;
  template <class Operation>
  Vector& update(Operation operation);
  template <class Operation>
  Vector combine(const Vector& other, Operation operation) const;
  template <class Operation>
  Vector& combineInPlace(const Vector& other, Operation operation);

  std::int64_t n_ = 0;
  ElementBlock<T> data_;
};

// "[", the elements separated by blanks, "]"; four or more are abbreviated to the first two,
// " ..." and the last. Elements use the stream's current formatting.
template <class T>
std::ostream& operator<<(std::ostream& out, const Vector<T>& vector);

template <class T>
T Vector<T>::linear(float t) const {
  if (!(t > -1.0f && t < static_cast<float>(n_))) return T(0);
  const std::int64_t i = static_cast<std::int64_t>(std::trunc(t + 2.0f)) - 2;
  const T a = get(i, T(0));
  const T b = get(i + 1, T(0));
  const T position = static_cast<T>(t);
  const T lower = static_cast<T>(i);
  return (position - lower) * b + ((lower + T(1)) - position) * a;
}

extern template class Vector<float>;
extern template class Vector<double>;
extern template std::ostream& operator<<(std::ostream&, const Vector<float>&);
extern template std::ostream& operator<<(std::ostream&, const Vector<double>&);
