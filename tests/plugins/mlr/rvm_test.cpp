// Relevance vector regression against a plain re-estimation in long double, its edge cases,
// sparse recovery and divergence.
#include <cstdio>
#include <random>

#include "MLRRVM.h"
#include "mlr_core_fixture.h"
#include "reference_algebra.h"

namespace {
using namespace mlr_test;

// One progress row, taken every 20 iterations: the iteration counted from one, L, the sum of
// gammas, the number of columns still in use and s = sqrt(1 / beta).
struct Logged {
  int iteration;
  LD L, gamma;
  int nz;
  LD s;
};

// Outcome of ReferenceRvm. Pruned columns keep weight 0, and logMin/logMax cover the log10
// precisions of every in-use column seen in any iteration.
struct Reference {
  std::vector<LD> w;
  int iterations = 0, inUse = 0;
  LD logMin = 0, logMax = 0;
  bool converged = false, diverged = false;
  std::vector<Logged> logged;
};

// Type-II maximum-likelihood re-estimation written from the model: Sigma by a plain inverse.
Reference ReferenceRvm(const Matrix& Phi, const std::vector<LD>& y, LD alpha0, LD beta0,
                       int maxIterations, LD alphaMax, LD minDeltaLogAlpha) {
  // Phi is n rows by m columns and must have at least one row, since its width is read from
  // Phi[0].
  const std::size_t n = Phi.size(), m = Phi[0].size();
  Reference out;
  out.w.assign(m, 0);
  std::vector<LD> alpha(m, alpha0);
  LD beta = std::fabs(beta0);
  // The range starts at log10(alpha0), so a run that prunes everything, or never iterates, still
  // reports it; alpha0 = 1e-4 gives -4.
  out.logMin = out.logMax = std::log10(alpha0);
  out.inUse = static_cast<int>(m);
  for (int it = 0; it < maxIterations; ++it) {
    // Set before the work so that an early return reports only the iterations completed before
    // this one; the count is advanced at the loop's end only when the loop goes on.
    out.iterations = it;
    std::vector<std::size_t> u;
    // Columns whose precision has reached alphaMax are pruned; an infinite precision from a zero
    // weight is always pruned here.
    for (std::size_t j = 0; j < m; ++j)
      if (alpha[j] < alphaMax) u.push_back(j);
    out.inUse = static_cast<int>(u.size());
    // Returns with w from the previous iteration, which is all zeros if this happens in the first
    // one.
    if (u.empty()) return out;
    for (std::size_t j : u) {
      out.logMin = std::min(out.logMin, std::log10(alpha[j]));
      out.logMax = std::max(out.logMax, std::log10(alpha[j]));
    }
    const std::size_t g = u.size();
    Matrix A(g, std::vector<LD>(g, 0));
    std::vector<LD> b(g, 0);
    for (std::size_t r = 0; r < g; ++r) {
      for (std::size_t c = 0; c < g; ++c)
        for (std::size_t i = 0; i < n; ++i) A[r][c] += beta * Phi[i][u[r]] * Phi[i][u[c]];
      // A = beta Phi_u^T Phi_u + diag(alpha_u) over the in-use columns only; its inverse is the
      // posterior covariance Sigma.
      A[r][r] += alpha[u[r]];
      for (std::size_t i = 0; i < n; ++i) b[r] += Phi[i][u[r]] * y[i];
    }
    LD logDet;
    const Matrix S = Inverse(A, logDet);
    std::vector<LD> mu(g, 0);
    for (std::size_t r = 0; r < g; ++r) {
      // mu = beta Sigma Phi_u^T y, the posterior mean of the in-use weights.
      for (std::size_t c = 0; c < g; ++c) mu[r] += beta * S[r][c] * b[c];
      if (!std::isfinite(mu[r])) out.diverged = true;
    }
    // Diverging leaves w as the previous iteration filled it, matching the plugin's use of the
    // penultimate iteration.
    if (out.diverged) return out;
    LD ED = 0;
    for (std::size_t i = 0; i < n; ++i) {
      LD fit = 0;
      for (std::size_t r = 0; r < g; ++r) fit += Phi[i][u[r]] * mu[r];
      ED += (y[i] - fit) * (y[i] - fit);
    }
    LD gammaSum = 0, penalty = 0, logA = 0, largest = 0;
    bool anyNonzero = false;
    // Cleared each iteration, so columns pruned since the last one drop back to 0.
    std::fill(out.w.begin(), out.w.end(), 0);
    for (std::size_t r = 0; r < g; ++r) {
      const LD a = alpha[u[r]];
      // gamma_j = 1 - alpha_j Sigma_jj measures how far weight j is fixed by the data rather than
      // by its prior.
      const LD gamma = 1 - a * S[r][r];
      gammaSum += gamma;
      penalty += mu[r] * mu[r] * a;
      logA += std::log(a);
      out.w[u[r]] = mu[r];
      // The re-estimated precision gamma / mu^2. A weight of exactly 0 gives an infinite value,
      // which prunes the column next time. A zero result is left out of the change measure.
      const LD next = gamma / (mu[r] * mu[r]);
      if (next != 0) {
        anyNonzero = true;
        // The change is in natural log, not log10. An infinite next value makes it infinite, so
        // that iteration cannot converge.
        largest = std::max(largest, std::fabs(std::log(a) - std::log(next)));
      }
      alpha[u[r]] = next;
    }
    // The log marginal likelihood without its constant terms, evaluated with this iteration's
    // alpha and beta before either is updated.
    const LD L = (n * std::log(beta) - beta * ED) / 2 - (logDet - logA + penalty) / 2;
    // The noise precision is re-estimated as (n - gamma sum) / residual sum of squares.
    beta = (n - gammaSum) / ED;
    // Logs iterations 20, 40, and so on; a 45-iteration run logs twice.
    if ((it + 1) % 20 == 0)
      out.logged.push_back({it + 1, L, gammaSum, static_cast<int>(g), std::sqrt(1 / beta)});
    // A negative minDeltaLogAlpha can never be met because the change is at least 0, so such a run
    // only stops at maxIterations or by pruning.
    if (!anyNonzero || largest <= minDeltaLogAlpha) {
      out.converged = true;
      return out;
    }
    out.iterations = it + 1;
  }
  return out;
}

// Phi is stored row-major, n by m. PhiTy = Phi^T y is precomputed because mlr::RVM takes it as an
// input.
struct Problem {
  int n = 0, m = 0;
  std::vector<double> Phi, y, PhiTy;
};

// Columns of standard normal values; y = Phi w + noise.
Problem MakeProblem(int n, int m, const std::vector<double>& w, double noise, unsigned seed) {
  // A fixed seed makes every case reproducible.
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Problem p;
  p.n = n;
  p.m = m;
  p.Phi.resize(static_cast<std::size_t>(n) * m);
  for (double& v : p.Phi) v = normal(rng);
  p.y.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) p.y[i] += p.Phi[i * m + j] * w[j];
    p.y[i] += noise * normal(rng);
  }
  p.PhiTy.assign(m, 0.0);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) p.PhiTy[j] += p.Phi[i * m + j] * p.y[i];
  return p;
}

