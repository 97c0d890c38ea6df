// The container's operations on a 128 x 128 x 48 image and the 4 x 4 inverse of 10000
// matrices, each beside an independent reference: the standard library's minmax and transform,
// its converting copy, and LAPACKE's dgetrf + dgetri (OpenBLAS pinned to one thread).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "datahandler.h"
#include "matrixmaster.h"
#include "ratio_reporter.h"

namespace {

// 128 x 128 x 48 gives 786432 voxels per image.
constexpr std::int64_t kNx = 128, kNy = 128, kNz = 48;
constexpr std::int64_t kVoxels = kNx * kNy * kNz;
constexpr int kMatrices = 10000;

// Built once on first use, from a fixed seed: whole numbers from -4096 to 4095, stored as doubles.
const std::vector<double>& Phase() {
  static const std::vector<double> values = [] {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> raw(-4096, 4095);
    std::vector<double> v(kVoxels);
    for (double& x : v) x = raw(rng);
    return v;
  }();
  return values;
}

// Holds the same values as Phase(), so both scaling benchmarks read identical input.
morvane::datahandler<double>& PhaseImage() {
  static morvane::datahandler<double> image = [] {
    morvane::datahandler<double> c;
    c.nx = kNx;
    c.ny = kNy;
    c.nz = kNz;
    c.nt = 1;
    c.nvox = kVoxels;
    c.allocatedata(kVoxels);
    std::copy(Phase().begin(), Phase().end(), c.data);
    return c;
  }();
  return image;
}

void Tormel2Ours(benchmark::State& state) {
  const auto& image = PhaseImage();
  std::vector<double> out(kVoxels);
  for (auto _ : state) {
    image.scaleintensities_tormel2(out.data(), -M_PI, M_PI);
    benchmark::DoNotOptimize(out.data());
  }
}

void Tormel2Reference(benchmark::State& state) {
  const auto& values = Phase();
  std::vector<double> out(kVoxels);
  for (auto _ : state) {
    // Mirrors the scaling: the range is widened to include 0, and [min0, max0] is mapped linearly
    // so that min0 lands on -pi.
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double min0 = std::min(0.0, *lo), max0 = std::max(0.0, *hi);
    // max0 lands on -pi + 2 pi + 1e-12, just above pi. With a minimum near -4096 and a maximum
    // near 4095, the scale is about 6.2832 / 8191.
    const double scale = (2 * M_PI + 1e-12) / (max0 - min0);
    std::transform(values.begin(), values.end(), out.begin(),
                   [&](double v) { return -M_PI + (v - min0) * scale; });
    benchmark::DoNotOptimize(out.data());
  }
}

void Cast2DoubleOurs(benchmark::State& state) {
  morvane::datahandler<unsigned short> image;
  image.nvox = kVoxels;
  image.allocatedata(kVoxels);
  // The cast wraps modulo 65536, so the 786432 voxels run through 0..65535 twelve times.
  for (std::int64_t i = 0; i < kVoxels; ++i) image.data[i] = static_cast<unsigned short>(i);
  for (auto _ : state) {
    // The new vector's allocation falls inside the timed loop, as does the reference's at its
    // line.
    auto values = image.cast2double();
    benchmark::DoNotOptimize(values.data());
  }
}

void Cast2DoubleReference(benchmark::State& state) {
  std::vector<unsigned short> raw(kVoxels);
  for (std::int64_t i = 0; i < kVoxels; ++i) raw[i] = static_cast<unsigned short>(i);
  for (auto _ : state) {
    std::vector<double> values(raw.begin(), raw.end());
    benchmark::DoNotOptimize(values.data());
  }
}

const std::vector<morvane::mat44d>& Matrices() {
  static const std::vector<morvane::mat44d> matrices = [] {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> entry(-1, 1);
    std::vector<morvane::mat44d> m(kMatrices);
    for (auto& a : m) {
      // a[5 * i] walks the diagonal of a row-major 4 x 4 (0, 5, 10, 15). Each diagonal entry ends
      // up at least 3, while the other three entries of its row together stay at most 3.
      for (double& x : a) x = entry(rng);
      for (int i = 0; i < 4; ++i) a[5 * i] += 4;
    }
    return m;
  }();
  return matrices;
}

void InverseOurs(benchmark::State& state) {
  const morvane::matrixmaster mm;
  morvane::mat44d out{};
  // One iteration inverts all 10000 matrices, so times are per batch.
  for (auto _ : state)
    for (const auto& m : Matrices()) {
      mm.getinverse(m, &out);
      benchmark::DoNotOptimize(out.data());
    }
}

void InverseLapacke(benchmark::State& state) {
  morvane::mat44d a{};
  lapack_int pivots[4];
  for (auto _ : state)
    for (const auto& m : Matrices()) {
      // dgetrf overwrites its input with the LU factors, and dgetri then replaces them with the
      // inverse using the pivots. The copy keeps the shared matrices intact and is timed with
      // them.
      a = m;
      LAPACKE_dgetrf(LAPACK_ROW_MAJOR, 4, 4, a.data(), 4, pivots);
      LAPACKE_dgetri(LAPACK_ROW_MAJOR, 4, a.data(), 4, pivots);
      benchmark::DoNotOptimize(a.data());
    }
}

}  // namespace

// Each benchmark has five repetitions, and the reporter's table uses the fastest run.
BENCHMARK(Tormel2Ours)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(Tormel2Reference)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(Cast2DoubleOurs)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(Cast2DoubleReference)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(InverseOurs)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(InverseLapacke)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv) {
  // Set before any run, so LAPACKE's side runs on one thread like ours.
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each row pairs a label with the registered names of our benchmark and its reference.
  reporter.PrintTable("Fieldmap container and 4 x 4 matrices: ours / reference (ms, fastest run)",
                      "ours ms", "reference ms",
                      {{"scaling to +-pi, 128x128x48", "Tormel2Ours", "Tormel2Reference"},
                       {"16-bit to double, 128x128x48", "Cast2DoubleOurs", "Cast2DoubleReference"},
                       {"4x4 inverse x 10000", "InverseOurs", "InverseLapacke"}});
  benchmark::Shutdown();
  return 0;
}
