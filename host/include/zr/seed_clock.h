// The wall-clock second that random parts of a plug-in add to their seeds. Tests fix it
// through the environment variable ZR_SEED_CLOCK so that seeded results repeat; only
// seeding may use this.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace zr {

// ZR_SEED_CLOCK when it holds a whole decimal integer (surrounding blanks allowed),
// otherwise time(NULL).
inline std::time_t seedClock() {
  if (const char* text = std::getenv("ZR_SEED_CLOCK")) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end != text && errno == 0) {
      while (*end == ' ' || *end == '\t') ++end;
      if (*end == '\0') return static_cast<std::time_t>(value);
    }
  }
  return std::time(nullptr);
}

}  // namespace zr
