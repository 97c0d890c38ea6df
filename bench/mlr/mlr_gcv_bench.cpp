// One fold of the GCV ridge regression, ours beside an independent reference in the same run,
// both on one BLAS thread:
// - the whole fold as the plug-in runs it (runFold: copies of the training and test rows, their
//   z-normalisation, the kernel, the GCV search, voxel weights, held-out and whole-series
//   predictions, correlations) on T = 1000 rows in 5 folds (n = 800 training rows), V = 50,000
//   voxels, Q = 20, P = 5, beside the same steps from OpenBLAS (cblas_dsyrk for K and G) and
//   LAPACKE_dsyevd; counters: "same_lambda" (1 when both log the same ridge values) and
//   "weight_rel_diff";
// - the kernel, the search and the weights alone at n = 800 (no copies, no predictions):, V =
// 50,000 voxels, a grid of Q = 20 ridge values, P = 5 predictors:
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
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "MLRFold.h"
#include "MLRGcv.h"
#include "MLRResults.h"
#include "numerics/arrays.h"
#include "numerics/svd.h"
#include "ratio_reporter.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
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
    return InitZRAccess() && InitMKLCBLASAccess();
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

// The reference's kernel system: G from cblas_dsyrk, its eigenvectors from LAPACKE_dsyevd,
// B = ΦQ from cblas_dgemm; per target the grid search and the coefficients.
struct ReferenceSystem {
  int n, m;
  std::vector<double> Q, g, B;  // Q: columns are the eigenvectors
  ReferenceSystem(const std::vector<double>& phi, int rows)
      : n(rows), m(rows + 1), Q(size_t(m) * m), g(m), B(size_t(n) * m) {
    cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, m, n, 1.0, phi.data(), m, 0.0, Q.data(), m);
    LAPACKE_dsyevd(LAPACK_ROW_MAJOR, 'V', 'U', m, Q.data(), m, g.data());
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, m, m, 1.0, phi.data(), m, Q.data(), m,
                0.0, B.data(), m);
  }
  // The index of the smallest finite GCV over `grid` (-1 when none) and, for it, c (m values).
  int Solve(const std::vector<double>& y, const std::vector<double>& grid,
            std::vector<double>& c) const {
    std::vector<double> z(m), h(m), hz(m), hBest(m, 0.0), r(n);
    cblas_dgemv(CblasRowMajor, CblasTrans, n, m, 1.0, B.data(), m, y.data(), 1, 0.0, z.data(), 1);
    int best = -1;
    double bestGcv = 0.0;
    for (size_t k = 0; k < grid.size(); ++k) {
      double largest = 0.0, trace = n;
      for (double v : g) largest = std::max(largest, std::fabs(v + grid[k]));
      for (int i = 0; i < m; ++i) {
        h[i] = std::fabs(g[i] + grid[k]) < 1e-6 * largest ? 0.0 : 1.0 / (g[i] + grid[k]);
        hz[i] = h[i] * z[i];
        trace -= h[i] * g[i];
      }
      r = y;
      cblas_dgemv(CblasRowMajor, CblasNoTrans, n, m, -1.0, B.data(), m, hz.data(), 1, 1.0, r.data(),
                  1);
      const double gcv =
          (cblas_ddot(n, r.data(), 1, r.data(), 1) / m) / ((trace / m) * (trace / m));
      if (std::isfinite(gcv) && (best < 0 || gcv < bestGcv)) {
        best = int(k);
        bestGcv = gcv;
        hBest = h;
      }
    }
    for (int i = 0; i < m; ++i) hz[i] = hBest[i] * z[i];
    c.resize(m);
    cblas_dgemv(CblasRowMajor, CblasNoTrans, m, m, 1.0, Q.data(), m, hz.data(), 1, 0.0, c.data(),
                1);
    return best;
  }
};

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
  const ReferenceSystem system(phi, n);
  const std::vector<double> grid = Grid();
  FoldResult result;
  result.W.resize(size_t(kPredictors) * f.V);
  std::vector<double> c;
  for (int p = 0; p < kPredictors; ++p) {
    result.chosen.push_back(system.Solve(f.target(p), grid, c));
    // The voxel weights Xᵀ (s c[0..n-1]).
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

// The run's data for the whole fold: T rows of V voxels (a baseline per voxel) and P
// predictors, cut into 5 folds.
struct WholeRun {
  static constexpr int kRows = 1000, kFolds = 5;
  mlr::RunData data;
  mlr::FoldSettings settings;
  WholeRun() {
    const Fold f(kRows, kVoxels);
    data.T = kRows;
    data.V = kVoxels;
    data.P = kPredictors;
    data.studies = 1;
    data.volumesPerStudy = kRows;
    data.data = mlr::zeroBased(kRows, kVoxels);
    data.predictors = mlr::zeroBased(kRows, kPredictors);
    for (int t = 0; t < kRows; ++t) {
      for (int v = 0; v < kVoxels; ++v)
        data.data[t][v] = 100.0 + (v % 17) + f.X[size_t(t) * kVoxels + v];
      for (int p = 0; p < kPredictors; ++p)
        data.predictors[t][p] = f.Y[size_t(t) * kPredictors + p];
    }
    mlr::makeFolds(kRows, kFolds, data.trainRows, data.testRows);
    settings.method = 1;
    settings.algorithm = 3;
    settings.lambdaGrid = Grid();
    settings.kernelScale = 2;
    settings.tcNormType = 1;
  }
};
WholeRun& Whole() {
  static WholeRun run;
  return run;
}

// The ridge values our run logged, in order.
std::vector<double> LoggedLambdas() {
  std::vector<double> lambdas;
  for (const std::string& line : zrsim::logLines()) {
    const size_t at = line.find("LAMBDA=");
    if (at != std::string::npos) lambdas.push_back(std::atof(line.c_str() + at + 7));
  }
  return lambdas;
}

struct WholeReference {
  std::vector<double> lambdas, corr;
  std::vector<double> W;  // P x V
};

// Fold 0 of the whole run from OpenBLAS and LAPACK alone.
WholeReference ReferenceWholeFold(const WholeRun& run) {
  const mlr::RunData& d = run.data;
  const std::vector<int>& train = d.trainRows[0];
  const std::vector<int>& test = d.testRows[0];
  const int n = int(train.size()), L = int(test.size()), V = int(d.V), m = n + 1;
  std::vector<double> Xtr(size_t(n) * V), Xte(size_t(L) * V);
  for (int i = 0; i < n; ++i)
    std::memcpy(&Xtr[size_t(i) * V], d.data[train[i]], V * sizeof(double));
  for (int i = 0; i < L; ++i) std::memcpy(&Xte[size_t(i) * V], d.data[test[i]], V * sizeof(double));
  // Each set z-normalised with its own voxel statistics (sample variance).
  for (auto* set : {&Xtr, &Xte}) {
    const int rows = set == &Xtr ? n : L;
    std::vector<double> sum(V, 0.0), ss(V, 0.0);
    for (int i = 0; i < rows; ++i)
      for (int v = 0; v < V; ++v) sum[v] += (*set)[size_t(i) * V + v];
    for (int v = 0; v < V; ++v) sum[v] /= rows;
    for (int i = 0; i < rows; ++i)
      for (int v = 0; v < V; ++v) {
        const double e = (*set)[size_t(i) * V + v] - sum[v];
        ss[v] += e * e;
      }
    for (int v = 0; v < V; ++v) ss[v] = 1.0 / std::sqrt(ss[v] / (rows - 1));
    for (int i = 0; i < rows; ++i)
      for (int v = 0; v < V; ++v)
        (*set)[size_t(i) * V + v] = ((*set)[size_t(i) * V + v] - sum[v]) * ss[v];
  }
  std::vector<double> K(size_t(n) * n);
  cblas_dsyrk(CblasRowMajor, CblasUpper, CblasNoTrans, n, V, 1.0, Xtr.data(), V, 0.0, K.data(), n);
  const double s = KernelScale(V);
  std::vector<double> phi(size_t(n) * m);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      phi[size_t(i) * m + j] = s * (j >= i ? K[size_t(i) * n + j] : K[size_t(j) * n + i]);
    phi[size_t(i) * m + n] = 1.0;
  }
  const ReferenceSystem system(phi, n);
  WholeReference ref;
  ref.W.resize(size_t(kPredictors) * V);
  std::vector<double> bias(kPredictors), y(n), c;
  for (int p = 0; p < kPredictors; ++p) {
    for (int i = 0; i < n; ++i) y[i] = d.predictors[train[i]][p];
    ref.lambdas.push_back(run.settings.lambdaGrid[system.Solve(y, run.settings.lambdaGrid, c)]);
    cblas_dgemv(CblasRowMajor, CblasTrans, n, V, s, Xtr.data(), V, c.data(), 1, 0.0,
                ref.W.data() + size_t(p) * V, 1);
    bias[p] = c[n];
  }
  // Held-out and whole-series predictions, and the held-out correlations.
  std::vector<double> predictedTest(size_t(L) * kPredictors), predicted(size_t(d.T) * kPredictors);
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, L, kPredictors, V, 1.0, Xte.data(), V,
              ref.W.data(), V, 0.0, predictedTest.data(), kPredictors);
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(d.T), kPredictors, V, 1.0, d.data[0], V,
              ref.W.data(), V, 0.0, predicted.data(), kPredictors);
  for (int p = 0; p < kPredictors; ++p) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int i = 0; i < L; ++i) {
      const double a = d.predictors[test[i]][p],
                   b = predictedTest[size_t(i) * kPredictors + p] + bias[p];
      sa += a;
      sb += b;
      saa += a * a;
      sbb += b * b;
      sab += a * b;
    }
    ref.corr.push_back((L * sab - sa * sb) / std::sqrt((L * saa - sa * sa) * (L * sbb - sb * sb)));
  }
  benchmark::DoNotOptimize(predicted.data());
  return ref;
}

