// The engine's whole run (computeGCMs: VTC and VOI reading, surrogates, the voxel loop, maps,
// FDR thresholds and the result files) on a generated 64 x 64 x 40 float VTC of 300 volumes, one
// VOI, one condition, p = 1 and 1000 surrogates, beside an independent batched computation of
// the same measures over the same file read sequentially slice by slice. Reports voxels per
// second, the process's processor time per run and its peak resident memory. The reference's
// BLAS runs on one thread, set here before its first call.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <vector>

#include "GCMComputer.h"
#include "HostMapSink.h"
#include "gcm_reference.h"
#include "ratio_reporter.h"
#include "synth/vtc.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zr/seed_clock.h"
#include "zrsim/host.h"

namespace {

// kVolumes sets both the reference course length and the single analysis interval, and kP is
// passed to both sides, so the engine and the reference fit the same VAR order over the same
// samples.
constexpr int kVolumes = 300, kSurrogates = 1000, kP = 1;
// Sizes are given as x, y, z. The voxel index used below is (z * 64 + y) * 64 + x, so x varies
// fastest, z slowest, and kVoxels is 64 * 64 * 40 = 163840.
constexpr int kDims[3] = {64, 64, 40};
constexpr int kVoxels = kDims[0] * kDims[1] * kDims[2];

// Writes the synthetic VTC once. It keeps the header for the engine's bounding box, the VOI's
// voxel triples, and the mean course of region 0's grid voxels for the reference side.
struct Fixture {
  std::filesystem::path dir, path;
  zr::synth::VtcFileHeader header;
  std::vector<int> voiVoxels;
  std::vector<double> reference;  // the VOI's mean course
  Fixture() {
    dir = gcmbench::MakeTempFolder("gcm_run_bench");
    path = dir / "run.vtc";
    zr::synth::VtcSettings s;
    std::copy(kDims, kDims + 3, s.dims);
    s.volumes = kVolumes;
    zr::synth::SynthVtc vtc = zr::synth::MakeVtc(s);
    zr::synth::WriteSynthVtc(vtc, path.string());
    header = vtc.header;
    voiVoxels.assign(vtc.regions[0].vois.begin(), vtc.regions[0].vois.end());
    const std::vector<int>& grid = vtc.regions[0].grid;
    reference.assign(kVolumes, 0.0);
    // grid holds x, y, z triples, so it steps by 3 and has grid.size() / 3 voxels. Each voxel adds
    // its value divided by that count, which makes the sum a mean. For example, voxel (1, 2, 3)
    // has index (3 * 64 + 2) * 64 + 1 = 12417.
    for (std::size_t g = 0; g < grid.size(); g += 3) {
      const std::size_t v =
          (std::size_t(grid[g + 2]) * kDims[1] + grid[g + 1]) * kDims[0] + grid[g];
      for (int t = 0; t < kVolumes; ++t)
        reference[t] += vtc.values[v * kVolumes + t] / double(grid.size() / 3);
    }
  }
  // Removing the whole folder also removes the result files the engine writes under the "res"
  // prefix.
  ~Fixture() { std::filesystem::remove_all(dir); }
};
// The function-local static is built on first use and shared by both benchmarks, so the large file
// is written only once per process.
const Fixture& TheFixture() {
  static Fixture f;
  return f;
}

// cpu_ms spreads the process CPU seconds over the iterations. ru_maxrss is read as kilobytes, so
// dividing by 1024 gives megabytes. It is the process's peak since start, so a benchmark run later
// reports at least the peak of any earlier one.
void PeakMemory(benchmark::State& state, double cpuSeconds) {
  state.counters["cpu_ms"] = cpuSeconds * 1e3 / double(state.iterations());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
  // An iteration-invariant rate multiplies 163840 by the iterations and divides by elapsed time.
  // For example, 2 runs in 4 s give 81920 voxels per second.
  state.counters["voxels_per_s"] =
      benchmark::Counter(double(kVoxels), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Ours ------------------------------------------------------------------------------------

void ComputeGCMs(benchmark::State& state) {
  const Fixture& f = TheFixture();
  // Resets the host and opens one VMR document before timing; the engine run below needs both.
  zrsim::reset();
  if (!InitZRAccess() || zrsim::addDocument("VMR") < 0) {
    state.SkipWithError("no stand-in host");
    return;
  }
  // The CPU clock spans the whole loop, including building pars, so per-run setup counts toward
  // cpu_ms.
  const double cpuStart = gcmbench::ProcessSeconds();
  for (auto _ : state) {
    gcm::GCM_Pars pars;
    // The header's box holds start and end pairs per axis in x, y, z order.
    pars.XStart = f.header.box[0], pars.XEnd = f.header.box[1];
    pars.YStart = f.header.box[2], pars.YEnd = f.header.box[3];
    pars.ZStart = f.header.box[4], pars.ZEnd = f.header.box[5];
    pars.resolution = f.header.resolution;
    pars.AutoRegressionOrder = kP;
    pars.NumSurrogateSimulations = kSurrogates;
    pars.ShowVerboseProgressLog = false;
    pars.FirstTimePointInclusionThres = 0;
    pars.resultPrefix = (f.dir / "res").string();
    pars.addCond("All");
    pars.conds[0].addVTCPair(f.path.string(), f.path.string());
    // One interval covering volumes 1 to kVolumes makes the engine analyse every volume.
    pars.conds[0].vtcIntvSets[0].intvs = {{1, kVolumes}};
    VOI_Header voi{};
    // voiVoxels stores three ints per voxel, so the count is its size divided by 3.
    voi.NrOfVoxels = int(f.voiVoxels.size() / 3);
    std::strcpy(voi.Name, "Reference");
    pars.addVOI(0, voi, f.voiVoxels.data(), 0);
    gcm::HostMapSink hostMaps;
    zr::HostReport hostReport;
    std::ostringstream err;
    // A failed run skips with the engine's error text. Later iterations still run.
    if (gcm::computeGCMs(pars, zr::seedClock(), hostMaps, hostReport, err) != gcm::GCM_OK)
      state.SkipWithError(err.str().c_str());
  }
  PeakMemory(state, gcmbench::ProcessSeconds() - cpuStart);
}

// ---- Reference: the file read slice by slice, measures batched per slice in double -----------

void BatchedReference(benchmark::State& state) {
  const Fixture& f = TheFixture();
  const int perSlice = kDims[0] * kDims[1];
  const std::size_t sliceValues = std::size_t(perSlice) * kVolumes;
  // The samples are taken to fill the end of the file, so the header length is the file size minus
  // 163840 * 300 * 4 = 196608000 bytes.
  const std::uintmax_t dataOffset =
      std::filesystem::file_size(f.path) - std::uintmax_t(kVoxels) * kVolumes * sizeof(float);
  // Seed 1 makes the runs repeatable. The same engine draws the surrogate samples and then picks
  // surrogate rows inside ReferenceSlice, so its sequence carries over between iterations.
  std::mt19937 rng(1);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<double> surrogates(std::size_t(kSurrogates) * kVolumes);
  std::vector<float> maps(std::size_t(kVoxels) * 6), slice(sliceValues);
  gcmbench::SliceWork work(perSlice, kVolumes, kP);
  const double cpuStart = gcmbench::ProcessSeconds();
  for (auto _ : state) {
    // Surrogates of the reference as AR(1) courses, then the slices in file order.
    for (int r = 0; r < kSurrogates; ++r) {
      double prev = 0;
      for (int t = 0; t < kVolumes; ++t)
        surrogates[r * kVolumes + t] = prev = 0.5 * prev + gauss(rng);
    }
    // The reference is copied and detrended inside the timed loop, so that work is counted like
    // the engine's.
    std::vector<double> xd = f.reference;
    gcmbench::Detrend(xd.data(), kVolumes);
    std::FILE* file = std::fopen(f.path.string().c_str(), "rb");
    if (file == nullptr || std::fseek(file, long(dataOffset), SEEK_SET) != 0) {
      state.SkipWithError("cannot read the VTC");
      if (file) std::fclose(file);
      return;
    }
    for (int z = 0; z < kDims[2]; ++z) {
      // With z slowest in the file, one read of 4096 * 300 floats is exactly slice z. Reading
      // without seeking visits z = 0 to 39 in order.
      if (std::fread(slice.data(), sizeof(float), sliceValues, file) != sliceValues) {
        state.SkipWithError("short VTC");
        break;
      }
      // Each voxel gets six floats, so slice z's results start at z * 4096 * 6.
      gcmbench::ReferenceSlice(slice.data(), xd.data(), perSlice, kVolumes, kP, surrogates,
                               kSurrogates, rng, work, &maps[std::size_t(z) * perSlice * 6]);
    }
    std::fclose(file);
    benchmark::DoNotOptimize(maps.data());
  }
  PeakMemory(state, gcmbench::ProcessSeconds() - cpuStart);
}

}  // namespace

// Two fixed iterations per benchmark. Process CPU time covers every thread either side starts.
BENCHMARK(ComputeGCMs)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime();
BENCHMARK(BatchedReference)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime();

int main(int argc, char** argv) {
  // BLAS is pinned before any benchmark runs, so the reference's first CBLAS call already sees one
  // thread. The program exits when pinning fails.
  if (!gcmbench::PinBlasToOneThread()) return 1;
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      "Granger run, 64 x 64 x 40 voxels x 300 volumes, p = 1, 1000 surrogates: computeGCMs / "
      "batched CBLAS reference over the same file (ms per run, fastest run)",
      "ours ms", "reference ms",
      {{"whole run, wall", "ComputeGCMs", "BatchedReference"},
       {"whole run, CPU", "ComputeGCMs#cpu_ms", "BatchedReference#cpu_ms"}});
  benchmark::Shutdown();
  return 0;
}
