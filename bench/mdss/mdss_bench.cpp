// The map similarity plot's stages beside independent references in the same run, both sides on
// one thread (OpenBLAS is set to one thread before its first call, and the program stops when
// that did not take). Each run's time is the process's processor time; wall time is a counter.
// - similarity: 500 maps of 48,000 selected voxels (of a 64,000-voxel grid). Ours is the stage
//   as the plug-in runs it, its products through the stand-in host's matrix service; the
//   reference gathers the same voxels into rows, centres them, scales them to unit length and
//   takes the correlation matrix as one cblas_dsyrk. The ratios are taken against the dsyrk
//   alone ("dsyrk_ms"), against the same product by cblas_dgemm ("dgemm_ms"), the kind the
//   host's service offers, and against the whole reference; also the stage without the
//   service (its own loops).
// - projection: classical MDS of the dissimilarities of 500 and of 1000 maps, ours beside
//   double centring plus LAPACKE_dsyevr for the two leading eigenpairs; at 500 maps also the
//   full SVD route (two N^3 products for J D2 J, the numerics library's svdcmp_d).
// - the whole Plot at 1000 maps of 12,000 voxels (FDR threshold on, the three text files,
//   MMDS), beside the same steps from OpenBLAS and LAPACK, std::sort and fprintf.
// Counters "max_diff" give the largest difference from the reference's values (coordinates up
// to the sign of a dimension).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "MDSSCore.h"
#include "mdss_svd_route.h"
#include "numerics/conversions.h"
#include "numerics/eigen.h"
#include "numerics/products.h"
#include "numerics/svd.h"
#include "ratio_reporter.h"
#include "zr/host_service_binders.h"
#include "zr/report.h"
#include "zrsim/host.h"

namespace {

namespace fs = std::filesystem;

// ---- Clocks and fixtures ---------------------------------------------------------------------

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Times one call: processor time as the run's time, wall time as a counter.
template <class Work>
void Timed(benchmark::State& state, Work&& work) {
  const double cpu = CpuSeconds(), wall = WallSeconds();
  work();
  state.SetIterationTime(CpuSeconds() - cpu);
  state.counters["wall_ms"] = (WallSeconds() - wall) * 1e3;
}

fs::path TempFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "mdss_bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    return fs::path(pattern);
  }();
  return folder;
}

// nMaps maps over a grid, each a mix of a few patterns (weights by map) plus noise, and the
// selected voxels: `selected` of them, scattered over the grid.
struct MapSet {
  int nMaps;
  std::vector<std::vector<float>> maps;
  std::vector<int> selection;
  std::vector<std::size_t> voxels;  // selected, in index order
  MapSet(int n, std::size_t grid, std::size_t selected, unsigned seed)
      : nMaps(n), maps(n, std::vector<float>(grid)), selection(grid, 0) {
    std::mt19937_64 random(seed);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> patterns(4, std::vector<float>(grid));
    for (auto& p : patterns)
      for (float& v : p) v = normal(random);
    for (int m = 0; m < n; ++m) {
      const float w[4] = {0.3f * (m % 7), 0.2f * (m % 5), 0.5f * (m % 3), 0.1f * (m % 11)};
      for (std::size_t k = 0; k < grid; ++k)
        maps[m][k] = 2.0f + w[0] * patterns[0][k] + w[1] * patterns[1][k] +
                     w[2] * patterns[2][k] + w[3] * patterns[3][k] + normal(random);
    }
    std::vector<std::size_t> order(grid);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t k = 0; k < selected; ++k) selection[order[k]] = 1;
    for (std::size_t v = 0; v < grid; ++v)
      if (selection[v]) voxels.push_back(v);
  }
  mdss::SelectedVoxels source() const {
    return mdss::SelectedVoxels(nMaps, selection, [this](int m) { return maps[m].data(); });
  }
};

const MapSet& SimilaritySet() {
  static const MapSet set(500, 64000, 48000, 5);
  return set;
}
const MapSet& PlotSet() {
  static const MapSet set(1000, 16000, 12000, 7);
  return set;
}

// ---- The reference's steps -------------------------------------------------------------------

// The selected values of every map as rows, centred and scaled to unit length.
std::vector<double> UnitRows(const MapSet& set) {
  const std::size_t n = set.voxels.size();
  std::vector<double> rows(static_cast<std::size_t>(set.nMaps) * n);
  for (int m = 0; m < set.nMaps; ++m) {
    double* row = rows.data() + static_cast<std::size_t>(m) * n;
    for (std::size_t k = 0; k < n; ++k) row[k] = set.maps[m][set.voxels[k]];
    double mean = 0;
    for (std::size_t k = 0; k < n; ++k) mean += row[k];
    mean /= static_cast<double>(n);
    double squares = 0;
    for (std::size_t k = 0; k < n; ++k) squares += (row[k] - mean) * (row[k] - mean);
    const double scale = squares > 0 ? 1.0 / std::sqrt(squares) : 0.0;
    for (std::size_t k = 0; k < n; ++k) row[k] = (row[k] - mean) * scale;
  }
  return rows;
}

