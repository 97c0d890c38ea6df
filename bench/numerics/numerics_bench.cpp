// The library's radix-2 FFT and quicksort beside FFTW and std::sort on the same data.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <random>
#include <vector>

#include "numerics/numerics.h"

namespace {

std::vector<float> RandomFloats(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(rng);
  return v;
}

void Four1(benchmark::State& state) {
  const auto n = static_cast<unsigned long>(state.range(0));
  const auto input = RandomFloats(2 * n, 1);
  std::vector<float> data(2 * n + 1);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data.begin() + 1);
    numerics::four1(data.data(), n, 1);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void FftwComplex(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const auto input = RandomFloats(2 * static_cast<size_t>(n), 1);
  auto* buffer = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
  fftwf_plan plan = fftwf_plan_dft_1d(n, buffer, buffer, FFTW_BACKWARD, FFTW_ESTIMATE);
  for (auto _ : state) {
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
  std::vector<float> data(n + 1);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data.begin() + 1);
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

BENCHMARK(Four1)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(FftwComplex)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(Sort)->Arg(1 << 12)->Arg(1 << 20);
BENCHMARK(StdSort)->Arg(1 << 12)->Arg(1 << 20);

BENCHMARK_MAIN();
