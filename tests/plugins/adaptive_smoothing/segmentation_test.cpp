// The whole segmentation: against a plain second implementation on small random grids,
// the runs without steps, masked and invalid voxels, the refusals, label persistence, and the
// behaviour on a piecewise-constant map with known residual series.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AdaptiveSmoothingPlugin.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {

const AdaptiveSmoothingPlugin kPlugin;

// One segmentation problem; the test keeps its own copies, since segm inverts sigma2 in place.
struct Problem {
  std::array<int, 4> dims{};
  float sizes[3] = {1, 1, 1};
  std::vector<float> y, sigma2, res;
  std::vector<char> mask;  // empty: no mask passed
  float hmax = 3, df = 20, delta = 0, alpha = 0.05f;

  size_t Voxels() const { return size_t(dims[0]) * dims[1] * dims[2]; }
  std::optional<SegmentationResult> Run() const {
    std::vector<float> yCopy = y, sigma2Copy = sigma2, resCopy = res, sizesCopy(sizes, sizes + 3);
    std::unique_ptr<bool[]> maskCopy;
    if (!mask.empty()) {
      maskCopy.reset(new bool[mask.size()]);
      std::copy(mask.begin(), mask.end(), maskCopy.get());
    }
    int dimsCopy[4] = {dims[0], dims[1], dims[2], dims[3]};
    return kPlugin.segm(yCopy.data(), hmax, df, sigma2Copy.data(), maskCopy.get(), sizesCopy.data(),
                        resCopy.data(), dimsCopy, delta, alpha);
  }
};

// The segmentation written plainly from its definition: every voxel enumerates its own kernel
// offsets and weights, and the residual series are accumulated sample by sample. The formula
// units (bandwidth search, critical value, test corrections) are checked on their own.
struct PlainResult {
  std::vector<float> theta;
  std::vector<int> s;
  int steps = 0;
};

