// emeg_ica_plugin: temporal independent component analysis of EEG/MEG data sets.
#include "EMEGTemporalICA.h"
#include "zr/plugin_entry.h"

namespace {

class EMEGTemporalICAPlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override { return true; }

  // One user action of the GUI script per call: binds and checks the host every time (the
  // host's BLAS service only when a decomposition starts) and runs the action named by
  // "Command".
  bool execute() override { return emeg_ica::Execute(); }
};

}  // namespace

ZR_PLUGIN_FACTORY(EMEGTemporalICAPlugin)
ZR_PLUGIN_TEXT(getPluginName, "EEG/MEG Temporal Independent Component Analysis ...")
ZR_PLUGIN_TEXT(
    getPluginDescription,
    "Temporal independent component analysis (ICA) of EEG/MEG data sets with the FastICA "
    "algorithm (Hyvarinen A. Fast and robust fixed-point algorithms for independent "
    "component analysis. IEEE Trans Neural Netw 1999;10:626-634).<br>"
    "See the user's guide chapter on EEG/MEG temporal independent component analysis.")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: EEG/MEG analysis")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "2.0")
ZR_PLUGIN_TEXT(getGUIScript, "EMEGTemporalICAPlugin.js")
