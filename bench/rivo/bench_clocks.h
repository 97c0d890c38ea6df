// The clocks of the library's benchmarks: the calling thread's processor time, which both
// sides of a comparison are measured by, and the wall clock beside it.
#pragma once

#include <chrono>
#include <ctime>

inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
