// The console table Google Benchmark prints (in colour only on a terminal), then one plain
// table of our time over the reference's, so that every benchmark program ends with its ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zrbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Row {
    std::string label;
    std::string ours, reference;  // run names ("Sort/4096") or "run name#counter"
  };

  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  // Of repeated runs the fastest is kept: the machine may be shared, and the fastest run is
  // the one least disturbed.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const double ms =
          run.GetAdjustedRealTime() * (run.time_unit == benchmark::kSecond        ? 1e3
                                       : run.time_unit == benchmark::kMillisecond ? 1.0
                                       : run.time_unit == benchmark::kMicrosecond ? 1e-3
                                                                                  : 1e-6);
      if (!ms_.count(name) || ms < ms_[name]) ms_[name] = ms;
      for (const auto& [counter, value] : run.counters) counters_[name + "#" + counter] = value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Milliseconds of a run (or a counter's value); the run's name may leave out the suffixes
  // Google Benchmark adds ("/iterations:1", "/manual_time"). NaN when it did not run.
  double Value(const std::string& spec) const {
    const size_t hash = spec.find('#');
    const std::string name = spec.substr(0, hash);
    for (const auto& [full, ms] : ms_) {
      if (full != name && full.rfind(name + "/", 0) != 0) continue;
      if (hash == std::string::npos) return ms;
      const auto found = counters_.find(full + spec.substr(hash));
      return found == counters_.end() ? NAN : found->second;
    }
    return NAN;
  }

  // A row whose runs did not happen says so, with `skipped` as the reason.
  void PrintTable(const char* title, const char* oursName, const char* referenceName,
                  const std::vector<Row>& rows, const char* skipped = "not run") const {
    std::printf("\n%s\n%-34s %14s %14s %8s\n", title, "", oursName, referenceName, "ratio");
    for (const Row& row : rows) {
      const double ours = Value(row.ours), reference = Value(row.reference);
      if (std::isnan(ours) || std::isnan(reference))
        std::printf("%-34s %s\n", row.label.c_str(), skipped);
      else
        std::printf("%-34s %14.4g %14.4g %8.3f\n", row.label.c_str(), ours, reference,
                    ours / reference);
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> ms_;
  std::map<std::string, double> counters_;
};

}  // namespace zrbench
