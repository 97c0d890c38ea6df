/*
 * Runs one call of the channel-configuration module on a freshly reset zrsim host and gathers what
 * the call recorded. RunCall sets everything the call reads before the plug-in object exists: the
 * host version, the meshes and an optional VMR, the command and the typed parameters, and the
 * queued dialog answers. It then creates, initialises and executes a new object from the module,
 * which is loaded once per process. The host's run record and the result of execute together make
 * the Outcome that tests query.
 */
#include "ccd_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace ccd_test {

const zrsim::Module& CcdModule() {
  // If the load throws, the static counts as not initialised, so the next call tries the load
  // again.
  static std::unique_ptr<zrsim::Module> module = [] {
    std::string error;
    auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/emeg_ccd_update_plugin.so", &error);
    if (!loaded) throw std::runtime_error("cannot load emeg_ccd_update_plugin: " + error);
    return loaded;
  }();
  return *module;
}

std::optional<std::string> Outcome::Set(const std::string& name) const {
  std::optional<std::string> value;
  // Later matches overwrite earlier ones, so the last set wins and other ops are passed over.
  for (const auto& e : parameters)
    if (e.op == "set" && e.name == name) value = e.value;
  return value;
}

Outcome RunCall(const Call& call) {
  zrsim::reset();
  zrsim::setVersion(call.version[0], call.version[1], call.version[2]);
  for (const auto& mesh : call.meshes) EXPECT_GE(zrsim::addSRF({mesh, {}}), 0);
  // Added last, so that it is the current document beside the meshes of the scene.
  if (call.withVMR) {
    zrsim::VMR vmr;
    vmr.name = "anatomy.vmr";
    vmr.dims[0] = vmr.dims[1] = vmr.dims[2] = 4;
    EXPECT_GE(zrsim::addVMR(vmr), 0);
  }
  zrsim::setStringParameter("Command", call.command);
  for (const auto& [name, value] : call.strings) zrsim::setStringParameter(name, value);
  for (const auto& [name, value] : call.ints) zrsim::setIntParameter(name, value);
  for (const auto& [name, value] : call.floats) zrsim::setFloatParameter(name, value);
  auto answer = [](const std::optional<std::string>& file) {
    // Each queued answer is used by one dialog call, in order; nullopt answers that dialog as
    // cancelled.
    return file ? zrsim::Answer(*file) : zrsim::Answer(std::nullopt);
  };
  for (const auto& file : call.openFiles) zrsim::queueAnswer("zrGetOpenFileName", answer(file));
  for (const auto& file : call.saveFiles) zrsim::queueAnswer("zrGetSaveFileName", answer(file));

  auto plugin = CcdModule().create();
  EXPECT_TRUE(plugin->initPlugin());
  const bool result = plugin->execute();
  return {zrsim::finishRunRecord(), result};
}

Lines Head(const std::string& command) {
  return {" ", "// Druvel>  Running EEG/MEG plugin (channel configuration data update)...",
          "Plugin>  Command received: " + command};
}

}  // namespace ccd_test
