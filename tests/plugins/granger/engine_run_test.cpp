// The engine's computing steps in process: raw maps at every voxel against an independent
// long-double computation (detrending, lag sums per segment averaged over the intervals,
// direct full and restricted solves, the log-ratios), the surrogate maps with the index draws
// replayed, reproducible surrogates, and the codes and texts of bad runs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "GCMComputer.h"
#include "vemra_reference.h"
#include "vtc_fixture.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zr/seed_clock.h"
#include "zrfiles/container.h"
#include "zrsim/host.h"

namespace {

using LD = long double;
using vemra_test::Dense;

// ---- Fixture data --------------------------------------------------------------------------

void SetBox(gcm::GCM_Pars& pars, const zrtest::VtcLayout& l) {
  // SetBox copies the fixture's box (x, y and z start and end, in that order of l.box), its
  // resolution and its volume count into the run parameters, so the engine reads the same grid the
  // fixture wrote.
  pars.XStart = l.box[0], pars.XEnd = l.box[1], pars.YStart = l.box[2], pars.YEnd = l.box[3];
  pars.ZStart = l.box[4], pars.ZEnd = l.box[5];
  pars.resolution = l.resolution;
  pars.nVolsMax = l.volumes;
}

// ---- The independent computation -------------------------------------------------------------

std::vector<LD> Detrended(const std::vector<LD>& v) {
  // Removes the least-squares line: first the mean, then the slope about the centre time (n - 1) /
  // 2, which keeps the slope independent of the mean. Example: v = {1, 3, 5} gives mean 3, centre
  // 1, sxy = 4, sxx = 2, slope 2, and residuals {0, 0, 0}.
  const int n = int(v.size());
  LD mean = 0, centre = LD(n - 1) / 2, sxy = 0, sxx = 0;
  for (LD x : v) mean += x;
  mean /= n;
  for (int t = 0; t < n; ++t) {
    sxy += (t - centre) * (v[t] - mean);
    sxx += (t - centre) * (t - centre);
  }
  // sxx is zero only for a single point, where the slope stays 0 and only the mean is removed.
  const LD slope = sxx > 0 ? sxy / sxx : 0;
  std::vector<LD> r(n);
  for (int t = 0; t < n; ++t) r[t] = v[t] - mean - slope * (t - centre);
  return r;
}

// Lag statistics of two series, summed over segments and then averaged.
struct LagStats {
  // p is the autoregression order. beta holds the lag-0..p cross products of the two series, gamma
  // the products between two lagged copies; both are 2 x 2 over the series pair.
  int p;
  std::vector<Dense> beta;                     // 0..p, 2 x 2
  std::map<std::pair<int, int>, Dense> gamma;  // (i, j), 1 <= j <= i <= p
  // Counts the calls to add. sigma divides every accumulated sum by it, so a course split into
  // intervals gives the mean of the per-segment statistics.
  int segments = 0;

