// The decomposition on its own, with no host in the process: its lines, boxes, busy-cursor
// stops and repaints go to a recording report, its seed is an argument, and the host's BLAS
// service is the reference one of the test support (looked up by name in this program, as the
// module looks it up in the host's).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EMEGTemporalICADecomposition.h"
#include "zr/report.h"
#include "zrtest/support.h"

namespace {

using Kind = zr::RecordingReport::Kind;
using emeg_ica::DataMatrix;
using emeg_ica::Decomposition;
using emeg_ica::FastICAOptions;

// Three independent non-Gaussian sources (a sine, a square wave, uniform noise) mixed into
// three channels by a fixed matrix; the data matrix as the plug-in's reading leaves it.
struct CoreMixture {
  static constexpr int nCh = 3, T = 3000;
  std::vector<std::vector<double>> sources;
  DataMatrix data;

  CoreMixture() {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    sources.assign(3, std::vector<double>(T));
    for (int t = 0; t < T; ++t) {
      sources[0][t] = std::sin(0.05 * t);
      sources[1][t] = (t / 37) % 2 ? 1.0 : -1.0;
      sources[2][t] = uniform(random);
    }
    const double mixing[nCh][3] = {{1.0, 0.5, 0.3}, {0.4, 1.0, -0.6}, {-0.7, 0.2, 1.0}};
    data.nCh = nCh;
    data.T = T;
    data.samplingFrequency = 250.0f;
    data.X = emeg_ica::FloatRows(nCh, T);
    data.D = emeg_ica::ZeroedDoubles(std::size_t(nCh) * T);
    data.mean = emeg_ica::ZeroedDoubles(nCh);
    for (int c = 0; c < nCh; ++c) {
      double sum = 0;
      for (int t = 0; t < T; ++t) {
        double v = 2.0;  // an offset the centring removes
        for (int s = 0; s < 3; ++s) v += mixing[c][s] * sources[s][t];
        data.X[c][t] = float(v);
        sum += data.X[c][t];
      }
      data.mean[c] = sum / T;
      for (int t = 0; t < T; ++t) data.D[std::size_t(t) * nCh + c] = data.X[c][t] - data.mean[c];
    }
  }
};

FastICAOptions TanhOptions(int components) {
  FastICAOptions options;
  options.useTanh = 1;
  options.epsilon = 1e-6;
  options.maxIterations = 500;
  options.components = components;
  return options;
}

double Correlation(const std::vector<double>& a, const float* b, int T) {
  long double ma = 0, mb = 0;
  for (int t = 0; t < T; ++t) ma += a[t], mb += b[t];
  ma /= T, mb /= T;
  long double sab = 0, saa = 0, sbb = 0;
  for (int t = 0; t < T; ++t) {
    sab += (a[t] - ma) * (b[t] - mb);
    saa += (a[t] - ma) * (a[t] - ma);
    sbb += (b[t] - mb) * (b[t] - mb);
  }
  return double(sab / std::sqrt(saa * sbb));
}

TEST(IcaCoreDecomposition, RecoversTheSourcesAndReportsOnlyToItsReport) {
  zrtest::TempDir dir("icacore");
  CoreMixture mix;
  zr::RecordingReport report;
  Decomposition d;
  ASSERT_TRUE(emeg_ica::Decompose(report, mix.data, TanhOptions(3), 4711u, dir / "run", d));
  ASSERT_EQ(d.K, 3);
  ASSERT_EQ(d.A.rows(), 3u);
  ASSERT_EQ(d.S.rows(), 3u);
  EXPECT_TRUE(report.warnings().empty());
  EXPECT_EQ(report.count(Kind::Progress), 0u);
  EXPECT_GE(report.count(Kind::Repaint), 2u);
  const std::vector<std::string> lines = report.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "// Druvel>  Computing covariance matrix of data...");
  EXPECT_EQ(lines.back().rfind("// Druvel>  IC #: 3  Number of Iterations: ", 0), 0u)
      << lines.back();
  EXPECT_TRUE(zrtest::FileExists(dir / "run_EMEG.eig"));
  EXPECT_FALSE(mix.data.D.get()) << "the centred copy is released on the way";

  // Each source is one component (up to sign and scale), and no component serves two.
  std::vector<int> taken(3, 0);
  for (int s = 0; s < 3; ++s) {
    int best = -1;
    double bestR = 0;
    for (int c = 0; c < 3; ++c) {
      const double r = std::fabs(Correlation(mix.sources[s], d.S[c], mix.T));
      if (r > bestR) bestR = r, best = c;
    }
    SCOPED_TRACE(testing::Message() << "source " << s);
    EXPECT_GT(bestR, 0.99);
    ++taken[best];
  }
  EXPECT_EQ(taken, std::vector<int>(3, 1));

