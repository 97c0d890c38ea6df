// The EEG-fMRI artifact plug-in on 2, 10 and 20 minutes of 32-channel 5 kHz EEG recorded in the
// scanner, run as the host would run it (zrhost, a fresh process per run): CPU time of the
// process as a real-time factor, wall time, and peak memory, beside a plain copy of the file.
// The recordings live in a temporary folder made with mkdtemp, removed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "ratio_reporter.h"
#include "synth/eeg.h"

namespace {
namespace fs = std::filesystem;
using zr::synth::EegSettings;

constexpr double kRate = 5000.0;
constexpr int kChannels = 32;
// Targets: CPU time per second of recording, and peak memory above a fixed allowance.
constexpr double kGradientTarget = 60.0, kHeartTarget = 40.0;
constexpr double kAllowanceMiB = 64.0, kBytesPerSampleTarget = 16.0;

fs::path g_work;  // the mkdtemp folder
int g_minutes = 0;  // the recording now in g_work

// The folder of this run, made once.
const fs::path& Work() {
  if (g_work.empty()) {
    fs::create_directories(ZR_BENCH_WORK);
    std::string pattern = (fs::path(ZR_BENCH_WORK) / "eegfmri-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    g_work = pattern;
  }
  return g_work;
}

fs::path Recording() { return Work() / "bench_run.ctc"; }

// The recording of `minutes`, replacing the one of another length (a 20-minute one fills
// 770 MB, its clean twin as much again).
void EnsureRecording(int minutes) {
  if (g_minutes == minutes) return;
  for (const auto& entry : fs::directory_iterator(Work()))
    if (entry.path().extension() != ".json") fs::remove(entry.path());
  EegSettings s;
  s.channels = kChannels;
  s.rate_hz = kRate;
  s.seconds = minutes * 60.0;
  s.acquisition = zr::synth::Acquisition::kVolume;
  s.heart = true;
  s.seed = 11;
  const auto r = zr::synth::GenerateEeg(s);
  zr::synth::WriteEegFiles(r, Recording().string(), zr::synth::SampleType::kFloat32,
                           zr::synth::SampleOrder::kTimeMajor);
  g_minutes = minutes;
}

std::string Scenario(int choice) {
  const fs::path path = Work() / ("scenario" + std::to_string(choice) + ".json");
  std::ofstream(path) << R"({"host": {"version": "3.0.0", "workdir": "."},
  "dialogs": [
    {"call": "zrGetOpenFileName", "match": "CCD", "answer": null},
    {"call": "zrGetOpenFileName", "match": "PRT", "answer": null},
    {"call": "zrGetOpenFileName", "match": "CTC", "answer": "bench_run.ctc"},
    {"call": "zrGetIntegerInput", "answer": )"
                      << choice << R"(},
    {"call": "zrYesNoMessageBox", "answer": 1}],
  "dialog_parameters": {"int": {"0": 150}},
  "steps": [{"call": "initPlugin", "expect": true}, {"call": "execute", "expect": true}]})";
  return path.string();
}

// CPU time of the process (user + system) and its two parts: on this kind of machine the system
// part (the kernel copying written files into fresh page-cache pages) moves by seconds between
// runs of the same module, so both are shown, with the minor page faults of the process (pages
// of memory it touched first, each a fresh page to the kernel).
struct Usage {
  double cpuSeconds = 0, userSeconds = 0, systemSeconds = 0, peakMiB = 0;
  long minorFaults = 0;
};

// Runs zrhost on a scenario in a child process; false when the run failed.
bool RunPlugin(int choice, Usage* usage) {
  const std::string scenario = Scenario(choice);
  const std::string log = (Work() / ("run" + std::to_string(choice) + ".log")).string();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(Work().c_str()) != 0 || !freopen(log.c_str(), "w", stdout)) _exit(127);
    // Another build of the module (an older one, to compare) may be named in the environment.
    const char* module = std::getenv("ZR_BENCH_ARTIFACT_MODULE");
    execl(ZRHOST_PROGRAM, "zrhost", "run", "--module", module ? module : ZR_ARTIFACT_MODULE,
          "--scenario", scenario.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage r{};
  if (child < 0 || wait4(child, &status, 0, &r) != child) return false;
  auto seconds = [](const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; };
  usage->userSeconds = seconds(r.ru_utime);
  usage->systemSeconds = seconds(r.ru_stime);
  usage->cpuSeconds = usage->userSeconds + usage->systemSeconds;
  usage->peakMiB = r.ru_maxrss / 1024.0;
  usage->minorFaults = r.ru_minflt;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Outputs of a run, removed so the disk holds one recording's worth at a time.
void RemoveOutputs() {
  for (const auto& entry : fs::directory_iterator(Work())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("bench_run_GRA", 0) == 0) fs::remove(entry.path());
  }
}

