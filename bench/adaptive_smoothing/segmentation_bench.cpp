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

#include "AdaptiveSmoothingPlugin.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {

constexpr int kNx = 64, kNy = 64, kNz = 30, kNt = 300;
constexpr size_t kVoxels = size_t(kNx) * kNy * kNz;
constexpr float kBandwidth = 3;

// A null map with unit variance and white residual series: the penalty drops few
// neighbours, so both sides accumulate about the same windows.
struct Data {
  std::vector<float> y, sigma2, si2, res, s2, vred;
  std::vector<char> mask;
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
    const AdaptiveSmoothingPlugin plugin;
    plugin.ivar(res.data(), reinterpret_cast<const bool*>(mask.data()), kNx, kNy, kNz, kNt,
                s2.data());
    for (size_t v = 0; v < kVoxels; ++v) vred[v] = s2[v] * si2[v];
  }
};

Data& Shared() {
  static Data data;
  return data;
}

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
          std::fill(R.begin(), R.end(), 0.0f);
          float S = 0, T = 0;
          for (const Offset& o : window) {
            const int ux = x + o.dx, uy = y + o.dy, uz = z + o.dz;
            if (ux < 0 || ux >= kNx || uy < 0 || uy >= kNy || uz < 0 || uz >= kNz) continue;
            const size_t u = ux + size_t(kNx) * (uy + size_t(kNy) * uz);
            const float w = o.w * d.si2[u];
            S += w;
            T += d.y[u] * w;
            cblas_saxpy(kNt, w, d.res.data() + u * kNt, 1, R.data(), 1);
          }
          const size_t v = x + size_t(kNx) * (y + size_t(kNy) * z);
          float sum = 0, sumSquares = 0;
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
  const AdaptiveSmoothingPlugin plugin;
  const float ratios[2] = {1, 1};
  const std::vector<int> widths = plugin.getDLW(kBandwidth, ratios, 3);
  std::vector<float> b, thetanew(kVoxels), s1(kVoxels);
  std::vector<int> labels(kVoxels);
  const float df = kNt - 2;
  const float lambda = float(std::exp(double(8.4f) * std::log(std::log(double(df))) +
                                      double(-3.17f) * std::log(double(df)) + double(2.6f)) +
                             16);
  for (auto _ : state) {
    b = d.si2;
    SegmentationStep step{.y = d.y.data(),
                          .res = d.res.data(),
                          .si2 = d.si2.data(),
                          .mask = reinterpret_cast<const bool*>(d.mask.data()),
                          .nx = kNx,
                          .ny = kNy,
                          .nz = kNz,
                          .nt = kNt,
                          .df = df,
                          .lambda = lambda,
                          .delta = 0,
                          .crit = 4,
                          .N = float(kVoxels),
                          .ratios = ratios,
                          .vred = d.vred.data(),
                          .s2 = d.s2.data(),
                          .theta = d.y.data(),
                          .b = b.data(),
                          .thetanew = thetanew.data(),
                          .s = labels.data(),
                          .s1 = s1.data()};
    const auto start = Clock::now();
    plugin.segm3d(kBandwidth, widths.data(), step);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    (threads == 1 ? g_stepSeconds : g_stepAllSeconds) = seconds;
    benchmark::DoNotOptimize(thetanew.data());
  }
  const double seconds = threads == 1 ? g_stepSeconds : g_stepAllSeconds;
  if (g_referenceSeconds > 0) state.counters["ratio_to_saxpy"] = seconds / g_referenceSeconds;
}

void BM_WholeSegmentationHmax4(benchmark::State& state) {
  Data& d = Shared();
  const AdaptiveSmoothingPlugin plugin;
  float sizes[3] = {3, 3, 3};
  int dims[4] = {kNx, kNy, kNz, kNt};
  for (auto _ : state) {
    std::vector<float> sigma2 = d.sigma2;
    const auto start = Clock::now();
    const auto result = plugin.segm(d.y.data(), 4, kNt - 2, sigma2.data(), nullptr, sizes,
                                    d.res.data(), dims, 0, 0.05f);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_wholeSeconds = seconds;
    benchmark::DoNotOptimize(result->theta.data());
  }
}

}  // namespace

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
  // The progress lines go to the stand-in host's log.
  zrsim::reset();
  InitZRAccess();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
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
