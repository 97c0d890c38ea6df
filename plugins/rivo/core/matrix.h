// A small owning column-major matrix of float or double: element (r, c) is element
// c · rows + r of the block. A glm::ivec2 position or size holds (row, column) or
// (rows, columns). Element-wise arithmetic and the products never check the operands' sizes.
#pragma once

#include <cstdint>
#include <glm/vec2.hpp>
#include <iosfwd>
#include <memory>

#include "sizes.h"
#include "vector.h"

template <class T>
class Matrix {
 public:
  Matrix() = default;
  // Contents undefined. Throws std::length_error for a negative dimension or more than
  // kMaxElementCount elements, before allocating.
  Matrix(int rows, int columns);
  explicit Matrix(glm::ivec2 dims) : Matrix(dims.x, dims.y) {}
  // Filled with `value`.
  Matrix(int rows, int columns, T value);
  Matrix(glm::ivec2 dims, T value) : Matrix(dims.x, dims.y, value) {}

  // Copies are deep; a moved-from matrix keeps its dimensions but has no data.
  Matrix(const Matrix& other);
  Matrix(Matrix&& other) noexcept;
  Matrix& operator=(const Matrix& other);
  Matrix& operator=(Matrix&& other) noexcept;
  ~Matrix() = default;

  // New dimensions; the block is replaced (contents undefined) when the element count changes
  // and kept when it does not.
  void resize(int rows, int columns);
  void resize(glm::ivec2 dims) { resize(dims.x, dims.y); }
  void setAll(T value);
  // Copies size() elements from `source`.
  void copyData(const T* source);

  glm::ivec2 dimensions() const { return glm::ivec2(rows_, columns_); }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  std::int64_t size() const { return count_; }
  std::int64_t sizeInBytes() const { return count_ * static_cast<std::int64_t>(sizeof(T)); }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

  // Unchecked access.
  std::int64_t index(int r, int c) const { return static_cast<std::int64_t>(c) * rows_ + r; }
  std::int64_t index(glm::ivec2 p) const { return index(p.x, p.y); }
  T& at(int r, int c) { return data_[index(r, c)]; }
  const T& at(int r, int c) const { return data_[index(r, c)]; }
  T& operator[](glm::ivec2 p) { return data_[index(p)]; }
  const T& operator[](glm::ivec2 p) const { return data_[index(p)]; }

  // Element (r, c), or `outside` when the position lies outside the matrix.
  T get(int r, int c, T outside) const {
    return r >= 0 && r < rows_ && c >= 0 && c < columns_ ? data_[index(r, c)] : outside;
  }
  T get(glm::ivec2 p, T outside) const { return get(p.x, p.y, outside); }

  // The reflected index of mirroredIndex (sizes.h).
  static int mirrorIndex(int i, int n) { return static_cast<int>(mirroredIndex(i, n)); }
  T mirror(int r, int c) const {
    return data_[index(mirrorIndex(r, rows_), mirrorIndex(c, columns_))];
  }
  T mirror(glm::ivec2 p) const { return mirror(p.x, p.y); }

  Matrix operator+() const;
  Matrix operator-() const;
  // Element by element over this matrix's count.
  Matrix operator+(const Matrix& other) const;
  Matrix operator-(const Matrix& other) const;
  Matrix& operator+=(const Matrix& other);
  Matrix& operator-=(const Matrix& other);
  Matrix operator*(T value) const;
  Matrix operator/(T value) const;
  Matrix& operator*=(T value);
  Matrix& operator/=(T value);

  // Matrix product (rows x other.columns); each sum runs over k from 0 upwards in T.
  Matrix operator*(const Matrix& other) const;
  // Replaces this matrix by the product this · other.
  Matrix& operator*=(const Matrix& other);
  // Matrix-vector product, a vector of rows() elements.
  Vector<T> operator*(Vector<T> vector) const;

  // columns x rows with element (c, r) = this (r, c).
  Matrix transpose() const;
  // Square matrices swap across the diagonal in place; others take their transpose's block.
  void transposeInPlace();
  static Matrix identity(int n);

  bool operator==(const Matrix& other) const;
  bool operator!=(const Matrix& other) const { return !(*this == other); }

 private:
  template <class Operation>
  Matrix map(Operation operation) const;
  template <class Operation>
  Matrix& update(Operation operation);

  int rows_ = 0;
  int columns_ = 0;
  std::int64_t count_ = 0;
  ElementBlock<T> data_;
};

// "empty matrix", or "matrix (rows x columns):" and one bracketed row per line; 21 or more
// rows or columns are abbreviated to the first ten and the last ten. Elements use the stream's
// current formatting.
template <class T>
std::ostream& operator<<(std::ostream& out, const Matrix<T>& matrix);

extern template class Matrix<float>;
extern template class Matrix<double>;
extern template std::ostream& operator<<(std::ostream&, const Matrix<float>&);
extern template std::ostream& operator<<(std::ostream&, const Matrix<double>&);
