// Shared pieces of the VDM estimate tests: the host binding the estimators log and smooth
// through, generated reversed phase-encoding pairs as volumes, and error measures against the
// generator's truth.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "TLZRLog.h"
#include "synth/rpe.h"
#include "volume.h"
#include "zr/host_api.h"
#include "zr/host_service_binders.h"
#include "zrsim/host.h"

// Binds the stand-in host (log lines and the FFT service) and gives the estimators a log
// stream whose lines the test reads back.
class EstimateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    ASSERT_TRUE(InitMKLAccess());
    log_ = std::make_unique<TLZRLog>(&zrLogText);
  }
  TLZRLog& log() { return *log_; }
  static std::vector<std::string> logLines() { return zrsim::logLines(); }

 private:
  std::unique_ptr<TLZRLog> log_;
};

inline Volume<float> toVolume(const std::vector<float>& values, int nx, int ny, int nz) {
  Volume<float> volume(nx, ny, nz);
  volume.copyData(values.data());
  return volume;
}

// A generated pair with its truth, as volumes.
struct RpeVolumes {
  Volume<float> first, second, field, head;
};

inline RpeVolumes makeRpeVolumes(const zr::synth::RpeSettings& settings) {
  const zr::synth::RpePair pair = zr::synth::MakeRpePair(settings);
  return {toVolume(pair.first, pair.nx, pair.ny, pair.nz),
          toVolume(pair.second, pair.nx, pair.ny, pair.nz),
          toVolume(pair.field, pair.nx, pair.ny, pair.nz),
          toVolume(pair.undistorted, pair.nx, pair.ny, pair.nz)};
}

// RMS of (estimate − truth) over the voxels inside the head (above `level`), leaving out the
// first and last `edge` rows, where a shifted image has nothing to compare with. In long double.
inline long double rmsError(const Volume<float>& estimate, const RpeVolumes& truth,
                            float level = 400.0f, int edge = 3) {
  long double sum = 0;
  long count = 0;
  for (int z = 0; z < estimate.nz(); ++z)
    for (int y = edge; y < estimate.ny() - edge; ++y)
      for (int x = 0; x < estimate.nx(); ++x) {
        if (!(truth.head.at(x, y, z) > level)) continue;
        const long double d = (long double)estimate.at(x, y, z) - truth.field.at(x, y, z);
        sum += d * d;
        ++count;
      }
  return count > 0 ? std::sqrt(sum / count) : INFINITY;
}
