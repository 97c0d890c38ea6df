// Line reading for the ASL text files. Only a line's first characters matter to its reader, so
// the rest is skipped rather than kept: a file with an endless line costs no memory.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace asl {

// The next line's first `keep` characters (without its end of line); nothing at the end of the
// input.
inline std::optional<std::string> ReadLineStart(std::istream& in, std::size_t keep) {
  std::string line;
  bool any = false;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    any = true;
    if (c == '\n') break;
    if (line.size() < keep) line.push_back(static_cast<char>(c));
  }
  if (!any) return std::nullopt;
  return line;
}

}  // namespace asl
