// Owning vector and matrix handles: the bounds they keep, the raw arrays the library's routines
// take, release on every exit, and moves.
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "numerics_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Defined only when the compiler reports AddressSanitizer; without it, the three helpers below
// return true unconditionally, so every check built on them passes.
#define ZR_HANDLES_TEST_ASAN 1
#endif

namespace {

using numerics_test::ExpectFatal;

// Under ASan a released block is poisoned (it sits in quarantine), a live one is not.
bool Released(const void* p) {
#ifdef ZR_HANDLES_TEST_ASAN
  return __asan_address_is_poisoned(p);
#else
  (void)p;
  // Without the sanitizer a freed block cannot be told from a live one, so the release checks hold
  // trivially.
  return true;
#endif
}
bool Usable(const void* p) {
#ifdef ZR_HANDLES_TEST_ASAN
  return !__asan_address_is_poisoned(p);
#else
  (void)p;
  return true;
#endif
}
// Under ASan the bytes just outside a live block are its redzone; without the sanitizer nothing
// tells them apart, so these checks hold trivially there (as Released's do).
bool Outside(const void* p) {
#ifdef ZR_HANDLES_TEST_ASAN
  return __asan_address_is_poisoned(p);
#else
  (void)p;
  return true;
#endif
}

// Inclusive index bounds for a vector handle; the cases include a single element, a lower bound of
// 0, a negative lower bound and one far from zero, so offset indexing is exercised both ways.
struct HandleVectorBounds {
  long lo, hi;
};
const std::vector<HandleVectorBounds> kHandleVectorBounds = {
    {1, 1}, {1, 9}, {0, 4}, {-3, 2}, {1000, 1003}};

// Builds a handle filled with 7, then writes 1..size through v[i] and reads them back through
// data()[k]. This shows the offset and the contiguous storage agree. For bounds -3..2: size 6,
// v[-3] = 1 sits at data()[0], and v[2] = 6 sits at data()[5]. It then checks the redzones,
// release by assigning an empty handle, release by reset, and a second reset.
template <class T>
void CheckVectorHandle(const HandleVectorBounds& b) {
  numerics::Vector<T> v(b.lo, b.hi, T(7));
  ASSERT_NE(v.get(), nullptr);
  EXPECT_EQ(v.lo(), b.lo);
  EXPECT_EQ(v.hi(), b.hi);
  EXPECT_EQ(v.size(), std::size_t(b.hi - b.lo + 1));
  EXPECT_FALSE(v.empty());
  // get() is the offset pointer, so indexing it with lo must land on the first stored element.
  EXPECT_EQ(v.data(), &v.get()[b.lo]);
  for (long i = b.lo; i <= b.hi; ++i) ASSERT_EQ(v[i], T(7)) << "fill at " << i;
  for (long i = b.lo; i <= b.hi; ++i) v[i] = T(i - b.lo + 1);
  for (std::size_t k = 0; k < v.size(); ++k) ASSERT_EQ(v.data()[k], T(k + 1));
  EXPECT_TRUE(Usable(&v[b.lo]));
  EXPECT_TRUE(Usable(&v[b.hi]));
  // Under ASan, one element before lo and one after hi fall in the redzone, which shows the block
  // covers exactly lo..hi.
  EXPECT_TRUE(Outside(&v[b.lo] - 1));
  EXPECT_TRUE(Outside(&v[b.hi] + 1));
  const T* first = v.data();
  v = numerics::Vector<T>();  // assigning an empty handle releases the array
  EXPECT_TRUE(Released(first));
  EXPECT_EQ(v.get(), nullptr);
  EXPECT_EQ(v.size(), 0u);
  numerics::Vector<T> again(b.lo, b.hi);
  const T* second = again.data();
  again.reset();
  EXPECT_TRUE(Released(second));
  EXPECT_EQ(again.get(), nullptr);
  again.reset();  // an empty handle has nothing to release
}

// The written values run from 1 to size (at most 9), so they fit even the unsigned char handle.
TEST(Handles, VectorsKeepTheirBoundsForEveryElementType) {
  for (const auto& b : kHandleVectorBounds) {
    SCOPED_TRACE(testing::Message() << "bounds " << b.lo << ".." << b.hi);
    CheckVectorHandle<float>(b);
    CheckVectorHandle<double>(b);
    CheckVectorHandle<int>(b);
    CheckVectorHandle<unsigned long>(b);
    CheckVectorHandle<unsigned char>(b);
  }
}

struct HandleMatrixBounds {
  long rl, rh, cl, ch;
};
// Matrix bounds: single cells, a single column, a single row, negative rows, and columns starting
// at 3.
const std::vector<HandleMatrixBounds> kHandleMatrixBounds = {
    {1, 1, 1, 1}, {1, 4, 1, 3}, {0, 3, 0, 5}, {-2, 2, 3, 4}, {1, 6, 1, 1}, {0, 0, 0, 8}};

template <class T>
void CheckMatrixHandle(const HandleMatrixBounds& b) {
  // Same pattern as the vector check, plus a move construction. The element block and the
  // row-pointer array are checked separately for release.
  numerics::Matrix<T> m(b.rl, b.rh, b.cl, b.ch, T(3));
  const long ncol = b.ch - b.cl + 1;
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m.rowLow(), b.rl);
  EXPECT_EQ(m.rowHigh(), b.rh);
  EXPECT_EQ(m.colLow(), b.cl);
  EXPECT_EQ(m.colHigh(), b.ch);
  EXPECT_EQ(m.rows(), std::size_t(b.rh - b.rl + 1));
  EXPECT_EQ(m.cols(), std::size_t(ncol));
  EXPECT_EQ(m.size(), m.rows() * m.cols());
  // data() is the first element of the block, reached through the row pointer for rl at column cl.
  EXPECT_EQ(m.data(), &m.get()[b.rl][b.cl]);
  for (long i = b.rl; i <= b.rh; ++i)
    for (long j = b.cl; j <= b.ch; ++j) ASSERT_EQ(m[i][j], T(3)) << "fill at " << i << "," << j;
  // One row-major block behind the row pointers.
  for (long i = b.rl; i <= b.rh; ++i)
    for (long j = b.cl; j <= b.ch; ++j) m[i][j] = T((i - b.rl) * ncol + (j - b.cl));
  // Each cell holds its row-major position. For bounds [-2..2][3..4], ncol is 2, so m[-1][4] holds
  // 1*2+1 = 3, which must equal data()[3]; this only holds if the rows sit back to back in one
  // block.
  for (std::size_t k = 0; k < m.size(); ++k) ASSERT_EQ(m.data()[k], T(k));
  // Under ASan, the redzones at both ends of the whole block show that the rows share one
  // allocation.
  EXPECT_TRUE(Outside(m.data() - 1));
  EXPECT_TRUE(Outside(m.data() + m.size()));
  const T* first = m.data();
  T** rows = m.get();
  {
    // Move construction hands over the row pointers unchanged. The moved-from handle must report
    // null and size 0, so its destructor frees nothing.
    numerics::Matrix<T> taken(std::move(m));
    EXPECT_EQ(m.get(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(taken.get(), rows);
    EXPECT_EQ(taken.rowLow(), b.rl);
    EXPECT_EQ(taken.colHigh(), b.ch);
    EXPECT_TRUE(Usable(first));
  }
  // Leaving the scope destroys taken. That releases the element block and the row-pointer array,
  // which is where rows[rl] lives.
  EXPECT_TRUE(Released(first));
  EXPECT_TRUE(Released(&rows[b.rl]));
  numerics::Matrix<T> again(b.rl, b.rh, b.cl, b.ch);
  const T* second = again.data();
  again.reset();
  EXPECT_TRUE(Released(second));
  EXPECT_EQ(again.get(), nullptr);
  EXPECT_EQ(again.rows(), 0u);
}

TEST(Handles, MatricesKeepTheirBoundsAndOneRowMajorBlock) {
  for (const auto& b : kHandleMatrixBounds) {
    SCOPED_TRACE(testing::Message()
                 << "bounds [" << b.rl << ".." << b.rh << "][" << b.cl << ".." << b.ch << "]");
    CheckMatrixHandle<float>(b);
    CheckMatrixHandle<double>(b);
    CheckMatrixHandle<int>(b);
  }
}

TEST(Handles, EmptyExtentsAreAllowed) {
  numerics::Vector<double> v(1, 0);
  // An extent of hi = lo - 1 is legal: the handle still holds a non-null pointer but has no
  // elements.
  EXPECT_NE(v.get(), nullptr);
  EXPECT_TRUE(v.empty());
  v.fill(1.0);  // touches nothing
  // noCols keeps its 3 rows with zero columns; a matrix with no rows or no columns counts as
  // empty.
  numerics::Matrix<float> noRows(1, 0, 1, 4), noCols(0, 2, 0, -1);
  EXPECT_EQ(noRows.rows(), 0u);
  EXPECT_EQ(noCols.rows(), 3u);
  EXPECT_EQ(noCols.cols(), 0u);
  EXPECT_TRUE(noRows.empty());
  EXPECT_TRUE(noCols.empty());
  numerics::Matrix<int> none;
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_TRUE(none.empty());
}

// Move assignment must free the target's old block and adopt both the pointer and the bounds of
// the source.
TEST(Handles, MoveAssignmentReleasesTheOldArrayAndTakesTheBounds) {
  numerics::Matrix<double> a(1, 3, 1, 3, 1.0), b(0, 1, 0, 4, 2.0);
  const double* oldA = a.data();
  const double* blockB = b.data();
  a = std::move(b);
  EXPECT_TRUE(Released(oldA));
  EXPECT_EQ(a.data(), blockB);
  EXPECT_EQ(a.rowLow(), 0);
  EXPECT_EQ(a.rowHigh(), 1);
  EXPECT_EQ(a.colHigh(), 4);
  // The fill value 2.0 from b is read using b's bounds, so the bounds moved along with the array.
  EXPECT_EQ(a[1][4], 2.0);
  EXPECT_EQ(b.get(), nullptr);  // NOLINT(bugprone-use-after-move)

  numerics::Vector<int> v(1, 5, 9), w(-2, 0, 4);
  const int* oldV = v.data();
  v = std::move(w);
  EXPECT_TRUE(Released(oldV));
  EXPECT_EQ(v.lo(), -2);
  EXPECT_EQ(v[-2], 4);
  EXPECT_EQ(w.get(), nullptr);  // NOLINT(bugprone-use-after-move)
  // A handle kept in a growing std::vector keeps its array through the moves.
  std::vector<numerics::Vector<float>> many;
  std::vector<const float*> blocks;
  for (int k = 0; k < 20; ++k) {
    many.emplace_back(1, k + 1, float(k));
    blocks.push_back(many.back().data());
  }
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(many[k].data(), blocks[k]);
    EXPECT_EQ(many[k][k + 1], float(k));
  }
}

// A failure half-way through a set of allocations releases what was already made.
TEST(Handles, AThrowHalfWayReleasesWhatWasMade) {
  const double* first = nullptr;
  const float* second = nullptr;
  ExpectFatal(
      [&] {
        numerics::Vector<double> v(1, 100);
        first = v.data();
        numerics::Matrix<float> m(1, 10, 1, 10);
        second = m.data();
        // The column bounds are reversed, so this third allocation throws. Unwinding must destroy
        // v and m, which the released checks on first and second then confirm.
        numerics::Matrix<double> bad(1, 3, 4, 1);
      },
      "allocation failure 2 in matrix()");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(Released(first));
  EXPECT_TRUE(Released(second));
  // An upper bound two below the lower bound gives a negative extent, unlike the empty case 1..0.
  ExpectFatal([] { numerics::Vector<unsigned char> bad(3, 0); }, "allocation failure in cvector()");
  // A row extent of -5 fails at the first allocation, the row pointers, which the failure number 1
  // distinguishes from the column failure 2.
  ExpectFatal([] { numerics::Matrix<int> bad(1, -5, 1, 2); }, "allocation failure 1 in matrix()");
  // 2^44 doubles is 2^47 bytes (128 TiB), so the allocation fails rather than the extent being
  // rejected.
  ExpectFatal([] { numerics::Vector<double> huge(1, 1L << 44); },
              "allocation failure in dvector()");
}

// The raw arrays go to routines shaped for offset indexing: an SVD on 1-based handles rebuilds
// the matrix, and a 0-based product agrees with a naive sum in long double.
TEST(Handles, RawArraysServeTheLibraryRoutines) {
  const int rows = 6, cols = 4;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  numerics::Matrix<double> a0(0, rows - 1, 0, cols - 1);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) a0[i][j] = value(rng);

