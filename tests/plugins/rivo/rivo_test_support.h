// Small helpers of the reversed phase-encoding library's unit tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "volume.h"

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

// The what() text of the std::logic_error that `action` throws, or "" when it throws none.
template <class Action>
std::string logicErrorText(Action&& action) {
  try {
    action();
  } catch (const std::logic_error& error) {
    return error.what();
  }
  return "";
}

// A volume of uniformly distributed values in [low, high).
template <class T = float>
Volume<T> randomVolume(glm::ivec3 dims, std::mt19937& random, double low = -10.0,
                       double high = 10.0) {
  std::uniform_real_distribution<double> value(low, high);
  Volume<T> volume(dims);
  for (std::int64_t i = 0; i < volume.size(); ++i) volume[i] = static_cast<T>(value(random));
  return volume;
}

// Trilinear interpolation with zero outside, from floor() and the eight neighbours in long
// double.
template <class T>
long double trilinearReference(const Volume<T>& volume, long double x, long double y,
                               long double z) {
  const auto valueAt = [&](long double i, long double j, long double k) -> long double {
    if (i < 0 || j < 0 || k < 0 || i >= volume.nx() || j >= volume.ny() || k >= volume.nz())
      return 0;
    return volume.at(int(i), int(j), int(k));
  };
  const long double x0 = std::floor(x), y0 = std::floor(y), z0 = std::floor(z);
  const long double fx = x - x0, fy = y - y0, fz = z - z0;
  long double sum = 0;
  for (int dz = 0; dz < 2; ++dz)
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        sum += valueAt(x0 + dx, y0 + dy, z0 + dz) * (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) *
               (dz ? fz : 1 - fz);
  return sum;
}
