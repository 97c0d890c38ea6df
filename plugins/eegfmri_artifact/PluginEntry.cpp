// eeg_fmri_artifact_plugin: removal of MR-gradient and heart-pulse artifacts from EEG
// recorded inside the scanner.
#include "EMEGArtifactInterface.h"

#include "zr/host_check.h"
#include "zr/plugin_entry.h"

namespace {
constexpr const char* kTag = "// EMEG artifacts > ";

class EMEGArtifactPlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override { return true; }

  // Binds and checks the host on every call; the run sequence checks once more for its own
  // minimum before the first dialog.
  bool execute() override {
    return zr::runGuarded(kTag, [] {
      if (!zr::bindAndCheckHost(
              {1, 9, 9},
              "Can not execute this plugin - TalvoroZR version 1.9.9 or higher required."))
        return false;
      EMEGArtifactPreprocessor converter(kTag, true);
      converter.IsEEG = true;
      converter.AskChannels = false;
      converter.AskTimeInterval = false;
      converter.AskFilters = false;
      converter.AskArtifacts = true;
      converter.AskScaling = true;
      converter.AskAverageReference = false;
      converter.FullConversion = false;
      return converter.execute(2, 1, 0);
    });
  }
};
}  // namespace

ZR_PLUGIN_FACTORY(EMEGArtifactPlugin)
ZR_PLUGIN_TEXT(getPluginName, "EEG-fMRI Artifact removal (MR gradients, heart pulses) ...")
ZR_PLUGIN_TEXT(getPluginDescription, "EMEG Artifact Plugin.")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: EEG/MEG artifact removal")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "1.0")
ZR_PLUGIN_TEXT(getGUIScript, "")
