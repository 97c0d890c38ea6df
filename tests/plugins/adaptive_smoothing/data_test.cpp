// The steps before the segmentation: residual series and contrast variance of the host's GLM
// (against the model evaluated in long double), the contrast map, the effective degrees of
// freedom, the map statistics and the output rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "AdaptiveSmoothingPlugin.h"
#include "synth/vtc.h"
#include "zr/host_api.h"
#include "zrsim/host.h"
#include "zrsim/series.h"
#include "zrtest/support.h"

namespace {

using LD = long double;
// One const plugin instance is shared by every test; `getData` is called on it through this const
// object.
const AdaptiveSmoothingPlugin kPlugin;
// The predictor count: each design row holds kP values, and the betas hold kP maps of nvox each.
constexpr int kP = 3;  // box-car, trend, constant

// A small GLM problem: data, design, betas (OLS of the data unless a case says otherwise) and
// the lag-k autocorrelation maps, laid out as the host hands them out.
struct Problem {
  // 3 x 2 x 2 makes 12 voxels, so voxel indices run 0..11.
  int dims[3] = {3, 2, 2};
  int nt = 40;
  int p = 0;
  bool percent = false;
  bool floatData = true;
  // Sample t of voxel v sits at `y[v * nt + t]`; `Load` transposes this into time-major order for
  // the FMR series.
  std::vector<float> y;  // voxel-major, as the test means it
  std::vector<float> X;  // nt x kP
  // Inverted in long double by `MakeProblem`, then rounded to float; `Run` hands these rows to the
  // host as `InverseXtX`.
  std::vector<float> M;  // (XᵀX)⁻¹
  std::vector<float> betas;
  // Map k - 1 holds the lag-k residual autocorrelation of every voxel.
  std::vector<float> r;  // p maps of nvox
  // The contrast weights the box-car 1 and the trend 0.25, and leaves out the constant.
  std::vector<float> c = {1.0f, 0.25f, 0.0f};

  int Voxels() const { return dims[0] * dims[1] * dims[2]; }

