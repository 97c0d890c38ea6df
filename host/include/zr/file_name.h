// One component of a file name built from outside text (a condition, subject or region name
// from a user's file or script): '/' and '\' become '_' so the text cannot leave the folder it
// is placed in, every other character is kept, and a component longer than one file-name
// component may be (255 bytes) is refused, never cut.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zr {

inline constexpr size_t kMaxFileNameComponent = 255;

inline std::optional<std::string> safeFileNameComponent(std::string_view text) {
  if (text.size() > kMaxFileNameComponent) return std::nullopt;
  std::string out(text);
  for (char& c : out)
    if (c == '/' || c == '\\') c = '_';
  return out;
}

}  // namespace zr