  // The mixing matrix times the time courses gives back the centred data.
  double worst = 0;
  for (int j = 0; j < mix.nCh; ++j)
    for (int t = 0; t < mix.T; ++t) {
      long double v = 0;
      for (int c = 0; c < d.K; ++c) v += (long double)d.A[j][c] * d.S[c][t];
      worst = std::max(worst, double(std::fabs(v - (mix.data.X[j][t] - mix.data.mean[j]))));
    }
  EXPECT_LT(worst, 1e-4);
}

TEST(IcaCoreDecomposition, TheSeedArgumentAloneDecidesTheStarts) {
  zrtest::TempDir dir("icaseed");
  Decomposition runs[3];
  const unsigned seeds[3] = {99u, 99u, 12345u};
  for (int k = 0; k < 3; ++k) {
    CoreMixture mix;
    zr::RecordingReport report;
    ASSERT_TRUE(emeg_ica::Decompose(report, mix.data, TanhOptions(3), seeds[k],
                                    dir / std::string("r").append(std::to_string(k)), runs[k]));
    ASSERT_EQ(runs[k].K, 3);
  }
  EXPECT_EQ(std::memcmp(runs[0].S.data(), runs[1].S.data(), runs[0].S.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(runs[0].A.data(), runs[1].A.data(), runs[0].A.size() * sizeof(float)), 0);
  EXPECT_NE(std::memcmp(runs[0].A.data(), runs[2].A.data(), runs[0].A.size() * sizeof(float)), 0);
}

// Every way the decomposition stops early, in the report's own order of events.
TEST(IcaCoreDecomposition, EarlyEndsGoToTheReport) {
  zrtest::TempDir dir("icaends");
  using Event = zr::RecordingReport::Event;
  struct Case {
    const char* name;
    int components, iterations;
    bool flat;                // a recording without variance
    std::string base;         // where the eigenpairs go
    std::vector<Event> tail;  // the last events
  };
  const std::string noFolder = dir.Path("missing/run");
  const std::vector<Case> cases = {
      {"negative component count",
       -1,
       100,
       false,
       dir / "a",
       {{Kind::Progress, "off"},
        {Kind::Warning, "Invalid value of MaxNrComponents: -1."},
        {Kind::Information, "// Druvel> Invalid value of MaxNrComponents: -1. Exiting plugin."}}},
      {"negative iteration limit",
       2,
       -4,
       false,
       dir / "b",
       {{Kind::Progress, "off"},
        {Kind::Warning, "Invalid value of MaxNrIters: -4."},
        {Kind::Information, "// Druvel> Invalid value of MaxNrIters: -4. Exiting plugin."}}},
      {"eigenpairs not writable",
       3,
       100,
       false,
       noFolder,
       {{Kind::Progress, "off"},
        {Kind::Information, "// Druvel> " + noFolder + "_EMEG.eig: No such file or directory."},
        {Kind::Information,
         "// Druvel> Error writing file " + noFolder + "_EMEG.eig. Exiting plugin."}}},
      {"no variance",
       3,
       100,
       true,
       dir / "c",
       {{Kind::Progress, "off"},
        {Kind::Warning, "The data have no variance above their precision. Exiting plugin."},
        {Kind::Information,
         "// Druvel>  The data have no variance above their precision. Exiting plugin."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreMixture mix;
    if (c.flat) mix.data.D.fill(0.0);
    FastICAOptions options = TanhOptions(c.components);
    options.maxIterations = c.iterations;
    zr::RecordingReport report;
    Decomposition d;
    EXPECT_FALSE(emeg_ica::Decompose(report, mix.data, options, 1u, c.base, d));
    EXPECT_EQ(d.K, 0);
    const std::vector<Event>& events = report.events();
    ASSERT_GE(events.size(), c.tail.size());
    EXPECT_EQ(std::vector<Event>(events.end() - long(c.tail.size()), events.end()), c.tail);
  }
}

// With more components asked than channels the dimension is cut first, and the report says so
// before any work is reported.
TEST(IcaCoreDecomposition, ADimensionAboveTheChannelsIsCutAndSaid) {
  zrtest::TempDir dir("icacut");
  CoreMixture mix;
  zr::RecordingReport report;
  Decomposition d;
  ASSERT_TRUE(emeg_ica::Decompose(report, mix.data, TanhOptions(7), 3u, dir / "run", d));
  EXPECT_EQ(d.K, 3);
  ASSERT_FALSE(report.lines().empty());
  EXPECT_EQ(report.lines()[0],
            "// Druvel>  Maximum number of components will be reduced from 7 to 3");
}

}  // namespace