  // The host's map stack: 2P + 3 + p maps, betas at 2 + j, autocorrelation k at 2P + 2 + k.
  std::vector<float> Maps() const {
    const int nvox = Voxels();
    // Every map starts at -7, so any slot the copies below leave alone keeps that value. For p = 2
    // there are 11 maps: betas at 2, 3 and 4, lag 1 at 9 and lag 2 at 10.
    std::vector<float> maps(std::size_t(2 * kP + 3 + p) * nvox, -7.0f);
    for (int j = 0; j < kP; ++j)
      std::copy_n(betas.begin() + j * nvox, nvox, maps.begin() + (2 + j) * nvox);
    for (int k = 1; k <= p; ++k)
      std::copy_n(r.begin() + (k - 1) * nvox, nvox, maps.begin() + (2 * kP + 2 + k) * nvox);
    return maps;
  }
};

// Gauss-Jordan inverse of an n x n matrix in long double.
std::vector<LD> Inverse(std::vector<LD> a, int n) {
  std::vector<LD> inv(n * n, 0);
  for (int i = 0; i < n; ++i) inv[i * n + i] = 1;
  for (int col = 0; col < n; ++col) {
    // Partial pivoting takes the row with the largest magnitude in this column, at or below the
    // diagonal.
    int pivot = col;
    for (int r = col + 1; r < n; ++r)
      if (std::fabs(a[r * n + col]) > std::fabs(a[pivot * n + col])) pivot = r;
    // Rows are swapped in both `a` and `inv`, so the same row operations reach the inverse.
    for (int k = 0; k < n; ++k) {
      std::swap(a[col * n + k], a[pivot * n + k]);
      std::swap(inv[col * n + k], inv[pivot * n + k]);
    }
    const LD d = a[col * n + col];
    // Dividing the pivot row by its pivot puts a 1 on the diagonal.
    for (int k = 0; k < n; ++k) a[col * n + k] /= d, inv[col * n + k] /= d;
    // Rows both above and below the pivot are cleared, which is Gauss-Jordan. Once every column is
    // done, `a` is the identity and `inv` holds the inverse.
    for (int r = 0; r < n; ++r) {
      if (r == col) continue;
      const LD f = a[r * n + col];
      for (int k = 0; k < n; ++k)
        a[r * n + k] -= f * a[col * n + k], inv[r * n + k] -= f * inv[col * n + k];
    }
  }
  return inv;
}

// Copies voxel v's series into long double. Under percent scaling the series is multiplied by 100
// / mean, so its mean becomes 100; for example, a flat 250 becomes 100. A zero-mean series is left
// unscaled.
std::vector<LD> Scaled(const Problem& pr, int v) {
  std::vector<LD> y(pr.nt);
  LD mean = 0;
  for (int t = 0; t < pr.nt; ++t) mean += (y[t] = pr.y[std::size_t(v) * pr.nt + t]);
  mean /= pr.nt;
  if (pr.percent && mean != 0)
    for (LD& value : y) value *= 100 / mean;
  return y;
}

// The residuals use the problem's stored betas, not a refit, so tests that overwrite `betas`
// change the residuals the reference sees.
std::vector<LD> Residuals(const Problem& pr, int v, const std::vector<LD>& y) {
  std::vector<LD> u(pr.nt);
  for (int t = 0; t < pr.nt; ++t) {
    u[t] = y[t];
    for (int j = 0; j < kP; ++j) u[t] -= LD(pr.X[t * kP + j]) * pr.betas[j * pr.Voxels() + v];
  }
  return u;
}

// A data set of AR noise around box-car responses; OLS betas and residual autocorrelations in
// long double.
Problem MakeProblem(int p, bool percent, bool floatData, unsigned seed) {
  Problem pr;
  pr.p = p;
  pr.percent = percent;
  pr.floatData = floatData;
  const int nvox = pr.Voxels(), nt = pr.nt;
  pr.X.resize(nt * kP);
  for (int t = 0; t < nt; ++t) {
    // The box-car alternates in blocks of 5 volumes: 0 for t = 0..4, 1 for t = 5..9, and so on.
    pr.X[t * kP] = (t / 5) % 2;
    // A linear trend from -0.5 at t = 0 to 0.5 at t = nt - 1.
    pr.X[t * kP + 1] = float(t) / (nt - 1) - 0.5f;
    pr.X[t * kP + 2] = 1;
  }
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal(0, 1);
  pr.y.resize(std::size_t(nvox) * nt);
  for (int v = 0; v < nvox; ++v) {
    double e1 = 0, e2 = 0;
    for (int t = 0; t < nt; ++t) {
      // AR(2) noise with coefficients 0.5 and -0.2 and a driving standard deviation of 8.
      const double e = 0.5 * e1 - 0.2 * e2 + 8 * normal(gen);
      e2 = e1, e1 = e;
      // The baseline rises 40 per voxel. The box-car amplitude 12 * (v % 3) is zero for every
      // third voxel, so some voxels carry no response.
      double value = 900 + 40 * v + 12 * (v % 3) * pr.X[t * kP] + 30 * pr.X[t * kP + 1] + e;
      // For 16-bit data the values are rounded first, so the float copy equals what the `int16`
      // series holds.
      if (!floatData) value = std::round(value);
      pr.y[std::size_t(v) * nt + t] = float(value);
    }
  }
  // XᵀX is summed in long double from the float design, the same values the host sees.
  std::vector<LD> xtx(kP * kP, 0);
  for (int i = 0; i < kP; ++i)
    for (int j = 0; j < kP; ++j)
      for (int t = 0; t < nt; ++t) xtx[i * kP + j] += LD(pr.X[t * kP + i]) * pr.X[t * kP + j];
  const std::vector<LD> M = Inverse(xtx, kP);
  pr.M.assign(M.begin(), M.end());
  pr.betas.assign(std::size_t(kP) * nvox, 0);
  pr.r.assign(std::size_t(p) * nvox, 0);
  for (int v = 0; v < nvox; ++v) {
    // Betas are fitted to the scaled series, so under percent scaling they are in percent units.
    const auto y = Scaled(pr, v);
    for (int i = 0; i < kP; ++i) {
      LD b = 0;
      for (int j = 0; j < kP; ++j)
        for (int t = 0; t < nt; ++t) b += M[i * kP + j] * pr.X[t * kP + j] * y[t];
      pr.betas[i * nvox + v] = float(b);
    }
    const auto u = Residuals(pr, v, y);
    LD power = 0;
    for (LD x : u) power += x * x;
    for (int k = 1; k <= p; ++k) {
      LD lagged = 0;
      for (int t = k; t < nt; ++t) lagged += u[t] * u[t - k];
      // The lag-k autocorrelation is Σ u_t u_{t-k} over Σ u_t², with the sums taken over the
      // available pairs only.
      pr.r[(k - 1) * nvox + v] = float(lagged / power);
    }
  }
  return pr;
}

// The expected residual series and variance of voxel v: AR(1) coefficient r1, AR(2) by the
// Yule-Walker equations; whitened design; cᵀ(WᵀW)⁻¹c.
struct Expected {
  std::vector<LD> e;
  LD sigma2;
};
Expected Reference(const Problem& pr, int v) {
  const int nt = pr.nt, nvox = pr.Voxels();
  const auto u = Residuals(pr, v, Scaled(pr, v));
  LD phi[2] = {0, 0};
  // Under AR(1) the coefficient is the lag-1 autocorrelation itself.
  if (pr.p == 1) phi[0] = pr.r[v];
  if (pr.p == 2) {
    const LD r1 = pr.r[v], r2 = pr.r[nvox + v];
    // Yule-Walker for AR(2) gives φ₁ = r1(1 - r2)/(1 - r1²) and φ₂ = (r2 - r1²)/(1 - r1²). At |r1|
    // = 1 both divide by zero, which `SpecialVoxels` relies on.
    phi[0] = r1 * (1 - r2) / (1 - r1 * r1);
    phi[1] = (r2 - r1 * r1) / (1 - r1 * r1);
  }
  // Computes w_t = a_t - Σ φ_k a_{t-k} with k running to min(t, p), so the first p samples use
  // only the lags they have; w_0 always equals a_0.
  auto whiten = [&](auto at) {
    std::vector<LD> w(nt);
    for (int t = 0; t < nt; ++t) {
      w[t] = at(t);
      for (int k = 1; k <= std::min(t, pr.p); ++k) w[t] -= phi[k - 1] * at(t - k);
    }
    return w;
  };
  Expected out;
  out.e = whiten([&](int t) { return u[t]; });
  // Only whitened series are centred; OLS residuals are left with their own mean.
  if (pr.p > 0) {
    LD mean = 0;
    for (LD x : out.e) mean += x;
    mean /= nt;
    for (LD& x : out.e) x -= mean;
  }
  std::vector<LD> Ainv(kP * kP);
  // Under OLS, (XᵀX)⁻¹ is taken from the same float M the host gets. Otherwise each design column
  // is whitened and WᵀW is inverted.
  if (pr.p == 0) {
    std::copy(pr.M.begin(), pr.M.end(), Ainv.begin());
  } else {
    std::vector<std::vector<LD>> W(kP);
    for (int j = 0; j < kP; ++j) W[j] = whiten([&](int t) { return LD(pr.X[t * kP + j]); });
    std::vector<LD> A(kP * kP, 0);
    for (int i = 0; i < kP; ++i)
      for (int j = 0; j < kP; ++j)
        for (int t = 0; t < nt; ++t) A[i * kP + j] += W[i][t] * W[j][t];
    Ainv = Inverse(A, kP);
  }
  // The variance is Σe² · cᵀA⁻¹c / (nt - kP); with nt = 40 the divisor is 37.
  LD q = 0, squares = 0;
  for (int i = 0; i < kP; ++i)
    for (int j = 0; j < kP; ++j) q += pr.c[i] * Ainv[i * kP + j] * pr.c[j];
  for (LD x : out.e) squares += x * x;
  out.sigma2 = squares * q / (nt - kP);
  return out;
}

enum class Doc { FMR, VMR };

// Puts the problem's data into the host as the current document.
class GetData : public testing::Test {
 protected:
  // Each call resets the simulated host and points it at the temp directory, so a test may call it
  // again to start a fresh case.
  void SetUp() override {
    zrsim::reset();
    zrsim::setWorkdir(dir_.path().string());
    ASSERT_TRUE(InitZRAccess());
  }

