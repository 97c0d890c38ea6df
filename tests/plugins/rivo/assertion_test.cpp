/*
 * Checks that RIVO_ASSERT throws std::logic_error when its condition fails, with a message giving
 * the passed source and line and the condition's text, and throws nothing when it holds.
 */
#include "assertion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

void checkPositive(int value) {
  // The message's source and line come from these arguments, not from where this file sits.
  RIVO_ASSERT(value > 0, "src/example", 42);
}

TEST(Assertion, BrokenConditionThrowsLogicErrorWithFixedSourceLineAndConditionText) {
  try {
    checkPositive(-1);
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()), "assertion failure (src/example:42): value > 0");
  }
}

TEST(Assertion, HoldingConditionDoesNotThrow) {
  EXPECT_NO_THROW(checkPositive(1));
}

}  // namespace
