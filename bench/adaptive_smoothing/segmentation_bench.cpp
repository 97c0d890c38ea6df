// One segmentation step (segm3d, h = 3) on a 64×64×30 grid with 300-sample residual series,
// beside an independent reference that accumulates the same windows' residual series with
// OpenBLAS cblas_saxpy and no penalty; then a whole segmentation run at hmax 4. Prints the
// ratio of the single-threaded step to the reference.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "AdaptiveSegmentation.h"
#include "zr/report.h"

namespace {

// The grid holds 64·64·30 = 122,880 voxels, so each residual array of 300 samples per voxel holds
// 36,864,000 floats, about 147 MB.
constexpr int kNx = 64, kNy = 64, kNz = 30, kNt = 300;
constexpr size_t kVoxels = size_t(kNx) * kNy * kNz;
// At h = 3 the window's offsets run from -3 to 3 on each axis, a 7×7×7 cube cut down to the
// offsets whose squared distance is below h².
constexpr float kBandwidth = 3;

// A null map with unit variance and white residual series: the penalty drops few
// neighbours, so both sides accumulate about the same windows.
struct Data {
  std::vector<float> y, sigma2, si2, res, s2, vred;
  std::vector<char> mask;
  // With sigma2 and si2 all 1, the windows' weights come from the kernel alone, and vred equals
  // s2.
  Data()
      : y(kVoxels),
        sigma2(kVoxels, 1.0f),
        si2(kVoxels, 1.0f),
        res(kVoxels * kNt),
        s2(kVoxels),
        vred(kVoxels),
        mask(kVoxels, 1) {
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss(0, 1);
    for (float& v : y) v = gauss(rng);
    for (float& r : res) r = gauss(rng);
    asp::ivar(res.data(), reinterpret_cast<const bool*>(mask.data()), kNx, kNy, kNz, kNt,
              s2.data());
    for (size_t v = 0; v < kVoxels; ++v) vred[v] = s2[v] * si2[v];
  }
};

// Built on first use and shared by all three benchmarks, so the random draws and the large
// residual array are made once per process.
Data& Shared() {
  static Data data;
  return data;
}

// Each timed iteration overwrites its slot, so main prints the last iteration. A benchmark left
// out by a filter leaves its slot at 0.
double g_referenceSeconds = 0, g_stepSeconds = 0, g_stepAllSeconds = 0, g_wholeSeconds = 0;

using Clock = std::chrono::steady_clock;

void BM_ReferenceSaxpyWindows(benchmark::State& state) {
  Data& d = Shared();
  openblas_set_num_threads(1);
  // The window of kernel 1 at h on equal voxels, from the distance directly.
  struct Offset {
    int dx, dy, dz;
    float w;
  };
  std::vector<Offset> window;
  // The weight is 1 up to half of h² and falls linearly to 0 at h². For example, (2,0,0) gives q =
  // 4/9, weight 1; (2,2,0) gives q = 8/9, weight 2·(1 − 8/9) ≈ 0.22; (3,0,0) gives q = 1 and is
  // left out.
  const int r = int(kBandwidth);
  for (int dz = -r; dz <= r; ++dz)
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        const double q = (dx * dx + dy * dy + dz * dz) / double(kBandwidth * kBandwidth);
        if (q < 1) window.push_back({dx, dy, dz, float(q <= 0.5 ? 1 : 2 * (1 - q))});
      }
  std::vector<float> R(kNt), theta(kVoxels), s1(kVoxels);
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int z = 0; z < kNz; ++z)
      for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) {
          // cblas_saxpy adds into R, so R must start at zero for each voxel.
          std::fill(R.begin(), R.end(), 0.0f);
          float S = 0, T = 0;
          for (const Offset& o : window) {
            const int ux = x + o.dx, uy = y + o.dy, uz = z + o.dz;
            // Neighbours outside the grid are skipped, so edge voxels sum fewer offsets. S stays
            // positive because the centre offset (weight 1, si2 1) is always inside.
            if (ux < 0 || ux >= kNx || uy < 0 || uy >= kNy || uz < 0 || uz >= kNz) continue;
            const size_t u = ux + size_t(kNx) * (uy + size_t(kNy) * uz);
            const float w = o.w * d.si2[u];
            S += w;
            T += d.y[u] * w;
            cblas_saxpy(kNt, w, d.res.data() + u * kNt, 1, R.data(), 1);
          }
          const size_t v = x + size_t(kNx) * (y + size_t(kNy) * z);
          float sum = 0, sumSquares = 0;
          // The variance over time of the averaged series R/S, taken as mean of squares minus
          // squared mean.
          for (int t = 0; t < kNt; ++t) {
            sum += R[t] / S;
            sumSquares += (R[t] / S) * (R[t] / S);
          }
          theta[v] = T / S;
          s1[v] = sumSquares / kNt - (sum / kNt) * (sum / kNt);
        }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_referenceSeconds = seconds;
    benchmark::DoNotOptimize(theta.data());
    benchmark::DoNotOptimize(s1.data());
  }
  state.counters["offsets"] = double(window.size());
}

