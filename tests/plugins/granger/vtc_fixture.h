// VTC files for the engine's tests, written byte by byte with the test-support writer, and
// their values read back from the bytes by position (independently of the engine's reader).
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zrtest/support.h"

namespace gcmtest {

struct VtcFixture {
  zrtest::VtcLayout layout;
  zrtest::Bytes bytes;
  std::size_t dataOffset = 0;
  int dimX = 0, dimY = 0, dimZ = 0;

  int nVols() const { return layout.volumes; }
  std::size_t valueSize() const { return layout.floatData() ? 4 : 2; }
  // Value t (0-based) of grid voxel (x, y, z), read from the file's bytes.
  long double value(int x, int y, int z, int t) const {
    const std::size_t voxel = (std::size_t(z) * dimY + y) * dimX + x;
    const std::size_t at = dataOffset + (voxel * nVols() + t) * valueSize();
    return layout.floatData() ? (long double)zrtest::F32At(bytes, at)
                              : (long double)zrtest::U16At(bytes, at);
  }
};

// A VTC of the layout's grid holding `values` (voxel by voxel, volumes together), saved to
// `path`.
inline VtcFixture WriteVtc(const zrtest::VtcLayout& layout, const std::string& path,
                           const std::vector<double>& values) {
  VtcFixture f;
  f.layout = layout;
  f.dimX = (layout.box[1] - layout.box[0]) / layout.resolution;
  f.dimY = (layout.box[3] - layout.box[2]) / layout.resolution;
  f.dimZ = (layout.box[5] - layout.box[4]) / layout.resolution;
  zrtest::ByteWriter w = zrtest::VtcHeader(layout);
  f.dataOffset = w.size();
  zrtest::AppendVtcValues(w, layout, values);
  f.bytes = w.bytes();
  w.Save(path);
  return f;
}

// The same filled with random values (16-bit: 200..30000; float: any sign).
inline VtcFixture MakeVtc(const zrtest::VtcLayout& layout, const std::string& path,
                          unsigned seed = 1) {
  const std::size_t voxels = std::size_t((layout.box[1] - layout.box[0]) / layout.resolution) *
                             ((layout.box[3] - layout.box[2]) / layout.resolution) *
                             ((layout.box[5] - layout.box[4]) / layout.resolution);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-500, 500);
  std::uniform_int_distribution<int> s(200, 30000);
  std::vector<double> values(voxels * layout.volumes);
  for (double& v : values) v = layout.floatData() ? u(rng) : double(s(rng));
  return WriteVtc(layout, path, values);
}

// Voxel courses on a baseline of 1000: AR(1) noise, and for some voxels a lagged copy of a
// shared driver, so the measures are not all near zero.
inline std::vector<double> CourseValues(int voxels, int nVols, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> driver(nVols);
  for (int t = 0; t < nVols; ++t) driver[t] = (t ? 0.5 * driver[t - 1] : 0) + g(rng);
  std::vector<double> v;
  for (int k = 0; k < voxels; ++k) {
    double noise = 0;
    for (int t = 0; t < nVols; ++t) {
      noise = 0.4 * noise + g(rng);
      const double coupled = k % 3 == 1 && t > 0 ? 0.8 * driver[t - 1] : 0;
      v.push_back(1000 + 0.1 * t + 5 * (noise + coupled + (k % 3 == 0 ? driver[t] : 0)));
    }
  }
  return v;
}

inline zrtest::VtcLayout Layout(int version, int dataType, int volumes, int resolution,
                                std::initializer_list<int> box) {
  zrtest::VtcLayout l;
  l.version = version;
  l.dataType = dataType;
  l.volumes = volumes;
  l.resolution = resolution;
  std::copy(box.begin(), box.end(), l.box);
  return l;
}

}  // namespace gcmtest