  // Only the pairs with j <= i are stored. g() serves the other half by swapping both the lags and
  // the series.
  explicit LagStats(int p) : p(p), beta(p + 1, Dense(2, 2)) {
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= i; ++j) gamma[{i, j}] = Dense(2, 2);
  }
  // Each segment is detrended on its own before any sums are taken. x and y must have the same
  // length, because n is taken from x.
  void add(const std::vector<LD>& x, const std::vector<LD>& y) {
    const std::vector<LD> z[2] = {Detrended(x), Detrended(y)};
    const int n = int(x.size());
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        // beta[k](a, b) = (1/n) sum over t >= k of z_a[t] z_b[t - k]. The divisor is n, not n - k:
        // for n = 3 and k = 1 the two products are divided by 3.
        for (int k = 0; k <= p; ++k) {
          LD s = 0;
          for (int t = k; t < n; ++t) s += z[a][t] * z[b][t - k];
          beta[k](a, b) += s / n;
        }
        // gamma(i, j)(a, b) sums z_a[t - i] z_b[t - j] from t = i, the larger lag, so every pair
        // uses the n - i rows that have all p lags defined for lag i.
        for (auto& [ij, g] : gamma) {
          LD s = 0;
          for (int t = ij.first; t < n; ++t) s += z[a][t - ij.first] * z[b][t - ij.second];
          g(a, b) += s / n;
        }
      }
    ++segments;
  }
  // For i < j, gamma(j, i)(b, a) has the same product z_a[t - i] z_b[t - j], summed from t = j,
  // the larger lag, as gamma requires.
  LD g(int i, int j, int a, int b) const {
    return i >= j ? gamma.at({i, j})(a, b) : gamma.at({j, i})(b, a);
  }
  // Residual covariance of the VAR fit of the series in `idx`, by a direct solve.
  Dense sigma(const std::vector<int>& idx) const {
    // Here n counts the series in idx (1 or 2), not time points.
    const int n = int(idx.size());
    Dense G(n * p, n * p), B(n, n * p), b0(n, n);
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        b0(a, b) = beta[0](idx[a], idx[b]) / segments;
        for (int i = 1; i <= p; ++i) {
          B(a, (i - 1) * n + b) = beta[i](idx[a], idx[b]) / segments;
          for (int j = 1; j <= p; ++j)
            G((i - 1) * n + a, (j - 1) * n + b) = g(i, j, idx[a], idx[b]) / segments;
        }
      }
    // The residual covariance is the Schur complement of the lag block G, so no coefficient matrix
    // is formed.
    return vemra_test::sub(
        b0, vemra_test::mul(vemra_test::mul(B, vemra_test::inverse(G)), vemra_test::transpose(B)));
  }
  // F(x -> y), F(y -> x), F(x . y).
  std::array<LD, 3> measures() const {
    // sigma({0}) fits x on its own lags only, so rx(0, 0) is x's restricted residual variance.
    // full(1, 1) is y's residual variance when x's lags are added.
    const Dense full = sigma({0, 1}), rx = sigma({0}), ry = sigma({1});
    return {std::log(ry(0, 0) / full(1, 1)), std::log(rx(0, 0) / full(0, 0)),
            std::log(full(0, 0) * full(1, 1) / vemra_test::determinant(full))};
  }
};

// Intervals are 1-based and inclusive: {2, 18} takes elements 1..17, 17 values.
std::vector<LD> Segment(const std::vector<LD>& v, const gcm::GCM_intv& i) {
  return std::vector<LD>(v.begin() + (i.first - 1), v.begin() + i.last);
}

// Each test resets the simulated host and opens host access first. If access fails, the ASSERT
// ends the test before any file is written. dir is the per-test directory for the VTC files.
class EngineRun : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
  zrtest::TempDir dir{"gcm_run"};
  // The clock is built from a fixed value. The replay in the first test relies on zr::seedClock()
  // giving makePlan's seed again afterwards.
  vemra_test::SeedClock clock{1234567};
};

// ---- Exact values ----------------------------------------------------------------------------

