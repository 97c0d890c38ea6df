// Containers with chosen index bases and the vector-autoregressive statistics of the Granger
// engine. Included by the engine only: the containers and the small block operations are
// templates here; the statistics, fits and simulation are defined and instantiated for float
// in vemra.cpp, so every other unit sees their declarations only.
//
// Conventions, stated once:
//  - Every container keeps a count and a base per dimension; valid indices run from the base
//    to the end (base + count), exclusive. Ranges given as (first, end) are half-open.
//  - A block operation works on the rectangle [r0, r1) x [c0, c1) of its target; an operand
//    given with start (s0, t0) supplies element (s0 + a, t0 + b) for target element
//    (r0 + a, c0 + b). A product runs its inner index over the left operand's columns from
//    its start column to the operand's column end.
//  - All arithmetic is in the element type (float in this system); sums run in a fixed order:
//    short sums in index order, long ones (row means, the detrending slope, the lag sums over
//    the time points every lag covers) as eight interleaved partial sums added in lane order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace vemra {

// One stored row, indexed with its container's column indices.
template <class T>
class RowRef {
 public:
  RowRef(T* first, int columnBase) : first_(first), columnBase_(columnBase) {}
  T& operator[](int j) const { return first_[j - columnBase_]; }
  // The element at the column base; consecutive columns follow it.
  T* data() const { return first_; }

 private:
  T* first_;
  int columnBase_;
};

template <class T>
class Vector {
 public:
  Vector() = default;
  // Elements default-constructed (a float is left unset).
  Vector(int count, int base)
      : count_(count), base_(base), end_(base + count), data_(allocate(count)) {}
  // Every element a copy of value (for a matrix: its shape, bases and contents).
  Vector(int count, int base, const T& value) : Vector(count, base) {
    std::fill_n(data_.get(), count_, value);
  }
  Vector(const Vector& other) : Vector(other.count_, other.base_) {
    std::copy_n(other.data_.get(), count_, data_.get());
  }
  Vector& operator=(const Vector& other) {
    if (this != &other) *this = Vector(other);
    return *this;
  }
  Vector(Vector&&) noexcept = default;
  Vector& operator=(Vector&&) noexcept = default;

  T& operator[](int i) { return data_[i - base_]; }
  const T& operator[](int i) const { return data_[i - base_]; }
  int count() const { return count_; }
  int base() const { return base_; }
  int end() const { return end_; }

 private:
  static std::unique_ptr<T[]> allocate(int count) {
    return count > 0 ? std::unique_ptr<T[]>(new T[static_cast<std::size_t>(count)]) : nullptr;
  }
  int count_ = 0;
  int base_ = 0;
  int end_ = 0;
  std::unique_ptr<T[]> data_;
};

template <class T>
class LTMatrix;