// Copies the row-major doubles into long-double rows for the reference.
Matrix Rows(const Problem& p) {
  Matrix rows(p.n, std::vector<LD>(p.m));
  for (int i = 0; i < p.n; ++i)
    for (int j = 0; j < p.m; ++j) rows[i][j] = p.Phi[i * p.m + j];
  return rows;
}

struct Summary {
  // A value of -1 means the matching report line was never seen.
  int iterations = -1, inUse = -1;
  double logMin = 0, logMax = 0;
  std::vector<Logged> logged;
  bool diverged = false;
};

Summary ReadLog() {
  Summary s;
  for (const auto& line : coreReport.lines()) {
    Logged l{};
    double L, gamma, sd;
    // sscanf returns the number of fields converted, so only a full match of all five is kept.
    if (std::sscanf(line.c_str(), "// Plugin>> RVM iter. %d : L=%lf Gamma=%lf nz=%d s=%lf",
                    &l.iteration, &L, &gamma, &l.nz, &sd) == 5) {
      l.L = L;
      l.gamma = gamma;
      l.s = sd;
      s.logged.push_back(l);
    }
    // Each line is tried against every pattern; a later matching line overwrites an earlier value.
    std::sscanf(line.c_str(), "Total number of RVM iterations: %d", &s.iterations);
    std::sscanf(line.c_str(), "Number of non-zero parameters: %d", &s.inUse);
    std::sscanf(line.c_str(), "log10-alpha min/max: %lf / %lf", &s.logMin, &s.logMax);
    if (line ==
        "// Plugin>>>>> Warning: some weights diverge. Using data from penultimate "
        "iteration!")
      s.diverged = true;
  }
  return s;
}

