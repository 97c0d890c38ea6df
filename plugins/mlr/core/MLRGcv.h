// Ridge parameter search by generalised cross-validation for one fold of the kernel regression.
//
// The fold's design Φ (n rows, n + 1 columns: the scaled kernel and a constant column) gives
// G = ΦᵀΦ, decomposed once as G = Q diag(g) Qᵀ. Every ridge value λ then shares Q: G + λI has
// the eigenvalues g_i + λ, whose magnitudes are its singular values, so the pseudo-inverse
// with its relative threshold (a singular value below 1e-6 of the largest counts as zero) is
// Q diag(h) Qᵀ with h_i = 1/(g_i + λ), or 0 below the threshold. With z = QᵀΦᵀy:
//   Hy = Φ Q (h ∘ z),  trace(H) = Σ h_i g_i,  r = y − Hy,
//   GCV(λ) = (‖r‖² / (n + 1)) / (trace(I − H) / (n + 1))²,
// which costs O(n²) per ridge value and target instead of one decomposition each.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace mlr {

class GcvSearch {
 public:
  // `phi`: n rows of n + 1 values, row-major, kept by pointer: it must outlive the search.
  // `G`: ΦᵀΦ ((n + 1)², row-major) when the caller has it, else null and formed here. Throws
  // std::bad_alloc when the (n + 1)² work arrays cannot be had. When G cannot be decomposed
  // (a value not finite) every GCV value is NaN.
  GcvSearch(const double* phi, int n, const double* G = nullptr);

  int rows() const { return n_; }
  bool decomposed() const { return !g_.empty(); }
  // Eigenvalues of G, in the order of the vectors.
  const std::vector<double>& eigenvalues() const { return g_; }

  // GCV(λ) for every λ of `lambdas`; `y` holds n targets. 0/0, x/0 and the like stay in the
  // result as they come out (NaN, infinity).
  std::vector<double> curve(const double* y, const std::vector<double>& lambdas) const;

  // The n + 1 coefficients c = pinv(G + λI) Φᵀ y.
  std::vector<double> coefficients(const double* y, double lambda) const;

 private:
  std::vector<double> weights(double lambda) const;        // the h_i
  std::vector<double> projections(const double* y) const;  // z = QᵀΦᵀy
  // Φ Q (h ∘ z): the fitted values for the weights `hz` = h ∘ z.
  std::vector<double> fitted(const std::vector<double>& hz) const;

  int n_ = 0, m_ = 0;          // rows, columns (n + 1)
  const double* phi_;          // n x m, the caller's
  std::vector<double> g_;      // m eigenvalues
  std::vector<double> rowsQ_;  // m x m, row i = the i-th eigenvector
};

// The grid λ_k = 10^(logMin + k·logStep), k = 0..count−1.
std::vector<double> lambdaGrid(double logMin, double logStep, int count);

// Index of the smallest finite value; the first of equal values wins. Nothing when no value
// is finite.
std::optional<int> smallestFinite(const std::vector<double>& values);

// Axis range of a plot: the smallest and largest finite value, each truncated toward zero,
// widened by 1 on both sides. Nothing when no value is finite.
std::optional<std::pair<float, float>> plotAxisRange(const std::vector<float>& values);

// Eigen-decomposition of the symmetric m x m matrix `a` (row-major; destroyed): the values
// in `values`, the vectors as the rows of `vectorRows` (m x m). Householder reduction to
// tridiagonal form, then implicit QR steps with Wilkinson shifts. False when an eigenvalue
// does not converge.
bool symmetricEigen(std::vector<double>& a, int m, std::vector<double>& values,
                    std::vector<double>& vectorRows);

}  // namespace mlr
