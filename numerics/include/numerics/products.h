// Dense products, transposes, row scaling and layout-converting copies of 0-based row-pointer
// matrices (float** / double**) and plain 0-based vectors, plus 4x4 homogeneous transforms.
// The caller sizes every output; nothing allocates, checks or reports. Loops whose bound is
// below 1 do nothing. Sums are accumulated in the element type from index 0 upwards.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// C (n x p) = A (n x m) * B (m x p); C must not share storage with A or B.
void matrix_matrix_mult(float** A, float** B, float** C, int n, int m, int p);
void matrix_matrix_mult_d(double** A, double** B, double** C, int n, int m, int p);
// Float factors widened to double and accumulated in double.
void matrix_matrix_mult_dOUT(float** A, float** B, double** C, int n, int m, int p);
// C (n x n) = A * A^T for A of n x m: the lower triangle is computed and mirrored.
void transposematrix_matrix_mult(float** A, float** C, int n, int m);
// y (n) = A (n x m) * x.
void matrix_vector_mult(float** A, float* x, float* y, int n, int m);
void matrix_vector_mult_d(double** A, double* x, double* y, int n, int m);
float vector_vector_mult(float* a, float* b, int n);
// B (m x n) = A^T for A of n x m; not in place.
void matrix_transpose(float** A, float** B, int n, int m);
void matrix_transpose_d(double** A, double** B, int n, int m);
// In place A := diag(d) * A.
void diagmatrix_matrix_mult(float* d, float** A, int n, int m);
void diagmatrix_matrix_mult_d(double* d, double** A, int n, int m);
// Copies an n x m block. mode 0: 0-based to 0-based; 1: 1-based to 1-based; 2: 0-based source
// to 1-based destination; 3: 1-based source to 0-based destination; any other mode: nothing.
void copy_matrix(float** src, float** dst, int n, int m, int mode);
void copy_matrix_d(double** src, double** dst, int n, int m, int mode);
// C (n x p) = op(A) * op(B), where op(A) is n x m and op(B) is m x p; a set flag means the
// operand is stored transposed (A as m x n, B as p x m). 0-based, float accumulation.
void fast_matrix_matrix_mult(float** A, float** B, float** C, int n, int m, int p, bool transA,
                             bool transB);

#if defined(ZR_NUMERICS_VARIANT_A)
void fast_matrix_vector_mult(float** A, float* x, float* y, int n, int m);

// Row-major 4x4 transforms applied to column vectors as M * v: linear part in rows and
// columns 0-2, translation in column 3, last row (0, 0, 0, 1). Outputs must differ from inputs
// except where noted.
void makeIdentityMatrix(float M[4][4]);
void makeScaleMatrix(float M[4][4], float sx, float sy, float sz);
void copyMatrix(float src[4][4], float dst[4][4]);
void transposeMatrix(float src[4][4], float dst[4][4]);
void multiplyMatrixMatrix(float A[4][4], float B[4][4], float C[4][4]);
void multiplyMatrixVector(float M[4][4], float v[4], float out[4]);
// Inverse of a rigid transform [R t; 0 0 0 1] as [R^T, -R^T t; 0 0 0 1]; Inv may be M.
void invertRotationTranslationMatrix(float M[4][4], float Inv[4][4]);
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