// Upper triangle of the correlation matrix (row-major N x N).
std::vector<double> Correlations(const std::vector<double>& rows, int N, std::size_t n) {
  std::vector<double> R(static_cast<std::size_t>(N) * N, 0.0);
  cblas_dsyrk(CblasRowMajor, CblasUpper, CblasNoTrans, N, static_cast<int>(n), 1.0, rows.data(),
              static_cast<int>(n), 0.0, R.data(), N);
  return R;
}

// The first `count` classical MDS coordinates (row-major N x count): double centring of the
// squared dissimilarities, then LAPACK's leading eigenpairs.
std::vector<double> ReferenceMDS(const std::vector<double>& D, int N, int count) {
  std::vector<double> G(static_cast<std::size_t>(N) * N), mean(N, 0.0);
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const double d = D[static_cast<std::size_t>(i) * N + j];
      G[static_cast<std::size_t>(i) * N + j] = d * d;
      mean[i] += d * d;
    }
    mean[i] /= N;
  }
  const double grand = std::accumulate(mean.begin(), mean.end(), 0.0) / N;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double& g = G[static_cast<std::size_t>(i) * N + j];
      g = -0.5 * (g - mean[i] - mean[j] + grand);
    }
  std::vector<double> w(N), Z(static_cast<std::size_t>(N) * count);
  std::vector<lapack_int> support(2 * static_cast<std::size_t>(N));
  lapack_int found = 0;
  LAPACKE_dsyevr(LAPACK_ROW_MAJOR, 'V', 'I', 'L', N, G.data(), N, 0, 0, N - count + 1, N, 0,
                 &found, w.data(), Z.data(), count, support.data());
  std::vector<double> X(static_cast<std::size_t>(N) * count);
  for (int d = 0; d < count; ++d) {  // LAPACK's values ascend
    const int column = count - 1 - d;
    for (int i = 0; i < N; ++i)
      X[static_cast<std::size_t>(i) * count + d] =
          Z[static_cast<std::size_t>(i) * count + column] * std::sqrt(std::fabs(w[column]));
  }
  return X;
}

// The same coordinates by the full SVD route: D2 J and J (D2 J) as plain products, svdcmp_d
// of -B/2, eigsrt_d.
std::vector<double> SvdMDS(const numerics::Matrix<double>& D, int count) {
  const int N = mdss::order(D);
  std::vector<double> w;
  const numerics::Matrix<double> all = mdss_test::SvdRoute(D, w);
  std::vector<double> X(static_cast<std::size_t>(N) * count);
  for (int i = 0; i < N; ++i)
    for (int d = 0; d < count; ++d) X[i * count + d] = all[i][d];
  return X;
}

// Largest difference of two coordinate tables, each dimension compared up to its sign.
double CoordinateDifference(const std::vector<double>& a, const std::vector<double>& b, int N,
                            int count) {
  double worst = 0;
  for (int d = 0; d < count; ++d) {
    double dot = 0;
    for (int i = 0; i < N; ++i) dot += a[i * count + d] * b[i * count + d];
    const double sign = dot < 0 ? -1.0 : 1.0;
    for (int i = 0; i < N; ++i)
      worst = std::max(worst, std::fabs(a[i * count + d] - sign * b[i * count + d]));
  }
  return worst;
}

// ---- Similarity ------------------------------------------------------------------------------

std::vector<double> g_similarityReference;  // |r|, upper triangle, row-major N x N

void BM_SimilarityReference(benchmark::State& state) {
  const MapSet& set = SimilaritySet();
  const int N = set.nMaps, n = static_cast<int>(set.voxels.size());
  for (auto _ : state) {
    double productSeconds = 0;
    std::vector<double> rows;
    Timed(state, [&] {
      rows = UnitRows(set);
      const double start = CpuSeconds();
      g_similarityReference = Correlations(rows, N, set.voxels.size());
      productSeconds = CpuSeconds() - start;
    });
    state.counters["dsyrk_ms"] = productSeconds * 1e3;
    // The same product as a general one, the only kind the host's service offers (not part of
    // the run's time).
    std::vector<double> full(static_cast<std::size_t>(N) * N);
    const double gemmStart = CpuSeconds();
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, N, N, n, 1.0, rows.data(), n,
                rows.data(), n, 0.0, full.data(), N);
    state.counters["dgemm_ms"] = (CpuSeconds() - gemmStart) * 1e3;
  }
}

