// Log lines of the regression run.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "zr/host_api.h"

namespace mlr {

// One formatted host log line.
inline void logLine(const char* pattern, ...) {
  char text[2048];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  zrLogText(text);
}

inline void logBlank(int lines) {
  for (int i = 0; i < lines; ++i) zrLogText("");
}

}  // namespace mlr
