// The stand-in host's exports as a module sees them, and the fixture of its contract tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "zr/host_api_table.h"
#include "zr/host_records.h"
#include "zrsim/host.h"
#include "zrtest/support.h"

extern "C" {
#define DECLARE_X(row, name, set, result, params, args, neutral) result name params;
#define DECLARE_U(row, name, set) int name();
ZR_HOST_API(DECLARE_X, DECLARE_U)
#undef DECLARE_X
#undef DECLARE_U
}

class StandInHost : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    zrsim::setWorkdir(workdir_.string());
  }

  // A buffer of exactly the host's text bound, so the sanitizers see any write past it.
  std::vector<char> buffer_ = std::vector<char>(ZR_MAX_TEXT, 'x');
  zrtest::TempDir folder_{"zrsim"};
  const std::filesystem::path& workdir_ = folder_.path();
};
