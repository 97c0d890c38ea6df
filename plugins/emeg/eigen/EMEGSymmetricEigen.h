// Eigenpairs of a symmetric matrix as the EEG/MEG plug-ins use them: eigenvalues in descending
// order, the eigenvector of the k-th in column k. Small matrices go to the numerics library's
// Jacobi rotations and its sort; from kLapackOrder on, LAPACK gives the same eigenpairs at a
// fraction of the cost (the rotations cost about n^3 per sweep and need some ten sweeps):
// divide and conquer (dsyevd) for every pair, the relatively robust representations (dsyevr)
// for a leading few.
#pragma once

namespace emeg_eigen {

// The smallest order handed to LAPACK.
inline constexpr int kLapackOrder = 32;

// Which routine the call used.
enum class Solver { kJacobi, kLapack };

// The leading `count` eigenpairs (1 <= count <= n) of the symmetric a[1..n][1..n], of which
// the diagonal and the upper triangle are read: d[1..count] descending, the unit eigenvectors
// in columns 1..count of v[1..n][1..n]. Jacobi (below kLapackOrder, for a matrix with an entry
// that is not finite, or when LAPACK reports a failure) fills all n pairs, destroys a's upper
// triangle and stops after its 50 sweeps as the library's routine does; LAPACK leaves a
// untouched and the columns past `count` as they were. The rotations leave each eigenvector
// with a sign that no rule reproduces without running them; a LAPACK eigenvector is made
// positive at its entry of largest magnitude.
Solver LeadingEigenpairs(double** a, int n, int count, double* d, double** v);
// The same for float data (the variant-A Jacobi of the library, whose result of convergence
// the callers do not use); LAPACK works on a double copy, rounded to float at the end.
Solver LeadingEigenpairs(float** a, int n, int count, float* d, float** v);

// Always the rotations (and the sort); for the tests that compare both solvers.
void JacobiEigenpairs(double** a, int n, double* d, double** v);
void JacobiEigenpairs(float** a, int n, float* d, float** v);

}  // namespace emeg_eigen
