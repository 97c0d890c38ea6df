// One voxel of a Granger map: detrending, lag statistics and Geweke's three measures from the
// engine's block-Cholesky fit, beside the same measures from ordinary least squares in double
// (regressor matrices formed explicitly, normal equations solved by Cholesky).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "vemra.h"

namespace {

// Both benchmarks fit order 3 to the same series.
constexpr int kOrder = 3;

// A reference series x and a voxel series y that x drives, one per row.
std::vector<std::vector<double>> series(int length) {
  // A fixed seed gives both benchmarks identical series for each length.
  std::mt19937 rng(1);
  std::normal_distribution<double> g(0, 1);
  std::vector<std::vector<double>> s(2, std::vector<double>(length));
  for (int t = 0; t < length; ++t) {
    // x is AR(1) with coefficient 0.6. y depends on its own lag (0.4) and x's lag (0.5), so x
    // leads y.
    const double x1 = t > 0 ? s[0][t - 1] : 0, y1 = t > 0 ? s[1][t - 1] : 0;
    s[0][t] = 0.6 * x1 + g(rng);
    s[1][t] = 0.4 * y1 + 0.5 * x1 + g(rng);
  }
  return s;
}

void VemraVoxel(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  const auto s = series(length);
  vemra::Matrix<float> raw(2, length, 1, 1);
  for (int r = 0; r < 2; ++r)
    for (int t = 0; t < length; ++t) raw[1 + r][1 + t] = static_cast<float>(s[r][t]);
  vemra::Matrix<float> work(2, length, 0, 0);
  vemra::DtrendScratch<float> scratch;
  vemra::FosAvg<float> stats(2, kOrder);
  vemra::FosOrth<float> full(2, kOrder), rx(1, kOrder), ry(1, kOrder);
  float f[3];
  for (auto _ : state) {
    // Zeroes the lag statistics before each pass, so every iteration starts from the same state.
    stats.setZero(0, 2, 0, 2);
    vemra::dtrendRowsToRes(raw, 1, 3, 1, length + 1, work, 0, 0, scratch);
    vemra::accum_actavgs(work, 0, 2, 0, length, work, 0, 2, 0, stats.C, stats.Beta, stats.Gamma,
                         kOrder, stats.W, stats.W2);
    benchmark::DoNotOptimize(vemra::gewekeX2Y(stats, 0, 1, full, rx, ry, f[0], f[1], f[2]));
    benchmark::DoNotOptimize(f);
  }
  // One item is one voxel, so items per second is voxels per second.
  state.SetItemsProcessed(state.iterations());
}

// Residual covariance of regressing the targets on the lagged columns of the predictors.
std::vector<double> residualCovariance(const std::vector<std::vector<double>>& d,
                                       const std::vector<int>& targets,
                                       const std::vector<int>& predictors) {
  const int n = static_cast<int>(d[0].size());
  const int m = static_cast<int>(predictors.size()) * kOrder;
  // The first kOrder samples lack a full set of lags, so for n = 120 there are 117 rows.
  const int rows = n - kOrder;
  std::vector<double> X(static_cast<size_t>(rows) * m);
  for (int t = 0; t < rows; ++t)
    for (size_t q = 0; q < predictors.size(); ++q)
      for (int k = 1; k <= kOrder; ++k)
        X[static_cast<size_t>(t) * m + q * kOrder + (k - 1)] = d[predictors[q]][t + kOrder - k];
  std::vector<double> G(static_cast<size_t>(m) * m, 0.0);
  // Forms the normal matrix X^T X of size m x m (6 x 6 for the full model).
  for (int t = 0; t < rows; ++t)
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) G[a * m + b] += X[t * m + a] * X[t * m + b];
  // Builds the lower factor L in place. Only entries at or below the diagonal are read afterwards.
  for (int j = 0; j < m; ++j) {  // in-place Cholesky
    for (int k = 0; k < j; ++k) G[j * m + j] -= G[j * m + k] * G[j * m + k];
    G[j * m + j] = std::sqrt(G[j * m + j]);
    for (int i = j + 1; i < m; ++i) {
      for (int k = 0; k < j; ++k) G[i * m + j] -= G[i * m + k] * G[j * m + k];
      G[i * m + j] /= G[j * m + j];
    }
  }
  const size_t nt = targets.size();
  std::vector<std::vector<double>> residual(nt, std::vector<double>(rows));
  for (size_t r = 0; r < nt; ++r) {
    std::vector<double> c(m, 0.0);
    // Right-hand side X^T y for target r.
    for (int t = 0; t < rows; ++t)
      for (int a = 0; a < m; ++a) c[a] += X[t * m + a] * d[targets[r]][t + kOrder];
    // Solves L z = c, then L^T beta = z. The backward pass reads L transposed as G[k * m + i].
    for (int i = 0; i < m; ++i) {  // forward, then backward substitution
      for (int k = 0; k < i; ++k) c[i] -= G[i * m + k] * c[k];
      c[i] /= G[i * m + i];
    }
    for (int i = m - 1; i >= 0; --i) {
      for (int k = i + 1; k < m; ++k) c[i] -= G[k * m + i] * c[k];
      c[i] /= G[i * m + i];
    }
    for (int t = 0; t < rows; ++t) {
      double e = d[targets[r]][t + kOrder];
      for (int a = 0; a < m; ++a) e -= X[t * m + a] * c[a];
      residual[r][t] = e;
    }
  }
  // Dividing by rows scales every fit equally, since all use n - kOrder rows, so the scale cancels
  // in the log ratios.
  std::vector<double> cov(nt * nt, 0.0);
  for (size_t a = 0; a < nt; ++a)
    for (size_t b = 0; b < nt; ++b)
      for (int t = 0; t < rows; ++t) cov[a * nt + b] += residual[a][t] * residual[b][t] / rows;
  return cov;
}

void DirectLeastSquaresVoxel(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  const auto s = series(length);
  for (auto _ : state) {
    // Detrended copies, as the engine fits them.
    std::vector<std::vector<double>> d = s;
    for (auto& row : d) {
      double st = 0, sx = 0, stt = 0, stx = 0;
      for (int t = 0; t < length; ++t) {
        st += t;
        sx += row[t];
        stt += double(t) * t;
        stx += t * row[t];
      }
      // Least-squares slope (n Σtx − Σt Σx) / (n Σt² − (Σt)²), then the intercept from the means.
      const double b = (length * stx - st * sx) / (length * stt - st * st);
      const double a = (sx - b * st) / length;
      for (int t = 0; t < length; ++t) row[t] -= a + b * t;
    }
    const auto full = residualCovariance(d, {0, 1}, {0, 1});
    const auto x = residualCovariance(d, {0}, {0});
    const auto y = residualCovariance(d, {1}, {1});
    // The first term compares y's residual variance alone with y's in the full model (x to y). The
    // second does the same for x (y to x). The third uses the ratio of the variance product to the
    // full covariance's determinant.
    const double f[3] = {std::log(y[0] / full[3]), std::log(x[0] / full[0]),
                         std::log(full[0] * full[3] / (full[0] * full[3] - full[1] * full[2]))};
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Series lengths of 120 and 400 samples.
BENCHMARK(VemraVoxel)->Arg(120)->Arg(400);
BENCHMARK(DirectLeastSquaresVoxel)->Arg(120)->Arg(400);

BENCHMARK_MAIN();
