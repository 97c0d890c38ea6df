// asl_volume_plugin: arterial-spin-labelling perfusion quantification (volume data).
#include "zr/plugin_entry.h"
#include "zr/plugin_work.h"

namespace {
// Log tag handed to the host check, the only place this plugin uses it.
constexpr const char* kTag = "// ASL Plugin> ";

class ASLVolumePlugin : public TLZRPluginInterface {
 public:
  // Always reports success.
  bool initPlugin() override { return true; }

  // No perfusion step runs from here: execute passes the tag, the minimum host version 2.6.0 and
  // its message to zr::checkHostThenNotBuiltYet and returns that call's result.
  bool execute() override {
    return zr::checkHostThenNotBuiltYet(
        kTag, {2, 6, 0},
        "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required.");
  }
};
}  // namespace

ZR_PLUGIN_FACTORY(ASLVolumePlugin)
ZR_PLUGIN_TEXT(getPluginName, "ASL Perfusion Volume Data Processing Plugin...")
ZR_PLUGIN_TEXT(
    getPluginDescription,
    "Generates cerebral-blood-flow (CBF) weighted time series and relative and absolute CBF maps "
    "from arterial spin labelling volume data (VTC).<br>"
    "<a href=\"ASLPluginHelp/ASLPluginHelp.html\"><b>ASL plugin help</b></a>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: ASL perfusion")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "1.0.0")
ZR_PLUGIN_TEXT(getGUIScript, "ASLVolumePlugin.js")
