// printf-style formatting into a std::string of whatever length the text needs. Host-free:
// algorithm cores format their report lines with it too.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace zr {

inline std::string formatTextV(const char* format, va_list args) {
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length <= 0) return std::string();
  std::string text(std::size_t(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(std::size_t(length));
  return text;
}

__attribute__((format(printf, 1, 2))) inline std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatTextV(format, args);
  va_end(args);
  return text;
}

}  // namespace zr
