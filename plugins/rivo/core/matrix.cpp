/*
 * Implements the column-major Matrix of matrix.h and instantiates it, with its printer, for float
 * and double. The sized constructor is the one place that checks the element count with
 * checkedElementCount and allocates; the fill and copy constructors delegate to it, and resize
 * applies the same check. Element-wise operators walk count_ elements through elementwise::apply,
 * either into a fresh matrix (map and the binary operators) or in place (update and the compound
 * ones). Products and transposes go through at(), so they follow the c · rows + r layout.
 */
#include "matrix.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "elementwise.h"
#include "printout.h"

// count_ is declared, and so initialised, before data_, so allocateElements receives the count
// that has already been checked.
template <class T>
Matrix<T>::Matrix(int rows, int columns)
    : rows_(rows),
      columns_(columns),
      count_(checkedElementCount(rows, columns)),
      data_(allocateElements<T>(count_)) {}

template <class T>
Matrix<T>::Matrix(int rows, int columns, T value) : Matrix(rows, columns) {
  setAll(value);
}

template <class T>
Matrix<T>::Matrix(const Matrix& other) : Matrix(other.rows_, other.columns_) {
  std::copy_n(other.data_.get(), count_, data_.get());
}

// The source's data_ is left empty while its rows_, columns_ and count_ stay as they were; resize
// recognises such a matrix by the missing block.
template <class T>
Matrix<T>::Matrix(Matrix&& other) noexcept
    : rows_(other.rows_),
      columns_(other.columns_),
      count_(other.count_),
      data_(std::move(other.data_)) {}

template <class T>
Matrix<T>& Matrix<T>::operator=(const Matrix& other) {
  // Guards self-assignment, where copy_n would otherwise copy the block onto itself.
  if (this == &other) return *this;
  // The current block is kept whenever the counts agree. Assigning a 3 x 2 matrix to a 2 x 3 one
  // reuses the six elements and only relabels the dimensions.
  resize(other.rows_, other.columns_);
  std::copy_n(other.data_.get(), count_, data_.get());
  return *this;
}

template <class T>
Matrix<T>& Matrix<T>::operator=(Matrix&& other) noexcept {
  if (this == &other) return *this;
  rows_ = other.rows_;
  columns_ = other.columns_;
  count_ = other.count_;
  data_ = std::move(other.data_);
  return *this;
}

template <class T>
void Matrix<T>::resize(int rows, int columns) {
  // Nothing has been changed before this check, so a rejected size leaves the matrix as it was.
  const std::int64_t count = checkedElementCount(rows, columns);
  // A moved-from matrix has its count but no block: it gets one.
  if (count != count_ || (!data_ && count != 0)) data_ = allocateElements<T>(count);
  rows_ = rows;
  columns_ = columns;
  count_ = count;
}

template <class T>
void Matrix<T>::setAll(T value) {
  std::fill_n(data_.get(), count_, value);
}

template <class T>
void Matrix<T>::copyData(const T* source) {
  std::copy_n(source, count_, data_.get());
}

template <class T>
template <class Operation>
Matrix<T> Matrix<T>::map(Operation operation) const {
  Matrix result(rows_, columns_);
  elementwise::apply(data_.get(), result.data_.get(), count_, operation);
  return result;
}

template <class T>
template <class Operation>
Matrix<T>& Matrix<T>::update(Operation operation) {
  elementwise::apply(data_.get(), data_.get(), count_, operation);
  return *this;
}

template <class T>
Matrix<T> Matrix<T>::operator+() const {
  return *this;
}

template <class T>
Matrix<T> Matrix<T>::operator-() const {
  return map([](T a) { return -a; });
}

template <class T>
Matrix<T> Matrix<T>::operator+(const Matrix& other) const {
  Matrix result(rows_, columns_);
  elementwise::apply(data_.get(), other.data_.get(), result.data_.get(), count_,
                     elementwise::add<T>);
  return result;
}

template <class T>
Matrix<T> Matrix<T>::operator-(const Matrix& other) const {
  Matrix result(rows_, columns_);
  elementwise::apply(data_.get(), other.data_.get(), result.data_.get(), count_,
                     elementwise::subtract<T>);
  return result;
}

template <class T>
Matrix<T>& Matrix<T>::operator+=(const Matrix& other) {
  elementwise::apply(data_.get(), other.data_.get(), data_.get(), count_, elementwise::add<T>);
  return *this;
}

template <class T>
Matrix<T>& Matrix<T>::operator-=(const Matrix& other) {
  elementwise::apply(data_.get(), other.data_.get(), data_.get(), count_, elementwise::subtract<T>);
  return *this;
}

