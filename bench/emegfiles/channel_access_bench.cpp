// Channel access on a mapped (mode 1) time-major CTC file of 32 channels x 2^20 float
// samples, timed beside a reference that reads the whole data block with one read and
// gathers (or scatters and writes back) the channel in memory. Counters: ours and the
// reference in ms per channel, and their ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emegfiles/ctc.h"
#include "ratio_reporter.h"

namespace {

// Builds one time-major file on first use and shares it between both benchmarks. Each iteration
// moves to the next channel, times our access through the mapped CTCStruct, then runs the
// reference on the same file. Only our part is passed as manual iteration time, while the counters
// keep the sums of both. Since 7 and 32 share no factor, stepping by 7 modulo 32 visits every
// channel once in 32 iterations: 7, 14, 21, 28, 3, and so on.
constexpr uint32_t kChannels = 32;
constexpr uint32_t kSamples = 1u << 20;
// The reference seeks this far to reach the samples, so it has to equal the size of the
// CTCPlainHeader written in front of them.
constexpr long kHeaderBytes = 32;
// 32 x 1,048,576 x 4 = 134,217,728 bytes, which each reference call reads whole.
constexpr size_t kBlockBytes = size_t(kChannels) * kSamples * sizeof(float);

using Clock = std::chrono::steady_clock;

class TimeMajorFile {
 public:
  TimeMajorFile() {
    const char* base = std::getenv("TMPDIR");
    // Falls back to /tmp when TMPDIR is unset or empty.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/emegbench-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    // mkstemp only reserves a unique name; fopen with "wb" below reopens and truncates the file.
    close(fd);
    path_ = pattern;
    const CTCPlainHeader header{1, 0, CTC_FLOAT32, CTC_TIME_MAJOR, kChannels, kSamples, 1000.0f, 0};
    std::vector<float> block(size_t(kChannels) * kSamples);
    // Every value is below 100003 x 0.5 and exact in float, so the read check can compare vectors
    // with plain equality.
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(i % 100003) * 0.5f;
    FILE* f = std::fopen(path_.c_str(), "wb");
    // Any failed open, write or close aborts the program rather than leaving a short file.
    if (!f || std::fwrite(&header, sizeof header, 1, f) != 1 ||
        std::fwrite(block.data(), 1, kBlockBytes, f) != kBlockBytes || std::fclose(f) != 0)
      std::abort();
  }
  ~TimeMajorFile() { std::remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

const TimeMajorFile& File() {
  // The static is built on first call and lives until exit, when the destructor removes the file.
  static const TimeMajorFile file;
  return file;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The reference: one read of the whole data block, then a gather in memory.
void ReferenceGather(const char* path, std::vector<float>& block, uint32_t channel, float* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f || std::fseek(f, kHeaderBytes, SEEK_SET) != 0 ||
      std::fread(block.data(), 1, kBlockBytes, f) != kBlockBytes)
    std::abort();
  std::fclose(f);
  // Sample s of a channel sits at s x 32 + channel. For channel 7, sample 2 is element 71.
  for (uint32_t s = 0; s < kSamples; ++s) out[s] = block[size_t(s) * kChannels + channel];
}

// The reference for writing: read the block, scatter the channel, write the block back.
void ReferenceScatter(const char* path, std::vector<float>& block, uint32_t channel,
                      const float* in) {
  FILE* f = std::fopen(path, "r+b");
  if (!f || std::fseek(f, kHeaderBytes, SEEK_SET) != 0 ||
      std::fread(block.data(), 1, kBlockBytes, f) != kBlockBytes)
    std::abort();
  for (uint32_t s = 0; s < kSamples; ++s) block[size_t(s) * kChannels + channel] = in[s];
  // The whole block goes back, not just the channel, so each call writes all 128 MiB.
  if (std::fseek(f, kHeaderBytes, SEEK_SET) != 0 ||
      std::fwrite(block.data(), 1, kBlockBytes, f) != kBlockBytes || std::fclose(f) != 0)
    std::abort();
}

// The ratio is taken on the two sums, so it equals the ratio of the per-channel means.
void Report(benchmark::State& state, double ours, double reference, int64_t n) {
  state.counters["ours_ms"] = ours / double(n);
  state.counters["reference_ms"] = reference / double(n);
  state.counters["ratio"] = ours / reference;
  state.SetBytesProcessed(n * int64_t(kSamples) * int64_t(sizeof(float)));
}

void BM_GetChannelSamplesMapped(benchmark::State& state) {
  const char* path = File().path();
  CTCStruct ctc{};
  if (!ReadEntireCTC(&ctc, path, 1)) {
    state.SkipWithError("cannot map the file");
    return;
  }
  std::vector<float> block(size_t(kChannels) * kSamples), ours(kSamples), reference(kSamples);
  double oursMs = 0, referenceMs = 0;
  uint32_t channel = 0;
  for (auto _ : state) {
    // The first iteration uses channel 7, not 0.
    channel = (channel + 7) % kChannels;
    const auto t0 = Clock::now();
    const unsigned got = GetChannelSamples(ours.data(), &ctc, channel, 0, kSamples);
    const auto t1 = Clock::now();
    ReferenceGather(path, block, channel, reference.data());
    const auto t2 = Clock::now();
    // The check runs after both timings, so a mismatch still costs one reference read before the
    // benchmark stops.
    if (got != kSamples || ours != reference) {
      state.SkipWithError("channel differs from the reference");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    oursMs += Ms(t1 - t0);
    referenceMs += Ms(t2 - t1);
  }
  FreeCTCMemory(&ctc);
  Report(state, oursMs, referenceMs, state.iterations());
}

void BM_SetChannelSamplesMapped(benchmark::State& state) {
  const char* path = File().path();
  CTCStruct ctc{};
  if (!ReadEntireCTC(&ctc, path, 1)) {
    state.SkipWithError("cannot map the file");
    return;
  }
  std::vector<float> block(size_t(kChannels) * kSamples), values(kSamples);
  double oursMs = 0, referenceMs = 0;
  uint32_t channel = 0;
  for (auto _ : state) {
    channel = (channel + 7) % kChannels;
    // The values depend on the channel, so a write that lands on the wrong channel changes the
    // file differently.
    for (uint32_t s = 0; s < kSamples; ++s) values[s] = float(s) - float(channel);
    const auto t0 = Clock::now();
    const unsigned put = SetChannelSamples(values.data(), &ctc, channel, 0, kSamples);
    std::fflush(ctc.DataView->Stream);  // the reference's data reaches the file too
    const auto t1 = Clock::now();
    ReferenceScatter(path, block, channel, values.data());
    const auto t2 = Clock::now();
    // Checked after the reference, which writes the same values anyway, so the file holds them
    // either way.
    if (put != kSamples) {
      state.SkipWithError("SetChannelSamples failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    oursMs += Ms(t1 - t0);
    referenceMs += Ms(t2 - t1);
  }
  FreeCTCMemory(&ctc);
  Report(state, oursMs, referenceMs, state.iterations());
}

}  // namespace

BENCHMARK(BM_GetChannelSamplesMapped)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetChannelSamplesMapped)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zrbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The "#" names select the per-channel counters set in Report, not the manual iteration time.
  reporter.PrintTable("our time / reference time (ms per channel, mean over the runs)", "ours ms",
                      "reference ms",
                      {{"read a channel (mapped)", "BM_GetChannelSamplesMapped#ours_ms",
                        "BM_GetChannelSamplesMapped#reference_ms"},
                       {"write a channel (mapped)", "BM_SetChannelSamplesMapped#ours_ms",
                        "BM_SetChannelSamplesMapped#reference_ms"}});
  benchmark::Shutdown();
  return 0;
}
