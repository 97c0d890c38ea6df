// granger_plugin: Granger causality mapping for one subject, with its own dialogs.
#include "zr/host_check.h"
#include "zr/plugin_entry.h"
#include "zr/plugin_work.h"

namespace {
// Prompt given to zr::runGuarded by both entry points below.
constexpr const char* kTag = "GCM> ";

class GCMPlugin : public TLZRPluginInterface {
 public:
  // Runs under zr::runGuarded with the prompt tag, and succeeds only when zr::bindAndCheckHost
  // accepts the host against version {2, 1, 0}; otherwise it is refused with the message naming
  // that version.
  bool initPlugin() override {
    return zr::runGuarded(kTag, [] {
      return zr::bindAndCheckHost(
          {2, 1, 0},
          "Sorry, can not execute the GCM plugin - TalvoroZR version 2.1.0 or higher required.");
    });
  }
  // The whole run is the call to zr::processingNotBuiltYet, under the same guard and tag, and its
  // result is returned as it stands.
  bool execute() override {
    return zr::runGuarded(kTag, [] { return zr::processingNotBuiltYet(kTag); });
  }

 private:
  bool flag_ = true;  // used by the Granger engine
};
}  // namespace

// The macros below give the host a factory for GCMPlugin and the texts it shows for this plug-in,
// including the help page and the loader registration.
ZR_PLUGIN_FACTORY(GCMPlugin)
ZR_PLUGIN_TEXT(getPluginName, "Granger Causality Mapping (GCM) v1.6")
ZR_PLUGIN_TEXT(getPluginDescription,
               "Computes Granger causality maps for selected reference regions (VOIs).<br>"
               "Granger causality mapping explores directed influences between a reference region "
               "and every other voxel of the brain without a prior model of the network.<br>"
               "<a href=\"GCM_Help/main.html\"><b>GCM plugin help</b></a>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: Granger causality mapping")
ZR_PLUGIN_TEXT(getHelpFile, "GCM_Help/main.html")
ZR_PLUGIN_TEXT(getGUIScript, "")
ZR_PLUGIN_TEXT(getRegistrationOfGenericComponentLoader, "Overlay Granger Causality Maps (gcm)")
