// One relaxation iteration on 128 x 128 x 64 beside a plain streaming pass over the same three
// arrays (the memory floor), and the undistortion of a 96 x 96 x 48 EPI of 100 volumes beside a
// plain copy of the EPI. The relaxation runs once as a call of one iteration and once as a call
// of twenty beside twenty passes: from eight iterations on, a call relaxes in copies of its
// arrays that it lays out first, which a call of one iteration (no real use) leaves out. The
// streaming pass runs at the same speed with four- or eight-wide vectors (measured), and the
// copy as memcpy at the speed of std::copy. The undistortion runs without a host document (its
// save is refused at once) in a fresh temporary folder, where its AMR file goes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "datahandler.h"
#include "fieldmapparams.h"
#include "ratio_reporter.h"
#include "relaxunwrap.h"

namespace {

constexpr int kRelax[3] = {128, 128, 64};
constexpr std::size_t kRelaxVoxels = std::size_t(128) * 128 * 64;

struct RelaxArrays {
  std::vector<double> phase, magnitude, u;
  RelaxArrays() : phase(kRelaxVoxels), magnitude(kRelaxVoxels), u(kRelaxVoxels, 0.0) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> cycles(-0.5, 0.5), level(0.0, 1.0);
    for (std::size_t i = 0; i < kRelaxVoxels; ++i) {
      phase[i] = cycles(rng);
      magnitude[i] = level(rng);
    }
  }
};

RelaxArrays& Relax() {
  static RelaxArrays arrays;
  return arrays;
}

void RelaxOurs(benchmark::State& state) {
  auto& a = Relax();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        morvane::relax_unwrap(kRelax, a.phase.data(), a.magnitude.data(), a.u.data(), 1, 0.1));
    benchmark::ClobberMemory();
  }
}

constexpr int kManyIterations = 20;

void RelaxOursTwentyIterations(benchmark::State& state) {
  auto& a = Relax();
  for (auto _ : state) {
    benchmark::DoNotOptimize(morvane::relax_unwrap(kRelax, a.phase.data(), a.magnitude.data(),
                                                   a.u.data(), kManyIterations, 0.1));
    benchmark::ClobberMemory();
  }
}

// Reads the three arrays and writes one, as an iteration does.
void StreamOnce(RelaxArrays& a) {
  const double* p = a.phase.data();
  const double* m = a.magnitude.data();
  double* u = a.u.data();
  for (std::size_t i = 0; i < kRelaxVoxels; ++i) u[i] = 0.5 * u[i] + m[i] * p[i];
  benchmark::ClobberMemory();
}

void RelaxStreamingPass(benchmark::State& state) {
  auto& a = Relax();
  for (auto _ : state) StreamOnce(a);
}

void RelaxTwentyStreamingPasses(benchmark::State& state) {
  auto& a = Relax();
  for (auto _ : state)
    for (int i = 0; i < kManyIterations; ++i) StreamOnce(a);
}

constexpr std::int64_t kNx = 96, kNy = 96, kNz = 48, kNt = 100;
constexpr std::int64_t kVolume = kNx * kNy * kNz;

class EpiFixture {
 public:
  EpiFixture() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fieldmap-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    for (auto* image : {&epi, &shifts}) {
      image->nx = kNx;
      image->ny = kNy;
      image->nz = kNz;
      image->status = 89;
    }
    epi.nt = kNt;
    epi.nvox = kVolume * kNt;
    epi.allocatedata(epi.nvox);
    for (std::int64_t i = 0; i < epi.nvox; ++i) epi.data[i] = double(i % 977);
    epi.name.assign(folder_ + "/epi.nii");
    shifts.nt = 1;
    shifts.nvox = kVolume;
    shifts.allocatedata(kVolume);
    for (std::int64_t i = 0; i < kVolume; ++i) shifts.data[i] = 2.5 * std::sin(0.001 * i);
    copy.resize(std::size_t(epi.nvox));
    params.pedir = 3;
  }
  ~EpiFixture() { std::filesystem::remove_all(folder_); }

  morvane::datahandler<double> epi, shifts;
  morvane::fieldmapparams params;
  std::vector<double> copy;

 private:
  std::string folder_;
};

EpiFixture& Epi() {
  static EpiFixture fixture;
  return fixture;
}

void UndistortOurs(benchmark::State& state) {
  auto& f = Epi();
  for (auto _ : state) {
    // Without a host document the save is refused: false, after the whole correction.
    benchmark::DoNotOptimize(morvane::undistort1d(&f.epi, &f.shifts, &f.params));
    benchmark::ClobberMemory();
  }
}

void UndistortPlainCopy(benchmark::State& state) {
  auto& f = Epi();
  for (auto _ : state) {
    std::memcpy(f.copy.data(), f.epi.data, f.copy.size() * sizeof(double));
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(RelaxOurs)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(RelaxStreamingPass)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(RelaxOursTwentyIterations)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(RelaxTwentyStreamingPasses)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(UndistortOurs)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(UndistortPlainCopy)->Unit(benchmark::kMillisecond)->Repetitions(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable("Relaxation and undistortion: ours / reference (ms, fastest run)", "ours ms",
                      "reference ms",
                      {{"relaxation, call of 1 iteration", "RelaxOurs", "RelaxStreamingPass"},
                       {"relaxation, call of 20 iterations", "RelaxOursTwentyIterations",
                        "RelaxTwentyStreamingPasses"},
                       {"undistortion, 96x96x48 x 100", "UndistortOurs", "UndistortPlainCopy"}});
  benchmark::Shutdown();
  return 0;
}
