// The perfusion computation on generated series: dM, T2s and the mean dM against values worked
// out independently in long double, the spline path against a natural cubic spline solved here,
// and the absolute CBF against the flow the difference signal was generated from.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ASLPerfusion.h"
#include "ASLRoutines.h"
#include "synth/asl.h"
#include "zrfiles/series.h"
#include "zrtest/support.h"

namespace {

using Real = long double;

struct Case {
  int nv, controlOdd, intType;
};

// A 16x16x6 series: background voxels (first value below 100), brain voxels with a baseline
// base + drift(t) and a control-minus-label difference dM per region (left and right half).
struct Generated {
  int pix = 16 * 16, ns = 6, nv;
  std::vector<std::vector<float>> volumes;
  std::vector<Real> dM;  // per voxel
  std::vector<float> base;
};

Real RegionDM(int v) {
  return (v % 16) < 8 ? 12.5L : 31.25L;
}

template <typename Drift>
Generated Generate(int nv, int controlOdd, Drift drift) {
  Generated g;
  g.nv = nv;
  const int nvox = g.pix * g.ns;
  g.volumes.assign(std::size_t(nv), std::vector<float>(std::size_t(nvox)));
  g.dM.assign(std::size_t(nvox), 0);
  g.base.assign(std::size_t(nvox), 0);
  for (int v = 0; v < nvox; ++v) {
    const bool brain = (v / 16) % 16 >= 2;  // two rows of background per slice
    g.base[std::size_t(v)] = brain ? 800.0f + float(v % 37) : 40.0f + float(v % 5);
    g.dM[std::size_t(v)] = brain ? RegionDM(v) : 0;
    for (int t = 0; t < nv; ++t) {
      const bool control = (t % 2) == 1 - controlOdd;
      const Real x = g.base[std::size_t(v)] + drift(t) + (control ? g.dM[std::size_t(v)] : 0);
      g.volumes[std::size_t(t)][std::size_t(v)] = float(x);
    }
  }
  return g;
}

asl::PerfusionResult Compute(const Generated& g, int controlOdd, int intType, bool psc = false) {
  std::vector<const float*> ptrs;
  for (const auto& v : g.volumes) ptrs.push_back(v.data());
  asl::PerfusionInput in;
  in.pix = g.pix;
  in.ns = g.ns;
  in.nv = g.nv;
  in.controlOdd = controlOdd;
  in.intType = intType;
  in.pscScaling = psc;
  return asl::ComputePerfusion(in, ptrs.data());
}

Real Mean(const Generated& g, int v) {
  Real sum = 0;
  for (int t = 0; t < g.nv; ++t) sum += g.volumes[std::size_t(t)][std::size_t(v)];
  return sum / g.nv;
}

TEST(AslPerfusion, LinearDriftIsRemovedByBothInterpolations) {
  const Case cases[] = {{20, 0, 1}, {20, 1, 1}, {20, 0, 2}, {20, 1, 2},
                        {81, 0, 1}, {81, 1, 1}, {81, 0, 2}, {81, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "nv " << c.nv << " ControlOdd " << c.controlOdd << " IntType " << c.intType);
    const auto drift = [](int t) { return Real(1.75L * t); };
    const Generated g = Generate(c.nv, c.controlOdd, drift);
    const asl::PerfusionResult r = Compute(g, c.controlOdd, c.intType);
    const int H = c.nv / 2, used = 2 * H - 2;
    ASSERT_EQ(r.H, H);
    ASSERT_EQ(r.Used(), used);
    for (int v = 0; v < g.pix * g.ns; v += 7) {
      const Real mu = Mean(g, v);
      EXPECT_NEAR(r.mean[std::size_t(v)], double(mu), 1e-3);
      EXPECT_EQ(r.brain[std::size_t(v)] != 0, g.volumes[0][std::size_t(v)] >= 100.0f);
      // Control and label meet at volume time k + 1 - c; their difference is dM, their sum
      // twice the baseline there plus dM.
      for (int k = 0; k < used; ++k) {
        const int kk = k == 0 ? 1 : (k == used - 1 ? used - 2 : k);
        const Real time = kk + 1 - c.controlOdd;
        const Real sum =
            2 * (g.base[std::size_t(v)] + drift(0) + 1.75L * time) + g.dM[std::size_t(v)] - 2 * mu;
        ASSERT_NEAR(r.D[std::size_t(v) * std::size_t(used) + std::size_t(k)],
                    double(g.dM[std::size_t(v)]), 2e-3)
            << "voxel " << v << " k " << k;
        ASSERT_NEAR(r.S[std::size_t(v) * std::size_t(used) + std::size_t(k)], double(sum), 4e-3)
            << "voxel " << v << " k " << k;
      }
      // The mean dM is dM itself, not (H-2)/(H-1) of it.
      EXPECT_NEAR(r.m[std::size_t(v)], double(g.dM[std::size_t(v)]), 1e-3);
      EXPECT_EQ(r.r[std::size_t(v)], r.m[std::size_t(v)]);
    }
  }
}

// Natural cubic spline through (2j, y[j]) on a uniform grid, evaluated at the midpoints, solved
// with the tridiagonal system for the second derivatives in long double.
std::vector<Real> SplineMidpoints(const std::vector<Real>& y) {
  const std::size_t n = y.size();
  std::vector<Real> m(n, 0), c(n, 0), d(n, 0);
  // h = 1 (midpoint values do not depend on the spacing): m[i-1] + 4 m[i] + m[i+1] =
  // 6 (y[i+1] - 2 y[i] + y[i-1]), m[0] = m[n-1] = 0.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const Real rhs = 6 * (y[i + 1] - 2 * y[i] + y[i - 1]);
    const Real denom = 4 - (i > 1 ? c[i - 1] : 0);
    c[i] = 1 / denom;
    d[i] = (rhs - (i > 1 ? d[i - 1] : 0)) / denom;
  }
  for (std::size_t i = n - 2; i >= 1; --i) {
    m[i] = d[i] - c[i] * m[i + 1];
    if (i == 1) break;
  }
  std::vector<Real> out(2 * n - 1);
  for (std::size_t i = 0; i < n; ++i) out[2 * i] = y[i];
  for (std::size_t i = 0; i + 1 < n; ++i)
    out[2 * i + 1] = (y[i] + y[i + 1]) / 2 - (m[i] + m[i + 1]) / 16;
  return out;
}

