// emeg_ccd_update_plugin: update of a channel configuration from head points and coil
// positions.
#include "zr/plugin_entry.h"
#include "zr/plugin_work.h"

namespace {
// The mark put before this plug-in's log lines, passed to the guarded host check.
constexpr const char* kTag = "// Druvel> ";

class EMEGCCDUpdatePlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override { return true; }

  // Runs none of the plug-in's commands. It only calls zr::checkHostThenNotBuiltYet with the tag,
  // the lowest accepted host version 2.2.0 and the text shown when the host is older.
  bool execute() override {
    return zr::checkHostThenNotBuiltYet(
        kTag, {2, 2, 0},
        "Can not execute this plugin - TalvoroZR version 2.2.0 or higher required.");
  }
};
}  // namespace

ZR_PLUGIN_FACTORY(EMEGCCDUpdatePlugin)
ZR_PLUGIN_TEXT(getPluginName, "EEG/MEG Channel configuration data update from SFH/POS ...")
ZR_PLUGIN_TEXT(getPluginDescription, "")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: EEG/MEG analysis")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "0.0")
ZR_PLUGIN_TEXT(getGUIScript, "EMEGCCDUpdatePlugin.js")
