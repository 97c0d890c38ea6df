/*
 * Implements the Vector template declared in vector.h for float and double: construction through
 * checked, allocated blocks, deep copy and move, element-wise arithmetic, reductions and printing.
 * Every arithmetic operator goes through one of four private helpers. map and combine build a
 * fresh vector of this vector's size, while update and combineInPlace overwrite this one. Each
 * hands raw pointers and this vector's count to elementwise::apply. The other operand's length is
 * never consulted, so it must hold at least size() elements.
 */
#include "vector.h"

#include <algorithm>
#include <ostream>

#include "elementwise.h"
#include "printout.h"

template <class T>
Vector<T>::Vector(std::int64_t n) : n_(checkedElementCount(n)), data_(allocateElements<T>(n_)) {}

template <class T>
Vector<T>::Vector(std::int64_t n, T value) : Vector(n) {
  // Delegation sizes the block first; the fill then covers all n elements.
  setAll(value);
}

template <class T>
Vector<T>::Vector(const std::vector<T>& values) : Vector(static_cast<std::int64_t>(values.size())) {
  // The count comes from values.size(), so the copy fills the new block exactly.
  std::copy(values.begin(), values.end(), data_.get());
}

template <class T>
Vector<T>::Vector(const Vector& other) : Vector(other.n_) {
  // A fresh block of the same count makes the copy deep: the two vectors share no storage
  // afterwards.
  std::copy_n(other.data_.get(), n_, data_.get());
}

template <class T>
Vector<T>::Vector(Vector&& other) noexcept : n_(other.n_), data_(std::move(other.data_)) {}

template <class T>
Vector<T>& Vector<T>::operator=(const Vector& other) {
  // Self-assignment returns early; otherwise resize keeps the block when counts match (and one
  // exists) and reallocates otherwise, before the full overwrite.
  if (this == &other) return *this;
  resize(other.n_);
  std::copy_n(other.data_.get(), n_, data_.get());
  return *this;
}

template <class T>
Vector<T>& Vector<T>::operator=(Vector&& other) noexcept {
  // The source keeps its count as in the move constructor, so a non-zero size() alone does not
  // show that a vector still owns data.
  if (this == &other) return *this;
  n_ = other.n_;
  data_ = std::move(other.data_);
  return *this;
}

template <class T>
void Vector<T>::resize(std::int64_t n) {
  // A moved-from vector has its count but no block: it gets one.
  if (n == n_ && (data_ || n == 0)) return;
  // checkedElementCount throws before anything changes, so a rejected n leaves the vector as it
  // was; n_ is set only after the allocation succeeds.
  data_ = allocateElements<T>(checkedElementCount(n));
  n_ = n;
}

template <class T>
void Vector<T>::setAll(T value) {
  std::fill_n(data_.get(), n_, value);
}

template <class T>
void Vector<T>::copyData(const T* source) {
  std::copy_n(source, n_, data_.get());
}

template <class T>
template <class Operation>
Vector<T> Vector<T>::map(Operation operation) const {
  // The result has this vector's count; apply reads from this block and writes to the new one.
  Vector result(n_);
  elementwise::apply(data_.get(), result.data_.get(), n_, operation);
  return result;
}

template <class T>
template <class Operation>
Vector<T>& Vector<T>::update(Operation operation) {
  // Input and output are the same block, so the results overwrite the elements without a temporary
  // vector.
  elementwise::apply(data_.get(), data_.get(), n_, operation);
  return *this;
}

template <class T>
template <class Operation>
Vector<T> Vector<T>::combine(const Vector& other, Operation operation) const {
  Vector result(n_);
  elementwise::apply(data_.get(), other.data_.get(), result.data_.get(), n_, operation);
  return result;
}

template <class T>
template <class Operation>
Vector<T>& Vector<T>::combineInPlace(const Vector& other, Operation operation) {
  elementwise::apply(data_.get(), other.data_.get(), data_.get(), n_, operation);
  return *this;
}

