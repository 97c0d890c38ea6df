// The seeding clock: fixed by ZR_SEED_CLOCK when that holds an integer, the current time
// otherwise.
#include "zr/seed_clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace {

// Each case overwrites the variable left by the one before. Text with trailing letters, a bare
// space, an empty value or a number too large must fall back to the clock.
TEST(SeedClock, TakesTheVariableWhenItHoldsAnInteger) {
  struct Case {
    const char* text;
    bool fixed;
    long value;
  };
  const Case cases[] = {
      {"12345", true, 12345},       {"-7", true, -7},           {"0", true, 0},
      {"2147483647", true, 2147483647L},
      {"", false, 0},               {"12x", false, 0},          {"soon", false, 0},
      {"99999999999", false, 0},    {" ", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ZR_SEED_CLOCK='" << c.text << "'");
    ASSERT_EQ(setenv("ZR_SEED_CLOCK", c.text, 1), 0);
    // The clock is read before and after the call, so a fallback answer is checked within that
    // window even if a second passes meanwhile.
    const long before = long(std::time(nullptr));
    const long seen = zr::seedClock();
    const long after = long(std::time(nullptr));
    if (c.fixed) {
      EXPECT_EQ(seen, c.value);
    } else {
      EXPECT_GE(seen, before);
      EXPECT_LE(seen, after);
    }
  }
  // Once the variable is removed, the answer must again come from the clock.
  unsetenv("ZR_SEED_CLOCK");
  const long before = long(std::time(nullptr));
  const long seen = zr::seedClock();
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, long(std::time(nullptr)));
}

}  // namespace
