// One level of the multi-level VDM estimate on a 96 x 96 x 60 generated pair beside a plain loop
// written here that does only the level's arithmetic floor: for every voxel above the threshold
// in the images as the level finds them and every trial shift, linear interpolation along y of
// both images over the box at the positions the level tries and the sum of squared
// differences. The floor also reports how many voxels the level itself searches (its trials
// leave the working images changed, which brightens some more). The level's own time is the
// estimate run with that level less the same run without levels (the column-wise start and the
// preparation, run in the same iteration).
// The whole estimate with the task's four levels is timed too. Single-threaded; processor time
// of the thread, with the wall time as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench_clocks.h"
#include "ratio_reporter.h"
#include "simplevdmestimate.h"
#include "synth/rpe.h"
#include "vdm.h"
#include "vdmestimate.h"
#include "volumegauss.h"
#include "zr/host_service_binders.h"
#include "zr/report_stream.h"
#include "zrsim/host.h"

namespace {

constexpr int kNx = 96, kNy = 96, kNz = 60;
const glm::dvec3 kVoxel(2.0, 2.0, 2.0);
const glm::dvec3 kWidths(0.5, 2.0, 0.5);

struct Level {
  int box;
  int first, last, stride;
  float step;
  double smoothing;
};
const Level kLevels[] = {{7, -5, 5, 1, 1.0f, 20.0},
                         {7, -6, 6, 2, 0.4f, 12.0},
                         {5, -5, 5, 1, 0.3f, 6.0},
                         {5, -5, 5, 1, 0.15f, 2.0}};

Vector<float> shiftsOf(const Level& level) {
  std::vector<float> values;
  for (int k = level.first; k <= level.last; k += level.stride)
    values.push_back(static_cast<float>(k) * level.step);
  return Vector<float>(values);
}

struct Fixture {
  Volume<float> first{kNx, kNy, kNz}, second{kNx, kNy, kNz};
  Fixture() {
    zr::synth::RpeSettings settings;
    settings.nx = kNx;
    settings.ny = kNy;
    settings.nz = kNz;
    settings.field = zr::synth::RpeField::Bump;
    settings.shift = 3.0;
    settings.bumpWidth = 12.0;
    settings.jacobian = false;
    const zr::synth::RpePair pair = zr::synth::MakeRpePair(settings);
    first.copyData(pair.first.data());
    second.copyData(pair.second.data());
  }
};

const Fixture& Data() {
  static const Fixture fixture;
  return fixture;
}

Volume<float> Estimate(const std::vector<const Level*>& levels) {
  std::vector<Volume<float>> boxes;
  std::vector<Vector<float>> shifts;
  std::vector<glm::dvec3> smoothing;
  for (const Level* level : levels) {
    boxes.emplace_back(level->box, level->box, level->box, 1.0f);
    shifts.push_back(shiftsOf(*level));
    smoothing.push_back(glm::dvec3(level->smoothing / std::sqrt(kVoxel.x)));
  }
  zr::ReportStream log([](const std::string&) {});
  const Fixture& f = Data();
  return estimate_vdm(f.first, f.second, kVoxel, kWidths, true, boxes, shifts, smoothing, false,
                      false, log, 0);
}

void BM_EstimateLevel(benchmark::State& state) {
  const Level& level = kLevels[state.range(0)];
  for (auto _ : state) {
    const double start = ThreadSeconds();
    benchmark::DoNotOptimize(Estimate({}));
    const double base = ThreadSeconds() - start, wall = WallSeconds();
    const double levelStart = ThreadSeconds();
    benchmark::DoNotOptimize(Estimate({&level}));
    state.SetIterationTime(std::max(0.0, ThreadSeconds() - levelStart - base));
    state.counters["wall_ms_with_start"] = 1e3 * (WallSeconds() - wall);
  }
}

// What a level finds when it starts: the column-wise estimate smoothed as the estimate smooths
// it, and both images moved by it (the working images whose bright voxels are searched).
struct LevelStart {
  Volume<float> vdm, fwd{kNx, kNy, kNz}, rev{kNx, kNy, kNz};
  LevelStart() {
    zr::ReportStream log([](const std::string&) {});
    const Fixture& f = Data();
    vdm = simpleVDMestimate(f.first, f.second, kWidths, log, 0);
    applyGauss(vdm, glm::dvec3(1.5, 1.5, 1.5), glm::ivec3(0, 0, 0), true);
    applyVdmYSpline(fwd, f.first, vdm, false);
    applyVdmYSplineReverse(rev, f.second, vdm);
  }
};

const LevelStart& Start() {
  static const LevelStart start;
  return start;
}

// The number of voxels the level itself searches: its trials leave the working images changed,
// so voxels beside searched ones may rise above the threshold too. Counted once, untimed.
long LevelSearchedVoxels(const Level& level) {
  const LevelStart& start = Start();
  const Fixture& f = Data();
  Volume<float> fwd = start.fwd, rev = start.rev, next = start.vdm;
  Volume<float> weights(start.vdm.dimensions(), 0.0f);
  searchLevel(fwd, rev, f.first, f.second, start.vdm,
              Volume<float>(level.box, level.box, level.box, 1.0f), shiftsOf(level), true, next,
              weights);
  long searched = 0;
  for (std::int64_t i = 0; i < weights.size(); ++i) searched += weights[i] == 1.0f;
  return searched;
}

// The floor: per voxel above the threshold in the working images as the level starts with them,
// and per trial shift, the clipped box's positions y ± (shift + VDM) interpolated linearly along
// y in both images and their squared differences summed; nothing is written.
void BM_LevelFloor(benchmark::State& state) {
  const Level& level = kLevels[state.range(0)];
  const Fixture& f = Data();
  const LevelStart& start = Start();
  const Vector<float> shifts = shiftsOf(level);
  const int half = level.box / 2;
  const float last = static_cast<float>(kNy - 1);
  for (auto _ : state) {
    const double begin = ThreadSeconds(), wall = WallSeconds();
    double total = 0.0;
    long bright = 0;
    for (int z = 0; z < kNz; ++z)
      for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) {
          if (!(start.fwd.at(x, y, z) > 100.0f || start.rev.at(x, y, z) > 100.0f)) continue;
          ++bright;
          double best = INFINITY;
          for (std::int64_t t = 0; t < shifts.size(); ++t) {
            const float s = shifts[t];
            double sum = 0.0;
            for (int zz = std::max(z - half, 0); zz <= std::min(z + half, kNz - 1); ++zz)
              for (int yy = std::max(y - half, 0); yy <= std::min(y + half, kNy - 1); ++yy)
                for (int xx = std::max(x - half, 0); xx <= std::min(x + half, kNx - 1); ++xx) {
                  const float d = s + start.vdm.at(xx, yy, zz);
                  const float pa = static_cast<float>(yy) + d, pb = static_cast<float>(yy) - d;
                  float a = 0.0f, b = 0.0f;
                  if (pa > 0.0f && pa < last) {
                    const int i = static_cast<int>(pa);
                    const float w = pa - static_cast<float>(i);
                    a = w * f.first.at(xx, i + 1, zz) + (1.0f - w) * f.first.at(xx, i, zz);
                  }
                  if (pb > 0.0f && pb < last) {
                    const int i = static_cast<int>(pb);
                    const float w = pb - static_cast<float>(i);
                    b = w * f.second.at(xx, i + 1, zz) + (1.0f - w) * f.second.at(xx, i, zz);
                  }
                  const double difference = a - b;
                  sum += difference * difference;
                }
            best = std::min(best, sum);
          }
          total += best;
        }
    benchmark::DoNotOptimize(total);
    state.SetIterationTime(ThreadSeconds() - begin);
    state.counters["wall_ms"] = 1e3 * (WallSeconds() - wall);
    state.counters["bright_voxels"] = static_cast<double>(bright);
  }
  state.counters["level_searched_voxels"] = static_cast<double>(LevelSearchedVoxels(level));
}

