// Stand-in for a plug-in's processing until that processing is built: says so in one log
// line and reports failure, so no run pretends to have done work.
#pragma once

#include <string>

#include "zr/host_api.h"

namespace zr {

inline bool processingNotBuiltYet(const char* logTag) {
  zrLogText((std::string(logTag) + "The processing of this plug-in is not built yet.").c_str());
  return false;
}

}  // namespace zr