void BM_SegmentationStep(benchmark::State& state) {
  const int threads = int(state.range(0));
  Data& d = Shared();
  asp::Plan plan;
  plan.grid = {kNx, kNy, kNz};
  plan.nt = kNt;
  // df = 298. Traced through the formula, lambda = exp(8.4·ln ln 298 − 3.17·ln 298 + 2.6) + 16 ≈
  // exp(−0.84) + 16 ≈ 16.43.
  plan.df = kNt - 2;
  plan.lambda = float(std::exp(double(8.4f) * std::log(std::log(double(plan.df))) +
                               double(-3.17f) * std::log(double(plan.df)) + double(2.6f)) +
                      16);
  plan.crit = 4;
  plan.N = float(kVoxels);
  plan.mask.reset(new bool[kVoxels]);
  std::fill_n(plan.mask.get(), kVoxels, true);
  plan.si2 = d.si2;
  plan.s2 = d.s2;
  plan.vred = d.vred;
  plan.threads = threads;
  const asp::MapSeries data{
      .grid = plan.grid, .nt = kNt, .y = d.y, .variance = d.sigma2, .residuals = d.res};
  const std::vector<int> widths = asp::getDLW(kBandwidth, plan.ratios.data(), 3);
  for (auto _ : state) {
    // The starting state is rebuilt before the clock starts, so each timed step begins from the
    // same state and its setup is not counted.
    const asp::StepState previous = asp::initialState(plan, data);
    const auto start = Clock::now();
    const asp::StepState next = asp::segm3d(kBandwidth, widths.data(), plan, data, previous);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    (threads == 1 ? g_stepSeconds : g_stepAllSeconds) = seconds;
    benchmark::DoNotOptimize(next.theta.data());
  }
  const double seconds = threads == 1 ? g_stepSeconds : g_stepAllSeconds;
  // The ratio counter appears only when the reference ran earlier in this process, which
  // registration order gives unless a filter leaves it out.
  if (g_referenceSeconds > 0) state.counters["ratio_to_saxpy"] = seconds / g_referenceSeconds;
}

void BM_WholeSegmentationHmax4(benchmark::State& state) {
  Data& d = Shared();
  const asp::MapSeries data{.grid = {kNx, kNy, kNz},
                            .nt = kNt,
                            .y = d.y,
                            .variance = d.sigma2,
                            .residuals = d.res,
                            .voxelSizes = {3, 3, 3}};
  zr::RecordingReport report;  // the progress lines
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto result =
        asp::segm(data, {.hmax = 4, .df = kNt - 2, .delta = 0, .alpha = 0.05f}, report);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_wholeSeconds = seconds;
    benchmark::DoNotOptimize(result->theta.data());
  }
}

}  // namespace

// Registered first so that the step benchmark finds g_referenceSeconds already set.
BENCHMARK(BM_ReferenceSaxpyWindows)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
// Arg: threads of the voxel loop (1 for the comparison; 0 = one per processor).
BENCHMARK(BM_SegmentationStep)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSegmentationHmax4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The line is printed only when both the reference and the one-thread step ran. The
  // all-processor and whole-run figures print as 0 if their benchmarks were filtered out.
  if (g_referenceSeconds > 0 && g_stepSeconds > 0)
    std::printf(
        "segm3d step (64x64x30, nt 300, h 3), one thread: %.3f s; cblas_saxpy windows without "
        "penalty, one thread: %.3f s; ratio %.2f\n"
        "segm3d step on all %u processors: %.3f s\nwhole segm at hmax 4 (all processors): "
        "%.2f s\n",
        g_stepSeconds, g_referenceSeconds, g_stepSeconds / g_referenceSeconds,
        std::thread::hardware_concurrency(), g_stepAllSeconds, g_wholeSeconds);
  return 0;
}
