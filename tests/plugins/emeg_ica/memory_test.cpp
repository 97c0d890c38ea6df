// Exhausted working memory, in a program of its own: its ctest entry caps every allocation at
// 1 MB and lets a refused malloc return null, so the 8-channel recording of 20,000 samples
// loads (0.64 MB) but its centred double copy (1.28 MB) cannot be had.
#include <gtest/gtest.h>

#include "ica_fixtures.h"

namespace {
using namespace ica_test;

TEST(IcaWorkingMemory, FullMemoryEndsTheCallAndTheNextCallWorks) {
  zrtest::TempDir dir("ica");
  const std::string path = dir / "long.ctc";
  CtcFile{.rows = RandomRows(8, 20000, 51)}.Save(path);

  Outcome out = RunCall({.strings = {{"Command", "Run"}, {"CTCInputFileName", path}}});
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.boxes, Lines{"Working memory full. Exiting plugin."});
  ASSERT_GE(out.log.size(), 2u);
  EXPECT_EQ(out.log[out.log.size() - 2], "// Druvel>  Removing the means from data matrix...");
  EXPECT_EQ(out.log.back(), "// Plugin > Working memory full. Exiting plugin.");
  EXPECT_EQ(out.counters.busyShown, 1);
  EXPECT_EQ(out.counters.busyStopped, 1);

  // Nothing of the failed call is left in the way of the next one.
  Outcome next = RunCall({.strings = {{"Command", "LoadCTC"}}, .files = {path}});
  EXPECT_TRUE(next.result);
  EXPECT_EQ(next.SetValues("NrOfICsGuess"), std::vector<std::string>{"8"});
  EXPECT_TRUE(next.boxes.empty());
}

}  // namespace