TEST_F(EngineRun, ActualAndSurrogateMapsEqualAnIndependentComputation) {
  // 3 x 2 x 2 voxels, 40 volumes; the VOI is the mean of voxels (0,0,0) and (1,1,1).
  const auto layout = gcmtest::Layout(3, 2, 40, 1, {0, 3, 0, 2, 0, 2});
  // files keeps the written values, so the reference computation reads the same numbers as the
  // engine. The two files differ only in the last CourseValues argument.
  const gcmtest::VtcFixture files[2] = {
      gcmtest::WriteVtc(layout, dir / "a.vtc", gcmtest::CourseValues(12, 40, 1)),
      gcmtest::WriteVtc(layout, dir / "b.vtc", gcmtest::CourseValues(12, 40, 2))};
  // Three coordinates per voxel: (0, 0, 0) and (1, 1, 1).
  const int voiVoxels[6] = {0, 0, 0, 1, 1, 1};
  struct Case {
    int p;
    std::vector<gcm::GCM_intv> intervals;
    int sets;
  };
  // The cases cover p 1 and 2, the whole course, two intervals with a gap, a trimmed single
  // interval, and two VTC sets (a.vtc then b.vtc) sharing the same intervals.
  const Case cases[] = {{1, {{1, 40}}, 1},
                        {2, {{1, 40}}, 1},
                        {1, {{2, 18}, {21, 40}}, 1},
                        {2, {{3, 22}, {24, 40}}, 2},
                        {1, {{5, 35}}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << ", " << c.intervals.size() << " interval(s), "
                                    << c.sets << " VTC(s)");
    gcm::GCM_Pars pars;
    SetBox(pars, layout);
    pars.AutoRegressionOrder = c.p;
    // Ten surrogates, so each replayed draw below is rand31() % 10.
    pars.NumSurrogateSimulations = 10;
    // The replay matrix below has 20 + 40 columns: the discarded points plus the 40 volumes.
    pars.NumDiscardedSimulatedTimePoints = 20;
    pars.ShowVerboseProgressLog = false;
    pars.addCond("Task");
    for (int s = 0; s < c.sets; ++s) {
      const std::string path = dir / (s == 0 ? "a.vtc" : "b.vtc");
      // Source and target are the same file, so the reference and the voxels come from one course
      // per set.
      pars.conds[0].addVTCPair(path, path);
      pars.conds[0].vtcIntvSets.back().intvs = c.intervals;
    }
    VOI_Header voi{};
    voi.NrOfVoxels = 2;
    std::strcpy(voi.Name, "Ref");
    pars.addVOI(0, voi, voiVoxels, 0);

    zr::HostReport hostReport;
    std::ostringstream log;
    // makePlan reads the VOI courses and simulates their surrogates. run then fills the actual and
    // surrogate maps and draws one surrogate row per voxel, set and interval.
    gcm::Plan plan = gcm::makePlan(pars, zr::seedClock(), hostReport);
    const gcm::ConditionMaps maps =
        gcm::run(plan, pars.vois[0], pars.conds[0], pars, log, hostReport);
    // Every voxel must be computed, or the comparison below would check maps the engine left
    // unset.
    EXPECT_EQ(maps.counts.skipped + maps.counts.illDefined, 0);

    // Replay the index draws: the generator was last seeded by the final surrogate of the
    // last interval set.
    const gcm::VoiTc& last = *plan.voiTc("Ref", pars.conds[0].vtcIntvSets.back().srcPath);
    vemra::Matrix<float> replay(1, 20 + 40, 1, 1);
    // Simulates once more with the last set's model and the same seed, so the rand31() draws that
    // follow repeat the engine's draw sequence from that point.
    ASSERT_TRUE(vemra::varsim(replay, last.A, last.Sigma, 9, zr::seedClock()));

    // Reference courses from the files' bytes; the surrogates as the engine simulated them.
    std::vector<std::vector<LD>> reference(c.sets);
    for (int s = 0; s < c.sets; ++s)
      for (int t = 0; t < 40; ++t)
        reference[s].push_back((files[s].value(0, 0, 0, t) + files[s].value(1, 1, 1, t)) / 2);
    // The z, y, x nesting and then the sets and intervals must follow the order in which the
    // engine draws. Each draw here pairs with one draw of the engine, and any other order would
    // pick different surrogate rows.
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          LagStats actual(c.p), surrogate(c.p);
          for (int s = 0; s < c.sets; ++s) {
            std::vector<LD> voxel;
            for (int t = 0; t < 40; ++t) voxel.push_back(files[s].value(x, y, z, t));
            const gcm::VoiTc& tc = *plan.voiTc("Ref", pars.conds[0].vtcIntvSets[s].srcPath);
            for (const gcm::GCM_intv& i : c.intervals) {
              actual.add(Segment(reference[s], i), Segment(voxel, i));
              // surrogates is 1-based in both rows and columns, hence r + 1 and t from 1 to 40.
              const int r = vemra::rand31() % 10;
              std::vector<LD> row;
              for (int t = 1; t <= 40; ++t) row.push_back(tc.surrogates[r + 1][t]);
              surrogate.add(Segment(row, i), Segment(voxel, i));
            }
          }
          const auto a = actual.measures(), s = surrogate.measures();
          // Index 0 pairs ref2vox with F(x -> y), where x is the reference and y the voxel. Index
          // 1 pairs vox2ref with F(y -> x), and index 2 pairs inst with the instantaneous measure.
          const float gotA[3] = {maps.actual->ref2vox[z][y][x], maps.actual->vox2ref[z][y][x],
                                 maps.actual->inst[z][y][x]};
          const float gotS[3] = {maps.surrogate->ref2vox[z][y][x], maps.surrogate->vox2ref[z][y][x],
                                 maps.surrogate->inst[z][y][x]};
          for (int m = 0; m < 3; ++m) {
            // The tolerance is 2e-4 plus 0.2 % of the value: for a = 0.5 it is 0.0012. This covers
            // the float maps against the long-double reference.
            EXPECT_NEAR(gotA[m], double(a[m]), 2e-4 + 2e-3 * std::fabs(double(a[m])))
                << "actual measure " << m << " at " << x << y << z;
            EXPECT_NEAR(gotS[m], double(s[m]), 2e-4 + 2e-3 * std::fabs(double(s[m])))
                << "surrogate measure " << m << " at " << x << y << z;
          }
        }
  }
}

