/*
 * Computes the eigenvalues and eigenvectors of a real symmetric 1-based matrix by cyclic Jacobi
 * rotations, then sorts them into descending order. Variant B also has Gauss-Jordan inversion and
 * a 0-based Cholesky factorization. jacobi_sweeps writes eigenvalues to d and eigenvectors as the
 * columns of v, and overwrites the strict upper triangle of a. eigsrt then reorders d and the
 * columns of v together. The float and double entry points differ only in element type and in how
 * non-convergence is reported: variant A's jacobi returns 0, while the other entry points call
 * nrerror.
 */
#include "numerics/eigen.h"

#include <cmath>
#include <utility>

#include "numerics/error.h"
#include "work_arrays.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

using detail::WorkVector;

constexpr int kMaxSweeps = 50;

// One rotation of the pair (x, y) by the angle with sine s and tan(angle/2) = tau.
template <class T>
void rotate(T& x, T& y, T s, T tau) {
  const T g = x, h = y;
  x = g - s * (h + g * tau);
  y = h + s * (g - h * tau);
}

// Cyclic Jacobi with a threshold; returns false when kMaxSweeps sweeps did not converge.
template <class T>
bool jacobi_sweeps(T** a, int n, T* d, T** v, int* rotations) {
  // b holds the diagonal as it stood at the start of the sweep, and z sums that sweep's updates to
  // it. After each sweep d is rebuilt from b + z, so rounding in the per-rotation updates of d is
  // not carried forward. The sizes of 1 for n < 1 keep the work ranges valid.
  WorkVector<T> b(1, n < 1 ? 1 : n), z(1, n < 1 ? 1 : n);
  for (int p = 1; p <= n; ++p) {
    // v starts as the identity, and every rotation is applied to its columns, so it ends as the
    // product of all rotations.
    for (int q = 1; q <= n; ++q) v[p][q] = p == q ? T(1) : T(0);
    b[p] = d[p] = a[p][p];
    z[p] = 0;
  }
  *rotations = 0;
  for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
    T off = 0;
    for (int p = 1; p < n; ++p)
      for (int q = p + 1; q <= n; ++q) off += std::fabs(a[p][q]);
    // Only the strict upper triangle is read, and only an exact zero sum counts as converged.
    if (off == 0) return true;
    // Early sweeps only rotate the larger elements.
    const double threshold =
        sweep < 4 ? 0.2 * static_cast<double>(off) / (static_cast<double>(n) * n) : 0.0;
    for (int p = 1; p < n; ++p)
      for (int q = p + 1; q <= n; ++q) {
        const T g = 100 * std::fabs(a[p][q]);
        const T dp = std::fabs(d[p]), dq = std::fabs(d[q]);
        if (sweep > 4 && static_cast<T>(dp + g) == dp && static_cast<T>(dq + g) == dq) {
          a[p][q] = 0;  // below the precision of both diagonal elements
          continue;
        }
        // The negated comparison also skips NaN elements.
        if (!(static_cast<double>(std::fabs(a[p][q])) > threshold)) continue;
        T h = d[q] - d[p];
        T t;
        // When |h| swamps g, t = a[p][q] / h approximates the tangent directly, avoiding theta
        // squared, which would be huge.
        if (static_cast<T>(std::fabs(h) + g) == std::fabs(h)) {
          t = a[p][q] / h;
        } else {
          const T theta = T(0.5) * h / a[p][q];
          // t is the smaller-magnitude root of t^2 + 2 theta t - 1 = 0, which keeps the rotation
          // angle within 45 degrees.
          t = 1 / (std::fabs(theta) + std::sqrt(1 + theta * theta));
          if (theta < 0) t = -t;
        }
        const T c = 1 / std::sqrt(1 + t * t);
        const T s = t * c;
        const T tau = s / (1 + c);
        h = t * a[p][q];
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        a[p][q] = 0;
        // These three loops touch only the stored upper triangle: rows above p, the span between p
        // and q (where a[p][j] pairs with a[j][q]), and columns past q.
        for (int j = 1; j < p; ++j) rotate(a[j][p], a[j][q], s, tau);
        for (int j = p + 1; j < q; ++j) rotate(a[p][j], a[j][q], s, tau);
        for (int j = q + 1; j <= n; ++j) rotate(a[p][j], a[q][j], s, tau);
        for (int j = 1; j <= n; ++j) rotate(v[j][p], v[j][q], s, tau);
        ++*rotations;
      }
    for (int p = 1; p <= n; ++p) {
      b[p] += z[p];
      d[p] = b[p];
      z[p] = 0;
    }
  }
  return false;
}

