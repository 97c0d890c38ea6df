// mdss_plot_plugin: similarity of volume or surface maps shown as points of a plane.
#include "zr/plugin_entry.h"
#include "zr/plugin_work.h"

namespace {
constexpr const char* kTag = "// Plugin> ";

class MDSSPlotPlugin : public TLZRPluginInterface {
 public:
  // There is nothing to set up, so loading always succeeds.
  bool initPlugin() override { return true; }

  // The result is that of zr::checkHostThenNotBuiltYet, given the log tag, the least host version
  // {2, 6, 0} and the message text for an older host.
  bool execute() override {
    return zr::checkHostThenNotBuiltYet(
        kTag, {2, 6, 0},
        "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required.");
  }
};
}  // namespace

// Registers the class with the host's plug-in factory and supplies its name, description, author
// and GUI script texts. The help file and loader registration texts are empty.
ZR_PLUGIN_FACTORY(MDSSPlotPlugin)
ZR_PLUGIN_TEXT(getPluginName, "Multidimensional Scaling Similarity (MDSS) Plot ...")
ZR_PLUGIN_TEXT(
    getPluginDescription,
    "Projects volume and surface maps as points on a plane by multidimensional scaling and "
    "self-organising-map techniques, so that distances on the plane follow the maps' "
    "(dis)similarities.<br>"
    "<a href=\"MDSSPlotPluginHelp/MDSSPlotPluginHelp.html\"><b>MDSS plot plugin help</b></a>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: map similarity plots")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getGUIScript, "MDSSPlotPlugin.js")
ZR_PLUGIN_TEXT(getRegistrationOfGenericComponentLoader, "")
