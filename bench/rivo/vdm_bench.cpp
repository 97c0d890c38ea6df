// applyVdmYSpline on a 96 x 96 x 60 volume beside an independent reference written here: for
// every column along y, the interpolation system solved by the textbook tridiagonal (Thomas)
// elimination and every sample taken with four taps of the explicit cubic B-spline kernel. Both
// run on one thread; the times are the thread's processor time, with the wall time as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

#include "bench_clocks.h"
#include "ratio_reporter.h"
#include "vdm.h"

namespace {

// Both the fixture and the reference loops size everything from these constants, not from the
// volumes' own sizes.
constexpr int kNx = 96, kNy = 96, kNz = 60;

struct Fixture {
  Volume<float> image{kNx, kNy, kNz}, vdm{kNx, kNy, kNz};
  Fixture() {
    // Seed 17 makes the noise, and with it the timings' input and max_abs_difference, the same on
    // every run.
    std::mt19937 random(17);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    for (int z = 0; z < kNz; ++z)
      for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) {
          // r2 is below 1 inside an ellipsoid centred at voxel (48, 48, 30) with half-axes 40, 44
          // and 26; e.g. the centre gives 0 and (88, 48, 30) gives exactly 1, so it is outside.
          const float r2 = std::pow((x - 48.0f) / 40.0f, 2.0f) +
                           std::pow((y - 48.0f) / 44.0f, 2.0f) +
                           std::pow((z - 30.0f) / 26.0f, 2.0f);
          image.at(x, y, z) =
              (r2 < 1.0f ? 600.0f + 200.0f * std::sin(0.3f * x + 0.2f * y) : 0.0f) + noise(random);
          // The shift is at most 3 voxels in size and fades as exp(-r2), so some samples near the
          // y ends land beyond the volume.
          vdm.at(x, y, z) = 3.0f * std::exp(-r2) * std::cos(0.05f * y + 0.1f * z);
        }
  }
};

const Fixture& Data() {
  static const Fixture fixture;
  return fixture;
}

// Weights are 2/3 at 0, 1/6 at ±1 and 0 from ±2; e.g. u = 0.5 gives 2/3 - 0.25 + 0.0625 ≈ 0.479.
double CubicKernel(double u) {
  u = std::fabs(u);
  if (u < 1.0) return 2.0 / 3.0 - u * u + 0.5 * u * u * u;
  if (u < 2.0) return (2.0 - u) * (2.0 - u) * (2.0 - u) / 6.0;
  return 0.0;
}

// Column by column: Thomas elimination of the (1/6, 4/6, 1/6) system with zeros beyond the
// ends, then four kernel taps per sample.
void ColumnwiseSpline(const Volume<float>& image, const Volume<float>& vdm, Volume<float>& out) {
  // Reused for every column: upper and rhs hold the forward sweep, c the spline coefficients.
  std::vector<double> c(kNy), upper(kNy), rhs(kNy);
  for (int z = 0; z < kNz; ++z)
    for (int x = 0; x < kNx; ++x) {
      const double a = 1.0 / 6.0, b = 4.0 / 6.0;
      upper[0] = a / b;
      rhs[0] = image.at(x, 0, z) / b;
      for (int y = 1; y < kNy; ++y) {
        // The pivot starts at 0.625 and settles near 0.62, so the division never nears zero.
        const double m = b - a * upper[y - 1];
        upper[y] = a / m;
        rhs[y] = (image.at(x, y, z) - a * rhs[y - 1]) / m;
      }
      c[kNy - 1] = rhs[kNy - 1];
      for (int y = kNy - 2; y >= 0; --y) c[y] = rhs[y] - upper[y] * c[y + 1];
      for (int y = 0; y < kNy; ++y) {
        // e.g. y = 10 with a shift of 1.3 gives p = 11.3, base 11, and taps on nodes 10 to 13.
        const double p = y + vdm.at(x, y, z);
        const int base = static_cast<int>(std::floor(p));
        double sum = 0.0;
        // Nodes outside 0 to kNy - 1 add nothing, which matches the zero coefficients beyond the
        // ends.
        for (int node = base - 1; node <= base + 2; ++node)
          if (node >= 0 && node < kNy) sum += CubicKernel(p - node) * c[node];
        out.at(x, y, z) = static_cast<float>(sum);
      }
    }
}

// Filled only when BM_ColumnwiseSplineReference finishes; BM_ApplyVdmYSpline compares against it.
Volume<float> g_reference;

void BM_ColumnwiseSplineReference(benchmark::State& state) {
  const Fixture& f = Data();
  Volume<float> out(kNx, kNy, kNz);
  for (auto _ : state) {
    const double start = ThreadSeconds(), wall = WallSeconds();
    ColumnwiseSpline(f.image, f.vdm, out);
    // The thread's processor time is reported as the iteration time through UseManualTime; wall
    // time only shows as a counter.
    state.SetIterationTime(ThreadSeconds() - start);
    state.counters["wall_ms"] = 1e3 * (WallSeconds() - wall);
  }
  g_reference = out;
}

void BM_ApplyVdmYSpline(benchmark::State& state) {
  const Fixture& f = Data();
  Volume<float> out(kNx, kNy, kNz);
  for (auto _ : state) {
    const double start = ThreadSeconds(), wall = WallSeconds();
    applyVdmYSpline(out, f.image, f.vdm, false);
    state.SetIterationTime(ThreadSeconds() - start);
    state.counters["wall_ms"] = 1e3 * (WallSeconds() - wall);
  }
  // When the reference has not run or differs in size, the max_abs_difference counter is left out.
  if (g_reference.size() == out.size()) {
    double worst = 0;
    for (int i = 0; i < static_cast<int>(out.size()); ++i)
      worst = std::max(worst, static_cast<double>(std::fabs(out[i] - g_reference[i])));
    state.counters["max_abs_difference"] = worst;
  }
}

}  // namespace

// Registered first so that, in the default order, g_reference exists before BM_ApplyVdmYSpline
// compares.
BENCHMARK(BM_ColumnwiseSplineReference)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyVdmYSpline)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each row pairs our time with the reference's, taken from the runs recorded by the reporter.
  reporter.PrintTable("Spline warp by a VDM, 96x96x60 voxels (ms of thread time, fastest run)",
                      "ours ms", "reference ms",
                      {{"applyVdmYSpline", "BM_ApplyVdmYSpline", "BM_ColumnwiseSplineReference"}});
  benchmark::Shutdown();
  return 0;
}
