// The EEG-fMRI artifact plug-in on ten minutes of 32-channel 5 kHz EEG recorded in the
// scanner, run as the host would run it (zrhost, one process per run), beside a plain copy of
// the same file: wall time, real-time factor and peak memory of the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "ratio_reporter.h"
#include "synth/eeg.h"

namespace {
namespace fs = std::filesystem;
using zr::synth::EegSettings;

constexpr double kSeconds = 600;

const fs::path& Work() {
  static const fs::path work = [] {
    const fs::path dir = fs::path(ZR_BENCH_WORK) / "eegfmri";
    fs::create_directories(dir);
    const fs::path recording = dir / "bench_run.ctc";
    if (!fs::exists(recording)) {
      EegSettings s;
      s.channels = 32;
      s.rate_hz = 5000;
      s.seconds = kSeconds;
      s.acquisition = zr::synth::Acquisition::kVolume;
      s.heart = true;
      s.seed = 11;
      const auto r = zr::synth::GenerateEeg(s);
      zr::synth::WriteEegFiles(r, recording.string(), zr::synth::SampleType::kFloat32,
                               zr::synth::SampleOrder::kTimeMajor);
    }
    for (int choice : {1, 2}) {
      std::ofstream(dir / ("scenario" + std::to_string(choice) + ".json"))
          << R"({"host": {"version": "3.0.0", "workdir": "."},
  "dialogs": [
    {"call": "zrGetOpenFileName", "match": "CCD", "answer": null},
    {"call": "zrGetOpenFileName", "match": "PRT", "answer": null},
    {"call": "zrGetOpenFileName", "match": "CTC", "answer": "bench_run.ctc"},
    {"call": "zrGetIntegerInput", "answer": )"
          << choice << R"(},
    {"call": "zrYesNoMessageBox", "answer": 1}],
  "dialog_parameters": {"int": {"0": 150}},
  "steps": [{"call": "initPlugin", "expect": true}, {"call": "execute", "expect": true}]})";
    }
    return dir;
  }();
  return work;
}

// Runs zrhost on a scenario; false when the run failed. Peak memory of the child in MiB.
bool RunPlugin(int choice, double* peakMiB) {
  const std::string scenario = (Work() / ("scenario" + std::to_string(choice) + ".json")).string();
  const std::string log = (Work() / ("run" + std::to_string(choice) + ".log")).string();
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen(log.c_str(), "w", stdout)) _exit(127);
    execl(ZRHOST_PROGRAM, "zrhost", "run", "--module", ZR_ARTIFACT_MODULE, "--scenario",
          scenario.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return false;
  *peakMiB = usage.ru_maxrss / 1024.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double g_copySeconds = 0;

void BM_PlainCopyOfTheRecording(benchmark::State& state) {
  const fs::path from = Work() / "bench_run.ctc", to = Work() / "copy.ctc";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    g_copySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(g_copySeconds);
  }
  fs::remove(to);
  state.counters["MB"] = fs::file_size(from) / 1e6;
}

void BM_ArtifactPlugin(benchmark::State& state) {
  const int choice = static_cast<int>(state.range(0));
  double peak = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunPlugin(choice, &peak);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!ok) {
      state.SkipWithError("the plug-in run failed; see the run log in the bench work folder");
      return;
    }
    state.counters["real_time_factor"] = kSeconds / seconds;
    state.counters["peak_MiB"] = peak;
    if (g_copySeconds > 0) state.counters["time_over_copy"] = seconds / g_copySeconds;
  }
  state.SetLabel(choice == 1 ? "GRA (gradient)" : "GRA_BCG (gradient + heart pulse)");
}

}  // namespace

BENCHMARK(BM_PlainCopyOfTheRecording)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ArtifactPlugin)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      "run time / time of a plain copy of the recording (ms)", "plug-in ms", "copy ms",
      {{"GRA (gradient)", "BM_ArtifactPlugin/1", "BM_PlainCopyOfTheRecording"},
       {"GRA_BCG (gradient + heart pulse)", "BM_ArtifactPlugin/2", "BM_PlainCopyOfTheRecording"}},
      "not run (the run failed; see the run log in the bench work folder)");
  benchmark::Shutdown();
  return 0;
}
