/*
 * Dense matrix helpers on arrays of row pointers indexed from 0: products, transpose, row scaling
 * and block copies between 0- and 1-based layouts. The block copies depend on a mode code.
 * Templates fix the element type and the type sums accumulate in. The ZR_NUMERICS_VARIANT_A build
 * adds fixed 4 by 4 helpers for homogeneous transforms.
 */
#include "numerics/products.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

// C = A (n by m) times B (m by p), with each factor converted to Acc before multiplying. C must
// not share rows with A or B, because later sums read entries already written.
template <class Acc, class TA, class TB, class TC>
void multiply(TA** A, TB** B, TC** C, int n, int m, int p) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < p; ++j) {
      Acc sum = 0;
      for (int k = 0; k < m; ++k) sum += static_cast<Acc>(A[i][k]) * static_cast<Acc>(B[k][j]);
      C[i][j] = sum;
    }
}

template <class T>
void multiply_vector(T** A, T* x, T* y, int n, int m) {
  for (int i = 0; i < n; ++i) {
    T sum = 0;
    for (int j = 0; j < m; ++j) sum += A[i][j] * x[j];
    y[i] = sum;
  }
}

template <class T>
void transpose(T** A, T** B, int n, int m) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) B[j][i] = A[i][j];
}

template <class T>
void scale_rows(T* d, T** A, int n, int m) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) A[i][j] *= d[i];
}

// Mode 0 copies 0-based to 0-based, 1 copies 1-based to 1-based, 2 copies 0-based to 1-based
// (src[0][0] goes to dst[1][1]), and 3 copies 1-based to 0-based. Any other mode copies nothing.
template <class T>
void copy_block(T** src, T** dst, int n, int m, int mode) {
  // Offsets of the first row and column in source and destination for each mode.
  int from = 0, to = 0;
  switch (mode) {
    case 0:
      break;
    case 1:
      from = to = 1;
      break;
    case 2:
      to = 1;
      break;
    case 3:
      from = 1;
      break;
    default:
      return;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) dst[i + to][j + to] = src[i + from][j + from];
}

}  // namespace

void matrix_matrix_mult(float** A, float** B, float** C, int n, int m, int p) {
  multiply<float>(A, B, C, n, m, p);
}
void matrix_matrix_mult_d(double** A, double** B, double** C, int n, int m, int p) {
  multiply<double>(A, B, C, n, m, p);
}
// float inputs are multiplied and summed in double.
void matrix_matrix_mult_dOUT(float** A, float** B, double** C, int n, int m, int p) {
  multiply<double>(A, B, C, n, m, p);
}

// C = A times A transposed (n by n) from an n by m A. The lower triangle is computed and then
// mirrored.
void transposematrix_matrix_mult(float** A, float** C, int n, int m) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      float sum = 0;
      for (int k = 0; k < m; ++k) sum += A[i][k] * A[j][k];
      C[i][j] = sum;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) C[j][i] = C[i][j];
}

void matrix_vector_mult(float** A, float* x, float* y, int n, int m) {
  multiply_vector(A, x, y, n, m);
}
void matrix_vector_mult_d(double** A, double* x, double* y, int n, int m) {
  multiply_vector(A, x, y, n, m);
}

float vector_vector_mult(float* a, float* b, int n) {
  float sum = 0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

void matrix_transpose(float** A, float** B, int n, int m) {
  transpose(A, B, n, m);
}
void matrix_transpose_d(double** A, double** B, int n, int m) {
  transpose(A, B, n, m);
}
// Scales row i of A by d[i] in place, giving diag(d) times A.
void diagmatrix_matrix_mult(float* d, float** A, int n, int m) {
  scale_rows(d, A, n, m);
}
void diagmatrix_matrix_mult_d(double* d, double** A, int n, int m) {
  scale_rows(d, A, n, m);
}
void copy_matrix(float** src, float** dst, int n, int m, int mode) {
  copy_block(src, dst, n, m, mode);
}
void copy_matrix_d(double** src, double** dst, int n, int m, int mode) {
  copy_block(src, dst, n, m, mode);
}

// With transA, A is read as stored m by n; with transB, B is read as stored p by m.
void fast_matrix_matrix_mult(float** A, float** B, float** C, int n, int m, int p, bool transA,
                             bool transB) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < p; ++j) {
      float sum = 0;
      for (int k = 0; k < m; ++k)
        sum += (transA ? A[k][i] : A[i][k]) * (transB ? B[j][k] : B[k][j]);
      C[i][j] = sum;
    }
}

#if defined(ZR_NUMERICS_VARIANT_A)
void fast_matrix_vector_mult(float** A, float* x, float* y, int n, int m) {
  multiply_vector(A, x, y, n, m);
}

void makeIdentityMatrix(float M[4][4]) {
  makeScaleMatrix(M, 1, 1, 1);
}

void makeScaleMatrix(float M[4][4], float sx, float sy, float sz) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) M[i][j] = 0;
  M[0][0] = sx;
  M[1][1] = sy;
  M[2][2] = sz;
  M[3][3] = 1;
}

void copyMatrix(float src[4][4], float dst[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) dst[i][j] = src[i][j];
}

void transposeMatrix(float src[4][4], float dst[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) dst[j][i] = src[i][j];
}

// The parentheses fix the summation order. C must be distinct from A and B.
void multiplyMatrixMatrix(float A[4][4], float B[4][4], float C[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      C[i][j] = ((A[i][0] * B[0][j] + A[i][1] * B[1][j]) + A[i][2] * B[2][j]) + A[i][3] * B[3][j];
}

void multiplyMatrixVector(float M[4][4], float v[4], float out[4]) {
  for (int i = 0; i < 4; ++i)
    out[i] = ((M[i][0] * v[0] + M[i][1] * v[1]) + M[i][2] * v[2]) + M[i][3] * v[3];
}

// Inv = transpose of the linear part times a translation by -t. This inverts M only when its upper
// 3 by 3 block is orthonormal and its bottom row is 0 0 0 1. A pure translation by (1, 2, 3) gives
// a translation by (-1, -2, -3).
void invertRotationTranslationMatrix(float M[4][4], float Inv[4][4]) {
  float untranslate[4][4], linear[4][4], linear_t[4][4];
  makeIdentityMatrix(untranslate);
  copyMatrix(M, linear);
  for (int i = 0; i < 3; ++i) {
    untranslate[i][3] = -M[i][3];
    linear[i][3] = 0;
  }
  transposeMatrix(linear, linear_t);
  multiplyMatrixMatrix(linear_t, untranslate, Inv);
}
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
