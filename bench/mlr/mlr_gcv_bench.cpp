// One fold of the GCV ridge regression, ours beside an independent reference in the same run,
// both on one BLAS thread:
// - n = 800 training rows, V = 50,000 voxels, a grid of Q = 20 ridge values, P = 5 predictors:
//   ours forms the kernel through the host BLAS service (as the plug-in does), searches the
//   grid on one decomposition of G and forms the voxel weights through the service; the
//   reference takes the kernel from cblas_dsyrk, G from cblas_dsyrk, the eigenvectors from
//   LAPACKE_dsyevd and every product from OpenBLAS. The counters "same_choice" (1 when both
//   pick the same ridge index for every predictor) and "weight_rel_diff" check that both did
//   the same work.
// - n = 200: the grid search one pseudo-inverse per ridge value and predictor (the numerics
//   library's SVD, H formed explicitly), beside our search on one decomposition.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "MLRGcv.h"
#include "numerics/arrays.h"
#include "numerics/svd.h"
#include "ratio_reporter.h"
#include "zr/host_service_binders.h"
#include "zrsim/host.h"

namespace {

using static_intf::zr_intel_matrix_matrix_mult_d;
using static_intf::zr_intel_matrix_vector_mult_d;

constexpr int kVoxels = 50000, kGrid = 20, kPredictors = 5;

bool BindOnce() {
  static const bool bound = [] {
    openblas_set_num_threads(1);
    zrsim::reset();
    return InitMKLCBLASAccess();
  }();
  return bound;
}

// Training rows (n x V, z-scored-like voxel values with a few latent sources) and P targets
// that depend linearly on the voxels plus noise.
struct Fold {
  int n, V;
  std::vector<double> X, Y;  // n x V, n x P (column p = predictor p, row-major)
  Fold(int rows, int voxels)
      : n(rows), V(voxels), X(size_t(rows) * voxels), Y(size_t(rows) * kPredictors) {
    std::mt19937_64 random(17);
    std::normal_distribution<double> gauss;
    std::vector<double> sources(size_t(rows) * 8), loading(size_t(8) * voxels);
    for (double& s : sources) s = gauss(random);
    for (double& l : loading) l = gauss(random);
    for (int i = 0; i < rows; ++i)
      for (int v = 0; v < voxels; ++v) {
        double x = gauss(random);
        for (int k = 0; k < 8; ++k)
          x += sources[size_t(i) * 8 + k] * loading[size_t(k) * voxels + v];
        X[size_t(i) * voxels + v] = x / 3.0;
      }
    for (int i = 0; i < rows; ++i)
      for (int p = 0; p < kPredictors; ++p)
        Y[size_t(i) * kPredictors + p] = sources[size_t(i) * 8 + p] + 0.5 * gauss(random);
  }
  std::vector<double> target(int p) const {
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) y[i] = Y[size_t(i) * kPredictors + p];
    return y;
  }
};

const Fold& LargeFold() {
  static const Fold fold(800, kVoxels);
  return fold;
}

double KernelScale(int V) {
  return 10.0 / V;
}  // "KernelScale" 2

std::vector<double> Grid() {
  return mlr::lambdaGrid(-3.0, 0.35, kGrid);
}

struct FoldResult {
  std::vector<int> chosen;
  std::vector<double> W;  // P x V
};

// Our fold: the kernel and the weights through the host BLAS service, the search on one
// decomposition.
FoldResult OurFold(const Fold& f) {
  const int n = f.n, m = n + 1;
  std::vector<double> K(size_t(n) * n);
  zr_intel_matrix_matrix_mult_d(const_cast<double*>(f.X.data()), const_cast<double*>(f.X.data()),
                                K.data(), n, n, f.V, 0, 1);
  const double s = KernelScale(f.V);
  std::vector<double> phi(size_t(n) * m);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) phi[size_t(i) * m + j] = s * K[size_t(i) * n + j];
    phi[size_t(i) * m + n] = 1.0;
  }
  const mlr::GcvSearch search(phi.data(), n);
  const std::vector<double> grid = Grid();
  FoldResult result;
  result.W.resize(size_t(kPredictors) * f.V);
  for (int p = 0; p < kPredictors; ++p) {
    const std::vector<double> y = f.target(p);
    const int k = mlr::smallestFinite(search.curve(y.data(), grid)).value_or(0);
    result.chosen.push_back(k);
    std::vector<double> c = search.coefficients(y.data(), grid[k]);
    for (int i = 0; i < n; ++i) c[i] *= s;
    zr_intel_matrix_vector_mult_d(const_cast<double*>(f.X.data()), c.data(),
                                  result.W.data() + size_t(p) * f.V, n, f.V, 1);
  }
  return result;
}

