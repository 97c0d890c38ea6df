// Shared pieces of the similarity core's tests: maps held in memory, a fresh folder per test,
// the recording report the core is handed, and the reference computations in long double.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MDSSCore.h"
#include "zr/report.h"
#include "zrtest/support.h"

namespace mdss_test {

namespace fs = std::filesystem;

// A fresh folder per test.
struct TempFolder : zrtest::TempDir {
  TempFolder() : zrtest::TempDir("mdss_test") {}
};

// Maps as the test made them, every value selected.
class MemoryMaps final : public mdss::MapSource {
 public:
  explicit MemoryMaps(std::vector<std::vector<double>> maps) : maps_(std::move(maps)) {}
  int mapCount() const override { return static_cast<int>(maps_.size()); }
  std::size_t valueCount() const override { return maps_.empty() ? 0 : maps_[0].size(); }
  bool readRange(int m, std::size_t first, std::size_t count, double* out) const override {
    if (first + count > maps_[m].size()) return false;
    std::copy(maps_[m].begin() + first, maps_[m].begin() + first + count, out);
    return true;
  }
  const std::vector<double>& operator[](int m) const { return maps_[m]; }

 private:
  std::vector<std::vector<double>> maps_;
};

// nMaps maps of n values: each a mix of a few shared patterns with its own noise, so the
// pairs span weak to strong correlations of both signs.
inline std::vector<std::vector<double>> MixedMaps(int nMaps, int n, unsigned seed,
                                                  double offset = 0.0) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> patterns(3, std::vector<double>(n));
  for (auto& p : patterns)
    for (double& v : p) v = normal(random);
  std::vector<std::vector<double>> maps(nMaps, std::vector<double>(n));
  for (int m = 0; m < nMaps; ++m) {
    const double w[3] = {normal(random), normal(random), normal(random)};
    const double noise = 0.2 + 0.3 * (m % 3);
    for (int k = 0; k < n; ++k)
      maps[m][k] = offset + w[0] * patterns[0][k] + w[1] * patterns[1][k] + w[2] * patterns[2][k] +
                   noise * normal(random);
  }
  return maps;
}

// Pearson's r by the two-pass formula in long double.
inline long double PearsonLD(const std::vector<long double>& x, const std::vector<long double>& y) {
  const std::size_t n = x.size();
  long double mx = 0, my = 0;
  for (std::size_t k = 0; k < n; ++k) mx += x[k], my += y[k];
  mx /= n;
  my /= n;
  long double sxx = 0, syy = 0, sxy = 0;
  for (std::size_t k = 0; k < n; ++k) {
    sxx += (x[k] - mx) * (x[k] - mx);
    syy += (y[k] - my) * (y[k] - my);
    sxy += (x[k] - mx) * (y[k] - my);
  }
  const long double root = std::sqrt(sxx * syy);
  return root > 0 ? sxy / root : 0;
}

// |r| of every pair in long double, the mean map taken off first when asked.
inline std::vector<std::vector<long double>> SimilaritiesLD(const MemoryMaps& maps,
                                                            bool removeMean) {
  const int N = maps.mapCount();
  const std::size_t n = maps.valueCount();
  std::vector<long double> mean(n, 0);
  for (int m = 0; m < N; ++m)
    for (std::size_t k = 0; k < n; ++k) mean[k] += maps[m][k];
  for (auto& v : mean) v /= N;
  std::vector<std::vector<long double>> values(N, std::vector<long double>(n));
  for (int m = 0; m < N; ++m)
    for (std::size_t k = 0; k < n; ++k) values[m][k] = maps[m][k] - (removeMean ? mean[k] : 0);
  std::vector<std::vector<long double>> C(N, std::vector<long double>(N, 1));
  for (int i = 0; i < N; ++i)
    for (int j = i + 1; j < N; ++j) C[i][j] = C[j][i] = std::fabs(PearsonLD(values[i], values[j]));
  return C;
}

inline std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::vector<double> ReadNumbers(const fs::path& file) {
  std::ifstream in(file);
  std::vector<double> values;
  std::string line;
  while (std::getline(in, line)) values.push_back(std::stod(line));
  return values;
}

// The report the core is handed in these tests: no host is linked, everything the core
// reports is recorded here.
inline zr::RecordingReport coreReport;

inline bool HasLine(const std::string& line) {
  for (const auto& l : coreReport.lines())
    if (l == line) return true;
  return false;
}

// How often the core stopped the busy cursor.
inline std::size_t BusyStops() {
  std::size_t stops = 0;
  for (const auto& e : coreReport.events())
    stops += e.kind == zr::RecordingReport::Kind::Progress && e.text == "off";
  return stops;
}

// Every test starts from an empty report.
class CoreTest : public testing::Test {
 protected:
  void SetUp() override { coreReport.clear(); }
  TempFolder folder;
};

}  // namespace mdss_test
