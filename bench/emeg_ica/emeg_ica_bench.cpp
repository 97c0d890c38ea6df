// The temporal ICA run's heavy steps, ours beside an independent reference in the same run,
// on one BLAS thread:
// - one tanh fixed-point step at m = 30, T = 300,000 beside two cblas_dgemv calls and a tanh
//   loop;
// - the covariance of 64 and 256 channels x 300,000 samples beside cblas_dgemm;
// - the Jacobi eigen-decomposition of a 64- and a 256-channel covariance beside LAPACKE_dsyevd
//   (reported only: the method is fixed).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "EMEGTemporalICA.h"
#include "numerics/arrays.h"
#include "numerics/eigen.h"
#include "ratio_reporter.h"
#include "zr/host_service_binders.h"
#include "zrsim/host.h"

namespace {

constexpr int kSamples = 300000;

// Time-major T x n values, a few correlated sources plus noise, each column centred.
std::vector<double> Recording(int n, int T) {
  std::mt19937_64 random(5);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> mixing(size_t(n) * 4);
  for (double& a : mixing) a = gauss(random);
  std::vector<double> D(size_t(T) * n);
  for (int t = 0; t < T; ++t) {
    const double s[4] = {std::sin(0.01 * t), gauss(random), std::fmod(0.003 * t, 1.0),
                         gauss(random) * gauss(random)};
    for (int c = 0; c < n; ++c)
      D[size_t(t) * n + c] = mixing[size_t(c) * 4] * s[0] + mixing[size_t(c) * 4 + 1] * s[1] +
                             mixing[size_t(c) * 4 + 2] * s[2] + mixing[size_t(c) * 4 + 3] * s[3] +
                             0.1 * gauss(random);
  }
  return D;
}

bool BindOnce() {
  static const bool bound = [] {
    openblas_set_num_threads(1);
    // The stand-in host provides the BLAS service, as the host does for the plug-in.
    zrsim::reset();
    return InitMKLCBLASAccess();
  }();
  return bound;
}

// Whitened-like data for the fixed-point step.
struct StepData {
  int m = 30;
  std::vector<double> Z, w;
  StepData() : Z(size_t(m) * kSamples), w(size_t(m)) {
    std::mt19937_64 random(7);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (double& z : Z) z = gauss(random);
    double norm = 0;
    for (double& v : w) {
      v = gauss(random);
      norm += v * v;
    }
    for (double& v : w) v /= std::sqrt(norm);
  }
};
const StepData& Step() {
  static const StepData data;
  return data;
}

void BM_TanhStep(benchmark::State& state) {
  if (!BindOnce()) return state.SkipWithError("no BLAS service");
  const StepData& d = Step();
  emeg_ica::UpdateScratch scratch(d.m, kSamples);
  std::vector<double> w = d.w;
  for (auto _ : state) {
    w = d.w;
    emeg_ica::UpdateDirection(emeg_ica::Nonlinearity::kTanh, d.Z.data(), d.m, kSamples, w.data(),
                              scratch);
    benchmark::DoNotOptimize(w.data());
  }
}

void BM_TanhStepReference(benchmark::State& state) {
  openblas_set_num_threads(1);
  const StepData& d = Step();
  const int m = d.m, T = kSamples;
  std::vector<double> y(static_cast<size_t>(T)), s(static_cast<size_t>(m)),
      w(static_cast<size_t>(m));
  for (auto _ : state) {
    cblas_dgemv(CblasRowMajor, CblasTrans, m, T, 1.0, d.Z.data(), T, d.w.data(), 1, 0.0, y.data(),
                1);
    double beta = 0;
    for (int t = 0; t < T; ++t) {
      y[t] = std::tanh(y[t]);
      beta += 1.0 - y[t] * y[t];
    }
    cblas_dgemv(CblasRowMajor, CblasNoTrans, m, T, 1.0, d.Z.data(), T, y.data(), 1, 0.0, s.data(),
                1);
    double norm = 0;
    for (int i = 0; i < m; ++i) {
      w[i] = (s[i] - beta * d.w[i]) / T;
      norm += w[i] * w[i];
    }
    for (int i = 0; i < m; ++i) w[i] /= std::sqrt(norm);
    benchmark::DoNotOptimize(w.data());
  }
}

const std::vector<double>& RecordingOf(int n) {
  static std::vector<double> data;
  static int channels = 0;
  if (channels != n) {
    data.clear();
    data.shrink_to_fit();
    data = Recording(n, kSamples);
    channels = n;
  }
  return data;
}

void BM_Covariance(benchmark::State& state) {
  if (!BindOnce()) return state.SkipWithError("no BLAS service");
  const int n = int(state.range(0));
  const std::vector<double>& D = RecordingOf(n);
  double** covariance = numerics::dmatrix(1, n, 1, n);
  for (auto _ : state) {
    emeg_ica::CovarianceOf(D.data(), n, kSamples, covariance);
    benchmark::DoNotOptimize(covariance[1]);
  }
  numerics::free_dmatrix(covariance, 1, n, 1, n);
}

void BM_CovarianceReference(benchmark::State& state) {
  openblas_set_num_threads(1);
  const int n = int(state.range(0));
  const std::vector<double>& D = RecordingOf(n);
  std::vector<double> C(size_t(n) * n);
  for (auto _ : state) {
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, n, n, kSamples, 1.0 / kSamples, D.data(),
                n, D.data(), n, 0.0, C.data(), n);
    benchmark::DoNotOptimize(C.data());
  }
}

