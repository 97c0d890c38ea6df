// printf-style texts of any length for the fieldmap plug-in's log lines and dialogs: a user's
// path inside a message can never overflow a buffer.
#pragma once

#include <cstdio>
#include <string>

namespace morvane {

template <typename... Args>
std::string formattext(const char* pattern, Args... args) {
  const int size = std::snprintf(nullptr, 0, pattern, args...);
  if (size <= 0) return {};
  std::string out(std::size_t(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), pattern, args...);
  out.pop_back();
  return out;
}

}  // namespace morvane