PlainResult PlainSegm(const Problem& p) {
  const int nx = p.dims[0], ny = p.dims[1], nz = p.dims[2], nt = p.dims[3];
  const size_t nvox = p.Voxels();
  const double ldf = std::log(double(p.df));
  const float lambda =
      float(std::exp(double(8.4f) * std::log(ldf) + double(-3.17f) * ldf + double(2.6f)) + 16);
  std::vector<char> mask(nvox);
  std::vector<float> si2(nvox), b(nvox), s2(nvox), vred(nvox);
  float N = 0;
  for (size_t v = 0; v < nvox; ++v) {
    const float var = p.sigma2[v];
    mask[v] = (p.mask.empty() || p.mask[v]) && std::isfinite(var) && var > 0 && var < 1e16f;
    si2[v] = 1 / var;
    b[v] = si2[v];
    float sum = 0, sumSquares = 0;
    for (int t = 0; t < nt; ++t) {
      sum += p.res[v * nt + t];
      sumSquares += p.res[v * nt + t] * p.res[v * nt + t];
    }
    s2[v] = mask[v] ? sumSquares / nt - (sum / nt) * (sum / nt) : 1e20f;
    vred[v] = s2[v] * si2[v];
    N += mask[v];
  }
  PlainResult out{p.y, std::vector<int>(nvox, 0)};
  const float w0 = p.sizes[0];
  const float ratios[2] = {p.sizes[1] / w0, p.sizes[2] / w0};
  const float hStar =
      (p.hmax == 0 ? 5 : p.hmax) * std::min({p.sizes[0], p.sizes[1], p.sizes[2]}) / w0;
  const float reduction = kPlugin.sofw3D(hStar, 1, ratios);
  const int K =
      reduction >= 1.25f ? int(std::floor(std::log(double(reduction)) / std::log(1.25))) : 0;
  out.steps = K;
  if (K == 0) return out;
  const float crit = kPlugin.getcrval(p.df, 1, N, K, p.alpha);
  std::vector<float> R(nt), next(nvox);
  for (int step = 0; step < K; ++step) {
    const float h = kPlugin.gethani(1, 10, 1, float(std::pow(1.25, step + 1)), ratios, 1e-4f);
    const float h2 = h * h;
    const int zKernel = int(h / ratios[1]);
    const int rx = std::min(int(h), nx - 1), ry = std::min(int(h / ratios[0]), ny - 1),
              rz = std::min(zKernel, nz - 1);
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          const size_t v = x + size_t(nx) * (y + size_t(ny) * z);
          if (!mask[v]) {
            next[v] = 0;
            continue;
          }
          std::fill(R.begin(), R.end(), 0.0f);
          float S = 0, T = 0;
          for (int dz = -rz; dz <= rz; ++dz)
            for (int dy = -ry; dy <= ry; ++dy)
              for (int dx = -rx; dx <= rx; ++dx) {
                // Is the offset one of the kernel's, and what is its weight?
                const float z2 = (dz * ratios[1]) * (dz * ratios[1]);
                if (!(h2 - z2 >= 0)) continue;
                if (std::abs(dy) > int(std::sqrt(double(h2 - z2)) / ratios[0])) continue;
                const float y2 = (dy * ratios[0]) * (dy * ratios[0]);
                if (!(h2 - y2 - z2 >= 0)) continue;
                if (std::abs(dx) > int(std::sqrt(double(h2 - y2 - z2)))) continue;
                const float d = (float(dx * dx) + y2 + z2) / h2;
                float wl = d >= 1 ? 0 : d <= 0.5f ? 1 : 2 * (1 - d);
                if (!(wl > 0)) continue;
                const int ux = x + dx, uy = y + dy, uz = z + dz;
                if (ux < 0 || ux >= nx || uy < 0 || uy >= ny || uz < 0 || uz >= nz) continue;
                const size_t u = ux + size_t(nx) * (uy + size_t(ny) * uz);
                if (!mask[u]) continue;
                const float diff = out.theta[v] - out.theta[u];
                const float P = diff * diff * b[v] / lambda;
                if (P > 1) continue;
                if (P > 0.25f) wl = wl * (1 - 1.3333334f * (P - 0.25f));
                const float w = wl * si2[u];
                S += w;
                T += p.y[u] * w;
                for (int t = 0; t < nt; ++t) R[t] += w * p.res[u * nt + t];
              }
          float sum = 0, sumSquares = 0;
          for (int t = 0; t < nt; ++t) {
            sum += R[t] / S;
            sumSquares += (R[t] / S) * (R[t] / S);
          }
          const float Q = sumSquares / nt - (sum / nt) * (sum / nt);
          const float estimate = T / S;
          next[v] = estimate;
          b[v] = (s2[v] / Q) * si2[v];
          const std::array<float, 2> ab = kPlugin.getdfnab(p.df, (Q / s2[v]) * N);
          const float sd = std::sqrt(Q / vred[v]);
          if ((estimate + p.delta) * ab[0] / sd + ab[1] < -crit)
            out.s[v] = -1;
          else if ((estimate - p.delta) * ab[0] / sd - ab[1] > crit)
            out.s[v] = 1;
        }
    out.theta = next;
  }
  return out;
}

// A random problem: blocks of ±value over a null background so that the penalty, the labels
// and the edges of the grid all take part; noise of the contrast map matched to the series.
Problem RandomProblem(std::array<int, 4> dims, unsigned seed, float blockValue) {
  Problem p;
  p.dims = dims;
  std::mt19937 rng(seed);
  std::normal_distribution<float> gauss(0, 1);
  std::uniform_real_distribution<float> uniform(0, 1);
  const size_t nvox = p.Voxels();
  p.res.resize(nvox * dims[3]);
  for (float& r : p.res) r = gauss(rng);
  p.y.resize(nvox);
  p.sigma2.resize(nvox);
  for (int z = 0; z < dims[2]; ++z)
    for (int y = 0; y < dims[1]; ++y)
      for (int x = 0; x < dims[0]; ++x) {
        const size_t v = x + size_t(dims[0]) * (y + size_t(dims[1]) * z);
        const float mean = x < dims[0] / 2 ? blockValue : (y % 3 == 0 ? -blockValue : 0);
        p.sigma2[v] = 0.05f + 0.3f * uniform(rng);
        p.y[v] = mean + std::sqrt(p.sigma2[v]) * gauss(rng);
      }
  return p;
}

