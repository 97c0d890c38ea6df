// The whole segmentation: against a plain second implementation of the method's formulas in
// long double on small random grids, the runs without steps, masked and invalid voxels, the
// refusals, label persistence, and the behaviour on a piecewise-constant map with known residual
// series. Host-free: the log lines go to a recording report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "AdaptiveSegmentation.h"
#include "zr/report.h"

namespace {

using asp::SegmentationResult;
using LD = long double;

// One segmentation problem.
struct Problem {
  std::array<int, 4> dims{};
  std::array<float, 3> sizes = {1, 1, 1};
  std::vector<float> y, sigma2, res;
  std::unique_ptr<bool[]> mask;  // null: no mask passed
  float hmax = 3, df = 20, delta = 0, alpha = 0.05f;

  size_t Voxels() const { return size_t(dims[0]) * dims[1] * dims[2]; }
  asp::MapSeries Series() const {
    return {.grid = {dims[0], dims[1], dims[2]},
            .nt = dims[3],
            .y = y,
            .variance = sigma2,
            .residuals = res,
            .mask = mask.get(),
            .voxelSizes = sizes};
  }
  Problem Copy() const {
    Problem c;
    c.dims = dims;
    c.sizes = sizes;
    c.y = y;
    c.sigma2 = sigma2;
    c.res = res;
    if (mask) {
      c.mask.reset(new bool[Voxels()]);
      std::copy(mask.get(), mask.get() + Voxels(), c.mask.get());
    }
    c.hmax = hmax, c.df = df, c.delta = delta, c.alpha = alpha;
    return c;
  }
  bool SameInput(const Problem& o) const {
    const auto bits = [](const std::vector<float>& a, const std::vector<float>& b) {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
    };
    return bits(y, o.y) && bits(sigma2, o.sigma2) && bits(res, o.res) &&
           (!mask || std::equal(mask.get(), mask.get() + Voxels(), o.mask.get()));
  }
  std::optional<SegmentationResult> Run(zr::Report& report) const {
    return asp::segm(Series(), {.hmax = hmax, .df = df, .delta = delta, .alpha = alpha}, report);
  }
};

// The method written plainly from its formulas, in long double: the triangular-plateau kernel,
// the variance reduction of its window and the bandwidth reaching each step's target (by
// bisection to full precision), the adaptation penalty, the smoothed residual series and the
// fitted test. Every voxel enumerates its own neighbourhood. No routine of the code under test
// is used.
LD Kernel(LD d) {
  return d >= 1 ? 0 : d <= 0.5L ? 1 : 2 * (1 - d);
}

// Squared normalised distance of an offset, or a value ≥ 1 outside the kernel.
LD Distance(int dx, int dy, int dz, const LD ratios[2], LD h) {
  const LD ey = dy * ratios[0], ez = dz * ratios[1];
  return (LD(dx) * dx + ey * ey + ez * ez) / (h * h);
}

LD VarianceReduction(LD h, const LD ratios[2]) {
  const int rx = int(h), ry = int(h / ratios[0]), rz = int(h / ratios[1]);
  LD sum = 0, sumSquares = 0;
  for (int dz = -rz; dz <= rz; ++dz)
    for (int dy = -ry; dy <= ry; ++dy)
      for (int dx = -rx; dx <= rx; ++dx) {
        const LD w = Kernel(Distance(dx, dy, dz, ratios, h));
        sum += w;
        sumSquares += w * w;
      }
  return sumSquares > 0 ? sum * sum / sumSquares : 0;
}

// The reduction grows with h: bisection between a bandwidth below the target and one above.
LD Bandwidth(LD target, const LD ratios[2]) {
  LD low = 1, high = 1;
  while (VarianceReduction(low, ratios) >= target) low /= 2;
  while (VarianceReduction(high, ratios) < target) high *= 2;
  for (int i = 0; i < 80; ++i) {
    const LD mid = (low + high) / 2;
    (VarianceReduction(mid, ratios) < target ? low : high) = mid;
  }
  return (low + high) / 2;
}

// The fitted critical value and test corrections, from the same published coefficients.
LD CriticalValue(LD df, LD n, int k, LD alpha) {
  const LD r = 1 / df, A = std::log(n) * r, la = std::log(alpha), lk = std::log(LD(k));
  return 1.0105242L + 3.2036996L * r + 0.5442412L * A - 0.0002686L * la + 0.0009396L * lk -
         1.7976621L * r * std::log(df) - 0.7856579L * r * la;
}
std::array<LD, 2> TestCorrections(LD df, LD x) {
  const LD r = 1 / (df - 1), q = std::pow(df, 0.25L), L = std::log(df + 10), u = std::log(x);
  const LD g1 = std::pow(u, 0.01L), g2 = std::pow(u, 1.85L), E = std::pow(x + 8, -0.2L);
  const LD a = -77.54959L - 12.10474L * r + 0.02996616L * q - 0.03428621L * L - 0.003702433L * u +
               2.354546L * g1 + 0.0001055396L * g2 - 4.086823L / (g2 + df) +
               75.27587L * df / (g1 + df) - 1.180929e-05L * df / g1 + 92.21818L / (g1 + df) -
               0.02438421L * df / (g2 + df) + 6.206907e-05L * df / g2;
  const LD b = 1287.47L - 26.57702L * r - 0.1229952L * q + 0.1483752L * L + 0.01909285L * u -
               22.86336L * g1 - 0.000368511L * g2 + 2.490921L / (g2 + df) -
               1265.445L * df / (g1 + df) + 5.276941e-05L * df / g1 - 1255.524L / (g1 + df) -
               0.1510486L * df / (g2 + df) - 0.0007066693L * df / g2 - 0.2079471L * E -
               0.005203836L * E * q;
  return {a, b};
}

struct PlainResult {
  std::vector<LD> theta;
  std::vector<int> s;
  // Per voxel, the smallest distance of a test statistic from its critical value over all
  // steps: where it is tiny, rounding may decide the label either way.
  std::vector<LD> margin;
  int steps = 0;
};

PlainResult PlainSegm(const Problem& p) {
  const int nx = p.dims[0], ny = p.dims[1], nz = p.dims[2], nt = p.dims[3];
  const size_t nvox = p.Voxels();
  const LD df = p.df;
  const LD lambda = std::exp(8.4L * std::log(std::log(df)) - 3.17L * std::log(df) + 2.6L) + 16;
  std::vector<char> mask(nvox);
  std::vector<LD> si2(nvox), b(nvox), s2(nvox);
  LD N = 0;
  for (size_t v = 0; v < nvox; ++v) {
    const LD var = p.sigma2[v];
    mask[v] = (!p.mask || p.mask[v]) && std::isfinite(var) && var > 0 && var < 1e16L;
    si2[v] = 1 / var;
    b[v] = si2[v];
    LD sum = 0, sumSquares = 0;
    for (int t = 0; t < nt; ++t) {
      sum += p.res[v * nt + t];
      sumSquares += LD(p.res[v * nt + t]) * p.res[v * nt + t];
    }
    s2[v] = sumSquares / nt - (sum / nt) * (sum / nt);
    N += mask[v];
  }
  PlainResult out{std::vector<LD>(p.y.begin(), p.y.end()), std::vector<int>(nvox, 0),
                  std::vector<LD>(nvox, std::numeric_limits<LD>::infinity())};
  const LD w0 = p.sizes[0];
  const LD ratios[2] = {p.sizes[1] / w0, p.sizes[2] / w0};
  const LD hStar =
      (p.hmax == 0 ? 5 : p.hmax) * LD(std::min({p.sizes[0], p.sizes[1], p.sizes[2]})) / w0;
  const LD reduction = VarianceReduction(hStar, ratios);
  const int K = reduction >= 1.25L ? int(std::floor(std::log(reduction) / std::log(1.25L))) : 0;
  out.steps = K;
  if (K == 0) return out;
  const LD crit = CriticalValue(df, N, K, p.alpha);
  std::vector<LD> R(nt), next(nvox);
  for (int step = 0; step < K; ++step) {
    const LD h = Bandwidth(std::pow(1.25L, step + 1), ratios);
    const int rx = int(h), ry = int(h / ratios[0]), rz = int(h / ratios[1]);
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          const size_t v = x + size_t(nx) * (y + size_t(ny) * z);
          if (!mask[v]) {
            next[v] = 0;
            continue;
          }
          std::fill(R.begin(), R.end(), 0.0L);
          LD S = 0, T = 0;
          for (int dz = -rz; dz <= rz; ++dz)
            for (int dy = -ry; dy <= ry; ++dy)
              for (int dx = -rx; dx <= rx; ++dx) {
                const int ux = x + dx, uy = y + dy, uz = z + dz;
                if (ux < 0 || ux >= nx || uy < 0 || uy >= ny || uz < 0 || uz >= nz) continue;
                const size_t u = ux + size_t(nx) * (uy + size_t(ny) * uz);
                LD w = Kernel(Distance(dx, dy, dz, ratios, h));
                if (!mask[u] || w == 0) continue;
                const LD diff = out.theta[v] - out.theta[u];
                const LD P = diff * diff * b[v] / lambda;
                if (P > 1) continue;
                if (P > 0.25L) w *= 1 - 4 * (P - 0.25L) / 3;
                w *= si2[u];
                S += w;
                T += w * p.y[u];
                for (int t = 0; t < nt; ++t) R[t] += w * p.res[u * nt + t];
              }
          LD sum = 0, sumSquares = 0;
          for (int t = 0; t < nt; ++t) {
            sum += R[t] / S;
            sumSquares += (R[t] / S) * (R[t] / S);
          }
          const LD Q = sumSquares / nt - (sum / nt) * (sum / nt);
          const LD estimate = T / S;
          next[v] = estimate;
          b[v] = s2[v] / Q * si2[v];
          const std::array<LD, 2> ab = TestCorrections(df, Q / s2[v] * N);
          const LD sd = std::sqrt(Q / (s2[v] * si2[v]));
          const LD low = (estimate + p.delta) * ab[0] / sd + ab[1];
          const LD high = (estimate - p.delta) * ab[0] / sd - ab[1];
          // Where the fitted corrections are undefined (a reduction x below 1 on small grids)
          // neither test fires, in any precision.
          if (!std::isnan(low) || !std::isnan(high))
            out.margin[v] =
                std::min({out.margin[v], std::fabs(low + crit), std::fabs(high - crit)});
          if (low < -crit)
            out.s[v] = -1;
          else if (high > crit)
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

// Estimates agree to this share of their scale (measured: at most 1.4e-6) and labels wherever
// no statistic came closer than kLabelMargin to its critical value (the single-precision
// corrections cancel terms near 1e3: their error is near 1e-4): the single-precision method
// against the long-double formulas, with the bandwidth search's own tolerance of 1e-4 in the
// variance reduction.
constexpr double kEstimateTolerance = 2e-5;
constexpr double kLabelMargin = 1e-3;

class AdaptiveSegmentation : public testing::Test {
 protected:
  zr::RecordingReport report;

  std::vector<std::string> ProgressLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : report.lines())
      if (line.size() > 2 && line.compare(line.size() - 2, 2, " %") == 0) lines.push_back(line);
    return lines;
  }
  // Returns the labels compared.
  static int ExpectSameAsPlain(const SegmentationResult& ours, const PlainResult& plain) {
    EXPECT_EQ(ours.theta.size(), plain.theta.size());
    if (ours.theta.size() != plain.theta.size()) return 0;
    int compared = 0;
    double largest = 0;
    for (size_t v = 0; v < plain.theta.size(); ++v) {
      if (plain.margin[v] > kLabelMargin) {
        EXPECT_EQ(ours.s[v], plain.s[v]) << "label of voxel " << v;
        ++compared;
      }
      const double scale = std::max(1.0L, std::fabs(plain.theta[v]));
      largest = std::max(largest, double(std::fabs(ours.theta[v] - plain.theta[v]) / scale));
      EXPECT_NEAR(ours.theta[v], double(plain.theta[v]), kEstimateTolerance * scale)
          << "estimate of voxel " << v;
    }
    std::cout << "largest relative difference of an estimate: " << largest << ", labels compared "
              << compared << " of " << plain.theta.size() << "\n";
    return compared;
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
  int labelled = 0, compared = 0, voxels = 0;
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "grid " << c.dims[0] << "x" << c.dims[1] << "x" << c.dims[2]
                                    << ", nt " << c.dims[3] << ", hmax " << c.hmax);
    Problem p = RandomProblem(c.dims, seed++, 2.0f);
    std::copy(c.sizes, c.sizes + 3, p.sizes.begin());
    p.hmax = c.hmax;
    p.delta = c.delta;
    if (c.withMask) {
      p.mask.reset(new bool[p.Voxels()]);
      for (size_t v = 0; v < p.Voxels(); ++v) p.mask[v] = v % 5 != 0;
      p.sigma2[p.Voxels() / 2] = 1e20f;
    }
    const Problem before = p.Copy();
    const std::optional<SegmentationResult> ours = p.Run(report);
    ASSERT_TRUE(ours.has_value());
    const PlainResult plain = PlainSegm(p);
    EXPECT_GT(plain.steps, 0);
    EXPECT_EQ(int(ProgressLines().size()), plain.steps);
    compared += ExpectSameAsPlain(*ours, plain);
    voxels += int(p.Voxels());
    EXPECT_EQ(ours->y, p.y);
    EXPECT_TRUE(p.SameInput(before)) << "the segmentation wrote into its input";
    labelled += int(std::count_if(plain.s.begin(), plain.s.end(), [](int s) { return s != 0; }));
    report.clear();
  }
  // The comparison means little unless the test fires somewhere and the labels of nearly
  // every voxel are compared.
  EXPECT_GT(labelled, 50);
  EXPECT_GE(compared, voxels * 9 / 10);
}

