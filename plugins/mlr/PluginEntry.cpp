// mlr_plugin: multivariate regression mapping with cross-validation.
#include "MLRRun.h"
#include "zr/host_check.h"
#include "zr/host_service_binders.h"
#include "zr/plugin_entry.h"

namespace {
// The prefix handed to zr::runGuarded together with the body of each entry point below.
constexpr const char* kTag = "// Plugin> ";

class MLRPlugin : public TLZRPluginInterface {
 public:
  // Setup has to pass two checks, in order. First the host version must be at least 2.6.0, then
  // MKL CBLAS access must be available. If either check fails, the result is false. After that the
  // log tab is shown, the maps already on the current VMR are deleted, and a start line is logged.
  bool initPlugin() override {
    return zr::runGuarded(kTag, [] {
      if (!zr::bindAndCheckHost(
              {2, 6, 0},
              "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required."))
        return false;
      if (!InitMKLCBLASAccess()) {
        zrMessageBox("Can not execute this plugin - no access to MKL provided.");
        return false;
      }
      zrShowLogTab();
      // Any NR-VMPs left on the current VMR are removed before the run begins.
      zrDeleteNRVMPsOfCurrentVMR();
      zrLogText(" ");
      zrLogText("// Plugin>  Running MLR Plugin...");
      return true;
    });
  }
  // The real work happens in mlr::execute, which reads the "Command" parameter; this only adds the
  // same guard with the same prefix.
  bool execute() override {
    return zr::runGuarded(kTag, [] { return mlr::execute(); });
  }
};
}  // namespace

// Registers the factory and the text entries the host queries: name, description with a link to
// the online help, author, version, GUI script, and the label for the generic component loader.
ZR_PLUGIN_FACTORY(MLRPlugin)
ZR_PLUGIN_TEXT(getPluginName, "Multivariate Linear Regression (MLR) Analysis ...")
ZR_PLUGIN_TEXT(getPluginDescription,
               "This plugin performs a multivariate linear regression (MLR) analysis."
               "<br>For more details, please check the "
               "<a href=\"MLRPluginHelp/MLRPluginHelp.html\"><b>MLR Plugin Online Help</b></a>"
               "<br>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: multivariate regression mapping")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "1.1")
ZR_PLUGIN_TEXT(getGUIScript, "MLRPlugin.js")
ZR_PLUGIN_TEXT(getRegistrationOfGenericComponentLoader,
               "Overlay multivariate linear regression maps (mlr)")
