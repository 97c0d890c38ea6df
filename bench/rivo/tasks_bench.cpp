// libRIVO's "estimate" (column-wise and multi-level) on a 96 x 96 x 60 pair and "apply" on a
// 96 x 96 x 60 x 100 float dataset, each run as the host would run it (zrhost, one process per
// run), beside a plain copy of the same dataset files (the I/O floor). Wall time of each, and
// processor time of each (the child's, the copy's); data from zrsynth in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ratio_reporter.h"
#include "synth/rpe.h"

namespace {
namespace fs = std::filesystem;

// The pair to estimate from (2 volumes each) and the large dataset to apply to (100 volumes).
const fs::path& Work() {
  static const fs::path work = [] {
    std::string pattern = (fs::temp_directory_path() / "rivo-tasks-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    const fs::path dir = pattern;
    zr::synth::RpeSettings s;
    s.nx = 96;
    s.ny = 96;
    s.nz = 60;
    s.field = zr::synth::RpeField::Bump;
    s.shift = 3.0;
    s.bumpWidth = 12.0;
    s.jacobian = false;
    zr::synth::WriteRpe(s, (dir / "pair.fmr").string(), 2);
    zr::synth::WriteRpe(s, (dir / "big.fmr").string(), 100);
    const char* host = R"({"host": {"version": "3.0.0", "workdir": "."},
  "documents": [{"type": "FMR", "fmr": "pair_ap.fmr"}],
  "steps": [{"call": "initPlugin", "expect": true},
    {"set": )";
    for (const int fast : {1, 0})
      std::ofstream(dir / ("estimate" + std::to_string(fast) + ".json"))
          << host << R"({"task": "estimate", "file0": "pair_ap.fmr", "file1": "pair_pa.fmr",
      "volume0": 0, "volume1": 0, "rllr": 0, "use_ic": 0, "use_ssd": 1, "apply_to_input": 0,
      "save_derivative": 0, "order": 0, "fast_algorithm": )"
          << fast << R"(}, "call": "execute", "expect": true}]})";
    std::ofstream(dir / "apply.json")
        << host << R"({"task": "apply", "vdm": "pair_ap_vdm.map", "files": "big_ap.fmr"},
      "call": "execute", "expect": true}]})";
    return dir;
  }();
  return work;
}

// Runs zrhost on a scenario; false when the run failed (a run without message boxes is what the
// scenario expects: the log shows any). Processor seconds of the child.
bool RunPlugin(const std::string& scenario, double* cpuSeconds) {
  const std::string log = (Work() / (scenario + ".log")).string();
  const std::string path = (Work() / scenario).string();
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen(log.c_str(), "w", stdout)) _exit(127);
    if (chdir(Work().c_str()) != 0) _exit(127);
    execl(ZRHOST_PROGRAM, "zrhost", "run", "--module", ZR_RIVO_MODULE, "--scenario", path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return false;
  *cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Processor seconds (user and system) this process has used so far.
double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The copy's processor time beside its wall time: the system copies the files inside the kernel,
// so when the data sit in the page cache the wall time is mostly that work.
void CopyDataset(benchmark::State& state, const std::string& stem) {
  Work();  // the data are made before the clock starts
  double fastestCpu = INFINITY;
  for (auto _ : state) {
    const double cpuStart = OwnCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (const char* extension : {".fmr", ".stc"})
      fs::copy_file(Work() / (stem + extension), Work() / ("copy" + std::string(extension)),
                    fs::copy_options::overwrite_existing);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    fastestCpu = std::min(fastestCpu, OwnCpuSeconds() - cpuStart);
  }
  state.counters["cpu_s"] = fastestCpu;
  state.counters["MB"] = static_cast<double>(fs::file_size(Work() / (stem + ".stc"))) / 1e6;
}

void BM_CopyPair(benchmark::State& state) {
  CopyDataset(state, "pair_ap");
}

void BM_CopyLargeDataset(benchmark::State& state) {
  CopyDataset(state, "big_ap");
}

// A task reports its failures in a message box, which ends the run with success; so the run
// also counts as failed when the file it must write is missing or shorter than its data.
void RunScenario(benchmark::State& state, const std::string& scenario, const std::string& output,
                 std::uintmax_t dataBytes) {
  for (auto _ : state) {
    double cpu = 0;
    std::error_code ignored;
    fs::remove(Work() / output, ignored);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunPlugin(scenario, &cpu);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const std::uintmax_t written = fs::file_size(Work() / output, ignored);
    if (!ok || written == static_cast<std::uintmax_t>(-1) || written < dataBytes) {
      state.SkipWithError("the plug-in run failed; see its log in the bench work folder");
      return;
    }
    state.counters["cpu_s"] = cpu;
  }
}

// A map file holds at least one float per voxel of a 96 x 96 x 60 volume.
constexpr std::uintmax_t kMapBytes = 96 * 96 * 60 * 4;

void BM_EstimateFast(benchmark::State& state) {
  RunScenario(state, "estimate1.json", "pair_pa_vdm.map", kMapBytes);
}

void BM_EstimateMultiLevel(benchmark::State& state) {
  RunScenario(state, "estimate0.json", "pair_pa_vdm.map", kMapBytes);
}

// After an estimate, which saved the map it applies.
void BM_Apply(benchmark::State& state) {
  RunScenario(state, "apply.json", "big_ap_undist.stc", fs::file_size(Work() / "big_ap.stc"));
}

}  // namespace

BENCHMARK(BM_CopyPair)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLargeDataset)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateFast)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateMultiLevel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable("libRIVO tasks through zrhost / a plain copy of the dataset files (ms, wall)",
                      "task ms", "copy ms",
                      {{"estimate, column-wise (96x96x60)", "BM_EstimateFast", "BM_CopyPair"},
                       {"estimate, multi-level (96x96x60)", "BM_EstimateMultiLevel", "BM_CopyPair"},
                       {"apply (96x96x60x100 float)", "BM_Apply", "BM_CopyLargeDataset"}},
                      "not run (the run failed; see its log in the bench work folder)");
  reporter.PrintTable(
      "The same in processor seconds (user and system; the copy's fastest run)", "task s", "copy s",
      {{"estimate, column-wise (96x96x60)", "BM_EstimateFast#cpu_s", "BM_CopyPair#cpu_s"},
       {"estimate, multi-level (96x96x60)", "BM_EstimateMultiLevel#cpu_s", "BM_CopyPair#cpu_s"},
       {"apply (96x96x60x100 float)", "BM_Apply#cpu_s", "BM_CopyLargeDataset#cpu_s"}},
      "not run (the run failed; see its log in the bench work folder)");
  std::error_code ignored;
  fs::remove_all(Work(), ignored);
  benchmark::Shutdown();
  return 0;
}