void BM_WholeEstimate(benchmark::State& state) {
  for (auto _ : state) {
    const double start = ThreadSeconds(), wall = WallSeconds();
    benchmark::DoNotOptimize(Estimate({&kLevels[0], &kLevels[1], &kLevels[2], &kLevels[3]}));
    state.SetIterationTime(ThreadSeconds() - start);
    state.counters["wall_ms"] = 1e3 * (WallSeconds() - wall);
  }
}

}  // namespace

BENCHMARK(BM_LevelFloor)
    ->DenseRange(0, 3)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateLevel)
    ->DenseRange(0, 3)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeEstimate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The smoothing runs through the stand-in host's FFT service.
  zrsim::reset();
  if (!InitMKLAccess()) {
    std::fprintf(stderr, "the stand-in host's FFT service cannot be bound\n");
    return 1;
  }
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable("Multi-level VDM estimate, one level on 96x96x60 voxels (ms of thread time)",
                      "ours ms", "floor ms",
                      {{"level 1 (7^3 box, 11 shifts)", "BM_EstimateLevel/0", "BM_LevelFloor/0"},
                       {"level 2 (7^3 box, 7 shifts)", "BM_EstimateLevel/1", "BM_LevelFloor/1"},
                       {"level 3 (5^3 box, 11 shifts)", "BM_EstimateLevel/2", "BM_LevelFloor/2"},
                       {"level 4 (5^3 box, 11 shifts)", "BM_EstimateLevel/3", "BM_LevelFloor/3"}});
  benchmark::Shutdown();
  return 0;
}