void SimilarityStage(benchmark::State& state, bool service) {
  const MapSet& set = SimilaritySet();
  const mdss::SelectedVoxels maps = set.source();
  const int N = set.nMaps;
  numerics::Matrix<double> C = mdss::squareMatrix(N, 1), D = mdss::squareMatrix(N, 1);
  zr::RecordingReport report;
  const auto bound = static_intf::zr_intel_matrix_matrix_mult_d;
  if (!service) static_intf::zr_intel_matrix_matrix_mult_d = nullptr;
  for (auto _ : state) Timed(state, [&] { mdss::computeSimilarities(maps, false, C, D, report); });
  static_intf::zr_intel_matrix_matrix_mult_d = bound;
  double worst = 0;
  for (int i = 0; i < N && !g_similarityReference.empty(); ++i)
    for (int j = i + 1; j < N; ++j)
      worst = std::max(worst, std::fabs(C[i + 1][j + 1] -
                                        std::fabs(g_similarityReference[i * N + j])));
  state.counters["max_diff"] = worst;
}
void BM_SimilarityStage(benchmark::State& state) {
  SimilarityStage(state, true);
}
void BM_SimilarityStageOwnLoops(benchmark::State& state) {
  SimilarityStage(state, false);
}

// ---- Projection ------------------------------------------------------------------------------

// 1 - |r| of N maps of 2,000 voxels, row-major.
const std::vector<double>& Dissimilarities(int N) {
  static std::map<int, std::vector<double>> cache;
  auto& D = cache[N];
  if (D.empty()) {
    const MapSet set(N, 2000, 2000, 11 + N);
    std::vector<double> R = Correlations(UnitRows(set), N, 2000);
    D.assign(static_cast<std::size_t>(N) * N, 0.0);
    for (int i = 0; i < N; ++i)
      for (int j = i + 1; j < N; ++j) D[i * N + j] = D[j * N + i] = 1.0 - std::fabs(R[i * N + j]);
  }
  return D;
}

std::map<int, std::vector<double>> g_projectionReference;

void BM_ProjectionReference(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const std::vector<double>& D = Dissimilarities(N);
  for (auto _ : state) Timed(state, [&] { g_projectionReference[N] = ReferenceMDS(D, N, 2); });
}

numerics::Matrix<double> OneBased(const std::vector<double>& D, int N) {
  numerics::Matrix<double> M = mdss::squareMatrix(N, 1);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) M[i + 1][j + 1] = D[static_cast<std::size_t>(i) * N + j];
  return M;
}

void BM_Projection(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const numerics::Matrix<double> D = OneBased(Dissimilarities(N), N);
  std::vector<double> X(static_cast<std::size_t>(N) * 2);
  for (auto _ : state)
    Timed(state, [&] {
      const numerics::Matrix<double> coordinates = mdss::classicalMDS(D, 2);
      for (int i = 0; i < N; ++i) X[i * 2] = coordinates[i][0], X[i * 2 + 1] = coordinates[i][1];
    });
  if (g_projectionReference.count(N))
    state.counters["max_diff"] = CoordinateDifference(X, g_projectionReference[N], N, 2);
}

void BM_ProjectionFullSvd(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const numerics::Matrix<double> D = OneBased(Dissimilarities(N), N);
  std::vector<double> X;
  for (auto _ : state) Timed(state, [&] { X = SvdMDS(D, 2); });
  if (g_projectionReference.count(N))
    state.counters["max_diff"] = CoordinateDifference(X, g_projectionReference[N], N, 2);
}

// ---- The whole Plot --------------------------------------------------------------------------

constexpr int kClasses = 10, kStudies = 100;

void WriteLines(const fs::path& file, const double* v, std::size_t n) {
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (f == nullptr) return;
  for (std::size_t k = 0; k < n; ++k) std::fprintf(f, "%8.15g\n", v[k]);
  std::fclose(f);
}

std::vector<double> g_plotReference;