// Rows x columns, stored row by row in one block.
template <class T>
class Matrix {
 public:
  Matrix() = default;
  // Elements unset.
  Matrix(int rows, int columns, int rowBase, int columnBase)
      : rows_(rows),
        columns_(columns),
        rowBase_(rowBase),
        columnBase_(columnBase),
        rowEnd_(rowBase + rows),
        columnEnd_(columnBase + columns),
        owned_(rows > 0 && columns > 0) {
    if (owned_)
      data_.reset(new T[static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)]);
  }
  Matrix(int rows, int columns, int rowBase, int columnBase, const T& value)
      : Matrix(rows, columns, rowBase, columnBase) {
    std::fill_n(data_.get(), size(), value);
  }
  Matrix(const Matrix& other)
      : Matrix(other.rows_, other.columns_, other.rowBase_, other.columnBase_) {
    std::copy_n(other.data_.get(), size(), data_.get());
  }
  Matrix& operator=(const Matrix& other) {
    if (this == &other) return *this;
    if (rows_ == other.rows_ && columns_ == other.columns_) {
      // Same shape: reuse the block (a prototype copied into a container does this).
      rowBase_ = other.rowBase_;
      columnBase_ = other.columnBase_;
      rowEnd_ = other.rowEnd_;
      columnEnd_ = other.columnEnd_;
      std::copy_n(other.data_.get(), size(), data_.get());
      return *this;
    }
    return *this = Matrix(other);
  }
  Matrix(Matrix&&) noexcept = default;
  Matrix& operator=(Matrix&&) noexcept = default;

  RowRef<T> operator[](int i) { return {rowStart(i), columnBase_}; }
  RowRef<const T> operator[](int i) const { return {rowStart(i), columnBase_}; }

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int rowBase() const { return rowBase_; }
  int columnBase() const { return columnBase_; }
  int rowEnd() const { return rowEnd_; }
  int columnEnd() const { return columnEnd_; }
  bool owned() const { return owned_; }

  void setZero() { std::fill_n(data_.get(), size(), T(0)); }
  // Zero, with 1 at (row base + k, column base + k) for k < min(rows, columns).
  void setIdentity();
  // This matrix becomes M·B (B square, columns x columns); W is scratch of this shape.
  void backMultiply(const Matrix& B, Matrix& W);
  // This matrix becomes M·L, or M·Lᵀ, for a lower-triangular L.
  void backMultiply(const LTMatrix<T>& L, Matrix& W);
  void backMultiplyT(const LTMatrix<T>& L, Matrix& W);
  // Copies src's block starting at (s0, t0) over this whole matrix; assignT copies it
  // transposed (element (a, b) here from (s0 + b, t0 + a) there).
  void assign(const Matrix& src, int s0, int t0);
  void assignT(const Matrix& src, int s0, int t0);

 private:
  // This matrix becomes M·right through the scratch W, with the product operation Op.
  template <class Op, class Right>
  void backMultiplyBy(const Right& right, Matrix& W);
  std::size_t size() const {
    return owned_ ? static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_) : 0;
  }
  T* rowStart(int i) const {
    return data_.get() + static_cast<std::ptrdiff_t>(i - rowBase_) * columns_;
  }

  int rows_ = 0;
  int columns_ = 0;
  int rowBase_ = 0;
  int columnBase_ = 0;
  int rowEnd_ = 0;
  int columnEnd_ = 0;
  bool owned_ = false;
  std::unique_ptr<T[]> data_;
};

// Lower-triangular storage: row k of the range (0-based) holds k + 1 elements, columns
// column base .. column base + k, all n(n+1)/2 of them in one block.
template <class T>
class LTData {
 public:
  LTData() = default;
  LTData(int n, int rowBase, int columnBase)
      : n_(n), rowBase_(rowBase), columnBase_(columnBase), rowEnd_(rowBase + n) {
    if (n_ > 0) data_.reset(new T[size()]);
  }
  LTData(int n, int rowBase, int columnBase, const T& value) : LTData(n, rowBase, columnBase) {
    std::fill_n(data_.get(), size(), value);
  }
  LTData(const LTData& other) : LTData(other.n_, other.rowBase_, other.columnBase_) {
    std::copy_n(other.data_.get(), size(), data_.get());
  }
  LTData& operator=(const LTData& other) {
    if (this != &other) *this = LTData(other);
    return *this;
  }
  LTData(LTData&&) noexcept = default;
  LTData& operator=(LTData&&) noexcept = default;

  RowRef<T> operator[](int i) { return {rowStart(i), columnBase_}; }
  RowRef<const T> operator[](int i) const { return {rowStart(i), columnBase_}; }
  int count() const { return n_; }
  int rowBase() const { return rowBase_; }
  int columnBase() const { return columnBase_; }
  int rowEnd() const { return rowEnd_; }

 private:
  std::size_t size() const {
    return n_ > 0 ? static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_ + 1) / 2 : 0;
  }
  T* rowStart(int i) const {
    const std::size_t k = static_cast<std::size_t>(i - rowBase_);
    return data_.get() + k * (k + 1) / 2;
  }

  int n_ = 0;
  int rowBase_ = 0;
  int columnBase_ = 0;
  int rowEnd_ = 0;
  std::unique_ptr<T[]> data_;
};

// Element (i, j) exists for row base <= i < row end and
// column base <= j <= column base + (i - row base).
template <class T>
class LTMatrix {
 public:
  LTMatrix() = default;
  LTMatrix(int n, int rowBase, int columnBase)
      : n_(n),
        rowBase_(rowBase),
        columnBase_(columnBase),
        rowEnd_(rowBase + n),
        data_(n, rowBase, columnBase) {}
  LTMatrix(int n, int rowBase, int columnBase, const T& value)
      : n_(n),
        rowBase_(rowBase),
        columnBase_(columnBase),
        rowEnd_(rowBase + n),
        data_(n, rowBase, columnBase, value) {}

