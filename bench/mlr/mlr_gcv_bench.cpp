// The regression's folds, ours beside an independent reference in the same run, both on one
// BLAS thread (pinned in main() before any BLAS call and checked), wall and processor time:
// - every fold of a run as the plug-in calls them (runFold with the run's shared workspace:
//   training and test rows, their z-normalisation, the kernel, the solve, voxel weights,
//   held-out and whole-series predictions, correlations) on 4 studies x 200 volumes x 38,400
//   voxels, 4 folds (n = 600), P = 3, for kernel ridge (algorithm 2, lambda 10) and ridge with
//   the GCV search (algorithm 3, 12 values), beside the same steps from OpenBLAS (cblas_dsyrk
//   for K and G, cblas_dgemm for weights and predictions) and LAPACK (LAPACKE_dposv for the
//   ridge system, LAPACKE_dsyevd for the search); counters "weight_rel_diff", "corr_max_diff"
//   and, for the search, "same_lambda" (1 when both log the same ridge values);
// - the kernel, the search and the weights alone at n = 800 (no copies, no predictions),
//   V = 50,000 voxels, a grid of Q = 20 ridge values, P = 5 predictors: ours forms the kernel
//   through the host BLAS service, searches the grid on one decomposition of G and forms the
//   voxel weights through the service; the reference takes the kernel and G from cblas_dsyrk,
//   the eigenvectors from LAPACKE_dsyevd and every product from OpenBLAS ("same_choice",
//   "weight_rel_diff");
// - n = 200: the grid search one pseudo-inverse per ridge value and predictor (the numerics
//   library's SVD, H formed explicitly), beside our search on one decomposition.
// The stand-in host works in a fresh folder from mkdtemp. The program ends with its ratios.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// The stand-in host's working folder, made by main().
std::string hostFolder;

void ResetHost() {
  zrsim::reset();
  zrsim::setWorkdir(hostFolder);
}