  // Puts the problem's series into the host: an FMR series directly, or, for `Doc::VMR`, a VTC
  // file linked to a VMR.
  void Load(const Problem& pr, Doc doc) {
    const int nvox = pr.Voxels(), nt = pr.nt;
    if (doc == Doc::FMR) {
      zrsim::Series s;
      s.name = "run.fmr";
      s.volumes = nt;
      s.slices = pr.dims[2];
      s.dimY = pr.dims[1];
      s.dimX = pr.dims[0];
      s.floatData = pr.floatData;
      // FMR samples are pushed time-major: all voxels of volume 0 first, then volume 1, and so on.
      for (int t = 0; t < nt; ++t)
        for (int v = 0; v < nvox; ++v) {
          const float value = pr.y[std::size_t(v) * nt + t];
          if (pr.floatData)
            s.floats.push_back(value);
          else
            s.words.push_back(std::int16_t(value));
        }
      ASSERT_GE(zrsim::addSeries(s), 0) << zrsim::errors().front();
      return;
    }
    zr::synth::VtcFileHeader header;
    header.floatData = pr.floatData;
    header.volumes = nt;
    header.resolution = 2;
    // Only the odd box entries are set, to twice each grid size, matching resolution 2 and the VMR
    // dimensions below.
    for (int k = 0; k < 3; ++k) header.box[2 * k + 1] = 2 * pr.dims[k];
    const std::string path = (dir_.path() / "run.vtc").string();
    zr::synth::WriteVtc(path, header, pr.y);
    zrsim::VMR vmr;
    vmr.name = "anat.vmr";
    for (int k = 0; k < 3; ++k) vmr.dims[k] = 2 * pr.dims[k];
    ASSERT_GE(zrsim::addVMR(vmr), 0);
    ASSERT_TRUE(zrsim::linkVTC(path)) << zrsim::errors().front();
  }

