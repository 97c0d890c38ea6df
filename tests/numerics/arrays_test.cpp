// Offset-indexed arrays: layout, release with the allocation's lower bounds, and rejection of
// bad bounds, overflowing sizes and exhausted memory through nrerror.
#include <climits>
#include <cstdint>
#include <vector>

#include "numerics_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Defined only when the compiler sets __SANITIZE_ADDRESS__, so the poisoning checks below run only
// in AddressSanitizer builds.
#define ZR_TEST_HAVE_ASAN 1
#endif

namespace {

using numerics_test::ExpectFatal;
using numerics_test::float_vector;
using numerics_test::free_float_vector;

// Inclusive index range lo..hi; the vector holds hi - lo + 1 elements.
struct Bounds {
  long lo;
  long hi;
};
// Cases cover a single element, a zero and a negative lower bound, and a large offset; {-3, 4},
// for instance, gives eight elements indexed -3..4.
const std::vector<Bounds> kVectorBounds = {{1, 1}, {1, 7}, {0, 6}, {-3, 4}, {5, 5}, {1000, 1010}};

// Every element lo..hi is usable; under ASan the neighbours on either side are not.
template <class T>
void CheckVector(T* v, long lo, long hi) {
  // Every element gets a distinct value (1, 2, ...), and all are read back only after all are
  // written, so overlapping elements would show up as a mismatch.
  for (long i = lo; i <= hi; ++i) v[i] = static_cast<T>(i - lo + 1);
  for (long i = lo; i <= hi; ++i) ASSERT_EQ(v[i], static_cast<T>(i - lo + 1));
  // Pointer distance equal to hi - lo shows the elements are contiguous and in index order, e.g. 7
  // for {-3, 4}.
  EXPECT_EQ(&v[hi] - &v[lo], hi - lo);
#ifdef ZR_TEST_HAVE_ASAN
  // Poisoned bytes just before lo and just after hi show the allocation is sized to the bounds
  // exactly, with no slack.
  EXPECT_TRUE(__asan_address_is_poisoned(&v[lo] - 1));
  EXPECT_TRUE(__asan_address_is_poisoned(&v[hi] + 1));
#endif
}

TEST(Arrays, VectorsSpanExactlyTheirBounds) {
  for (const auto& b : kVectorBounds) {
    SCOPED_TRACE(testing::Message() << "bounds " << b.lo << ".." << b.hi);
    float* f = float_vector(b.lo, b.hi);
    CheckVector(f, b.lo, b.hi);
    free_float_vector(f, b.lo, b.hi);
    double* d = numerics::dvector(b.lo, b.hi);
    CheckVector(d, b.lo, b.hi);
    numerics::free_dvector(d, b.lo, -12345);  // the upper bound is not read
    int* i = numerics::ivector(b.lo, b.hi);
    CheckVector(i, b.lo, b.hi);
    numerics::free_ivector(i, b.lo, b.hi);
    unsigned long* l = numerics::lvector(b.lo, b.hi);
    CheckVector(l, b.lo, b.hi);
    numerics::free_lvector(l, b.lo, b.hi);
    unsigned char* c = numerics::cvector(b.lo, b.hi);
    CheckVector(c, b.lo, b.hi);
    numerics::free_cvector(c, b.lo, b.hi);
  }
}

// Bounds 1..0 mean zero elements; the allocation must still return a non-null pointer that the
// matching free accepts.
TEST(Arrays, EmptyVectorIsAllowedAndReleased) {
  double* d = numerics::dvector(1, 0);
  ASSERT_NE(d, nullptr);
  numerics::free_dvector(d, 1, 0);
}

// Inclusive row range rl..rh and column range cl..ch.
struct MatrixBounds {
  long rl, rh, cl, ch;
};
// Includes a single-column and a single-row shape and a negative first row.
const std::vector<MatrixBounds> kMatrixBounds = {{1, 1, 1, 1},  {1, 4, 1, 3}, {0, 3, 0, 5},
                                                 {-2, 2, 3, 4}, {1, 5, 1, 1}, {1, 1, 1, 9}};

// One contiguous row-major block: the element after m[i][ch] is m[i+1][cl].
template <class T>
void CheckMatrix(T** m, const MatrixBounds& b) {
  // Columns per row, e.g. 2 for {-2, 2, 3, 4}.
  const long ncol = b.ch - b.cl + 1;
  for (long i = b.rl; i <= b.rh; ++i)
    for (long j = b.cl; j <= b.ch; ++j) m[i][j] = static_cast<T>((i - b.rl) * ncol + (j - b.cl));
  const T* first = &m[b.rl][b.cl];
  // Reading the whole block through one plain pointer from m[rl][cl] gives 0, 1, 2, ... only if
  // the rows lie back to back in row-major order.
  for (long k = 0; k < (b.rh - b.rl + 1) * ncol; ++k) ASSERT_EQ(first[k], static_cast<T>(k));
  // Row boundaries: the last element of each row is directly followed by the first element of the
  // next row.
  for (long i = b.rl; i < b.rh; ++i) EXPECT_EQ(&m[i][b.ch] + 1, &m[i + 1][b.cl]);
#ifdef ZR_TEST_HAVE_ASAN
  // Only the end of the block is checked; the byte after the last element must be poisoned.
  EXPECT_TRUE(__asan_address_is_poisoned(&m[b.rh][b.ch] + 1));
#endif
}

TEST(Arrays, MatricesAreOneRowMajorBlock) {
  for (const auto& b : kMatrixBounds) {
    SCOPED_TRACE(testing::Message()
                 << "[" << b.rl << ".." << b.rh << "][" << b.cl << ".." << b.ch << "]");
    float** f = numerics::matrix(b.rl, b.rh, b.cl, b.ch);
    CheckMatrix(f, b);
    numerics::free_matrix(f, b.rl, 999, b.cl, -999);  // only the lower bounds are read
    double** d = numerics::dmatrix(b.rl, b.rh, b.cl, b.ch);
    CheckMatrix(d, b);
    numerics::free_dmatrix(d, b.rl, b.rh, b.cl, b.ch);
    int** i = numerics::imatrix(b.rl, b.rh, b.cl, b.ch);
    CheckMatrix(i, b);
    numerics::free_imatrix(i, b.rl, b.rh, b.cl, b.ch);
  }
}

// Rows 2 and 3 are swapped before release, so the test passes only if free_matrix can release the
// block without relying on the pointers of rows after the first.
TEST(Arrays, MatrixReleaseToleratesRearrangedLaterRows) {
  float** m = numerics::matrix(1, 3, 1, 2);
  std::swap(m[2], m[3]);
  numerics::free_matrix(m, 1, 3, 1, 2);
}

TEST(Arrays, ThreeDimensionalArraysAreOneBlockLastIndexFastest) {
  struct Case {
    long rl, rh, cl, ch, dl, dh;
  };
  const std::vector<Case> cases = {
      {1, 2, 1, 3, 1, 4}, {1, 1, 1, 1, 1, 1}, {0, 2, 0, 1, 0, 5}, {-1, 1, 2, 4, 1, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rl << ".." << c.rh << " " << c.cl << ".." << c.ch << " "
                                    << c.dl << ".." << c.dh);
    // Extents per dimension; for {1, 2, 1, 3, 1, 4} these are 2, 3 and 4, so the block holds 24
    // elements and the last sits at offset 23.
    const long nrow = c.rh - c.rl + 1, ncol = c.ch - c.cl + 1, ndep = c.dh - c.dl + 1;
    float*** t = numerics::f3tensor(c.rl, c.rh, c.cl, c.ch, c.dl, c.dh);
    unsigned char*** u = numerics::c3tensor(c.rl, c.rh, c.cl, c.ch, c.dl, c.dh);
    EXPECT_EQ(&t[c.rh][c.ch][c.dh], &t[c.rl][c.cl][c.dl] + nrow * ncol * ndep - 1);
    EXPECT_EQ(&u[c.rh][c.ch][c.dh], &u[c.rl][c.cl][c.dl] + nrow * ncol * ndep - 1);
    for (long i = c.rl; i <= c.rh; ++i)
      for (long j = c.cl; j <= c.ch; ++j)
        for (long k = c.dl; k <= c.dh; ++k) {
          // Row-major offset with the depth index fastest; in the first case [2][3][4] gives ((1 *
          // 3) + 2) * 4 + 3 = 23.
          const long flat = ((i - c.rl) * ncol + (j - c.cl)) * ndep + (k - c.dl);
          ASSERT_EQ(&t[i][j][k], &t[c.rl][c.cl][c.dl] + flat);
          ASSERT_EQ(&u[i][j][k], &u[c.rl][c.cl][c.dl] + flat);
          t[i][j][k] = static_cast<float>(flat);
        }
    // Upper bounds passed as 0: release is given only the lower bounds it needs.
    numerics::free_f3tensor(t, c.rl, 0, c.cl, 0, c.dl, 0);
    numerics::free_c3tensor(u, c.rl, c.rh, c.cl, c.ch, c.dl, c.dh);
  }
}

TEST(Arrays, ConvertMatrixViewsCallerStorage) {
  float block[6] = {1, 2, 3, 4, 5, 6};
  // Views the six caller floats as rows 1..2 by columns 0..2, so m[i][j] is block[(i - 1) * 3 +
  // j]; m[2][2] is block[5].
  float** m = numerics::convert_matrix(block, 1, 2, 0, 2);
  EXPECT_EQ(&m[1][0], &block[0]);
  EXPECT_EQ(&m[2][2], &block[5]);
  // m[2][1] is block[(2 - 1) * 3 + 1], i.e. block[4], so the write must appear in the caller's
  // array.
  m[2][1] = 50;
  EXPECT_EQ(block[4], 50);
  numerics::free_convert_matrix(m, 1, 2, 0, 2);
  EXPECT_EQ(block[0], 1);  // the storage stays the caller's
}

TEST(Arrays, SubmatrixReindexesParentWithoutCopying) {
  float** parent = numerics::matrix(1, 6, 1, 4);
  for (long i = 1; i <= 6; ++i)
    for (long j = 1; j <= 4; ++j) parent[i][j] = static_cast<float>(10 * i + j);
  // Rows 3..5 and columns 2..4 of the parent, renumbered to start at 1; since parent[i][j] = 10i +
  // j, sub[1][1] is parent[3][2] = 32 and sub[3][3] is parent[5][4] = 54.
  float** sub = numerics::submatrix(parent, 3, 5, 2, 4, 1, 1);
  EXPECT_EQ(sub[1][1], 32);
  EXPECT_EQ(sub[3][3], 54);
  // Same address, not an equal value: the submatrix aliases the parent's storage.
  EXPECT_EQ(&sub[2][1], &parent[4][2]);
  numerics::free_submatrix(sub, 1, 3, 1, 3);
  // Releasing the submatrix leaves the parent's data and allocation intact.
  EXPECT_EQ(parent[3][2], 32);
  numerics::free_matrix(parent, 1, 6, 1, 4);
}

TEST(Arrays, BadBoundsAndOverflowingSizesAreRejected) {
  // An empty range is hi = lo - 1; an upper bound below that, as in 5..2 (count -2), is fatal.
  // float_vector reports as vector().
  ExpectFatal([] { numerics::dvector(5, 2); }, "allocation failure in dvector()");
  ExpectFatal([] { float_vector(1, -1); }, "allocation failure in vector()");
  // Element count LONG_MAX - LONG_MIN + 1 cannot be represented in a long.
  ExpectFatal([] { numerics::ivector(LONG_MIN, LONG_MAX); }, "allocation failure in ivector()");
  // LONG_MAX / 4 + 1 unsigned longs need more than LONG_MAX bytes when unsigned long is eight
  // bytes.
  ExpectFatal([] { numerics::lvector(0, LONG_MAX / 4); }, "allocation failure in lvector()");
  ExpectFatal([] { numerics::cvector(3, 0); }, "allocation failure in cvector()");
  // A negative row count fails at the row-pointer block (failure 1); dmatrix's bad columns (4..1)
  // fail at the data block (failure 2) and are reported under matrix().
  ExpectFatal([] { numerics::matrix(1, 0 - 2, 1, 3); }, "allocation failure 1 in matrix()");
  ExpectFatal([] { numerics::dmatrix(1, 3, 4, 1); }, "allocation failure 2 in matrix()");
  // Row and column counts that are fine alone but whose product overflows.
  ExpectFatal([] { numerics::imatrix(1, 2, 1, LONG_MAX / 2); }, "allocation failure 2 in matrix()");
  // Rows times columns times depth, 3 * 2 * (LONG_MAX / 4), overflows and is reported as failure
  // 3.
  ExpectFatal([] { numerics::f3tensor(1, 3, 1, 2, 1, LONG_MAX / 4); },
              "allocation failure 3 in f3tensor()");
  // Three rows of LONG_MAX / 2 column pointers overflow at the second block; the negative depth
  // below is rejected at the third.
  ExpectFatal([] { numerics::c3tensor(1, 3, 1, LONG_MAX / 2, 1, 1); },
              "allocation failure 2 in c3tensor()");
  ExpectFatal([] { numerics::c3tensor(1, 2, 1, 2, 1, -5); }, "allocation failure 3 in c3tensor()");
  // Rows 2..0 are rejected before the null base pointer is used.
  ExpectFatal([] { numerics::convert_matrix(nullptr, 2, 0, 1, 1); },
              "allocation failure in convert_matrix()");
}

TEST(Arrays, ExhaustedMemoryReportsTheFailedBlock) {
  // 2^47-byte data blocks: the row pointers fit, the data cannot fit even in the address
  // space, whatever the system's overcommit policy.
  ExpectFatal([] { numerics::matrix(1, 1L << 22, 1, 1L << 23); },
              "allocation failure 2 in matrix()");
  // 2^22 by 2^22 doubles are 2^44 * 8 = 2^47 bytes; the float and int cases have 2^45 four-byte
  // elements, also 2^47 bytes.
  ExpectFatal([] { numerics::dmatrix(0, (1L << 22) - 1, 0, (1L << 22) - 1); },
              "allocation failure 2 in matrix()");
  ExpectFatal([] { numerics::imatrix(1, 1L << 22, 1, 1L << 23); },
              "allocation failure 2 in matrix()");
  // 2^44 + 1 doubles, just over 2^47 bytes.
  ExpectFatal([] { numerics::dvector(1, 1L << 44); }, "allocation failure in dvector()");
}

// The message given to nrerror must reach ExpectFatal unchanged.
TEST(Arrays, NrerrorThrowsWithTheMessageAndReportsOnStderr) {
  ExpectFatal([] { numerics::nrerror("some message"); }, "some message");
}

#if defined(ZR_NUMERICS_VARIANT_A)
// Zero-based rows allocated one by one; the test releases a single row with delete[], matching how
// create2dArray allocates rows.
TEST(Arrays, Create2dArrayRowsAreSeparateAndReleasable) {
  float** a = numerics::create2dArray(3, 4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) a[i][j] = static_cast<float>(i * 4 + j);
  EXPECT_EQ(a[2][3], 11);
#ifdef ZR_TEST_HAVE_ASAN
  EXPECT_TRUE(__asan_address_is_poisoned(&a[0][3] + 1));  // rows are not contiguous
#endif
  numerics::delete2dArray(a, 3, 4);

  // Zero rows must still be accepted by delete2dArray.
  float** empty = numerics::create2dArray(0, 5);
  numerics::delete2dArray(empty, 0, 5);

  float** partial = numerics::create2dArray(2, 2);
  delete[] partial[1];
  partial[1] = nullptr;  // null rows are skipped
  numerics::delete2dArray(partial, 2, 2);
  // A null array must be accepted.
  numerics::delete2dArray(nullptr, 3, 3);
}
#endif

}  // namespace