template <class T>
Vector<T> Vector<T>::operator+() const {
  // Returns a deep copy through the copy constructor, not a reference to this vector.
  return *this;
}

template <class T>
Vector<T> Vector<T>::operator-() const {
  return map([](T a) { return -a; });
}

template <class T>
Vector<T> Vector<T>::operator+(T value) const {
  return map([value](T a) { return a + value; });
}

template <class T>
Vector<T> Vector<T>::operator-(T value) const {
  return map([value](T a) { return a - value; });
}

template <class T>
Vector<T> Vector<T>::operator*(T value) const {
  return map([value](T a) { return a * value; });
}

template <class T>
Vector<T> Vector<T>::operator/(T value) const {
  return map([value](T a) { return a / value; });
}

template <class T>
Vector<T>& Vector<T>::operator+=(T value) {
  return update([value](T a) { return a + value; });
}

template <class T>
Vector<T>& Vector<T>::operator-=(T value) {
  return update([value](T a) { return a - value; });
}

template <class T>
Vector<T>& Vector<T>::operator*=(T value) {
  return update([value](T a) { return a * value; });
}

template <class T>
Vector<T>& Vector<T>::operator/=(T value) {
  return update([value](T a) { return a / value; });
}

template <class T>
Vector<T> Vector<T>::operator+(const Vector& other) const {
  return combine(other, elementwise::add<T>);
}

template <class T>
Vector<T> Vector<T>::operator-(const Vector& other) const {
  return combine(other, elementwise::subtract<T>);
}

template <class T>
Vector<T> Vector<T>::operator*(const Vector& other) const {
  return combine(other, elementwise::multiply<T>);
}

template <class T>
Vector<T> Vector<T>::operator/(const Vector& other) const {
  return combine(other, elementwise::divide<T>);
}

template <class T>
Vector<T>& Vector<T>::operator+=(const Vector& other) {
  return combineInPlace(other, elementwise::add<T>);
}

template <class T>
Vector<T>& Vector<T>::operator-=(const Vector& other) {
  return combineInPlace(other, elementwise::subtract<T>);
}

template <class T>
Vector<T>& Vector<T>::operator*=(const Vector& other) {
  return combineInPlace(other, elementwise::multiply<T>);
}

template <class T>
Vector<T>& Vector<T>::operator/=(const Vector& other) {
  return combineInPlace(other, elementwise::divide<T>);
}

template <class T>
T Vector<T>::dot(const Vector& other) const {
  // Element 0 seeds the sum. With {1, 2} and {3, 4, 5} the result is 1·3 + 2·4 = 11, and the other
  // vector's extra element is ignored.
  T sum = data_[0] * other.data_[0];
  for (std::int64_t i = 1; i < n_; ++i) sum += data_[i] * other.data_[i];
  return sum;
}

template <class T>
T Vector<T>::min() const {
  return elementwise::extreme(data_.get(), n_, [](T a, T b) { return a < b; });
}

template <class T>
T Vector<T>::max() const {
  return elementwise::extreme(data_.get(), n_, [](T a, T b) { return a > b; });
}

template <class T>
bool Vector<T>::operator==(const Vector& other) const {
  // Counts must match, and elements compare with ==, so any NaN makes two otherwise identical
  // vectors unequal.
  return n_ == other.n_ && std::equal(data_.get(), data_.get() + n_, other.data_.get());
}

template <class T>
std::ostream& operator<<(std::ostream& out, const Vector<T>& vector) {
  // 2 and 1 are the leading and trailing element counts kept when the output is abbreviated.
  printBracketed(out, vector.size(), 2, 1, [&](std::int64_t i) { return vector[i]; });
  return out;
}

// The member definitions live in this file, so only these two element types are usable; the extern
// declarations in vector.h stop other files from instantiating them again.
template class Vector<float>;
template class Vector<double>;
template std::ostream& operator<<(std::ostream&, const Vector<float>&);
template std::ostream& operator<<(std::ostream&, const Vector<double>&);
