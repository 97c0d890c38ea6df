// The engine's voxel loop (detrending, lag statistics, the three fits, for the actual and a
// surrogate reference) over a generated VTC of 16 x 16 x 4 voxels and 300 volumes, in ns per
// voxel, beside an independent batched computation of the same measures: per z-slice, the
// reference-voxel lag products of all voxels by CBLAS matrix-vector products, the rest by CBLAS
// dot products, and small dense Cholesky solves in double, its BLAS pinned to one thread. Wall
// and processor time of both sides.
#include <benchmark/benchmark.h>

#include <optional>
#include <cblas.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <vector>

#include "GCMComputer.h"
#include "gcm_reference.h"
#include "ratio_reporter.h"
#include "synth/vtc.h"
#include "zr/host_report.h"
#include "zr/seed_clock.h"

namespace {

using gcmbench::Detrend;

// kVoxels is 16 * 16 * 4 = 1024. 100 surrogates keep the engine's surrogate work small at this
// size.
constexpr int kVolumes = 300, kSurrogates = 100;
constexpr int kDims[3] = {16, 16, 4};
constexpr int kVoxels = kDims[0] * kDims[1] * kDims[2];

// Keeps the whole SynthVtc in memory. The reference reads samples straight from vtc.values, while
// the engine reads the written file.
struct Fixture {
  std::filesystem::path dir;
  zr::synth::SynthVtc vtc;
  std::vector<int> voiVoxels;
  Fixture() {
    dir = gcmbench::MakeTempFolder("gcm_voxel_bench");
    zr::synth::VtcSettings s;
    std::copy(kDims, kDims + 3, s.dims);
    s.volumes = kVolumes;
    vtc = zr::synth::MakeVtc(s);
    zr::synth::WriteSynthVtc(vtc, (dir / "bench.vtc").string());
    voiVoxels.assign(vtc.regions[0].vois.begin(), vtc.regions[0].vois.end());
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};
const Fixture& TheFixture() {
  static Fixture f;
  return f;
}

// ---- Ours: the engine's step over the whole VTC -------------------------------------------

void GcmVoxels(benchmark::State& state) {
  const Fixture& f = TheFixture();
  const zr::synth::VtcFileHeader& h = f.vtc.header;
  gcm::GCM_Pars pars;
  pars.XStart = h.box[0], pars.XEnd = h.box[1], pars.YStart = h.box[2], pars.YEnd = h.box[3];
  pars.ZStart = h.box[4], pars.ZEnd = h.box[5];
  pars.resolution = h.resolution;
  // Each Arg (1, 2 or 4) becomes the AR order of one run.
  pars.AutoRegressionOrder = int(state.range(0));
  pars.NumSurrogateSimulations = kSurrogates;
  pars.ShowVerboseProgressLog = false;
  pars.addCond("All");
  pars.conds[0].addVTCPair((f.dir / "bench.vtc").string(), (f.dir / "bench.vtc").string());
  pars.conds[0].vtcIntvSets[0].intvs = {{1, kVolumes}};
  VOI_Header voi{};
  voi.NrOfVoxels = int(f.voiVoxels.size() / 3);
  std::strcpy(voi.Name, "Reference");
  pars.addVOI(0, voi, f.voiVoxels.data(), 0);
  zr::HostReport hostReport;
  std::ostringstream log;
  // The plan is built once, before timing, so only gcm::run is measured. std::optional lets the
  // construction sit inside the try.
  std::optional<gcm::Plan> plan;
  try {
    plan = gcm::makePlan(pars, zr::seedClock(), hostReport);
  } catch (const gcm::Error& e) {
    state.SkipWithError(e.what());
    return;
  }
  const double cpuStart = gcmbench::ProcessSeconds();
  for (auto _ : state) {
    // Clearing the log each iteration keeps it from growing across runs.
    log.str("");
    try {
      // Runs the first VOI against the first condition, the only ones added above.
      const gcm::ConditionMaps maps = gcm::run(*plan, pars.vois[0], pars.conds[0], pars, log, hostReport);
      benchmark::DoNotOptimize(maps.actual.get());
    } catch (const gcm::Error& e) {
      state.SkipWithError(e.what());
    }
  }
  state.counters["cpu_ms"] =
      (gcmbench::ProcessSeconds() - cpuStart) * 1e3 / double(state.iterations());
  // The counter is kVoxels * iterations over elapsed seconds, inverted, so it reports time per
  // voxel. For example, 2 ms per run over 1024 voxels is about 1.95 microseconds per voxel.
  state.counters["ns_per_voxel"] = benchmark::Counter(
      double(kVoxels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Reference: batched per slice in double -------------------------------------------------

void BatchedReference(benchmark::State& state) {
  const Fixture& f = TheFixture();
  // The same Arg gives the reference's order, so both benchmarks fit at p = 1, 2 and 4.
  const int p = int(state.range(0));
  const int perSlice = kDims[0] * kDims[1];
  // The reference course (the VOI's grid voxels, equally weighted) and surrogate rows of it.
  std::vector<double> x(kVolumes, 0.0);
  const std::vector<int>& grid = f.vtc.regions[0].grid;
  for (std::size_t g = 0; g < grid.size(); g += 3) {
    const std::size_t v = (std::size_t(grid[g + 2]) * kDims[1] + grid[g + 1]) * kDims[0] + grid[g];
    for (int t = 0; t < kVolumes; ++t) x[t] += f.vtc.values[v * kVolumes + t] / (grid.size() / 3);
  }
  // Unlike the engine side, the surrogate courses are drawn once before timing. Only the per-voxel
  // surrogate picks consume rng inside the loop.
  std::mt19937 rng(1);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<double> surrogates(std::size_t(kSurrogates) * kVolumes);
  for (int r = 0; r < kSurrogates; ++r) {
    double prev = 0;
    for (int t = 0; t < kVolumes; ++t)
      surrogates[r * kVolumes + t] = prev = 0.5 * prev + gauss(rng);
  }
  std::vector<float> maps(std::size_t(kVoxels) * 6);
  // Sized for this p and reused by every slice and iteration.
  gcmbench::SliceWork work(perSlice, kVolumes, p);
  const double cpuStart = gcmbench::ProcessSeconds();
  for (auto _ : state) {
    // A fresh copy each iteration, since Detrend works in place.
    std::vector<double> xd = x;
    Detrend(xd.data(), kVolumes);
    for (int z = 0; z < kDims[2]; ++z)
      gcmbench::ReferenceSlice(&f.vtc.values[std::size_t(z) * perSlice * kVolumes], xd.data(),
                               perSlice, kVolumes, p, surrogates, kSurrogates, rng, work,
                               &maps[std::size_t(z) * perSlice * 6]);
    benchmark::DoNotOptimize(maps.data());
  }
  state.counters["cpu_ms"] =
      (gcmbench::ProcessSeconds() - cpuStart) * 1e3 / double(state.iterations());
  state.counters["ns_per_voxel"] = benchmark::Counter(
      double(kVoxels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// Arg values are the AR orders, matched by name in the table below.
BENCHMARK(GcmVoxels)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BatchedReference)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

int main(int argc, char** argv) {
  // BLAS is pinned before any benchmark runs. The program exits if OpenBLAS keeps more threads.
  if (!gcmbench::PinBlasToOneThread()) return 1;
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      "Granger voxel loop, 1024 voxels x 300 volumes: ours / batched CBLAS "
      "reference (ms per run, fastest run)",
      "ours ms", "reference ms",
      {{"p = 1, wall", "GcmVoxels/1", "BatchedReference/1"},
       {"p = 2, wall", "GcmVoxels/2", "BatchedReference/2"},
       {"p = 4, wall", "GcmVoxels/4", "BatchedReference/4"},
       {"p = 1, CPU", "GcmVoxels/1#cpu_ms", "BatchedReference/1#cpu_ms"},
       {"p = 2, CPU", "GcmVoxels/2#cpu_ms", "BatchedReference/2#cpu_ms"},
       {"p = 4, CPU", "GcmVoxels/4#cpu_ms", "BatchedReference/4#cpu_ms"}});
  benchmark::Shutdown();
  return 0;
}
