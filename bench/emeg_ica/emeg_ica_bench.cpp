// The temporal ICA run's heavy steps, ours beside an independent reference in the same run,
// on one BLAS thread:
// - one tanh fixed-point step at m = 30, T = 300,000 beside two cblas_dgemv calls and a tanh
//   loop;
// - the covariance of 64 and 256 channels x 300,000 samples beside cblas_dgemm;
// - the Jacobi eigen-decomposition of a 64- and a 256-channel covariance beside LAPACKE_dsyevd,
//   and the decomposition the run uses now (LAPACK's dsyevd from 32 channels on);
// - the reference correlations of 20 components with 4 reference channels over 125 lags of
//   60,000 samples beside per-lag correlations from running sums in double;
// - the autocorrelation table of the results (20 components of 120,000 samples at 250 Hz, lags
//   107..428) beside an FFT autocorrelation (FFTW, double) and a per-lag BLAS dot product
//   (cblas_dsdot: float data, double products and sums), and beside the plain loop of one lag
//   at a time it replaced;
// - the common reading of a 64 x 120,000 CTC into the centred matrix beside a plain read of
//   the file and centring;
// - a whole run on 64 channels x 120,000 samples (20 components, tanh, 4 reference channels),
//   its wall and processor time split by stage (counters, in seconds).
// Every reference runs on one thread (OpenBLAS pinned, checked; FFTW unthreaded); each timed
// case also reports the processor time of the whole process (cpu_ms), so that a second thread
// would show.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <fftw3.h>
#include <lapacke.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "EMEGSymmetricEigen.h"
#include "EMEGTemporalICA.h"
#include "numerics/arrays.h"
#include "numerics/eigen.h"
#include "ratio_reporter.h"
#include "synth/ica.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zr/host_service_binders.h"
#include "zr/seed_clock.h"
#include "zrsim/host.h"

namespace {

constexpr int kSamples = 300000;

// One BLAS thread, and a check that OpenBLAS took it.
void OneBlasThread() {
  openblas_set_num_threads(1);
  if (openblas_get_num_threads() != 1) {
    std::fprintf(stderr, "OpenBLAS keeps %d threads\n", openblas_get_num_threads());
    std::abort();
  }
}

// Processor time of the whole process, in seconds.
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Records the process's processor time per iteration as the counter cpu_ms.
class CpuClock {
 public:
  explicit CpuClock(benchmark::State& state) : state_(state), start_(ProcessSeconds()) {}
  ~CpuClock() {
    if (state_.iterations() > 0)
      state_.counters["cpu_ms"] = 1e3 * (ProcessSeconds() - start_) / double(state_.iterations());
  }

 private:
  benchmark::State& state_;
  double start_;
};

// A temporary folder of its own (mkdtemp), removed with everything in it.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zr_ica_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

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
    OneBlasThread();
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
  OneBlasThread();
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
  OneBlasThread();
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

// Times solve(a, d, v, n) on a fresh copy of an n x n covariance (the copy untimed).
template <class Solve>
void TimeOnCovariance(benchmark::State& state, Solve solve) {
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
    solve(a, d, v, n);
    benchmark::DoNotOptimize(d);
  }
  numerics::free_dvector(d, 1, n);
  numerics::free_dmatrix(v, 1, n, 1, n);
  numerics::free_dmatrix(a, 1, n, 1, n);
}

void BM_Jacobi(benchmark::State& state) {
  TimeOnCovariance(state, [](double** a, double* d, double** v, int n) {
    int rotations = 0;
    numerics::jacobi_d(a, n, d, v, &rotations);
    numerics::eigsrt_d(d, v, n);
  });
}