// ---- Surrogates ------------------------------------------------------------------------------

TEST_F(EngineRun, SurrogatesAreReproducibleAndFollowTheVoiModel) {
  // One VOI voxel of 1500 volumes: an AR(2) course, so the surrogates' refit can be compared.
  const int nVols = 1500;
  // values holds each voxel's whole course in turn. The first nVols are the VOI's AR(2) course and
  // the next nVols are noise for the second voxel.
  const auto layout = gcmtest::Layout(3, 2, nVols, 1, {0, 2, 0, 1, 0, 1});
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> values;
  double x1 = 0, x2 = 0;
  for (int t = 0; t < nVols; ++t) {
    // A stationary AR(2) course. Scaling by 10 makes the innovation variance 100, which the sigma
    // check below expects.
    const double x = 0.5 * x1 - 0.3 * x2 + g(rng);
    values.push_back(500 + 10 * x);
    x2 = x1, x1 = x;
  }
  for (int t = 0; t < nVols; ++t) values.push_back(500 + g(rng));
  gcmtest::WriteVtc(layout, dir / "long.vtc", values);
  const int voiVoxel[3] = {0, 0, 0};
  // Builds the parameters and the plan from scratch on each call and copies out the first VOI's
  // surrogates, coefficients and Sigma[1][1]. Because plan is local, the copies are what survive.
  const auto runOnce = [&](vemra::Matrix<float>& surrogates, vemra::Vector<vemra::Matrix<float>>& A,
                           float& sigma) {
    gcm::GCM_Pars pars;
    SetBox(pars, layout);
    pars.AutoRegressionOrder = 2;
    pars.NumSurrogateSimulations = 12;
    pars.addCond("Task");
    pars.conds[0].addVTCPair(dir / "long.vtc", dir / "long.vtc");
    VOI_Header voi{};
    voi.NrOfVoxels = 1;
    std::strcpy(voi.Name, "Ref");
    pars.addVOI(0, voi, voiVoxel, 0);
    zr::HostReport hostReport;
    const gcm::Plan plan = gcm::makePlan(pars, zr::seedClock(), hostReport);
    surrogates = plan.voiTcs[0]->surrogates;
    A = plan.voiTcs[0]->A;
    sigma = plan.voiTcs[0]->Sigma[1][1];
  };
  vemra::Matrix<float> first, second;
  vemra::Vector<vemra::Matrix<float>> A, A2;
  float sigma = 0, sigma2 = 0;
  runOnce(first, A, sigma);
  runOnce(second, A2, sigma2);
  // Rows and time points are 1-based. The two plans must agree bit for bit, hence ASSERT_EQ, not a
  // tolerance.
  ASSERT_EQ(first.rows(), 12);
  for (int r = 1; r <= 12; ++r)
    for (int t = 1; t <= nVols; ++t) ASSERT_EQ(first[r][t], second[r][t]) << r << " " << t;
  // The first host log line carries the prompt, a line end, then the prompt again with the
  // surrogate message.
  EXPECT_EQ(zrsim::logLines().front(), std::string(gcm::variant().prompt) + "\n" +
                                           gcm::variant().prompt +
                                           " Generating surrogate ref time-courses...");

  // The VOI's own fit recovers its generating model (x 10: the course's scale)...
  EXPECT_NEAR(A[1][1][1], 0.5, 0.08);
  EXPECT_NEAR(A[2][1][1], -0.3, 0.08);
  // 100 = 10 squared, the innovation variance after scaling. A tolerance of 12 allows for sampling
  // at 1500 points.
  EXPECT_NEAR(sigma, 100, 12);
  // ...and every surrogate row refitted gives the VOI's coefficients, within a sample-size
  // tolerance (standard error about 1/sqrt(1500)).
  for (int r = 1; r <= 12; ++r) {
    vemra::Matrix<float> row(1, nVols, 0, 0);
    for (int t = 0; t < nVols; ++t) row[0][t] = first[r][t + 1];
    LagStats stats(2);
    // The one course is passed as both series, and only the (0, 0) entries are read below.
    std::vector<LD> course(row[0].data(), row[0].data() + nVols);
    stats.add(course, course);
    // A direct AR(2) solve of the single series.
    const LD g11 = stats.g(1, 1, 0, 0), g21 = stats.g(2, 1, 0, 0), g22 = stats.g(2, 2, 0, 0);
    const LD b1 = stats.beta[1](0, 0), b2 = stats.beta[2](0, 0);
    const LD det = g11 * g22 - g21 * g21;
    // Cramer's rule on [g11 g21; g21 g22] [a1; a2] = [b1; b2], the normal equations of the AR(2)
    // fit.
    const LD a1 = (b1 * g22 - b2 * g21) / det, a2 = (b2 * g11 - b1 * g21) / det;
    EXPECT_NEAR(double(a1), A[1][1][1], 0.1) << r;
    EXPECT_NEAR(double(a2), A[2][1][1], 0.1) << r;
  }
}