TEST_F(AdaptiveSegmentation, StepCountAndProgressLines) {
  Problem p = RandomProblem({5, 5, 5, 8}, 3, 1.0f);
  p.hmax = 2;  // (Σw)²/Σw² = 529/21 on equal voxels: 14 steps
  ASSERT_TRUE(p.Run(report).has_value());
  const std::vector<float> shares = asp::cumsumdivsum(14);
  std::vector<std::string> expected;
  for (float share : shares) {
    char line[64];
    std::snprintf(line, sizeof line, "// ASP> %1.1f %%", 100 * share);
    expected.push_back(line);
  }
  EXPECT_EQ(ProgressLines(), expected);
  EXPECT_EQ(expected.back(), "// ASP> 100.0 %");

  // hmax 0 is taken as 5.
  report.clear();
  p.hmax = 0;
  const std::optional<SegmentationResult> zero = p.Run(report);
  const size_t zeroSteps = ProgressLines().size();
  report.clear();
  p.hmax = 5;
  const std::optional<SegmentationResult> five = p.Run(report);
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
    report.clear();
    p.hmax = hmax;
    const std::optional<SegmentationResult> r = p.Run(report);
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
  const std::optional<SegmentationResult> reference = p.Run(report);
  ASSERT_TRUE(reference.has_value());
  EXPECT_FALSE(reference->mask[dropped]);
  EXPECT_EQ(reference->theta[dropped], 0);
  EXPECT_EQ(reference->s[dropped], 0);
  ExpectSameAsPlain(*reference, PlainSegm(p));

  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    0.0f, -0.5f}) {
    SCOPED_TRACE(testing::Message() << "sigma2 " << bad);
    p.sigma2[dropped] = bad;
    const std::optional<SegmentationResult> r = p.Run(report);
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
    report.clear();
    const size_t nvox =
        size_t(std::max(c.dims[0], 0)) * std::max(c.dims[1], 0) * std::max(c.dims[2], 0);
    const size_t samples = nvox * std::max(c.dims[3], 0);
    std::vector<float> y(nvox + 1, 1.0f), sigma2(nvox + 1, 0.5f), res(samples + 1, 0.25f);
    const asp::MapSeries series{.grid = {c.dims[0], c.dims[1], c.dims[2]},
                                .nt = c.dims[3],
                                .y = y,
                                .variance = sigma2,
                                .residuals = res,
                                .voxelSizes = {c.sizes[0], c.sizes[1], c.sizes[2]}};
    EXPECT_FALSE(asp::segm(series, {.hmax = 3, .df = c.df, .delta = 0, .alpha = 0.05f}, report));
    const std::vector<std::string> log = report.lines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.logLine), std::string::npos) << log[0];
    EXPECT_EQ(log[0].rfind("// ASP> ", 0), 0u);
    // Nothing was touched.
    EXPECT_TRUE(std::all_of(sigma2.begin(), sigma2.end(), [](float s) { return s == 0.5f; }));
  }
}

