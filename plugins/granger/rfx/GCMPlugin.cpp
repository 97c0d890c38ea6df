// rfx_granger_plugin: Granger causality mapping across several subjects, driven by a GUI
// script; the object keeps the results of one script action for the next.
#include "zr/host_check.h"
#include "zr/plugin_entry.h"
#include "zr/plugin_work.h"

namespace {
constexpr const char* kTag = "// GCM> ";

class GCMPlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override {
    return zr::runGuarded(kTag, [] {
      return zr::bindAndCheckHost(
          {2, 2, 0},
          "Sorry, can not execute the GCM plugin - TalvoroZR version 2.2.0 or higher required.");
    });
  }
  bool execute() override {
    return zr::runGuarded(kTag, [] { return zr::processingNotBuiltYet(kTag); });
  }

 private:
  bool flag_ = true;  // used by the Granger engine
};
}  // namespace

ZR_PLUGIN_FACTORY(GCMPlugin)
ZR_PLUGIN_TEXT(getPluginName, "RFX Granger Causality Mapping (GCM) v2.5")
ZR_PLUGIN_TEXT(getPluginDescription,
               "Computes Granger causality maps for a reference VOI across the data of several "
               "subjects, with a generic VOI or with subject-specific VOIs.<br>"
               "<a href=\"RFXGCM_Help/index.html\"><b>RFX GCM plugin help</b></a>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: Granger causality mapping")
ZR_PLUGIN_TEXT(getHelpFile, "RFXGCM_Help/index.html")
ZR_PLUGIN_TEXT(getGUIScript, "RFXGCMPlugin.js")
ZR_PLUGIN_TEXT(getRegistrationOfGenericComponentLoader, "Overlay Granger Causality Maps (gcm)")