  struct Result {
    std::vector<float> E, sigma2, betas;
  };
  // Fills a GLM header from the problem and calls `getData`. An empty mask keeps every voxel.
  Result Run(Problem& pr, Doc doc, std::vector<char> mask = {}) {
    GLM_Header glm{};
    glm.SerialCorrelationOrder = pr.p;
    glm.DimX = pr.dims[0];
    glm.DimY = pr.dims[1];
    glm.DimZ = pr.dims[2];
    glm.NrOfTimePoints = pr.nt;
    glm.NrOfPredictors = kP;
    glm.PercentSignalChange = pr.percent ? 1 : 0;
    // These row-pointer arrays point into `pr.X` and `pr.M` and must stay alive until `getData`
    // returns.
    std::vector<float*> xRows(pr.nt), mRows(kP);
    for (int t = 0; t < pr.nt; ++t) xRows[t] = pr.X.data() + t * kP;
    for (int j = 0; j < kP; ++j) mRows[j] = pr.M.data() + j * kP;
    glm.DesignMatrix = xRows.data();
    glm.InverseXtX = mRows.data();
    std::vector<float> maps = pr.Maps();
    const int nvox = pr.Voxels();
    int dims[4] = {pr.dims[0], pr.dims[1], pr.dims[2], pr.nt};
    std::unique_ptr<bool[]> m(new bool[nvox]);
    for (int v = 0; v < nvox; ++v) m[v] = mask.empty() || mask[v];
    Result r;
    // Outputs are pre-filled with -1, so entries that are never written stand out.
    r.sigma2.assign(nvox, -1);
    r.betas.assign(std::size_t(nvox) * kP, -1);
    // The document code is 1 for FMR and 3 for VTC; the data type is 2 for float and 1 for 16-bit.
    const auto E = kPlugin.getData(glm, maps.data(), dims, m.get(), pr.c.data(), r.sigma2.data(),
                                   r.betas.data(), doc == Doc::FMR ? 1 : 3, pr.floatData ? 2 : 1);
    // When `getData` returns nothing, `r.E` stays empty, which `NoSeriesFromTheHostGivesNothing`
    // checks.
    if (E) r.E.assign(E.get(), E.get() + std::size_t(nvox) * pr.nt);
    return r;
  }