// A plan for single steps, made by hand: the given mask and 1/σ², the raw variances of the
// residual series, and the constants of the test.
asp::Plan HandPlan(const asp::MapSeries& data, const bool* mask, std::vector<float> si2, float df,
                   float lambda, float crit, float N, std::array<float, 2> ratios, int threads) {
  asp::Plan plan;
  plan.grid = data.grid;
  plan.nt = data.nt;
  plan.df = df;
  plan.lambda = lambda;
  plan.delta = 0;
  plan.crit = crit;
  plan.N = N;
  plan.ratios = ratios;
  plan.threads = threads;
  const std::int64_t nvox = data.grid.voxels();
  plan.mask.reset(new bool[nvox]);
  std::copy(mask, mask + nvox, plan.mask.get());
  plan.si2 = std::move(si2);
  plan.s2.resize(nvox);
  asp::ivar(data.residuals.data(), mask, data.grid.nx, data.grid.ny, data.grid.nz, data.nt,
            plan.s2.data());
  plan.vred.resize(nvox);
  for (std::int64_t v = 0; v < nvox; ++v) plan.vred[v] = plan.s2[v] * plan.si2[v];
  return plan;
}

TEST_F(AdaptiveSegmentation, LabelsPersistUnlessTheOtherTestFires) {
  // One step on a 3×1×1 grid with labels preset from "earlier steps": voxel 0 sits in a null
  // region (neither test fires), voxel 1 is strongly negative, voxel 2 strongly positive.
  // The step is told of 2000 voxels and df 100, where the fitted corrections hold.
  const int nt = 8;
  const std::vector<float> y = {0.0f, -6.0f, 6.0f}, variance(3, 0.25f);
  std::vector<float> res(3 * nt);
  for (int i = 0; i < 3 * nt; ++i) res[i] = (i % 2 ? 1.0f : -1.0f) * (1 + 0.1f * (i % 5));
  const bool mask[3] = {true, true, true};
  const asp::MapSeries data{
      .grid = {3, 1, 1}, .nt = nt, .y = y, .variance = variance, .residuals = res, .mask = mask};
  const asp::Plan plan = HandPlan(data, mask, {4, 4, 4}, 100, 40, 1, 2000, {1, 1}, 0);
  struct Case {
    int preset[3];
    int expected[3];
  };
  const Case cases[] = {
      {{1, 1, -1}, {1, -1, 1}}, {{-1, 0, 0}, {-1, -1, 1}}, {{0, 1, 1}, {0, -1, 1}}};
  for (const Case& c : cases) {
    asp::StepState previous = asp::initialState(plan, data);
    previous.s.assign(c.preset, c.preset + 3);
    const asp::StepState before = previous;
    const int widths[3] = {3, 1, 1};
    const asp::StepState next = asp::segm3d(1.5f, widths, plan, data, previous);
    EXPECT_EQ(next.s, std::vector<int>(c.expected, c.expected + 3));
    // The strongly different neighbours stay out of each other's estimates.
    EXPECT_EQ(next.theta[1], -6.0f);
    EXPECT_EQ(next.theta[2], 6.0f);
    // The step hands back a new state and leaves the one it started from.
    EXPECT_EQ(previous.s, before.s);
    EXPECT_EQ(previous.theta, before.theta);
    EXPECT_EQ(previous.b, before.b);
  }
}

