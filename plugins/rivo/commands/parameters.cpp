/*
 * Wraps the host's C parameter functions, which take names as writable NUL-terminated char
 * buffers, and splits newline-separated lists.
 */
#include "parameters.h"

#include "zr/host_api.h"

std::vector<char> string_to_vector(const std::string& text) {
  std::vector<char> characters(text.begin(), text.end());
  characters.push_back('\0');
  return characters;
}

int get_int_parameter(const std::string& name) {
  return zrGetIntParameter(string_to_vector(name).data());
}

bool get_bool_parameter(const std::string& name) {
  return get_int_parameter(name) != 0;
}

void set_int_parameter(const std::string& name, int value) {
  zrSetIntParameter(string_to_vector(name).data(), value);
}

std::vector<std::string> split_string(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The `<=` lets the text after the last newline form the final piece; for "a\n\nb" the empty
  // middle piece is skipped, giving "a" and "b".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string to_string(int64_t value) {
  return std::to_string(value);
}
