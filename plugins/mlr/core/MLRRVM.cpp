// Relevance vector regression.
#include "MLRRVM.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "MLRData.h"
#include "numerics/eigen.h"
#include "numerics/products.h"
#include "zr/report.h"
#include "zr/text_format.h"

namespace mlr {
// Relevance vector regression on the row-major n x m design Phi: each pass re-estimates the
// precisions alpha of the weights still in use and the noise precision beta, and drops a weight
// once its alpha reaches alphaMax. PhiTy is used as b = Phi^T y. w receives m values; a dropped
// weight stays 0. A summary always goes to `report` at the end.
void RVM(double* Phi, int n, int m, double* y, double* PhiTy, double alpha0, double beta0,
         double* w, int maxIterations, double alphaMax, double minDeltaLogAlpha,
         zr::Report& report) {
  std::vector<double> alpha(m > 0 ? m : 0, alpha0);
  for (int j = 0; j < m; ++j) w[j] = 0.0;
  double beta = std::fabs(beta0);
  // logMin and logMax hold the range of log10 alpha over the weights in use, starting from alpha0;
  // they are reported at the end.
  double logMin = std::log10(alpha0), logMax = logMin;
  int iteration = 0, inUse = m;

  // With no weights or no iterations allowed, w stays all zero and only the summary is written.
  if (m >= 1 && maxIterations > 0) {
    // Phi^T Phi once; each iteration gathers the block of the weights in use from it.
    numerics::Matrix<double> PhiT = zeroBased(m, n), full = zeroBased(m, m);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < m; ++j) PhiT[j][i] = Phi[static_cast<std::int64_t>(i) * m + j];
    std::vector<double*> rows(n);  // row pointers over the caller's Phi
    for (int i = 0; i < n; ++i) rows[i] = Phi + static_cast<std::int64_t>(i) * m;
    // full = Phi^T Phi (m x m), computed once for the whole run.
    numerics::matrix_matrix_mult_d(PhiT.get(), rows.data(), full.get(), m, n, m);

    std::vector<int> used;
    while (iteration < maxIterations) {
      used.clear();
      for (int j = 0; j < m; ++j)
        if (alpha[j] < alphaMax) used.push_back(j);
      const int g = static_cast<int>(used.size());
      inUse = g;
      // When every weight has been dropped, w keeps the previous pass's weights.
      if (g < 1) break;
      for (int j : used) {
        const double l = std::log10(alpha[j]);
        logMin = std::min(logMin, l);
        logMax = std::max(logMax, l);
      }

      // Sigma^-1 = diag(alpha) + beta Phi_u^T Phi_u, its Cholesky factor L and L^-1.
      numerics::Matrix<double> A = zeroBased(g, g), Linv = zeroBased(g, g);
      numerics::Vector<double> pivots = zeroBased(g), b = zeroBased(g), z = zeroBased(g),
                               mu = zeroBased(g), fit = zeroBased(n > 0 ? n : 1);
      for (int r = 0; r < g; ++r) {
        for (int c = 0; c < g; ++c) A[r][c] = beta * full[used[r]][used[c]];
        A[r][r] += alpha[used[r]];
        b[r] = PhiTy[used[r]];
      }
      // The loops below read L's strictly lower part from A and its diagonal from `pivots`.
      numerics::choldcd(A.get(), g, pivots.get());
      // Column-wise forward substitution gives the lower-triangular L^-1; for g = 1 it is just
      // 1/pivot.
      for (int j = 0; j < g; ++j) {
        for (int i = 0; i < j; ++i) Linv[i][j] = 0.0;
        Linv[j][j] = 1.0 / pivots[j];
        for (int i = j + 1; i < g; ++i) {
          double s = 0.0;
          for (int k = j; k < i; ++k) s += A[i][k] * Linv[k][j];
          Linv[i][j] = -s / pivots[i];
        }
      }
      // mu = beta U (L^-1 b) with U = (L^-1)^T.
      for (int i = 0; i < g; ++i) {
        double s = 0.0;
        for (int k = 0; k <= i; ++k) s += Linv[i][k] * b[k];
        z[i] = s;
      }
      bool diverged = false;
      // mu = beta L^-T z = beta Sigma b, computed from the bottom row upwards.
      for (int i = 0; i < g; ++i) {
        double s = 0.0;
        for (int k = i; k < g; ++k) s += Linv[k][i] * z[k];
        mu[i] = beta * s;
        // A zero pivot gives infinities as well as NaN: both mean divergence.
        if (!std::isfinite(mu[i])) diverged = true;
      }
      // The break comes before w and alpha are overwritten, so w keeps the weights of the previous
      // pass, or zeros on the first pass.
      if (diverged) {
        report.information("");
        report.information(
            "// Plugin>>>>> Warning: some weights diverge. Using data from penultimate "
            "iteration!");
        report.information("");
        break;
      }

      double ED = 0.0;
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = 0; k < g; ++k) s += Phi[static_cast<std::int64_t>(i) * m + used[k]] * mu[k];
        fit[i] = s;
        ED += (y[i] - s) * (y[i] - s);
      }
      const double dataTerm = (n * std::log(beta) - beta * ED) / 2.0;