TEST_F(AdaptiveSegmentation, StepIsTheSameOnAnyNumberOfThreads) {
  const Problem p = RandomProblem({7, 5, 4, 11}, 19, 2.0f);
  const size_t nvox = p.Voxels();
  std::vector<float> si2(nvox);
  std::unique_ptr<bool[]> mask(new bool[nvox]);
  for (size_t v = 0; v < nvox; ++v) {
    mask[v] = v % 7 != 3;
    si2[v] = 1 / p.sigma2[v];
  }
  const asp::MapSeries data = p.Series();
  const std::array<float, 2> ratios = {1, 1.5f};
  const std::vector<int> widths = asp::getDLW(2.7f, ratios.data(), 3);
  auto run = [&](int threads) {
    const asp::Plan plan = HandPlan(data, mask.get(), si2, 100, 17, 1, 2000, ratios, threads);
    return asp::segm3d(2.7f, widths.data(), plan, data, asp::initialState(plan, data));
  };
  const asp::StepState one = run(1);
  EXPECT_GT(std::count(one.s.begin(), one.s.end(), 1), 0);
  for (int threads : {2, 3, 8, 40, 0}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const asp::StepState many = run(threads);
    EXPECT_EQ(many.theta, one.theta);
    EXPECT_EQ(many.b, one.b);
    EXPECT_EQ(many.s1, one.s1);
    EXPECT_EQ(many.s, one.s);
  }
}

TEST_F(AdaptiveSegmentation, ArraysShorterThanTheGridAreRefused) {
  Problem p = RandomProblem({4, 3, 2, 5}, 23, 1.0f);
  ASSERT_TRUE(p.Run(report).has_value());
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    Problem shorter = p.Copy();
    std::vector<float>& cut = which == 0 ? shorter.y : which == 1 ? shorter.sigma2 : shorter.res;
    cut.pop_back();
    EXPECT_THROW(shorter.Run(report), std::invalid_argument);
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
  const std::optional<SegmentationResult> r = p.Run(report);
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
