// asl_slice_plugin: arterial-spin-labelling perfusion quantification (slice data).
#include "ASLCommands.h"
#include "zr/host_check.h"
#include "zr/plugin_entry.h"

namespace {

// Every call: the host check, the start lines, then the documents: no VMR may be open, and at
// most two FMRs (the ASL and the calibration series).
bool ExecuteSliceCommand() {
  // The checks below read only its vmrs, fmrs and command fields.
  asl::CallStart start;
  // When StartCall reports false, the call ends at once with false and no document check runs.
  if (!asl::StartCall("// ASL Plugin> Running ASL (slice) plugin ...", start)) return false;
  // The VMR check runs first, so its message wins when both limits are broken.
  if (start.vmrs > 0)
    return asl::RefuseDocuments(
        "There are one or more VMR documents currently open in Talvoro.\nThis plugin does not "
        "require a reference VMR.\nTo avoid conflicts please close all VMR documents and re-run "
        "this plugin.",
        "// ASL Plugin> One or more VMR currently loaded. Exiting ASL (slice) plugin.");
  // Up to two FMRs pass, and so does none at all; RefuseDocuments' result becomes the call's
  // result.
  if (start.fmrs > 2)
    return asl::RefuseDocuments(
        "There are more than two FMR documents currently open in Talvoro.\nTo avoid conflicts "
        "please close all FMR documents, keeping only the one with input ASL data.Then, please "
        "re-run this plugin.",
        "// ASL Plugin> More than two  currently loaded. Exiting ASL (slice) plugin.");
  // Both checks have passed, so the command read at the start runs as the slice deliverable and
  // its result is returned.
  return asl::RunCommand(start.command, asl::Deliverable::Slice);
}

// initPlugin always succeeds; execute returns whatever zr::runGuarded returns for
// ExecuteSliceCommand under the ASL log tag.
class ASLSlicePlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override { return true; }
  bool execute() override { return zr::runGuarded(asl::kLogTag, ExecuteSliceCommand); }
};
}  // namespace

ZR_PLUGIN_FACTORY(ASLSlicePlugin)
ZR_PLUGIN_TEXT(getPluginName, "ASL Perfusion Slice Data Processing Plugin...")
ZR_PLUGIN_TEXT(getPluginDescription,
               "This plugin allows calculating relative and absolute cerebral blood flow (CBF) "
               "maps from ASL slice data sets (FMR/STC).<br>For more details, please check the "
               "<a href=\"ASLPluginHelp/ASLPluginHelp.html\"><b>ASL Plugin Online Help</b></a><br>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: ASL perfusion")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "1.0.0")
ZR_PLUGIN_TEXT(getGUIScript, "ASLSlicePlugin.js")
