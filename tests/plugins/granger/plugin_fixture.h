// The single-subject Granger module through the stand-in host: small VTCs with their VOI set
// and protocols written by the test, the plug-ins folder with its parameter file, scripted
// dialog answers, and one run of the real module.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "synth/prt.h"
#include "synth/vtc.h"
#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrtest/support.h"

namespace gcm_plugin_test {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

inline const zrsim::Module& GcmModule() {
  static std::unique_ptr<zrsim::Module> module = [] {
    std::string error;
    auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/granger_plugin.so", &error);
    if (!loaded) throw std::runtime_error("cannot load granger_plugin: " + error);
    return loaded;
  }();
  return *module;
}

struct Outcome : zrsim::RunRecord {
  bool result = false;
  bool initialised = false;

  bool Logged(const std::string& line) const {
    for (const auto& l : log)
      if (l == line) return true;
    return false;
  }
  // Index of the first log line equal to `line`, or -1.
  long Find(const std::string& line) const {
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i] == line) return long(i);
    return -1;
  }
  // The prompts or captions of the dialogs asked, in order.
  Lines Asked() const {
    Lines asked;
    for (const auto& d : dialogs) asked.push_back(d.texts.at(0));
    return asked;
  }
};

// Grid of the small VTCs: 3 x 3 x 2 voxels of edge 3 from (60, 60, 60).
inline constexpr int kStart = 60;

struct SmallVtc {
  int dims[3] = {3, 3, 2};
  int resolution = 3;
  int volumes = 40;
  float tr = 2000.0f;
  unsigned seed = 1;
  std::string protocol;  // linked protocol name, "" for none
};

// Voxel courses on a baseline: AR(1) noise, with voxel 0 driving every third voxel at lag 1.
inline void WriteSmallVtc(const std::string& path, const SmallVtc& s) {
  zr::synth::VtcFileHeader h;
  h.volumes = s.volumes;
  h.resolution = s.resolution;
  for (int a = 0; a < 3; ++a) {
    h.box[2 * a] = kStart;
    h.box[2 * a + 1] = kStart + s.dims[a] * s.resolution;
  }
  h.tr = s.tr;
  h.linked = !s.protocol.empty();
  h.protocol = s.protocol;
  const int voxels = s.dims[0] * s.dims[1] * s.dims[2];
  std::mt19937 rng(s.seed);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> driver(std::size_t(s.volumes));
  for (int t = 0; t < s.volumes; ++t) driver[t] = (t ? 0.5 * driver[t - 1] : 0) + g(rng);
  std::vector<float> values;
  for (int k = 0; k < voxels; ++k) {
    double noise = 0;
    for (int t = 0; t < s.volumes; ++t) {
      noise = 0.4 * noise + g(rng);
      const double coupled = k % 3 == 1 && t > 0 ? 0.8 * driver[t - 1] : 0;
      values.push_back(float(1000 + 0.1 * t + 5 * (noise + coupled + (k == 0 ? driver[t] : 0))));
    }
  }
  zr::synth::WriteVtc(path, h, values);
}

// Three VOIs on the small grid, in this host order.
inline zrsim::VOISet SmallVois(int referenceSpace = 1) {
  zrsim::VOISet set;
  set.referenceSpace = referenceSpace;
  set.vois = {{"Seed", {60, 60, 60, 63, 60, 60}},
              {"Other", {66, 66, 63}},
              {"Third", {63, 66, 60, 63, 63, 60}}};
  return set;
}

// One test's workspace: files in a fresh folder, the host reset and pointed at it.
class PluginTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(plugins);
    ResetHost();
    // Few surrogates keep the runs short; tests of the parameter file write their own.
    WriteIni("NumSurrogateSimulations= 20\n");
    WriteSmallVtc(dir / "run1.vtc", {});
    SmallVtc second;
    second.seed = 2;
    WriteSmallVtc(dir / "run2.vtc", second);
    ASSERT_TRUE(zrsim::writeVOISet(dir / "rois.zrc", SmallVois()));
  }

  // A fresh host on this workspace, for each case of a table.
  void ResetHost() const {
    zrsim::reset();
    zrsim::setWorkdir(dir.path().string());
    zrsim::setPluginsPath(plugins);
  }

  void WriteIni(const std::string& text) const {
    zrtest::WriteFileText(plugins + "/GCMPlugin.ini", text);
  }
  void RemoveIni() const { fs::remove(plugins + "/GCMPlugin.ini"); }

  // A VMR with `vtc` linked (none when empty) and the VOI set loaded.
  void Open(const std::string& vtc = "run1.vtc", bool vois = true) const {
    ASSERT_GE(zrsim::addDocument("VMR"), 0);
    if (!vtc.empty()) {
      ASSERT_TRUE(zrsim::linkVTC(dir / vtc));
    }
    if (vois) {
      ASSERT_TRUE(zrsim::loadVOIs(dir / "rois.zrc"));
    }
  }

  static void Int(std::optional<long long> v, const std::string& match = "") {
    zrsim::queueAnswer("zrGetIntegerInput", v ? zrsim::Answer(*v) : std::nullopt, match);
  }
  static void Text(std::optional<std::string> v) {
    zrsim::queueAnswer("zrGetTextInput", v ? zrsim::Answer(*v) : std::nullopt);
  }
  static void OpenFile(std::optional<std::string> v, const std::string& match = "") {
    zrsim::queueAnswer("zrGetOpenFileName", v ? zrsim::Answer(*v) : std::nullopt, match);
  }
  static void SaveFile(std::optional<std::string> v) {
    zrsim::queueAnswer("zrGetSaveFileName", v ? zrsim::Answer(*v) : std::nullopt);
  }
  // The common answers: a VTC with a manual interval.
  static void VtcWithInterval(const std::string& vtc, int first, int last) {
    OpenFile(vtc, "Add a VTC");
    Int(first, "<b>first</b>");
    Int(last, "<b>last</b>");
  }

  Outcome Run(bool init = true) const {
    auto plugin = GcmModule().create();
    Outcome o;
    o.initialised = init && plugin->initPlugin();
    if (!init || o.initialised) o.result = plugin->execute();
    static_cast<zrsim::RunRecord&>(o) = zrsim::finishRunRecord();
    return o;
  }

  zrtest::TempDir dir{"gcm_plugin"};
  std::string plugins = dir / "plugins";
};

}  // namespace gcm_plugin_test