  zrtest::TempDir dir_{"asp_data"};
};

TEST_F(GetData, ResidualsAndVarianceMatchTheModelInLongDouble) {
  struct Case {
    const char* name;
    Doc doc;
    bool floatData;
    int p;
    bool percent;
  } cases[] = {
      {"FMR float, OLS", Doc::FMR, true, 0, false},
      {"FMR 16-bit, AR(1)", Doc::FMR, false, 1, false},
      {"FMR float, AR(2), percent", Doc::FMR, true, 2, true},
      {"VTC float, AR(1), percent", Doc::VMR, true, 1, true},
      {"VTC 16-bit, AR(2)", Doc::VMR, false, 2, false},
      {"VTC 16-bit, OLS, percent", Doc::VMR, false, 0, true},
  };
  unsigned seed = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the host between cases; `++seed` gives the cases seeds 12 to 17.
    SetUp();
    Problem pr = MakeProblem(c.p, c.percent, c.floatData, ++seed);
    Load(pr, c.doc);
    const Result r = Run(pr, c.doc);
    const int nvox = pr.Voxels(), nt = pr.nt;
    ASSERT_EQ(r.E.size(), std::size_t(nvox) * nt);
    // The returned betas must equal the beta maps bit for bit.
    EXPECT_EQ(r.betas, pr.betas);
    for (int v = 0; v < nvox; ++v) {
      const Expected want = Reference(pr, v);
      LD scale = 0;
      for (LD x : want.e) scale = std::max(scale, std::fabs(x));
      for (int t = 0; t < nt; ++t)
        ASSERT_NEAR(r.E[std::size_t(v) * nt + t], double(want.e[t]), double(scale) * 2e-4)
            << "voxel " << v << " t " << t;
      EXPECT_NEAR(r.sigma2[v], double(want.sigma2), double(want.sigma2) * 1e-3) << "voxel " << v;
      if (c.p == 0) {
        // OLS residuals are orthogonal to every predictor.
        for (int j = 0; j < kP; ++j) {
          LD dot = 0;
          for (int t = 0; t < nt; ++t) dot += LD(pr.X[t * kP + j]) * r.E[std::size_t(v) * nt + t];
          EXPECT_NEAR(double(dot), 0.0, double(scale) * 1e-3)
              << "voxel " << v << " predictor " << j;
        }
      }
    }
  }
}

// An AR(1) model whitens with its lag-1 autocorrelation: with r1 = 0.5 a single residual
// spike at t = 0 leaves -0.5 at t = 1 (the coefficient r1 / (1 - r1²) would leave -0.667).
TEST_F(GetData, FirstOrderModelWhitensWithTheLagOneAutocorrelation) {
  Problem pr = MakeProblem(1, false, true, 3);
  const int nvox = pr.Voxels(), nt = pr.nt;
  // With zero betas the residuals are the data itself: a unit spike at t = 0 in every voxel.
  std::fill(pr.betas.begin(), pr.betas.end(), 0.0f);
  std::fill(pr.y.begin(), pr.y.end(), 0.0f);
  for (int v = 0; v < nvox; ++v) {
    pr.y[std::size_t(v) * nt] = 1;
    pr.r[v] = 0.5f;
  }
  Load(pr, Doc::FMR);
  const Result r = Run(pr, Doc::FMR);
  ASSERT_EQ(r.E.size(), std::size_t(nvox) * nt);
  // The whitened series is 1, -0.5, 0, ... and sums to 0.5, so centring subtracts 0.5 / 40 =
  // 0.0125 from every sample.
  const double mean = 0.5 / nt;
  for (int v = 0; v < nvox; ++v) {
    SCOPED_TRACE(v);
    EXPECT_NEAR(r.E[std::size_t(v) * nt], 1 - mean, 1e-6);
    EXPECT_NEAR(r.E[std::size_t(v) * nt + 1], -0.5 - mean, 1e-6);
    EXPECT_NEAR(r.E[std::size_t(v) * nt + 2], -mean, 1e-6);
  }
}