bool g_failed = false;  // a failed run keeps the folder and its run log
struct Result {
  int minutes, choice;
  Usage usage;
  double wall;
};
std::vector<Result> g_results;

void BM_PlainCopyOfTheRecording(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  EnsureRecording(minutes);
  const fs::path to = Work() / "copy.ctc";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    fs::copy_file(Recording(), to, fs::copy_options::overwrite_existing);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  fs::remove(to);
  state.counters["MB"] = fs::file_size(Recording()) / 1e6;
}

void BM_ArtifactPlugin(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0)), choice = static_cast<int>(state.range(1));
  EnsureRecording(minutes);
  const double seconds = minutes * 60.0;
  Usage usage;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunPlugin(choice, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    RemoveOutputs();
    if (!ok) {
      g_failed = true;
      state.SkipWithError("the plug-in run failed; see the run log in the bench work folder");
      return;
    }
    g_results.push_back({minutes, choice, usage, wall});
    state.counters["x_real_time_cpu"] = seconds / usage.cpuSeconds;
    state.counters["cpu_s"] = usage.cpuSeconds;
    state.counters["peak_MiB"] = usage.peakMiB;
    state.counters["minflt"] = static_cast<double>(usage.minorFaults);
  }
  state.SetLabel(choice == 1 ? "GRA (gradient)" : "GRA_BCG (gradient + heart pulse)");
}

void Register() {
  for (int minutes : {2, 10, 20}) {
    benchmark::RegisterBenchmark("BM_PlainCopyOfTheRecording", BM_PlainCopyOfTheRecording)
        ->Arg(minutes)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_ArtifactPlugin", BM_ArtifactPlugin)
        ->Args({minutes, 1})
        ->Args({minutes, 2})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
}

// Real-time factor by CPU time and peak memory per run, against the targets; the fastest run
// of each case when repeated.
void PrintTargets() {
  std::map<std::pair<int, int>, Result> best;
  for (const Result& r : g_results) {
    auto [it, fresh] = best.emplace(std::make_pair(r.minutes, r.choice), r);
    if (!fresh && r.usage.cpuSeconds < it->second.usage.cpuSeconds) it->second = r;
  }
  std::printf("\nreal-time factor by CPU time of the process, and peak memory (targets: gradient "
              ">= %.0fx, gradient + heart pulse >= %.0fx, peak <= %.0f B per sample of one "
              "channel + %.0f MiB)\n",
              kGradientTarget, kHeartTarget, kBytesPerSampleTarget, kAllowanceMiB);
  std::printf("%-8s %-10s %8s %8s %8s %9s %11s %10s %8s %10s %10s %-7s %s\n", "minutes", "run",
              "CPU s", "user s", "sys s", "minflt", "x real time", "x by user", "wall s",
              "peak MiB", "B/sample*", "CPU", "memory");
  for (const auto& [key, r] : best) {
    const double seconds = r.minutes * 60.0, samples = seconds * kRate;
    const double factor = seconds / r.usage.cpuSeconds;
    const double perSample = (r.usage.peakMiB - kAllowanceMiB) * 1048576.0 / samples;
    const double target = r.choice == 1 ? kGradientTarget : kHeartTarget;
    std::printf("%-8d %-10s %8.2f %8.2f %8.2f %9ld %11.1f %10.1f %8.2f %10.1f %10.1f %-7s %s\n",
                r.minutes, r.choice == 1 ? "GRA" : "GRA_BCG", r.usage.cpuSeconds,
                r.usage.userSeconds, r.usage.systemSeconds, r.usage.minorFaults, factor,
                seconds / r.usage.userSeconds, r.wall, r.usage.peakMiB, perSample,
                factor >= target ? "met" : "MISSED",
                perSample <= kBytesPerSampleTarget ? "met" : "MISSED");
  }
  std::printf("* peak memory above %.0f MiB per sample of one channel\n", kAllowanceMiB);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register();
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<zrbench::RatioReporter::Row> rows;
  for (int minutes : {2, 10, 20})
    for (int choice : {1, 2}) {
      const std::string m = std::to_string(minutes);
      rows.push_back({m + " min " + (choice == 1 ? "GRA" : "GRA_BCG"),
                      "BM_ArtifactPlugin/" + m + "/" + std::to_string(choice),
                      "BM_PlainCopyOfTheRecording/" + m});
    }
  reporter.PrintTable("run time / time of a plain copy of the recording (ms)", "plug-in ms",
                      "copy ms", rows,
                      "not run (left out by a filter, or failed: the run log is kept)");
  PrintTargets();
  benchmark::Shutdown();
  if (g_failed) {
    std::printf("run logs kept in %s\n", g_work.c_str());
  } else if (!g_work.empty()) {
    std::error_code ignored;
    fs::remove_all(g_work, ignored);
  }
  return 0;
}