// The perfusion computation's spline: the same values as the tridiagonal solve above in long
// double and as the general routine on the 2 TR grid, for short and long series.
TEST(AslPerfusion, UniformSplineMidpointsMatchTheNaturalSpline) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-300.0f, 300.0f);
  for (const int n : {2, 3, 4, 5, 10, 40, 60}) {
    SCOPED_TRACE(testing::Message() << "n " << n);
    std::vector<float> y(static_cast<std::size_t>(n));
    for (float& x : y) x = value(rng);
    std::vector<float> out(std::size_t(2 * n - 1), -1.0f);
    asl::UniformSplineMidpoints spline(n);
    spline(y.data(), out.data());
    const std::vector<Real> expected = SplineMidpoints(std::vector<Real>(y.begin(), y.end()));
    const auto size = static_cast<std::size_t>(n);
    std::vector<float> grid(size), general(2 * size - 1), generalX(2 * size - 1);
    for (int j = 0; j < n; ++j) grid[std::size_t(j)] = 2.0f * float(j) * 3000.0f;
    asl::splininterp(grid.data(), y.data(), n, generalX.data(), general.data(), 2);
    for (int k = 0; k < 2 * n - 1; ++k) {
      ASSERT_NEAR(out[std::size_t(k)], double(expected[std::size_t(k)]), 1e-4) << "k " << k;
      ASSERT_NEAR(out[std::size_t(k)], general[std::size_t(k)], 2e-3) << "k " << k;
    }
    // The object serves series after series: a second one gives its own values.
    std::vector<float> z(y.rbegin(), y.rend()), again(out.size());
    spline(z.data(), again.data());
    const std::vector<Real> reversed = SplineMidpoints(std::vector<Real>(z.begin(), z.end()));
    for (int k = 0; k < 2 * n - 1; ++k)
      ASSERT_NEAR(again[std::size_t(k)], double(reversed[std::size_t(k)]), 1e-4) << "k " << k;
  }
  // One sample is its own series.
  asl::UniformSplineMidpoints single(1);
  const float y0 = 4.5f;
  float out0 = 0;
  single(&y0, &out0);
  EXPECT_EQ(out0, 4.5f);
}

