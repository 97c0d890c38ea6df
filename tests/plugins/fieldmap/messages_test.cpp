// The fieldmap code's message helpers against the stand-in host.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "distortioncorrector.h"
#include "fieldmapparams.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {

using morvane::distortioncorrector;

// Fixture for the message tests: each test starts from a freshly reset simulated host, so answers
// queued and output recorded by one test never reach the next.
class FieldmapMessages : public ::testing::Test {
 protected:
  // InitZRAccess must succeed against the reset host. A failed ASSERT in SetUp stops the test body
  // from running at all.
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
};

// With the flag true, the text gets the "morvane > " prefix. With it false, the text is logged as
// given. An empty text with the prefix still yields a line holding the prefix alone.
TEST_F(FieldmapMessages, SendLogTextWithAndWithoutPrefix) {
  distortioncorrector::sendLogText("Unwrapping...", true);
  distortioncorrector::sendLogText("Unwrapping...", false);
  distortioncorrector::sendLogText("", true);
  // A text with a percent sign is logged as it is, never read as a format.
  distortioncorrector::sendLogText("100 %s done", true);
  // The run record gathers everything the host saw since the reset: log lines, message boxes,
  // dialogs and errors.
  const auto run = zrsim::finishRunRecord();
  EXPECT_EQ(run.log, (std::vector<std::string>{"morvane > Unwrapping...", "Unwrapping...",
                                               "morvane > ", "morvane > 100 %s done"}));
}

TEST_F(FieldmapMessages, MessageBoxAndIntegerWindow) {
  // The answer is queued before the call, because the simulated host hands queued answers to the
  // named host call as it is made.
  zrsim::queueAnswer("zrGetIntegerInput", 4LL);
  distortioncorrector::useMsgBox("Done.");
  // The expected numbers {2, 1, 6} show that intWindow passes its default, minimum and maximum to
  // the host in that order. The queued 4 comes back unchanged.
  EXPECT_EQ(distortioncorrector::intWindow("How many?", 2, 1, 6), 4);
  const auto run = zrsim::finishRunRecord();
  EXPECT_EQ(run.boxes, std::vector<std::string>{"Done."});
  ASSERT_EQ(run.dialogs.size(), 1u);
  EXPECT_EQ(run.dialogs[0].call, "zrGetIntegerInput");
  ASSERT_FALSE(run.dialogs[0].texts.empty());
  EXPECT_EQ(run.dialogs[0].texts[0], "How many?");
  EXPECT_EQ(run.dialogs[0].numbers, (std::vector<double>{2, 1, 6}));
  EXPECT_TRUE(run.errors.empty());
}

TEST_F(FieldmapMessages, CancelledIntegerWindowIsBelowItsMinimum) {
  // A queued std::nullopt plays a cancelled dialog. The result then lies below the minimum of 1,
  // so a caller can tell a cancel from any answer the window allows.
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt);
  EXPECT_LT(distortioncorrector::intWindow("How many?", 2, 1, 6), 1);
}

// A plain test with no fixture, because the parameter struct needs no host.
TEST(FieldmapParams, FieldsInOrderAndUnsetAtStart) {
  morvane::fieldmapparams params;
  EXPECT_EQ(params.bandwidth, 0.0);
  EXPECT_EQ(params.echotimediff, 0.0);
  EXPECT_EQ(params.pedir, 0);
  EXPECT_EQ(params.applytwopi, 0);
  EXPECT_NE(params.status, 89);
  // These compile-time checks pin the declaration order of the five fields, so reordering them
  // fails the build instead of a run.
  static_assert(offsetof(morvane::fieldmapparams, bandwidth) <
                offsetof(morvane::fieldmapparams, echotimediff));
  static_assert(offsetof(morvane::fieldmapparams, echotimediff) <
                offsetof(morvane::fieldmapparams, pedir));
  static_assert(offsetof(morvane::fieldmapparams, pedir) <
                offsetof(morvane::fieldmapparams, applytwopi));
  static_assert(offsetof(morvane::fieldmapparams, applytwopi) <
                offsetof(morvane::fieldmapparams, status));
}

}  // namespace