// The same fold from OpenBLAS and LAPACK alone.
FoldResult ReferenceFold(const Fold& f) {
  const int n = f.n, m = n + 1;
  std::vector<double> K(size_t(n) * n);
  cblas_dsyrk(CblasRowMajor, CblasUpper, CblasNoTrans, n, f.V, 1.0, f.X.data(), f.V, 0.0, K.data(),
              n);
  const double s = KernelScale(f.V);
  std::vector<double> phi(size_t(n) * m);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      phi[size_t(i) * m + j] = s * (j >= i ? K[size_t(i) * n + j] : K[size_t(j) * n + i]);
    phi[size_t(i) * m + n] = 1.0;
  }
  std::vector<double> G(size_t(m) * m), g(m);
  cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, m, n, 1.0, phi.data(), m, 0.0, G.data(), m);
  LAPACKE_dsyevd(LAPACK_ROW_MAJOR, 'V', 'U', m, G.data(), m, g.data());  // columns: vectors
  std::vector<double> B(size_t(n) * m);                                  // Φ Q
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, m, m, 1.0, phi.data(), m, G.data(), m,
              0.0, B.data(), m);
  const std::vector<double> grid = Grid();
  FoldResult result;
  result.W.resize(size_t(kPredictors) * f.V);
  std::vector<double> z(m), hz(m), r(n), c(m);
  for (int p = 0; p < kPredictors; ++p) {
    const std::vector<double> y = f.target(p);
    cblas_dgemv(CblasRowMajor, CblasTrans, n, m, 1.0, B.data(), m, y.data(), 1, 0.0, z.data(), 1);
    int best = -1;
    double bestGcv = 0.0;
    std::vector<double> hBest(m);
    for (int k = 0; k < kGrid; ++k) {
      double largest = 0.0;
      for (double v : g) largest = std::max(largest, std::fabs(v + grid[k]));
      double trace = n;
      std::vector<double> h(m);
      for (int i = 0; i < m; ++i) {
        h[i] = std::fabs(g[i] + grid[k]) < 1e-6 * largest ? 0.0 : 1.0 / (g[i] + grid[k]);
        hz[i] = h[i] * z[i];
        trace -= h[i] * g[i];
      }
      r = y;
      cblas_dgemv(CblasRowMajor, CblasNoTrans, n, m, -1.0, B.data(), m, hz.data(), 1, 1.0, r.data(),
                  1);
      const double rr = cblas_ddot(n, r.data(), 1, r.data(), 1);
      const double gcv = (rr / m) / ((trace / m) * (trace / m));
      if (std::isfinite(gcv) && (best < 0 || gcv < bestGcv)) {
        best = k;
        bestGcv = gcv;
        hBest = h;
      }
    }
    result.chosen.push_back(best);
    for (int i = 0; i < m; ++i) hz[i] = hBest[i] * z[i];
    // c = Q (h ∘ z); the voxel weights Xᵀ (s c[0..n-1]).
    cblas_dgemv(CblasRowMajor, CblasNoTrans, m, m, 1.0, G.data(), m, hz.data(), 1, 0.0, c.data(),
                1);
    cblas_dgemv(CblasRowMajor, CblasTrans, n, f.V, s, f.X.data(), f.V, c.data(), 1, 0.0,
                result.W.data() + size_t(p) * f.V, 1);
  }
  return result;
}

void BM_GcvFold(benchmark::State& state) {
  if (!BindOnce()) return state.SkipWithError("no BLAS service");
  const Fold& f = LargeFold();
  FoldResult ours;
  for (auto _ : state) ours = OurFold(f);
  const FoldResult reference = ReferenceFold(f);
  double diff = 0.0, norm = 0.0;
  for (size_t i = 0; i < ours.W.size(); ++i) {
    diff += (ours.W[i] - reference.W[i]) * (ours.W[i] - reference.W[i]);
    norm += reference.W[i] * reference.W[i];
  }
  state.counters["same_choice"] = ours.chosen == reference.chosen;
  state.counters["weight_rel_diff"] = std::sqrt(diff / norm);
}

