/*
 * Allocates arrays whose valid indices run from any lower bound to any upper bound. Each allocator
 * counts elements with extent, takes one malloc block from block, and returns a pointer shifted
 * back by the lower bound, so that p[lower] is the block's first element. Matrices and tensors add
 * blocks of row pointers, each aimed into a single data block. The release functions shift back up
 * by the same lower bounds to find each block, so they must get the bounds used at allocation.
 * Size and allocation failures go to nrerror, except in create2dArray, which uses plain 0-based
 * new[] rows.
 */
#include "numerics/arrays.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

// Number of elements in lower..upper, rejecting upper < lower-1 and overflow.
std::size_t extent(long lower, long upper, const char* msg) {
  // Example: lower 1 and upper 10 give 10 - 1 + 1 = 10. Lower 1 and upper 0 give 0, an empty
  // range. Lower 5 and upper 2 give -2, which is rejected.
  long count = 0;
  if (__builtin_sub_overflow(upper, lower, &count) || __builtin_add_overflow(count, 1L, &count) ||
      count < 0)
    nrerror(msg);
  return static_cast<std::size_t>(count);
}

// Byte counts above PTRDIFF_MAX are rejected as well, so every offset into the block stays
// representable as a ptrdiff_t.
std::size_t product(std::size_t a, std::size_t b, const char* msg) {
  std::size_t result = 0;
  if (__builtin_mul_overflow(a, b, &result) || result > static_cast<std::size_t>(PTRDIFF_MAX))
    nrerror(msg);
  return result;
}

// One malloc block of count elements; never null (an empty block still gets one byte so that
// its release finds something to free).
template <class T>
T* block(std::size_t count, const char* msg) {
  const std::size_t bytes = product(count, sizeof(T), msg);
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) nrerror(msg);
  return static_cast<T*>(p);
}

// p moved by delta elements, delta taken modulo 2^64. The offset pointers lie outside their
// block, so they are formed in wrapping integer arithmetic rather than by pointer arithmetic.
template <class T>
T* shifted(T* p, std::uintptr_t delta) {
  return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(p) + delta * sizeof(T));
}
// up(v) moves forward by v elements and down(v) moves back by v. The delta is unsigned and wraps,
// so shifted(p, down(1)) lands one element before p.
std::uintptr_t up(long v) {
  return static_cast<std::uintptr_t>(v);
}
std::uintptr_t down(long v) {
  return std::uintptr_t{0} - static_cast<std::uintptr_t>(v);
}

// Owned keeps a freshly allocated pointer block. If a later block call reaches nrerror, which
// throws, that pointer block is freed during unwinding instead of being lost.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// Example: make_vector(1, n) returns the block start minus one element, so v[1] is the first
// stored element and v[n] the last. release_vector needs the same nl to find the block again.
template <class T>
T* make_vector(long nl, long nh, const char* msg) {
  return shifted(block<T>(extent(nl, nh, msg), msg), down(nl));
}

template <class T>
void release_vector(T* v, long nl) {
  // A null vector is ignored.
  if (v != nullptr) std::free(shifted(v, up(nl)));
}

// Row i points at data + (i - nrl) * ncol - ncl, so rows are contiguous and row-major. Example:
// with nrl = ncl = 1 and a 3 x 4 matrix, m[2] is data + 4 - 1, so m[2][1] is data[4].
template <class T>
T** make_matrix(long nrl, long nrh, long ncl, long nch) {
  const char* msg1 = "allocation failure 1 in matrix()";
  const char* msg2 = "allocation failure 2 in matrix()";
  const std::size_t nrow = extent(nrl, nrh, msg1);
  const std::size_t ncol = extent(ncl, nch, msg2);
  // At least one row pointer, so that m[nrl] can always carry the data block to its release.
  Owned<T*> rows(block<T*>(nrow == 0 ? 1 : nrow, msg1));
  // If this allocation fails, rows still owns the pointer block and frees it as the exception
  // unwinds. Ownership is released only after both blocks exist.
  T* data = block<T>(product(nrow, ncol, msg2), msg2);
  T** m = shifted(rows.release(), down(nrl));
  // When nrow is 0, the single row pointer still receives the data block's address, so
  // release_matrix can recover and free that block.
  for (std::size_t i = 0; i < (nrow == 0 ? 1 : nrow); ++i)
    *shifted(m, up(nrl) + i) = shifted(data, i * ncol + down(ncl));
  return m;
}

