// Complex and real transforms and the filter round trip at every power of two from 2^10 to 2^24
// points, each timed beside FFTW (double precision, plans made outside the timed loop). Both sides
// run on one thread: the program links FFTW without its threads library, so every plan is
// single-threaded; pin the process to one core (taskset) for steady figures. Prints our time over
// FFTW's, wall and CPU, for every size at the end. First, the transforms' accuracy against FFTW at
// the sizes too slow for the sanitizer build of the tests (2^20 to 2^22, the checks of
// FFTTransforms.LargeSizesAgainstFftw): a miss ends the program with a failure.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Reference.h"
#include "fft/FFTSignalProcessor.h"

namespace {

using FSP = FFTSignalProcessor;

// Every power of two from 2^10 to 2^24, unless the command line names others (--sizes=a,b,...).
std::vector<int> gSizes = [] {
  std::vector<int> sizes;
  for (int log2n = 10; log2n <= 24; ++log2n) sizes.push_back(log2n);
  return sizes;
}();
// FFTW_MEASURE plans take long to make at the largest sizes; above this they are skipped.
constexpr int kLargestMeasuredSize = 22;
// Up to this size a run takes microseconds and a passing disturbance of the machine weighs most:
// five repetitions of each instead of three.
constexpr int kLargestRepeatedSize = 16;

enum class Impl { Ours, FftwEstimate, FftwMeasure };
const char* const kImplNames[] = {"ours", "fftw_estimate", "fftw_measure"};

// FFTW's planner uses the wisdom of earlier plans whatever the flags, so an estimate plan made
// after measured ones of smaller sizes (whose sub-problems it shares) may be in part a measured
// plan. An estimate plan is therefore made with no wisdom, and the measured plans' wisdom is put
// back afterwards (so a repeated measured plan is not measured again): the estimate column is
// FFTW_ESTIMATE's own.
template <class MakePlan>
fftw_plan Plan(Impl impl, const MakePlan& make) {
  static std::string measured;  // the wisdom of the measured plans so far
  if (impl == Impl::FftwMeasure) {
    const fftw_plan plan = make(FFTW_MEASURE);
    char* wisdom = fftw_export_wisdom_to_string();
    measured = wisdom;
    fftw_free(wisdom);
    return plan;
  }
  fftw_forget_wisdom();
  const fftw_plan plan = make(FFTW_ESTIMATE);
  if (!measured.empty()) fftw_import_wisdom_from_string(measured.c_str());
  return plan;
}

std::vector<double> RandomSignal(std::size_t count) {
  std::mt19937_64 generator(42);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> signal(count);
  for (double& v : signal) v = uniform(generator);
  return signal;
}

// Signal length that the filter benchmark pads to the transform length, as for a recording a
// quarter shorter than its transform.
std::size_t ValidSamples(std::size_t n) {
  return n - n / 4;
}

// Restores the input outside the timed region, so repeated in-place transforms see the same data.
// A transform multiplies the largest magnitude by at most n <= 2^24, so 16 transforms in a row
// stay far below the double range; restoring only that often keeps the cost of pausing the clocks
// (a system call for the CPU time) out of the small sizes' figures.
void Restore(benchmark::State& state, const std::vector<double>& input, double* work,
             std::int64_t& sinceRestore) {
  if (++sinceRestore < 16) return;
  sinceRestore = 0;
  state.PauseTiming();
  std::copy(input.begin(), input.end(), work);
  state.ResumeTiming();
}

void ComplexForward(benchmark::State& state, int log2n, Impl impl) {
  const std::size_t n = Powers2[log2n];
  const std::vector<double> input = RandomSignal(2 * n);
  fftw_complex* work = fftw_alloc_complex(n);
  double* data = reinterpret_cast<double*>(work);
  fftw_plan plan = nullptr;
  if (impl != Impl::Ours)
    plan = Plan(impl, [&](unsigned flags) {
      return fftw_plan_dft_1d(static_cast<int>(n), work, work, FFTW_FORWARD, flags);
    });
  auto transform = [&] { impl == Impl::Ours ? FSP::FFTn(data, log2n) : fftw_execute(plan); };
  transform();  // our tables for the size, like FFTW's plan, are made before timing
  std::copy(input.begin(), input.end(), data);
  std::int64_t sinceRestore = 0;
  for (auto _ : state) {
    Restore(state, input, data, sinceRestore);
    transform();
    benchmark::DoNotOptimize(data[1]);
  }
  if (plan) fftw_destroy_plan(plan);
  fftw_free(work);
}

void RealForward(benchmark::State& state, int log2n, Impl impl) {
  const std::size_t n = Powers2[log2n];
  const std::vector<double> input = RandomSignal(n);
  double* data = fftw_alloc_real(n);
  fftw_complex* spectrum = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = nullptr;
  if (impl != Impl::Ours)
    plan = Plan(impl, [&](unsigned flags) {
      return fftw_plan_dft_r2c_1d(static_cast<int>(n), data, spectrum, flags);
    });
  auto transform = [&] { impl == Impl::Ours ? FSP::rFFTn(data, log2n) : fftw_execute(plan); };
  transform();
  std::copy(input.begin(), input.end(), data);
  std::int64_t sinceRestore = 0;
  for (auto _ : state) {
    Restore(state, input, data, sinceRestore);
    transform();
    benchmark::DoNotOptimize(data[1]);
  }
  if (plan) fftw_destroy_plan(plan);
  fftw_free(spectrum);
  fftw_free(data);
}

// Pads, transforms, applies a 1 Hz high-pass at 1000 Hz and transforms back. Both sides pad with
// the library's padding (PadFilterTail), so the comparison is of the transforms and the gains: a
// scalar copy of the padding on FFTW's side took twice as long as the library's vectorised one
// (about 140 ns more at 2^10, 250 ns at 2^11, 5 % of the round trip there), time FFTW's side
// spent on work that is not FFTW's.
void FilterRoundTrip(benchmark::State& state, int log2n, Impl impl) {
  const std::size_t n = Powers2[log2n], nValid = ValidSamples(n);
  std::vector<double> input = RandomSignal(n);
  FSP::ClearFilters();
  FSP::AppendFilter(false, 2.0 / 1000, 3, 1, nullptr);
  float* gains = FSP::ComputeFilter(log2n);
  double* data = fftw_alloc_real(n);
  std::copy(input.begin(), input.end(), data);
  fftw_complex* spectrum = fftw_alloc_complex(n / 2 + 1);
  fftw_plan forward = nullptr, backward = nullptr;
  std::vector<double> halfGains(n / 2 + 1);
  if (impl != Impl::Ours) {
    forward = Plan(impl, [&](unsigned flags) {
      return fftw_plan_dft_r2c_1d(static_cast<int>(n), data, spectrum, flags);
    });
    backward = Plan(impl, [&](unsigned flags) {
      return fftw_plan_dft_c2r_1d(static_cast<int>(n), spectrum, data, flags);
    });
    std::copy(input.begin(), input.end(), data);
    // FFTW's round trip scales by n, ours by n/2.
    halfGains[0] = 0.5 * gains[0];
    halfGains[n / 2] = 0.5 * gains[1];
    for (std::size_t k = 1; k < n / 2; ++k) halfGains[k] = 0.5 * gains[2 * k];
  }
  auto filter = [&] {
    if (impl == Impl::Ours) {
      FSP::rFilter(data, log2n, static_cast<int>(nValid), gains);
      return;
    }
    FSP::PadFilterTail(data, log2n, static_cast<std::int64_t>(nValid));
    fftw_execute(forward);
    for (std::size_t k = 0; k <= n / 2; ++k) {
      spectrum[k][0] *= halfGains[k];
      spectrum[k][1] *= halfGains[k];
    }
    fftw_execute(backward);
  };
  filter();
  for (auto _ : state) {
    filter();
    benchmark::DoNotOptimize(data[1]);
  }
  if (forward) fftw_destroy_plan(forward), fftw_destroy_plan(backward);
  fftw_free(spectrum);
  fftw_free(data);
  delete[] gains;
  FSP::ClearFilters();
}

// Collects every run's wall and CPU time so that the ratios can be printed after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  // The machine may be shared: of the repetitions, the fastest is the one least disturbed.
  // Repetitions run as separate benchmarks of the same name (RegisterAll), so each arrives here
  // alone.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      Times& times = times_[run.run_name.function_name];
      times.wall = std::min(times.wall, run.GetAdjustedRealTime());
      times.cpu = std::min(times.cpu, run.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nour time / FFTW time (one thread each, double precision, best repetition)\n");
    std::printf("%-7s %5s %9s %9s %6s %9s %9s %6s %9s %6s\n", "kind", "log2n", "ours ms", "est ms",
                "wall", "ours cpu", "est cpu", "cpu", "meas ms", "wall");
    for (const char* kind : {"complex", "real", "filter"}) {
      for (int log2n : gSizes) {
        auto times = [&](Impl impl) {
          auto found = times_.find(Name(kind, log2n, impl));
          return found == times_.end() ? Times{NAN, NAN} : found->second;
        };
        const Times ours = times(Impl::Ours), estimate = times(Impl::FftwEstimate),
                    measure = times(Impl::FftwMeasure);
        if (std::isnan(ours.wall)) continue;
        std::printf("%-7s %5d %9.4f %9.4f %6.2f %9.4f %9.4f %6.2f", kind, log2n, ours.wall,
                    estimate.wall, ours.wall / estimate.wall, ours.cpu, estimate.cpu,
                    ours.cpu / estimate.cpu);
        if (std::isnan(measure.wall))
          std::printf(" %9s %6s\n", "-", "-");
        else
          std::printf(" %9.4f %6.2f\n", measure.wall, ours.wall / measure.wall);
      }
    }
    std::printf("(est: FFTW_ESTIMATE; meas: FFTW_MEASURE, not planned above 2^%d)\n",
                kLargestMeasuredSize);
  }

