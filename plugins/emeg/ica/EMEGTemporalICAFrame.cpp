// The frame of every call: host binding and version, the log tab, the current VMR, the
// dispatch on "Command", and the boundary that turns whatever is thrown into a result.
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "EMEGTemporalICA.h"
#include "numerics/error.h"
#include "zr/host_check.h"

namespace emeg_ica {
namespace {

bool DispatchCommand() {
  if (!zr::bindAndCheckHost(
          {2, 1, 0}, "Can not execute this plugin - TalvoroZR version 2.1.0 or higher required."))
    return false;
  zrShowLogTab();
  Log(" ");
  Log(" ");
  int dimX = 0, dimY = 0, dimZ = 0;
  if (zrGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr) {
    Log("// Druvel>  Could not get VMR!");
    return false;
  }
  const std::string command = GetStringParameter("Command");
  // Read at the top of every call, as the script expects; the commands read it again
  // where they need it.
  GetStringParameter("CCDInputFileName");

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
  zrStopBusyCursor();
  zrMessageBox("Working memory full. Exiting plugin.");
  Log("// Plugin > Working memory full. Exiting plugin.");
}

void ReportFailure(const char* reason) {
  zrStopBusyCursor();
  LogF("// Druvel> Error: %s. Exiting plugin.", reason);
}

}  // namespace

bool Execute() {
  return RunAtBoundary(DispatchCommand);
}

bool RunAtBoundary(const std::function<bool()>& command) {
  try {
    try {
      return command();
    } catch (const WorkingMemoryFull&) {
      ReportWorkingMemoryFull();
    } catch (const std::bad_alloc&) {
      ReportWorkingMemoryFull();
    } catch (const numerics::NumericsError& error) {
      if (IsAllocationFailure(error))
        ReportWorkingMemoryFull();
      else
        ReportFailure(error.what());
    } catch (const std::exception& error) {
      ReportFailure(error.what());
    } catch (...) {
      ReportFailure("unknown error");
    }
  } catch (...) {
    // Reporting itself failed (no memory left for the text); the result still says so.
  }
  return false;
}

// --- Host helpers ----------------------------------------------------------------------

void Log(const std::string& line) {
  zrLogText(line.c_str());
}

void LogF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  std::vector<char> text(length > 0 ? std::size_t(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  zrLogText(text.data());
}

std::string GetStringParameter(const char* name) {
  std::vector<char> value(ZR_MAX_TEXT, '\0');
  zrGetStringParameter(name, value.data());
  value.back() = '\0';
  return value.data();
}

bool OutputFailed(const std::string& path) {
  zrStopBusyCursor();
  LogF("// Druvel> Error writing file %s. Exiting plugin.", path.c_str());
  return false;
}

}  // namespace emeg_ica