// m[nrl] lies ncl elements before the data block, so shifting it up by ncl gives the block to
// free. The data block is freed before the pointer block because m[nrl] is read from the pointer
// block.
template <class T>
void release_matrix(T** m, long nrl, long ncl) {
  if (m == nullptr) return;
  std::free(shifted(m[nrl], up(ncl)));
  std::free(shifted(m, up(nrl)));
}

// Three levels: top pointers t[i] point into one block of row pointers, and each row pointer
// points into the single data block with stride ndep. Element (i, j, k) sits at data offset ((i -
// nrl) * ncol + (j - ncl)) * ndep + (k - ndl).
template <class T>
T*** make_tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh, const char* msg1,
                 const char* msg2, const char* msg3) {
  const std::size_t nrow = extent(nrl, nrh, msg1);
  const std::size_t ncol = extent(ncl, nch, msg2);
  const std::size_t ndep = extent(ndl, ndh, msg3);
  // As in make_matrix, the pointer levels are never empty: the release reads t[nrl][ncl].
  const std::size_t top_count = nrow == 0 ? 1 : nrow;
  const std::size_t row_count = product(top_count, ncol == 0 ? 1 : ncol, msg2);
  const std::size_t row_stride = ncol == 0 ? 1 : ncol;
  Owned<T**> top(block<T**>(top_count, msg1));
  Owned<T*> rows(block<T*>(row_count, msg2));
  // The two pointer blocks stay in Owned until this last allocation succeeds, so a failure here
  // frees them both.
  T* data = block<T>(product(product(nrow, ncol, msg3), ndep, msg3), msg3);
  T*** t = shifted(top.release(), down(nrl));
  T** row_block = rows.release();
  for (std::size_t i = 0; i < top_count; ++i) {
    T** r = row_block + i * row_stride;
    *shifted(t, up(nrl) + i) = shifted(r, down(ncl));
    for (std::size_t j = 0; j < row_stride; ++j)
      r[j] = shifted(data, (i * ncol + j) * ndep + down(ndl));
  }
  return t;
}

// Frees bottom-up. t[nrl][ncl] locates the data block, t[nrl] the row-pointer block and t the top
// block, and each pointer is read before the block holding it is freed.
template <class T>
void release_tensor(T*** t, long nrl, long ncl, long ndl) {
  if (t == nullptr) return;
  std::free(shifted(t[nrl][ncl], up(ndl)));
  std::free(shifted(t[nrl], up(ncl)));
  std::free(shifted(t, up(nrl)));
}

}  // namespace

#if defined(ZR_NUMERICS_VARIANT_A)
// Variant A names the float vector pair fvector and free_fvector, while variant B names it vector
// and free_vector. Both share make_vector, and the upper bound passed to the free function is
// ignored.
float* fvector(long nl, long nh) {
  return make_vector<float>(nl, nh, "allocation failure in vector()");
}
void free_fvector(float* v, long nl, long) {
  release_vector(v, nl);
}
#else
float* vector(long nl, long nh) {
  return make_vector<float>(nl, nh, "allocation failure in vector()");
}
void free_vector(float* v, long nl, long) {
  release_vector(v, nl);
}
#endif

double* dvector(long nl, long nh) {
  return make_vector<double>(nl, nh, "allocation failure in dvector()");
}
int* ivector(long nl, long nh) {
  return make_vector<int>(nl, nh, "allocation failure in ivector()");
}
unsigned long* lvector(long nl, long nh) {
  return make_vector<unsigned long>(nl, nh, "allocation failure in lvector()");
}
unsigned char* cvector(long nl, long nh) {
  return make_vector<unsigned char>(nl, nh, "allocation failure in cvector()");
}
void free_dvector(double* v, long nl, long) {
  release_vector(v, nl);
}
void free_ivector(int* v, long nl, long) {
  release_vector(v, nl);
}
void free_lvector(unsigned long* v, long nl, long) {
  release_vector(v, nl);
}
void free_cvector(unsigned char* v, long nl, long) {
  release_vector(v, nl);
}