      double logDetInverse = 0.0, gammaSum = 0.0, penalty = 0.0, logDetA = 0.0;
      std::vector<double> gamma(g), oldLogAlpha(g);
      for (int j = 0; j < g; ++j) {
        // Linv[j][j] = 1/L_jj, so this adds 2 log L_jj; the sum is log det(Sigma^-1).
        logDetInverse -= 2.0 * std::log(Linv[j][j]);
        double diag = 0.0;  // row j of U = column j of L^-1
        // Sigma = L^-T L^-1, so Sigma_jj is the squared norm of column j of L^-1.
        for (int l = j; l < g; ++l) diag += Linv[l][j] * Linv[l][j];
        const double a = alpha[used[j]];
        gamma[j] = 1.0 - a * diag;
        gammaSum += gamma[j];
        penalty += mu[j] * mu[j] * a;
        logDetA += std::log(a);
        oldLogAlpha[j] = std::log(a);
      }
      for (int j = 0; j < m; ++j) w[j] = 0.0;
      for (int j = 0; j < g; ++j) {
        w[used[j]] = mu[j];
        // A mu of 0 makes alpha infinite or NaN. Either value fails alpha < alphaMax, so that
        // weight is dropped in the next pass.
        alpha[used[j]] = gamma[j] / (mu[j] * mu[j]);
      }
      // The log-likelihood is used only in the progress line.
      const double logLikelihood = dataTerm - (logDetInverse - logDetA + penalty) / 2.0;

      bool anyNonzero = false;
      double largest = 0.0;
      for (int j = 0; j < g; ++j) {
        const double a = alpha[used[j]];
        if (a == 0.0) continue;
        anyNonzero = true;
        largest = std::max(largest, std::fabs(oldLogAlpha[j] - std::log(a)));
      }
      // The change is measured in natural log: alpha going from 1 to 2 counts as 0.693. Written as
      // !(largest > threshold), a NaN change also counts as converged.
      const bool converged = !anyNonzero || !(largest > minDeltaLogAlpha);
      // beta is updated even on the converging pass, so the progress line shows the new noise
      // estimate.
      beta = (n - gammaSum) / ED;

      // Progress is reported every 20th pass; s = 1/sqrt(beta) is the noise standard deviation.
      if ((iteration + 1) % 20 == 0) {
        report.information(
            zr::formatText("// Plugin>> RVM iter. %d : L=%.3f Gamma=%.2f nz=%d s=%.3f",
                           iteration + 1, logLikelihood, gammaSum, g, std::sqrt(1.0 / beta)));
      }
      // A converging pass is not counted in `iteration`.
      if (converged) break;
      ++iteration;
    }
  }

  for (int i = 0; i < 3; ++i) report.information("");
  report.information(zr::formatText("Total number of RVM iterations: %i", iteration));
  report.information(zr::formatText("Number of non-zero parameters: %i", inUse));
  report.information(zr::formatText("log10-alpha min/max: %.2f / %.2f", logMin, logMax));
  for (int i = 0; i < 3; ++i) report.information("");
}

}  // namespace mlr