bool BindOnce() {
  static const bool bound = [] {
    ResetHost();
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

// Processor time of the whole process, in seconds.
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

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

// The data of the regression runs: 4 studies of 200 volumes over 38,400 voxels (a baseline per
// voxel on the latent sources), P predictors, 4 folds (n = 600 training and 200 test rows).
struct WholeRun {
  static constexpr int kStudies = 4, kVolumes = 200, kRows = kStudies * kVolumes, kFolds = 4,
                       kVoxelCount = 38400, kTargets = 3;
  mlr::RunData data;
  WholeRun() {
    const Fold f(kRows, kVoxelCount);
    data.T = kRows;
    data.V = kVoxelCount;
    data.P = kTargets;
    data.studies = kStudies;
    data.volumesPerStudy = kVolumes;
    data.data = mlr::zeroBased(kRows, kVoxelCount);
    data.predictors = mlr::zeroBased(kRows, kTargets);
    for (int t = 0; t < kRows; ++t) {
      for (int v = 0; v < kVoxelCount; ++v)
        data.data[t][v] = 100.0 + (v % 17) + f.X[size_t(t) * kVoxelCount + v];
      for (int p = 0; p < kTargets; ++p) data.predictors[t][p] = f.Y[size_t(t) * kPredictors + p];
    }
    mlr::makeFolds(kRows, kFolds, data.trainRows, data.testRows);
  }
  // The example's settings: kernel scale 2, z-scores, raw maps and courses; algorithm 2 with
  // λ = 10^logLambda, algorithm 3 over 10^(-2 + 0.5 k), k < 12.
  static mlr::FoldSettings Settings(int algorithm, int logLambda) {
    mlr::FoldSettings s;
    s.method = 1;
    s.algorithm = algorithm;
    s.lambda = std::pow(10.0, logLambda);
    s.lambdaGrid = mlr::lambdaGrid(-2.0, 0.5, 12);
    s.kernelScale = 2;
    s.tcNormType = 1;
    return s;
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

// What the reference keeps of every fold: the ridge values, the held-out correlations and the
// voxel weights (F x P rows of V).
struct WholeReference {
  std::vector<double> lambdas, corr;
  std::vector<double> W;
  int choleskyFolds = 0;  // algorithm 2: folds where G + λI drops no singular value
};

// The buffers of the reference's folds, allocated once per cross-validation like ours.
struct ReferenceBuffers {
  std::vector<double> Xtr, Xte, K, phi, W, predictedTest, predicted, course;
};

// Fold f from OpenBLAS and LAPACK alone: the same normalisation, K and G from cblas_dsyrk;
// algorithm 2 solves G + λI by Cholesky (LAPACKE_dposv) where λ >= 2e-6 (|G|_inf + λ) shows
// that the pseudo-inverse drops no singular value, else takes the pseudo-inverse from
// LAPACKE_dsyevd; algorithm 3 searches the grid on LAPACKE_dsyevd's decomposition; weights and
// predictions by cblas_dgemm; Pearson's r of the held-out rows; weights and courses rounded
// to single precision as the run stores them.
void ReferenceFoldOf(const mlr::RunData& d, const mlr::FoldSettings& settings, int f,
                     ReferenceBuffers& b, WholeReference& ref) {
  const std::vector<int>& train = d.trainRows[f];
  const std::vector<int>& test = d.testRows[f];
  const int n = int(train.size()), L = int(test.size()), V = int(d.V), m = n + 1, P = d.P;
  b.Xtr.resize(size_t(n) * V);
  b.Xte.resize(size_t(L) * V);
  for (int i = 0; i < n; ++i)
    std::memcpy(&b.Xtr[size_t(i) * V], d.data[train[i]], V * sizeof(double));
  for (int i = 0; i < L; ++i)
    std::memcpy(&b.Xte[size_t(i) * V], d.data[test[i]], V * sizeof(double));
  // Each set z-normalised with its own voxel statistics (sample variance).
  for (auto* set : {&b.Xtr, &b.Xte}) {
    const int rows = set == &b.Xtr ? n : L;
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
  b.K.resize(size_t(n) * n);
  cblas_dsyrk(CblasRowMajor, CblasUpper, CblasNoTrans, n, V, 1.0, b.Xtr.data(), V, 0.0, b.K.data(),
              n);
  const double s = KernelScale(V);
  b.phi.resize(size_t(n) * m);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      b.phi[size_t(i) * m + j] = s * (j >= i ? b.K[size_t(i) * n + j] : b.K[size_t(j) * n + i]);
    b.phi[size_t(i) * m + n] = 1.0;
  }
  std::vector<double> A(size_t(P) * n), bias(P), y(n), c;
  std::vector<double> G;
  double norm = 0.0;
  if (settings.algorithm == 2) {
    G.resize(size_t(m) * m);
    cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, m, n, 1.0, b.phi.data(), m, 0.0, G.data(),
                m);
    for (int i = 0; i < m; ++i) {
      double sum = 0.0;
      for (int j = 0; j < m; ++j) sum += std::fabs(j >= i ? G[size_t(i) * m + j] : G[size_t(j) * m + i]);
      norm = std::max(norm, sum);
    }
  }
  if (settings.algorithm == 2 && settings.lambda >= 2e-6 * (norm + settings.lambda)) {
    ++ref.choleskyFolds;
    std::vector<double> Y(size_t(n) * P), rhs(size_t(m) * P);
    for (int i = 0; i < m; ++i) G[size_t(i) * m + i] += settings.lambda;
    for (int i = 0; i < n; ++i)
      for (int p = 0; p < P; ++p) Y[size_t(i) * P + p] = d.predictors[train[i]][p];
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, m, P, n, 1.0, b.phi.data(), m, Y.data(),
                P, 0.0, rhs.data(), P);
    LAPACKE_dposv(LAPACK_ROW_MAJOR, 'U', m, P, G.data(), m, rhs.data(), P);
    for (int p = 0; p < P; ++p) {
      for (int i = 0; i < n; ++i) A[size_t(p) * n + i] = s * rhs[size_t(i) * P + p];
      bias[p] = rhs[size_t(n) * P + p];
    }
  } else {
    const ReferenceSystem system(b.phi, n);
    const std::vector<double> grid =
        settings.algorithm == 2 ? std::vector<double>{settings.lambda} : settings.lambdaGrid;
    for (int p = 0; p < P; ++p) {
      for (int i = 0; i < n; ++i) y[i] = d.predictors[train[i]][p];
      ref.lambdas.push_back(grid[system.Solve(y, grid, c)]);
      for (int i = 0; i < n; ++i) A[size_t(p) * n + i] = s * c[i];
      bias[p] = c[n];
    }
  }
  b.W.resize(size_t(P) * V);
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, P, V, n, 1.0, A.data(), n, b.Xtr.data(),
              V, 0.0, b.W.data(), V);
  // Held-out and whole-series predictions, and the held-out correlations.
  b.predictedTest.resize(size_t(L) * P);
  b.predicted.resize(size_t(d.T) * P);
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, L, P, V, 1.0, b.Xte.data(), V, b.W.data(),
              V, 0.0, b.predictedTest.data(), P);
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(d.T), P, V, 1.0, d.data[0], V,
              b.W.data(), V, 0.0, b.predicted.data(), P);
  b.course.resize(size_t(d.T));
  for (int p = 0; p < P; ++p) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int i = 0; i < L; ++i) {
      const double a = d.predictors[test[i]][p], q = b.predictedTest[size_t(i) * P + p] + bias[p];
      sa += a;
      sb += q;
      saa += a * a;
      sbb += q * q;
      sab += a * q;
    }
    ref.corr.push_back((L * sab - sa * sb) / std::sqrt((L * saa - sa * sa) * (L * sbb - sb * sb)));
    for (int t = 0; t < int(d.T); ++t)
      b.course[t] = float(b.predicted[size_t(t) * P + p] + bias[p]);
    for (int v = 0; v < V; ++v) ref.W.push_back(float(b.W[size_t(p) * V + v]));
  }
  benchmark::DoNotOptimize(b.course.data());
}

