// Loading and saving an FMR dataset of 64 x 64 x 30 voxels in 300 volumes of 16-bit data
// (a 74 MB STC file), timed beside a plain reference: one read of the whole file into memory
// and an in-memory transpose into the volumes; for saving, the transpose back into one block,
// converted to 16-bit, and one write. Both single-threaded, in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FMR.h"
#include "ratio_reporter.h"

namespace {

constexpr int kX = 64, kY = 64, kZ = 30, kVolumes = 300;
constexpr std::size_t kPlane = std::size_t(kX) * kY;
constexpr std::size_t kVoxels = kPlane * kZ;
constexpr std::size_t kValues = kVoxels * kVolumes;

class Dataset {
 public:
  Dataset() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rivo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
    std::ofstream(header()) << "NrOfVolumes: " << kVolumes << "\nNrOfSlices: " << kZ
                            << "\nPrefix: \"run\"\nDataType: 1\nResolutionX: " << kX
                            << "\nResolutionY: " << kY << "\n";
    std::vector<int16_t> values(kValues);
    for (std::size_t i = 0; i < kValues; ++i) values[i] = static_cast<int16_t>(i % 40009 - 20000);
    std::ofstream(stc(), std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), kValues * 2);
  }
  ~Dataset() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string header() const { return folder_ + "/run.fmr"; }
  std::string stc() const { return folder_ + "/run.stc"; }
  std::string copy() const { return folder_ + "/copy.fmr"; }
  std::string referenceCopy() const { return folder_ + "/reference.stc"; }

 private:
  std::string folder_;
};

const Dataset& data() {
  static const Dataset dataset;
  return dataset;
}

// The reference reader: the whole file, then slice-major planes scattered into volumes.
std::vector<std::vector<float>> referenceRead(const std::string& path) {
  std::vector<int16_t> block(kValues);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f || std::fread(block.data(), 2, kValues, f) != kValues) std::abort();
  std::fclose(f);
  std::vector<std::vector<float>> volumes(kVolumes, std::vector<float>(kVoxels));
  const int16_t* in = block.data();
  for (int z = 0; z < kZ; ++z)
    for (int v = 0; v < kVolumes; ++v)
      for (std::size_t i = 0; i < kPlane; ++i) volumes[v][z * kPlane + i] = *in++;
  return volumes;
}

// The reference writer: the volumes gathered into one block of rounded, clamped samples.
void referenceWrite(const std::vector<std::vector<float>>& volumes, const std::string& path) {
  std::vector<int16_t> block(kValues);
  int16_t* out = block.data();
  for (int z = 0; z < kZ; ++z)
    for (int v = 0; v < kVolumes; ++v)
      for (std::size_t i = 0; i < kPlane; ++i) {
        const float x = volumes[v][z * kPlane + i];
        *out++ = static_cast<int16_t>(std::nearbyint(std::fmin(std::fmax(x, -32768.f), 32767.f)));
      }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(block.data(), 2, kValues, f) != kValues || std::fclose(f) != 0)
    std::abort();
}

void BM_LoadSTC(benchmark::State& state) {
  for (auto _ : state) {
    FMR fmr(data().header(), true);
    benchmark::DoNotOptimize(fmr.volumes.back().data());
  }
}

void BM_ReferenceReadAndTranspose(benchmark::State& state) {
  for (auto _ : state) {
    auto volumes = referenceRead(data().stc());
    benchmark::DoNotOptimize(volumes.back().data());
  }
}

void BM_SaveAs(benchmark::State& state) {
  FMR fmr(data().header(), true);
  for (auto _ : state) fmr.SaveAs(data().copy());
}

void BM_ReferenceTransposeAndWrite(benchmark::State& state) {
  const auto volumes = referenceRead(data().stc());
  for (auto _ : state) referenceWrite(volumes, data().referenceCopy());
}

// Both sides must agree before their times mean anything.
void checkAgreement() {
  FMR fmr(data().header(), true);
  const auto volumes = referenceRead(data().stc());
  for (int v = 0; v < kVolumes; ++v)
    for (std::size_t i = 0; i < kVoxels; ++i)
      if (fmr.volumes[v][static_cast<int64_t>(i)] != volumes[v][i]) {
        std::fprintf(stderr, "LoadSTC differs from the reference at volume %d, value %zu\n", v, i);
        std::exit(1);
      }
}

}  // namespace

BENCHMARK(BM_LoadSTC)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReferenceReadAndTranspose)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveAs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReferenceTransposeAndWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  checkAgreement();
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(
      "our time / reference time (ms, wall clock; CPU time in the table above)", "ours ms",
      "reference ms",
      {{"LoadSTC 64x64x30x300 16-bit", "BM_LoadSTC", "BM_ReferenceReadAndTranspose"},
       {"SaveAs 64x64x30x300 16-bit", "BM_SaveAs", "BM_ReferenceTransposeAndWrite"}});
  benchmark::Shutdown();
  return 0;
}
