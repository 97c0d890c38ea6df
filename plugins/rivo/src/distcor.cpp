// libRIVO: correction of EPI distortions from two scans with reversed phase encoding.
#include <cstdio>
#include <exception>
#include <memory>

#include "TLZRLog.h"
#include "zr/host_check.h"
#include "zr/host_service_binders.h"
#include "zr/plugin_entry.h"

namespace {

// Every error of an entry point, whatever was thrown, becomes one message box "Error: ...".
// The text is formed in a fixed buffer, so that an exhausted memory can still be reported.
template <class Operation>
bool reportingErrors(Operation&& operation) noexcept {
  char message[512];
  try {
    return operation();
  } catch (const std::exception& error) {
    std::snprintf(message, sizeof message, "Error: %s", error.what());
  } catch (...) {
    std::snprintf(message, sizeof message, "Error: unknown error");
  }
  zrMessageBox(message);
  return false;
}

class distcor : public TLZRPluginInterface {
 public:
  ~distcor() override = default;

  bool initPlugin() override {
    return reportingErrors([this] {
      // A new log stream replaces (and releases) the one a previous call made.
      return zr::bindAndCheckHost({2, 6, 0}, "Error: Talvoro ZR version 2.6 or higher required.",
                                  [this] {
                                    log_ = std::make_unique<TLZRLog>(&zrLogText);
                                    return true;
                                  }) &&
             bindFFTService();
    });
  }

  bool execute() override {
    reportingErrors([this] {
      if (log_)
        *log_ << "The processing of this plug-in is not built yet." << std::flush;
      else
        zrLogText("The processing of this plug-in is not built yet.");
      return false;
    });
    return false;
  }

 private:
  static bool bindFFTService() {
    if (InitMKLAccess()) return true;
    zrMessageBox("Did not get access to MKL access functions!");
    return false;
  }

  std::unique_ptr<TLZRLog> log_;
};

}  // namespace

ZR_PLUGIN_FACTORY(distcor)
ZR_PLUGIN_TEXT(getPluginName, "RIVO v1.1 (batch)")
ZR_PLUGIN_TEXT(
    getPluginDescription,
    "<b>Distortion correction pipeline with RIVO correction (version 1.1), made for the KWZ</b><br>"
    "Corrects EPI data using data acquired with reversed phase encoding "
    "(anterior-posterior and left-right).")
ZR_PLUGIN_TEXT(getAuthor,
               "<b>Talvoro ZR plug-in suite</b>: reversed phase-encoding distortion correction")
ZR_PLUGIN_TEXT(getHelpFile, "RivoPluginHelp/index.html")
ZR_PLUGIN_TEXT(getPluginVersion, "1.1")
ZR_PLUGIN_TEXT(getGUIScript, "RIVO_v11.js")