// ---- Codes, counts and texts -----------------------------------------------------------------

struct Outcome {
  // step records the last step entered, so a thrown error names the step that failed. code stays
  // GCM_OK when nothing throws.
  int code = 0;
  std::string step, err, log;
  gcm::VoxelCounts counts;
};

// Init, surrogates and the raw maps of the first VOI and condition; stops at the first code
// other than 1. `between` runs after Init (to damage a file the run has open).
Outcome RunSteps(gcm::GCM_Pars& pars, const std::function<void()>& between = {}) {
  Outcome o;
  zr::HostReport hostReport;
  std::ostringstream log;
  o.code = gcm::GCM_OK;
  try {
    o.step = "Init";
    // openPlan only opens the files. Surrogates are simulated in a separate step, so a fit failure
    // is reported as "surrogates", not "Init".
    gcm::Plan plan = gcm::openPlan(pars, hostReport);
    if (between) between();
    o.step = "surrogates";
    gcm::simSurrogateVOITCs(plan, pars, zr::seedClock(), hostReport);
    o.step = "maps";
    o.counts = gcm::run(plan, pars.vois[0], pars.conds[0], pars, log, hostReport).counts;
  } catch (const gcm::Error& e) {
    o.code = e.code();
    o.err = e.what();
  }
  // The log is kept even after an error, showing how far the maps step wrote.
  o.log = log.str();
  return o;
}