void BM_GcvFoldReference(benchmark::State& state) {
  BindOnce();
  const Fold& f = LargeFold();
  for (auto _ : state) benchmark::DoNotOptimize(ReferenceFold(f));
}

// The grid search alone at n = 200 on a design from the first 200 rows.
struct SmallSearch {
  int n = 200;
  std::vector<double> phi, y;
  SmallSearch() {
    const Fold f(n, 2000);
    const int m = n + 1;
    phi.resize(size_t(n) * m);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double k = 0.0;
        for (int v = 0; v < f.V; ++v) k += f.X[size_t(i) * f.V + v] * f.X[size_t(j) * f.V + v];
        phi[size_t(i) * m + j] = KernelScale(f.V) * k;
      }
      phi[size_t(i) * m + n] = 1.0;
    }
    y = f.Y;
  }
};
const SmallSearch& Small() {
  static const SmallSearch search;
  return search;
}

void BM_SearchDecomposition(benchmark::State& state) {
  const SmallSearch& d = Small();
  const std::vector<double> grid = Grid();
  for (auto _ : state) {
    const mlr::GcvSearch search(d.phi.data(), d.n);
    for (int p = 0; p < kPredictors; ++p) {
      std::vector<double> y(d.n);
      for (int i = 0; i < d.n; ++i) y[i] = d.y[size_t(i) * kPredictors + p];
      benchmark::DoNotOptimize(search.curve(y.data(), grid));
    }
  }
}

// One pseudo-inverse of G + λI per ridge value and predictor, then H = Φ (M Φᵀ).
void BM_SearchPerPointInverse(benchmark::State& state) {
  const SmallSearch& d = Small();
  const int n = d.n, m = n + 1;
  const std::vector<double> grid = Grid();
  double** a = numerics::dmatrix(0, m - 1, 0, m - 1);
  double** inv = numerics::dmatrix(0, m - 1, 0, m - 1);
  std::vector<double> G(size_t(m) * m, 0.0), mphiT(size_t(m) * n), H(size_t(n) * n);
  for (int r = 0; r < n; ++r)
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        G[size_t(i) * m + j] += d.phi[size_t(r) * m + i] * d.phi[size_t(r) * m + j];
  for (auto _ : state) {
    for (int p = 0; p < kPredictors; ++p)
      for (double lambda : grid) {
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < m; ++j) a[i][j] = G[size_t(i) * m + j] + (i == j ? lambda : 0.0);
        numerics::getInverseMatrixUsingSVD_d(a, inv, m);
        for (int i = 0; i < m; ++i)
          for (int r = 0; r < n; ++r) {
            double sum = 0.0;
            for (int j = 0; j < m; ++j) sum += inv[i][j] * d.phi[size_t(r) * m + j];
            mphiT[size_t(i) * n + r] = sum;
          }
        double rr = 0.0, trace = 0.0;
        for (int i = 0; i < n; ++i) {
          double fit = 0.0;
          for (int j = 0; j < n; ++j) {
            double h = 0.0;
            for (int k = 0; k < m; ++k) h += d.phi[size_t(i) * m + k] * mphiT[size_t(k) * n + j];
            H[size_t(i) * n + j] = h;
            fit += h * d.y[size_t(j) * kPredictors + p];
          }
          const double res = d.y[size_t(i) * kPredictors + p] - fit;
          rr += res * res;
          trace += 1.0 - H[size_t(i) * n + i];
        }
        benchmark::DoNotOptimize((rr / m) / ((trace / m) * (trace / m)));
      }
  }
  numerics::free_dmatrix(a, 0, m - 1, 0, m - 1);
  numerics::free_dmatrix(inv, 0, m - 1, 0, m - 1);
}

}  // namespace

BENCHMARK(BM_GcvFold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GcvFoldReference)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchDecomposition)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchPerPointInverse)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      "our time / reference time (ms, fastest run)", "ours ms", "reference ms",
      {{"GCV fold n 800, V 50000, Q 20, P 5", "BM_GcvFold", "BM_GcvFoldReference"}});
  reporter.PrintTable(
      "one pseudo-inverse per point / one decomposition (ms)", "per point ms", "decomposition ms",
      {{"GCV search n 200, Q 20, P 5", "BM_SearchPerPointInverse", "BM_SearchDecomposition"}});
  benchmark::Shutdown();
  return 0;
}