TEST(AslPerfusion, CurvedDriftFollowsTheNaturalSpline) {
  for (const int c : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "ControlOdd " << c);
    const auto drift = [](int t) { return Real(40 * std::sin(0.21L * t)); };
    const Generated g = Generate(20, c, drift);
    const asl::PerfusionResult r = Compute(g, c, 2);
    const int H = 10, used = 18;
    for (int v = 0; v < g.pix * g.ns; v += 13) {
      const Real mu = Mean(g, v);
      std::vector<Real> A, B;
      for (int t = 0; t < 2 * H; ++t)
        ((t % 2 == 1 - c) ? A : B).push_back(Real(g.volumes[std::size_t(t)][std::size_t(v)]) - mu);
      const std::vector<Real> a = SplineMidpoints(A), b = SplineMidpoints(B);
      std::vector<Real> D(static_cast<std::size_t>(used));
      for (int k = 1; k <= used - 2; ++k)
        D[std::size_t(k)] = a[std::size_t(k)] - b[std::size_t(c == 0 ? k + 1 : k - 1)];
      D[0] = D[1];
      D[std::size_t(used - 1)] = D[std::size_t(used - 2)];
      Real mean = 0;
      for (int k = 0; k < used; ++k) {
        mean += D[std::size_t(k)];
        ASSERT_NEAR(r.D[std::size_t(v) * std::size_t(used) + std::size_t(k)],
                    double(D[std::size_t(k)]), 5e-3)
            << "voxel " << v << " k " << k;
      }
      EXPECT_NEAR(r.m[std::size_t(v)], double(mean / used), 5e-3);
    }
  }
}

TEST(AslPerfusion, PercentScalingAndSwappedLabels) {
  const auto flat = [](int) { return Real(0); };
  const Generated g = Generate(20, 1, flat);
  const asl::PerfusionResult right = Compute(g, 1, 1, true);
  EXPECT_FALSE(right.noPositiveMean);
  Real largest = 0;
  for (int v = 0; v < g.pix * g.ns; ++v) largest = std::max(largest, g.dM[std::size_t(v)]);
  for (int v = 0; v < g.pix * g.ns; v += 5)
    EXPECT_NEAR(right.r[std::size_t(v)], double(100 * g.dM[std::size_t(v)] / largest), 1e-3);
  // The wrong "ControlOdd": every mean dM is negative, the values stay finite and unscaled.
  const asl::PerfusionResult swapped = Compute(g, 0, 1, true);
  EXPECT_TRUE(swapped.noPositiveMean);
  for (int v = 0; v < g.pix * g.ns; ++v) {
    ASSERT_TRUE(std::isfinite(swapped.r[std::size_t(v)]));
    ASSERT_EQ(swapped.r[std::size_t(v)], swapped.m[std::size_t(v)]);
  }
  EXPECT_NEAR(swapped.m[16 * 5], -double(g.dM[16 * 5]), 1e-3);
}

// A result reused from an earlier, larger run with the other outcome of the scaling holds
// exactly what a fresh one holds.
TEST(AslPerfusion, AReusedResultHoldsNothingOfTheEarlierRun) {
  const auto drift = [](int t) { return Real(0.5L * t); };
  const Generated large = Generate(81, 0, drift), small = Generate(20, 1, drift);
  std::vector<const float*> ptrs;
  for (const auto& v : large.volumes) ptrs.push_back(v.data());
  asl::PerfusionInput in;
  in.pix = large.pix;
  in.ns = large.ns;
  in.nv = large.nv;
  in.controlOdd = 1;  // swapped labels: no positive mean dM
  in.intType = 2;
  in.pscScaling = true;
  asl::PerfusionResult reused;
  asl::ComputePerfusion(in, ptrs.data(), reused);
  ASSERT_TRUE(reused.noPositiveMean);
  ptrs.clear();
  for (const auto& v : small.volumes) ptrs.push_back(v.data());
  in.nv = small.nv;
  asl::ComputePerfusion(in, ptrs.data(), reused);
  const asl::PerfusionResult fresh = Compute(small, 1, 2, true);
  EXPECT_FALSE(reused.noPositiveMean);
  EXPECT_EQ(reused.H, fresh.H);
  EXPECT_EQ(reused.mean, fresh.mean);
  EXPECT_EQ(reused.brain, fresh.brain);
  EXPECT_EQ(reused.S, fresh.S);
  EXPECT_EQ(reused.D, fresh.D);
  EXPECT_EQ(reused.m, fresh.m);
  EXPECT_EQ(reused.r, fresh.r);
}

