// The plug-in's core in process, bound to the stand-in host: names, the component guess, the
// data matrix against an independent computation, and the boundary's reports.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <new>

#include "EMEGTemporalICA.h"
#include "ica_fixtures.h"
#include "numerics/arrays.h"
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
