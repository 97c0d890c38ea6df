#include "numerics/random.h"

#include <climits>
#include <cmath>

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

// Park and Miller's minimal-standard generator, seed := 16807 seed mod (2^31 - 1), evaluated
// with Schrage's decomposition so that no product overflows.
constexpr long kMultiplier = 16807;
constexpr long kModulus = 2147483647;
constexpr long kQuotient = 127773;  // kModulus / kMultiplier
constexpr long kRemainder = 2836;   // kModulus % kMultiplier
constexpr int kTableSize = 32;
constexpr long kDivisor = 1 + (kModulus - 1) / kTableSize;
constexpr int kWarmUp = 8;

long next_state(long s) {
  const long k = s / kQuotient;
  s = kMultiplier * (s - k * kQuotient) - kRemainder * k;
  return s < 0 ? s + kModulus : s;
}

// The generator's states are 1..kModulus-1; a caller's seed (64 bits wide) outside that range
// is brought into it, as the shuffle table is indexed by state / kDivisor.
long in_range(long s) {
  if (s >= 1 && s < kModulus) return s;
  const long r = s % kModulus;
  const long positive = r < 0 ? r + kModulus : r;
  return positive == 0 ? 1 : positive;
}

long shuffle_out = 0;  // iy: 0 until the first seeding
long shuffle_table[kTableSize];

bool gauss_cached = false;
float gauss_value = 0;

}  // namespace

float ran1(long* seed) {
  if (*seed <= 0 || shuffle_out == 0) {
    // max(1, -seed); -seed cannot be formed for the most negative value.
    long start = *seed == LONG_MIN ? 1 : -*seed;
    if (start < 1) start = 1;
    *seed = in_range(start);
    for (int j = kTableSize + kWarmUp - 1; j >= 0; --j) {
      *seed = next_state(*seed);
      if (j < kTableSize) shuffle_table[j] = *seed;
    }
    shuffle_out = shuffle_table[0];
  }
  *seed = next_state(in_range(*seed));
  const long slot = shuffle_out / kDivisor;
  shuffle_out = shuffle_table[slot];
  shuffle_table[slot] = *seed;
  const float value = static_cast<float>(static_cast<double>(shuffle_out) / kModulus);
  const float largest = static_cast<float>(1.0 - 1.2e-7);
  return value > largest ? largest : value;
}

float gasdev(long* seed) {
  if (gauss_cached) {
    gauss_cached = false;
    return gauss_value;
  }
  float x, y, r2;
  do {
    x = 2.0f * ran1(seed) - 1.0f;
    y = 2.0f * ran1(seed) - 1.0f;
    r2 = x * x + y * y;
  } while (r2 >= 1.0f || r2 == 0.0f);
  const double f = std::sqrt(-2.0 * std::log(static_cast<double>(r2)) / r2);
  gauss_value = static_cast<float>(x * f);
  gauss_cached = true;
  return static_cast<float>(y * f);
}

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
