// The library's radix-2 FFT and quicksort beside FFTW and std::sort on the same data; ends
// with the table of their ratios.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <random>
#include <vector>

#include "numerics/numerics.h"
#include "ratio_reporter.h"

namespace {

// Uniform values in [-1, 1) from a fixed seed, so two benchmarks that ask for the same count and
// seed get identical data. Four1 and FftwComplex both use seed 1 with 2n values; Sort and StdSort
// both use seed 2 with n.
std::vector<float> RandomFloats(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(rng);
  return v;
}

void Four1(benchmark::State& state) {
  const auto n = static_cast<unsigned long>(state.range(0));
  // The 2n floats are n complex values, interleaved as real and imaginary parts.
  const auto input = RandomFloats(2 * n, 1);
  // One slot longer than the input. The copy starts at index 1, so the values sit at indices 1 to
  // 2n, and the whole buffer is what four1 is given.
  std::vector<float> data(2 * n + 1);
  for (auto _ : state) {
    // The transform works in place, so the input is copied back on every iteration; otherwise each
    // pass would transform the previous output. FftwComplex copies inside its loop too, so both
    // timings include the copy.
    std::copy(input.begin(), input.end(), data.begin() + 1);
    // Direction 1 is the one paired with FFTW_BACKWARD in FftwComplex.
    numerics::four1(data.data(), n, 1);
    benchmark::DoNotOptimize(data.data());
  }
  // Items are complex points: 1024 per iteration for the 2^10 run.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void FftwComplex(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const auto input = RandomFloats(2 * static_cast<size_t>(n), 1);
  auto* buffer = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
  // FFTW_ESTIMATE builds the plan without trial runs, so planning stays outside the timed loop and
  // is cheap. Passing the same buffer as input and output makes the transform in place.
  fftwf_plan plan = fftwf_plan_dft_1d(n, buffer, buffer, FFTW_BACKWARD, FFTW_ESTIMATE);
  for (auto _ : state) {
    // The 2n interleaved floats exactly fill the n fftwf_complex elements.
    std::copy(input.begin(), input.end(), reinterpret_cast<float*>(buffer));
    fftwf_execute(plan);
    benchmark::DoNotOptimize(buffer);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(buffer);
  state.SetItemsProcessed(state.iterations() * n);
}

void Sort(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto input = RandomFloats(n, 2);
  // Offset by one slot, as in Four1, with the values at indices 1 to n.
  std::vector<float> data(n + 1);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data.begin() + 1);
    // The count comes before the pointer, unlike std::sort's iterator pair.
    numerics::sort(n, data.data());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void StdSort(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto input = RandomFloats(n, 2);
  std::vector<float> data(n);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data.begin());
    std::sort(data.begin(), data.end());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

}  // namespace

// Each Arg yields a run name such as "Four1/1024"; the table rows in main refer to these names.
BENCHMARK(Four1)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(FftwComplex)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(Sort)->Arg(1 << 12)->Arg(1 << 20);
BENCHMARK(StdSort)->Arg(1 << 12)->Arg(1 << 20);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each row names the run of ours and then the reference run it is divided by.
  reporter.PrintTable("our time / reference time (ms per call, fastest run)", "ours ms",
                      "reference ms",
                      {{"four1 / FFTW complex, 2^10", "Four1/1024", "FftwComplex/1024"},
                       {"four1 / FFTW complex, 2^16", "Four1/65536", "FftwComplex/65536"},
                       {"sort / std::sort, 2^12", "Sort/4096", "StdSort/4096"},
                       {"sort / std::sort, 2^20", "Sort/1048576", "StdSort/1048576"}});
  benchmark::Shutdown();
  return 0;
}
