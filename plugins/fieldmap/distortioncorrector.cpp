// libmorvane_v10: fieldmap-based correction of EPI distortions.
#include "zr/host_check.h"
#include "zr/plugin_entry.h"
#include "zr/plugin_work.h"

namespace {
// Passed as the first argument to zr::runGuarded by both entry points.
constexpr const char* kTag = "morvane > ";

class distortioncorrector : public TLZRPluginInterface {
 public:
  // The plug-in initializes only if zr::bindAndCheckHost accepts the host for version 2.2.0. The
  // text given is the message for an older host.
  bool initPlugin() override {
    return zr::runGuarded(kTag, [] {
      return zr::bindAndCheckHost(
          {2, 2, 0}, "Can not execute this plugin - Talvoro ZR version 2.2 or higher required.");
    });
  }
  bool execute() override {
    return zr::runGuarded(kTag, [] { return zr::processingNotBuiltYet(kTag); });
  }
};
}  // namespace

// This registers the class, and the text macros that follow supply the string each named getter
// returns.
ZR_PLUGIN_FACTORY(distortioncorrector)
ZR_PLUGIN_TEXT(getPluginName, "morvane (v1.0)")
ZR_PLUGIN_TEXT(getPluginDescription,
               "Fieldmap-based correction of EPI distortions with the pixel-shift algorithm "
               "(Jezzard P, Balaban RS. Correction for geometric distortion in echo planar images "
               "from B0 field variations. Magn Reson Med 1995;34:65-73).<br>"
               "Please see the manual (PDF) for how to use the plugin.")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: fieldmap distortion correction")
ZR_PLUGIN_TEXT(getHelpFile, "Located at the Talvoro support site.")
ZR_PLUGIN_TEXT(getPluginVersion, "")
ZR_PLUGIN_TEXT(getGUIScript, "morvane_v10.js")