TEST_F(GetData, SpecialVoxels) {
  Problem pr = MakeProblem(2, true, true, 5);
  const int nvox = pr.Voxels(), nt = pr.nt;
  // Voxel 0: mean 0, kept unscaled under percent-signal-change scaling.
  for (int t = 0; t < nt; ++t) pr.y[t] = t % 2 ? 5.0f : -5.0f;
  // Zero betas for voxel 0 make its residuals the raw alternating ±5 series.
  for (int j = 0; j < kP; ++j) pr.betas[j * nvox] = 0;
  // Voxel 1: the model explains the series exactly: variance 0, replaced by 1e20.
  for (int t = 0; t < nt; ++t) pr.y[std::size_t(nt) + t] = 250;
  pr.betas[1] = pr.betas[nvox + 1] = 0;
  pr.betas[2 * nvox + 1] = 100;  // 250 scaled to percent of its mean
  // Voxel 2: |r1| = 1 under AR(2): no coefficients, a variance that is not finite.
  pr.r[2] = 1.0f;
  pr.r[nvox + 2] = 0.3f;
  Load(pr, Doc::FMR);
  const Result r = Run(pr, Doc::FMR);
  ASSERT_EQ(r.E.size(), std::size_t(nvox) * nt);

  // A copy with percent scaling off gives the reference for voxel 0 as the host keeps it,
  // unscaled.
  Problem raw = pr;
  raw.percent = false;  // voxel 0 as it is unscaled
  const Expected zeroMean = Reference(raw, 0);
  for (int t = 0; t < nt; ++t) EXPECT_NEAR(r.E[t], double(zeroMean.e[t]), 1e-4) << t;
  EXPECT_NEAR(r.sigma2[0], double(zeroMean.sigma2), double(zeroMean.sigma2) * 1e-3);
  EXPECT_EQ(r.sigma2[1], 1e20f);
  EXPECT_FALSE(std::isfinite(r.sigma2[2]));
  // The other voxels are untouched by their neighbours' special cases.
  for (int v = 3; v < nvox; ++v) {
    const Expected want = Reference(pr, v);
    EXPECT_NEAR(r.sigma2[v], double(want.sigma2), double(want.sigma2) * 1e-3) << v;
  }
}

