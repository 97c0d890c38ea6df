// Ridge parameter search by generalised cross-validation for one fold of the kernel regression.
//
// The fold's design Φ (n rows, n + 1 columns: the scaled kernel and a constant column) gives
// G = ΦᵀΦ, decomposed once as G = E diag(g) Eᵀ. Every ridge value λ then shares E: G + λI has
// the eigenvalues g_i + λ, whose magnitudes are its singular values, so the pseudo-inverse
// with its relative threshold (a singular value below 1e-6 of the largest counts as zero) is
// E diag(h) Eᵀ with h_i = 1/(g_i + λ), or 0 below the threshold. With z = EᵀΦᵀy:
//   Hy = Φ E (h ∘ z),  trace(H) = Σ h_i g_i,  r = y − Hy,
//   GCV(λ) = (‖r‖² / (n + 1)) / (trace(I − H) / (n + 1))²,
// which costs O(n²) per ridge value and target instead of one decomposition each. E is kept
// as the reflections and rotations that produce it and applied to vectors, never formed.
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
  // With `coefficients`, also the n + 1 coefficients for every λ (row k for λ_k, as
  // coefficients(y, λ_k) gives them) at no further cost.
  std::vector<double> curve(const double* y, const std::vector<double>& lambdas,
                            std::vector<double>* coefficients = nullptr) const;

  // The n + 1 coefficients c = pinv(G + λI) Φᵀ y.
  std::vector<double> coefficients(const double* y, double lambda) const;

 private:
  std::vector<double> weights(double lambda) const;        // the h_i
  std::vector<double> projections(const double* y) const;  // z = EᵀΦᵀy
  // x (m rows of `count` values, row-major) <- Eᵀ x, and <- E x.
  void toEigenBasis(double* x, int count) const;
  void fromEigenBasis(double* x, int count) const;
  // x <- H_k x for the k-th reflection; `dots` holds `count` values of scratch.
  void reflect(int k, double* x, int count, std::vector<double>& dots) const;

  int n_ = 0, m_ = 0;   // rows, columns (n + 1)
  const double* phi_;   // n x m, the caller's
  std::vector<double> g_;  // m eigenvalues
  // The eigenvectors E = Q R as factors: Q = H_0 ... H_{m-3}, H_k = I − τ_k v_k v_kᵀ with v_k in
  // row k (columns k+1..m-1) of `reflectors_` (m x m); R = the plane rotations, in order, in
  // blocks of at most kRotationBlock (so that the list grows without copying itself): rotation
  // r of a block turns rows row[r] and row[r] + 1 by (c, s) = cs[2r], cs[2r + 1].
  struct Rotations {
    std::vector<int> row;
    std::vector<double> cs;
  };
  static constexpr std::size_t kRotationBlock = 16384;
  std::vector<double> reflectors_, tau_;
  std::vector<Rotations> rotations_;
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