WholeReference ReferenceFolds(const mlr::RunData& d, const mlr::FoldSettings& settings) {
  WholeReference ref;
  ReferenceBuffers buffers;
  for (int f = 0; f < int(d.trainRows.size()); ++f) ReferenceFoldOf(d, settings, f, buffers, ref);
  return ref;
}

// Every fold of algorithm `state.range(0)` as the run calls them (one shared workspace),
// checked against the reference afterwards.
void BM_Folds(benchmark::State& state) {
  if (!BindOnce()) return state.SkipWithError("no host or BLAS service");
  WholeRun& run = Whole();
  const mlr::FoldSettings settings =
      WholeRun::Settings(int(state.range(0)), int(state.range(1)));
  const int F = WholeRun::kFolds, P = WholeRun::kTargets, V = WholeRun::kVoxelCount;
  mlr::FoldResults results(F, P, V, WholeRun::kRows);
  zr::BusyCursor busy(zr::BusyCursor::hidden);
  zr::HostReport report(busy);  // the folds' lines go to the stand-in host
  const double cpuStart = ProcessSeconds();
  for (auto _ : state) {
    ResetHost();
    mlr::FoldWorkspace workspace;
    for (int f = 0; f < F; ++f)
      if (!mlr::runFold(run.data, settings, f, results, report, workspace, mlr::gcvSolverMaker(busy)))
        return state.SkipWithError("fold failed");
  }
  state.counters["cpu_ms"] = (ProcessSeconds() - cpuStart) * 1e3 / double(state.iterations());
  const WholeReference ref = ReferenceFolds(run.data, settings);
  double diff = 0.0, norm = 0.0, corrDiff = 0.0;
  for (int f = 0; f < F; ++f)
    for (int p = 0; p < P; ++p) {
      const float* w = results.weightMap(f, p);
      const double* r = &ref.W[(size_t(f) * P + p) * V];
      for (int v = 0; v < V; ++v) {
        diff += (w[v] - r[v]) * (w[v] - r[v]);
        norm += r[v] * r[v];
      }
      corrDiff = std::max(corrDiff, std::fabs(results.corr(f, p) - ref.corr[size_t(f) * P + p]));
    }
  if (settings.algorithm == 3) {
    std::vector<double> printed;
    for (double l : ref.lambdas) {
      char text[64];
      std::snprintf(text, sizeof text, "%f", l);
      printed.push_back(std::atof(text));
    }
    state.counters["same_lambda"] = LoggedLambdas() == printed;
  }
  state.counters["weight_rel_diff"] = std::sqrt(diff / norm);
  state.counters["corr_max_diff"] = corrDiff;
  if (settings.algorithm == 2) state.counters["cholesky_folds"] = ref.choleskyFolds;
}

