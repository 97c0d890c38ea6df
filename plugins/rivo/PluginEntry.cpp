// libRIVO: correction of EPI distortions from two scans with reversed phase encoding.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "distcor.h"
#include "parameters.h"
#include "zr/busy_cursor.h"
#include "zr/host_check.h"
#include "zr/host_service_binders.h"
#include "zr/parameters.h"
#include "zr/plugin_entry.h"

namespace {

// The plug-in's report of what an operation throws, registered with zr::runGuarded: one
// message box "Error: ...". A text that cannot be copied (memory is exhausted, or the error is
// of no standard type) is formed in a fixed buffer instead, which is why only that case may be
// cut.
bool reportError(std::exception_ptr error) {
  char fixed[512];
  const char* message = fixed;
  std::string whole;
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc& failure) {
    std::snprintf(fixed, sizeof fixed, "Error: %s", failure.what());
  } catch (const std::exception& failure) {
    try {
      whole = std::string("Error: ") + failure.what();
      message = whole.c_str();
    } catch (...) {
      std::snprintf(fixed, sizeof fixed, "Error: %s", failure.what());
    }
  } catch (...) {
    std::snprintf(fixed, sizeof fixed, "Error: unknown error");
  }
  zrMessageBox(message);
  return true;
}

// Runs an operation at the one boundary with the plug-in's report of errors.
template <class Operation>
bool reportingErrors(Operation&& operation) {
  zr::setExceptionReporter(reportError);
  return zr::runGuarded("", std::forward<Operation>(operation));
}

bool bindFFTService() {
  if (InitMKLAccess()) return true;
  zrMessageBox("Did not get access to MKL access functions!");
  return false;
}

}  // namespace

bool distcor::initPlugin() {
  return reportingErrors([this] {
    // A new log stream replaces (and releases) the one a previous call made.
    return zr::bindAndCheckHost({2, 6, 0}, "Error: Talvoro ZR version 2.6 or higher required.",
                                [this] {
                                  log_ = std::make_unique<zr::ReportStream>(report_);
                                  return true;
                                }) &&
           bindFFTService();
  });
}

bool distcor::execute() {
  reportingErrors([&] {
    const std::string task = zr::getStringParameter("task");
    if (task == "select_fmr_or_dmr") {
      selectFMRorDMR();
    } else if (task == "select_vdm") {
      selectVDM();
    } else if (task == "check") {
      check();
    } else {
      // Stopped when the task ends, or on the way out of a failure, before the message box.
      zr::BusyCursor busy;
      if (task == "estimate")
        estimate();
      else if (task == "apply")
        apply();
    }
    return true;
  });
  // The script reads its results from the parameters; a failure reached the user as a box.
  return true;
}

zr::ReportStream& distcor::log() {
  // A host calls initPlugin first; should one not, the tasks still have a stream to write to.
  if (!log_) log_ = std::make_unique<zr::ReportStream>(report_);
  return *log_;
}

ZR_PLUGIN_FACTORY(distcor)
ZR_PLUGIN_TEXT(getPluginName, "RIVO v1.1 (batch)")
ZR_PLUGIN_TEXT(getPluginDescription,
               "~~Distortion correction pipeline with reversed phase encoding (RIVO 1.1), "
               "KWZ~~<BR>"
               "Corrects EPI data using reverse phase-encoded data, anterior-posterior (AP/PA) "
               "and left-right (LR/RL).<BR>")
ZR_PLUGIN_TEXT(getAuthor,
               "<i>Talvoro ZR plug-in suite: reversed phase-encoding distortion correction</i>")
ZR_PLUGIN_TEXT(getHelpFile, "RivoPluginHelp/index.html")
ZR_PLUGIN_TEXT(getPluginVersion, "1.1")
ZR_PLUGIN_TEXT(getGUIScript, "RIVO_v11.js")
