// Log lines of the map similarity plot, all with the plug-in's tag.
#pragma once

#include <cstdio>
#include <string>

#include "zr/host_api.h"

namespace mdss {

inline constexpr const char* kTag = "// Plugin> ";

inline void logText(const std::string& text) {
  zrLogText(text.c_str());
}

// printf-style formatting of one log line (the lines are short; longer text is cut, which
// only shortens what the log shows).
template <class... Args>
std::string formatted(const char* pattern, Args... args) {
  char line[1024];
  std::snprintf(line, sizeof line, pattern, args...);
  return line;
}

}  // namespace mdss
