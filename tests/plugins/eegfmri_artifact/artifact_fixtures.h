// Small input files for the artifact plug-in's tests, written byte by byte (zrtest::ByteWriter)
// into a fresh temporary folder, and the checks on what a run leaves behind.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "zrsim/host.h"
#include "zrtest/support.h"

namespace artifact_test {

namespace fs = std::filesystem;

// dataType 1 writes floats, 2 doubles, and 3 int16 with per-channel rows. ordering 1 is
// channel-major; any other value is time-major.
struct CTCSpec {
  uint32_t version = 1;
  uint32_t compression = 0;
  uint32_t dataType = 1;
  uint32_t ordering = 1;
  uint32_t channels = 2;
  uint32_t samples = 2000;
  float frequency = 1000.0f;
  uint32_t conditions = 0;
  bool withData = true;
};

// Sample value of channel c at time t in every fixture recording.
inline double FixtureSample(int c, int64_t t) {
  // The +c shift keeps channels distinct, and an amplitude of 100 keeps values inside int16.
  return std::sin(0.01 * t + c) * 100.0 + c;
}

inline zrtest::ByteWriter CTCBytes(const CTCSpec& s) {
  zrtest::ByteWriter b;
  b.U32(s.version).U32(s.compression);
  // A nonzero compression adds one extra zero word after it.
  if (s.compression != 0) b.U32(0);
  b.U32(s.dataType).U32(s.ordering).U32(s.channels).U32(s.samples).F32(s.frequency);
  // Two per-channel float rows are written: 0.5*c first, then 0.25. The chunk tests expect int16
  // data back as v*0.25 + 0.5*c.
  if (s.dataType >= 3)
    for (int k = 0; k < 2; ++k)
      for (uint32_t c = 0; c < s.channels; ++c) b.F32(k == 0 ? 0.5f * c : 0.25f);
  b.U32(s.conditions);
  if (s.conditions != 0) b.U32(1).U32(10).U32(10);
  if (!s.withData) return b;
  const bool timeMajor = s.ordering != 1;
  const int64_t n = s.samples, channels = s.channels;
  for (int64_t i = 0; i < n * channels; ++i) {
    // For 2 channels and n = 2000 with i = 2001: channel-major gives c = 1, t = 1; time-major
    // gives c = 1, t = 1000.
    const int64_t c = timeMajor ? i % channels : i / n, t = timeMajor ? i / channels : i % n;
    const double v = FixtureSample(static_cast<int>(c), t);
    switch (s.dataType) {
      case 2:
        b.F64(v);
        break;
      case 3:
        // The cast truncates toward zero, so 42.9 is stored as 42.
        b.I16(static_cast<int16_t>(v));
        break;
      default:
        b.F32(static_cast<float>(v));
        break;
    }
  }
  return b;
}

struct CCDSpec {
  std::string ctcName = "rec.ctc";
  std::string prtName;
  uint16_t channels = 2;
  uint8_t transformations = 1;
  uint8_t bcgRemoved = 0;
  double samplingFrequency = 1000.0;
  uint32_t samples = 2000;
};

inline zrtest::ByteWriter CCDBytes(const CCDSpec& s) {
  zrtest::ByteWriter b;
  b.U8(0).Text(s.ctcName, 256).Text(s.prtName, 256).U16(s.channels);
  b.F64(s.samplingFrequency).F64(2000.0).U32(s.samples).U16(1).U16(s.channels).F64(1000.0);
  b.F64(2000.0);
  b.F64(0.0).F64(2000.0).U32(2000).U8(s.transformations);
  // The header ends after these eight flag bytes at 584 bytes, and bcgRemoved, the sixth flag,
  // lands at offset 581.
  b.U8(0).U8(0).U8(0).U8(0).U8(0).U8(s.bcgRemoved).U8(0).U8(0);
  for (int c = 0; c < s.channels; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "E%d", c + 1);
    // Each channel record is 420 bytes: a 32-byte name such as "E1", three 1 bytes, then 385
    // zeros.
    b.Text(name, 32).U8(1).U8(1).U8(1).Zeros(420 - 35);
  }
  // Each transformation adds a 48-byte zero block after the channel records.
  for (int t = 0; t < s.transformations; ++t) b.Zeros(48);
  return b;
}

// Answers for an artifact run without CCD or protocol: the CTC file, the artifact menu and
// volume-wise correction.
inline void QueueImportAnswers(const std::string& ctc, int menu) {
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "CCD");
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "PRT");
  zrsim::queueAnswer("zrGetOpenFileName", ctc, "CTC");
  zrsim::queueAnswer("zrGetIntegerInput", menu);
  zrsim::queueAnswer("zrYesNoMessageBox", 1);
}

// Descriptors open in this process.
inline std::set<std::string> OpenDescriptors() {
  // This reads /proc/self/fd, so it is Linux only, and returns an empty set when that directory
  // cannot be opened. Callers compare the set before and after a run to spot descriptors left
  // open.
  std::set<std::string> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // The descriptor opendir holds for the listing itself is skipped, so it never shows up as a
      // leak.
      if (name == "." || name == ".." || name == std::to_string(own)) continue;
      fds.insert(name);
    }
    closedir(dir);
  }
  return fds;
}

}  // namespace artifact_test
