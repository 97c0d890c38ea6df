// Small helpers of the reversed phase-encoding library's unit tests.
#pragma once

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

// The text a value's stream output produces with default formatting.
template <class Printable>
std::string printed(const Printable& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Index i reflected into 0..n-1 by walking: every step past an end turns back before the end
// element is repeated.
inline std::int64_t reflectByWalking(std::int64_t i, std::int64_t n) {
  if (n == 1) return 0;
  while (i < 0 || i >= n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
  }
  return i;
}
