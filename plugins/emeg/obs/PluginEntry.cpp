// emeg_obs_plugin: artifact-template removal with an optimal basis set.
#include "EMEGArtifactRemoval.h"
#include "zr/host_check.h"
#include "zr/host_service_binders.h"
#include "zr/plugin_entry.h"

namespace {
constexpr const char* kTag = "// Druvel> ";

class EMEGArtifactRemovalPlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override { return true; }

  // The BLAS service is bound before the host version is read, so a host without it gets
  // only that message, however old it is.
  bool execute() override {
    return zr::runGuarded(kTag, [] {
      auto bindBlas = [] {
        if (InitMKLCBLASAccess()) return true;
        zrMessageBox("Did not get access to MKL CBLAS functions!");
        return false;
      };
      if (!zr::bindAndCheckHost(
              {1, 8, 3},
              "Can not execute this plugin - TalvoroZR version 1.8.3 or higher required.",
              bindBlas))
        return false;
      return emeg_obs::RunArtifactRemoval();
    });
  }
};
}  // namespace

ZR_PLUGIN_FACTORY(EMEGArtifactRemovalPlugin)
ZR_PLUGIN_TEXT(getPluginName, "EEG/MEG artifact removal with optimal basis set (OBS) approach ...")
ZR_PLUGIN_TEXT(getPluginDescription,
               "Please check the <a href=\"EMEGPluginHelp/index.html\"><b>EEG/MEG distributed "
               "solution plugin online help</b></a><br>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: EEG/MEG analysis")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "0.0")
ZR_PLUGIN_TEXT(getGUIScript, "")
