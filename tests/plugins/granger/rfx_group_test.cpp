// The group step on subject result files the test writes: each failure (a missing file, a
// file of other maps, a group file that cannot be saved, a map the host will not give back)
// stops with a message naming what failed and leaves no group file of the command; an older
// group file of the same name is replaced once both new ones are saved, and stays as it was
// when the command stops.
#include <functional>
#include <random>
#include <set>
#include <string>

#include "rfx_fixture.h"
#include "zrfiles/npy.h"

namespace {
using namespace rfx_test;

const std::vector<int> kBox = {60, 75, 60, 75, 60, 72};  // 5 x 5 x 4 voxels at resolution 3

class RfxGroup : public RfxHost {
 protected:
  void SetUp() override {
    RfxHost::SetUp();
    if (HasFatalFailure()) return;
    first = MakeSubject(1, "S01");
    // Keeps condition "Task" and VOI "Reference" in the plug-in without computing: the run
    // ends in the engine for want of intervals.
    zrsim::linkVTC(first.vtc);
    Params run = RunParams(first, "Task", 1);
    run["NrOfSubjVTCs"] = "0";
    ASSERT_FALSE(Send(*plugin, "RunGCM", run));
    OpenHost();
    ASSERT_TRUE(Send(*plugin, "StartCheck", {}));
  }

  // Subject k's result file of `maps` maps (INST, DGCM, then more) with values of its own.
  std::vector<std::vector<float>> WriteResult(int k, int maps = 2) {
    const std::string folder = path("subj" + std::to_string(k)) + "/";
    fs::create_directories(folder);
    std::mt19937 random{unsigned(k)};
    std::normal_distribution<float> value(0.0f, 10.0f);
    std::vector<float> all;
    std::vector<std::vector<float>> each(std::size_t(maps), std::vector<float>(100));
    for (auto& map : each)
      for (float& v : map) all.push_back(v = value(random));
    std::string error;
    const std::string npy = folder + "maps.npy";
    EXPECT_TRUE(zrfiles::writeNpy(
        npy, zrfiles::makeArray(zrfiles::DType::Float32, {maps, 4, 5, 5}, all), error))
        << error;
    zrsim::MapSetFile file;
    file.maps = npy;
    file.names = {"Task: Inst", "Task: dGCM", "Task: Ref2Vox"};
    file.names.resize(std::size_t(maps));
    file.box = kBox;
    EXPECT_TRUE(zrsim::writeMapSet(folder + Id(k) + "_RUNCOND-Task_VOI-Reference.gcm", file));
    return each;
  }

  static std::string Id(int k) { return "S0" + std::to_string(k); }

  Params Group(int n) const {
    Params p = {{"NrOfSubjects", std::to_string(n)},
                {"SelectedTimeWindowMethod", "1"},
                {"SubjectSpecificVOIs", "0"}};
    for (int k = 1; k <= n; ++k) {
      p["SubjID-" + std::to_string(k)] = Id(k);
      p["SubjDataFolder-" + std::to_string(k)] = path("subj" + std::to_string(k)) + "/any.vtc";
    }
    return p;
  }

  std::string GroupFile(const char* label, int n) const {
    return path(std::string("group/RFX-") + label + "_N" + std::to_string(n) +
                "_RUNCOND-Task_VOI-Reference.vmp");
  }

