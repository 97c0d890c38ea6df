// mdss_plot_plugin: similarity of volume or surface maps shown as points of a plane. The GUI
// script calls execute once per action, naming it in "Command"; every call binds and checks
// the host, answers the check commands with what is loaded, and runs the plot otherwise.
#include "MDSSCommands.h"
#include "MDSSCore.h"
#include "zr/host_check.h"
#include "zr/plugin_entry.h"

namespace mdss {
namespace {

class MDSSPlotPlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override { return true; }

  bool execute() override {
    return zr::runGuarded(kTag, [] {
      return zr::bindAndCheckHost(
                 {2, 6, 0},
                 "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required.") &&
             runCall();
    });
  }
};

}  // namespace
}  // namespace mdss

ZR_PLUGIN_FACTORY(mdss::MDSSPlotPlugin)
ZR_PLUGIN_TEXT(getPluginName, "Multidimensional Scaling Similarity (MDSS) Plot ...")
ZR_PLUGIN_TEXT(
    getPluginDescription,
    "This plugin uses multi-dimensional scaling (MDS) and self-organizing map (SOM) techniques "
    "to project volume and surface maps as points on a plane so that euclidean distances "
    "between the points maximally correspond to the (dis)similarities between (un)classified "
    "maps.<br>"
    "<a href=\"MDSSPlotPluginHelp/MDSSPlotPluginHelp.html\">MDSS Plot Plugin Online Help</a>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: map similarity plots")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getGUIScript, "MDSSPlotPlugin.js")
ZR_PLUGIN_TEXT(getRegistrationOfGenericComponentLoader, "")
