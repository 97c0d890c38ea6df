// The script commands: listing a VTC's protocol conditions and a VOI file's regions.
#include "mlr_fixture.h"
#include "synth/prt.h"

namespace {
using namespace mlr_test;

// The fixture adds nothing to MlrHost; each test sets "Command" and then calls mlr::execute.
class Commands : public MlrHost {};

// CheckAddedVTC only logs two empty lines and shows no message box.
TEST_F(Commands, CheckAddedVTCLogsTwoBlankLines) {
  zrsim::setStringParameter("Command", "CheckAddedVTC");
  EXPECT_TRUE(mlr::execute());
  EXPECT_EQ(zrsim::logLines(), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(zrsim::messageBoxes().empty());
}

// After a reset, InitZRAccess succeeds but no VMR is available, and execute fails with that single
// log line.
TEST_F(Commands, WithoutAVMRNothingRuns) {
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  zrsim::setStringParameter("Command", "CheckAddedVTC");
  EXPECT_FALSE(mlr::execute());
  EXPECT_EQ(zrsim::logLines(), (std::vector<std::string>{"// Plugin>  Could not get VMR!"}));
}

TEST_F(Commands, ProtocolConditionsOfTheLinkedPrtArePublished) {
  // Three conditions in volume time; the blank in "Left hand" must survive into the published
  // name.
  zr::synth::WritePrt(path("three.prt"), zr::synth::PrtTime::Volumes, "exp",
                      {{"Rest", {{1, 5}}}, {"Left hand", {{6, 10}}}, {"Right", {{11, 15}}}});
  zrsim::setStringParameter("Command", "GetCondsOfVTCProtocol");
  // The VTC is written naming three.prt, and the command reaches the conditions through it.
  zrsim::setStringParameter("VTCFile", vtc("a.vtc", 4, LiveCourse, kBox, 3, path("three.prt")));
  EXPECT_TRUE(mlr::execute());
  // Published names are numbered from 0 (Cond0 to Cond2), while the log numbers conditions from 1.
  EXPECT_EQ(zrsim::intParameter("NrOfConditions"), 3);
  EXPECT_EQ(zrsim::stringParameter("Cond0"), "Rest");
  EXPECT_EQ(zrsim::stringParameter("Cond1"), "Left hand");
  EXPECT_EQ(zrsim::stringParameter("Cond2"), "Right");
  EXPECT_EQ(zrsim::logLines(),
            (std::vector<std::string>{
                "// Plugin > Getting the protocol condition from the added VTC file ...",
                "Plugin> List of protocol conditions:", "Plugin>>>>> Condition n.1 : Rest",
                "Plugin>>>>> Condition n.2 : Left hand", "Plugin>>>>> Condition n.3 : Right",
                "// Plugin > PRT correctly read. Exiting plugin."}));
}

TEST_F(Commands, ProtocolFailuresAreReported) {
  const struct {
    const char* what;
    bool linkable;
    const char* message;
    const char* line;
  } cases[] = {
      {"a VTC that does not link", false, "Could not link the VTC! Exiting plugin.",
       "// Plugin > Could not link the VTC! Exiting plugin."},
      {"a missing PRT", true, "Could not link the PRT! Exiting plugin.",
       "// Plugin > Could not link the PRT! Exiting plugin."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    zrsim::setStringParameter("Command", "GetCondsOfVTCProtocol");
    zrsim::setStringParameter(
        "VTCFile",
        c.linkable ? vtc("a.vtc", 4, LiveCourse, kBox, 3, path("gone.prt")) : path("missing.vtc"));
    EXPECT_FALSE(mlr::execute());
    EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{c.message});
    EXPECT_TRUE(hasLine(c.line));
    // A failed read publishes no condition count.
    EXPECT_FALSE(zrsim::intParameter("NrOfConditions").has_value());
  }
}

TEST_F(Commands, VOIFileRegionsArePublishedByBothCommands) {
  // Nine numbers are logged as 3 VMR voxels and three numbers as 1, so each voxel takes three
  // numbers.
  const auto file =
      vois("two.voi", 3, {{"V1 left", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"MT", {10, 11, 12}}});
  // Both commands must publish the same count and names, with the names numbered from 1 as
  // "NameOfVOI-1".
  for (const char* command : {"StartCheck", "LoadVOIFile"}) {
    SCOPED_TRACE(command);
    SetUp();
    zrsim::setStringParameter("Command", command);
    zrsim::setStringParameter("VOIFileName", file);
    EXPECT_TRUE(mlr::execute());
    EXPECT_EQ(zrsim::intParameter("NrOfVOIsAvailable"), 2);
    EXPECT_EQ(zrsim::stringParameter("NameOfVOI-1"), "V1 left");
    EXPECT_EQ(zrsim::stringParameter("NameOfVOI-2"), "MT");
    EXPECT_EQ(zrsim::logLines(),
              (std::vector<std::string>{"// Plugin> Number of VOIs defined: 2",
                                        "// Plugin>>>> VOI n. 1 : V1 left (3 VMR voxels)",
                                        "// Plugin>>>> VOI n. 2 : MT (1 VMR voxels)",
                                        "// Plugin> VOI correctly loaded. Exiting plugin."}));
  }
}

// A VOI file that was never written still succeeds, with a count of 0 and no names.
TEST_F(Commands, WithoutAVOIFileNoneIsListed) {
  zrsim::setStringParameter("Command", "StartCheck");
  zrsim::setStringParameter("VOIFileName", path("none.voi"));
  EXPECT_TRUE(mlr::execute());
  EXPECT_EQ(zrsim::intParameter("NrOfVOIsAvailable"), 0);
  EXPECT_FALSE(zrsim::stringParameter("NameOfVOI-1").has_value());
  EXPECT_EQ(zrsim::logLines(),
            (std::vector<std::string>{"// Plugin> Number of VOIs defined: 0",
                                      "// Plugin> No VOI currently loaded. Exiting plugin."}));
}

}  // namespace
