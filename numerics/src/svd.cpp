#include "numerics/svd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "numerics/products.h"
#include "work_arrays.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

using detail::WorkMatrix;
using detail::WorkVector;

// Set when a singular value has not converged; one flag per precision, each read by the
// matching pseudo-inverse right after its decomposition.
bool no_convergence_in_svd = false;
[[maybe_unused]] bool no_convergence_in_svd_d = false;

// Element access with 1-based indices over arrays that start at index `first` (1 for the
// textbook layout, 0 for svdcmp_kevo's).
template <class T>
struct Mat {
  T** p;
  int first;
  T& operator()(int i, int j) const { return p[i - 1 + first][j - 1 + first]; }
};
template <class T>
struct Vec {
  T* p;
  int first;
  T& operator()(int i) const { return p[i - 1 + first]; }
};

template <class T>
T signed_like(T magnitude, T sign_of) {
  return sign_of >= 0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

float hypot_float(float a, float b) {
  const float A = std::fabs(a), B = std::fabs(b);
  if (A == 0 && B == 0) return 0;
  const float big = A > B ? A : B;
  const float ratio = (A > B ? B : A) / big;
  const float squared = ratio == 0 ? 0.0f : ratio * ratio;  // squared in single precision
  return static_cast<float>(static_cast<double>(big) * std::sqrt(1.0 + squared));
}

[[maybe_unused]] double hypot_double(double a, double b) {
  const double A = std::fabs(a), B = std::fabs(b);
  if (A == 0 && B == 0) return 0;
  const double big = A > B ? A : B;
  const double ratio = (A > B ? B : A) / big;
  return big * std::sqrt(1.0 + ratio * ratio);
}

template <class T>
T hyp(T a, T b) {
  if constexpr (std::is_same_v<T, float>) {
    return hypot_float(a, b);
  } else {
    return hypot_double(a, b);
  }
}

// Rotates columns p and q of rows 1..rows by (c, s): (x, y) -> (x c + y s, y c - x s).
template <class T>
void rotate_columns(const Mat<T>& a, int rows, int p, int q, T c, T s) {
  for (int r = 1; r <= rows; ++r) {
    const T x = a(r, p), y = a(r, q);
    a(r, p) = x * c + y * s;
    a(r, q) = y * c - x * s;
  }
}

template <class T>
struct Householder {
  T scale = 0;  // l1 norm the vector was divided by; 0 when there is nothing to reflect
  T g = 0;      // the element that replaces the vector's first element in the bidiagonal
  T h = 0;      // the reflection's normalising factor
};

// Divides x(first..last) by its l1 norm and turns it into the vector of the Householder
// reflection that maps it onto its first axis.
template <class T, class Element>
Householder<T> make_reflection(Element x, int first, int last) {
  Householder<T> r;
  for (int k = first; k <= last; ++k) r.scale += std::fabs(x(k));
  if (r.scale == 0) return r;
  T s = 0;
  for (int k = first; k <= last; ++k) {
    x(k) /= r.scale;
    s += x(k) * x(k);
  }
  const T f = x(first);
  r.g = -signed_like(std::sqrt(s), f);
  r.h = f * r.g - s;
  x(first) = f - r.g;
  return r;
}

// Householder reduction of a (m x n) to upper bidiagonal form: diagonal in w, superdiagonal in
// e[2..n] (e[1] = 0). Returns the largest |w[i]| + |e[i]|, the scale of the negligibility test.
template <class T>
T bidiagonalise(const Mat<T>& a, int m, int n, const Vec<T>& w, const Vec<T>& e) {
  T g = 0, scale = 0, norm = 0;
  for (int i = 1; i <= n; ++i) {
    const int next = i + 1;
    e(i) = scale * g;
    g = scale = 0;
    if (i <= m) {
      // Column i below the diagonal.
      const auto column = [&](int k) -> T& { return a(k, i); };
      const Householder<T> r = make_reflection<T>(column, i, m);
      if (r.scale != 0) {
        for (int j = next; j <= n; ++j) {
          T dot = 0;
          for (int k = i; k <= m; ++k) dot += a(k, i) * a(k, j);
          const T factor = dot / r.h;
          for (int k = i; k <= m; ++k) a(k, j) += factor * a(k, i);
        }
        for (int k = i; k <= m; ++k) a(k, i) *= r.scale;
      }
      scale = r.scale;
      g = r.g;
    }
    w(i) = scale * g;
    g = scale = 0;
    if (i <= m && i != n) {
      // Row i right of the superdiagonal.
      const auto row = [&](int k) -> T& { return a(i, k); };
      const Householder<T> r = make_reflection<T>(row, next, n);
      if (r.scale != 0) {
        for (int k = next; k <= n; ++k) e(k) = a(i, k) / r.h;
        for (int j = next; j <= m; ++j) {
          T dot = 0;
          for (int k = next; k <= n; ++k) dot += a(j, k) * a(i, k);
          for (int k = next; k <= n; ++k) a(j, k) += dot * e(k);
        }
        for (int k = next; k <= n; ++k) a(i, k) *= r.scale;
      }
      scale = r.scale;
      g = r.g;
    }
    norm = std::max(norm, std::fabs(w(i)) + std::fabs(e(i)));
  }
  return norm;
}

// Builds V from the row reflections stored in a.
template <class T>
void accumulate_right(const Mat<T>& a, int n, const Mat<T>& v, const Vec<T>& e) {
  T g = 0;  // e of the row below i; the last row has no row reflection
  for (int i = n; i >= 1; --i) {
    const int next = i + 1;
    if (i < n) {
      if (g != 0) {
        for (int j = next; j <= n; ++j) v(j, i) = (a(i, j) / a(i, next)) / g;
        for (int j = next; j <= n; ++j) {
          T dot = 0;
          for (int k = next; k <= n; ++k) dot += a(i, k) * v(k, j);
          for (int k = next; k <= n; ++k) v(k, j) += dot * v(k, i);
        }
      }
      for (int j = next; j <= n; ++j) v(i, j) = v(j, i) = 0;
    }
    v(i, i) = 1;
    g = e(i);
  }
}

// Replaces a by U from the column reflections stored in it.
template <class T>
void accumulate_left(const Mat<T>& a, int m, int n, const Vec<T>& w) {
  for (int i = std::min(m, n); i >= 1; --i) {
    const int next = i + 1;
    for (int j = next; j <= n; ++j) a(i, j) = 0;
    if (w(i) != 0) {
      const T inverse = 1 / w(i);
      for (int j = next; j <= n; ++j) {
        T dot = 0;
        for (int k = next; k <= m; ++k) dot += a(k, i) * a(k, j);
        const T factor = (dot / a(i, i)) * inverse;
        for (int k = i; k <= m; ++k) a(k, j) += factor * a(k, i);
      }
      for (int k = i; k <= m; ++k) a(k, i) *= inverse;
    } else {
      for (int k = i; k <= m; ++k) a(k, i) = 0;
    }
    a(i, i) += 1;
  }
}

struct IterationPolicy {
  int limit;           // QR passes allowed per singular value
  bool stop_at_limit;  // true: give up at once; false: flag, take the last step and go on
};

// Diagonalises the bidiagonal form by implicit-shift QR steps, from the last singular value
// to the first. Returns false only when stop_at_limit is set and a value did not converge;
// sets *unconverged when a value used up its passes.
template <class T>
bool diagonalise(const Mat<T>& a, int m, int n, const Vec<T>& w, const Mat<T>& v, const Vec<T>& e,
                 T norm, IterationPolicy policy, bool* unconverged) {
  // Relative test: x is negligible when adding it to the matrix's scale changes nothing.
  const auto negligible = [norm](T x) { return static_cast<T>(std::fabs(x) + norm) == norm; };
  for (int k = n; k >= 1; --k) {
    for (int pass = 1; pass <= policy.limit; ++pass) {
      // Find the top l of the unreduced block ending at k. e[1] is zero by construction, so
      // the search always ends at l = 1 and never looks at w[0].
      int l = k;
      bool cancel = true;
      for (; l > 1; --l) {
        if (negligible(e(l))) {
          cancel = false;
          break;
        }
        if (negligible(w(l - 1))) break;
      }
      if (l == 1) cancel = false;
      if (cancel) {
        // w[l-1] is negligible: chase e[l] out with rotations against row l-1.
        T c = 0, s = 1;
        for (int i = l; i <= k; ++i) {
          const T f = s * e(i);
          e(i) = c * e(i);
          if (negligible(f)) break;
          const T old = w(i);
          const T h = hyp(f, old);
          w(i) = h;
          c = old / h;
          s = -f / h;
          rotate_columns(a, m, l - 1, i, c, s);
        }
      }
      const T z = w(k);
      if (l == k) {
        if (z < 0) {
          w(k) = -z;
          for (int j = 1; j <= n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      if (pass == policy.limit) {
        *unconverged = true;
        if (policy.stop_at_limit) return false;
      }
      // Wilkinson-type shift from the trailing 2x2 minor.
      T x = w(l);
      T y = w(k - 1);
      T g = e(k - 1);
      T h = e(k);
      T f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
      g = hyp(f, T(1));
      f = ((x - z) * (x + z) + h * ((y / (f + signed_like(g, f))) - h)) / x;
      // Chase the bulge down the block with pairs of Givens rotations.
      T c = 1, s = 1;
      for (int j = l; j <= k - 1; ++j) {
        const int i = j + 1;
        g = e(i);
        y = w(i);
        h = s * g;
        g = c * g;
        T r = hyp(f, h);
        e(j) = r;
        c = f / r;
        s = h / r;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        rotate_columns(v, n, j, i, c, s);
        r = hyp(f, h);
        w(j) = r;
        if (r != 0) {
          c = f / r;
          s = h / r;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        rotate_columns(a, m, j, i, c, s);
      }
      e(l) = 0;
      e(k) = f;
      w(k) = x;
    }
  }
  return true;
}

template <class T>
bool decompose(const Mat<T>& a, int m, int n, const Vec<T>& w, const Mat<T>& v,
               IterationPolicy policy, bool* unconverged) {
  if (n < 1) return true;
  WorkVector<T> e_store(1, n);
  const Vec<T> e{e_store.get(), 1};
  const T norm = bidiagonalise(a, m, n, w, e);
  accumulate_right(a, n, v, e);
  accumulate_left(a, m, n, w);
  return diagonalise(a, m, n, w, v, e, norm, policy, unconverged);
}

constexpr IterationPolicy kTextbookPolicy{100, false};

template <class T>
void decompose_textbook(T** a, int m, int n, T* w, T** v, bool* flag) {
  *flag = false;
  decompose(Mat<T>{a, 1}, m, n, Vec<T>{w, 1}, Mat<T>{v, 1}, kTextbookPolicy, flag);
}

template <class T>
void back_substitute(T** u, T* w, T** v, int m, int n, T* b, T* x) {
  if (n < 1) return;
  WorkVector<T> tmp(1, n);
  for (int j = 1; j <= n; ++j) {
    T s = 0;
    if (w[j] != 0) {
      for (int i = 1; i <= m; ++i) s += u[i][j] * b[i];
      s /= w[j];
    }
    tmp[j] = s;
  }
  for (int j = 1; j <= n; ++j) {
    T s = 0;
    for (int k = 1; k <= n; ++k) s += v[j][k] * tmp[k];
    x[j] = s;
  }
}

// Ainv = V diag(1/w) U^T from a textbook decomposition of a copy of A, dropping singular
// values below 1e-6 of the largest (and zero ones, so that a zero matrix inverts to zero).
template <class T>
void pseudo_inverse(T** A, T** Ainv, int n, void (*decomp)(T**, int, int, T*, T**),
                    const bool& flag, void (*copy)(T**, T**, int, int, int),
                    void (*transpose)(T**, T**, int, int), void (*scale)(T*, T**, int, int),
                    void (*multiply)(T**, T**, T**, int, int, int)) {
  if (n < 1) return;
  WorkMatrix<T> U(1, n, 1, n), V(1, n, 1, n), Ut(0, n - 1, 0, n - 1), U0(0, n - 1, 0, n - 1),
      V0(0, n - 1, 0, n - 1);
  WorkVector<T> w(1, n);
  copy(A, U.get(), n, n, 2);
  decomp(U.get(), n, n, w.get(), V.get());
  if (flag)
    for (int i = 1; i <= n; ++i) w[i] = std::fabs(w[i]);
  T wmax = 0;
  for (int i = 1; i <= n; ++i) wmax = std::max(wmax, w[i]);
  const T threshold = static_cast<T>(static_cast<double>(wmax) * 1e-6);
  for (int i = 1; i <= n; ++i) w[i] = (w[i] < threshold || w[i] == 0) ? T(0) : 1 / w[i];
  copy(U.get(), U0.get(), n, n, 3);
  transpose(U0.get(), Ut.get(), n, n);
  scale(w.get() + 1, Ut.get(), n, n);
  copy(V.get(), V0.get(), n, n, 3);
  multiply(V0.get(), Ut.get(), Ainv, n, n, n);
}

}  // namespace

float pythag(float a, float b) {
  return hypot_float(a, b);
}

void svdcmp(float** a, int m, int n, float* w, float** v) {
  decompose_textbook(a, m, n, w, v, &no_convergence_in_svd);
}

void svbksb(float** u, float* w, float** v, int m, int n, float* b, float* x) {
  back_substitute(u, w, v, m, n, b, x);
}

void svdvar(float** v, int na, float* w, float** cov) {
  if (na < 1) return;
  WorkVector<float> inverse_squares(1, na);
  for (int k = 1; k <= na; ++k) inverse_squares[k] = w[k] != 0 ? 1.0f / (w[k] * w[k]) : 0.0f;
  for (int i = 1; i <= na; ++i)
    for (int j = 1; j <= i; ++j) {
      float sum = 0;
      for (int k = 1; k <= na; ++k) sum += v[i][k] * v[j][k] * inverse_squares[k];
      cov[j][i] = cov[i][j] = sum;
    }
}

namespace {
int float_pseudo_inverse(float** A, float** Ainv, int n) {
  pseudo_inverse<float>(A, Ainv, n, svdcmp, no_convergence_in_svd, copy_matrix, matrix_transpose,
                        diagmatrix_matrix_mult, matrix_matrix_mult);
  return 1;
}
}  // namespace

#if defined(ZR_NUMERICS_VARIANT_A)
int getInverseMatrixUsingSVD(float** A, float** Ainv, int n, bool) {
  return float_pseudo_inverse(A, Ainv, n);
}

bool svdcmp_kevo(int m, int n, float** a, float* w, float** v) {
  constexpr IterationPolicy kKevoPolicy{30, true};
  bool unconverged = false;
  return decompose(Mat<float>{a, 0}, m, n, Vec<float>{w, 0}, Mat<float>{v, 0}, kKevoPolicy,
                   &unconverged);
}

bool invertMatrix(float** A, float** Ainv, int n) {
  if (n < 1) return true;
  WorkVector<float> w(0, n - 1);
  WorkMatrix<float> V(0, n - 1, 0, n - 1);
  const bool ok = svdcmp_kevo(n, n, A, w.get(), V.get());
  if (!ok) return false;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      float sum = 0;
      for (int k = 0; k < n; ++k)
        if (w[k] != 0) sum += A[j][k] * V[i][k] / w[k];
      Ainv[i][j] = sum;
    }
  return true;
}

void invertMatrix(float A[4][4], float Ainv[4][4]) {
  float rows[4][4], result[4][4];
  float* a[4] = {rows[0], rows[1], rows[2], rows[3]};
  float* r[4] = {result[0], result[1], result[2], result[3]};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) rows[i][j] = A[i][j];
  // Non-convergence leaves a recognisable result rather than whatever Ainv held.
  const bool ok = invertMatrix(a, r, 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      Ainv[i][j] = ok ? result[i][j] : std::numeric_limits<float>::quiet_NaN();
}

void invertH4x4Matrix(float M[4][4], float Inv[4][4]) {
  float rows[3][3], inverse[3][3];
  float* r[3] = {rows[0], rows[1], rows[2]};
  float* ri[3] = {inverse[0], inverse[1], inverse[2]};
  float t[3] = {M[0][3], M[1][3], M[2][3]};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rows[i][j] = M[i][j];
  getInverseMatrixUsingSVD(r, ri, 3, false);
  for (int i = 0; i < 3; ++i) {
    const float u = (inverse[i][0] * t[0] + inverse[i][1] * t[1]) + inverse[i][2] * t[2];
    for (int j = 0; j < 3; ++j) Inv[i][j] = inverse[i][j];
    Inv[i][3] = -u;
    Inv[3][i] = 0;
  }
  Inv[3][3] = 1;
}
#else
int getInverseMatrixUsingSVD(float** A, float** Ainv, int n) {
  return float_pseudo_inverse(A, Ainv, n);
}

double pythag_d(double a, double b) {
  return hypot_double(a, b);
}

void svdcmp_d(double** a, int m, int n, double* w, double** v) {
  decompose_textbook(a, m, n, w, v, &no_convergence_in_svd_d);
}

void svbksb_d(double** u, double* w, double** v, int m, int n, double* b, double* x) {
  back_substitute(u, w, v, m, n, b, x);
}

int getInverseMatrixUsingSVD_d(double** A, double** Ainv, int n) {
  pseudo_inverse<double>(A, Ainv, n, svdcmp_d, no_convergence_in_svd_d, copy_matrix_d,
                         matrix_transpose_d, diagmatrix_matrix_mult_d, matrix_matrix_mult_d);
  return 1;
}
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
