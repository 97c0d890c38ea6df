// The frame of every call: host binding and version, the log tab, the current VMR, the
// dispatch on "Command", and the boundary that turns whatever is thrown into a result.
#include <new>
#include <string_view>

#include "EMEGTemporalICA.h"
#include "numerics/error.h"
#include "zr/host_check.h"
#include "zr/host_report.h"

namespace emeg_ica {
namespace {

bool DispatchCommand() {
  if (!zr::bindAndCheckHost(
          {2, 1, 0}, "Can not execute this plugin - TalvoroZR version 2.1.0 or higher required."))
    return false;
  zrShowLogTab();
  kLog(" ");
  kLog(" ");
  int dimX = 0, dimY = 0, dimZ = 0;
  if (zrGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr) {
    kLog("// Druvel>  Could not get VMR!");
    return false;
  }
  const std::string command = zr::getStringParameter("Command");
  // Read at the top of every call, as the script expects; the commands read it again
  // where they need it.
  zr::getStringParameter("CCDInputFileName");

  if (command == "LoadCCD") return LoadCCD();
  if (command == "LoadCTC") return LoadCTC();
  if (command == "LoadRefCTC") return LoadRefCTC();
  if (command == "LoadICTP") return LoadICTP();
  if (command == "LoadICTC") return LoadICTC();
  if (command == "SelectICAComponents") return SelectICAComponents();
  return RunDecomposition();
}

// The numerics allocators report exhausted memory through nrerror with these messages.
bool IsAllocationFailure(const numerics::NumericsError& error) {
  return std::string_view(error.what()).starts_with("allocation failure");
}

void ReportWorkingMemoryFull() {
  zrMessageBox("Working memory full. Exiting plugin.");
  kLog("// Plugin > Working memory full. Exiting plugin.");
}

void ReportFailure(const char* reason) {
  kLog.f("// Druvel> Error: %s. Exiting plugin.", reason);
}

}  // namespace

bool Execute() {
  zr::setExceptionReporter(ReportException);
  return zr::runGuarded("// Druvel> ", DispatchCommand);
}

bool ReportException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const WorkingMemoryFull&) {
    ReportWorkingMemoryFull();
  } catch (const std::bad_alloc&) {
    ReportWorkingMemoryFull();
  } catch (const numerics::NumericsError& failure) {
    if (IsAllocationFailure(failure))
      ReportWorkingMemoryFull();
    else
      ReportFailure(failure.what());
  } catch (const std::exception& failure) {
    ReportFailure(failure.what());
  } catch (...) {
    ReportFailure("unknown error");
  }
  return true;
}

// --- Host helpers ----------------------------------------------------------------------

bool OutputFailed(zr::BusyCursor& busy, const std::string& path, const std::string& problem) {
  zr::HostReport report(busy);
  return OutputFailed(report, path, problem);
}

}  // namespace emeg_ica