  static std::string Name(const char* kind, int log2n, Impl impl) {
    return std::string(kind) + "/" + kImplNames[static_cast<int>(impl)] + "/" +
           std::to_string(log2n);
  }

 private:
  struct Times {
    double wall = INFINITY;
    double cpu = INFINITY;
  };
  std::map<std::string, Times> times_;
};

// Takes --sizes=a,b,... (log2 of the transform lengths) out of the arguments.
void ParseSizes(int& argc, char** argv) {
  int kept = 1;
  for (int a = 1; a < argc; ++a) {
    const std::string argument = argv[a];
    if (argument.rfind("--sizes=", 0) != 0) {
      argv[kept++] = argv[a];
      continue;
    }
    gSizes.clear();
    std::size_t begin = 8;
    while (begin < argument.size()) {
      std::size_t end = argument.find(',', begin);
      if (end == std::string::npos) end = argument.size();
      gSizes.push_back(std::stoi(argument.substr(begin, end - begin)));
      begin = end + 1;
    }
  }
  argc = kept;
}

// Each repetition is a benchmark of its own, and the repetitions of the three sides of a kind and
// size alternate (ours, estimate, measure, then estimate, measure, ours, ...): the best of each
// side then comes from the same stretch of the machine's load, where five repetitions of one
// side in a row (2.5 s) could all fall into a busy stretch that the other side missed. The side
// that goes first turns with each round, so none always follows the other or starts the program.
// Sizes in ascending order: the cosine table only grows, so each size runs with the table a
// process filtering recordings of that length has.
void RegisterAll() {
  using Benchmark = void (*)(benchmark::State&, int, Impl);
  const std::pair<const char*, Benchmark> kinds[] = {
      {"complex", ComplexForward}, {"real", RealForward}, {"filter", FilterRoundTrip}};
  constexpr Impl kImpls[] = {Impl::Ours, Impl::FftwEstimate, Impl::FftwMeasure};
  for (int log2n : gSizes) {
    const int rounds = log2n <= kLargestRepeatedSize ? 5 : 3;
    for (const auto& [kind, function] : kinds) {
      for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
          const Impl impl = kImpls[(round + turn) % 3];
          if (impl == Impl::FftwMeasure && log2n > kLargestMeasuredSize) continue;
          benchmark::RegisterBenchmark(RatioReporter::Name(kind, log2n, impl).c_str(), function,
                                       log2n, impl)
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
        }
      }
    }
  }
}

// The accuracy checks of the test program at the sizes it leaves to this one.
bool LargeSizesAgainstFftw() {
  std::printf("accuracy against FFTW (relative L2 error, bound)\n");
  bool ok = true;
  for (int log2n = 20; log2n <= 22; ++log2n) {
    for (const bool real : {false, true}) {
      const auto checks = real ? fftref::CheckRealTransforms(log2n, true)
                               : fftref::CheckComplexTransforms(log2n, true);
      for (const fftref::TransformCheck& check : checks) {
        const bool within = check.error <= check.bound;
        ok = ok && within;
        std::printf("%-8s %6d %-11s %10.3g %10.3g %s\n", real ? "real" : "complex", log2n,
                    check.what, check.error, check.bound, within ? "ok" : "FAILED");
      }
    }
  }
  std::printf("\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  ParseSizes(argc, argv);
  FSP::Initialize();
  if (!LargeSizesAgainstFftw()) {
    std::fprintf(stderr, "fft_bench: a transform missed its accuracy bound against FFTW\n");
    return 1;
  }
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
