// applyGauss (per-call planning through the host's FFT service) beside a direct FFTW version of
// the same padded convolution whose plans are made once, outside the timed loop. Both run on
// one thread: the service and the reference call the same single-threaded FFTW.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "ratio_reporter.h"
#include "volumegauss.h"
#include "zr/host_service_binders.h"
#include "zrsim/host.h"

namespace {

// kPad voxels of replicated border go on each side, so the padded grid is 110 x 110 x 74.
constexpr int kNx = 96, kNy = 96, kNz = 60;
constexpr int kPad = 7;
constexpr double kSigma = 1.5;

// Built on the first call only, with seed 96 and values in [0, 1000); both benchmarks and the
// agreement check read this one volume.
const Volume<float>& Input() {
  static const Volume<float> volume = [] {
    std::mt19937 random(96);
    std::uniform_real_distribution<float> value(0.0f, 1000.0f);
    Volume<float> v(kNx, kNy, kNz);
    for (std::int64_t i = 0; i < v.size(); ++i) v[i] = value(random);
    return v;
  }();
  return volume;
}

// The reference: replicate padding, a wrapped separable Gaussian, forward transforms of both,
// the scaled product, the backward transform and the crop, on buffers and plans made once.
class DirectSmoothing {
 public:
  // The initialisers rely on declaration order: sizes come before buffers, and buffers before
  // plans. With x varying fastest, the r2c spectrum keeps px_/2 + 1 = 56 entries per row, so it
  // holds 56 * 110 * 74 values. The plans are made here so that Run only executes them.
  DirectSmoothing()
      : px_(kNx + 2 * kPad),
        py_(kNy + 2 * kPad),
        pz_(kNz + 2 * kPad),
        real_(static_cast<std::size_t>(px_) * py_ * pz_),
        complex_(static_cast<std::size_t>(px_ / 2 + 1) * py_ * pz_),
        padded_(fftwf_alloc_real(real_)),
        kernel_(fftwf_alloc_real(real_)),
        paddedSpectrum_(fftwf_alloc_complex(complex_)),
        kernelSpectrum_(fftwf_alloc_complex(complex_)),
        forwardData_(fftwf_plan_dft_r2c_3d(pz_, py_, px_, padded_, paddedSpectrum_, FFTW_ESTIMATE)),
        forwardKernel_(
            fftwf_plan_dft_r2c_3d(pz_, py_, px_, kernel_, kernelSpectrum_, FFTW_ESTIMATE)),
        backward_(fftwf_plan_dft_c2r_3d(pz_, py_, px_, paddedSpectrum_, padded_, FFTW_ESTIMATE)) {}
  // The plans are destroyed before the buffers they refer to are freed.
  ~DirectSmoothing() {
    fftwf_destroy_plan(backward_);
    fftwf_destroy_plan(forwardKernel_);
    fftwf_destroy_plan(forwardData_);
    fftwf_free(kernelSpectrum_);
    fftwf_free(paddedSpectrum_);
    fftwf_free(kernel_);
    fftwf_free(padded_);
  }

  // Clamping repeats the edge voxel into the border: padded x = 0 reads input x = clamp(-7) = 0.
  void Run(const Volume<float>& in, Volume<float>& out) {
    for (int z = 0; z < pz_; ++z)
      for (int y = 0; y < py_; ++y)
        for (int x = 0; x < px_; ++x)
          padded_[(static_cast<std::size_t>(z) * py_ + y) * px_ + x] =
              in.at(std::clamp(x - kPad, 0, kNx - 1), std::clamp(y - kPad, 0, kNy - 1),
                    std::clamp(z - kPad, 0, kNz - 1));
    // The kernel is rebuilt and transformed on every call, so that work counts in the reference
    // time just as in applyGauss.
    const std::vector<double> gx = Wrapped(px_), gy = Wrapped(py_), gz = Wrapped(pz_);
    for (int z = 0; z < pz_; ++z)
      for (int y = 0; y < py_; ++y)
        for (int x = 0; x < px_; ++x)
          kernel_[(static_cast<std::size_t>(z) * py_ + y) * px_ + x] =
              static_cast<float>(gx[x] * gy[y] * gz[z]);
    fftwf_execute(forwardData_);
    fftwf_execute(forwardKernel_);
    // FFTW leaves its transforms unnormalised, so a forward and backward pair multiplies by the
    // point count, 110 * 110 * 74 = 895400; this factor divides it out once.
    const float scale = static_cast<float>(1.0 / static_cast<double>(real_));
    auto* a = reinterpret_cast<std::complex<float>*>(paddedSpectrum_);
    const auto* b = reinterpret_cast<const std::complex<float>*>(kernelSpectrum_);
    // A product of spectra is a circular convolution. Because the kernel is centred at index 0,
    // the result comes out unshifted.
    for (std::size_t i = 0; i < complex_; ++i) a[i] *= b[i] * scale;
    // The c2r transform may overwrite paddedSpectrum_; this is harmless, since every Run refills
    // it.
    fftwf_execute(backward_);
    // Only the interior is kept, offset by kPad in each axis.
    for (int z = 0; z < kNz; ++z)
      for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x)
          out.at(x, y, z) =
              padded_[(static_cast<std::size_t>(z + kPad) * py_ + y + kPad) * px_ + x + kPad];
  }

