// Helpers of the generator's tests: files read back through the library, short scans.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "emegfiles/ctc.h"
#include "synth/eeg.h"
#include "zrtest/support.h"

namespace synthtest {

using zrtest::TempDir;

// A CTC file loaded through the library; every channel in microvolts, channel-major.
struct CtcFile {
  unsigned data_type = 0, ordering = 0, nr_channels = 0, nr_samples = 0;
  float rate = 0.0f;
  std::vector<float> offsets, scales;  // int16 files
  std::vector<std::vector<float>> channels;
};
// Fails the calling test (ADD_FAILURE) and returns false when the file cannot be read.
bool ReadCtc(const std::string& path, CtcFile* out);

// A few seconds of volume-mode scanning with a 1 s TR (20 slices of 37.5 ms, 250 ms gap),
// 0.8 s lead-in and at least 0.6 s lead-out: small enough for tests under the sanitizers.
zr::synth::EegSettings ShortScan(unsigned channels, double rate_hz, double seconds, uint64_t seed);

}  // namespace synthtest