class AdaptiveSegmentation : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
  std::vector<std::string> ProgressLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : zrsim::logLines())
      if (line.size() > 2 && line.compare(line.size() - 2, 2, " %") == 0) lines.push_back(line);
    return lines;
  }
  static void ExpectSameAsPlain(const SegmentationResult& ours, const PlainResult& plain) {
    ASSERT_EQ(ours.theta.size(), plain.theta.size());
    for (size_t v = 0; v < plain.theta.size(); ++v) {
      EXPECT_EQ(ours.s[v], plain.s[v]) << "label of voxel " << v;
      EXPECT_NEAR(ours.theta[v], plain.theta[v],
                  4 * FLT_EPSILON * std::max(1.0f, std::fabs(plain.theta[v])))
          << "estimate of voxel " << v;
    }
  }
};

TEST_F(AdaptiveSegmentation, AgreesWithPlainImplementationOnRandomGrids) {
  struct Case {
    std::array<int, 4> dims;
    float sizes[3];
    float hmax, delta;
    bool withMask;
  };
  const Case cases[] = {
      {{6, 5, 4, 12}, {1, 1, 1}, 3, 0, false},
      {{7, 4, 3, 9}, {2, 2, 3}, 4, 0.3f, true},
      {{5, 6, 5, 10}, {1.5f, 1, 2.5f}, 2.5f, 0, false},
      {{1, 1, 1, 5}, {1, 1, 1}, 4, 0, false},
      {{2, 1, 6, 9}, {1, 1, 1}, 4, 0, true},
      {{8, 3, 1, 10}, {1, 0.8f, 4}, 3.5f, 0.2f, false},
      {{3, 9, 2, 7}, {3, 1, 1}, 2, 0, false},
      {{6, 6, 3, 16}, {1, 1, 1}, 0, 0.1f, true},
  };
  int labelled = 0;
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "grid " << c.dims[0] << "x" << c.dims[1] << "x" << c.dims[2]
                                    << ", nt " << c.dims[3] << ", hmax " << c.hmax);
    Problem p = RandomProblem(c.dims, seed++, 2.0f);
    std::copy(c.sizes, c.sizes + 3, p.sizes);
    p.hmax = c.hmax;
    p.delta = c.delta;
    if (c.withMask) {
      p.mask.assign(p.Voxels(), 1);
      for (size_t v = 0; v < p.Voxels(); v += 5) p.mask[v] = 0;
      p.sigma2[p.Voxels() / 2] = 1e20f;
    }
    const std::optional<SegmentationResult> ours = p.Run();
    ASSERT_TRUE(ours.has_value());
    const PlainResult plain = PlainSegm(p);
    EXPECT_GT(plain.steps, 0);
    ExpectSameAsPlain(*ours, plain);
    EXPECT_EQ(ours->y, p.y);
    labelled += int(std::count_if(plain.s.begin(), plain.s.end(), [](int s) { return s != 0; }));
  }
  // The comparison means little unless the test fires somewhere.
  EXPECT_GT(labelled, 50);
}

