// The plug-in object's entry into a run: the host check of initPlugin and the execute driver.
#include "AdaptiveSmoothingPlugin.h"

#include "zr/host_check.h"
#include "zr/plugin_work.h"

namespace {
constexpr const char* kTag = "// ASP> ";
}  // namespace

bool AdaptiveSmoothingPlugin::initPlugin() {
  return zr::runGuarded(kTag, [] {
    if (!zr::bindAndCheckHost(
            {2, 8, 0},
            "Can not execute this plugin - Talvoro ZR version 2.8.0 or higher required."))
      return false;
    if (zrGetNumberOfDocsInWorkspace() == 0) {
      zrMessageBox(
          "This plugin requires that an FMR or VMR document is available and selected in Talvoro "
          "ZR.");
      return false;
    }
    return true;
  });
}

bool AdaptiveSmoothingPlugin::execute() {
  return zr::runGuarded(kTag, [] { return zr::processingNotBuiltYet(kTag); });
}