// A design whose whitened cross-products are singular (a predictor given twice) takes the
// pseudo-inverse: a contrast on the sum of the two copies has the variance of the one
// predictor in the design without the copy, cᵀ(WᵀW)⁻¹c = (A⁻¹)₀₀ for A of [box-car, constant].
TEST_F(GetData, RepeatedPredictorTakesThePseudoInverse) {
  Problem pr = MakeProblem(1, false, true, 21);
  const int nvox = pr.Voxels(), nt = pr.nt;
  // The trend column becomes a second copy of the box-car, which makes WᵀW singular.
  for (int t = 0; t < nt; ++t) pr.X[t * kP + 1] = pr.X[t * kP];
  // Both copies get half the fitted box-car beta, so their sum equals the original box-car beta.
  for (int v = 0; v < nvox; ++v) pr.betas[nvox + v] = pr.betas[v] *= 0.5f;
  // The contrast adds the two copies, the one combination that stays estimable.
  pr.c = {1, 1, 0};
  Load(pr, Doc::FMR);
  const Result r = Run(pr, Doc::FMR);
  ASSERT_EQ(r.E.size(), std::size_t(nvox) * nt);
  for (int v = 0; v < nvox; ++v) {
    SCOPED_TRACE(v);
    const Expected want = Reference(pr, v);  // its residual series stand; its variance not
    const LD phi = pr.r[v];
    LD a = 0, d = 0, e = 0, squares = 0;
    for (int t = 0; t < nt; ++t) {
      // `w` is the AR(1)-whitened box-car and `k` the whitened constant, which is 1 at t = 0 and 1
      // - φ after.
      const LD w = pr.X[t * kP] - (t > 0 ? phi * pr.X[(t - 1) * kP] : 0);
      const LD k = 1 - (t > 0 ? phi : 0);
      // A = [[a, d], [d, e]], so (A⁻¹)₀₀ = e / (ae - d²), the variance factor used below.
      a += w * w, d += w * k, e += k * k;
      squares += want.e[t] * want.e[t];
      // A looser absolute tolerance is used here than in the first test's relative bound.
      ASSERT_NEAR(r.E[std::size_t(v) * nt + t], double(want.e[t]), 1e-2);
    }
    const LD sigma2 = squares * (e / (a * e - d * d)) / (nt - kP);
    EXPECT_NEAR(r.sigma2[v], double(sigma2), double(sigma2) * 1e-3);
  }
}

TEST_F(GetData, MaskedVoxelsKeepTheMeanOfTheirWhitenedSeries) {
  Problem pr = MakeProblem(1, false, true, 9);
  Load(pr, Doc::FMR);
  std::vector<char> mask(pr.Voxels(), 1);
  // Only voxel 4 is masked out; voxel 3 serves as the unmasked comparison.
  mask[4] = 0;
  const Result r = Run(pr, Doc::FMR, mask);
  const int nt = pr.nt;
  const Expected centred = Reference(pr, 4);
  // Uncentred: the reference series plus its removed mean, recovered from the first sample.
  const auto u = Residuals(pr, 4, Scaled(pr, 4));
  // Since w_0 = u_0, the centred first sample is u_0 minus the mean, so this difference recovers
  // the mean that centring removed.
  const double offset = double(u[0] - centred.e[0]);
  for (int t = 0; t < nt; ++t)
    EXPECT_NEAR(r.E[4 * nt + t], double(centred.e[t]) + offset, 1e-3) << t;
  LD sum = 0;
  // An unmasked whitened series is centred, so its samples sum to zero.
  for (int t = 0; t < nt; ++t) sum += r.E[3 * nt + t];
  EXPECT_NEAR(double(sum), 0.0, 1e-3);
}

TEST_F(GetData, NoSeriesFromTheHostGivesNothing) {
  Problem pr = MakeProblem(0, false, true, 1);
  Load(pr, Doc::FMR);
  // The simulated host fails the float-series call this float FMR uses.
  zrsim::failHostFunction("zrGetSTCFloatDataOfCurrentFMR");
  const Result r = Run(pr, Doc::FMR);
  EXPECT_TRUE(r.E.empty());
  EXPECT_EQ(zrsim::logLines(),
            std::vector<std::string>{
                "// ASP> Could not get the time series of the current document! Exiting plugin."});
}

TEST(ContrastMap, WeightedSumOfBetaMaps) {
  const int nvox = 5, nP = 3;
  std::vector<float> betas(nvox * nP);
  // Arbitrary values in [-2.5, 3.5]. With c₂ = 0, the third map must drop out of the weighted sum.
  for (int i = 0; i < nvox * nP; ++i) betas[i] = float(i * i % 7) - 2.5f;
  const float c[nP] = {1.5f, -1.0f, 0.0f};
  const std::vector<float> y = asp::calcSPM(betas.data(), c, nvox, nP);
  ASSERT_EQ(y.size(), std::size_t(nvox));
  for (int v = 0; v < nvox; ++v) EXPECT_FLOAT_EQ(y[v], 1.5f * betas[v] - betas[nvox + v]) << v;
}

