// Loading and saving tests: a fresh stand-in host bound to the library and a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zr/host_api.h"
#include "zrsim/host.h"
#include "zrsim/series.h"
#include "zrtest/support.h"

namespace fieldmap_test {

// An unversioned VMR file of dx x dy x 1 voxels (dx from 11 on: a smaller first word would be
// a version), and the voxels of one (none when the file is shorter than its header).
inline void WriteVmrFile(const std::string& path, int dx, int dy, const std::vector<int>& voxels) {
  zrtest::ByteWriter w;
  w.U16(uint32_t(dx)).U16(uint32_t(dy)).U16(1);
  for (int v : voxels) w.U8(uint32_t(v));
  w.Save(path);
}
inline std::vector<int> VmrFileVoxels(const std::string& path) {
  const auto bytes = zrtest::ReadFileBytes(path);
  if (bytes.size() < 6) return {};
  return std::vector<int>(bytes.begin() + 6, bytes.end());
}

class FieldmapIO : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // A fresh host (no documents, empty log) working in the test's folder.
  void Reset() {
    zrsim::reset();
    zrsim::setWorkdir(dir_.path().string());
    ASSERT_TRUE(InitZRAccess());
  }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // The saves the host was asked for: FMR and STC names, and whether each was made.
  static std::vector<zrsim::DocumentCall> Saves() {
    std::vector<zrsim::DocumentCall> saves;
    for (const auto& call : zrsim::documentCallLog())
      if (call.call == "zrSaveFMRAndSTC") saves.push_back(call);
    return saves;
  }
  // The values of an FMR file in the test's folder, read back through the host.
  std::vector<float> SavedValues(const std::string& name) {
    const int index = zrsim::openSeries("FMR", Path(name));
    EXPECT_GE(index, 0) << name;
    const auto series = zrsim::seriesDocument(index);
    return series ? series->floats : std::vector<float>{};
  }
  // What the run so far left behind; the host is fresh again afterwards.
  zrsim::RunRecord Finish() {
    zrsim::RunRecord run = zrsim::finishRunRecord();
    Reset();
    return run;
  }

  zrtest::TempDir dir_{"fieldmap_io"};
  // Where the host saves a name without a folder, as in the host runner.
  zrtest::WorkingFolder working_{dir_.path()};
};

}  // namespace fieldmap_test