// Selection sort into descending order. With >=, ties pick the last equal value. Only d[i] and
// d[k] are exchanged, along with the matching columns of v.
template <class T>
void sort_eigenpairs(T* d, T** v, int n) {
  for (int i = 1; i < n; ++i) {
    int k = i;
    T largest = d[i];
    for (int j = i + 1; j <= n; ++j)
      if (d[j] >= largest) {
        k = j;
        largest = d[j];
      }
    if (k == i) continue;
    d[k] = d[i];
    d[i] = largest;
    for (int r = 1; r <= n; ++r) std::swap(v[r][i], v[r][k]);
  }
}

}  // namespace

#if defined(ZR_NUMERICS_VARIANT_A)
int jacobi(float** a, int n, float* d, float** v, int* rotations) {
  return jacobi_sweeps(a, n, d, v, rotations) ? 1 : 0;
}
#else
void jacobi(float** a, int n, float* d, float** v, int* rotations) {
  if (!jacobi_sweeps(a, n, d, v, rotations)) nrerror("Too many iterations in routine jacobi");
}
#endif

void jacobi_d(double** a, int n, double* d, double** v, int* rotations) {
  if (!jacobi_sweeps(a, n, d, v, rotations)) nrerror("Too many iterations in routine jacobi");
}

void eigsrt(float* d, float** v, int n) {
  sort_eigenpairs(d, v, n);
}
void eigsrt_d(double* d, double** v, int n) {
  sort_eigenpairs(d, v, n);
}

#if defined(ZR_NUMERICS_VARIANT_B)
// Replaces the 1-based n x n matrix a in place with its inverse, and b (n x m) with the solutions
// of a x = b. pivots counts how many times each column has served as a pivot.
void gaussj(float** a, int n, float** b, int m) {
  if (n < 1) return;
  WorkVector<int> pivots(1, n), rowAt(1, n), colAt(1, n);
  for (int j = 1; j <= n; ++j) pivots[j] = 0;
  for (int i = 1; i <= n; ++i) {
    // Full pivoting: the last largest element in row-major order among unused rows and columns.
    float best = 0;
    int prow = 0, pcol = 0;
    for (int j = 1; j <= n; ++j) {
      if (pivots[j] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (pivots[k] == 0) {
          // Because of >=, an all-zero remaining block still yields a pivot candidate, which the
          // zero-pivot check below then rejects.
          if (std::fabs(a[j][k]) >= best) {
            best = std::fabs(a[j][k]);
            prow = j;
            pcol = k;
          }
        } else if (pivots[k] > 1) {
          nrerror("gaussj: Singular Matrix-1");
        }
      }
    }
    // Only NaN candidates were left: no pivot at all.
    if (pcol == 0) nrerror("gaussj: Singular Matrix-2");
    ++pivots[pcol];
    // The pivot is brought onto the diagonal by swapping rows. The swap is recorded in rowAt and
    // colAt and later undone as a column swap.
    if (prow != pcol) {
      for (int l = 1; l <= n; ++l) std::swap(a[prow][l], a[pcol][l]);
      for (int l = 1; l <= m; ++l) std::swap(b[prow][l], b[pcol][l]);
    }
    rowAt[i] = prow;
    colAt[i] = pcol;
    if (a[pcol][pcol] == 0) nrerror("gaussj: Singular Matrix-2");
    const float pinv = 1 / a[pcol][pcol];
    // Setting the pivot slot to 1 before scaling leaves pinv there, so the inverse is built in the
    // same storage.
    a[pcol][pcol] = 1;
    for (int l = 1; l <= n; ++l) a[pcol][l] *= pinv;
    for (int l = 1; l <= m; ++l) b[pcol][l] *= pinv;
    for (int ll = 1; ll <= n; ++ll) {
      if (ll == pcol) continue;
      const float f = a[ll][pcol];
      // Zeroing this slot first means the subtraction stores -pinv * f here, which is the
      // inverse's entry.
      a[ll][pcol] = 0;
      for (int l = 1; l <= n; ++l) a[ll][l] -= a[pcol][l] * f;
      for (int l = 1; l <= m; ++l) b[ll][l] -= b[pcol][l] * f;
    }
  }
  // Undo the column interchanges implied by the row swaps, last first.
  for (int l = n; l >= 1; --l)
    if (rowAt[l] != colAt[l])
      for (int k = 1; k <= n; ++k) std::swap(a[k][rowAt[l]], a[k][colAt[l]]);
}

// 0-based Cholesky factorization of a symmetric positive-definite a. L's entries below the
// diagonal go into a's lower triangle and its diagonal into p, while the upper triangle is only
// read. Example: a = [[4, 2], [2, 3]] gives p[0] = 2, a[1][0] = 1 and p[1] = sqrt(2).
void choldcd(double** a, int n, double* p) {
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double sum = a[i][j];
      for (int k = i - 1; k >= 0; --k) sum -= a[i][k] * a[j][k];
      if (i == j) {
        p[i] = std::sqrt(sum);
      } else {
        a[j][i] = sum / p[i];
      }
    }
}
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
