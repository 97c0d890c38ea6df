// The perfusion computation (linear and spline interpolation) on 64x64x24 voxels x 120 volumes
// beside a reference doing the same per-voxel arithmetic with GSL's natural cubic spline.
#include <gsl/gsl_spline.h>

#include <random>
#include <vector>

#include "ASLPerfusion.h"
#include "ratio_reporter.h"

namespace {

// The 64×64 pixels of each of 24 slices give 98,304 voxels per volume.
constexpr int kPix = 64 * 64, kSlices = 24, kVolumes = 120;

// Built once. Volume t holds 900 + 0.5·t, plus 15 on odd t, plus Gaussian noise of deviation 4.
// For example, t = 3 gives 916.5 before noise.
const std::vector<std::vector<float>>& Series() {
  static const std::vector<std::vector<float>> volumes = [] {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    std::vector<std::vector<float>> v(kVolumes, std::vector<float>(std::size_t(kPix) * kSlices));
    for (int t = 0; t < kVolumes; ++t)
      for (std::size_t i = 0; i < v[std::size_t(t)].size(); ++i)
        v[std::size_t(t)][i] = 900.0f + 0.5f * float(t) + (t % 2 ? 15.0f : 0.0f) + noise(rng);
    return v;
  }();
  return volumes;
}

void Ours(benchmark::State& state) {
  std::vector<const float*> ptrs;
  for (const auto& v : Series()) ptrs.push_back(v.data());
  asl::PerfusionInput in;
  in.pix = kPix;
  in.ns = kSlices;
  in.nv = kVolumes;
  in.controlOdd = 1;
  // Registered with 1 and 2; the table in main labels 2 as spline and 1 as linear.
  in.intType = int(state.range(0));
  // The result's arrays are kept from run to run, as the reference keeps its own.
  asl::PerfusionResult r;
  for (auto _ : state) {
    asl::ComputePerfusion(in, ptrs.data(), r);
    benchmark::DoNotOptimize(r.m.data());
  }
}

void GslReference(benchmark::State& state) {
  const auto& volumes = Series();
  // The 60 even and 60 odd volumes give H = 60 samples per series and used = 118 outputs per
  // voxel.
  const int H = kVolumes / 2, used = 2 * H - 2;
  const std::size_t nvox = std::size_t(kPix) * kSlices;
  const auto n = static_cast<std::size_t>(H);
  std::vector<double> grid(n), A(n), B(n);
  // The nodes lie 6000 apart, so each odd upsampled point at k·3000 falls midway between two
  // nodes. For example, k = 3 gives 9000, between nodes 1 and 2.
  for (int j = 0; j < H; ++j) grid[std::size_t(j)] = 2.0 * j * 3000.0;
  // The spline and accelerator are allocated once and re-initialised for each series by
  // gsl_interp_init inside upsample.
  gsl_interp* spline = gsl_interp_alloc(gsl_interp_cspline, std::size_t(H));
  gsl_interp_accel* acc = gsl_interp_accel_alloc();
  std::vector<float> a(std::size_t(2 * H - 1)), b(std::size_t(2 * H - 1));
  std::vector<float> S(nvox * std::size_t(used)), D(nvox * std::size_t(used));
  std::vector<double> m(nvox), mean(nvox);
  // Produces 2H − 1 = 119 points: even k copies node k/2 and odd k is evaluated on the spline.
  const auto upsample = [&](const std::vector<double>& y, std::vector<float>& out) {
    gsl_interp_init(spline, grid.data(), y.data(), std::size_t(H));
    for (int k = 0; k < 2 * H - 1; ++k)
      out[std::size_t(k)] =
          k % 2 == 0 ? float(y[std::size_t(k / 2)])
                     : float(gsl_interp_eval(spline, grid.data(), y.data(), k * 3000.0, acc));
  };
  for (auto _ : state) {
    for (std::size_t v = 0; v < nvox; ++v) {
      double mu = 0;
      // The mean over all 120 volumes is subtracted from both the even and the odd series.
      for (int t = 0; t < kVolumes; ++t) mu += volumes[std::size_t(t)][v];
      mu /= kVolumes;
      mean[v] = mu;
      for (int i = 0; i < H; ++i) {
        A[std::size_t(i)] = volumes[std::size_t(2 * i)][v] - mu;
        B[std::size_t(i)] = volumes[std::size_t(2 * i + 1)][v] - mu;
      }
      upsample(A, a);
      upsample(B, b);
      float* s = &S[v * std::size_t(used)];
      float* d = &D[v * std::size_t(used)];
      double sum = 0;
      // a[k] sits at grid position k·3000, which for A (volume 2j at node j) is volume k. b[k−1]
      // sits at (k−1)·3000, which for B (volume 2j+1 at node j) is also volume k, so each sum and
      // difference pairs values of the same volume.
      for (int k = 1; k <= used - 2; ++k) {
        s[k] = a[std::size_t(k)] + b[std::size_t(k - 1)];
        d[k] = a[std::size_t(k)] - b[std::size_t(k - 1)];
        sum += d[k];
      }
      // The two end outputs take their neighbours' values, and m averages all 118 differences
      // including these copies.
      s[0] = s[1];
      d[0] = d[1];
      s[used - 1] = s[used - 2];
      d[used - 1] = d[used - 2];
      m[v] = (sum + d[0] + d[used - 1]) / used;
    }
    benchmark::DoNotOptimize(m.data());
  }
  gsl_interp_accel_free(acc);
  gsl_interp_free(spline);
}

}  // namespace

// Three iterations each, at arguments 1 (linear) and 2 (spline).
BENCHMARK(Ours)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GslReference)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both rows divide by the same GSL spline reference.
  reporter.PrintTable(
      "ASL perfusion computation, 64x64x24 voxels x 120 volumes, spline: ours / GSL reference "
      "(ms per run, fastest run)",
      "ours ms", "reference ms",
      {{"spline", "Ours/2", "GslReference"},
       {"linear (same reference)", "Ours/1", "GslReference"}});
  benchmark::Shutdown();
  return 0;
}
