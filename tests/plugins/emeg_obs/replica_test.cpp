// The plug-in's output against a plain replica of the method in double precision: LAPACK's
// symmetric eigen-solver for the principal components and an SVD pseudo-inverse for the fit,
// applied in the same order (channel by channel, segment by segment, each corrected epoch
// stored before the next is read), on small recordings with overlapping windows, windows cut
// by the recording's ends and a last segment that borrows epochs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "obs_fixtures.h"
#include "obs_replica.h"

namespace {
using namespace obs_test;
using obs_replica::Replica;
using obs_replica::Rows;

struct ReplicaCase {
  const char* name;
  int channels, samples;
  std::vector<long long> triggers;
  int preMs, postMs, E, P;  // at 100 Hz: samples are tenths of the times
  uint32_t ordering;
};

std::vector<long long> Spaced(int count, long long first, long long step) {
  std::vector<long long> t;
  for (int j = 0; j < count; ++j) t.push_back(first + step * j);
  return t;
}

// Noise, a channel offset, and after each trigger an artifact drawn from three fixed shapes
// with coefficients that vary from trigger to trigger, so the leading three components stand
// well apart from the rest.
Rows MakeRows(const ReplicaCase& c) {
  std::mt19937 random(11);
  std::normal_distribution<double> unit(0.0, 1.0);
  Rows rows(size_t(c.channels), std::vector<double>(size_t(c.samples)));
  for (int ch = 0; ch < c.channels; ++ch) {
    for (double& v : rows[size_t(ch)]) v = unit(random) + 10.0 * (ch + 1);
    for (long long t : c.triggers) {
      const double a = 50.0 + 15.0 * unit(random), b = 12.0 * unit(random), d = 8.0 * unit(random);
      for (int i = -10; i <= 20; ++i) {
        const long long at = t + i;
        if (at < 0 || at >= c.samples) continue;
        const double u = (i + 10) / 30.0;
        rows[size_t(ch)][size_t(at)] +=
            a * std::sin(M_PI * u) + b * std::sin(2 * M_PI * u) + d * std::cos(3 * M_PI * u);
      }
    }
  }
  return rows;
}

class AgainstReplica : public testing::TestWithParam<ReplicaCase> {};

TEST_P(AgainstReplica, SameCorrectionWithinFloatTolerance) {
  const ReplicaCase& c = GetParam();
  Rows rows = MakeRows(c);
  std::vector<std::vector<float>> stored(rows.size());
  for (size_t ch = 0; ch < rows.size(); ++ch) {
    stored[ch].assign(rows[ch].begin(), rows[ch].end());
    for (size_t i = 0; i < rows[ch].size(); ++i) rows[ch][i] = stored[ch][i];
  }
  zrtest::TempDir dir("obs_replica");
  WriteFloatCtc(dir / "run.ctc", stored, 100.0f, c.ordering);
  std::vector<long long> starts;
  for (long long t : c.triggers) starts.push_back(t + 1);
  WriteProtocol(dir / "beats.prt", zr::synth::PrtTime::Volumes, "Beat", starts);
  const Outcome out = RunPlugin(
      {.files = {dir / "run.ctc", dir / "beats.prt"}, .numbers = {1, c.preMs, c.postMs, c.E, c.P}});
  ASSERT_TRUE(out.result) << testing::PrintToString(out.log);
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  const int segments = int(std::ceil(double(c.triggers.size()) / c.E));
  EXPECT_TRUE(out.Logged("// Druvel> Resulting number of segments: " + std::to_string(segments)));

  const Rows input = rows;
  Replica(rows, c.triggers, c.preMs / 10, c.postMs / 10, c.E, c.P);
  const CtcData result = ReadCtc(dir / "run_OBS.ctc");
  for (int ch = 0; ch < c.channels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    double worst = 0, changed = 0;
    for (int i = 0; i < c.samples; ++i) {
      worst = std::max(
          worst, std::abs(result.Value(uint32_t(ch), uint32_t(i)) - rows[size_t(ch)][size_t(i)]));
      changed =
          std::max(changed, std::abs(input[size_t(ch)][size_t(i)] - rows[size_t(ch)][size_t(i)]));
    }
    // The artifact peaks near 50 to 100; float rounding in the covariance, the Jacobi rotations
    // and the fit leaves differences of a few 1e-5 here.
    EXPECT_LT(worst, 2e-3);
    EXPECT_GT(changed, 20.0) << "the replica changed nothing: the case shows no correction";
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, AgainstReplica, testing::Values(
    // Windows of 31 samples every 20 samples; the first and the last trigger lie too near an
    // end and give zero epochs.
    ReplicaCase{"overlapping", 2, 600, Spaced(30, 5, 20), 100, 200, 10, 3, 1},
    ReplicaCase{"overlapping_time_major", 2, 600, Spaced(30, 5, 20), 100, 200, 10, 3, 2},
    // 250 triggers in segments of 100: the third corrects triggers 200-249 with a basis that
    // also holds triggers 150-199.
    ReplicaCase{"borrowing", 1, 5040, Spaced(250, 20, 20), 50, 100, 100, 3, 1},
    ReplicaCase{"incomplete_overlapping", 1, 700, Spaced(33, 12, 20), 100, 200, 10, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