TEST(AslPerfusion, SliceTimes) {
  asl::QuantificationSettings q;
  q.TR = 3000;
  q.TI1 = 700;
  q.TI2 = 1400;
  EXPECT_DOUBLE_EQ(asl::SliceInversionTime(q, 0, 6), 1400);
  EXPECT_DOUBLE_EQ(asl::SliceInversionTime(q, 3, 6), 1400 + 3 * 1600.0 / 6);
  // ws = TI2 + ((s + 1) (TR - TI1 - TI2) / ns) / 2
  EXPECT_DOUBLE_EQ(asl::SliceDelay(q, 0, 6), 1400 + 900.0 / 6 / 2);
  EXPECT_DOUBLE_EQ(asl::SliceDelay(q, 5, 6), 1400 + 900.0 / 2);
}

// The generator's files read back and run through the computation give back the flows it was
// told, for both labelling schemes and both orders.
TEST(AslPerfusion, GeneratedSeriesGiveBackTheirFlow) {
  zrtest::TempDir dir("asl_generated");
  const struct {
    bool casl;
    int controlOdd, intType;
  } cases[] = {{false, 1, 1}, {true, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.casl ? "CASL" : "PASL") << " ControlOdd " << c.controlOdd);
    zr::synth::AslSettings s;
    s.casl = c.casl;
    s.controlOdd = c.controlOdd;
    s.volumes = 30;
    const std::string out = (dir.path() / "asl.fmr").string();
    zr::synth::WriteAsl(s, out);
    zrfiles::SliceSeries asl, cal;
    std::string error;
    ASSERT_TRUE(zrfiles::readSeries(out, zrfiles::SeriesKind::Fmr, asl, error)) << error;
    ASSERT_TRUE(zrfiles::readSeries((dir.path() / "asl_cal.fmr").string(), zrfiles::SeriesKind::Fmr,
                                    cal, error))
        << error;
    ASSERT_TRUE(asl.floatData);
    ASSERT_EQ(cal.slices, asl.slices + 2);
    std::vector<const float*> ptrs;
    for (const auto& v : asl.floats) ptrs.push_back(v.data());
    asl::PerfusionInput in;
    in.pix = asl.dimX * asl.dimY;
    in.ns = asl.slices;
    in.nv = asl.volumes;
    in.controlOdd = c.controlOdd;
    in.intType = c.intType;
    const asl::PerfusionResult r = asl::ComputePerfusion(in, ptrs.data());
    const std::size_t nvox = std::size_t(in.pix) * std::size_t(in.ns);
    std::vector<double> calMean(nvox);
    for (std::size_t v = 0; v < nvox; ++v)
      calMean[v] = cal.floats[0][std::size_t(in.pix) + v];  // one extra slice at each end
    asl::QuantificationSettings q;
    q.TR = s.tr;
    q.TE = s.te;
    q.TI1 = s.ti1;
    q.TI2 = s.ti2;
    q.alpha = s.alpha;
    q.lambda = s.lambda;
    q.T2s = s.t2s;
    q.T1A = s.t1a;
    q.pasl = !c.casl;
    q.casl = c.casl;
    const std::vector<double> flow = asl::AbsoluteCBF(r.m, calMean, in.pix, in.ns, q);
    for (std::size_t v = 0; v < nvox; ++v) {
      const bool brain = (v / 16) % 16 >= 2;
      const double expected = brain ? s.flows[(v % 16) < 8 ? 0 : 1] : 0.0;
      ASSERT_NEAR(flow[v], expected, 0.01 * std::max(1.0, expected)) << "voxel " << v;
    }
  }
}

}  // namespace
