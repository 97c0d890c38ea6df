// adaptive_smoothing_plugin: structural adaptive smoothing and segmentation of a statistical
// map.
#include "zr/host_check.h"
#include "zr/plugin_entry.h"
#include "zr/plugin_work.h"

namespace {
constexpr const char* kTag = "// ASP> ";

class AdaptiveSmoothingPlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override {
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
  bool execute() override {
    return zr::runGuarded(kTag, [] { return zr::processingNotBuiltYet(kTag); });
  }
};
}  // namespace

ZR_PLUGIN_FACTORY(AdaptiveSmoothingPlugin)
ZR_PLUGIN_TEXT(getPluginName, "Adaptive Smoothing Plugin")
ZR_PLUGIN_TEXT(
    getPluginDescription,
    "Structural adaptive smoothing and segmentation of statistical maps, as published in "
    "Tabelow K, Polzehl J. Structural adaptive segmentation for statistical parametric "
    "mapping. NeuroImage 2010;52:515-523.<br>"
    "<a href=\"./AdaptiveSmoothingPluginHelp/ASPHelp.html\"><b>Adaptive smoothing plugin "
    "help</b></a>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: adaptive smoothing")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "1.0")
ZR_PLUGIN_TEXT(getGUIScript, "AdaptiveSmoothingPlugin.js")
