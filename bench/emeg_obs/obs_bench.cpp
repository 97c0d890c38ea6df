// The OBS correction as the plug-in runs it (the data set opened with its samples in the file,
// edited in place) on 32 channels with 600 heart beats at 500 Hz, E = 100, P = 3 and the
// default window (851 samples), on a channel-major and a time-major file; beside it the
// in-memory replica in double precision with LAPACK's eigen-solver, and the float Jacobi
// routine alone on the covariance matrices of the same segments, for its share of the run,
// beside the eigen-decomposition the correction now uses (LAPACK's dsyevr, leading P pairs).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "EMEGArtifactRemoval.h"
#include "EMEGSymmetricEigen.h"
#include "numerics/arrays.h"
#include "numerics/eigen.h"
#include "obs_replica.h"
#include "ratio_reporter.h"
#include "synth/eeg.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zr/host_service_binders.h"
#include "zrsim/host.h"

namespace {
namespace fs = std::filesystem;

constexpr int kBeats = 600, kE = 100, kP = 3, kPre = 250, kPost = 600;

// A folder of its own (mkdtemp) for the files, removed at the end of the program.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zr_obs_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~TempFolder() { fs::remove_all(path); }
};
const fs::path& WorkFolder() {
  static const TempFolder folder;
  return folder.path;
}

struct Fixture {
  fs::path dir;
  zr::synth::EegRecording recording;
  std::vector<long long> beats;
};

const Fixture& Data() {
  static const Fixture fixture = [] {
    Fixture f;
    f.dir = WorkFolder();
    zr::synth::EegSettings s;
    s.channels = 32;
    s.rate_hz = 500;
    s.seconds = 600;
    s.gradient_uv = 0;
    s.heart = true;
    s.seed = 17;
    f.recording = zr::synth::GenerateEeg(s);
    for (double onset : f.recording.truth.beat_onsets)
      if (f.beats.size() < size_t(kBeats)) f.beats.push_back(std::llround(onset));
    for (auto order : {zr::synth::SampleOrder::kChannelMajor, zr::synth::SampleOrder::kTimeMajor}) {
      const std::string name =
          order == zr::synth::SampleOrder::kChannelMajor ? "channel.ctc" : "time.ctc";
      zr::synth::WriteEegFiles(f.recording, (f.dir / name).string(),
                               zr::synth::SampleType::kFloat32, order);
    }
    return f;
  }();
  return fixture;
}

// Processor time of this thread (user and system, file transfers included): everything here
// runs on it, BLAS and LAPACK included, and unlike the wall clock it does not count the time
// other jobs of a shared machine take.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void BM_ObsCorrection(benchmark::State& state) {
  const Fixture& f = Data();
  const bool timeMajor = state.range(0) == 2;
  const fs::path input = f.dir / (timeMajor ? "time.ctc" : "channel.ctc");
  const fs::path output = f.dir / "work_OBS.ctc";
  zrsim::reset();
  if (!InitZRAccess() || !InitMKLCBLASAccess()) {
    state.SkipWithError("the stand-in host could not be bound");
    return;
  }
  const std::vector<int64_t> triggers(f.beats.begin(), f.beats.end());
  const emeg_obs::ObsSettings settings{kPre, kPost, kE, kP};
  for (auto _ : state) {
    if (!emeg_obs::CopyDataFile(input.string(), output.string())) {
      state.SkipWithError("the copy failed");
      return;
    }
    const double start = ThreadSeconds();
    CTCStruct ctc{};
    const bool opened = ReadEntireCTC(&ctc, output.c_str(), 1) == 1;
    zr::HostReport report;
    const auto result = opened ? emeg_obs::RemoveArtifactTemplates(report, &ctc, triggers, settings)
                               : emeg_obs::CorrectionResult::kReadFailed;
    FreeCTCMemory(&ctc);
    state.SetIterationTime(ThreadSeconds() - start);
    if (result != emeg_obs::CorrectionResult::kDone) {
      state.SkipWithError("the correction failed");
      return;
    }
    zrsim::reset();  // the segment log lines of this run
  }
  state.SetLabel(timeMajor ? "time-major file" : "channel-major file");
}