TEST_F(AdaptiveSegmentation, StepCountAndProgressLines) {
  Problem p = RandomProblem({5, 5, 5, 8}, 3, 1.0f);
  p.hmax = 2;  // (Σw)²/Σw² = 529/21 on equal voxels: 14 steps
  ASSERT_TRUE(p.Run().has_value());
  const std::vector<float> shares = kPlugin.cumsumdivsum(14);
  std::vector<std::string> expected;
  for (float share : shares) {
    char line[64];
    std::snprintf(line, sizeof line, "// ASP> %1.1f %%", 100 * share);
    expected.push_back(line);
  }
  EXPECT_EQ(ProgressLines(), expected);
  EXPECT_EQ(expected.back(), "// ASP> 100.0 %");

  // hmax 0 is taken as 5.
  zrsim::reset();
  p.hmax = 0;
  const std::optional<SegmentationResult> zero = p.Run();
  const size_t zeroSteps = ProgressLines().size();
  zrsim::reset();
  p.hmax = 5;
  const std::optional<SegmentationResult> five = p.Run();
  EXPECT_EQ(ProgressLines().size(), zeroSteps);
  ASSERT_TRUE(zero && five);
  EXPECT_EQ(zero->theta, five->theta);
  EXPECT_EQ(zero->lastBandwidth, five->lastBandwidth);
  EXPECT_NEAR(five->lastBandwidth, 5, 0.5);
}

TEST_F(AdaptiveSegmentation, NoStepForTooSmallOrUnusableBandwidth) {
  Problem p = RandomProblem({4, 4, 4, 6}, 5, 3.0f);
  for (float hmax : {0.5f, 1.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                     std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(testing::Message() << "hmax " << hmax);
    zrsim::reset();
    p.hmax = hmax;
    const std::optional<SegmentationResult> r = p.Run();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->theta, p.y);
    EXPECT_TRUE(std::all_of(r->s.begin(), r->s.end(), [](int s) { return s == 0; }));
    EXPECT_EQ(r->lastBandwidth, 0);
    EXPECT_TRUE(ProgressLines().empty());
  }
}

TEST_F(AdaptiveSegmentation, VoxelsWithoutValidVarianceLeaveTheMask) {
  // A strongly positive block; one voxel inside it gets a variance of 1e20 (no variance in
  // the model), NaN, infinity, zero or a negative value.
  Problem p = RandomProblem({8, 6, 4, 10}, 7, 3.0f);
  const size_t dropped = 2 + 8 * (3 + 6 * 2);  // x = 2 lies in the block x < 4
  p.sigma2[dropped] = 1e20f;
  const std::optional<SegmentationResult> reference = p.Run();
  ASSERT_TRUE(reference.has_value());
  EXPECT_FALSE(reference->mask[dropped]);
  EXPECT_EQ(reference->theta[dropped], 0);
  EXPECT_EQ(reference->s[dropped], 0);
  ExpectSameAsPlain(*reference, PlainSegm(p));

  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    0.0f, -0.5f}) {
    SCOPED_TRACE(testing::Message() << "sigma2 " << bad);
    p.sigma2[dropped] = bad;
    const std::optional<SegmentationResult> r = p.Run();
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->mask[dropped]);
    EXPECT_EQ(r->theta, reference->theta);
    EXPECT_EQ(r->s, reference->s);
    EXPECT_TRUE(
        std::all_of(r->theta.begin(), r->theta.end(), [](float t) { return std::isfinite(t); }));
  }
}