 private:
  // Gaussian samples of width kSigma with their centre at index 0, circularly.
  static std::vector<double> Wrapped(int n) {
    std::vector<double> g(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      // Signed circular distance from index 0: for n = 110, i = 55 gives 55 and i = 56 gives -54.
      const int u = i <= n / 2 ? i : i - n;
      g[static_cast<std::size_t>(i)] =
          std::exp(-u * u / (2 * kSigma * kSigma)) / (std::sqrt(2 * M_PI) * kSigma);
    }
    return g;
  }

  int px_, py_, pz_;
  std::size_t real_, complex_;
  float* padded_;
  float* kernel_;
  fftwf_complex* paddedSpectrum_;
  fftwf_complex* kernelSpectrum_;
  fftwf_plan forwardData_, forwardKernel_, backward_;
};

// applyGauss works in place, so the input is restored before every iteration with timing paused.
void BM_ApplyGauss(benchmark::State& state) {
  Volume<float> volume(kNx, kNy, kNz);
  for (auto _ : state) {
    state.PauseTiming();
    volume = Input();
    state.ResumeTiming();
    applyGauss(volume, glm::dvec3(kSigma), glm::ivec3(0), true);
    benchmark::DoNotOptimize(volume.data());
  }
  // The two results agree: the largest difference, relative to the largest value.
  DirectSmoothing direct;
  // volume now holds the output of the last timed iteration.
  Volume<float> reference(kNx, kNy, kNz);
  direct.Run(Input(), reference);
  double difference = 0, largest = 0;
  for (std::int64_t i = 0; i < volume.size(); ++i) {
    difference = std::max(difference, std::fabs(double(volume[i]) - reference[i]));
    largest = std::max(largest, std::fabs(double(reference[i])));
  }
  // The counter is relative to the largest reference value, which is at most about 1000 for this
  // input.
  state.counters["max_rel_diff"] = difference / largest;
  state.SetLabel("host FFT service, planned per call");
}

void BM_DirectFftw(benchmark::State& state) {
  // The plans are made here, outside the timed loop.
  DirectSmoothing direct;
  Volume<float> out(kNx, kNy, kNz);
  for (auto _ : state) {
    direct.Run(Input(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("FFTW, plans made once");
}

}  // namespace

// The reporter keeps the fastest of the three repetitions.
BENCHMARK(BM_ApplyGauss)->Repetitions(3)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectFftw)->Repetitions(3)->MinTime(1.0)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // If the FFT service cannot be bound, the program exits with 1 before any benchmark runs.
  zrsim::reset();
  if (!InitMKLAccess()) {
    std::fprintf(stderr, "the stand-in host's FFT service could not be bound\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The reporter matches these bare names to run names carrying the repetition and min-time
  // suffixes.
  reporter.PrintTable(
      "Gaussian smoothing of 96 x 96 x 60, width 1.5, padded to 110 x 110 x 74 (ms)", "ours ms",
      "FFTW ms", {{"applyGauss / direct FFTW", "BM_ApplyGauss", "BM_DirectFftw"}});
  benchmark::Shutdown();
  return 0;
}
