// Element arithmetic of the volume, vector and matrix templates. Floating-point types use
// their own arithmetic; the integer types wrap modulo their range, computed in unsigned int so
// that no promoted product can overflow.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace elementwise {

template <class T>
T add(T a, T b) {
  if constexpr (std::is_integral_v<T>)
    return static_cast<T>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
  else
    return a + b;
}

template <class T>
T subtract(T a, T b) {
  if constexpr (std::is_integral_v<T>)
    return static_cast<T>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
  else
    return a - b;
}

template <class T>
T multiply(T a, T b) {
  if constexpr (std::is_integral_v<T>)
    return static_cast<T>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
  else
    return a * b;
}

// Integer division for the integer types: the divisor must not be 0.
template <class T>
T divide(T a, T b) {
  if constexpr (std::is_integral_v<T>)
    return static_cast<T>(static_cast<unsigned>(a) / static_cast<unsigned>(b));
  else
    return a / b;
}

template <class T>
T negate(T a) {
  if constexpr (std::is_integral_v<T>)
    return subtract(T(0), a);
  else
    return -a;
}

// Square root, truncated to an integer for the integer types.
template <class T>
T squareRoot(T a) {
  if constexpr (std::is_integral_v<T>)
    return static_cast<T>(std::sqrt(static_cast<double>(a)));
  else
    return std::sqrt(a);
}

// to[i] = operation(from[i]) for the n elements; `to` may be `from`.
template <class T, class Operation>
void apply(const T* from, T* to, std::int64_t n, Operation operation) {
  for (std::int64_t i = 0; i < n; ++i) to[i] = operation(from[i]);
}

// to[i] = operation(left[i], right[i]) for the n elements; `to` may be `left`.
template <class T, class Operation>
void apply(const T* left, const T* right, T* to, std::int64_t n, Operation operation) {
  for (std::int64_t i = 0; i < n; ++i) to[i] = operation(left[i], right[i]);
}

// The smallest (with `less`) or largest (with `greater`) of n ≥ 1 elements, the earliest of
// equal ones winning.
template <class T, class Compare>
T extreme(const T* values, std::int64_t n, Compare better) {
  T best = values[0];
  for (std::int64_t i = 1; i < n; ++i)
    if (better(values[i], best)) best = values[i];
  return best;
}

}  // namespace elementwise
