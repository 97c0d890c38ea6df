// Shared pieces of the VDM estimate tests: the host binding the estimators log and smooth
// through, generated reversed phase-encoding pairs as volumes, and error measures against the
// generator's truth.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth/rpe.h"
#include "vector.h"
#include "volume.h"
#include "zr/host_api.h"
#include "zr/host_service_binders.h"
#include "zr/report_stream.h"
#include "zrsim/host.h"

// Binds the stand-in host (log lines and the FFT service) and gives the estimators a log
// stream whose lines the test reads back.
class EstimateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    ASSERT_TRUE(InitMKLAccess());
    log_ = std::make_unique<zr::ReportStream>(
        [](const std::string& line) { zrLogText(line.c_str()); });
  }
  zr::ReportStream& log() { return *log_; }
  static std::vector<std::string> logLines() { return zrsim::logLines(); }

 private:
  std::unique_ptr<zr::ReportStream> log_;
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

// A 24 x 32 x 8 head distorted by a Gaussian bump of displacement (2.5 voxels at its peak,
// width 5 voxels), geometry only: no column-wise affine map.
inline zr::synth::RpeSettings smoothBump() {
  zr::synth::RpeSettings settings;
  settings.nx = 24;
  settings.ny = 32;
  settings.nz = 8;
  settings.field = zr::synth::RpeField::Bump;
  settings.shift = 2.5;
  settings.bumpWidth = 5.0;
  settings.jacobian = false;
  settings.seed = 3;
  return settings;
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

// The estimate task's levels for a voxel size: boxes of 7 and 5 voxels of 1.0, trial shifts
// as integer counters times the step, smoothing 20, 12, 6 and 2 over the root of the voxel size.
struct Levels {
  std::vector<Volume<float>> boxes;
  std::vector<Vector<float>> shifts;
  std::vector<glm::dvec3> smoothing;
};

inline Vector<float> trialShifts(int first, int last, int stride, float step) {
  std::vector<float> values;
  for (int k = first; k <= last; k += stride) values.push_back(static_cast<float>(k) * step);
  return Vector<float>(values);
}

inline Levels taskLevels(glm::dvec3 voxel) {
  Levels levels;
  for (const int box : {7, 7, 5, 5}) levels.boxes.emplace_back(box, box, box, 1.0f);
  levels.shifts = {trialShifts(-5, 5, 1, 1.0f), trialShifts(-6, 6, 2, 0.4f),
                   trialShifts(-5, 5, 1, 0.3f), trialShifts(-5, 5, 1, 0.15f)};
  for (const double width : {20.0, 12.0, 6.0, 2.0})
    levels.smoothing.push_back(glm::dvec3(width / std::sqrt(voxel.x), width / std::sqrt(voxel.y),
                                          width / std::sqrt(voxel.z)));
  return levels;
}
