// The script's whole flow for three generated subjects: the parameters the first commands
// publish, every subject's result files under their exact names, and the two group files,
// whose maps are the subjects' own INST and DGCM maps read back from the subjects' files.
#include "rfx_fixture.h"

namespace {
using namespace rfx_test;

struct FlowCase {
  const char* what;
  int method;            // 1: whole VTC; 2: the protocol's "Task" condition
  bool subjectSpecific;  // each subject's VOI set names its reference region after it
  const char* runcond;   // the file-name part of the method
};

class RfxFlow : public RfxHost, public testing::WithParamInterface<FlowCase> {
 protected:
  // Each subject's VOI set with its reference region renamed (the voxels kept).
  std::string RenamedReference(const Subject& s, const std::string& name) {
    zrfiles::Container set;
    std::string error;
    EXPECT_TRUE(zrfiles::readContainer(s.vois, set, error)) << error;
    set.fields["names"][0] = name;
    const std::string out = s.folder + "own_vois.zrc";
    EXPECT_TRUE(zrfiles::writeContainer(out, set, error)) << error;
    return out;
  }
};

TEST_P(RfxFlow, ThreeSubjectsEndInTwoGroupFilesOfTheirOwnMaps) {
  const FlowCase& c = GetParam();
  std::vector<Subject> subjects = {MakeSubject(1, "S01"), MakeSubject(2, "S02"),
                                   MakeSubject(3, "S03")};

  // StartCheck: the group folder is the VMR's, the VOIs of the file are published.
  ASSERT_TRUE(Send(*plugin, "StartCheck", {{"VOIFile", subjects[0].vois}}));
  EXPECT_TRUE(Logged("Base path for resulting group maps:"));
  EXPECT_TRUE(Logged(path("group/")));
  EXPECT_EQ(zrsim::intParameter("NrOfVOIsAvailable"), 4);
  const std::vector<std::string> regions = {"Reference", "Driven", "Driving", "Independent"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(zrsim::stringParameter("NameOfVOI-" + std::to_string(i + 1)), regions[i]);

  // GetCondsOfVTCProtocol: the linked protocol's conditions.
  ASSERT_TRUE(Send(*plugin, "GetCondsOfVTCProtocol", {{"VTCFile", subjects[0].vtc}}));
  EXPECT_EQ(zrsim::intParameter("NrOfConditions"), 2);
  EXPECT_EQ(zrsim::stringParameter("CondName-1"), "Rest");
  EXPECT_EQ(zrsim::stringParameter("CondName-2"), "Task");

  const std::string condition = "Task";
  std::vector<std::string> voiNames;
  for (const Subject& s : subjects) {
    SCOPED_TRACE(s.id);
    Params run = RunParams(s, condition, c.method);
    std::string voi = "Reference";
    if (c.subjectSpecific) {
      voi = "Reference of " + s.id;
      run["VOIFile"] = RenamedReference(s, voi);
    }
    voiNames.push_back(voi);
    ASSERT_TRUE(Send(*plugin, "RunGCM", run)) << testing::PrintToString(zrsim::logLines());
    EXPECT_TRUE(Logged("// GCM> \n// GCM> Done, all computations succesful"));
    // Method 2 takes the Task blocks of the protocol: volumes 11-20, 31-40, 51-60.
    const std::string base = s.folder + s.id + c.runcond + condition + "_VOI-" + voi;
    ASSERT_TRUE(fs::exists(base + ".gcm")) << base;
    const std::string log = zrtest::ReadFileText(base + ".log");
    if (c.method == 1) {
      EXPECT_NE(log.find("\t\t1\t-\t60\n"), std::string::npos) << log;
    } else {
      for (const char* block : {"\t\t11\t-\t20\n", "\t\t31\t-\t40\n", "\t\t51\t-\t60\n"})
        EXPECT_NE(log.find(block), std::string::npos) << log;
      EXPECT_EQ(log.find("\t\t1\t-\t10\n"), std::string::npos) << log;
    }
  }

  // PrepareForANCOVA.
  Params group = {{"NrOfSubjects", "3"},
                  {"SelectedTimeWindowMethod", std::to_string(c.method)},
                  {"SubjectSpecificVOIs", c.subjectSpecific ? "1" : "0"}};
  for (int k = 1; k <= 3; ++k) {
    group["SubjID-" + std::to_string(k)] = subjects[k - 1].id;
    group["SubjDataFolder-" + std::to_string(k)] = subjects[k - 1].vtc;
    group["SubjVOIName-" + std::to_string(k)] = voiNames[k - 1];
  }
  ASSERT_TRUE(Send(*plugin, "PrepareForANCOVA", group));
  EXPECT_TRUE(zrsim::messageBoxes().empty()) << zrsim::messageBoxes().front();
  const std::string lastVoi = voiNames.back();
  const struct {
    const char* label;
    const char* subjectMap;  // the name of the kept map in a subject's file
    std::size_t index;       // its place there
  } kinds[] = {{"INST", ": Inst", 0}, {"dGCM", ": dGCM", 1}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.label);
    const std::string file = path("group/RFX-") + kind.label + "_N3" + c.runcond + condition +
                             "_VOI-" + lastVoi + ".vmp";
    ASSERT_TRUE(fs::exists(file)) << file;
    const MapSet groupSet = ReadMapSet(file);
    ASSERT_EQ(groupSet.names.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      const Subject& s = subjects[k];
      EXPECT_EQ(groupSet.names[k], "Subject " + s.id + ": " + kind.label);
      const MapSet own =
          ReadMapSet(s.folder + s.id + c.runcond + condition + "_VOI-" + voiNames[k] + ".gcm");
      ASSERT_EQ(own.names.size(), 2u);
      EXPECT_EQ(own.names[kind.index], condition + kind.subjectMap);
      EXPECT_EQ(groupSet.data[k], own.data[kind.index]);
    }
    // The subjects' maps differ, so a shifted or repeated map would show.
    EXPECT_NE(groupSet.data[0], groupSet.data[1]);
  }
  EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RfxFlow,
    testing::Values(FlowCase{"WholeVTCsOneVOI", 1, false, "_RUNCOND-"},
                    FlowCase{"ProtocolConditionSubjectVOIs", 2, true, "_COND-"}),
    [](const testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.what); });

}  // namespace
