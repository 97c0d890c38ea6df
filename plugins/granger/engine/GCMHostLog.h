// One host log line of the engine from a printf format of prompts, names and numbers. The line
// is bounded; a longer one is cut at the bound (log lines only, never names of files or maps).
#pragma once

#include <cstdio>
#include <string>

#include "zr/host_api.h"

namespace gcm {

template <class... Args>
void hostLog(const char* format, Args... args) {
  char line[1024];
  std::snprintf(line, sizeof line, format, args...);
  zrLogText(line);
}

// Writes `text` to the host log in one call with `prompt` before each of its lines.
inline void hostLogLines(const std::string& prompt, const std::string& text) {
  std::string out = prompt;
  for (char c : text) {
    out += c;
    if (c == '\n') out += prompt;
  }
  zrLogText(out.c_str());
}

// The closing banner of a plug-in's run.
inline void hostLogClosingBanner() {
  zrLogText("\n//****************************************************************");
  zrLogText("//  End GCM-Plugin output");
  zrLogText("//****************************************************************\n");
}

}  // namespace gcm
