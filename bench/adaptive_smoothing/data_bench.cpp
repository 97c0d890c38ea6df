// The residual series and contrast variance of an AR(1) GLM (getData, p = 1) on a 64×64×30
// grid with 200 volumes and 6 predictors, beside an independent per-voxel reference in double
// precision: the same whitening of the residuals and of the design, WᵀW accumulated directly
// and cᵀ(WᵀW)⁻¹c from LAPACKE's Cholesky solve (dposv). Both read the VTC the stand-in host
// holds, and both hand out a fresh residual array each call. Prints the ratio and the largest
// relative difference of the variances.
#include <benchmark/benchmark.h>
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "AdaptiveSmoothingPlugin.h"
#include "ratio_reporter.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {

constexpr int kNx = 64, kNy = 64, kNz = 30, kNt = 200, kP = 6;
constexpr int kVoxels = kNx * kNy * kNz;
using Clock = std::chrono::steady_clock;

struct Glm {
  std::vector<float> X, M, maps, c;
  std::vector<float*> xRows, mRows;
  GLM_Header header{};
};

// The design (three box-cars of different periods, a linear and a quadratic trend, a constant),
// a map stack with random betas and lag-1 autocorrelations, and the VTC's data in the host.
Glm& Shared() {
  static Glm g = [] {
    Glm g;
    g.X.resize(kNt * kP);
    for (int t = 0; t < kNt; ++t) {
      const float s = float(t) / (kNt - 1) - 0.5f;
      const float row[kP] = {
          float((t / 10) % 2), float((t / 16) % 2), float((t / 25) % 2), s, s * s, 1};
      std::copy(row, row + kP, g.X.begin() + t * kP);
    }
    // (XᵀX)⁻¹ is used only without serial correlation; a placeholder keeps the header whole.
    g.M.assign(kP * kP, 0);
    for (int j = 0; j < kP; ++j) g.M[j * kP + j] = 1;
    for (int t = 0; t < kNt; ++t) g.xRows.push_back(g.X.data() + t * kP);
    for (int j = 0; j < kP; ++j) g.mRows.push_back(g.M.data() + j * kP);
    g.c = {1, -1, 0.5f, 0, 0, 0};
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0, 1);
    std::uniform_real_distribution<float> uniform(0.05f, 0.6f);
    g.maps.assign(std::size_t(2 * kP + 4) * kVoxels, 0.0f);
    for (int j = 0; j < kP; ++j)
      for (int v = 0; v < kVoxels; ++v)
        g.maps[std::size_t(2 + j) * kVoxels + v] = j == kP - 1 ? 1000 : 5 * gauss(rng);
    for (int v = 0; v < kVoxels; ++v) g.maps[std::size_t(2 * kP + 3) * kVoxels + v] = uniform(rng);

    zrsim::VMR vmr;
    vmr.name = "bench.vmr";
    vmr.dims[0] = 2 * kNx;
    vmr.dims[1] = 2 * kNy;
    vmr.dims[2] = 2 * kNz;
    zrsim::addVMR(vmr);
    VTC_Header vtc{};
    vtc.XEnd = 2 * kNx;
    vtc.YEnd = 2 * kNy;
    vtc.ZEnd = 2 * kNz;
    vtc.Resolution = 2;
    vtc.DataType = 2;
    if (!zrCreateVTCForCurrentVMR(kNt, &vtc)) std::fprintf(stderr, "no VTC created\n");
    float* data = zrGetVTCFloatDataOfCurrentVMR();
    for (int v = 0; v < kVoxels; ++v) {
      float e = 0;
      for (int t = 0; t < kNt; ++t) {
        e = 0.4f * e + 10 * gauss(rng);
        float fitted = 0;
        for (int j = 0; j < kP; ++j)
          fitted += g.X[t * kP + j] * g.maps[std::size_t(2 + j) * kVoxels + v];
        data[std::size_t(v) * kNt + t] = fitted + e;
      }
    }
    GLM_Header& h = g.header;
    h.SerialCorrelationOrder = 1;
    h.DimX = kNx;
    h.DimY = kNy;
    h.DimZ = kNz;
    h.NrOfTimePoints = kNt;
    h.NrOfPredictors = kP;
    h.DesignMatrix = g.xRows.data();
    h.InverseXtX = g.mRows.data();
    return g;
  }();
  return g;
}