float** matrix(long nrl, long nrh, long ncl, long nch) {
  return make_matrix<float>(nrl, nrh, ncl, nch);
}
double** dmatrix(long nrl, long nrh, long ncl, long nch) {
  return make_matrix<double>(nrl, nrh, ncl, nch);
}
int** imatrix(long nrl, long nrh, long ncl, long nch) {
  return make_matrix<int>(nrl, nrh, ncl, nch);
}
void free_matrix(float** m, long nrl, long, long ncl, long) {
  release_matrix(m, nrl, ncl);
}
void free_dmatrix(double** m, long nrl, long, long ncl, long) {
  release_matrix(m, nrl, ncl);
}
void free_imatrix(int** m, long nrl, long, long ncl, long) {
  release_matrix(m, nrl, ncl);
}

float*** f3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh) {
  return make_tensor<float>(nrl, nrh, ncl, nch, ndl, ndh, "allocation failure 1 in f3tensor()",
                            "allocation failure 2 in f3tensor()",
                            "allocation failure 3 in f3tensor()");
}
unsigned char*** c3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh) {
  return make_tensor<unsigned char>(
      nrl, nrh, ncl, nch, ndl, ndh, "allocation failure 1 in c3tensor()",
      "allocation failure 2 in c3tensor()", "allocation failure 3 in c3tensor()");
}
void free_f3tensor(float*** t, long nrl, long, long ncl, long, long ndl, long) {
  release_tensor(t, nrl, ncl, ndl);
}
void free_c3tensor(unsigned char*** t, long nrl, long, long ncl, long, long ndl, long) {
  release_tensor(t, nrl, ncl, ndl);
}

// Builds row pointers over the caller's contiguous row-major array a, with ncol elements per row.
// Nothing is copied. free_convert_matrix frees only the pointer block, never a.
float** convert_matrix(float* a, long nrl, long nrh, long ncl, long nch) {
  const char* msg = "allocation failure in convert_matrix()";
  const std::size_t nrow = extent(nrl, nrh, msg);
  const std::size_t ncol = extent(ncl, nch, msg);
  float** rows = block<float*>(nrow, msg);
  for (std::size_t i = 0; i < nrow; ++i) rows[i] = shifted(a, i * ncol + down(ncl));
  return shifted(rows, down(nrl));
}

// Re-indexes rows fromRow..toRow of a so that the result's [newRow][newCol] is
// a[fromRow][fromCol], sharing a's elements. Example: fromRow 2, fromCol 3, newRow 1 and newCol 1
// give result[1][1] == a[2][3]. The upper column bound is not used.
float** submatrix(float** a, long fromRow, long toRow, long fromCol, long, long newRow,
                  long newCol) {
  const char* msg = "allocation failure in submatrix()";
  const std::size_t nrow = extent(fromRow, toRow, msg);
  float** rows = block<float*>(nrow, msg);
  for (std::size_t i = 0; i < nrow; ++i)
    rows[i] = shifted(*shifted(a, up(fromRow) + i), up(fromCol) + down(newCol));
  return shifted(rows, down(newRow));
}

// Only the row-pointer block belongs to these views, so it is released like a vector with the same
// lower row bound.
void free_convert_matrix(float** b, long nrl, long, long, long) {
  release_vector(b, nrl);
}
void free_submatrix(float** b, long nrl, long, long, long) {
  release_vector(b, nrl);
}

#if defined(ZR_NUMERICS_VARIANT_A)
// Allocates n separate rows of m floats with new[]. If one row's allocation throws, the rows
// already made are deleted, and the unique_ptr frees the pointer array before the exception
// propagates.
float** create2dArray(int n, int m) {
  auto rows = std::make_unique<float*[]>(static_cast<std::size_t>(n));  // throws for n < 0
  std::size_t made = 0;
  try {
    for (; made < static_cast<std::size_t>(n); ++made)
      rows[made] = new float[static_cast<std::size_t>(m)];
  } catch (...) {
    for (std::size_t i = 0; i < made; ++i) delete[] rows[i];
    throw;
  }
  return rows.release();
}

// n must equal the row count used at creation, because every row is deleted individually.
void delete2dArray(float** a, int n, int) {
  if (a == nullptr) return;
  for (int i = 0; i < n; ++i) delete[] a[i];
  delete[] a;
}
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
