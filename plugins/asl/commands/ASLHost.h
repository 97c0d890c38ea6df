// Small conveniences over the host API for the ASL code: log lines and script texts as
// std::string, with every buffer the host writes into ZR_MAX_TEXT bytes long.
#pragma once

#include <string>
#include <vector>

#include "zr/host_api.h"

namespace asl {

inline void Log(const std::string& line) {
  zrLogText(line.c_str());
}

inline std::string GetStringParameter(const char* name) {
  std::vector<char> value(ZR_MAX_TEXT, '\0');
  zrGetStringParameter(name, value.data());
  value.back() = '\0';
  return value.data();
}

inline void SetStringParameter(const char* name, const std::string& value) {
  zrSetStringParameter(name, value.c_str());
}

// An open or save dialog: the chosen path, or nothing when the user cancelled.
inline bool FileDialog(bool save, const char* caption, const char* initialName, const char* filter,
                       std::string& chosen) {
  std::vector<char> path(ZR_MAX_TEXT, '\0');
  const int result = save ? zrGetSaveFileName(caption, initialName, filter, path.data())
                          : zrGetOpenFileName(caption, initialName, filter, path.data());
  path.back() = '\0';
  chosen = path.data();
  return result != 0;
}

}  // namespace asl
