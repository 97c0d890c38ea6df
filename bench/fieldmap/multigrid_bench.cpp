// The full-multigrid solve of the unwrapping (3 cycles of 3 sweeps) beside an exact FFT solve
// of the same periodic system, (L + 1e-4) u = b, by FFTW in double precision with its plans
// made before timing. Both single-threaded; the right-hand side is the Laplacian of a smooth
// phase, as the unwrapping gives it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "datahandler.h"
#include "displayfuncs.h"
#include "fmgsolver.h"
#include "multigrid.h"
#include "periodic_fft_solve.h"
#include "ratio_reporter.h"

namespace {

struct Grid {
  int nx, ny, nz;
  std::int64_t Count() const { return std::int64_t(nx) * ny * nz; }
};
Grid GridOf(const benchmark::State& state) {
  return {int(state.range(0)), int(state.range(1)), int(state.range(2))};
}

// 6 phi minus its neighbours for a smooth periodic phi with a little noise, less the mean.
const morvane::datahandler<double>& RightHandSide(const Grid& g) {
  static std::map<std::int64_t, std::unique_ptr<morvane::datahandler<double>>> cache;
  auto& slot = cache[g.Count()];
  if (slot) return *slot;
  const double twoPi = 2 * M_PI;
  std::vector<double> phi(g.Count());
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.01);
  auto index = [&](int i, int j, int k) {
    return ((std::int64_t((k + g.nz) % g.nz) * g.ny + (j + g.ny) % g.ny) * g.nx +
            (i + g.nx) % g.nx);
  };
  for (int k = 0; k < g.nz; ++k)
    for (int j = 0; j < g.ny; ++j)
      for (int i = 0; i < g.nx; ++i)
        phi[index(i, j, k)] = 4 * std::sin(twoPi * i / g.nx) * std::cos(twoPi * j / g.ny) +
                              2 * std::cos(twoPi * k / g.nz) + noise(rng);
  slot = std::make_unique<morvane::datahandler<double>>();
  auto& rhs = *slot;
  rhs.nx = g.nx;
  rhs.ny = g.ny;
  rhs.nz = g.nz;
  rhs.nt = 1;
  rhs.nvox = g.Count();
  rhs.allocatedata(rhs.nvox);
  rhs.status = morvane::STATUS_VALID;
  double mean = 0;
  for (int k = 0; k < g.nz; ++k)
    for (int j = 0; j < g.ny; ++j)
      for (int i = 0; i < g.nx; ++i) {
        const double v = 6 * phi[index(i, j, k)] - phi[index(i - 1, j, k)] -
                         phi[index(i + 1, j, k)] - phi[index(i, j - 1, k)] -
                         phi[index(i, j + 1, k)] - phi[index(i, j, k - 1)] -
                         phi[index(i, j, k + 1)];
        rhs.data[index(i, j, k)] = v;
        mean += v;
      }
  for (std::int64_t v = 0; v < rhs.nvox; ++v) rhs.data[v] -= mean / rhs.nvox;
  return rhs;
}

// The largest difference of a solution from the FFT solve, as a counter beside the time.
double Deviation(const double* u, const Grid& g) {
  fieldmap_test::PeriodicMembraneSolve exact(g.nx, g.ny, g.nz, 1e-4);
  std::vector<double> reference(g.Count());
  exact.solve(RightHandSide(g).data, reference.data());
  double worst = 0;
  for (std::int64_t v = 0; v < g.Count(); ++v)
    worst = std::max(worst, std::fabs(u[v] - reference[v]));
  return worst;
}

// The pipeline's call: a, u and the scratch allocated by it, the solution in a new container.
void FullMultigrid(benchmark::State& state) {
  const Grid g = GridOf(state);
  auto& rhs = const_cast<morvane::datahandler<double>&>(RightHandSide(g));
  std::unique_ptr<morvane::datahandler<double>> u;
  for (auto _ : state) {
    u = morvane::fullmultigrid(&rhs, false, 3, 3);
    benchmark::DoNotOptimize(u->data);
  }
  state.counters["max_dev"] = Deviation(u->data, g);
}

// The solver alone, in arrays allocated once.
void FmgPreallocated(benchmark::State& state) {
  const Grid g = GridOf(state);
  const auto& rhs = RightHandSide(g);
  const int dims[4] = {g.nx, g.ny, g.nz, 1};
  const double s[6] = {1, 1, 1, 1, 0, 0};
  std::vector<double> a(g.Count(), 1e-4), u(g.Count()), scratch(morvane::fmg_scratchsize(dims));
  for (auto _ : state) {
    morvane::fmg(dims, a.data(), rhs.data, 2, s, 3, 3, u.data(), scratch.data());
    benchmark::DoNotOptimize(u.data());
  }
  state.counters["max_dev"] = Deviation(u.data(), g);
}

// Three red-black sweeps of the finest level alone, with the time per voxel update.
void RelaxSweeps(benchmark::State& state) {
  const Grid g = GridOf(state);
  const auto& rhs = RightHandSide(g);
  const int dims[3] = {g.nx, g.ny, g.nz};
  const double s[5] = {1, 1, 1, 1, 0};
  std::vector<double> a(g.Count(), 1e-4), u(g.Count(), 0.0);
  for (auto _ : state) {
    morvane::relax_me(dims, a.data(), rhs.data, s, 3, u.data());
    benchmark::DoNotOptimize(u.data());
  }
  state.counters["ns_per_update"] =
      benchmark::Counter(double(state.iterations()) * 3 * g.Count(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void FftwSolve(benchmark::State& state) {
  const Grid g = GridOf(state);
  const auto& rhs = RightHandSide(g);
  fieldmap_test::PeriodicMembraneSolve solver(g.nx, g.ny, g.nz, 1e-4, FFTW_MEASURE);
  std::vector<double> u(g.Count());
  for (auto _ : state) {
    solver.solve(rhs.data, u.data());
    benchmark::DoNotOptimize(u.data());
  }
}

}  // namespace

BENCHMARK(FullMultigrid)
    ->Args({64, 64, 32})
    ->Args({128, 128, 64})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(FmgPreallocated)
    ->Args({64, 64, 32})
    ->Args({128, 128, 64})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(RelaxSweeps)
    ->Args({64, 64, 32})
    ->Args({128, 128, 64})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(FftwSolve)
    ->Args({64, 64, 32})
    ->Args({128, 128, 64})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

int main(int argc, char** argv) {
  // The solver's progress lines go to the host log; there is no host here.
  morvane::verboselevel = 0;
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      "Full multigrid (3 cycles x 3 sweeps) / exact FFTW double solve (ms, fastest run)",
      "multigrid ms", "FFTW ms",
      {{"fullmultigrid 64x64x32", "FullMultigrid/64/64/32", "FftwSolve/64/64/32"},
       {"fullmultigrid 128x128x64", "FullMultigrid/128/128/64", "FftwSolve/128/128/64"},
       {"fmg, arrays kept, 64x64x32", "FmgPreallocated/64/64/32", "FftwSolve/64/64/32"},
       {"fmg, arrays kept, 128x128x64", "FmgPreallocated/128/128/64", "FftwSolve/128/128/64"}});
  benchmark::Shutdown();
  return 0;
}
