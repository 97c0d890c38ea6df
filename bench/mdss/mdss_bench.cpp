// The similarity stage on 200 maps of 100,000 selected voxels beside an independent
// reference: the same voxels gathered into rows, each row centred and scaled to unit length,
// and the correlation matrix as one symmetric rank-k product (OpenBLAS cblas_dsyrk, one
// thread, as our stage runs on one). Also the ordering of the p values of 500 maps
// (124,750 pairs) beside a plain std::sort of the same values. Times are the thread's
// processor time.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numeric>
#include <random>
#include <vector>

#include "MDSSCore.h"
#include "zr/report.h"

namespace {

constexpr int kMaps = 200;
constexpr std::size_t kGrid = 160000;  // voxels of a map
constexpr std::size_t kSelected = 100000;

struct Fixture {
  std::vector<std::vector<float>> maps;
  std::vector<int> selection;
  std::vector<std::size_t> selected;  // the selected voxels in index order
  Fixture() : maps(kMaps, std::vector<float>(kGrid)), selection(kGrid, 0) {
    std::mt19937_64 random(5);
    std::normal_distribution<float> normal;
    std::vector<float> pattern(kGrid);
    for (float& v : pattern) v = normal(random);
    for (int m = 0; m < kMaps; ++m)
      for (std::size_t k = 0; k < kGrid; ++k)
        maps[m][k] = 0.3f * (m % 7) * pattern[k] + normal(random);
    std::vector<std::size_t> order(kGrid);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t k = 0; k < kSelected; ++k) selection[order[k]] = 1;
    for (std::size_t v = 0; v < kGrid; ++v)
      if (selection[v]) selected.push_back(v);
  }
};

const Fixture& Data() {
  static const Fixture fixture;
  return fixture;
}

// Processor time of this thread: the machine may be shared, and both sides run on one thread.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Seconds(double since) {
  return ThreadSeconds() - since;
}

double g_referenceSeconds = 0, g_dsyrkSeconds = 0, g_sortSeconds = 0;
std::vector<double> g_reference;  // |r| of every pair, row-major N x N

void BM_SimilarityReference_OpenBLAS_dsyrk(benchmark::State& state) {
  const Fixture& f = Data();
  openblas_set_num_threads(1);
  std::vector<double> rows(static_cast<std::size_t>(kMaps) * kSelected, 0.0);
  for (auto _ : state) {
    const double start = ThreadSeconds();
    for (int m = 0; m < kMaps; ++m) {
      double* row = rows.data() + static_cast<std::size_t>(m) * kSelected;
      for (std::size_t k = 0; k < kSelected; ++k) row[k] = f.maps[m][f.selected[k]];
      double mean = 0;
      for (std::size_t k = 0; k < kSelected; ++k) mean += row[k];
      mean /= kSelected;
      double squares = 0;
      for (std::size_t k = 0; k < kSelected; ++k) squares += (row[k] - mean) * (row[k] - mean);
      const double scale = 1.0 / std::sqrt(squares);
      for (std::size_t k = 0; k < kSelected; ++k) row[k] = (row[k] - mean) * scale;
    }
    g_reference.assign(static_cast<std::size_t>(kMaps) * kMaps, 0.0);
    const double product = ThreadSeconds();
    cblas_dsyrk(CblasRowMajor, CblasUpper, CblasNoTrans, kMaps, kSelected, 1.0, rows.data(),
                kSelected, 0.0, g_reference.data(), kMaps);
    g_referenceSeconds = Seconds(start);
    state.SetIterationTime(g_referenceSeconds);
    g_dsyrkSeconds = Seconds(product);
    state.counters["dsyrk_seconds"] = g_dsyrkSeconds;
  }
}

void BM_SimilarityStage(benchmark::State& state) {
  const Fixture& f = Data();
  const mdss::SelectedVoxels maps(kMaps, f.selection, [&f](int m) { return f.maps[m].data(); });
  numerics::Matrix<double> C = mdss::squareMatrix(kMaps, 1), D = mdss::squareMatrix(kMaps, 1);
  zr::RecordingReport report;  // the stage's log lines
  for (auto _ : state) {
    const double start = ThreadSeconds();
    if (!mdss::computeSimilarities(maps, false, C, D, report)) {
      state.SkipWithError("the similarity stage failed");
      return;
    }
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    if (g_referenceSeconds > 0) {
      state.counters["time_over_reference"] = seconds / g_referenceSeconds;
      state.counters["time_over_dsyrk_alone"] = seconds / g_dsyrkSeconds;
    }
  }
  double worst = 0;
  for (int i = 0; i < kMaps && !g_reference.empty(); ++i)
    for (int j = i + 1; j < kMaps; ++j)
      worst = std::max(worst, std::fabs(C[i + 1][j + 1] - std::fabs(g_reference[i * kMaps + j])));
  state.counters["max_abs_difference"] = worst;
  state.counters["pairs"] = kMaps * (kMaps - 1) / 2.0;
}

std::vector<double> PValues(int nMaps) {
  std::mt19937_64 random(9);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> p(static_cast<std::size_t>(nMaps) * (nMaps - 1) / 2);
  for (double& v : p) v = static_cast<float>(unit(random));  // float p values have ties
  return p;
}

void BM_FdrOrderingReference_stdSort(benchmark::State& state) {
  const std::vector<double> p = PValues(500);
  for (auto _ : state) {
    std::vector<double> v = p;
    const double start = ThreadSeconds();
    std::sort(v.begin(), v.end());
    g_sortSeconds = Seconds(start);
    state.SetIterationTime(g_sortSeconds);
  }
}

void BM_FdrOrdering500Maps(benchmark::State& state) {
  const std::vector<double> p = PValues(500);
  std::vector<int> index(p.size());
  for (auto _ : state) {
    std::vector<double> v = p;
    const double start = ThreadSeconds();
    mdss::bubbleSortIndD(v.data(), index.data(), static_cast<int>(v.size()));
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    if (g_sortSeconds > 0) state.counters["time_over_reference"] = seconds / g_sortSeconds;
  }
  state.counters["values"] = static_cast<double>(p.size());
}

}  // namespace

BENCHMARK(BM_SimilarityReference_OpenBLAS_dsyrk)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_SimilarityStage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FdrOrderingReference_stdSort)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FdrOrdering500Maps)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