  RowRef<T> operator[](int i) { return data_[i]; }
  RowRef<const T> operator[](int i) const { return data_[i]; }
  int count() const { return n_; }
  int rowBase() const { return rowBase_; }
  int columnBase() const { return columnBase_; }
  int rowEnd() const { return rowEnd_; }

 private:
  int n_ = 0;
  int rowBase_ = 0;
  int columnBase_ = 0;
  int rowEnd_ = 0;
  LTData<T> data_;
};

// ---- Sub-block operations --------------------------------------------------------------

struct opmmat_gen {};         // target op= B
struct opmmult_gen {};        // target op= A·B
struct opmmult_genrhsT {};    // target op= A·Bᵀ
struct opmmult_gengenlt {};   // target op= A·L, L lower-triangular
struct opmmult_gengenltT {};  // target op= A·Lᵀ, L lower-triangular

struct opasg_asg_traits {
  template <class T>
  static void apply(T& a, const T& b) {
    a = b;
  }
};
struct opasg_add_traits {
  template <class T>
  static void apply(T& a, const T& b) {
    a += b;
  }
};
struct opasg_sub_traits {
  template <class T>
  static void apply(T& a, const T& b) {
    a -= b;
  }
};

template <class Op, class Asg, class MA, class MB>
void opasgMat(MA& A, int r0, int r1, int c0, int c1, const MB& B, int s0, int t0) {
  static_assert(std::is_same_v<Op, opmmat_gen>, "opasgMat takes opmmat_gen");
  for (int a = 0; a < r1 - r0; ++a) {
    auto target = A[r0 + a];
    auto source = B[s0 + a];
    for (int b = 0; b < c1 - c0; ++b) Asg::apply(target[c0 + b], source[t0 + b]);
  }
}

// The inner index k runs over A's columns a1 .. A.columnEnd() - 1. A triangular right
// operand is read only on or below its diagonal, judged by offsets from its own bases.
template <class Op, class Asg, class MC, class MA, class MB>
void opasgMatMult(MC& C, int r0, int r1, int c0, int c1, const MA& A, int a0, int a1, const MB& B,
                  int b0, int b1) {
  const int inner = A.columnEnd() - a1;
  for (int a = 0; a < r1 - r0; ++a) {
    auto target = C[r0 + a];
    auto left = A[a0 + a];
    for (int b = 0; b < c1 - c0; ++b) {
      auto sum = decltype(+left[a1]){0};
      if constexpr (std::is_same_v<Op, opmmult_gen>) {
        for (int k = 0; k < inner; ++k) sum += left[a1 + k] * B[b0 + k][b1 + b];
      } else if constexpr (std::is_same_v<Op, opmmult_genrhsT>) {
        auto right = B[b0 + b];
        for (int k = 0; k < inner; ++k) sum += left[a1 + k] * right[b1 + k];
      } else if constexpr (std::is_same_v<Op, opmmult_gengenlt>) {
        // L[b0 + k][b1 + b] with row offset >= column offset.
        const int first = std::max(0, (b1 + b - B.columnBase()) - (b0 - B.rowBase()));
        for (int k = first; k < inner; ++k) sum += left[a1 + k] * B[b0 + k][b1 + b];
      } else {
        static_assert(std::is_same_v<Op, opmmult_gengenltT>, "unknown product");
        // L[b0 + b][b1 + k] with column offset <= row offset.
        const int last = std::min(inner - 1, (b0 + b - B.rowBase()) - (b1 - B.columnBase()));
        auto right = B[b0 + b];
        for (int k = 0; k <= last; ++k) sum += left[a1 + k] * right[b1 + k];
      }
      Asg::apply(target[c0 + b], sum);
    }
  }
}

template <class T>
void Matrix<T>::setIdentity() {
  setZero();
  for (int k = 0; k < std::min(rows_, columns_); ++k) (*this)[rowBase_ + k][columnBase_ + k] = T(1);
}

template <class T>
template <class Op, class Right>
void Matrix<T>::backMultiplyBy(const Right& right, Matrix& W) {
  W.setZero();
  opasgMatMult<Op, opasg_add_traits>(W, W.rowBase_, W.rowBase_ + rows_, W.columnBase_,
                                     W.columnBase_ + columns_, *this, rowBase_, columnBase_, right,
                                     right.rowBase(), right.columnBase());
  opasgMat<opmmat_gen, opasg_asg_traits>(*this, rowBase_, rowEnd_, columnBase_, columnEnd_, W,
                                         W.rowBase_, W.columnBase_);
}

