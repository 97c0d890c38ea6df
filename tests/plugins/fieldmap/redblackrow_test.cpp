// The quotient the relaxation kernels take from a stored reciprocal against the division,
// bit for bit, over numerators of every kind and denominators inside and outside the range
// where the reciprocal is used.
#include "redblackrow.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using morvane::redblack::denominator;
using morvane::redblack::dividebydenominator;
using morvane::redblack::makedenominator;

// Numerators of every kind: random bit patterns (every exponent, subnormals, infinities and
// not-a-numbers with payloads), values near the sizes where the kernel changes to the
// division, products q d of short q and their neighbours (quotients on or right beside a
// short value), mantissas of all ones, and the special values.
std::vector<double> Numerators(double d, std::size_t count, unsigned seed) {
  std::mt19937_64 bits(seed);
  std::uniform_int_distribution<int> exponent(-1074, 1023);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::vector<double> x = {0.0,
                           -0.0,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::ldexp(1.0, -800) * d,
                           std::nextafter(std::ldexp(1.0, -800), 0.0) * d,
                           std::ldexp(1.0, 800) * d,
                           std::nextafter(std::ldexp(1.0, 800), 1e300) * d};
  while (x.size() < count) {
    switch (x.size() % 6) {
      case 0:
        x.push_back(std::bit_cast<double>(bits()));
        break;
      case 1:  // any size, either sign
        x.push_back(std::ldexp(bits() % 2 ? mantissa(bits) : -mantissa(bits), exponent(bits)));
        break;
      case 2:  // quotients from 2^-820 to 2^820, around the bounds of the reciprocal's range
        x.push_back(std::ldexp(mantissa(bits), int(bits() % 1641) - 820) * d);
        break;
      case 3: {  // q d rounded, or a value next to it
        const double q = std::ldexp(mantissa(bits), int(bits() % 200) - 100);
        const double m = std::fma(q, d, 0.0);
        x.push_back(bits() % 3 == 0 ? m : std::nextafter(m, bits() % 2 ? 1e308 : -1e308));
        break;
      }
      case 4: {  // mantissas of all ones or nearly
        const std::uint64_t top = 0x3ff0000000000000ull | (0x000fffffffffffffull - bits() % 64);
        x.push_back(std::ldexp(std::bit_cast<double>(top), int(bits() % 64) - 32));
        break;
      }
      default:  // sizes of everyday data
        x.push_back(std::ldexp(mantissa(bits), int(bits() % 40) - 20) * (bits() % 2 ? 1 : -1));
        break;
    }
  }
  return x;
}

TEST(RedBlackQuotient, FromTheReciprocalEqualsTheDivisionBitForBit) {
  std::mt19937_64 pick(11);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  // The solver's 1e-4 + 6, simple and awkward ones, the range's ends, random ones inside it,
  // and denominators outside it (which must take the division everywhere).
  std::vector<double> denominators = {1e-4 + 6.0,
                                      1.0,
                                      3.0,
                                      -7.25,
                                      0.1,
                                      std::nextafter(2.0, 0.0),
                                      std::ldexp(1.0, -100),
                                      std::ldexp(1.0, 100),
                                      -std::ldexp(std::nextafter(2.0, 0.0), 99),
                                      1e-200,
                                      1e200,
                                      0.0,
                                      std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::denorm_min()};
  for (int k = 0; k < 8; ++k)
    denominators.push_back(std::ldexp(mantissa(pick), int(pick() % 201) - 100) *
                           (k % 2 ? -1.0 : 1.0));
  for (std::size_t k = 0; k < denominators.size(); ++k) {
    const double d = denominators[k];
    const denominator den = makedenominator(d);
    EXPECT_EQ(den.byreciprocal,
              std::fabs(d) >= std::ldexp(1.0, -100) && std::fabs(d) <= std::ldexp(1.0, 100))
        << d;
    // A count that is no multiple of eight, so the kernel's last partial group runs too.
    const std::vector<double> x = Numerators(d, 200003, unsigned(k + 1));
    std::vector<double> out(x.size());
    dividebydenominator(x.data(), std::int64_t(x.size()), den, out.data());
    for (std::size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(x[i] / d))
          << std::hexfloat << x[i] << " / " << d << ": " << out[i] << " vs " << x[i] / d;
  }
}

TEST(RedBlackQuotient, KernelWidthIsLoweredNeverRaised) {
  using namespace morvane::redblack;
  const int widest = widestkernels();
  EXPECT_EQ(setkernelwidth(1), 1);
  EXPECT_FALSE(fourwide());
  EXPECT_EQ(setkernelwidth(4), widest >= 4 ? 4 : 1);
  EXPECT_EQ(setkernelwidth(16), widest);
  EXPECT_EQ(kernelwidth(), widest);
}

}  // namespace
