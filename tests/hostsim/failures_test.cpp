// The stand-in host's failure list: a listed host function returns its failure value and does
// nothing, on every call or once after k calls, and each such call is recorded.
#include <string>
#include <vector>

#include "stand_in_host.h"

namespace {

std::vector<std::string> failed() {
  std::vector<std::string> result;
  for (const auto& call : zrsim::failedCalls())
    result.push_back(call.call + " #" + std::to_string(call.callNumber));
  return result;
}

std::string protocolText(const std::string& condition) {
  return "\nResolutionOfTime:   Volumes\n\nExperiment:         run\n\nNrOfConditions:     1\n\n" +
         condition + "\n1\n   1   10\n";
}

std::string loadedCondition() {
  ProtocolCondition_Header condition{};
  if (zrGetProtocolCondition(0, &condition) == 0) return "(none)";
  return condition.Name;
}

TEST_F(StandInHost, FailureListFailsOnceAfterKCallsAndTheFailedCallDoesNothing) {
  zrtest::WriteFileText(workdir_ / "a.prt", protocolText("First"));
  zrtest::WriteFileText(workdir_ / "b.prt", protocolText("Second"));
  ASSERT_TRUE(zrsim::failHostFunction("zrLoadProtocol", 2));

  EXPECT_EQ(zrLoadProtocol("a.prt"), 1);
  EXPECT_EQ(zrLoadProtocol("a.prt"), 1);
  EXPECT_EQ(loadedCondition(), "First");
  // The third call fails: the protocol loaded before stays, the call is not even noted as a
  // load of the host's.
  EXPECT_EQ(zrLoadProtocol("b.prt"), 0);
  EXPECT_EQ(loadedCondition(), "First");
  EXPECT_EQ(zrLoadProtocol("b.prt"), 1);
  EXPECT_EQ(loadedCondition(), "Second");

  EXPECT_EQ(failed(), std::vector<std::string>{"zrLoadProtocol #3"});
  int loads = 0;
  for (const auto& call : zrsim::documentCallLog()) loads += call.call == "zrLoadProtocol";
  EXPECT_EQ(loads, 3);
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(StandInHost, FailureListFailsEveryCallWithTheFunctionsFailureValue) {
  ASSERT_GE(zrsim::addDocument("VMR", "anat.vmr"), 0);
  zrsim::setStringParameter("Command", "Maps");
  ASSERT_TRUE(zrsim::failHostFunction("zrCreateNRVMPsForCurrentVMR"));
  ASSERT_TRUE(zrsim::failHostFunction("zrGetStringParameter"));
  ASSERT_TRUE(zrsim::failHostFunction("zrGetNumberOfDocsInWorkspace"));

  NR_VMPs_Header set{};
  set.XEnd = set.YEnd = set.ZEnd = 12;
  set.Resolution = 3;
  for (int call = 0; call < 3; ++call) EXPECT_EQ(zrCreateNRVMPsForCurrentVMR(1, 0, 0, &set), 0);
  EXPECT_EQ(zrGetNumberOfDocsInWorkspace(), 0);
  // A text getter's failure value is the empty text, written into the caller's buffer.
  zrGetStringParameter("Command", buffer_.data());
  EXPECT_STREQ(buffer_.data(), "");
  std::vector<zrsim::ParameterEvent> events = zrsim::parameterEvents();
  EXPECT_TRUE(events.empty());

  EXPECT_EQ(failed(), (std::vector<std::string>{
                          "zrCreateNRVMPsForCurrentVMR #1", "zrCreateNRVMPsForCurrentVMR #2",
                          "zrCreateNRVMPsForCurrentVMR #3", "zrGetNumberOfDocsInWorkspace #1",
                          "zrGetStringParameter #1"}));
  EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();

  // Listing a name again restarts it; a reset empties the list.
  ASSERT_TRUE(zrsim::failHostFunction("zrGetNumberOfDocsInWorkspace", 1));
  EXPECT_EQ(zrGetNumberOfDocsInWorkspace(), 1);
  EXPECT_EQ(zrGetNumberOfDocsInWorkspace(), 0);
  EXPECT_EQ(zrGetNumberOfDocsInWorkspace(), 1);
  zrsim::reset();
  EXPECT_TRUE(zrsim::failedCalls().empty());
  EXPECT_EQ(zrGetStringParameter("Command", buffer_.data()), 0);
  EXPECT_TRUE(zrsim::failedCalls().empty());
}

TEST_F(StandInHost, FailureListRefusesUnknownNamesAndNegativeCounts) {
  struct Case {
    const char* name;
    std::optional<int> after;
    bool listed;
    const char* error;
  };
  const Case cases[] = {
      {"zrCreateNRVMPsForCurrentVMR", 0, true, nullptr},
      {"zr_fftwf_malloc", std::nullopt, true, nullptr},  // a service the host exports
      {"zrNoSuchFunction", std::nullopt, false, "\"zrNoSuchFunction\" is not a host function"},
      {"zr_no_such_service", std::nullopt, false, "is not a host function"},
      {"zrLoadSRF", std::nullopt, false, "is not a host function"},  // looked up, never called
      {"zrLoadProtocol", -1, false, "the count must not be negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrsim::reset();
    EXPECT_EQ(zrsim::failHostFunction(c.name, c.after), c.listed);
    const auto errors = zrsim::errors();
    if (c.error == nullptr) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    }
  }
  // A refused entry lists nothing.
  zrtest::WriteFileText(workdir_ / "a.prt", protocolText("First"));
  zrsim::setWorkdir(workdir_.string());
  EXPECT_EQ(zrLoadProtocol("a.prt"), 1);
  EXPECT_TRUE(zrsim::failedCalls().empty());
}

}  // namespace