template <class T>
void Matrix<T>::backMultiply(const Matrix& B, Matrix& W) {
  backMultiplyBy<opmmult_gen>(B, W);
}

template <class T>
void Matrix<T>::backMultiply(const LTMatrix<T>& L, Matrix& W) {
  backMultiplyBy<opmmult_gengenlt>(L, W);
}

template <class T>
void Matrix<T>::backMultiplyT(const LTMatrix<T>& L, Matrix& W) {
  backMultiplyBy<opmmult_gengenltT>(L, W);
}

template <class T>
void Matrix<T>::assign(const Matrix& src, int s0, int t0) {
  opasgMat<opmmat_gen, opasg_asg_traits>(*this, rowBase_, rowEnd_, columnBase_, columnEnd_, src, s0,
                                         t0);
}

template <class T>
void Matrix<T>::assignT(const Matrix& src, int s0, int t0) {
  for (int a = 0; a < rows_; ++a)
    for (int b = 0; b < columns_; ++b) (*this)[rowBase_ + a][columnBase_ + b] = src[s0 + b][t0 + a];
}

// ---- Averaged lag statistics and fit workspaces -----------------------------------------

// Lag statistics of n series for model order p. Beta[k] (k = 0..p) accumulates
// (1/N) Σ x(t) x(t-k)ᵀ, Gamma[i][j] (1 <= j <= i <= p) accumulates (1/N) Σ x(t-i) x(t-j)ᵀ;
// C holds one segment's lag sums. Every n x n matrix has bases 0, 0 and starts at zero.
template <class T>
class FosAvg {
 public:
  FosAvg(int n, int p)
      : n(n),
        p(p),
        C(p + 1, 0, Matrix<T>(n, n, 0, 0, T(0))),
        Beta(p + 1, 0, Matrix<T>(n, n, 0, 0, T(0))),
        Gamma(p, 1, 1, Matrix<T>(n, n, 0, 0, T(0))),
        W(n, n, 0, 0, T(0)),
        W2(n, n, 0, 0, T(0)) {}

  // Zeroes the block [r0, r1) x [c0, c1) of W, W2, every C[k], Beta[k] and Gamma block.
  void setZero(int r0, int r1, int c0, int c1);
  // Multiplies that block of every Beta[k] and every Gamma block by f.
  void scaleBetaGamma(int r0, int r1, int c0, int c1, T f);

  int n;
  int p;
  Vector<Matrix<T>> C;
  Vector<Matrix<T>> Beta;
  LTMatrix<Matrix<T>> Gamma;
  Matrix<T> W;
  Matrix<T> W2;
};

// Workspace and result of one VAR(p) fit of n series: OB = Beta R⁻ᵀ (base 1), OL[i] the
// inverse of R's diagonal block i (base 1), OG the blocks of R below its diagonal (rows
// 2..p, columns 1..i-1), Sigma the residual covariance. All start at zero.
template <class T>
class FosOrth {
 public:
  FosOrth(int n, int p)
      : n(n),
        p(p),
        OB(p, 1, Matrix<T>(n, n, 0, 0, T(0))),
        OL(p, 1, LTMatrix<T>(n, 0, 0, T(0))),
        OG(std::max(p - 1, 0), 2, 1, Matrix<T>(n, n, 0, 0, T(0))),
        W(n, n, 0, 0, T(0)),
        W2(n, n, 0, 0, T(0)),
        L(n, 0, 0, T(0)),
        Sigma(n, n, 0, 0, T(0)),
        Work(p, 1, Matrix<T>(n, n, 0, 0, T(0))) {}

  int n;
  int p;
  Vector<Matrix<T>> OB;
  Vector<LTMatrix<T>> OL;
  LTMatrix<Matrix<T>> OG;
  Matrix<T> W;
  Matrix<T> W2;  // spare n x n scratch; the fit itself does not use it
  LTMatrix<T> L;
  Matrix<T> Sigma;
  Vector<Matrix<T>> Work;
};

// ---- Row statistics and detrending ------------------------------------------------------

struct corct_none {};  // no correction term
struct accum_sum {};   // plain sum
struct scale_Nbe {};   // divided by the number of columns

