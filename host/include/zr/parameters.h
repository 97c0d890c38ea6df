// Texts the host writes into a caller's buffer, read as std::string with the buffer
// (ZR_MAX_TEXT bytes, NUL included) handled here once: script parameters, file and text
// dialogs, the host's folders. Integer and float parameters keep the host API's own calls
// (zrGetIntParameter, zrGetFloatParameter, ...): they need no buffer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zr/host_api.h"

namespace zr {

// Calls `fill(buffer)` with a zeroed buffer of ZR_MAX_TEXT bytes and returns the text up to
// its first NUL (the last byte is forced to NUL, whatever the host wrote), with fill's result.
template <typename Fill>
std::string readHostText(Fill&& fill, int* result = nullptr) {
  std::vector<char> buffer(ZR_MAX_TEXT, '\0');
  const int answer = fill(buffer.data());
  buffer.back() = '\0';
  if (result) *result = answer;
  return buffer.data();
}

// The named script parameter's text ("" when unset or when the host lacks the call).
inline std::string getStringParameter(const char* name) {
  return readHostText([&](char* value) { return zrGetStringParameter(name, value); });
}

inline bool setStringParameter(const char* name, const std::string& value) {
  return zrSetStringParameter(name, value.c_str()) != 0;
}

// The dialog string parameter at `index` (the host writes into the buffer it is given).
inline std::string getDlgStringParameter(int index) {
  return readHostText([&](char* value) { return zrGetDlgStringParameter(index, value); });
}

// The text a dialog filled in, or nothing when it reports a cancel (0).
template <typename Dialog>
std::optional<std::string> dialogText(Dialog&& dialog) {
  int answered = 0;
  std::string text = readHostText(dialog, &answered);
  if (answered == 0) return std::nullopt;
  return text;
}

// The path chosen in an open or save dialog; nothing when the user cancelled.
inline std::optional<std::string> openFileName(const char* caption, const char* initialName,
                                               const char* filter) {
  return dialogText(
      [&](char* path) { return zrGetOpenFileName(caption, initialName, filter, path); });
}

inline std::optional<std::string> saveFileName(const char* caption, const char* initialName,
                                               const char* filter) {
  return dialogText(
      [&](char* path) { return zrGetSaveFileName(caption, initialName, filter, path); });
}

// The text typed into a text dialog; nothing when the user cancelled.
inline std::optional<std::string> textInput(const char* prompt, const char* defaultText) {
  return dialogText([&](char* text) { return zrGetTextInput(prompt, defaultText, text); });
}

// The host's plug-ins folder ("" when the host does not say).
inline std::string pluginsPath() {
  return readHostText([](char* path) { return zrGetPluginsPath(path); });
}

}  // namespace zr
