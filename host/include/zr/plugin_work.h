// Stand-in for a plug-in's processing until that processing is built: says so in one log
// line and reports failure, so no run pretends to have done work.
#pragma once

#include <string>

#include "zr/host_check.h"

namespace zr {

inline bool processingNotBuiltYet(const char* logTag) {
  zrLogText((std::string(logTag) + "The processing of this plug-in is not built yet.").c_str());
  return false;
}

// The whole execute() of a plug-in that binds and checks the host on every call and whose
// processing is not built yet.
inline bool checkHostThenNotBuiltYet(const char* logTag, MinimumVersion minimum,
                                     const char* refusal) {
  return runGuarded(
      logTag, [&] { return bindAndCheckHost(minimum, refusal) && processingNotBuiltYet(logTag); });
}

}  // namespace zr