// out[o + (i - r0)] = (Σ M[i][c], c in [c0, c1)) / (c1 - c0) for i in [r0, r1).
template <class Corct, class Accum, class Scale, class T>
void corctAccumRows(const Matrix<T>& M, int r0, int r1, int c0, int c1, Vector<T>& out, int o);

// Scratch of dtrendRowsToRes, grown as needed and reused between calls.
template <class T>
struct DtrendScratch {
  Vector<T> means;
  Vector<T> axis;  // the centred time axis of a segment of axisLength values
  int axisLength = -1;
  T axisSquares = 0;  // the sum of its squares, in index order
};

// Removes mean and least-squares line from every row segment X[i][c0 .. c1-1], i in [r0, r1),
// writing the residuals to R from row q0, column t0. R may be X itself only at the same place.
// A segment of one value leaves 0 (its mean removed; it has no slope).
template <class T>
void dtrendRowsToRes(const Matrix<T>& X, int r0, int r1, int c0, int c1, Matrix<T>& R, int q0,
                     int t0);
// The same with caller scratch: identical results, no allocation once the scratch is large enough.
template <class T>
void dtrendRowsToRes(const Matrix<T>& X, int r0, int r1, int c0, int c1, Matrix<T>& R, int q0,
                     int t0, DtrendScratch<T>& scratch);

// ---- Lag statistics -----------------------------------------------------------------------

// W[w0 + (a - r0)][w1 + (b - s0)] = Σ_{t in [t0, t1)} X[a][t] · Y[b][u0 + (t - t0)].
template <class T>
void xcorrRows(const Matrix<T>& X, int r0, int r1, int t0, int t1, const Matrix<T>& Y, int s0,
               int s1, int u0, Matrix<T>& W, int w0, int w1);

// C[k] at (c0, c1) = the sums of xcorrRows with X's start t0 + k, for k = 0..p; those over
// the time points every lag covers are added in lanes, so they agree with xcorrRows within the
// rounding of a float sum.
template <class T>
void xcorr_CseriesP(const Matrix<T>& X, int r0, int r1, int t0, int t1, const Matrix<T>& Y, int s0,
                    int s1, int u0, Vector<Matrix<T>>& C, int c0, int c1, int p);

// Adds one segment's averaged statistics to Beta and Gamma from its lag sums C (computed by
// xcorr_CseriesP over the same segment). With X = Y and u0 = t0, N = t1 - t0:
//   Beta[k] += (1/N) Σ_{t in [t0+k, t1)} x(t) x(t-k)ᵀ,
//   Gamma[i][j] += (1/N) Σ_{t in [t0+i, t1)} x(t-i) x(t-j)ᵀ.
// Each Gamma block is the transposed lag sum minus a short edge sum. The row blocks of X and
// Y must have the same size.
template <class T>
void accum_CactavgsP(const Matrix<T>& X, int r0, int r1, int t0, int t1, const Matrix<T>& Y, int s0,
                     int s1, int u0, const Vector<Matrix<T>>& C, int c0, int c1,
                     Vector<Matrix<T>>& Beta, int b0, int b1, LTMatrix<Matrix<T>>& Gamma, int g0,
                     int g1, int p, Matrix<T>& W, int w0, int w1, Matrix<T>& W2, int e0, int e1);

// xcorr_CseriesP followed by accum_CactavgsP.
template <class T>
void accum_actavgs(const Matrix<T>& X, int r0, int r1, int t0, int t1, const Matrix<T>& Y, int s0,
                   int s1, int u0, Vector<Matrix<T>>& C, int c0, int c1, Vector<Matrix<T>>& Beta,
                   int b0, int b1, LTMatrix<Matrix<T>>& Gamma, int g0, int g1, int p, Matrix<T>& W,
                   int w0, int w1, Matrix<T>& W2, int e0, int e1);
// The same with the start indices of C[0], Beta[0], the first Gamma block, W and W2.
template <class T>
void accum_actavgs(const Matrix<T>& X, int r0, int r1, int t0, int t1, const Matrix<T>& Y, int s0,
                   int s1, int u0, Vector<Matrix<T>>& C, Vector<Matrix<T>>& Beta,
                   LTMatrix<Matrix<T>>& Gamma, int p, Matrix<T>& W, Matrix<T>& W2);

// ---- Fitting ------------------------------------------------------------------------------

