// The ASL volume module through the stand-in host: one call of a new plug-in object in a fresh
// working folder, with what it left behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrtest/support.h"

namespace asl_test {
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A module of the build, loaded once.
inline std::unique_ptr<zrsim::Module> LoadModule(const std::string& name) {
  std::string error;
  auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/" + name + ".so", &error);
  if (!loaded) throw std::runtime_error("cannot load " + name + ": " + error);
  return loaded;
}

inline const zrsim::Module& VolumeModule() {
  static const std::unique_ptr<zrsim::Module> module = LoadModule("asl_volume_plugin");
  return *module;
}

inline const zrsim::Module& SliceModule() {
  static const std::unique_ptr<zrsim::Module> module = LoadModule("asl_slice_plugin");
  return *module;
}

inline const Lines kStart = {" ", " ", "// ASL Plugin> Running ASL (volume) plugin ...",
                             "",  "",  ""};

inline Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Outcome : zrsim::RunRecord {
  bool result = false;

  // The string parameters the call set, by name (the last value).
  std::map<std::string, std::string> SetStrings() const {
    std::map<std::string, std::string> set;
    for (const auto& e : parameters)
      if (e.op == "set" && e.kind == "string") set[e.name] = e.value;
    return set;
  }
  // Every value a parameter was set to, in order.
  std::vector<std::string> SetValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& e : parameters)
      if (e.op == "set" && e.name == name) values.push_back(e.value);
    return values;
  }
};

// Each test works in a fresh working folder, which is also the process's current directory
// (where the plug-in keeps its settings file).
class AslCommands : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    Reset();
  }
  void TearDown() override { fs::current_path(previous_); }

  // A fresh host working in the test's folder.
  void Reset() {
    zrsim::reset();
    zrsim::setWorkdir(dir_.path().string());
  }

  // A fresh host and an empty working folder, for each case of a table.
  void ResetAndEmptyFolder() {
    Reset();
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
  }

  static int OpenVMR(const std::string& name) {
    zrsim::VMR vmr;
    vmr.name = name;
    vmr.dims[0] = vmr.dims[1] = vmr.dims[2] = 4;
    return zrsim::addVMR(vmr);
  }

  // One call of a new plug-in object with "Command" set; answers for its file dialogs, in
  // order (nothing: cancelled).
  Outcome Run(const std::string& command, std::vector<std::optional<std::string>> answers = {},
              const char* dialog = "zrGetOpenFileName") {
    zrsim::setStringParameter("Command", command);
    for (const auto& answer : answers)
      zrsim::queueAnswer(dialog, answer ? zrsim::Answer(*answer) : std::nullopt);
    auto plugin = (slice_ ? SliceModule() : VolumeModule()).create();
    EXPECT_TRUE(plugin->initPlugin());
    const bool result = plugin->execute();
    return {zrsim::finishRunRecord(), result};
  }

  bool slice_ = false;  // run the slice module in place of the volume one
  zrtest::TempDir dir_{"asl_commands"};
  fs::path previous_;
};

// The listing lines of the given documents ("type name" pairs, codes as the host numbers them).
inline Lines Listing(const std::vector<std::tuple<int, std::string, std::string>>& documents) {
  Lines lines = {"", "", ""};
  int n = 0;
  for (const auto& [code, type, name] : documents)
    lines.push_back("// ASL Plugin> Document n. " + std::to_string(++n) + " : code " +
                    std::to_string(code) + ", type " + type + ", name " + name + " ...");
  return Join(lines, {"", "", ""});
}

inline const Lines kDefaultsLog = {
    "ASL Plugin> Settings file not found. Using default settings ..."};

// A CASL settings file as a calculation leaves it, and what reading it logs.
inline void WriteCaslSettings(const std::string& path) {
  zrtest::WriteFileText(
      path,
      "Local time and date of calculation: Tue Dec 15 01:10:00 2026\n\n"
      "ASL Calibration File  : cal run.fmr\nTR  : 3000\nTE  : 12\nSequence Type  : CASL\n"
      "tag width  : 1500\ntag delay  : 900\nalpha=0.85\nlambda_gm=0.9\nlambda_wm=0.84\n"
      "T2s_gm=40 ms\nT2s_wm=44.7 ms\nT1_gm=1200 ms\nT1A=1500 ms\n");
}
inline const Lines kCaslLog = {
    "ASL Plugin> Settings file found. Using default settings from last calculations ...",
    "Local time and date of calculation: Tue Dec 15 01:10:00 2026",
    "TR  : 3000",
    "TE  : 12",
    "Sequence Type  : CASL",
    "tag width  : 1500",
    "tag delay  : 900",
    "alpha=0.85",
    "lambda_gm=0.9",
    "lambda_wm=0.84",
    "T2s_gm=40 ms",
    "T2s_wm=44.7 ms",
    "T1_gm=1200 ms",
    "T1A=1500 ms"};

}  // namespace asl_test
