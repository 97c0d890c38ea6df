// The stand-in host's multi-VTC time courses: every voxel of a 34^3 box over four float VTCs
// of 300 volumes, asked one voxel at a time through zrGetVoxelTimeCourseOfVTCs, timed beside a
// reference that gathers the same courses from one voxel-major array in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "zr/host_api_table.h"
#include "zrfiles/vtc.h"
#include "zrsim/host.h"

// Host entry points called directly. Each returns 1 on success, as the checks below expect.
extern "C" int zrClearMultiVTCAnalysis();
extern "C" int zrAddVTCRefForMultiVTCAnalysis(const char* path);
extern "C" int zrGetVoxelTimeCourseOfVTCs(int voxel, float* timeCourse);

namespace {
namespace fs = std::filesystem;

// 34^3 = 39304 voxels. Each course is 4 * 300 = 1200 floats.
constexpr int kEdge = 34, kVolumes = 300, kVTCs = 4;
constexpr std::size_t kVoxels = std::size_t{kEdge} * kEdge * kEdge;
constexpr std::size_t kCourse = std::size_t{kVTCs} * kVolumes;

// A fixed pattern lets the files and the reference be filled from the same function. Values stay
// below 1009, so they are exact in float and a byte compare works.
float valueAt(int vtc, std::size_t voxel, int t) {
  return static_cast<float>((voxel * 7 + static_cast<std::size_t>(t) * 3 + vtc) % 1009);
}

// Four VTC files in a fresh folder, added to the host's list, and the reference's array.
class Fixture {
 public:
  Fixture() {
    const char* base = std::getenv("TMPDIR");
    // Uses TMPDIR when set and non-empty, and /tmp otherwise.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/hostsim-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    // Voxel-major: voxel v's four courses follow one another at v * 1200 + k * 300 + t.
    reference_.resize(kVoxels * kCourse);
    zrsim::reset();
    // The host's list is cleared before the four files are added in order k = 0 to 3. That order
    // matches the reference's layout.
    zrClearMultiVTCAnalysis();
    for (int k = 0; k < kVTCs; ++k) {
      zrfiles::Vtc header;
      header.resolution = 3;
      header.volumes = kVolumes;
      // Each axis end is set to 34 * 3 = 102, consistent with resolution 3 and 34 voxels per edge.
      for (int axis = 0; axis < 3; ++axis) header.box[2 * axis + 1] = kEdge * 3;
      std::vector<float> values(kVoxels * kVolumes);
      for (std::size_t v = 0; v < kVoxels; ++v)
        for (int t = 0; t < kVolumes; ++t) {
          values[v * kVolumes + t] = valueAt(k, v, t);
          reference_[v * kCourse + static_cast<std::size_t>(k) * kVolumes + t] = valueAt(k, v, t);
        }
      const std::string path = (folder_ / ("run" + std::to_string(k) + ".vtc")).string();
      std::string error;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
      // Aborts on a failed write or a failed add, since later timings would be meaningless.
      if (!zrfiles::writeVtc(path, header, {bytes, values.size() * sizeof(float)}, error) ||
          zrAddVTCRefForMultiVTCAnalysis(path.c_str()) != 1)
        std::abort();
    }
  }
  // Resets the host before deleting the folder its VTC list refers to.
  ~Fixture() {
    zrsim::reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::vector<float>& reference() const { return reference_; }

 private:
  fs::path folder_;
  std::vector<float> reference_;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_MultiVTCTimeCourses(benchmark::State& state) {
  // Builds the files and the host's list before the timed loop, so setup is not timed.
  fixture();
  std::vector<float> course(kCourse);
  for (auto _ : state) {
    for (std::size_t v = 0; v < kVoxels; ++v) {
      if (zrGetVoxelTimeCourseOfVTCs(static_cast<int>(v), course.data()) != 1) {
        state.SkipWithError("zrGetVoxelTimeCourseOfVTCs failed");
        return;
      }
      benchmark::DoNotOptimize(course.data());
      // ClobberMemory makes each course's writes count as observable, so the copy cannot be
      // dropped.
      benchmark::ClobberMemory();
    }
  }
  // One course checked against the reference, so the timing is of correct work.
  zrGetVoxelTimeCourseOfVTCs(static_cast<int>(kVoxels / 2), course.data());
  if (std::memcmp(course.data(), fixture().reference().data() + kVoxels / 2 * kCourse,
                  kCourse * sizeof(float)) != 0)
    state.SkipWithError("time course differs from the reference");
}

void BM_ReferenceGather(benchmark::State& state) {
  const auto& all = fixture().reference();
  std::vector<float> course(kCourse);
  for (auto _ : state) {
    for (std::size_t v = 0; v < kVoxels; ++v) {
      // One contiguous copy per voxel from the in-memory array is the baseline for the host's
      // per-voxel call.
      std::memcpy(course.data(), all.data() + v * kCourse, kCourse * sizeof(float));
      benchmark::DoNotOptimize(course.data());
      benchmark::ClobberMemory();
    }
  }
}

}  // namespace

// Three repetitions of each, for the ratio table to compare.
BENCHMARK(BM_MultiVTCTimeCourses)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ReferenceGather)->Unit(benchmark::kMillisecond)->Repetitions(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each pass covers all 39304 voxels, so the ratio compares whole passes.
  reporter.PrintTable(
      "our time / reference time (ms per pass over all 39304 voxels)", "ours ms", "reference ms",
      {{"4 float VTCs x 300 volumes", "BM_MultiVTCTimeCourses", "BM_ReferenceGather"}});
  benchmark::Shutdown();
  return 0;
}
