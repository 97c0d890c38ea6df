// Generalised cross-validation of the ridge parameter on one symmetric decomposition per fold.
#include "MLRGcv.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace mlr {
namespace {

// Relative threshold below which a singular value of G + λI counts as zero.
constexpr double kSingularThreshold = 1e-6;
// QR steps allowed per eigenvalue before the decomposition gives up.
constexpr int kMaxStepsPerValue = 60;

// Reduces `a` (m x m, symmetric; its upper triangle is read) to tridiagonal form T = Qᵀ A Q by
// Householder reflections H_k = I − τ_k v_k v_kᵀ, Q = H_0 H_1 ... H_{m-3}; d and e receive T's
// diagonal and off-diagonal, row k of `a` keeps v_k in columns k+1..m-1 and `tau` the τ_k.
void tridiagonalise(std::vector<double>& a, int m, std::vector<double>& d, std::vector<double>& e,
                    std::vector<double>& tau) {
  d.assign(m, 0.0);
  e.assign(m > 0 ? m - 1 : 0, 0.0);
  tau.assign(m, 0.0);
  std::vector<double> p(m), w(m);
  const auto at = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(i) * m + j]; };
  for (int k = 0; k + 2 < m; ++k) {
    // x = column k below the diagonal (row k, by symmetry).
    double* x = &at(k, k + 1);
    const int len = m - k - 1;
    double scale = 0.0;
    for (int j = 0; j < len; ++j) scale = std::max(scale, std::fabs(x[j]));
    d[k] = at(k, k);
    if (scale == 0.0) {
      e[k] = 0.0;
      tau[k] = 0.0;
      continue;
    }
    double norm2 = 0.0;
    for (int j = 0; j < len; ++j) norm2 += (x[j] / scale) * (x[j] / scale);
    const double norm = scale * std::sqrt(norm2);
    const double alpha = x[0] > 0.0 ? -norm : norm;
    // v = x − alpha·e1 (kept in row k); H = I − τ v vᵀ maps x to alpha·e1.
    x[0] -= alpha;
    double vv = 0.0;
    for (int j = 0; j < len; ++j) vv += x[j] * x[j];
    const double t = vv > 0.0 ? 2.0 / vv : 0.0;
    tau[k] = t;
    e[k] = alpha;
    if (t == 0.0) continue;
    // Trailing block S (rows and columns k+1..m-1), kept in its upper triangle only:
    // p = τ S v, w = p − (τ/2)(pᵀv) v, S -= v wᵀ + w vᵀ.
    const int base = k + 1;
    std::fill(p.begin(), p.begin() + len, 0.0);
    for (int i = 0; i < len; ++i) {
      const double vi = x[i];
      const double* row = &at(base + i, base);
      double dot = 0.0;
      for (int j = i + 1; j < len; ++j) {
        p[j] += row[j] * vi;
        dot += row[j] * x[j];
      }
      p[i] += row[i] * vi + dot;
    }
    double pv = 0.0;
    for (int j = 0; j < len; ++j) {
      p[j] *= t;
      pv += p[j] * x[j];
    }
    const double half = 0.5 * t * pv;
    for (int j = 0; j < len; ++j) w[j] = p[j] - half * x[j];
    for (int i = 0; i < len; ++i) {
      const double vi = x[i], wi = w[i];
      double* row = &at(base + i, base);
      for (int j = i; j < len; ++j) row[j] -= vi * w[j] + wi * x[j];
    }
  }
  if (m >= 2) {
    d[m - 2] = at(m - 2, m - 2);
    e[m - 2] = at(m - 2, m - 1);
  }
  if (m >= 1) d[m - 1] = at(m - 1, m - 1);
}

// Q = H_0 H_1 ... H_{m-3} from tridiagonalise's reflections, built from the last reflection so
// each one touches only its block.
void formQ(const std::vector<double>& a, int m, const std::vector<double>& tau,
           std::vector<double>& q) {
  const auto at = [&](int i, int j) { return &a[static_cast<std::size_t>(i) * m + j]; };
  q.assign(static_cast<std::size_t>(m) * m, 0.0);
  for (int i = 0; i < m; ++i) q[static_cast<std::size_t>(i) * m + i] = 1.0;
  std::vector<double> s(m);
  for (int k = m - 3; k >= 0; --k) {
    const double t = tau[k];
    if (t == 0.0) continue;
    const double* v = at(k, k + 1);
    const int base = k + 1, len = m - base;
    std::fill(s.begin(), s.begin() + len, 0.0);
    for (int l = 0; l < len; ++l) {
      const double vl = v[l];
      const double* row = &q[static_cast<std::size_t>(base + l) * m + base];
      for (int j = 0; j < len; ++j) s[j] += vl * row[j];
    }
    for (int i = 0; i < len; ++i) {
      const double f = t * v[i];
      double* row = &q[static_cast<std::size_t>(base + i) * m + base];
      for (int j = 0; j < len; ++j) row[j] -= f * s[j];
    }
  }
}

