#include "MDSSEigenpairs.h"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace mdss {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// From this order on the reduction is LAPACK's.
constexpr int kLapackOrder = 32;

struct Tridiagonal {
  std::vector<double> d;  // diagonal, n values
  std::vector<double> e;  // off-diagonal, n - 1 values: e[i] joins i and i + 1
};

// Two doubles in one vector register (GCC and Clang vector extension; SSE2 on x86-64), loaded
// and stored without any alignment asked of the address.
typedef double Pair __attribute__((vector_size(16)));
inline Pair load(const double* p) {
  Pair r;
  __builtin_memcpy(&r, p, sizeof r);
  return r;
}
inline void store(double* p, Pair x) {
  __builtin_memcpy(p, &x, sizeof x);
}

// Householder reduction of the lower triangle of a to T = Q^T A Q. Reflection k (acting on
// indices k+1 .. n-1) is I - v v^T / h[k]; v is left in row k right of the diagonal, where the
// lower triangle does not reach. Each step updates the trailing block with the previous
// step's rank-2 correction and forms the product with its own reflection vector in the same
// sweep, so the block is read and written once per step.
Tridiagonal reduce(double* a, int n, std::vector<double>& h) {
  Tridiagonal t{std::vector<double>(n, 0.0), std::vector<double>(n > 0 ? n - 1 : 0, 0.0)};
  h.assign(static_cast<std::size_t>(n), 0.0);
  const std::size_t stride = static_cast<std::size_t>(n);
  auto at = [&](int i, int j) -> double& { return a[i * stride + j]; };
  std::vector<double> vPrev(n, 0.0), qPrev(n, 0.0), v(n, 0.0), p(n, 0.0);
  bool pending = false;
  for (int k = 0; k + 2 < n; ++k) {
    // Column k brought up to date and copied out (it lies across the rows), with its norm.
    if (pending) at(k, k) -= 2.0 * vPrev[k] * qPrev[k];
    t.d[k] = at(k, k);
    double norm2 = 0.0;
    for (int i = k + 1; i < n; ++i) {
      double& x = at(i, k);
      if (pending) x -= vPrev[i] * qPrev[k] + qPrev[i] * vPrev[k];
      v[i] = x;
      norm2 += x * x;
    }
    const double x0 = v[k + 1];
    const double norm = std::sqrt(norm2);
    const double alpha = x0 >= 0.0 ? -norm : norm;
    const double hk = norm2 - x0 * alpha;  // v^T v / 2
    const bool reflect = hk > 0.0;
    t.e[k] = reflect ? alpha : x0;
    h[k] = reflect ? hk : 0.0;
    double* stored = a + k * stride;
    if (reflect)
      v[k + 1] = x0 - alpha;
    else
      std::fill(v.begin() + k + 1, v.end(), 0.0);
    std::copy(v.begin() + k + 1, v.end(), stored + k + 1);

    // p = A22 v over the updated block, the lower triangle standing for both halves.
    std::fill(p.begin() + k + 1, p.end(), 0.0);
    for (int i = k + 1; i < n; ++i) {
      double* __restrict row = a + i * stride;
      double* __restrict pp = p.data();
      const double* __restrict vv = v.data();
      const double ui = v[i];
      // Two pairs of lanes in vector registers: two independent sums for row . v.
      Pair acc0 = {0.0, 0.0}, acc1 = {0.0, 0.0};
      const Pair u2 = {ui, ui};
      int j = k + 1;
      if (pending) {
        const double* __restrict vp = vPrev.data();
        const double* __restrict qp = qPrev.data();
        const double vpi = vPrev[i], qpi = qPrev[i];
        const Pair vp2 = {vpi, vpi}, qp2 = {qpi, qpi};
        for (; j + 4 <= i; j += 4) {
          const Pair t0 = load(row + j) - (vp2 * load(qp + j) + qp2 * load(vp + j));
          const Pair t1 = load(row + j + 2) - (vp2 * load(qp + j + 2) + qp2 * load(vp + j + 2));
          store(row + j, t0);
          store(row + j + 2, t1);
          acc0 += t0 * load(vv + j);
          acc1 += t1 * load(vv + j + 2);
          store(pp + j, load(pp + j) + t0 * u2);
          store(pp + j + 2, load(pp + j + 2) + t1 * u2);
        }
        for (; j < i; ++j) {
          const double t0 = row[j] - (vpi * qp[j] + qpi * vp[j]);
          row[j] = t0;
          acc0[0] += t0 * vv[j];
          pp[j] += t0 * ui;
        }
        row[i] -= 2.0 * vpi * qpi;
      } else {
        for (; j + 4 <= i; j += 4) {
          const Pair t0 = load(row + j), t1 = load(row + j + 2);
          acc0 += t0 * load(vv + j);
          acc1 += t1 * load(vv + j + 2);
          store(pp + j, load(pp + j) + t0 * u2);
          store(pp + j + 2, load(pp + j + 2) + t1 * u2);
        }
        for (; j < i; ++j) {
          acc0[0] += row[j] * vv[j];
          pp[j] += row[j] * ui;
        }
      }
      const Pair acc = acc0 + acc1;
      pp[i] += (acc[0] + acc[1]) + row[i] * ui;
    }
    if (!reflect) {
      pending = false;
      continue;
    }
    // q = p/h - K v with K = v^T p / (2 h^2); the block becomes A22 - v q^T - q v^T.
    double vp = 0.0;
    for (int i = k + 1; i < n; ++i) vp += v[i] * p[i];
    const double K = vp / (2.0 * hk * hk);
    for (int i = k + 1; i < n; ++i) {
      vPrev[i] = v[i];
      qPrev[i] = p[i] / hk - K * v[i];
    }
    pending = true;
  }
  // The last one or two rows need no reflection.
  const int last = std::max(0, n - 2);
  if (pending)
    for (int i = last; i < n; ++i)
      for (int j = last; j <= i; ++j) at(i, j) -= vPrev[i] * qPrev[j] + qPrev[i] * vPrev[j];
  for (int i = last; i < n; ++i) t.d[i] = at(i, i);
  if (n >= 2) t.e[n - 2] = at(n - 1, n - 2);
  return t;
}