// Volume k of voxel k sits at values[20 * k + k'] with k' the volume index; the voxels are
// (0,0,0), (1,0,0), (0,1,0), (1,1,0) in that order.
TEST_F(EngineRun, CodesCountsAndTextsOfARun) {
  // 2 x 2 x 1 voxels of 20 volumes; the VOI is voxel (0,0,0). "short.vtc" has 10 volumes.
  const auto layout = gcmtest::Layout(3, 2, 20, 1, {0, 2, 0, 2, 0, 1});
  // The same grid with 10 volumes, so an interval that fits a.vtc overruns it as a target.
  auto shortLayout = layout;
  shortLayout.volumes = 10;
  std::vector<double> values = gcmtest::CourseValues(4, 20, 7);
  for (int k : {0, 2, 3}) values[20 * k] = 1100;  // above the threshold of 1000
  values[20 * 1] = 1000;                          // voxel (1,0,0) starts at the threshold: skipped
  values[20 * 2 + 4] = std::nan("");              // voxel (0,1,0): ill-defined
  gcmtest::WriteVtc(layout, dir / "a.vtc", values);
  gcmtest::WriteVtc(layout, dir / "b.vtc", gcmtest::CourseValues(4, 20, 8));
  gcmtest::WriteVtc(shortLayout, dir / "short.vtc", gcmtest::CourseValues(4, 10, 9));
  std::vector<double> constant = gcmtest::CourseValues(4, 20, 10);
  // The first 20 values, the VOI voxel's whole course, are set to 700: a constant course the AR(2)
  // fit rejects.
  std::fill_n(constant.begin(), 20, 700.0);
  gcmtest::WriteVtc(layout, dir / "constant.vtc", constant);
  const std::string a = dir / "a.vtc";

  const int voiVoxel[3] = {0, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> sets;
    std::vector<gcm::GCM_intv> intervals;
    bool separate = false;
    int code;
    std::string step, err;
  };
  // The shared tail of every interval message. With p = 2, an interval needs at least 3 volumes,
  // so (1, 2) fails and (1, 3) passes.
  const std::string interval =
      "was wrongly specified (N.B. last-first+1 must be greater than "
      "AR-order(2))";
  // Code 1 is success, 2 a bad interval or pairing found in the maps step, and 3 a VOI course that
  // cannot be fitted in the surrogate step.
  const Case cases[] = {
      {"an interval of length p",
       {{a, a}},
       {{1, 2}},
       false,
       2,
       "maps",
       "An interval (1, 2) for vtc '" + a + "', 20 volumes, in condition 'Task' " + interval},
      {"an interval of length p + 1", {{a, a}}, {{1, 3}}, false, 1, "maps", ""},
      {"the whole course", {{a, a}}, {{1, 20}}, false, 1, "maps", ""},
      {"an interval from volume 0",
       {{a, a}},
       {{0, 10}},
       false,
       2,
       "maps",
       "An interval (0, 10) for vtc '" + a + "', 20 volumes, in condition 'Task' " + interval},
      {"an interval past the source",
       {{a, a}},
       {{5, 21}},
       false,
       2,
       "maps",
       "An interval (5, 21) for vtc '" + a + "', 20 volumes, in condition 'Task' " + interval},
      {"an interval past a shorter target",
       {{a, dir / "short.vtc"}},
       {{1, 15}},
       true,
       2,
       "maps",
       "An interval (1, 15) for vtc '" + (dir / "short.vtc") +
           "', 10 volumes, in condition 'Task' " + interval},
      {"two sets sharing a target",
       {{a, a}, {dir / "b.vtc", a}},
       {{1, 20}},
       true,
       2,
       "maps",
       "The target vtc '" + a +
           "' is used by more than one vtc-pair in condition 'Task'; a target vtc can be used "
           "once per condition"},
      {"a constant VOI course",
       {{dir / "constant.vtc", dir / "constant.vtc"}},
       {{1, 20}},
       false,
       3,
       "surrogates",
       "The time-course of VOI 'Ref' in vtc '" + (dir / "constant.vtc") +
           "' could not be fitted by an AR(2) model (a constant or degenerate time-course)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // a.vtc is rewritten for every case, so each case starts from the same file.
    gcmtest::WriteVtc(layout, a, values);
    gcm::GCM_Pars pars;
    SetBox(pars, layout);
    pars.AutoRegressionOrder = 2;
    pars.NumSurrogateSimulations = 10;
    // A voxel's first volume must exceed 1000 to be used. Voxel (1, 0, 0) starts at exactly 1000
    // and is skipped.
    pars.FirstTimePointInclusionThres = 1000;
    pars.SeparateSourceTargetVTCs = c.separate;
    pars.addCond("Task");
    for (const auto& [src, trg] : c.sets) {
      pars.conds[0].addVTCPair(src, trg);
      pars.conds[0].vtcIntvSets.back().intvs = c.intervals;
    }
    VOI_Header voi{};
    voi.NrOfVoxels = 1;
    std::strcpy(voi.Name, "Ref");
    pars.addVOI(0, voi, voiVoxel, 0);
    const Outcome o = RunSteps(pars);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.step, c.step);
    EXPECT_EQ(o.err, c.err);
    // Only the successful whole-course case checks the counts and texts.
    if (c.intervals[0].last != 20 || c.code != gcm::GCM_OK) continue;
    // Voxel (1,0,0) is skipped; (0,1,0) holds a NaN and (0,0,0) is the VOI itself (x = y, a
    // singular full model): both ill-defined. Four voxels in all.
    EXPECT_EQ(o.counts.skipped, 1);
    EXPECT_EQ(o.counts.illDefined, 2);
    // The effective count is 20 - p = 18. The percentages are of the 4 voxels: 1 skipped gives 25
    // %, 2 ill-defined give 50 %, and each ill-defined surrogate adds 25 %.
    EXPECT_EQ(o.log, "\tVTC: " + a +
                         "\n\tintv(s):\n\t\t1\t-\t20\n\n\tTotal nr. time-points: 20"
                         "\n\tEffective nr. time-points: 18\n\tVoxels skipped: 1\t(25%)\n\tVoxels "
                         "ill-defined: 2\t(50%)\n\tSurrogates ill-defined: " +
                         std::to_string(o.counts.surrogatesIllDefined) + "\t(" +
                         (std::ostringstream() << o.counts.surrogatesIllDefined * 25.0f).str() +
                         "%)\n");
    const std::string prompt = gcm::variant().prompt;
    const std::vector<std::string> lines = zrsim::logLines();
    ASSERT_GE(lines.size(), 3u);
    // A single z slice reports 100 % once.
    EXPECT_EQ(lines[lines.size() - 2], prompt + "\t100%...");  // one slice: 100%, not 0 / 0
    EXPECT_EQ(lines.back(), prompt + "\tVoxels skipped: 1\t(25.0%)\n" + prompt +
                                "\tVoxels ill-defined: 2\t(50.0%)\n" + prompt +
                                "\tSurrogates ill-defined: 0\t(0.0%)");
    EXPECT_EQ(o.counts.surrogatesIllDefined, 0);
  }
}