bool negligible(double e, double d0, double d1) {
  return std::fabs(e) <= DBL_EPSILON * (std::fabs(d0) + std::fabs(d1)) || std::fabs(e) < DBL_MIN;
}

// Implicit symmetric QR on the tridiagonal (d, e). Every plane rotation, of entries k and k+1
// by (c, s): (a, b) -> (c a − s b, s a + c b), is handed to `rotate(k, c, s)` in order; applied
// to the rows of Qᵀ they give the eigenvectors.
template <class Rotate>
bool diagonalise(std::vector<double>& d, std::vector<double>& e, int m, const Rotate& rotateRows) {
  int hi = m - 1, steps = 0;
  while (hi > 0) {
    if (negligible(e[hi - 1], d[hi - 1], d[hi])) {
      e[hi - 1] = 0.0;
      --hi;
      steps = 0;
      continue;
    }
    int lo = hi - 1;
    while (lo > 0 && !negligible(e[lo - 1], d[lo - 1], d[lo])) --lo;
    if (lo > 0) e[lo - 1] = 0.0;
    if (++steps > kMaxStepsPerValue) return false;

    // Wilkinson shift from the trailing 2 x 2 block.
    const double delta = 0.5 * (d[hi - 1] - d[hi]);
    const double b = e[hi - 1];
    const double root = std::hypot(delta, b);
    const double mu = d[hi] - b * b / (delta + (delta >= 0.0 ? root : -root));
    double x = d[lo] - mu, z = e[lo];
    for (int k = lo; k < hi; ++k) {
      const double r = std::hypot(x, z);
      const double c = r > 0.0 ? x / r : 1.0, s = r > 0.0 ? -z / r : 0.0;
      if (k > lo) e[k - 1] = r;
      const double dk = d[k], ek = e[k], dk1 = d[k + 1];
      d[k] = c * c * dk - 2.0 * c * s * ek + s * s * dk1;
      d[k + 1] = s * s * dk + 2.0 * c * s * ek + c * c * dk1;
      e[k] = c * s * (dk - dk1) + (c * c - s * s) * ek;
      if (k + 1 < hi) {
        z = -s * e[k + 1];
        e[k + 1] *= c;
        x = e[k];
      }
      rotateRows(k, c, s);
    }
  }
  return true;
}

}  // namespace