class Rvm : public MlrCore {
 protected:
  std::vector<double> Run(Problem& p, double alpha0, double beta0, int maxIterations,
                          double alphaMax, double minDelta) {
    // Prefilled with 123 so that the zero checks in later tests show every entry was written.
    std::vector<double> w(p.m, 123.0);
    mlr::RVM(p.Phi.data(), p.n, p.m, p.y.data(), p.PhiTy.data(), alpha0, beta0, w.data(),
             maxIterations, alphaMax, minDelta, coreReport);
    return w;
  }
};

TEST_F(Rvm, AgreesWithThePlainReEstimation) {
  // Small problems: different sizes, sparsity and noise; the last never converges and shows
  // the iteration lines 20 and 40 only.
  const struct {
    const char* what;
    int n, m;
    std::vector<double> w;
    double noise;
    int maxIterations;
    double minDelta;
  } cases[] = {
      {"dense", 12, 4, {1.0, -2.0, 0.5, 3.0}, 0.3, 200, 1e-3},
      {"sparse", 20, 6, {0, 2.0, 0, 0, -1.0, 0}, 0.1, 200, 1e-2},
      {"limit", 15, 5, {0.5, 0, 1.5, 0, -0.7}, 0.2, 45, -1.0},
  };
  unsigned seed = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restarts the fixture per case so that ReadLog sees only this case's report.
    SetUp();
    Problem p = MakeProblem(c.n, c.m, c.w, c.noise, ++seed);
    LD mean = 0, ss = 0;
    for (double v : p.y) mean += v / c.n;
    for (double v : p.y) ss += (v - mean) * (v - mean);
    // For n = 12, alpha0 = 1 / 20736, about 4.8e-5; beta0 is a tenth of the sample standard
    // deviation of y.
    const LD alpha0 = 1 / std::pow(static_cast<LD>(c.n), 4),
             beta0 = 0.1L * std::sqrt(ss / (c.n - 1));
    const Reference ref = ReferenceRvm(Rows(p), std::vector<LD>(p.y.begin(), p.y.end()), alpha0,
                                       beta0, c.maxIterations, 1e12L, c.minDelta);
    ASSERT_FALSE(ref.diverged);
    const auto w = Run(p, static_cast<double>(alpha0), static_cast<double>(beta0), c.maxIterations,
                       1e12, c.minDelta);
    LD scale = 0;
    // The weight tolerance is relative to the largest reference weight.
    for (LD v : ref.w) scale = std::max(scale, std::fabs(v));
    for (int j = 0; j < c.m; ++j)
      EXPECT_NEAR(w[j], static_cast<double>(ref.w[j]), 1e-7 * static_cast<double>(scale)) << j;
    const Summary s = ReadLog();
    EXPECT_EQ(s.iterations, ref.iterations);
    EXPECT_EQ(s.inUse, ref.inUse);
    EXPECT_NEAR(s.logMin, static_cast<double>(ref.logMin), 0.0051);
    EXPECT_NEAR(s.logMax, static_cast<double>(ref.logMax), 0.0051);
    ASSERT_EQ(s.logged.size(), ref.logged.size());
    for (std::size_t k = 0; k < s.logged.size(); ++k) {
      EXPECT_EQ(s.logged[k].iteration, ref.logged[k].iteration);
      EXPECT_NEAR(s.logged[k].L, ref.logged[k].L, 1e-3 + 1e-9 * std::fabs(ref.logged[k].L));
      EXPECT_NEAR(s.logged[k].gamma, ref.logged[k].gamma, 0.0051);
      EXPECT_EQ(s.logged[k].nz, ref.logged[k].nz);
      EXPECT_NEAR(s.logged[k].s, ref.logged[k].s, 6e-4);
    }
    // For the "limit" case, minDelta = -1 can never be met, so both runs use all 45 iterations.
    if (c.minDelta < 0) {
      EXPECT_FALSE(ref.converged);
      ASSERT_EQ(s.logged.size(), 2u);
      EXPECT_EQ(s.logged[0].iteration, 20);
      EXPECT_EQ(s.logged[1].iteration, 40);
      EXPECT_EQ(s.iterations, 45);
    } else {
      // Converging in iteration k reports k - 1 iterations.
      EXPECT_TRUE(ref.converged);
      EXPECT_LT(s.iterations, c.maxIterations);
    }
  }
}