void BM_PlotReference(benchmark::State& state) {
  const MapSet& set = PlotSet();
  const int N = set.nMaps;
  const std::size_t n = set.voxels.size();
  const fs::path folder = TempFolder() / "reference";
  fs::create_directories(folder);
  for (auto _ : state)
    Timed(state, [&] {
      std::vector<double> R = Correlations(UnitRows(set), N, n);
      const std::size_t M = static_cast<std::size_t>(N) * (N - 1) / 2;
      std::vector<double> similarity(M), p(M);
      std::size_t pair = 0;
      for (int i = 0; i < N; ++i)
        for (int j = i + 1; j < N; ++j, ++pair) {
          similarity[pair] = std::min(1.0, std::fabs(R[i * N + j]));
          p[pair] = numerics::r_to_p(static_cast<float>(similarity[pair]), n);
        }
      WriteLines(folder / "CCValues.txt", similarity.data(), M);
      std::vector<double> sorted = p;
      std::sort(sorted.begin(), sorted.end());
      const double c = std::log(static_cast<double>(M)) + 0.5772, q = 0.05;
      std::size_t passed = 0;
      while (passed < M && !(sorted[passed] > (static_cast<double>(passed + 1) / M) * (q / c)))
        ++passed;
      const double threshold = sorted[passed == 0 ? 0 : passed - 1];
      std::vector<double> D(static_cast<std::size_t>(N) * N, 0.0);
      pair = 0;
      for (int i = 0; i < N; ++i)
        for (int j = i + 1; j < N; ++j, ++pair) {
          const double v = p[pair] > threshold ? 0.0 : similarity[pair];
          D[i * N + j] = D[j * N + i] = 1.0 - v;
        }
      {
        std::FILE* f = std::fopen((folder / "Classes.txt").c_str(), "w");
        for (int cl = 1; f != nullptr && cl <= kClasses; ++cl) {
          std::fprintf(f, "// // Class n. %i // //\n", cl);
          for (int s = 1; s <= kStudies; ++s) std::fprintf(f, "Study %i : IC n. %i\n", s, cl);
        }
        if (f != nullptr) std::fclose(f);
      }
      WriteLines(folder / "DistanceMatrix.txt", D.data(), D.size());
      g_plotReference = ReferenceMDS(D, N, 2);
    });
}

void BM_Plot(benchmark::State& state) {
  const MapSet& set = PlotSet();
  const mdss::SelectedVoxels maps = set.source();
  const fs::path folder = TempFolder() / "ours";
  fs::create_directories(folder);
  mdss::Settings settings;
  settings.UseFDR = 1;
  settings.qFDR = 0.05f;
  settings.ProjectionMethod = 1;
  zr::RecordingReport report;
  mdss::Projection result;
  for (auto _ : state)
    Timed(state, [&] {
      result = mdss::computeProjection(maps, kClasses, kStudies, settings, 1, folder, report);
    });
  if (result.outcome != mdss::Outcome::Projected) {
    state.SkipWithError("the plot's analysis failed");
    return;
  }
  std::vector<double> X;
  for (const mdss::Point& p : result.points) X.push_back(p[0]), X.push_back(p[1]);
  if (!g_plotReference.empty())
    state.counters["max_diff"] = CoordinateDifference(X, g_plotReference, set.nMaps, 2);
}

}  // namespace

BENCHMARK(BM_SimilarityReference)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_SimilarityStage)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_SimilarityStageOwnLoops)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_ProjectionReference)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Projection)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectionFullSvd)->Arg(500)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_PlotReference)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Plot)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // One BLAS thread for the reference and for the stand-in host's matrix service, set before
  // the first BLAS call.
  openblas_set_num_threads(1);
  if (openblas_get_num_threads() != 1) {
    std::fprintf(stderr, "OpenBLAS did not take one thread (%d)\n", openblas_get_num_threads());
    return 1;
  }
  // The stand-in host exports the service; using it here keeps it among the program's
  // libraries, where the binder looks it up.
  zrsim::reset();
  if (!InitMKLCBLASAccess()) {
    std::fprintf(stderr, "the stand-in host's matrix service is not in the process\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::vector<zrbench::RatioReporter::Row> cpu = {
      {"similarity (500 maps x 48000)", "BM_SimilarityStage", "BM_SimilarityReference#dsyrk_ms"},
      {"similarity against dgemm", "BM_SimilarityStage", "BM_SimilarityReference#dgemm_ms"},
      {"similarity, own loops", "BM_SimilarityStageOwnLoops", "BM_SimilarityReference#dsyrk_ms"},
      {"similarity, whole reference", "BM_SimilarityStage", "BM_SimilarityReference"},
      {"projection 500 maps", "BM_Projection/500", "BM_ProjectionReference/500"},
      {"projection 1000 maps", "BM_Projection/1000", "BM_ProjectionReference/1000"},
      {"projection 500 maps, full SVD", "BM_ProjectionFullSvd/500", "BM_ProjectionReference/500"},
      {"whole Plot 1000 maps x 12000", "BM_Plot", "BM_PlotReference"},
  };
  std::vector<zrbench::RatioReporter::Row> wall;
  for (const auto& row : cpu) {
    const bool counter = row.reference.find('#') != std::string::npos;
    if (counter) continue;
    wall.push_back({row.label, row.ours + "#wall_ms", row.reference + "#wall_ms"});
  }
  reporter.PrintTable("wall time: ours / reference (ms, fastest run)", "ours ms", "reference ms",
                      wall);
  reporter.PrintTable("processor time: ours / reference (ms, fastest run)", "ours ms",
                      "reference ms", cpu);
  std::fflush(stdout);
  fs::remove_all(TempFolder());
  benchmark::Shutdown();
  return 0;
}