void BM_JacobiReference(benchmark::State& state) {
  OneBlasThread();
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

// The run's own eigen-decomposition (LAPACK's dsyevd at these sizes), all pairs.
void BM_SymmetricEigen(benchmark::State& state) {
  OneBlasThread();
  TimeOnCovariance(state, [](double** a, double* d, double** v, int n) {
    emeg_eigen::LeadingEigenpairs(a, n, n, d, v);
  });
}

// Component time courses of the autocorrelation table: 20 x 120,000 samples at 250 Hz.
struct AutocorrelationData {
  static constexpr int kComponents = 20, kT = 120000;
  emeg_ica::LagRange lags = emeg_ica::HeartRateLags(250.0);
  numerics::Matrix<float> S = emeg_ica::FloatRows(kComponents, kT);
  AutocorrelationData() {
    std::mt19937_64 random(13);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int c = 0; c < kComponents; ++c)
      for (int t = 0; t < kT; ++t)
        S[c][t] = std::sin(0.02f * float(t) * float(c + 1)) + gauss(random);
  }
  int Lags() const { return lags.Lmax - lags.Lmin + 1; }
};
const AutocorrelationData& Autocorrelations() {
  static const AutocorrelationData data;
  return data;
}

void BM_AutocorrelationTable(benchmark::State& state) {
  const AutocorrelationData& d = Autocorrelations();
  std::vector<double> sums(size_t(d.Lags()));
  CpuClock cpu(state);
  for (auto _ : state)
    for (int c = 0; c < d.kComponents; ++c) {
      emeg_ica::LagProductSums(d.S[c], d.kT, d.lags.Lmin, d.lags.Lmax, sums.data());
      benchmark::DoNotOptimize(sums.data());
    }
}

// The loop of one lag at a time the table used before: one chain of dependent additions.
void BM_AutocorrelationOneLagAtATime(benchmark::State& state) {
  const AutocorrelationData& d = Autocorrelations();
  std::vector<double> sums(size_t(d.Lags()));
  CpuClock cpu(state);
  for (auto _ : state)
    for (int c = 0; c < d.kComponents; ++c) {
      const float* s = d.S[c];
      for (int L = d.lags.Lmin; L <= d.lags.Lmax; ++L) {
        double sum = 0.0;
        for (int t = 0; t + L < d.kT; ++t) sum += s[t] * s[t + L];
        sums[size_t(L - d.lags.Lmin)] = sum;
      }
      benchmark::DoNotOptimize(sums.data());
    }
}

// The autocorrelation of every lag at once: the power spectrum of the series padded to at least
// twice its length, transformed back (FFTW, double, planned once outside the timing).
void BM_AutocorrelationFFT(benchmark::State& state) {
  const AutocorrelationData& d = Autocorrelations();
  int N = 1;
  while (N < 2 * d.kT) N *= 2;
  double* series = fftw_alloc_real(size_t(N));
  fftw_complex* spectrum = fftw_alloc_complex(size_t(N / 2 + 1));
  fftw_plan forward = fftw_plan_dft_r2c_1d(N, series, spectrum, FFTW_ESTIMATE);
  fftw_plan backward = fftw_plan_dft_c2r_1d(N, spectrum, series, FFTW_ESTIMATE);
  std::vector<double> sums(size_t(d.Lags()));
  {
    CpuClock cpu(state);
    for (auto _ : state)
      for (int c = 0; c < d.kComponents; ++c) {
        for (int t = 0; t < d.kT; ++t) series[t] = d.S[c][t];
        std::fill(series + d.kT, series + N, 0.0);
        fftw_execute(forward);
        for (int k = 0; k <= N / 2; ++k) {
          spectrum[k][0] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
          spectrum[k][1] = 0.0;
        }
        fftw_execute(backward);
        for (int L = d.lags.Lmin; L <= d.lags.Lmax; ++L)
          sums[size_t(L - d.lags.Lmin)] = series[L] / N;
        benchmark::DoNotOptimize(sums.data());
      }
  }
  fftw_destroy_plan(backward);
  fftw_destroy_plan(forward);
  fftw_free(spectrum);
  fftw_free(series);
}