// 1200 volumes keep each slice larger than the stream buffer. Cutting the file to 6000 bytes after
// Init leaves the maps step a short read, which must raise GCM_TERMINAL_ERROR with the corruption
// text.
TEST_F(EngineRun, ATargetTruncatedDuringTheRunIsReportedAsCorrupted) {
  // Slices larger than the stream's buffer, so the short file is read, not a buffered copy.
  const auto layout = gcmtest::Layout(3, 2, 1200, 1, {0, 2, 0, 2, 0, 1});
  const std::string path = dir / "run.vtc";
  gcmtest::WriteVtc(layout, path, gcmtest::CourseValues(4, 1200, 3));
  gcm::GCM_Pars pars;
  SetBox(pars, layout);
  pars.NumSurrogateSimulations = 10;
  pars.addCond("Task");
  pars.conds[0].addVTCPair(path, path);
  pars.conds[0].vtcIntvSets[0].intvs = {{1, 1200}};
  const int voiVoxel[3] = {0, 0, 0};
  VOI_Header voi{};
  voi.NrOfVoxels = 1;
  std::strcpy(voi.Name, "Ref");
  pars.addVOI(0, voi, voiVoxel, 0);
  const Outcome o = RunSteps(pars, [&] { std::filesystem::resize_file(path, 6000); });
  EXPECT_EQ(o.step, "maps");
  EXPECT_EQ(o.code, gcm::GCM_TERMINAL_ERROR);
  EXPECT_EQ(o.err, "Could not read data from vtc '" + path +
                       "'\nThe file was corrupted (not of expected size) or made inaccessible");
}

// ---- Coupled fixture ----------------------------------------------------------------------------

