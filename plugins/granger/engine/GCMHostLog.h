// One host log line of the engine from a printf format of prompts, names and numbers. The line
// is bounded; a longer one is cut at the bound (log lines only, never names of files or maps).
#pragma once

#include <cstdio>

#include "zr/host_api.h"

namespace gcm {

template <class... Args>
void hostLog(const char* format, Args... args) {
  char line[1024];
  std::snprintf(line, sizeof line, format, args...);
  zrLogText(line);
}

}  // namespace gcm