bool symmetricEigen(std::vector<double>& a, int m, std::vector<double>& values,
                    std::vector<double>& vectorRows) {
  std::vector<double> e, tau, q;
  tridiagonalise(a, m, values, e, tau);
  formQ(a, m, tau, q);
  // The rotations act on the rows of Qᵀ.
  vectorRows.assign(static_cast<std::size_t>(m) * m, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      vectorRows[static_cast<std::size_t>(j) * m + i] = q[static_cast<std::size_t>(i) * m + j];
  if (m == 0) return true;
  for (const auto* list : {&values, &e})
    for (double v : *list)
      if (!std::isfinite(v)) return false;
  return diagonalise(values, e, m, [&](int k, double c, double s) {
    double* r0 = &vectorRows[static_cast<std::size_t>(k) * m];
    double* r1 = r0 + m;
    for (int j = 0; j < m; ++j) {
      const double a = r0[j], b = r1[j];
      r0[j] = c * a - s * b;
      r1[j] = s * a + c * b;
    }
  });
}

GcvSearch::GcvSearch(const double* phi, int n, const double* given) : n_(n), m_(n + 1), phi_(phi) {
  const std::size_t m = static_cast<std::size_t>(m_);
  std::vector<double> G;
  if (given) {
    G.assign(given, given + m * m);
  } else {
    // G = ΦᵀΦ, upper triangle accumulated four rows of Φ at a time, then mirrored.
    G.assign(m * m, 0.0);
    int r = 0;
    for (; r + 4 <= n_; r += 4) {
      const double* p0 = &phi_[r * m];
      const double *p1 = p0 + m, *p2 = p1 + m, *p3 = p2 + m;
      for (std::size_t a = 0; a < m; ++a) {
        const double f0 = p0[a], f1 = p1[a], f2 = p2[a], f3 = p3[a];
        double* row = &G[a * m];
        for (std::size_t b = a; b < m; ++b)
          row[b] += f0 * p0[b] + f1 * p1[b] + f2 * p2[b] + f3 * p3[b];
      }
    }
    for (; r < n_; ++r) {
      const double* p0 = &phi_[r * m];
      for (std::size_t a = 0; a < m; ++a) {
        const double f0 = p0[a];
        double* row = &G[a * m];
        for (std::size_t b = a; b < m; ++b) row[b] += f0 * p0[b];
      }
    }
    for (std::size_t a = 0; a < m; ++a)
      for (std::size_t b = 0; b < a; ++b) G[a * m + b] = G[b * m + a];
  }
  // G = E diag(g) Eᵀ with E = Q R kept as its factors: the reflections of the tridiagonal
  // reduction and the QR rotations, applied to the few vectors the search needs instead of
  // being multiplied out into E.
  std::vector<double> e;
  tridiagonalise(G, m_, g_, e, tau_);
  bool finite = true;
  for (const auto* list : {&g_, &e})
    for (double v : *list) finite = finite && std::isfinite(v);
  if (finite && m_ > 0)
    finite = diagonalise(g_, e, m_, [&](int k, double c, double s) {
      if (rotations_.empty() || rotations_.back().row.size() == kRotationBlock) {
        rotations_.emplace_back();
        rotations_.back().row.reserve(kRotationBlock);
        rotations_.back().cs.reserve(2 * kRotationBlock);
      }
      Rotations& block = rotations_.back();
      block.row.push_back(k);
      block.cs.push_back(c);
      block.cs.push_back(s);
    });
  if (!finite) {
    g_.clear();
    tau_.clear();
    rotations_.clear();
    return;
  }
  reflectors_ = std::move(G);
}

void GcvSearch::toEigenBasis(double* x, int count) const {
  const std::size_t w = static_cast<std::size_t>(count);
  std::vector<double> dots(w);
  // Qᵀ = H_{m-3} ... H_0: H_0 first.
  for (int k = 0; k + 2 < m_; ++k) reflect(k, x, count, dots);
  // Then the rotations in order.
  for (const Rotations& block : rotations_)
    for (std::size_t r = 0; r < block.row.size(); ++r) {
      const double c = block.cs[2 * r], s = block.cs[2 * r + 1];
      double* x0 = x + static_cast<std::size_t>(block.row[r]) * w;
      double* x1 = x0 + w;
      for (std::size_t j = 0; j < w; ++j) {
        const double a = x0[j], b = x1[j];
        x0[j] = c * a - s * b;
        x1[j] = s * a + c * b;
      }
    }
}

void GcvSearch::fromEigenBasis(double* x, int count) const {
  const std::size_t w = static_cast<std::size_t>(count);
  std::vector<double> dots(w);
  // The rotations transposed, last first.
  for (auto block = rotations_.rbegin(); block != rotations_.rend(); ++block)
    for (std::size_t r = block->row.size(); r-- > 0;) {
      const double c = block->cs[2 * r], s = block->cs[2 * r + 1];
      double* x0 = x + static_cast<std::size_t>(block->row[r]) * w;
      double* x1 = x0 + w;
      for (std::size_t j = 0; j < w; ++j) {
        const double a = x0[j], b = x1[j];
        x0[j] = c * a + s * b;
        x1[j] = c * b - s * a;
      }
    }
  // Then Q = H_0 ... H_{m-3}: H_{m-3} first.
  for (int k = m_ - 3; k >= 0; --k) reflect(k, x, count, dots);
}

void GcvSearch::reflect(int k, double* x, int count, std::vector<double>& dots) const {
  const double t = tau_[k];
  if (t == 0.0) return;
  const std::size_t w = static_cast<std::size_t>(count);
  const double* v = &reflectors_[static_cast<std::size_t>(k) * m_ + k + 1];
  const int len = m_ - k - 1;
  double* block = x + static_cast<std::size_t>(k + 1) * w;
  std::fill(dots.begin(), dots.end(), 0.0);
  for (int i = 0; i < len; ++i) {
    const double vi = v[i];
    const double* row = block + i * w;
    for (std::size_t j = 0; j < w; ++j) dots[j] += vi * row[j];
  }
  for (int i = 0; i < len; ++i) {
    const double f = t * v[i];
    double* row = block + i * w;
    for (std::size_t j = 0; j < w; ++j) row[j] -= f * dots[j];
  }
}

std::vector<double> GcvSearch::weights(double lambda) const {
  std::vector<double> h(m_);
  double largest = 0.0;
  for (double g : g_) largest = std::max(largest, std::fabs(g + lambda));
  const double threshold = largest * kSingularThreshold;
  for (int i = 0; i < m_; ++i) {
    const double s = g_[i] + lambda;
    h[i] = std::fabs(s) < threshold ? 0.0 : 1.0 / s;
  }
  return h;
}

std::vector<double> GcvSearch::projections(const double* y) const {
  const std::size_t m = static_cast<std::size_t>(m_);
  std::vector<double> z(m, 0.0);
  for (int r = 0; r < n_; ++r) {
    const double* row = &phi_[r * m];
    for (std::size_t j = 0; j < m; ++j) z[j] += y[r] * row[j];
  }
  toEigenBasis(z.data(), 1);
  return z;
}

std::vector<double> GcvSearch::curve(const double* y, const std::vector<double>& lambdas,
                                     std::vector<double>* coefficients) const {
  if (!decomposed()) {
    if (coefficients) coefficients->assign(lambdas.size() * m_, std::nan(""));
    return std::vector<double>(lambdas.size(), std::nan(""));
  }
  const std::vector<double> z = projections(y);
  const std::size_t m = static_cast<std::size_t>(m_), count = lambdas.size();
  // Column k of `u` (m x count): h ∘ z for λ_k, then E (h ∘ z), all columns in one pass.
  std::vector<double> u(m * count), traceH(count, 0.0);
  for (std::size_t k = 0; k < count; ++k) {
    const std::vector<double> h = weights(lambdas[k]);
    for (std::size_t i = 0; i < m; ++i) {
      u[i * count + k] = h[i] * z[i];
      traceH[k] += h[i] * g_[i];
    }
  }
  fromEigenBasis(u.data(), static_cast<int>(count));
  if (coefficients) {
    coefficients->resize(count * m);
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t k = 0; k < count; ++k) (*coefficients)[k * m + i] = u[i * count + k];
  }
  // Hy = Φ E (h ∘ z) and the residual sums of squares.
  std::vector<double> rr(count, 0.0), fit(count);
  for (int r = 0; r < n_; ++r) {
    const double* row = &phi_[r * m];
    std::fill(fit.begin(), fit.end(), 0.0);
    for (std::size_t j = 0; j < m; ++j) {
      const double pj = row[j];
      const double* uj = &u[j * count];
      for (std::size_t k = 0; k < count; ++k) fit[k] += pj * uj[k];
    }
    for (std::size_t k = 0; k < count; ++k) rr[k] += (y[r] - fit[k]) * (y[r] - fit[k]);
  }
  std::vector<double> result;
  result.reserve(count);
  const double columns = static_cast<double>(m_);
  for (std::size_t k = 0; k < count; ++k) {
    const double traceR = static_cast<double>(n_) - traceH[k];
    const double relative = traceR / columns;
    result.push_back((rr[k] / columns) / (relative * relative));
  }
  return result;
}