TEST_F(AdaptiveSegmentation, RefusesWhatCannotBeSegmented) {
  struct Case {
    const char* what;
    std::array<int, 4> dims;
    float df;
    float sizes[3];
    const char* logLine;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"empty axis", {4, 0, 3, 5}, 20, {1, 1, 1}, "// ASP> Y has to be 3 dimensional "},
      {"negative axis", {-1, 3, 3, 5}, 20, {1, 1, 1}, "// ASP> Y has to be 3 dimensional "},
      {"no slices", {3, 3, 0, 5}, 20, {1, 1, 1}, "// ASP> Y has to be 3 dimensional "},
      {"no samples",
       {3, 3, 3, 0},
       20,
       {1, 1, 1},
       "// ASP> The residual series are empty; no segmentation."},
      {"df 1", {3, 3, 3, 5}, 1, {1, 1, 1}, "too few"},
      {"df 0.5", {3, 3, 3, 5}, 0.5f, {1, 1, 1}, "too few"},
      {"df negative", {3, 3, 3, 5}, -4, {1, 1, 1}, "too few"},
      {"df NaN", {3, 3, 3, 5}, nan, {1, 1, 1}, "too few"},
      {"df infinite", {3, 3, 3, 5}, inf, {1, 1, 1}, "too few"},
      {"zero voxel size",
       {3, 3, 3, 5},
       20,
       {1, 0, 1},
       "// ASP> Voxel sizes must be positive; no segmentation."},
      {"NaN voxel size",
       {3, 3, 3, 5},
       20,
       {nan, 1, 1},
       "// ASP> Voxel sizes must be positive; no segmentation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    const size_t nvox =
        size_t(std::max(c.dims[0], 0)) * std::max(c.dims[1], 0) * std::max(c.dims[2], 0);
    const size_t samples = nvox * std::max(c.dims[3], 0);
    std::vector<float> y(nvox + 1, 1.0f), sigma2(nvox + 1, 0.5f), res(samples + 1, 0.25f);
    std::vector<float> sizes(c.sizes, c.sizes + 3);
    int dims[4] = {c.dims[0], c.dims[1], c.dims[2], c.dims[3]};
    EXPECT_FALSE(kPlugin.segm(y.data(), 3, c.df, sigma2.data(), nullptr, sizes.data(), res.data(),
                              dims, 0, 0.05f));
    const std::vector<std::string> log = zrsim::logLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.logLine), std::string::npos) << log[0];
    EXPECT_EQ(log[0].rfind("// ASP> ", 0), 0u);
    // Nothing was touched.
    EXPECT_TRUE(std::all_of(sigma2.begin(), sigma2.end(), [](float s) { return s == 0.5f; }));
  }
}

TEST_F(AdaptiveSegmentation, LabelsPersistUnlessTheOtherTestFires) {
  // One step on a 3×1×1 grid with labels preset from "earlier steps": voxel 0 sits in a null
  // region (neither test fires), voxel 1 is strongly negative, voxel 2 strongly positive.
  // The step is told of 2000 voxels and df 100, where the fitted corrections hold.
  const int nt = 8;
  const float y[3] = {0.0f, -6.0f, 6.0f};
  std::vector<float> res(3 * nt);
  for (int i = 0; i < 3 * nt; ++i) res[i] = (i % 2 ? 1.0f : -1.0f) * (1 + 0.1f * (i % 5));
  const bool mask[3] = {true, true, true};
  const float si2[3] = {4, 4, 4};
  float s2[3], vred[3];
  kPlugin.ivar(res.data(), mask, 3, 1, 1, nt, s2);
  for (int v = 0; v < 3; ++v) vred[v] = s2[v] * si2[v];
  const float ratios[2] = {1, 1};
  float theta[3] = {y[0], y[1], y[2]}, b[3] = {4, 4, 4}, thetanew[3], s1[3];
  struct Case {
    int preset[3];
    int expected[3];
  };
  const Case cases[] = {
      {{1, 1, -1}, {1, -1, 1}}, {{-1, 0, 0}, {-1, -1, 1}}, {{0, 1, 1}, {0, -1, 1}}};
  for (const Case& c : cases) {
    int s[3] = {c.preset[0], c.preset[1], c.preset[2]};
    float bStep[3] = {b[0], b[1], b[2]};
    SegmentationStep step{.y = y,
                          .res = res.data(),
                          .si2 = si2,
                          .mask = mask,
                          .nx = 3,
                          .ny = 1,
                          .nz = 1,
                          .nt = nt,
                          .df = 100,
                          .lambda = 40,
                          .delta = 0,
                          .crit = 1,
                          .N = 2000,
                          .ratios = ratios,
                          .vred = vred,
                          .s2 = s2,
                          .theta = theta,
                          .b = bStep,
                          .thetanew = thetanew,
                          .s = s,
                          .s1 = s1};
    const int widths[3] = {3, 1, 1};
    kPlugin.segm3d(1.5f, widths, step);
    EXPECT_EQ(std::vector<int>(s, s + 3), std::vector<int>(c.expected, c.expected + 3));
    // The strongly different neighbours stay out of each other's estimates.
    EXPECT_EQ(thetanew[1], -6.0f);
    EXPECT_EQ(thetanew[2], 6.0f);
  }
}

