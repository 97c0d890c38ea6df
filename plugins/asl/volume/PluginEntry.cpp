// asl_volume_plugin: arterial-spin-labelling perfusion quantification (volume data).
#include <string>

#include "ASLCommands.h"
#include "zr/host_check.h"
#include "zr/plugin_entry.h"

namespace {

// Every call: the host check, the start lines, then the reference VMR, which must be the only
// one open.
bool ExecuteVolumeCommand() {
  // Only its vmrs count and command field are read below.
  asl::CallStart start;
  // A false from StartCall ends the call at once with false.
  if (!asl::StartCall("// ASL Plugin> Running ASL (volume) plugin ...", start)) return false;
  // Together with the next check this lets exactly one VMR through; with two open VMRs the second
  // message is shown.
  if (start.vmrs == 0)
    return asl::RefuseDocuments(
        "This plugin requires a VMR.\nPlease load a VMR or run the ASL plugin for slice (FMR) "
        "data.",
        "// ASL Plugin> No VMR currently loaded. Exiting ASL (volume) plugin.");
  // FMR documents are not counted here, unlike in the slice run.
  if (start.vmrs > 1)
    return asl::RefuseDocuments(
        "There are multiple VMR documents currently open in Talvoro.\nThis plugin requires one "
        "reference VMR.\nTo avoid conflicts please close all other VMR documents and re-run this "
        "plugin.",
        "// ASL Plugin> More than one VMR currently loaded. Exiting ASL (volume) plugin.");
  // The command runs with no Deliverable argument, and its result becomes the call's result.
  return asl::RunCommand(start.command);
}

// initPlugin always succeeds; execute returns zr::runGuarded's result for ExecuteVolumeCommand
// under the ASL log tag.
class ASLVolumePlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override { return true; }
  bool execute() override { return zr::runGuarded(asl::kLogTag, ExecuteVolumeCommand); }
};
}  // namespace

ZR_PLUGIN_FACTORY(ASLVolumePlugin)
ZR_PLUGIN_TEXT(getPluginName, "ASL Perfusion Volume Data Processing Plugin...")
ZR_PLUGIN_TEXT(getPluginDescription,
               "This plugin allows generating cerebral blood flow (CBF) weighted time-series and "
               "calculating relative and absolute CBF maps.<br>For more details, please check the "
               "<a href=\"ASLPluginHelp/ASLPluginHelp.html\"><b>ASL Plugin Online Help</b></a><br>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: ASL perfusion")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "1.0.0")
ZR_PLUGIN_TEXT(getGUIScript, "ASLVolumePlugin.js")