// A covariance of n channels (from 20,000 samples of the recording model) as a dense matrix.
std::vector<double> CovarianceMatrix(int n) {
  const int T = 20000;
  const std::vector<double> D = Recording(n, T);
  std::vector<double> C(size_t(n) * n);
  cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, n, n, T, 1.0 / T, D.data(), n, D.data(), n,
              0.0, C.data(), n);
  return C;
}

void BM_Jacobi(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<double> C = CovarianceMatrix(n);
  double** a = numerics::dmatrix(1, n, 1, n);
  double** v = numerics::dmatrix(1, n, 1, n);
  double* d = numerics::dvector(1, n);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a[i + 1][j + 1] = C[size_t(i) * n + j];
    state.ResumeTiming();
    int rotations = 0;
    numerics::jacobi_d(a, n, d, v, &rotations);
    numerics::eigsrt_d(d, v, n);
    benchmark::DoNotOptimize(d);
  }
  numerics::free_dvector(d, 1, n);
  numerics::free_dmatrix(v, 1, n, 1, n);
  numerics::free_dmatrix(a, 1, n, 1, n);
}

void BM_JacobiReference(benchmark::State& state) {
  openblas_set_num_threads(1);
  const int n = int(state.range(0));
  const std::vector<double> C = CovarianceMatrix(n);
  std::vector<double> a(C.size()), w(static_cast<size_t>(n));
  for (auto _ : state) {
    state.PauseTiming();
    a = C;
    state.ResumeTiming();
    LAPACKE_dsyevd(LAPACK_ROW_MAJOR, 'V', 'U', n, a.data(), n, w.data());
    benchmark::DoNotOptimize(w.data());
  }
}

}  // namespace

BENCHMARK(BM_TanhStepReference)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TanhStep)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CovarianceReference)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Covariance)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JacobiReference)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Jacobi)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      "our time / reference time (ms, fastest run)", "ours ms", "reference ms",
      {{"tanh step, m 30, T 300000", "BM_TanhStep", "BM_TanhStepReference"},
       {"covariance 64 x 300000", "BM_Covariance/64", "BM_CovarianceReference/64"},
       {"covariance 256 x 300000", "BM_Covariance/256", "BM_CovarianceReference/256"},
       {"jacobi_d 64 vs dsyevd", "BM_Jacobi/64", "BM_JacobiReference/64"},
       {"jacobi_d 256 vs dsyevd", "BM_Jacobi/256", "BM_JacobiReference/256"}});
  benchmark::Shutdown();
  return 0;
}