std::vector<float> g_ours, g_reference;

void BM_GetData(benchmark::State& state) {
  Glm& g = Shared();
  const AdaptiveSmoothingPlugin plugin;
  int dims[4] = {kNx, kNy, kNz, kNt};
  std::vector<char> mask(kVoxels, 1);
  std::vector<float> sigma2(kVoxels), betas(std::size_t(kVoxels) * kP);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto E = plugin.getData(g.header, g.maps.data(), dims, reinterpret_cast<bool*>(mask.data()),
                            g.c.data(), sigma2.data(), betas.data(), 3, 2);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(E.get());
  }
  g_ours = sigma2;
}

void BM_ReferenceDposv(benchmark::State& state) {
  Glm& g = Shared();
  const float* data = zrGetVTCFloatDataOfCurrentVMR();
  std::vector<float> sigma2(kVoxels);
  std::vector<double> u(kNt), W(kNt * kP), A(kP * kP), z(kP);
  for (auto _ : state) {
    const auto start = Clock::now();
    // A fresh residual array every call, as getData hands out.
    std::unique_ptr<float[]> E(new float[std::size_t(kVoxels) * kNt]);
    for (int v = 0; v < kVoxels; ++v) {
      const double phi = g.maps[std::size_t(2 * kP + 3) * kVoxels + v];
      for (int t = 0; t < kNt; ++t) {
        double fitted = 0;
        for (int j = 0; j < kP; ++j)
          fitted += g.X[t * kP + j] * g.maps[std::size_t(2 + j) * kVoxels + v];
        u[t] = data[std::size_t(v) * kNt + t] - fitted;
      }
      double mean = 0;
      float* e = E.get() + std::size_t(v) * kNt;
      for (int t = 0; t < kNt; ++t) {
        e[t] = float(t == 0 ? u[0] : u[t] - phi * u[t - 1]);
        mean += e[t];
      }
      mean /= kNt;
      double squares = 0;
      for (int t = 0; t < kNt; ++t) {
        e[t] = float(e[t] - mean);
        squares += double(e[t]) * e[t];
      }
      for (int t = 0; t < kNt; ++t)
        for (int j = 0; j < kP; ++j)
          W[t * kP + j] = t == 0 ? g.X[j] : g.X[t * kP + j] - phi * g.X[(t - 1) * kP + j];
      std::fill(A.begin(), A.end(), 0.0);
      for (int t = 0; t < kNt; ++t)
        for (int i = 0; i < kP; ++i)
          for (int j = 0; j <= i; ++j) A[i * kP + j] += W[t * kP + i] * W[t * kP + j];
      for (int j = 0; j < kP; ++j) z[j] = g.c[j];
      double q = NAN;
      if (LAPACKE_dposv(LAPACK_ROW_MAJOR, 'L', kP, 1, A.data(), kP, z.data(), 1) == 0) {
        q = 0;
        for (int j = 0; j < kP; ++j) q += g.c[j] * z[j];
      }
      sigma2[v] = float(squares * q / (kNt - kP));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(E.get());
  }
  g_reference = sigma2;
}

BENCHMARK(BM_GetData)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceDposv)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  zrsim::reset();
  InitZRAccess();
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintTable("getData, AR(1), 64x64x30 voxels, nt 200, nP 6 (ms)", "getData",
                      "dposv reference",
                      {{"residuals and variances", "BM_GetData", "BM_ReferenceDposv"}});
  if (!g_ours.empty() && g_ours.size() == g_reference.size()) {
    double worst = 0;
    for (std::size_t v = 0; v < g_ours.size(); ++v)
      worst = std::max(worst, std::fabs(double(g_ours[v]) - g_reference[v]) / g_reference[v]);
    std::printf("largest relative difference of the variances: %.2e\n", worst);
  }
  return 0;
}
