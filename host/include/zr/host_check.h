// The check every plug-in runs before its work: bind the host API, read the host's version
// and refuse a host older than the plug-in's minimum with one message box.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "zr/host_api.h"

namespace zr {

struct MinimumVersion {
  int major, minor, subVersion;
};

// The check sequence, with an optional step between binding and reading the version
// (a plug-in that must bind a host service first). Binding failure: false, no message.
template <typename BetweenBindAndVersion>
bool bindAndCheckHost(MinimumVersion minimum, const char* refusal,
                      BetweenBindAndVersion&& between) {
  if (!InitZRAccess()) return false;
  if (!between()) return false;
  int major = 0, minor = 0, subVersion = 0;
  zrGetVersionOfTalvoroZR(&major, &minor, &subVersion);
  if (!checkVersionGreaterEqualVersion(major, minor, subVersion, minimum.major, minimum.minor,
                                       minimum.subVersion)) {
    zrMessageBox(refusal);
    return false;
  }
  return true;
}

inline bool bindAndCheckHost(MinimumVersion minimum, const char* refusal) {
  return bindAndCheckHost(minimum, refusal, [] { return true; });
}

// A plug-in's own reporting of what its operations throw: called inside runGuarded's handler
// with the exception in flight (rethrow it to inspect it); true when it has reported it, and
// false to leave it to the generic log line. One per module, set once (createPlugin or
// initPlugin); an empty function removes it.
using ExceptionReporter = std::function<bool(std::exception_ptr)>;

inline ExceptionReporter& moduleExceptionReporter() {
  static ExceptionReporter reporter;
  return reporter;
}

// Installs the module's reporter, returning the one it replaces.
inline ExceptionReporter setExceptionReporter(ExceptionReporter reporter) {
  ExceptionReporter previous = std::move(moduleExceptionReporter());
  moduleExceptionReporter() = std::move(reporter);
  return previous;
}

// Runs a plug-in operation so that no exception reaches the host: anything thrown goes to the
// module's exception reporter when one is set, otherwise (or when it declines) it is logged as
// one line with the plug-in's tag; the operation reports failure either way.
template <typename Operation>
bool runGuarded(const char* logTag, Operation&& operation) {
  std::string reason;
  try {
    return operation();
  } catch (...) {
    try {
      const ExceptionReporter& reporter = moduleExceptionReporter();
      if (reporter && reporter(std::current_exception())) return false;
    } catch (...) {
      // The reporter failed itself (no memory left for its text): the generic line follows.
    }
    try {
      throw;
    } catch (const std::exception& error) {
      reason = error.what();
    } catch (...) {
      reason = "unknown error";
    }
  }
  try {
    zrLogText((std::string(logTag) + "Unexpected error: " + reason).c_str());
  } catch (...) {
  }
  return false;
}

}  // namespace zr
