// How a command of the fieldmap driver ends when something is thrown inside it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fieldmapdriver.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {

TEST(FieldmapCommandEnd, AThrownErrorEndsTheCommandAsFailedAndExecuteStillAnswersTrue) {
  struct Case {
    const char* title;
    void (*command)();
    const char* text;
  } cases[] = {
      {"a standard error", [] { throw std::runtime_error("the disk is full"); },
       "the disk is full"},
      {"anything else", [] { throw 42; }, "unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    EXPECT_TRUE(morvane::executecommand(c.command));
    EXPECT_EQ(zrsim::logLines(),
              (std::vector<std::string>{std::string("morvane > Unexpected error: ") + c.text,
                                        "Image processing finished."}));
    EXPECT_EQ(zrsim::intParameter("ErrorNr"), -1);
    EXPECT_EQ(zrsim::stringParameter("ErrorMsg"), c.text);
  }
  // A command that returns normally is left to end itself.
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  EXPECT_TRUE(morvane::executecommand([] {}));
  EXPECT_TRUE(zrsim::logLines().empty());
  EXPECT_FALSE(zrsim::intParameter("ErrorNr").has_value());
}

}  // namespace