// Number of eigenvalues of t below x (Sturm count of the LDL^T pivots of T - xI).
int countBelow(const Tridiagonal& t, double x, double pivmin) {
  const int n = static_cast<int>(t.d.size());
  int count = 0;
  double q = t.d[0] - x;
  for (int i = 0;; ++i) {
    if (std::fabs(q) < pivmin) q = -pivmin;
    if (q < 0.0) ++count;
    if (i + 1 == n) break;
    q = t.d[i + 1] - x - t.e[i] * t.e[i] / q;
  }
  return count;
}

// The index-th smallest eigenvalue (0-based) by bisection within [lo, hi].
double eigenvalueAt(const Tridiagonal& t, int index, double lo, double hi, double pivmin) {
  for (int step = 0; step < 200; ++step) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    if (hi - lo <= 2.0 * kEpsilon * std::max(std::fabs(lo), std::fabs(hi)) + pivmin) break;
    if (countBelow(t, mid, pivmin) > index)
      hi = mid;
    else
      lo = mid;
  }
  return 0.5 * (lo + hi);
}

// One solve of (T - lambda I) y = y by Gaussian elimination with partial pivoting; pivots
// smaller than tiny are replaced by tiny, and y is rescaled when it grows towards overflow.
void solveShifted(const Tridiagonal& t, double lambda, double tiny, std::vector<double>& y) {
  const int n = static_cast<int>(t.d.size());
  std::vector<double> u0(n), u1(n, 0.0), u2(n, 0.0), l(n, 0.0);
  std::vector<char> swapped(n, 0);
  double diag = t.d[0] - lambda, sup = n > 1 ? t.e[0] : 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    const double sub = t.e[i];
    const double nextDiag = t.d[i + 1] - lambda;
    const double nextSup = i + 2 < n ? t.e[i + 1] : 0.0;
    if (std::fabs(diag) >= std::fabs(sub)) {
      if (std::fabs(diag) < tiny) diag = diag < 0.0 ? -tiny : tiny;
      l[i] = sub / diag;
      u0[i] = diag, u1[i] = sup, u2[i] = 0.0;
      diag = nextDiag - l[i] * sup;
      sup = nextSup;
    } else {
      swapped[i] = 1;
      l[i] = diag / sub;
      u0[i] = sub, u1[i] = nextDiag, u2[i] = nextSup;
      diag = sup - l[i] * nextDiag;
      sup = -l[i] * nextSup;
    }
  }
  if (std::fabs(diag) < tiny) diag = diag < 0.0 ? -tiny : tiny;
  u0[n - 1] = diag;
  for (int i = 0; i + 1 < n; ++i) {
    if (swapped[i]) std::swap(y[i], y[i + 1]);
    y[i + 1] -= l[i] * y[i];
  }
  constexpr double kBig = 1e150;
  for (int i = n - 1; i >= 0; --i) {
    double s = y[i];
    if (i + 1 < n) s -= u1[i] * y[i + 1];
    if (i + 2 < n) s -= u2[i] * y[i + 2];
    y[i] = s / u0[i];
    if (std::fabs(y[i]) > kBig)
      for (double& value : y) value /= kBig;
  }
}

void normalise(std::vector<double>& y) {
  double s = 0.0;
  for (double value : y) s += value * value;
  s = std::sqrt(s);
  if (s > 0.0 && std::isfinite(s))
    for (double& value : y) value /= s;
}

}  // namespace

