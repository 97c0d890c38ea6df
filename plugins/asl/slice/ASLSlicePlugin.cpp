// asl_slice_plugin: arterial-spin-labelling perfusion quantification (slice data).
#include <string>

#include "ASLCommands.h"
#include "ASLHost.h"
#include "zr/host_check.h"
#include "zr/plugin_entry.h"

namespace {

// Every call: the host check, the start lines, then the documents: no VMR may be open, and at
// most two FMRs (the ASL and the calibration series).
bool ExecuteSliceCommand() {
  // The host version check comes first; if it fails, the call ends with false before anything is
  // logged.
  if (!zr::bindAndCheckHost(
          {2, 6, 0}, "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required."))
    return false;
  zrShowLogTab();
  asl::Log(" ");
  asl::Log(" ");
  asl::Log("// ASL Plugin> Running ASL (slice) plugin ...");
  // The command name is read once here and used only at the end, after both document checks have
  // passed.
  const std::string command = asl::GetStringParameter("Command");
  zrGetFloatParameter("FMRBias");
  const int documents = zrGetNumberOfDocsInWorkspace();
  for (int i = 0; i < 3; ++i) asl::Log("");

  int fmrs = 0, vmrs = 0;
  for (int i = 0; i < documents; ++i) {
    // Each document is made current in turn before its type is read, so when the loop ends the
    // last document in the workspace is current.
    zrSetAsCurrentDocument(i);
    const std::string type = asl::DocumentTypeName(i);
    // Each comparison counts as 1 or 0, so documents of any other type add to neither count.
    fmrs += type == "FMR";
    vmrs += type == "VMR";
  }
  // A refusal here is an orderly end of the call, so it reports true.
  auto refuse = [](const char* message, const char* line) {
    zrMessageBox(message);
    asl::Log(" ");
    asl::Log(" ");
    asl::Log(line);
    return true;
  };
  // VMRs are checked before FMRs, so while a VMR is open the FMR count never produces its own
  // message.
  if (vmrs > 0)
    return refuse(
        "There are one or more VMR documents currently open in Talvoro.\nThis plugin does not "
        "require a reference VMR.\nTo avoid conflicts please close all VMR documents and re-run "
        "this plugin.",
        "// ASL Plugin> One or more VMR currently loaded. Exiting ASL (slice) plugin.");
  // Zero, one or two FMRs all pass; with three FMRs and no VMR, this second message is shown.
  if (fmrs > 2)
    return refuse(
        "There are more than two FMR documents currently open in Talvoro.\nTo avoid conflicts "
        "please close all FMR documents, keeping only the one with input ASL data.Then, please "
        "re-run this plugin.",
        "// ASL Plugin> More than two  currently loaded. Exiting ASL (slice) plugin.");
  // Only here does the call's result come from the command itself.
  return asl::RunCommand(command, asl::Deliverable::Slice);
}

// initPlugin always succeeds; execute hands ExecuteSliceCommand to zr::runGuarded with the ASL log
// tag and returns that call's result.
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
