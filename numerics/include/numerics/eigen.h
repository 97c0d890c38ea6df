// Symmetric eigen-decomposition by Jacobi rotations, sorting of eigenpairs, Gauss-Jordan
// elimination and Cholesky factorisation.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// Eigenvalues d[1..n] and eigenvectors (columns of v[1..n][1..n]) of the symmetric
// a[1..n][1..n]; *rotations counts the Jacobi rotations. The elements of a above the diagonal
// are destroyed. At most 50 sweeps: variant A's jacobi then returns 0 (1 on convergence);
// variant B's jacobi and jacobi_d report "Too many iterations in routine jacobi" through
// nrerror.
#if defined(ZR_NUMERICS_VARIANT_A)
int jacobi(float** a, int n, float* d, float** v, int* rotations);
#else
void jacobi(float** a, int n, float* d, float** v, int* rotations);
#endif
void jacobi_d(double** a, int n, double* d, double** v, int* rotations);

// Sorts d[1..n] into descending order and permutes the columns of v[1..n][1..n] alike.
void eigsrt(float* d, float** v, int n);
void eigsrt_d(double* d, double** v, int n);

#if defined(ZR_NUMERICS_VARIANT_B)
// Solves a x = b for the m right-hand sides b[1..n][1..m] by Gauss-Jordan elimination with full
// pivoting: a becomes its inverse and b the solutions. A singular matrix is reported through
// nrerror ("gaussj: Singular Matrix-1" / "gaussj: Singular Matrix-2").
void gaussj(float** a, int n, float** b, int m);

// Cholesky a = L L^T of the 0-based symmetric n x n a: reads the diagonal and upper triangle,
// writes L's strict lower part into a's lower triangle and its diagonal into p[0..n-1]. No test
// of definiteness: a non-positive pivot yields NaN or infinite entries.
void choldcd(double** a, int n, double* p);
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
