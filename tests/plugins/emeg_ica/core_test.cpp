// The plug-in's core in process, bound to the stand-in host: names, the component guess, the
// data matrix against an independent computation, and the boundary's reports.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "EMEGTemporalICA.h"
#include "ica_fixtures.h"
#include "numerics/arrays.h"
#include "numerics/statistics.h"
#include "zr/host_api.h"
#include "zr/host_check.h"

namespace {
using namespace ica_test;

void FreshHost() {
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
}

TEST(IcaNames, LinkedCTCLiesBesideItsCCDUnlessAbsolute) {
  const struct {
    const char *ccd, *ctc, *expected;
  } cases[] = {
      {"/data/rec/session.ccd", "data.ctc", "/data/rec/data.ctc"},
      {"/data/rec/session.ccd", "sub/data.ctc", "/data/rec/sub/data.ctc"},
      {"/data/rec/session.ccd", "/elsewhere/data.ctc", "/elsewhere/data.ctc"},
      {"session.ccd", "data.ctc", "data.ctc"},
      {"C:\\rec\\session.ccd", "data.ctc", "C:\\rec\\data.ctc"},
      {"/data/rec/session.ccd", "", "/data/rec/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ccd) + " + " + c.ctc);
    EXPECT_EQ(emeg_ica::ResolveLinkedCTC(c.ccd, c.ctc), c.expected);
  }
}

TEST(IcaNames, OutputBaseDropsTheLastFourCharacters) {
  const struct {
    const char *input, *base;
  } cases[] = {{"/data/rec.ctc", "/data/rec"},  {"a.ctc", "a"}, {".ctc", ""}, {"ctc", ""}, {"", ""},
               {"/data/rec.CTCX", "/data/rec."}};
  for (const auto& c : cases) EXPECT_EQ(emeg_ica::OutputBase(c.input), c.base) << c.input;
}

TEST(IcaComponentGuess, StableCountIsTheFloorOfTheRootOfTAbove25) {
  std::vector<unsigned> samples = {0,   24,   25,    99,     100,      224,
                                   225, 9999, 10000, 300000, UINT_MAX, UINT_MAX - 24};
  // Every perfect square boundary up to 1000 components, just below and at it.
  for (unsigned long long n = 1; n <= 1000; ++n) {
    samples.push_back(unsigned(25 * n * n - 1));
    samples.push_back(unsigned(25 * n * n));
  }
  for (unsigned T : samples) {
    const long double root = std::floor(std::sqrt((long double)(T / 25u)));
    EXPECT_EQ(emeg_ica::StableComponentCount(T), int(root)) << T;
  }
}

TEST(IcaDataMatrix, CentredTimeMajorCopyOfTheChannels) {
  FreshHost();
  zrtest::TempDir dir("ica");
  const int nCh = 3, T = 257;
  // Scaled 16-bit samples stored time point after time point: X holds their physical values.
  CtcFile file{.ordering = 2,
               .raw = std::vector<std::vector<int16_t>>(nCh, std::vector<int16_t>(T)),
               .offsets = {100.0f, -2.5f, 0.0f},
               .scales = {0.25f, 3.0f, 1.0f}};
  for (int c = 0; c < nCh; ++c)
    for (int t = 0; t < T; ++t) file.raw[c][t] = int16_t((t * 37 + c * 1001) % 4001 - 2000);
  file.Save(dir / "rec.ctc");
  zrsim::setStringParameter("CTCInputFileName", dir / "rec.ctc");

  zr::BusyCursor busy(zr::BusyCursor::hidden);
  emeg_ica::DataMatrix data;
  ASSERT_TRUE(emeg_ica::ReadDataMatrix(busy, data));
  ASSERT_EQ(data.nCh, nCh);
  ASSERT_EQ(data.T, T);
  for (int c = 0; c < nCh; ++c) {
    long double sum = 0.0L;
    std::vector<float> physical(T);
    for (int t = 0; t < T; ++t) {
      physical[t] = float(file.raw[c][t]) * file.scales[c] + file.offsets[c];
      sum += physical[t];
    }
    const long double mean = sum / T;
    EXPECT_NEAR(data.mean[c], double(mean), 1e-12 * std::fabs(double(mean)) + 1e-12);
    for (int t = 0; t < T; ++t) {
      ASSERT_EQ(data.X[c][t], physical[t]) << c << ", " << t;
      ASSERT_NEAR(data.D[size_t(t) * nCh + c], double(physical[t] - mean), 1e-9) << c << ", " << t;
    }
  }
  EXPECT_EQ(zrsim::counters().busyShown, 1);
  EXPECT_EQ(zrsim::counters().busyStopped, 0);  // the caller's steps go on under it
  EXPECT_TRUE(zrsim::busyCursorShown());
  EXPECT_EQ(zrsim::counters().windowUpdates, nCh);
}

// The centred matrix is written a block of time points at a time: shapes around the block's
// length and channel counts past it, in both sample orderings, against the centring done here
// with a long-double mean.
TEST(IcaDataMatrix, CentredCopyOfEveryShape) {
  const struct {
    int nCh, T;
    unsigned ordering;
  } cases[] = {{70, 200, 1}, {70, 200, 2}, {1, 1, 1}, {5, 64, 2}, {3, 129, 1}, {65, 63, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nCh << " x " << c.T << ", ordering " << c.ordering);
    FreshHost();
    zrtest::TempDir dir("ica");
    CtcFile file{.ordering = c.ordering,
                 .rows = Rows(size_t(c.nCh), std::vector<float>(size_t(c.T)))};
    for (int ch = 0; ch < c.nCh; ++ch)
      for (int t = 0; t < c.T; ++t)
        file.rows[size_t(ch)][size_t(t)] =
            float((t * 7919 + ch * 104729) % 2003) * 0.01f - float(ch);
    file.Save(dir / "rec.ctc");
    zrsim::setStringParameter("CTCInputFileName", dir / "rec.ctc");
    zr::BusyCursor busy(zr::BusyCursor::hidden);
    emeg_ica::DataMatrix data;
    ASSERT_TRUE(emeg_ica::ReadDataMatrix(busy, data));
    ASSERT_EQ(data.nCh, c.nCh);
    ASSERT_EQ(data.T, c.T);
    for (int ch = 0; ch < c.nCh; ++ch) {
      long double sum = 0.0L;
      for (float v : file.rows[size_t(ch)]) sum += v;
      const long double mean = sum / c.T;
      EXPECT_NEAR(data.mean[ch], double(mean), 1e-12 * (1.0 + std::fabs(double(mean))));
      for (int t = 0; t < c.T; ++t)
        ASSERT_NEAR(data.D[size_t(t) * size_t(c.nCh) + size_t(ch)],
                    double(file.rows[size_t(ch)][size_t(t)] - mean), 1e-9)
            << ch << ", " << t;
    }
  }
}

// The autocorrelation table's lagged sums, many lags per pass, against one plain loop per lag:
// the same products added in the same order must give the same doubles, to the bit. The
// cases cover lags past the end of the series, blocks cut short by Lmax and series shorter
// than a block.
TEST(IcaLagSums, EveryKernelGivesThePlainSumsToTheBit) {
  std::mt19937 random(29);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  const struct {
    int T, Lmin, Lmax;
  } cases[] = {{3000, 107, 428}, {40, 0, 50},     {33, 1, 1},  {64, 31, 33},
               {500, 0, 0},      {200, 150, 199}, {31, 0, 40}, {1000, 900, 1100}};
  for (const auto& c : cases) {
    // Values over twelve orders of magnitude, so that the order of the additions shows.
    std::vector<float> s(size_t(c.T));
    for (int t = 0; t < c.T; ++t) s[size_t(t)] = gauss(random) * std::pow(10.0f, float(t % 13 - 6));
    std::vector<double> plain(size_t(c.Lmax - c.Lmin + 1));
    for (int L = c.Lmin; L <= c.Lmax; ++L) {
      double sum = 0.0;
      for (int t = 0; t + L < c.T; ++t) sum += double(s[size_t(t)] * s[size_t(t + L)]);
      plain[size_t(L - c.Lmin)] = sum;
    }
    for (auto kernel : {emeg_ica::LagSumKernel::kBest, emeg_ica::LagSumKernel::kAvx512,
                        emeg_ica::LagSumKernel::kAvx2, emeg_ica::LagSumKernel::kPortable}) {
      SCOPED_TRACE(::testing::Message() << "T " << c.T << ", lags " << c.Lmin << ".." << c.Lmax
                                        << ", kernel " << int(kernel));
      std::vector<double> sums(plain.size(), NAN);
      if (!emeg_ica::LagProductSums(s.data(), c.T, c.Lmin, c.Lmax, sums.data(), kernel)) {
        EXPECT_NE(kernel, emeg_ica::LagSumKernel::kBest);
        EXPECT_NE(kernel, emeg_ica::LagSumKernel::kPortable);
        continue;
      }
      for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(sums[i], plain[i]) << "lag " << c.Lmin + int(i);
    }
  }
}

// The reference correlations, many lags per pass, against the library's own pearsn2 of each
// lag's pairs: the same float sums in the same order, so the same r to the bit. Reference
// channels shorter than a block, lags up to the last pair, constant stretches (r = 0).
TEST(IcaLagSums, LaggedCorrelationsAreTheLibrarysToTheBit) {
  std::mt19937 random(31);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  const struct {
    int T, Lx;
    bool constantReference;
  } cases[] = {{2000, 125, false}, {300, 31, false}, {40, 39, false},
               {17, 5, false},     {1, 0, false},    {500, 70, true}};
  for (const auto& c : cases) {
    std::vector<float> x(size_t(c.T)), y(size_t(c.T));
    for (int t = 0; t < c.T; ++t) {
      y[size_t(t)] = std::sin(0.05f * float(t)) * 30.0f + gauss(random);
      x[size_t(t)] = c.constantReference
                         ? 2.5f
                         : 0.5f * y[size_t((t + c.T - 9 % c.T) % c.T)] + gauss(random) + 100.0f;
    }
    std::vector<float> library(size_t(c.Lx) + 1);
    for (int L = 0; L <= c.Lx; ++L)
      numerics::pearsn2(x.data() + L - 1, y.data() - 1, (unsigned long)(c.T - L),
                        &library[size_t(L)]);
    for (auto kernel : {emeg_ica::LagSumKernel::kBest, emeg_ica::LagSumKernel::kAvx512,
                        emeg_ica::LagSumKernel::kAvx2, emeg_ica::LagSumKernel::kPortable}) {
      SCOPED_TRACE(::testing::Message()
                   << "T " << c.T << ", lags 0.." << c.Lx << ", kernel " << int(kernel));
      std::vector<float> r(library.size(), NAN);
      if (!emeg_ica::LagCorrelations(x.data(), y.data(), c.T, c.Lx, r.data(), kernel)) {
        EXPECT_NE(kernel, emeg_ica::LagSumKernel::kBest);
        EXPECT_NE(kernel, emeg_ica::LagSumKernel::kPortable);
        continue;
      }
      for (size_t L = 0; L < r.size(); ++L) ASSERT_EQ(r[L], library[L]) << "lag " << L;
    }
    if (c.constantReference) {
      EXPECT_EQ(library[3], 0.0f);
    }
    if (c.T == 2000) {
      EXPECT_GT(library[9], 0.5f);  // the shift the reference copies
    }
  }
}

// The module's reporter registered at the one boundary.
TEST(IcaBoundary, EveryFailureBecomesFalseWithItsReport) {
  zr::setExceptionReporter(emeg_ica::ReportException);
  const std::string memoryBox = "Working memory full. Exiting plugin.";
  const std::string memoryLine = "// Plugin > Working memory full. Exiting plugin.";
  const struct {
    const char* name;
    std::function<bool()> command;
    std::string line;
    bool memoryFull;
  } cases[] = {
      {"work array refused", []() -> bool { throw emeg_ica::WorkingMemoryFull(); }, memoryLine,
       true},
      {"operator new refused", []() -> bool { throw std::bad_alloc(); }, memoryLine, true},
      {"numerics allocator refused",
       [] {
         numerics::dvector(1, LONG_MAX);
         return true;
       },
       memoryLine, true},
      {"numerics failure",
       []() -> bool { numerics::nrerror("Too many iterations in routine jacobi"); },
       "// Druvel> Error: Too many iterations in routine jacobi. Exiting plugin.", false},
      {"other exception", []() -> bool { throw std::runtime_error("disk gone"); },
       "// Druvel> Error: disk gone. Exiting plugin.", false},
      {"anything thrown", []() -> bool { throw 7; },
       "// Druvel> Error: unknown error. Exiting plugin.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshHost();
    // As in a command: the failure comes while the busy cursor shows.
    EXPECT_FALSE(zr::runGuarded("// Druvel> ", [&] {
      zr::BusyCursor busy;
      return c.command();
    }));
    EXPECT_EQ(zrsim::logLines(), Lines{c.line});
    EXPECT_EQ(zrsim::messageBoxes(), c.memoryFull ? Lines{memoryBox} : Lines{});
    EXPECT_EQ(zrsim::counters().busyStopped, 1);
    EXPECT_EQ(zrsim::counters().boxesUnderBusyCursor, 0);  // stopped before the box
    EXPECT_FALSE(zrsim::busyCursorShown());
  }
  FreshHost();
  EXPECT_TRUE(zr::runGuarded("// Druvel> ", [] { return true; }));
  EXPECT_TRUE(zrsim::logLines().empty());
  EXPECT_EQ(zrsim::counters().busyStopped, 0);
}

}  // namespace
