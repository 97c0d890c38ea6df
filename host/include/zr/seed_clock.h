// The wall-clock second that seeds a plug-in's random parts. A test (or an example run) fixes
// it through the environment variable ZR_SEED_CLOCK; otherwise it is the current time. Only
// seeding reads it: elapsed times and time stamps stay real.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace zr {

inline long seedClock() {
  if (const char* text = std::getenv("ZR_SEED_CLOCK")) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && errno == 0 && value >= -2147483648LL &&
        value <= 2147483647LL)
      return long(value);
  }
  return long(std::time(nullptr));
}

}  // namespace zr
