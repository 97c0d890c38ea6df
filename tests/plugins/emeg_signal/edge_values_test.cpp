// The documented example values of the signal routines, in one table.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "EMEGSignalRoutines.h"
#include "signal_test_support.h"

namespace {

// One table row: a label that SCOPED_TRACE prints on failure, a callable giving the values, the
// expected values in the same order, and one tolerance for all of them. A tolerance of 0 makes
// EXPECT_NEAR demand exact equality.
struct ExampleValue {
  const char* what;
  std::function<std::vector<double>()> compute;
  std::vector<double> expected;
  double tolerance;
};

// With window 3 each output is the mean of up to the last three inputs: 1/1, (1+2)/2, (1+2+3)/3,
// (2+3+4)/3 and (3+4+5)/3 give 1, 1.5, 2, 3, 4.
std::vector<double> LpfiltOneToFive() {
  std::vector<double> x{1, 2, 3, 4, 5};
  emeg::lpfilt(x.data(), 5, 3);
  return x;
}

// Four samples at factor 2 give two outputs, each the mean of a sample and the one before it. The
// first one's "before" is mirrored to in[1]. So (1+2)/2 = 1.5 and (3+2)/2 = 2.5.
std::vector<double> DecimateOneToFour() {
  std::vector<float> in{1, 2, 3, 4}, out(2);
  emeg::filter_n_decimate(in.data(), out.data(), 4, 2);
  return {out[0], out[1]};
}

// x = 0..9, y = x^2, xi = 0, 0.25, ..., 9.75: the spline passes through the knots at xi = 0..8
// (i = 0, 4, ..., 32) and the last 40 / 10 = 4 values repeat y[9] = 81, though the spline
// beyond x = 9 would not give 81.
std::vector<double> InterpTenToForty() {
  std::vector<float> x(10), y(10), xi(40), yi(40);
  for (int i = 0; i < 10; ++i) x[i] = float(i), y[i] = float(i * i);
  for (int i = 0; i < 40; ++i) xi[i] = 0.25f * float(i);
  emeg::interp(x.data(), y.data(), 10, xi.data(), 40, yi.data());
  std::vector<double> picked;
  for (int i = 0; i <= 32; i += 4) picked.push_back(yi[i]);
  for (int i = 36; i < 40; ++i) picked.push_back(yi[i]);
  return picked;
}

// A dipole at the centre follows 44.2464 (q·e) / |e|^3, as potential_test checks. Here that is
// 44.2464 * 10 / 1000 = 0.442464.
std::vector<double> PotentialAtCentre() {
  double d[3] = {0, 0, 0}, q[3] = {0, 0, 1}, e[3] = {0, 0, 10};
  return {emeg::potential(d, q, e)};
}

// The number of lines and the numbers on the last two.
std::vector<double> SdmOfTwoValues() {
  // The fresh folder makes the relative name "example.sdm" land in a new temporary folder, and the
  // folder is left when this function returns.
  signaltest::FreshWorkingFolder folder;
  std::vector<float> v{0.5f, -1.0f};
  char name[] = "example.sdm";
  // An empty result fails the size assertion in the test body instead of being compared.
  if (!emeg::WriteFloatVector2SDM(name, v.data(), 2)) return {};
  const std::string text = zrtest::ReadFileText("example.sdm");
  std::vector<std::string> lines;
  size_t start = 0;
  // Only newline-terminated lines are collected, and blank lines count. For two values the file
  // has nine header lines (two of them blank) plus one line per value, which gives the expected
  // 11.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  double a = 0, b = 0, c = 0, d = 0;
  // Each value line holds the value and the constant column, so the last two lines read 0.5 1 and
  // -1 1.
  if (lines.size() < 2 || std::sscanf(lines[lines.size() - 2].c_str(), "%lf %lf", &a, &b) != 2 ||
      std::sscanf(lines.back().c_str(), "%lf %lf", &c, &d) != 2)
    return {};
  return {double(lines.size()), a, b, c, d};
}

TEST(SignalExampleValues, MatchTheirDocumentedValues) {
  const std::vector<ExampleValue> table = {
      {"lpfilt w = 3 on 1..5", LpfiltOneToFive, {1, 1.5, 2, 3, 4}, 1e-15},
      {"filter_n_decimate f = 2 on 1..4", DecimateOneToFour, {1.5, 2.5}, 0},
      {"deltaweight(0.5, 1)",
       [] { return std::vector<double>{emeg::deltaweight(0.5, 1)}; },
       {1},
       0},
      {"deltaweight(1, 1)", [] { return std::vector<double>{emeg::deltaweight(1, 1)}; }, {0}, 0},
      {"hemoweight(4000)", [] { return std::vector<double>{emeg::hemoweight(4000)}; }, {1}, 1e-15},
      {"hemoweight(-1)", [] { return std::vector<double>{emeg::hemoweight(-1)}; }, {0}, 0},
      {"interp n = 10, m = 40",
       InterpTenToForty,
       {0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 81, 81, 81},
       2e-5},
      {"potential at the centre", PotentialAtCentre, {0.442464}, 1e-15},
      {"WriteFloatVector2SDM n = 2", SdmOfTwoValues, {11, 0.5, 1, -1, 1}, 0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    const std::vector<double> got = row.compute();
    // ASSERT_EQ returns from the whole test, so a size mismatch in one row stops the rows after it
    // from being checked.
    ASSERT_EQ(got.size(), row.expected.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], row.expected[i], row.tolerance) << "value " << i;
  }
}

}  // namespace
