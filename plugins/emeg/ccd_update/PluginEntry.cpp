// emeg_ccd_update_plugin: update of a channel configuration from head points and coil
// positions.
#include "EMEGCCDUpdate.h"
#include "zr/plugin_entry.h"

namespace {

class EMEGCCDUpdatePlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override { return true; }

  // One user action of the GUI script per call: binds and checks the host every time and
  // runs the action named by "Command".
  bool execute() override { return emeg_ccd::Execute(); }
};

}  // namespace

ZR_PLUGIN_FACTORY(EMEGCCDUpdatePlugin)
ZR_PLUGIN_TEXT(getPluginName, "EEG/MEG Channel configuration data update from SFH/POS ...")
ZR_PLUGIN_TEXT(getPluginDescription, "")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: EEG/MEG analysis")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "0.0")
ZR_PLUGIN_TEXT(getGUIScript, "EMEGCCDUpdatePlugin.js")