void BM_WholeFold(benchmark::State& state) {
  if (!BindOnce()) return state.SkipWithError("no host or BLAS service");
  WholeRun& run = Whole();
  mlr::FoldResults results(WholeRun::kFolds, kPredictors, kVoxels, WholeRun::kRows);
  zr::BusyCursor busy(zr::BusyCursor::hidden);
  zr::HostReport report(busy);  // the fold's lines go to the stand-in host
  for (auto _ : state) {
    zrsim::reset();
    if (!mlr::runFold(run.data, run.settings, 0, results, report, mlr::gcvSolverMaker(busy)))
      return state.SkipWithError("fold failed");
  }
  const WholeReference ref = ReferenceWholeFold(run);
  double diff = 0.0, norm = 0.0, corrDiff = 0.0;
  for (int p = 0; p < kPredictors; ++p) {
    const float* w = results.weightMap(0, p);
    for (int v = 0; v < kVoxels; ++v) {
      const double e = w[v] - ref.W[size_t(p) * kVoxels + v];
      diff += e * e;
      norm += ref.W[size_t(p) * kVoxels + v] * ref.W[size_t(p) * kVoxels + v];
    }
    corrDiff = std::max(corrDiff, std::fabs(results.corr(0, p) - ref.corr[p]));
  }
  state.counters["same_lambda"] = LoggedLambdas() == std::vector<double>([&] {
                                    std::vector<double> printed;
                                    for (double l : ref.lambdas) {
                                      char text[64];
                                      std::snprintf(text, sizeof text, "%f", l);
                                      printed.push_back(std::atof(text));
                                    }
                                    return printed;
                                  }());
  state.counters["weight_rel_diff"] = std::sqrt(diff / norm);
  state.counters["corr_max_diff"] = corrDiff;
}

void BM_WholeFoldReference(benchmark::State& state) {
  BindOnce();
  WholeRun& run = Whole();
  for (auto _ : state) benchmark::DoNotOptimize(ReferenceWholeFold(run));
}

}  // namespace

BENCHMARK(BM_WholeFold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WholeFoldReference)->Unit(benchmark::kMillisecond)->Iterations(2);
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
      {{"whole fold n 800, V 50000, Q 20, P 5", "BM_WholeFold", "BM_WholeFoldReference"},
       {"kernel, search, weights n 800", "BM_GcvFold", "BM_GcvFoldReference"}});
  reporter.PrintTable(
      "one pseudo-inverse per point / one decomposition (ms)", "per point ms", "decomposition ms",
      {{"GCV search n 200, Q 20, P 5", "BM_SearchPerPointInverse", "BM_SearchDecomposition"}});
  benchmark::Shutdown();
  return 0;
}