std::vector<double> GcvSearch::coefficients(const double* y, double lambda) const {
  if (!decomposed()) return std::vector<double>(m_, std::nan(""));
  std::vector<double> c = projections(y);
  const std::vector<double> h = weights(lambda);
  for (int i = 0; i < m_; ++i) c[i] *= h[i];
  fromEigenBasis(c.data(), 1);
  return c;
}

std::vector<double> lambdaGrid(double logMin, double logStep, int count) {
  std::vector<double> grid;
  for (int k = 0; k < count; ++k) grid.push_back(std::pow(10.0, logMin + k * logStep));
  return grid;
}

std::optional<int> smallestFinite(const std::vector<double>& values) {
  std::optional<int> best;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!std::isfinite(values[k])) continue;
    if (!best || values[k] < values[*best]) best = static_cast<int>(k);
  }
  return best;
}

std::optional<std::pair<float, float>> plotAxisRange(const std::vector<float>& values) {
  std::optional<std::pair<float, float>> range;
  for (float v : values) {
    if (!std::isfinite(v)) continue;
    if (!range)
      range = std::make_pair(v, v);
    else
      range = std::make_pair(std::min(range->first, v), std::max(range->second, v));
  }
  if (range) {
    range->first = std::trunc(range->first) - 1.0f;
    range->second = std::trunc(range->second) + 1.0f;
  }
  return range;
}

}  // namespace mlr