TEST_F(AdaptiveSegmentation, StepIsTheSameOnAnyNumberOfThreads) {
  const Problem p = RandomProblem({7, 5, 4, 11}, 19, 2.0f);
  const size_t nvox = p.Voxels();
  std::vector<float> si2(nvox), s2(nvox), vred(nvox);
  std::unique_ptr<bool[]> mask(new bool[nvox]);
  for (size_t v = 0; v < nvox; ++v) {
    mask[v] = v % 7 != 3;
    si2[v] = 1 / p.sigma2[v];
  }
  kPlugin.ivar(p.res.data(), mask.get(), 7, 5, 4, 11, s2.data());
  for (size_t v = 0; v < nvox; ++v) vred[v] = s2[v] * si2[v];
  const float ratios[2] = {1, 1.5f};
  const std::vector<int> widths = kPlugin.getDLW(2.7f, ratios, 3);
  struct Outcome {
    std::vector<float> theta, b, s1;
    std::vector<int> s;
  };
  auto run = [&](int threads) {
    Outcome o{std::vector<float>(nvox), si2, std::vector<float>(nvox), std::vector<int>(nvox)};
    SegmentationStep step{.y = p.y.data(),
                          .res = p.res.data(),
                          .si2 = si2.data(),
                          .mask = mask.get(),
                          .nx = 7,
                          .ny = 5,
                          .nz = 4,
                          .nt = 11,
                          .df = 100,
                          .lambda = 17,
                          .delta = 0,
                          .crit = 1,
                          .N = 2000,
                          .ratios = ratios,
                          .vred = vred.data(),
                          .s2 = s2.data(),
                          .theta = p.y.data(),
                          .b = o.b.data(),
                          .thetanew = o.theta.data(),
                          .s = o.s.data(),
                          .s1 = o.s1.data(),
                          .threads = threads};
    kPlugin.segm3d(2.7f, widths.data(), step);
    return o;
  };
  const Outcome one = run(1);
  EXPECT_GT(std::count(one.s.begin(), one.s.end(), 1), 0);
  for (int threads : {2, 3, 8, 40, 0}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const Outcome many = run(threads);
    EXPECT_EQ(many.theta, one.theta);
    EXPECT_EQ(many.b, one.b);
    EXPECT_EQ(many.s1, one.s1);
    EXPECT_EQ(many.s, one.s);
  }
}