// One BLAS dot product per lag: cblas_dsdot takes the float series, multiplies and sums in
// double.
void BM_AutocorrelationDot(benchmark::State& state) {
  OneBlasThread();
  const AutocorrelationData& d = Autocorrelations();
  std::vector<double> sums(size_t(d.Lags()));
  CpuClock cpu(state);
  for (auto _ : state)
    for (int c = 0; c < d.kComponents; ++c) {
      for (int L = d.lags.Lmin; L <= d.lags.Lmax; ++L)
        sums[size_t(L - d.lags.Lmin)] = cblas_dsdot(d.kT - L, d.S[c], 1, d.S[c] + L, 1);
      benchmark::DoNotOptimize(sums.data());
    }
}

// A 64 x 120,000 float recording (channel-major) in a folder of its own.
struct ReadData {
  static constexpr int kChannels = 64;
  TempFolder folder;
  std::string path;
  int T = 0;
  ReadData() {
    zr::synth::IcaSettings settings;
    settings.channels = kChannels;
    settings.sources = 20;
    settings.seconds = 480;  // 120,000 samples at 250 Hz
    path = (folder.path / "read.ctc").string();
    const zr::synth::IcaMixture mixture = zr::synth::GenerateIcaMixture(settings);
    T = int(mixture.samples);
    zr::synth::WriteIcaFiles(mixture, path, zr::synth::SampleType::kFloat32,
                             zr::synth::SampleOrder::kChannelMajor);
  }
};
const ReadData& ReadFixture() {
  static const ReadData data;
  return data;
}

// The run's common reading: the file into X (channels x samples, float) and the centred,
// time-major double matrix D with the channel means.
void BM_ReadDataMatrix(benchmark::State& state) {
  const ReadData& d = ReadFixture();
  CpuClock cpu(state);
  for (auto _ : state) {
    state.PauseTiming();
    zrsim::reset();
    InitZRAccess();
    zrsim::setStringParameter("CTCInputFileName", d.path);
    state.ResumeTiming();
    zr::BusyCursor busy(zr::BusyCursor::hidden);
    emeg_ica::DataMatrix data;
    if (!emeg_ica::ReadDataMatrix(busy, data)) return state.SkipWithError("reading failed");
    benchmark::DoNotOptimize(data.D.get());
  }
}

// A plain read and centring: the whole file in one read, its header skipped, each channel's
// mean and its centred values in double, channel after channel.
void BM_ReadDataMatrixReference(benchmark::State& state) {
  const ReadData& d = ReadFixture();
  const int n = d.kChannels, T = d.T;
  const std::uintmax_t bytes = std::filesystem::file_size(d.path);
  const std::uintmax_t samples = std::uintmax_t(n) * std::uintmax_t(T) * sizeof(float);
  CpuClock cpu(state);
  for (auto _ : state) {
    std::vector<char> file(bytes);
    std::ifstream in(d.path, std::ios::binary);
    in.read(file.data(), std::streamsize(bytes));
    const float* x = reinterpret_cast<const float*>(file.data() + (bytes - samples));
    std::vector<double> centred(size_t(n) * size_t(T)), mean(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      double sum = 0.0;
      for (int t = 0; t < T; ++t) sum += double(x[size_t(c) * T + t]);
      mean[size_t(c)] = sum / T;
      for (int t = 0; t < T; ++t)
        centred[size_t(c) * T + t] = double(x[size_t(c) * T + t]) - mean[size_t(c)];
    }
    benchmark::DoNotOptimize(centred.data());
  }
}

// Reference channels and component time courses of the correlation stage.
struct CorrelationData {
  static constexpr int kComponents = 20, kChannels = 4, kT = 60000, kLags = 125;
  numerics::Matrix<float> reference = emeg_ica::FloatRows(kChannels, kT),
                          components = emeg_ica::FloatRows(kComponents, kT);
  CorrelationData() {
    std::mt19937_64 random(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int c = 0; c < kComponents; ++c)
      for (int t = 0; t < kT; ++t)
        components[c][t] = std::sin(0.001f * float(t) * float(c + 1)) + gauss(random);
    for (int r = 0; r < kChannels; ++r)
      for (int t = 0; t < kT; ++t) reference[r][t] = components[r][(t + 7) % kT] + gauss(random);
  }
};
const CorrelationData& Correlations() {
  static const CorrelationData data;
  return data;
}

