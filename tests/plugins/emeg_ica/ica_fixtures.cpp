#include "ica_fixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace ica_test {

void OpenVMR() {
  // Small, so that the test of exhausted memory can open it too.
  zrsim::VMR vmr;
  vmr.name = "anatomy.vmr";
  vmr.dims[0] = vmr.dims[1] = vmr.dims[2] = 4;
  ASSERT_GE(zrsim::addVMR(vmr), 0);
}

const zrsim::Module& IcaModule() {
  // If load throws, the static is not initialised, so the next call tries to load the module
  // again.
  static std::unique_ptr<zrsim::Module> module = [] {
    std::string error;
    auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/emeg_ica_plugin.so", &error);
    if (!loaded) throw std::runtime_error("cannot load emeg_ica_plugin: " + error);
    return loaded;
  }();
  return *module;
}

void PrepareHost(const Call& call) {
  zrsim::reset();
  zrsim::setVersion(call.version[0], call.version[1], call.version[2]);
  for (const auto& name : call.hidden) zrsim::hideName(name);
  if (call.withVMR) OpenVMR();
  for (const auto& [name, value] : call.strings) zrsim::setStringParameter(name, value);
  for (const auto& [name, value] : call.ints) zrsim::setIntParameter(name, value);
  for (const auto& [name, value] : call.floats) zrsim::setFloatParameter(name, value);
  // Answers are consumed in queue order by zrGetOpenFileName; an empty optional stands for a
  // cancelled dialog.
  for (const auto& file : call.files)
    zrsim::queueAnswer("zrGetOpenFileName", file ? zrsim::Answer(*file) : std::nullopt);
}

Outcome Execute() {
  auto plugin = IcaModule().create();
  // EXPECT rather than ASSERT, so execute still runs and its record is returned even when
  // initialisation fails.
  EXPECT_TRUE(plugin->initPlugin());
  const bool result = plugin->execute();
  return {zrsim::finishRunRecord(), result};
}

Rows RandomRows(int nCh, int T, unsigned seed, float scale) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-scale, scale);
  Rows rows(static_cast<size_t>(nCh), std::vector<float>(static_cast<size_t>(T)));
  // The offset is 10 times the channel number, so channel 0 centres near 10 and channel 2 near 30.
  for (int c = 0; c < nCh; ++c)
    for (float& v : rows[size_t(c)]) v = uniform(generator) + 10.0f * float(c + 1);
  return rows;
}

Lines HeaderReport(int channels, const std::string& frequency, int samples) {
  return {"// Druvel> Reading OK.", "// Druvel> Number of Channels : " + std::to_string(channels),
          "// Druvel> Sampling frequency [Hz] : " + frequency,
          "// Druvel> Total number of data points : " + std::to_string(samples)};
}

}  // namespace ica_test
