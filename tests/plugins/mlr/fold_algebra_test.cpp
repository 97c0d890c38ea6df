// The fold's regularised inverse, by Cholesky or by the eigen-decomposition of G, against the
// pseudo-inverse by SVD, on kernel systems formed as the plug-in forms them.
#include <cmath>
#include <random>

#include "MLRFold.h"
#include "MLRGcv.h"
#include "mlr_core_fixture.h"
#include "numerics/svd.h"
#include "reference_algebra.h"

namespace {
using namespace mlr_test;

class FoldAlgebra : public MlrCore {};

// n rows of V voxels z-scored per voxel, driven by a few shared sources as the plug-in's data
// are (training rows of a fold after "TCNormType" 1).
std::vector<double> ZScoredRows(int n, int V, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss;
  std::vector<double> sources(static_cast<std::size_t>(n) * 3), X(static_cast<std::size_t>(n) * V);
  for (double& s : sources) s = gauss(random);
  for (int v = 0; v < V; ++v) {
    const double a = gauss(random), b = gauss(random), c = gauss(random);
    double mean = 0.0, ss = 0.0;
    for (int i = 0; i < n; ++i) {
      const double* s = &sources[static_cast<std::size_t>(i) * 3];
      const double x = 100.0 + a * s[0] + b * s[1] + c * s[2] + 0.7 * gauss(random);
      X[static_cast<std::size_t>(i) * V + v] = x;
      mean += x / n;
    }
    for (int i = 0; i < n; ++i) {
      const double e = X[static_cast<std::size_t>(i) * V + v] - mean;
      ss += e * e;
    }
    const double sd = std::sqrt(ss / (n - 1));
    for (int i = 0; i < n; ++i)
      X[static_cast<std::size_t>(i) * V + v] = (X[static_cast<std::size_t>(i) * V + v] - mean) / sd;
  }
  return X;
}

// A fold's kernel system as the plug-in forms it: Phi = [s K, 1] (n x (n+1)), G = Phi^T Phi.
struct FoldSystem {
  int n, m;
  numerics::Matrix<double> Phi, G;
  FoldSystem(int rows, int V, unsigned seed)
      : n(rows), m(rows + 1), Phi(mlr::zeroBased(rows, rows + 1)), G(mlr::zeroBased(m, m)) {
    const std::vector<double> X = ZScoredRows(n, V, seed);
    std::vector<double> K(static_cast<std::size_t>(n) * n);
    NaiveMatrixProduct(const_cast<double*>(X.data()), const_cast<double*>(X.data()), K.data(), n,
                       n, V, 0, 1);
    const double s = mlr::kernelScale(2, V);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) Phi[i][j] = s * K[static_cast<std::size_t>(i) * n + j];
      Phi[i][n] = 1.0;
    }
    NaiveMatrixProduct(Phi.data(), Phi.data(), G.data(), m, m, n, 1, 0);
  }
  LD infinityNorm() const {
    LD best = 0;
    for (int i = 0; i < m; ++i) {
      LD sum = 0;
      for (int j = 0; j < m; ++j) sum += std::fabs(G[i][j]);
      best = std::max(best, sum);
    }
    return best;
  }
};

TEST_F(FoldAlgebra, CholeskyAndEigenRoutesGiveThePseudoInverseSolution) {
  // 60 training rows of 900 voxels, kernel scale 2, against the numerics library's SVD
  // pseudo-inverse. Ridge values from the example's 10 down to just above and just below where the
  // Cholesky shortcut stops, one where the threshold drops G's null direction, and 0 (least
  // squares, G singular).
  const FoldSystem sys(60, 900, 11u);
  const int m = sys.m;
  const double bound = static_cast<double>(2e-6L * sys.infinityNorm() / (1 - 2e-6L));
  const struct {
    const char* what;
    double lambda;
    bool cholesky, cut;  // cut: the threshold drops a direction
  } cases[] = {{"the example's ridge", 10.0, true, false},
               {"ridge 1", 1.0, true, false},
               {"just above the bound", bound * 1.001, true, false},
               {"just below the bound", bound * 0.999, false, false},
               {"cut by the threshold", bound * 1e-4, false, true},
               {"least squares", 0.0, false, true}};
  const mlr::GcvSearch spectrum(sys.Phi.data(), sys.n);
  std::mt19937 random(3);
  std::normal_distribution<double> gauss;
  std::vector<double> y(sys.n), b(m), c(m);
  for (double& v : y) v = gauss(random);
  for (int j = 0; j < m; ++j) {
    b[j] = 0.0;
    for (int i = 0; i < sys.n; ++i) b[j] += sys.Phi[i][j] * y[i];
  }
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const mlr::RegularisedInverse inverse(sys.Phi.data(), sys.n, sys.G.get(), k.lambda);
    EXPECT_EQ(inverse.factorised(), k.cholesky);
    double top = 0.0, bottom = INFINITY;
    for (double g : spectrum.eigenvalues()) {
      top = std::max(top, std::fabs(g + k.lambda));
      bottom = std::min(bottom, std::fabs(g + k.lambda));
    }
    EXPECT_EQ(bottom < 1e-6 * top, k.cut);
    inverse.solve(y.data(), b.data(), c.data());

    numerics::Matrix<double> a = mlr::zeroBased(m, m), pinv = mlr::zeroBased(m, m);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) a[i][j] = sys.G[i][j] + (i == j ? k.lambda : 0.0);
    numerics::getInverseMatrixUsingSVD_d(a.get(), pinv.get(), m);
    double largest = 0.0, difference = 0.0;
    for (int i = 0; i < m; ++i) {
      double expected = 0.0;
      for (int j = 0; j < m; ++j) expected += pinv[i][j] * b[j];
      largest = std::max(largest, std::fabs(expected));
      difference = std::max(difference, std::fabs(expected - c[i]));
    }
    ASSERT_GT(largest, 0.0);
    EXPECT_LT(difference, 1e-8 * largest);

    if (k.cholesky) {  // and the solution solves the system itself
      for (int i = 0; i < m; ++i) {
        LD r = b[i], size = std::fabs(b[i]);
        for (int j = 0; j < m; ++j) {
          const LD term = static_cast<LD>(sys.G[i][j] + (i == j ? k.lambda : 0.0)) * c[j];
          r -= term;
          size += std::fabs(term);
        }
        EXPECT_LT(std::fabs(r), 1e-10L * size) << i;
      }
    }
  }
}

}  // namespace
