// Small generated EEG-fMRI recordings for the processing tests: a clean EEG-like signal per
// channel plus a gradient artifact made of one slice waveform repeated within volumes that are
// separated by quiet gaps, written as a CTC file in any layout.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "artifact_fixtures.h"

namespace artifact_test {

struct Acquisition {
  int slicesPerVolume = 6;
  int sliceSamples = 50;     // samples of one slice
  int gapSamples = 300;      // quiet samples after each volume
  int firstVolume = 400;     // sample of the first slice onset
  double amplitude = 400.0;  // of the slice waveform
};

struct Recording {
  int channels = 2;
  int64_t samples = 4000;
  double frequency = 1000.0;
  Acquisition acquisition;
  bool withArtifact = true;
  double noise = 0.0;  // standard deviation of white noise added to the clean signal
  std::vector<std::vector<double>> clean;     // [channel][sample]
  std::vector<std::vector<double>> artifact;  // [channel][sample]
  std::vector<int64_t> sliceOnsets;

  double Value(int c, int64_t t) const { return clean[c][t] + artifact[c][t]; }
};

// Slow drift, alpha and beta rhythms with channel-dependent phases.
inline double CleanEEG(int c, double seconds) {
  const double pi2 = 2.0 * std::numbers::pi;
  return 30.0 * std::sin(pi2 * 0.3 * seconds + c) +
         20.0 * std::sin(pi2 * 10.0 * seconds + 0.7 * c) +
         8.0 * std::sin(pi2 * 23.0 * seconds + 1.3 * c) + 5.0 * c;
}

// One slice of the gradient artifact, the same in every slice: a burst of fast oscillations
// (periods of 5 and 8 samples) with a slow step under it over the first 60 % of the slice,
// then quiet until the next slice.
inline double SliceWaveform(int c, int p, int sliceSamples, double amplitude) {
  const int active = sliceSamples * 6 / 10;
  if (p >= active) return 0.0;
  const double pi2 = 2.0 * std::numbers::pi;
  const double edge = std::min({1.0, (p + 1) / 4.0, (active - p) / 4.0});
  return amplitude * (1.0 + 0.2 * c) * edge *
         (std::sin(pi2 * p / 5.0) + 0.5 * std::sin(pi2 * p / 8.0 + 0.4) +
          0.3 * (p < active / 4 ? 1.0 : -0.33));
}

inline Recording Generate(Recording r) {
  r.clean.assign(r.channels, std::vector<double>(r.samples));
  r.artifact.assign(r.channels, std::vector<double>(r.samples, 0.0));
  const Acquisition& a = r.acquisition;
  const int64_t volume = int64_t{a.slicesPerVolume} * a.sliceSamples;
  r.sliceOnsets.clear();
  if (r.withArtifact)
    for (int64_t v = a.firstVolume; v + volume <= r.samples; v += volume + a.gapSamples)
      for (int s = 0; s < a.slicesPerVolume; ++s) r.sliceOnsets.push_back(v + s * a.sliceSamples);
  for (int c = 0; c < r.channels; ++c) {
    // Sums of uniform draws from a fixed generator: reproducible, near Gaussian.
    uint64_t state = 0x9e3779b97f4a7c15ull * (c + 1);
    auto uniform = [&] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    for (int64_t t = 0; t < r.samples; ++t) {
      r.clean[c][t] = CleanEEG(c, t / r.frequency);
      if (r.noise > 0.0) r.clean[c][t] += r.noise * (uniform() + uniform() + uniform()) * 2.0;
    }
    for (int64_t onset : r.sliceOnsets)
      for (int p = 0; p < a.sliceSamples; ++p)
        r.artifact[c][onset + p] = SliceWaveform(c, p, a.sliceSamples, a.amplitude);
  }
  return r;
}

// Writes the recording as a CTC file (data type 1 float32, 2 float64, 3 int16 scaled by 0.25)
// and returns the values the plug-in reads from it, per channel.
inline std::vector<std::vector<float>> SaveCTC(const Recording& r, const std::string& path,
                                               uint32_t dataType, uint32_t ordering) {
  zrtest::ByteWriter b;
  b.U32(1).U32(0).U32(dataType).U32(ordering).U32(r.channels).U32(r.samples);
  b.F32(static_cast<float>(r.frequency));
  if (dataType >= 3) {
    for (int c = 0; c < r.channels; ++c) b.F32(0.5f * c);
    for (int c = 0; c < r.channels; ++c) b.F32(0.25f);
  }
  b.U32(0);
  std::vector<std::vector<float>> read(r.channels, std::vector<float>(r.samples));
  auto put = [&](int c, int64_t t) {
    const double v = r.Value(c, t);
    if (dataType == 2) {
      b.F64(v);
      read[c][t] = static_cast<float>(v);
    } else if (dataType == 3) {
      const auto raw = static_cast<int16_t>(std::lround((v - 0.5 * c) / 0.25));
      b.I16(raw);
      read[c][t] = static_cast<float>(raw * 0.25 + 0.5 * c);
    } else {
      b.F32(static_cast<float>(v));
      read[c][t] = static_cast<float>(v);
    }
  };
  if (ordering == 1) {
    for (int c = 0; c < r.channels; ++c)
      for (int64_t t = 0; t < r.samples; ++t) put(c, t);
  } else {
    for (int64_t t = 0; t < r.samples; ++t)
      for (int c = 0; c < r.channels; ++c) put(c, t);
  }
  b.Save(path);
  return read;
}

// The samples of a float32 time-major CTC file as the plug-in writes it, per channel.
inline std::vector<std::vector<float>> LoadOutputCTC(const std::string& path, int channels,
                                                     int64_t samples) {
  const std::string bytes = zrtest::ReadFileText(path);
  std::vector<std::vector<float>> values(channels, std::vector<float>(samples, NAN));
  const std::size_t head = 32;
  if (bytes.size() != head + std::size_t(channels) * samples * 4) return {};
  for (int64_t t = 0; t < samples; ++t)
    for (int c = 0; c < channels; ++c)
      std::memcpy(&values[c][t], bytes.data() + head + (t * channels + c) * 4, 4);
  return values;
}

}  // namespace artifact_test