  Subject first;
};

TEST_F(RfxGroup, EveryFailureNamesItsCauseAndLeavesNoGroupFile) {
  struct Case {
    const char* what;
    std::function<void()> prepare;  // after the three subjects' files are written
    std::vector<std::string> boxParts;
    bool dgcmFolderKept;
  };
  const Case cases[] = {
      {"the second subject's file is missing",
       [&] { fs::remove(path("subj2/S02_RUNCOND-Task_VOI-Reference.gcm")); },
       {"Subject 2 (S02)", path("subj2/S02_RUNCOND-Task_VOI-Reference.gcm"), "could not be loaded"},
       false},
      {"the second subject's file holds three maps",
       [&] { WriteResult(2, 3); },
       {"Subject 2 (S02)", path("subj2/S02_RUNCOND-Task_VOI-Reference.gcm"), "exactly two maps"},
       false},
      {"a folder with a file stands where the dGCM group file goes",
       [&] {
         fs::create_directories(GroupFile("dGCM", 3));
         zrtest::WriteFileText(GroupFile("dGCM", 3) + "/keep.txt", "mine");
       },
       {GroupFile("dGCM", 3), "could not be saved"},
       true},
      {"the host gives no map record back",
       [&] { zrsim::failHostFunction("zrGetNRVMPOfCurrentVMR", 1); },
       {"Subject 2 (S02)", "could not rename"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int k = 1; k <= 3; ++k) WriteResult(k);
    c.prepare();
    EXPECT_FALSE(Send(*plugin, "PrepareForANCOVA", Group(3)));
    ASSERT_EQ(zrsim::messageBoxes().size(), 1u);
    for (const std::string& part : c.boxParts)
      EXPECT_NE(zrsim::messageBoxes()[0].find(part), std::string::npos) << zrsim::messageBoxes()[0];
    EXPECT_FALSE(fs::exists(GroupFile("INST", 3)));
    if (c.dgcmFolderKept) {
      EXPECT_EQ(zrtest::ReadFileText(GroupFile("dGCM", 3) + "/keep.txt"), "mine");
      fs::remove_all(GroupFile("dGCM", 3));
    } else {
      EXPECT_FALSE(fs::exists(GroupFile("dGCM", 3)));
    }
    OpenHost();
  }
}

// Group files of an earlier run stay as they were when either save of the command fails, and
// nothing the command made is left beside them.
TEST_F(RfxGroup, EarlierGroupFilesStayWhenASaveFails) {
  const struct {
    const char* what;
    int savesLetThrough;
  } cases[] = {{"the INST save fails", 0}, {"the dGCM save fails", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int k = 1; k <= 2; ++k) WriteResult(k);
    fs::create_directories(path("group"));
    zrtest::WriteFileText(GroupFile("INST", 2), "an earlier INST group file");
    zrtest::WriteFileText(GroupFile("dGCM", 2), "an earlier dGCM group file");
    ASSERT_TRUE(zrsim::failHostFunction("zrSaveNRVMPsOfCurrentVMR", c.savesLetThrough));
    EXPECT_FALSE(Send(*plugin, "PrepareForANCOVA", Group(2)));
    ASSERT_EQ(zrsim::messageBoxes().size(), 1u);
    EXPECT_NE(zrsim::messageBoxes()[0].find("could not be saved"), std::string::npos);
    EXPECT_EQ(zrtest::ReadFileText(GroupFile("INST", 2)), "an earlier INST group file");
    EXPECT_EQ(zrtest::ReadFileText(GroupFile("dGCM", 2)), "an earlier dGCM group file");
    // No earlier file left aside under a hidden name.
    std::set<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(path("group")))
      if (entry.path().filename().string().front() == '.')
        hidden.insert(entry.path().filename().string());
    EXPECT_EQ(hidden, std::set<std::string>{});
    OpenHost();
  }
}

TEST_F(RfxGroup, AnOlderGroupFileIsReplacedByTheSubjectsMaps) {
  std::vector<std::vector<std::vector<float>>> maps;
  for (int k = 1; k <= 2; ++k) maps.push_back(WriteResult(k));
  zrtest::WriteFileText(GroupFile("INST", 2), "an older group file");
  ASSERT_TRUE(Send(*plugin, "PrepareForANCOVA", Group(2)))
      << testing::PrintToString(zrsim::messageBoxes());
  const struct {
    const char* label;
    std::size_t index;
  } kinds[] = {{"INST", 0}, {"dGCM", 1}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.label);
    const MapSet set = ReadMapSet(GroupFile(kind.label, 2));
    ASSERT_EQ(set.names.size(), 2u);
    EXPECT_EQ(set.shape, (std::vector<std::int64_t>{2, 4, 5, 5}));
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(set.names[k], "Subject " + Id(int(k) + 1) + ": " + kind.label);
      EXPECT_EQ(set.data[k], maps[k][kind.index]);
    }
  }
}

TEST_F(RfxGroup, ARefusedRunKeepsTheNamesOfTheRunBefore) {
  // A run whose subject ID does not fit is refused before anything is kept: the group step
  // still finds the files of the condition and VOI kept before ("Task", "Reference").
  OpenHost();
  zrsim::linkVTC(first.vtc);
  Params run = RunParams(first, "Rest", 1);
  run["SubjectID"] = std::string(300, 's');
  EXPECT_FALSE(Send(*plugin, "RunGCM", run));
  ASSERT_EQ(zrsim::messageBoxes().size(), 1u);
  EXPECT_NE(zrsim::messageBoxes()[0].find("\"SubjectID\""), std::string::npos);
  OpenHost();
  for (int k = 1; k <= 2; ++k) WriteResult(k);
  EXPECT_TRUE(Send(*plugin, "PrepareForANCOVA", Group(2)))
      << testing::PrintToString(zrsim::messageBoxes());
  EXPECT_TRUE(fs::exists(GroupFile("INST", 2)));
}

TEST_F(RfxGroup, WithoutSubjectsNothingIsSaved) {
  WriteResult(1);
  EXPECT_FALSE(Send(*plugin, "PrepareForANCOVA", Group(0)));
  ASSERT_EQ(zrsim::messageBoxes().size(), 1u);
  EXPECT_NE(zrsim::messageBoxes()[0].find("\"NrOfSubjects\""), std::string::npos);
  EXPECT_FALSE(fs::exists(GroupFile("INST", 0)));
  EXPECT_FALSE(fs::exists(GroupFile("dGCM", 0)));
}

TEST_F(RfxGroup, SubjectSpecificVOINamesAreKeptPerSubjectAndTheLastNamesTheFiles) {
  // Subject files named with their own VOI; the group files take the last one's.
  for (int k = 1; k <= 2; ++k) {
    WriteResult(k);
    fs::rename(path("subj" + std::to_string(k) + "/" + Id(k) + "_RUNCOND-Task_VOI-Reference.gcm"),
               path("subj" + std::to_string(k) + "/" + Id(k) + "_RUNCOND-Task_VOI-V" +
                    std::to_string(k) + ".gcm"));
  }
  Params p = Group(2);
  p["SubjectSpecificVOIs"] = "1";
  p["SubjVOIName-1"] = "V1";
  p["SubjVOIName-2"] = "V2";
  ASSERT_TRUE(Send(*plugin, "PrepareForANCOVA", p))
      << testing::PrintToString(zrsim::messageBoxes());
  EXPECT_TRUE(fs::exists(path("group/RFX-INST_N2_RUNCOND-Task_VOI-V2.vmp")));
  EXPECT_TRUE(fs::exists(path("group/RFX-dGCM_N2_RUNCOND-Task_VOI-V2.vmp")));
  // A VOI name too long for the kept field is refused with its parameter.
  p["SubjVOIName-2"] = std::string(201, 'v');
  EXPECT_FALSE(Send(*plugin, "PrepareForANCOVA", p));
  ASSERT_FALSE(zrsim::messageBoxes().empty());
  EXPECT_NE(zrsim::messageBoxes().back().find("\"SubjVOIName-2\""), std::string::npos);
}

}  // namespace
