// Singular value decompositions, back-substitution, fit covariance and pseudo-inverses.
//
// 1-based routines (svdcmp, svdcmp_d, svbksb, svbksb_d, svdvar) use a[1..m][1..n], w[1..n],
// v[1..n][1..n] as made by the allocators with lower bound 1. svdcmp_kevo and invertMatrix
// are 0-based. Pseudo-inverses take and give 0-based n x n matrices.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// In place a = U diag(w) V^T: a becomes U (m x n), w the singular values (unsorted), v holds V.
// A singular value still unconverged after 100 QR passes sets the library's non-convergence
// flag, which the float pseudo-inverse reads.
void svdcmp(float** a, int m, int n, float* w, float** v);
// x from a decomposition of a, for a x = b; components with w[j] == 0 contribute nothing.
void svbksb(float** u, float* w, float** v, int m, int n, float* b, float* x);
// cov[1..na][1..na] of fitted parameters from a decomposition.
void svdvar(float** v, int na, float* w, float** cov);
// sqrt(a^2 + b^2) without destructive overflow or underflow.
float pythag(float a, float b);

#if defined(ZR_NUMERICS_VARIANT_A)
// Pseudo-inverse of the 0-based n x n A (A unchanged; Ainv may be A): singular values below
// 1e-6 times the largest are dropped. The flag is not read. Returns 1.
int getInverseMatrixUsingSVD(float** A, float** Ainv, int n, bool);

// 0-based decomposition, note the argument order; false when a singular value did not
// converge within 30 QR steps (a, w, v are then partly transformed).
bool svdcmp_kevo(int m, int n, float** a, float* w, float** v);
// 0-based pseudo-inverse through svdcmp_kevo, skipping exactly-zero singular values; A is
// overwritten by U. Returns false (Ainv untouched) when the decomposition did not converge.
bool invertMatrix(float** A, float** Ainv, int n);
// 4x4 form; A is unchanged. When the decomposition does not converge Ainv is filled with NaN.
void invertMatrix(float A[4][4], float Ainv[4][4]);
// Inverse of a homogeneous transform [R t; 0 0 0 1] through the pseudo-inverse of R; Inv may
// be M.
void invertH4x4Matrix(float M[4][4], float Inv[4][4]);
#else
int getInverseMatrixUsingSVD(float** A, float** Ainv, int n);

void svdcmp_d(double** a, int m, int n, double* w, double** v);
void svbksb_d(double** u, double* w, double** v, int m, int n, double* b, double* x);
double pythag_d(double a, double b);
int getInverseMatrixUsingSVD_d(double** A, double** Ainv, int n);
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