Eigenpairs largestEigenpairs(std::vector<double>& a, int n, int count) {
  Eigenpairs result;
  if (n <= 0) return result;
  count = std::clamp(count, 0, n);
  // The reduction is nearly all of the work: from kLapackOrder on LAPACK's blocked dsytrd
  // (the lower triangle of the row-major matrix is the upper one of the column-major), below
  // it, or where LAPACK refuses, the reduction here.
  std::vector<double> h, tau;
  Tridiagonal t;
  bool lapack = false;
  if (n >= kLapackOrder) {
    t.d.resize(n);
    t.e.resize(n - 1);
    tau.resize(n - 1);
    const std::vector<double> original = a;
    lapack = LAPACKE_dsytrd(LAPACK_COL_MAJOR, 'U', n, a.data(), n, t.d.data(), t.e.data(),
                            tau.data()) == 0;
    if (!lapack) a = original;
  }
  if (!lapack) t = reduce(a.data(), n, h);

  // Gershgorin bounds, and the smallest pivot the Sturm counts let through.
  double lo = t.d[0], hi = t.d[0], scale = 0.0, largestE2 = 1.0;
  for (int i = 0; i < n; ++i) {
    const double r = (i > 0 ? std::fabs(t.e[i - 1]) : 0.0) + (i + 1 < n ? std::fabs(t.e[i]) : 0.0);
    lo = std::min(lo, t.d[i] - r);
    hi = std::max(hi, t.d[i] + r);
    scale = std::max(scale, std::fabs(t.d[i]) + r);
    if (i + 1 < n) largestE2 = std::max(largestE2, t.e[i] * t.e[i]);
  }
  const double pivmin = std::numeric_limits<double>::min() * largestE2;
  const double margin = 2.0 * kEpsilon * scale + pivmin;
  lo -= margin, hi += margin;

  // The candidates: count values from either end of the spectrum, ordered by magnitude.
  std::vector<int> indices;
  for (int k = 0; k < count; ++k) {
    indices.push_back(n - 1 - k);
    indices.push_back(k);
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::vector<double> values;
  // A zero matrix has only the eigenvalue 0, which bisection would leave at pivmin's size.
  for (int index : indices)
    values.push_back(scale > 0.0 ? eigenvalueAt(t, index, lo, hi, pivmin) : 0.0);
  std::vector<int> order(values.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    if (std::fabs(values[x]) != std::fabs(values[y]))
      return std::fabs(values[x]) > std::fabs(values[y]);
    return values[x] > values[y];
  });
  order.resize(static_cast<std::size_t>(count));

  // Inverse iteration; vectors of close eigenvalues are kept orthogonal to each other.
  const double tiny = std::max(kEpsilon * scale, std::numeric_limits<double>::min());
  const double close = 1e-3 * scale;
  result.values.resize(count);
  result.vectors.assign(static_cast<std::size_t>(n) * count, 0.0);
  std::vector<std::vector<double>> found;  // tridiagonal eigenvectors so far
  for (int d = 0; d < count; ++d) {
    const double lambda = values[order[d]];
    result.values[d] = lambda;
    std::vector<double> y(n);
    unsigned state = 0x9e3779b9u + 7u * static_cast<unsigned>(d);
    for (double& value : y) {
      state = state * 1664525u + 1013904223u;
      value = (static_cast<double>(state >> 8) / 16777216.0) - 0.5;
    }
    for (int iteration = 0; iteration < 3; ++iteration) {
      solveShifted(t, lambda, tiny, y);
      for (int g = 0; g < d; ++g) {
        if (std::fabs(result.values[g] - lambda) > close) continue;
        double dot = 0.0;
        for (int i = 0; i < n; ++i) dot += found[g][i] * y[i];
        for (int i = 0; i < n; ++i) y[i] -= dot * found[g][i];
      }
      normalise(y);
    }
    found.push_back(y);
  }

  // Back through the reflections, last one first: LAPACK's own, or those of the reduction here.
  std::vector<double> back(static_cast<std::size_t>(n) * count);  // column-major, n x count
  for (int d = 0; d < count; ++d)
    std::copy(found[d].begin(), found[d].end(), &back[std::size_t(d) * n]);
  if (lapack && count > 0 &&
      LAPACKE_dormtr(LAPACK_COL_MAJOR, 'L', 'U', 'N', n, count, a.data(), n, tau.data(),
                     back.data(), n) != 0)
    std::fill(back.begin(), back.end(), std::numeric_limits<double>::quiet_NaN());
  for (int d = 0; d < count; ++d) {
    double* y = &back[std::size_t(d) * n];
    for (int k = n - 3; !lapack && k >= 0; --k) {
      if (h[k] == 0.0) continue;
      const double* v = a.data() + static_cast<std::size_t>(k) * n;
      double dot = 0.0;
      for (int i = k + 1; i < n; ++i) dot += v[i] * y[i];
      const double f = dot / h[k];
      for (int i = k + 1; i < n; ++i) y[i] -= f * v[i];
    }
    int largest = 0;
    for (int i = 1; i < n; ++i)
      if (std::fabs(y[i]) > std::fabs(y[largest])) largest = i;
    const double sign = y[largest] < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < n; ++i)
      result.vectors[static_cast<std::size_t>(i) * count + d] = sign * y[i];
  }
  return result;
}

}  // namespace mdss