  numerics::Matrix<float> f0(0, rows - 1, 0, cols - 1), a1(1, rows, 1, cols), v1(1, cols, 1, cols);
  numerics::Vector<float> w1(1, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) f0[i][j] = float(a0[i][j]);
  // Mode 2 copies a 0-based source into a 1-based destination, as the check below confirms cell by
  // cell.
  numerics::copy_matrix(f0.get(), a1.get(), rows, cols, 2);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) ASSERT_EQ(a1[i + 1][j + 1], f0[i][j]);
  numerics::svdcmp(a1.get(), rows, cols, w1.get(), v1.get());
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) {
      long double sum = 0;
      // After the call, a1 is read as U, w1 as the diagonal and v1 as V, so this sum rebuilds
      // (U·diag(w)·Vᵀ)[i][j].
      for (int k = 1; k <= cols; ++k) sum += (long double)a1[i][k] * w1[k] * v1[j][k];
      EXPECT_NEAR(double(sum), f0[i - 1][j - 1], 1e-5) << i << "," << j;
    }

  numerics::Vector<double> x(0, cols - 1), y(0, rows - 1);
  for (int j = 0; j < cols; ++j) x[j] = value(rng);
  numerics::matrix_vector_mult_d(a0.get(), x.get(), y.get(), rows, cols);
  for (int i = 0; i < rows; ++i) {
    long double sum = 0;
    for (int j = 0; j < cols; ++j) sum += (long double)a0[i][j] * x[j];
    // With 4 terms of magnitude below 1, a 1e-15 bound leaves room for only a few double
    // roundings.
    EXPECT_NEAR(y[i], double(sum), 1e-15);
  }
}

}  // namespace