// Cholesky factor of the symmetric block of M with rows [lo, hi) (column = row + column base -
// row base), reading only elements on or above the diagonal; L is written from its own bases.
// Fails unless every pivot is positive and finite, so NaN or infinite input never passes.
template <class T>
bool cholDcmpP(const Matrix<T>& M, int lo, int hi, LTMatrix<T>& L);
// det = (product of the factor's diagonal)² over the rows factored.
template <class T>
bool detPosDefP(const Matrix<T>& M, int lo, int hi, LTMatrix<T>& L, T& det);
template <class T>
bool detPosDef(const Matrix<T>& M, LTMatrix<T>& L, T& det);
template <class T>
void invLT(const LTMatrix<T>& L, LTMatrix<T>& Linv);

// VAR(p) fit by block orthogonalisation: Gamma = R Rᵀ block by block, OB = Beta R⁻ᵀ. Beta and
// Gamma are read from the given start indices, n from the size of W. False when a diagonal
// block is not positive definite.
template <class T>
bool mfosP(const Vector<Matrix<T>>& Beta, int b0, int b1, const LTMatrix<Matrix<T>>& Gamma, int g0,
           int g1, int p, Vector<Matrix<T>>& OB, Vector<LTMatrix<T>>& OL, LTMatrix<Matrix<T>>& OG,
           Matrix<T>& W, LTMatrix<T>& L);
template <class T>
bool mfos(const Vector<Matrix<T>>& Beta, const LTMatrix<Matrix<T>>& Gamma, int p,
          Vector<Matrix<T>>& OB, Vector<LTMatrix<T>>& OL, LTMatrix<Matrix<T>>& OG, Matrix<T>& W,
          LTMatrix<T>& L);

// Sigma = Beta[0] (block at b0, b1) - Σ_i OB[i] OB[i]ᵀ.
template <class T>
void varEP(const Vector<Matrix<T>>& Beta, int b0, int b1, const Vector<Matrix<T>>& OB, int p,
           Matrix<T>& Sigma, Vector<Matrix<T>>& Work);
// A[i] = (OB R⁻¹)[i], i = 1..p, written at A[i]'s own bases: x(t) = Σ A[i] x(t-i) + e(t).
template <class T>
void varA(const Vector<Matrix<T>>& OB, const Vector<LTMatrix<T>>& OL, const LTMatrix<Matrix<T>>& OG,
          int p, Vector<Matrix<T>>& A, Vector<Matrix<T>>& Work, Matrix<T>& W1, Matrix<T>& W2);

// ---- Random numbers and simulation ---------------------------------------------------------

// The generator of every random draw of the Granger engine: the 32-bit Mersenne Twister of
// the C++ library (the same sequence on every platform), of which rand31() returns the top
// 31 bits, uniform over 0 .. 2³¹ - 1. Process-wide state, not re-entrant.
void seedRand31(unsigned seed);
int rand31();

// Standard normal deviates over [r0, r1) x [c0, c1), by the polar method in pairs along each
// row; the generator is first seeded with seed + seedClock (mod 2³²), the clock the module
// read once for its run.
template <class T>
void randn(Matrix<T>& M, int r0, int r1, int c0, int c1, int seed, long seedClock);

// Simulates x(t) = Σ_{k=1..p} A[k] x(t-k) + e(t), Cov(e) = Sigma, into M (one row per series,
// one column per time point; A[1..p] and Sigma addressed with M's row indices). The first p
// columns are coloured noise. False, with M unchanged, when Sigma is not positive definite or
// A or Sigma do not cover M's rows.
template <class T>
bool varsim(Matrix<T>& M, const Vector<Matrix<T>>& A, const Matrix<T>& Sigma, int seed,
            long seedClock);

// ---- Geweke measures -------------------------------------------------------------------------

// From the statistics of two series (indices ix and iy): the full VAR fit and the two
// restricted fits, then Fx2y = ln(|Σ_y restricted| / Σ_yy), Fy2x = ln(|Σ_x restricted| /
// Σ_xx), Fxy = ln(Σ_xx Σ_yy / det Σ). False when a fit or a determinant fails or a measure
// is not finite.
template <class T>
bool gewekeX2Y(const FosAvg<T>& stats, int ix, int iy, FosOrth<T>& full, FosOrth<T>& restrictedX,
               FosOrth<T>& restrictedY, T& Fx2y, T& Fy2x, T& Fxy);

}  // namespace vemra