TEST_F(EngineRun, CoupledRegionsShowTheirDirectionInTheRawMaps) {
  // The synthesis program writes run.vtc, run_truth.json and run_vois.zrc into dir. The truth file
  // gives the box, the resolution and each region's grid voxels.
  const zrtest::ProgramRun run = zrtest::RunProgram(
      zrtest::ShellQuote(ZRSYNTH_PROGRAM) +
          " vtc --out run.vtc --dims 8,8,4 --volumes 200 --radius 1 --seed 3 --drift 0.2",
      dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(dir / "run_truth.json");
  const nlohmann::json truth = nlohmann::json::parse(in);
  zrfiles::Container set;
  std::string error;
  ASSERT_TRUE(zrfiles::readContainer(dir / "run_vois.zrc", set, error)) << error;
  ASSERT_EQ(set.fields["names"][0], "Reference");
  const zrfiles::Array& voxels = set.arrays.at("voi_0");
  // The voi_0 array holds 4-byte ints, three per voxel. voi.NrOfVoxels below is therefore the int
  // count divided by 3.
  std::vector<int> reference(voxels.bytes.size() / 4);
  std::memcpy(reference.data(), voxels.bytes.data(), voxels.bytes.size());

  gcm::GCM_Pars pars;
  const std::vector<int> box = truth["vtc"]["box"];
  pars.XStart = box[0], pars.XEnd = box[1], pars.YStart = box[2], pars.YEnd = box[3];
  pars.ZStart = box[4], pars.ZEnd = box[5];
  pars.resolution = truth["vtc"]["resolution"];
  pars.NumSurrogateSimulations = 20;
  pars.addCond("All");
  pars.conds[0].addVTCPair(dir / "run.vtc", dir / "run.vtc");
  pars.conds[0].vtcIntvSets[0].intvs = {{1, 200}};
  VOI_Header voi{};
  voi.NrOfVoxels = int(reference.size() / 3);
  std::strcpy(voi.Name, "Reference");
  pars.addVOI(0, voi, reference.data(), 0);
  zr::HostReport hostReport;
  std::ostringstream log;
  gcm::Plan plan = gcm::makePlan(pars, zr::seedClock(), hostReport);
  const gcm::ConditionMaps maps =
      gcm::run(plan, pars.vois[0], pars.conds[0], pars, log, hostReport);
  const gcm::rawGCMMaps& actual = *maps.actual;

  // Mean of each measure over each region's grid voxels and over the voxels of no region.
  std::map<std::string, std::array<double, 3>> mean;
  // One flag per grid voxel of the 8 x 8 x 4 grid, indexed (z * 8 + y) * 8 + x like the loops
  // below.
  std::vector<bool> inRegion(8 * 8 * 4, false);
  for (const nlohmann::json& region : truth["regions"]) {
    const std::vector<int> grid = region["grid_voxels"];
    std::array<double, 3> sum{};
    for (std::size_t g = 0; g < grid.size(); g += 3) {
      const int x = grid[g], y = grid[g + 1], z = grid[g + 2];
      inRegion[(z * 8 + y) * 8 + x] = true;
      sum[0] += actual.ref2vox[z][y][x];
      sum[1] += actual.vox2ref[z][y][x];
      sum[2] += actual.inst[z][y][x];
    }
    // grid holds three coordinates per voxel, so the sums are divided by the voxel count,
    // grid.size() / 3.
    for (double& v : sum) v /= double(grid.size() / 3);
    mean[region["name"]] = sum;
  }
  // Only ref2vox and vox2ref are averaged over the background. inst is checked nowhere outside the
  // regions.
  std::array<double, 2> background{};
  int n = 0;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        if (inRegion[(z * 8 + y) * 8 + x]) continue;
        background[0] += actual.ref2vox[z][y][x];
        background[1] += actual.vox2ref[z][y][x];
        ++n;
      }
  for (double& v : background) v /= n;
  EXPECT_EQ(maps.counts.skipped + maps.counts.illDefined, 0);
  // A driven region must show reference-to-voxel influence well above 0.1 and at least five times
  // the background. A driving region must show the same for voxel-to-reference influence.
  EXPECT_GT(mean["Driven"][0], 0.1);
  EXPECT_GT(mean["Driven"][0], 5 * background[0]);
  EXPECT_GT(mean["Driving"][1], 0.1);
  EXPECT_GT(mean["Driving"][1], 5 * background[1]);
  EXPECT_GT(mean["Driven"][0] - mean["Driven"][1], 0.1);     // dGCM positive
  EXPECT_LT(mean["Driving"][0] - mean["Driving"][1], -0.1);  // dGCM negative
  // An independent region and the background stay near zero in both directions.
  EXPECT_LT(mean["Independent"][0], 0.05);
  EXPECT_LT(mean["Independent"][1], 0.05);
  EXPECT_LT(background[0], 0.03);
  EXPECT_LT(background[1], 0.03);
}

}  // namespace