void BM_ReferenceCorrelation(benchmark::State& state) {
  const CorrelationData& d = Correlations();
  for (auto _ : state)
    for (int c = 0; c < d.kComponents; ++c) {
      const emeg_ica::ReferenceMatch match = emeg_ica::CorrelateWithReference(
          d.components[c], d.reference, d.kChannels, d.kT, d.kLags, 0.5f);
      benchmark::DoNotOptimize(match.rmax.data());
    }
}

// Per lag L: the sums of the reference over L..T-1 and of the component over 0..T-1-L are
// kept running (one term leaves each per lag); only the cross products take a pass.
void BM_ReferenceCorrelationReference(benchmark::State& state) {
  const CorrelationData& d = Correlations();
  const int T = d.kT;
  for (auto _ : state)
    for (int c = 0; c < d.kComponents; ++c) {
      const float* y = d.components[c];
      double sy = 0, syy = 0;
      for (int t = 0; t < T; ++t) sy += y[t], syy += double(y[t]) * y[t];
      for (int r = 0; r < d.kChannels; ++r) {
        const float* x = d.reference[r];
        double sx = 0, sxx = 0, ty = sy, tyy = syy;
        for (int t = 0; t < T; ++t) sx += x[t], sxx += double(x[t]) * x[t];
        double rmax = 0;
        for (int L = 0; L <= d.kLags; ++L) {
          if (L > 0) {
            sx -= x[L - 1];
            sxx -= double(x[L - 1]) * x[L - 1];
            ty -= y[T - L];
            tyy -= double(y[T - L]) * y[T - L];
          }
          const int n = T - L;
          double sxy = 0;
          for (int t = 0; t < n; ++t) sxy += double(x[t + L]) * y[t];
          const double cov = sxy - sx * ty / n, vx = sxx - sx * sx / n, vy = tyy - ty * ty / n;
          rmax = std::max(rmax, std::fabs(cov / std::sqrt(vx * vy)));
        }
        benchmark::DoNotOptimize(rmax);
      }
    }
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A whole run in process on the stand-in host: the mixture is written to a temporary folder,
// then read, decomposed and its results written as the run does, each stage timed by the wall
// clock (_s) and by the process's processor time (_cpu_s).
void BM_WholeRun(benchmark::State& state) {
  if (!BindOnce()) return state.SkipWithError("no BLAS service");
  const TempFolder folder;
  const std::filesystem::path& dir = folder.path;
  zr::synth::IcaSettings settings;
  settings.channels = 64;
  settings.sources = 20;
  settings.seconds = 480;  // 120,000 samples at 250 Hz
  settings.reference_channels = 4;
  const std::string path = (dir / "run.ctc").string();
  zr::synth::WriteIcaFiles(zr::synth::GenerateIcaMixture(settings), path,
                           zr::synth::SampleType::kFloat32, zr::synth::SampleOrder::kChannelMajor);
  for (auto _ : state) {
    zrsim::reset();
    InitZRAccess();
    InitMKLCBLASAccess();
    zrsim::setStringParameter("CTCInputFileName", path);
    zrsim::setStringParameter("RefCTCInputFileName", (dir / "run_ref.ctc").string());
    zrsim::setFloatParameter("MaxCorrLag", 500.0f);  // 125 lags
    zrsim::setFloatParameter("CorrThresh", 0.5f);
    emeg_ica::FastICAOptions options;
    options.useTanh = 1;
    options.epsilon = 1e-4;
    options.maxIterations = 200;
    options.components = 20;
    auto wall = std::chrono::steady_clock::now();
    double cpu = ProcessSeconds();
    const auto stage = [&](const char* name) {
      state.counters[std::string(name) + "_s"] = Since(wall);
      state.counters[std::string(name) + "_cpu_s"] = ProcessSeconds() - cpu;
      wall = std::chrono::steady_clock::now();
      cpu = ProcessSeconds();
    };
    zr::BusyCursor busy(zr::BusyCursor::hidden);
    emeg_ica::DataMatrix data;
    if (!emeg_ica::ReadDataMatrix(busy, data)) return state.SkipWithError("reading failed");
    stage("read");
    emeg_ica::Decomposition result;
    zr::HostReport report;
    if (!emeg_ica::Decompose(report, data, options, unsigned(zr::seedClock()),
                             (dir / "run").string(), result) ||
        result.K < 1)
      return state.SkipWithError("decomposition failed");
    stage("decomposition");
    state.counters["components"] = result.K;
    if (!emeg_ica::WriteResults(busy, data, (dir / "run").string(), result))
      return state.SkipWithError("results failed");
    stage("results");
    state.counters["whole_run_s"] = double(state.counters["read_s"]) +
                                    double(state.counters["decomposition_s"]) +
                                    double(state.counters["results_s"]);
    state.counters["whole_run_cpu_s"] = double(state.counters["read_cpu_s"]) +
                                        double(state.counters["decomposition_cpu_s"]) +
                                        double(state.counters["results_cpu_s"]);
  }
}

}  // namespace