void BM_FoldsReference(benchmark::State& state) {
  BindOnce();
  WholeRun& run = Whole();
  const mlr::FoldSettings settings =
      WholeRun::Settings(int(state.range(0)), int(state.range(1)));
  const double cpuStart = ProcessSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(ReferenceFolds(run.data, settings));
  state.counters["cpu_ms"] = (ProcessSeconds() - cpuStart) * 1e3 / double(state.iterations());
}

}  // namespace

// {algorithm, log10 λ}: kernel ridge at the example's λ = 10 (no singular value dropped) and
// at λ = 0.001 (the pseudo-inverse drops G's null direction), the GCV search.
BENCHMARK(BM_Folds)
    ->Args({2, 1})
    ->Args({2, -3})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_FoldsReference)
    ->Args({2, 1})
    ->Args({2, -3})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_GcvFold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GcvFoldReference)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchDecomposition)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchPerPointInverse)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  // One BLAS thread for both sides (the stand-in host's service is OpenBLAS too), before any
  // BLAS call.
  openblas_set_num_threads(1);
  if (openblas_get_num_threads() != 1) {
    std::fprintf(stderr, "OpenBLAS kept %d threads: the comparison would not be single-threaded\n",
                 openblas_get_num_threads());
    return 1;
  }
  // The stand-in host's working folder: a fresh one, so that runs side by side never meet.
  std::string folder = (std::filesystem::temp_directory_path() / "mlr_gcv_bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  hostFolder = folder;
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      "our time / reference time (ms per run of all 4 folds, 4 x 200 volumes x 38,400 voxels, "
      "P 3; fastest run)",
      "ours ms", "reference ms",
      {{"kernel ridge lambda 10, wall", "BM_Folds/2/1", "BM_FoldsReference/2/1"},
       {"kernel ridge lambda 10, CPU", "BM_Folds/2/1#cpu_ms", "BM_FoldsReference/2/1#cpu_ms"},
       {"kernel ridge lambda 0.001, wall", "BM_Folds/2/-3", "BM_FoldsReference/2/-3"},
       {"kernel ridge lambda 0.001, CPU", "BM_Folds/2/-3#cpu_ms", "BM_FoldsReference/2/-3#cpu_ms"},
       {"GCV ridge (12 lambdas), wall", "BM_Folds/3/0", "BM_FoldsReference/3/0"},
       {"GCV ridge (12 lambdas), CPU", "BM_Folds/3/0#cpu_ms", "BM_FoldsReference/3/0#cpu_ms"},
       {"kernel, search, weights n 800", "BM_GcvFold", "BM_GcvFoldReference"}});
  reporter.PrintTable(
      "one pseudo-inverse per point / one decomposition (ms)", "per point ms", "decomposition ms",
      {{"GCV search n 200, Q 20, P 5", "BM_SearchPerPointInverse", "BM_SearchDecomposition"}});
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