TEST(MapStatistics, MinimumMaximumAndMean) {
  const std::vector<float> a = {3.5f, -2.0f, 7.25f, 0.0f, 1.0f};
  const auto stats = asp::fp_stats(a.data(), int(a.size()));
  // The result holds the minimum, maximum and mean, in that order.
  EXPECT_EQ(stats[0], -2.0f);
  EXPECT_EQ(stats[1], 7.25f);
  EXPECT_FLOAT_EQ(stats[2], 9.75f / 5);
  // Beyond the starting bounds, as the statistics start from ±1e21.
  const std::vector<float> huge = {2e21f, 3e21f};
  const auto bounded = asp::fp_stats(huge.data(), 2);
  // No value falls below the starting minimum of 1e21, so it stays there, while the maximum rises
  // from -1e21 to 3e21.
  EXPECT_EQ(bounded[0], 1e21f);
  EXPECT_EQ(bounded[1], 3e21f);
}

TEST(EffectiveDegreesOfFreedom, ReducedByTheLagPAutocorrelationOfTheWeightedDesign) {
  const int nt = 60, nP = 3;
  std::vector<float> X(nt * nP), M = {0.08f, 0.01f, -0.02f, 0.01f, 0.5f, 0.0f, -0.02f, 0.0f, 0.03f};
  for (int t = 0; t < nt; ++t) {
    X[t * nP] = (t / 6) % 2;
    X[t * nP + 1] = std::sin(0.3f * t);
    X[t * nP + 2] = 1;
  }
  std::vector<float*> xRows(nt), mRows(nP);
  for (int t = 0; t < nt; ++t) xRows[t] = X.data() + t * nP;
  for (int j = 0; j < nP; ++j) mRows[j] = M.data() + j * nP;
  const float c[nP] = {1.0f, 0.5f, -0.25f};
  const float df = nt - nP;
  // At order 0 the degrees of freedom come back unchanged.
  EXPECT_EQ(asp::effectiveDF(df, xRows.data(), mRows.data(), c, nt, nP, 0), df);
  for (int p : {1, 2}) {
    SCOPED_TRACE(p);
    std::vector<LD> a(nt, 0);
    for (int t = 0; t < nt; ++t)
      for (int j = 0; j < nP; ++j) a[t] += LD(X[t * nP + j]) * M[j * nP + j] * c[j];
    LD lagged = 0, power = 0;
    for (int t = p; t < nt; ++t) lagged += a[t - p] * a[t];
    for (LD x : a) power += x * x;
    const LD rho = lagged / power;
    // The reference is df / (1 + 2ρ²), with ρ the lag-p autocorrelation of `a`.
    const LD want = df / (1 + 2 * rho * rho);
    const float got = asp::effectiveDF(df, xRows.data(), mRows.data(), c, nt, nP, p);
    EXPECT_NEAR(got, double(want), double(want) * 1e-5);
    EXPECT_LT(got, df);
  }
}

TEST(OutputRule, LabelsEstimatesAndTheThreshold) {
  struct Case {
    int label;
    float theta, delta, want;
  } cases[] = {
      {0, 12.0f, 0.0f, 0.0f},  // no label: 0 whatever the estimate
      {0, -3.0f, 0.5f, 0.0f},
      {1, 2.5f, 0.0f, 2.5f},  // labelled: the estimate
      {-1, -2.5f, 0.0f, -2.5f},
      {1, -1e-6f, 0.0f, 1e-5f},  // below the threshold: +thr whatever the sign
      {-1, 0.2f, 0.5f, 0.5f + 1e-5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label << " " << c.theta << " " << c.delta);
    // The threshold is `delta` + 1e-5. With label 1 and θ = -1e-6 the threshold is 1e-5, |θ| is
    // below it, and the output is +1e-5. With label -1 and θ = 0.2 the threshold is 0.50001.
    EXPECT_EQ(asp::outputValue(c.label, c.theta, c.delta + 1e-5f), c.want);
  }
}

}  // namespace