template <class T>
Matrix<T> Matrix<T>::operator*(T value) const {
  return map([value](T a) { return a * value; });
}

template <class T>
Matrix<T> Matrix<T>::operator/(T value) const {
  return map([value](T a) { return a / value; });
}

template <class T>
Matrix<T>& Matrix<T>::operator*=(T value) {
  return update([value](T a) { return a * value; });
}

template <class T>
Matrix<T>& Matrix<T>::operator/=(T value) {
  return update([value](T a) { return a / value; });
}

template <class T>
Matrix<T> Matrix<T>::operator*(const Matrix& other) const {
  // Result (i, j) is written once, after its sum is complete. A 2 x 3 matrix times a 3 x 4 one
  // gives a 2 x 4 matrix whose entries each add three products, for k = 0 to 2.
  Matrix result(rows_, other.columns_);
  for (int j = 0; j < other.columns_; ++j) {
    for (int i = 0; i < rows_; ++i) {
      // An inner dimension of 0 gives the empty sum rather than a read past the blocks.
      T sum = columns_ > 0 ? at(i, 0) * other.at(0, j) : T(0);
      for (int k = 1; k < columns_; ++k) sum += at(i, k) * other.at(k, j);
      result.at(i, j) = sum;
    }
  }
  return result;
}

// The product is built in a temporary first, because this matrix's elements are still read while
// it is filled. The move then takes the temporary's block and dimensions, so a 2 x 3 matrix
// multiplied by a 3 x 4 one becomes 2 x 4.
template <class T>
Matrix<T>& Matrix<T>::operator*=(const Matrix& other) {
  *this = *this * other;
  return *this;
}

template <class T>
Vector<T> Matrix<T>::operator*(Vector<T> vector) const {
  Vector<T> result(rows_);
  for (int i = 0; i < rows_; ++i) {
    T sum = columns_ > 0 ? at(i, 0) * vector[0] : T(0);
    for (int k = 1; k < columns_; ++k) sum += at(i, k) * vector[k];
    result[i] = sum;
  }
  return result;
}

template <class T>
Matrix<T> Matrix<T>::transpose() const {
  Matrix result(columns_, rows_);
  for (int c = 0; c < columns_; ++c)
    for (int r = 0; r < rows_; ++r) result.at(c, r) = at(r, c);
  return result;
}

template <class T>
void Matrix<T>::transposeInPlace() {
  // Only pairs with r < c are swapped, so each off-diagonal pair moves exactly once and the
  // diagonal stays in place.
  if (rows_ == columns_) {
    for (int c = 1; c < columns_; ++c)
      for (int r = 0; r < c; ++r) std::swap(at(r, c), at(c, r));
    return;
  }
  // For a non-square shape the count does not change, so the transposed block overwrites the old
  // one in place. Element (0, 1) of a 2 x 3 matrix sits at index 2; as element (1, 0) of the 3 x 2
  // result it sits at index 1.
  const Matrix transposed = transpose();
  std::copy_n(transposed.data_.get(), count_, data_.get());
  std::swap(rows_, columns_);
}

template <class T>
Matrix<T> Matrix<T>::identity(int n) {
  Matrix result(n, n, T(0));
  for (int i = 0; i < n; ++i) result.at(i, i) = T(1);
  return result;
}

template <class T>
bool Matrix<T>::operator==(const Matrix& other) const {
  // The dimensions are compared first, so std::equal only runs when both blocks have the same
  // count.
  return rows_ == other.rows_ && columns_ == other.columns_ &&
         std::equal(data_.get(), data_.get() + count_, other.data_.get());
}

template <class T>
std::ostream& operator<<(std::ostream& out, const Matrix<T>& matrix) {
  // Rows are abbreviated by forEachShown and each row's columns by printBracketed, both keeping
  // ten items at each end. A matrix of 25 rows prints rows 0 to 9, an ellipsis line, then rows 15
  // to 24.
  if (matrix.size() == 0) return out << "empty matrix";
  out << "matrix (" << matrix.rows() << "x" << matrix.columns() << "):";
  forEachShown(
      matrix.rows(), 10, 10,
      [&](std::int64_t r) {
        out << "\n  ";
        printBracketed(out, matrix.columns(), 10, 10, [&](std::int64_t c) {
          return matrix.at(static_cast<int>(r), static_cast<int>(c));
        });
      },
      [&] { out << "\n   ..."; });
  return out;
}

// These explicit instantiations are what the extern template declarations in matrix.h rely on,
// since the definitions exist only in this file.
template class Matrix<float>;
template class Matrix<double>;
template std::ostream& operator<<(std::ostream&, const Matrix<float>&);
template std::ostream& operator<<(std::ostream&, const Matrix<double>&);