BENCHMARK(BM_ReferenceCorrelationReference)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReferenceCorrelation)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WholeRun)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_TanhStepReference)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TanhStep)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CovarianceReference)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Covariance)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JacobiReference)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Jacobi)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SymmetricEigen)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AutocorrelationFFT)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AutocorrelationDot)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AutocorrelationTable)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AutocorrelationOneLagAtATime)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadDataMatrixReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadDataMatrix)->Unit(benchmark::kMillisecond)->Iterations(3);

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
       {"jacobi_d 256 vs dsyevd", "BM_Jacobi/256", "BM_JacobiReference/256"},
       {"run's eigen 64 vs dsyevd", "BM_SymmetricEigen/64", "BM_JacobiReference/64"},
       {"run's eigen 256 vs dsyevd", "BM_SymmetricEigen/256", "BM_JacobiReference/256"},
       {"reference correlations 20x4x125", "BM_ReferenceCorrelation",
        "BM_ReferenceCorrelationReference"},
       {"autocorrelation table vs FFT", "BM_AutocorrelationTable", "BM_AutocorrelationFFT"},
       {"autocorrelation table vs dsdot", "BM_AutocorrelationTable", "BM_AutocorrelationDot"},
       {"one lag at a time vs FFT", "BM_AutocorrelationOneLagAtATime", "BM_AutocorrelationFFT"},
       {"read 64 x 120000 vs plain read", "BM_ReadDataMatrix", "BM_ReadDataMatrixReference"}});
  reporter.PrintTable("the same by processor time of the process (ms)", "ours cpu ms",
                      "reference cpu ms",
                      {{"autocorrelation table vs FFT", "BM_AutocorrelationTable#cpu_ms",
                        "BM_AutocorrelationFFT#cpu_ms"},
                       {"autocorrelation table vs dsdot", "BM_AutocorrelationTable#cpu_ms",
                        "BM_AutocorrelationDot#cpu_ms"},
                       {"read 64 x 120000 vs plain read", "BM_ReadDataMatrix#cpu_ms",
                        "BM_ReadDataMatrixReference#cpu_ms"}});
  reporter.PrintTable(
      "whole run, 64 x 120000, 20 components: stage / stage (s)", "stage s", "stage s",
      {{"results / decomposition, cpu", "BM_WholeRun#results_cpu_s",
        "BM_WholeRun#decomposition_cpu_s"},
       {"results / decomposition, wall", "BM_WholeRun#results_s", "BM_WholeRun#decomposition_s"},
       {"read / decomposition, cpu", "BM_WholeRun#read_cpu_s", "BM_WholeRun#decomposition_cpu_s"}});
  benchmark::Shutdown();
  return 0;
}