TEST_F(AdaptiveSegmentation, PiecewiseConstantMapKeepsItsBorders) {
  // Background 0; block A (+1) at x 3..11 and block B (−1) at x 12..20, both for y 3..20 and
  // every slice. The contrast noise has the variance the residual series imply. The grid is
  // large enough for the fitted test corrections (their x = N·Q/s2 well above 5 at the last
  // bandwidth); on a few hundred voxels they stop separating null from active voxels.
  const int nx = 24, ny = 24, nz = 6, nt = 40;
  Problem p;
  p.dims = {nx, ny, nz, nt};
  p.hmax = 2.5f;
  p.df = nt - 1;
  const size_t nvox = p.Voxels();
  std::mt19937 rng(2024);
  std::normal_distribution<float> gauss(0, 1);
  p.res.resize(nvox * nt);
  for (float& r : p.res) r = gauss(rng);
  std::vector<float> truth(nvox);
  p.y.resize(nvox);
  p.sigma2.resize(nvox);
  auto index = [&](int x, int y, int z) { return x + size_t(nx) * (y + size_t(ny) * z); };
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const size_t v = index(x, y, z);
        const bool inRows = y >= 3 && y <= 20;
        truth[v] = !inRows ? 0 : (x >= 3 && x <= 11) ? 1 : (x >= 12 && x <= 20) ? -1 : 0;
        float sum = 0, sumSquares = 0;
        for (int t = 0; t < nt; ++t) {
          sum += p.res[v * nt + t];
          sumSquares += p.res[v * nt + t] * p.res[v * nt + t];
        }
        p.sigma2[v] = 0.1f * (sumSquares / nt - (sum / nt) * (sum / nt));
        p.y[v] = truth[v] + std::sqrt(p.sigma2[v]) * gauss(rng);
      }
  const std::optional<SegmentationResult> r = p.Run();
  ASSERT_TRUE(r.has_value());

  // Location-weighted mean without the penalty at the same (last) bandwidth.
  const float h = r->lastBandwidth, h2 = h * h;
  const int radius = int(h);
  auto plainMean = [&](int x, int y, int z) {
    double S = 0, T = 0;
    for (int dz = -radius; dz <= radius; ++dz)
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          const int ux = x + dx, uy = y + dy, uz = z + dz;
          if (ux < 0 || ux >= nx || uy < 0 || uy >= ny || uz < 0 || uz >= nz) continue;
          const double d = (dx * dx + dy * dy + dz * dz) / double(h2);
          const double w = (d >= 1 ? 0 : d <= 0.5 ? 1 : 2 * (1 - d)) / p.sigma2[index(ux, uy, uz)];
          S += w;
          T += w * p.y[index(ux, uy, uz)];
        }
    return T / S;
  };

  double insideError = 0, rawInsideError = 0;
  int inside = 0;
  double borderError = 0, plainBorderError = 0;
  int border = 0;
  int blockVoxels = 0, blockLabelled = 0, nullVoxels = 0, nullLabelled = 0, wrongSign = 0;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const size_t v = index(x, y, z);
        if (y >= 5 && y <= 18 && ((x >= 5 && x <= 9) || (x >= 14 && x <= 18))) {
          insideError += std::fabs(r->theta[v] - truth[v]);
          rawInsideError += std::fabs(p.y[v] - truth[v]);
          ++inside;
        }
        if (y >= 5 && y <= 18 && (x == 11 || x == 12)) {
          borderError += std::fabs(r->theta[v] - truth[v]);
          plainBorderError += std::fabs(plainMean(x, y, z) - truth[v]);
          ++border;
        }
        if (truth[v] != 0) {
          ++blockVoxels;
          blockLabelled += r->s[v] == int(truth[v]);
          wrongSign += r->s[v] == -int(truth[v]);
        } else {
          ++nullVoxels;
          nullLabelled += r->s[v] != 0;
        }
      }
  insideError /= inside;
  rawInsideError /= inside;
  borderError /= border;
  plainBorderError /= border;
  std::cout << "piecewise-constant map " << nx << "x" << ny << "x" << nz << ", nt " << nt
            << ", last bandwidth " << h << ":\n  mean |error| inside blocks " << insideError
            << " (raw map " << rawInsideError << "), beside the A|B border " << borderError
            << " (location-weighted mean without penalty " << plainBorderError
            << ")\n  block voxels labelled " << blockLabelled << " of " << blockVoxels
            << " (wrong sign " << wrongSign << "), null voxels labelled " << nullLabelled << " of "
            << nullVoxels << "\n";
  EXPECT_LT(insideError, rawInsideError / 3);
  EXPECT_LT(borderError, 0.2);
  EXPECT_GT(plainBorderError, 0.5);
  EXPECT_GE(blockLabelled, 0.95 * blockVoxels);
  EXPECT_EQ(wrongSign, 0);
  EXPECT_LE(nullLabelled, 0.05 * nullVoxels);
}

}  // namespace