std::vector<std::vector<double>> g_covariances;

void BM_Replica(benchmark::State& state) {
  const Fixture& f = Data();
  const auto& r = f.recording;
  for (auto _ : state) {
    obs_replica::Rows rows(r.settings.channels);
    for (unsigned c = 0; c < r.settings.channels; ++c)
      rows[c].assign(r.recording.begin() + long(c) * r.samples,
                     r.recording.begin() + long(c + 1) * r.samples);
    g_covariances.clear();
    const double start = ThreadSeconds();
    obs_replica::Replica(rows, f.beats, kPre, kPost, kE, kP, &g_covariances);
    state.SetIterationTime(ThreadSeconds() - start);
  }
  state.SetLabel("in memory, double, LAPACK dsyev");
}

// Times solve(a, d, v) on a float copy of every segment's covariance (the copy untimed).
template <class Solve>
void TimeOnEveryCovariance(benchmark::State& state, Solve solve) {
  if (g_covariances.empty()) {
    state.SkipWithError("the replica did not run");
    return;
  }
  float** a = numerics::matrix(1, kE, 1, kE);
  float** v = numerics::matrix(1, kE, 1, kE);
  float* d = numerics::fvector(1, kE);
  for (auto _ : state) {
    double seconds = 0;
    for (const auto& c : g_covariances) {
      for (int i = 0; i < kE; ++i)
        for (int j = 0; j < kE; ++j) a[i + 1][j + 1] = float(c[size_t(i * kE + j)]);
      const double start = ThreadSeconds();
      solve(a, d, v);
      seconds += ThreadSeconds() - start;
    }
    state.SetIterationTime(seconds);
  }
  numerics::free_fvector(d, 1, kE);
  numerics::free_matrix(v, 1, kE, 1, kE);
  numerics::free_matrix(a, 1, kE, 1, kE);
  state.counters["segments"] = double(g_covariances.size());
}

// The plug-in's float Jacobi routine and its sort on every segment's covariance.
void BM_Jacobi(benchmark::State& state) {
  TimeOnEveryCovariance(state, [](float** a, float* d, float** v) {
    int rotations = 0;
    numerics::jacobi(a, kE, d, v, &rotations);
    numerics::eigsrt(d, v, kE);
  });
}

// The correction's eigen-decomposition on every segment's covariance: the leading P pairs.
void BM_LeadingEigen(benchmark::State& state) {
  TimeOnEveryCovariance(state, [](float** a, float* d, float** v) {
    emeg_eigen::LeadingEigenpairs(a, kE, kP, d, v);
  });
}

}  // namespace

BENCHMARK(BM_ObsCorrection)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replica)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jacobi)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeadingEigen)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // One thread for every BLAS and LAPACK call, ours through the stand-in host's service and the
  // replica's alike: products of 100 x 851 epochs gain nothing from threads, and threads on a
  // shared machine only add noise to the timings.
  openblas_set_num_threads(1);
  if (openblas_get_num_threads() != 1) {
    std::fprintf(stderr, "OpenBLAS keeps %d threads\n", openblas_get_num_threads());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      "OBS correction, 32 channels, 600 beats, E = 100, P = 3 (ms)", "ours ms", "reference ms",
      {{"channel-major file / replica", "BM_ObsCorrection/1", "BM_Replica"},
       {"time-major file / replica", "BM_ObsCorrection/2", "BM_Replica"},
       {"time-major / channel-major file", "BM_ObsCorrection/2", "BM_ObsCorrection/1"},
       {"float Jacobi alone / channel-major", "BM_Jacobi", "BM_ObsCorrection/1"},
       {"float Jacobi alone / time-major", "BM_Jacobi", "BM_ObsCorrection/2"},
       {"run's eigen share of channel-major", "BM_LeadingEigen", "BM_ObsCorrection/1"},
       {"run's eigen share of time-major", "BM_LeadingEigen", "BM_ObsCorrection/2"},
       {"run's eigen / float Jacobi", "BM_LeadingEigen", "BM_Jacobi"}});
  benchmark::Shutdown();
  return 0;
}