TEST_F(Rvm, RunsThatNeverStartLeaveZeroWeights) {
  // With maxIterations 0 the loop never runs and all 4 columns count as in use. With alphaMax
  // 1e-5, below alpha0 = 1e-4, every column is pruned in the first iteration and 0 remain. Either
  // way the log10 range stays at -4.
  const struct {
    const char* what;
    int maxIterations;
    double alphaMax;
    int iterations, inUse;
  } cases[] = {
      {"no iterations allowed", 0, 1e12, 0, 4},
      {"every precision above the limit", 50, 1e-5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Problem p = MakeProblem(10, 4, {1, 2, 3, 4}, 0.1, 3);
    const auto w = Run(p, 1e-4, 0.5, c.maxIterations, c.alphaMax, 1e-3);
    for (double v : w) EXPECT_EQ(v, 0.0);
    const Summary s = ReadLog();
    EXPECT_EQ(s.iterations, c.iterations);
    EXPECT_EQ(s.inUse, c.inUse);
    EXPECT_DOUBLE_EQ(s.logMin, -4.0);
    EXPECT_DOUBLE_EQ(s.logMax, -4.0);
    EXPECT_TRUE(s.logged.empty());
  }
}

TEST_F(Rvm, FindsTheSparseSupport) {
  // 100 rows, 30 columns of unit variance, 3 true weights, noise sd 0.01: the least-squares
  // error of one weight has sd about 0.01/sqrt(100) = 0.001; allow five of them. A weight of
  // that size has a precision near 1e6, so a limit of 1e5 prunes the 27 others.
  const int n = 100, m = 30;
  // 5 * 0.01 / sqrt(100) = 0.005.
  const double noise = 0.01, tolerance = 5 * noise / std::sqrt(n);
  std::vector<double> truth(m, 0.0);
  truth[2] = 2.0;
  truth[11] = -1.5;
  truth[25] = 1.0;
  Problem p = MakeProblem(n, m, truth, noise, 42);
  LD mean = 0, ss = 0;
  for (double v : p.y) mean += v / n;
  for (double v : p.y) ss += (v - mean) * (v - mean);
  const auto w = Run(p, 1.0 / std::pow(n, 4), 0.1 * static_cast<double>(std::sqrt(ss / (n - 1))),
                     1000, 1e5, 1e-3);
  int nonzero = 0;
  for (int j = 0; j < m; ++j) {
    EXPECT_NEAR(w[j], truth[j], tolerance) << j;
    // Counts exact zeros, which only pruned columns receive.
    nonzero += w[j] != 0.0;
  }
  EXPECT_EQ(nonzero, 3);
  EXPECT_EQ(ReadLog().inUse, 3);
}

TEST_F(Rvm, AZeroCholeskyPivotIsDivergence) {
  // Two columns equal to rounding: Phi^T Phi is [[1, 1], [1, 1]] exactly, so the second pivot
  // is 0; with these targets the factor's infinities do not cancel into NaN, so mu is
  // (-inf, +inf).
  Problem p;
  p.n = 2;
  p.m = 2;
  // Row-major: row 0 is (1, 1) and row 1 is (0, 1e-9).
  p.Phi = {1.0, 1.0, 0.0, 1e-9};
  p.y = {-1.0, 2e9};
  // PhiTy = (-1, -1 + 2) = (-1, 1), checked for sign below.
  p.PhiTy = {p.Phi[0] * p.y[0] + p.Phi[2] * p.y[1], p.Phi[1] * p.y[0] + p.Phi[3] * p.y[1]};
  ASSERT_LT(p.PhiTy[0], 0.0);
  ASSERT_GT(p.PhiTy[1], 0.0);
  // With alpha0 = 1e-30 the prior adds nothing visible, so A is in effect Phi^T Phi.
  const auto w = Run(p, 1e-30, 1.0, 100, 1e12, 1e-3);
  for (double v : w) EXPECT_EQ(v, 0.0);
  const Summary s = ReadLog();
  EXPECT_TRUE(s.diverged);
  // Divergence in the first iteration reports 0 iterations and leaves the weights at zero.
  EXPECT_EQ(s.iterations, 0);
  const auto& lines = coreReport.lines();
  const auto at = std::find(lines.begin(), lines.end(),
                            "// Plugin>>>>> Warning: some weights diverge. Using data from "
                            "penultimate iteration!");
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at, lines.begin());
  ASSERT_NE(at + 1, lines.end());
  // The warning is expected to stand between two empty report lines.
  EXPECT_EQ(*(at - 1), "");
  EXPECT_EQ(*(at + 1), "");
}

}  // namespace
