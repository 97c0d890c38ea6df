// Loading and saving tests: a fresh stand-in host bound to the library and a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zr/host_api.h"
#include "zrsim/host.h"
#include "zrtest/support.h"

namespace fieldmap_test {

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
  // What the run so far left behind; the host is fresh again afterwards.
  zrsim::RunRecord Finish() {
    zrsim::RunRecord run = zrsim::finishRunRecord();
    Reset();
    return run;
  }

  zrtest::TempDir dir_{"fieldmap_io"};
};

}  // namespace fieldmap_test
