// The check every plug-in runs before its work: bind the host API, read the host's version
// and refuse a host older than the plug-in's minimum with one message box.
#pragma once

#include <exception>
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

// Runs a plug-in operation so that no exception reaches the host: anything thrown is
// logged as one line with the plug-in's tag, and the operation reports failure.
template <typename Operation>
bool runGuarded(const char* logTag, Operation&& operation) {
  std::string reason;
  try {
    return operation();
  } catch (const std::exception& error) {
    reason = error.what();
  } catch (...) {
    reason = "unknown error";
  }
  try {
    zrLogText((std::string(logTag) + "Unexpected error: " + reason).c_str());
  } catch (...) {
  }
  return false;
}

}  // namespace zr
