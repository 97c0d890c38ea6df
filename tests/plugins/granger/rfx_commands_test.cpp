// The script's commands one by one: the edge cases of their parameters, the runs that must
// end instead of asking again, names from the script that must stay inside their folders,
// values too long for the kept fields, and the host version.
#include <functional>

#include "rfx_fixture.h"
#include "zrtest/limited_folder.h"

namespace {
using namespace rfx_test;

// The message box the plug-in shows when a run has no condition name; it is compared whole, so any
// change to its wording must be made here as well.
const char* kNoCondition =
    "<b>Invalid selection</b><br>You have select at least one Condition. Try again after closing "
    "this dialog";
// The line that closes the plug-in's log output; runs that stop early must still log it, and a run
// that ends with one message logs it just before its last line.
const char* kClosing = "//  End GCM-Plugin output";

// The fixture is RfxHost unchanged; tests that check several cases call SetUp() again before each
// one, because their checks expect no boxes, dialogs or log lines from earlier cases.
class RfxCommands : public RfxHost {};

// A linear scan of the recorded document calls for an exact match, so neither the order of the
// calls nor repeats change the result.
bool Called(const std::string& call) {
  for (const auto& c : zrsim::documentCalls())
    if (c == call) return true;
  return false;
}

// Collects the names of the parameters whose event op is "set", in event order and with duplicates
// kept; an empty result means the command set nothing.
std::vector<std::string> ParametersSet() {
  std::vector<std::string> names;
  for (const auto& e : zrsim::parameterEvents())
    if (e.op == "set") names.push_back(e.name);
  return names;
}

TEST_F(RfxCommands, EdgeCasesOfTheScriptParameters) {
  const Subject s = MakeSubject(1, "S01");
  // Method 1 runs name their output with "RUNCOND", so this is the map that a successful run of
  // these cases would write.
  const std::string gcm = s.folder + "S01_RUNCOND-Task_VOI-Reference.gcm";
  struct Case {
    const char* what;
    std::string command;
    Params params;
    bool result;
    // Each check runs after Send, and the case captures by reference so it can reach the subject
    // and the map path.
    std::function<void()> check;
  };
  const Case cases[] = {
      {"an unknown command changes nothing", "Rerun", RunParams(s, "Task", 1), false,
       [&] {
         EXPECT_TRUE(zrsim::logLines().empty());
         EXPECT_TRUE(zrsim::messageBoxes().empty());
         EXPECT_TRUE(ParametersSet().empty());
         EXPECT_TRUE(zrsim::documentCalls().empty());
         EXPECT_FALSE(fs::exists(gcm));
       }},
      {"a VOI file name of 3 characters is not loaded",
       "StartCheck",
       {{"VOIFile", "a.z"}},
       true,
       [&] {
         // Both VOI file cases leave NrOfVOIsAvailable at 0, so the 3/4 character boundary shows
         // only in whether zrLoadVOIs was called.
         EXPECT_FALSE(Called("zrLoadVOIs"));
         EXPECT_EQ(zrsim::intParameter("NrOfVOIsAvailable"), 0);
       }},
      {"a VOI file name of 4 characters is loaded",
       "StartCheck",
       {{"VOIFile", "ab.z"}},
       true,
       [&] {
         EXPECT_TRUE(Called("zrLoadVOIs"));
         EXPECT_EQ(zrsim::intParameter("NrOfVOIsAvailable"), 0);
       }},
      {"start 1 and end 0 take every volume", "RunGCM", RunParams(s, "Task", 1), true,
       [&] {
         // With start 1 and end 0 the 60-volume VTC becomes the single interval 1 to 60; the saved
         // log repeats that interval and counts 60 time points.
         EXPECT_TRUE(Logged("// GCM> \t\t1\t-\t60"));
         const std::string log =
             zrtest::ReadFileText(s.folder + "S01_RUNCOND-Task_VOI-Reference.log");
         EXPECT_NE(log.find("\tintv(s):\n\t\t1\t-\t60\n"), std::string::npos) << log;
         EXPECT_NE(log.find("\tTotal nr. time-points: 60\n"), std::string::npos) << log;
       }},
      {"no subject VTC leaves the engine without intervals", "RunGCM",
       [&] {
         Params p = RunParams(s, "Task", 1);
         // With zero subject VTCs no interval reaches the engine: the run returns false, writes no
         // map, logs one of the two error texts and still logs the closing line.
         p["NrOfSubjVTCs"] = "0";
         return p;
       }(),
       false,
       [&] {
         EXPECT_FALSE(fs::exists(gcm));
         EXPECT_FALSE(Logged("// GCM> \t\t1\t-\t60"));
         EXPECT_TRUE(LoggedContaining("Terminal error") ||
                     LoggedContaining("invalid input parameter-set"));
         EXPECT_TRUE(Logged(kClosing));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The map is removed before each case, so fs::exists checks only see a file that the current
    // case wrote.
    fs::remove(gcm);
    SetUp();
    // Only RunGCM needs a linked VTC; the unknown command and StartCheck are sent without one.
    if (c.command == "RunGCM") zrsim::linkVTC(s.vtc);
    EXPECT_EQ(Send(*plugin, c.command, c.params), c.result);
    c.check();
  }
}

TEST_F(RfxCommands, ConditionsArePublishedOnlyFromTheVTCJustLinked) {
  const Subject with = MakeSubject(1, "S01"), without = MakeSubject(2, "S02", "none"),
                lost = MakeSubject(3, "S03");
  // Version 4: the plug-in's reader takes it as version 3, the host refuses to link it.
  zrtest::Bytes bytes = zrtest::ReadFileBytes(lost.vtc);
  bytes[0] = 4;
  zrtest::WriteFileBytes(lost.vtc, bytes);
  const struct {
    const char* what;
    std::string vtc;
    bool result;
    const char* line;
  } cases[] = {
      {"a VTC with its protocol", with.vtc, true, nullptr},
      {"a VTC without protocol", without.vtc, false, nullptr},
      {"a VTC that does not link", lost.vtc, false, "// GCM> ERROR: Could not link the VTC "},
      {"no VTC file", path("none.vtc"), false, "// GCM> ERROR: Could not link the VTC "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The protocol of a VTC linked before must not be taken for this one's.
    zrsim::linkVTC(with.vtc);
    EXPECT_EQ(Send(*plugin, "GetCondsOfVTCProtocol", {{"VTCFile", c.vtc}}), c.result);
    EXPECT_EQ(zrsim::intParameter("NrOfConditions").has_value(), c.result);
    EXPECT_EQ(zrsim::stringParameter("CondName-2").has_value(), c.result);
    if (c.result) {
      EXPECT_EQ(zrsim::stringParameter("CondName-2"), "Task");
    }
    if (c.line) {
      // The char pointer plus the std::string builds the full expected line, with the VTC's path
      // after the error text.
      EXPECT_TRUE(Logged(c.line + c.vtc));
    }
  }
  // A run over that VTC stops too instead of taking the protocol linked before.
  SetUp();
  zrsim::linkVTC(with.vtc);
  EXPECT_FALSE(Send(*plugin, "RunGCM", RunParams(lost, "Task", 2)));
  EXPECT_TRUE(Logged("// GCM> ERROR: Could not link the VTC " + lost.vtc));
  EXPECT_TRUE(Logged("// GCM> Terminal error, sorry. Exiting..."));
  EXPECT_FALSE(fs::exists(lost.folder + "S03_COND-Task_VOI-Reference.gcm"));
}

TEST_F(RfxCommands, StartCheckNeedsAVMR) {
  // After reset no VMR is open, so StartCheck fails with the single No VMR box.
  zrsim::reset();
  EXPECT_FALSE(Send(*plugin, "StartCheck", {{"VOIFile", "none.zrc"}}));
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"<b>No VMR</b><br>The GCM-plugin requires a VMR to operate. "
                                     "Make sure that a VMR is open and that its window is "
                                     "selected."});
  // The VOI count must be left unset, not set to 0.
  EXPECT_FALSE(zrsim::intParameter("NrOfVOIsAvailable").has_value());
}

TEST_F(RfxCommands, RunsThatWouldAskTheSameAgainEndWithOneMessage) {
  const Subject s = MakeSubject(1, "S01");
  // Each case changes one parameter of an otherwise valid run; with VTCIntervalEnd 59 the box
  // reports the interval (1, 1), whose last-first+1 = 1 is not greater than the AR order 1.
  const struct {
    const char* what;
    const char* parameter;
    const char* value;
    std::string box;
  } cases[] = {
      {"an empty condition name", "SelectedConditionName", "", kNoCondition},
      {"an interval of one volume", "VTCIntervalEnd", "59",
       "<b>Invalid selection</b><br>The interval (1, 1) is too short: last-first+1 must be "
       "greater than AR-order(1)<br><br>Try again after closing this dialog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    zrsim::linkVTC(s.vtc);
    Params run = RunParams(s, "Task", 1);
    run[c.parameter] = c.value;
    EXPECT_FALSE(Send(*plugin, "RunGCM", run));
    EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{c.box});
    // No dialog may open, so the plug-in must not ask again for the value it just refused.
    EXPECT_TRUE(zrsim::dialogs().empty());
    ASSERT_GE(zrsim::logLines().size(), 2u);
    // rbegin()[1] is the next-to-last log line, so the closing line must come just before the last
    // one, and no "Computing..." line may appear, meaning the engine never started.
    EXPECT_EQ(zrsim::logLines().rbegin()[1], kClosing);
    EXPECT_FALSE(LoggedContaining("Computing..."));
  }
}

TEST_F(RfxCommands, ConditionIntervalsComeFromEachVTCsProtocol) {
  const Subject volumes = MakeSubject(1, "S01"), msec = MakeSubject(2, "S02", "msec"),
                none = MakeSubject(3, "S03", "none");
  // These are the three Task blocks; the 1 to 10 block must never be logged, so only the chosen
  // condition's volumes are used.
  const char* kTaskBlocks[] = {"// GCM> \t\t11\t-\t20", "// GCM> \t\t31\t-\t40",
                               "// GCM> \t\t51\t-\t60"};
  const std::string kMsecWarning =
      "// GCM> \tWARNING: The specified protocol has millisecond resolution, GCM requires volumes";
  const struct {
    const char* what;
    const Subject* subject;
    int condition;
    // Each entry answers one zrGetOpenFileName call in order; std::nullopt answers as a cancelled
    // dialog.
    std::vector<std::optional<std::string>> protocolAnswers;  // to the protocol dialog
    bool result;
    bool taskBlocks, msecWarning;
    const char* line;  // a line the run must log
  } cases[] = {
      {"a protocol in volumes", &volumes, 1, {}, true, true, false, nullptr},
      {"a protocol in milliseconds", &msec, 1, {}, true, true, true, nullptr},
      {"a VTC without protocol takes the one chosen",
       &none,
       1,
       {volumes.folder + "run.prt"},
       true,
       true,
       false,
       nullptr},
      {"a VTC without protocol, the dialog cancelled",
       &none,
       1,
       {std::nullopt},
       false,
       false,
       false,
       "// GCM> Canceled by user."},
      {"a condition the protocol does not have",
       &volumes,
       2,
       {},
       false,
       false,
       false,
       "// GCM> ERROR: The protocol has no condition 2 (\"VTCProtocolCond\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fs::remove(c.subject->folder + c.subject->id + "_COND-Task_VOI-Reference.gcm");
    zrsim::linkVTC(c.subject->vtc);
    for (const auto& answer : c.protocolAnswers)
      zrsim::queueAnswer("zrGetOpenFileName",
                         answer ? zrsim::Answer(*answer) : zrsim::Answer(std::nullopt),
                         "protocol file");
    Params run = RunParams(*c.subject, "Task", 2);
    // VTCProtocolCond overrides the condition; 1 gives the Task blocks, while 2 is past the
    // protocol's conditions and must be logged as an error.
    run["VTCProtocolCond"] = std::to_string(c.condition);
    EXPECT_EQ(Send(*plugin, "RunGCM", run), c.result) << testing::PrintToString(zrsim::logLines());
    for (const char* block : kTaskBlocks) EXPECT_EQ(Logged(block), c.taskBlocks) << block;
    EXPECT_FALSE(Logged("// GCM> \t\t1\t-\t10"));
    // A protocol in milliseconds still gives the same three blocks, but only after logging this
    // warning.
    EXPECT_EQ(Logged(kMsecWarning), c.msecWarning);
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
    EXPECT_EQ(zrsim::dialogs().size(), c.protocolAnswers.size());
    // The streamed front() is evaluated only when the expectation fails, which means errors() is
    // not empty.
    EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
    EXPECT_EQ(fs::exists(c.subject->folder + c.subject->id + "_COND-Task_VOI-Reference.gcm"),
              c.result);
  }
}

TEST_F(RfxCommands, MethodZeroAsksForTheMethodAndPairsComeFromDialogs) {
  const Subject s = MakeSubject(1, "S01");
  // Separate source and target VTCs make the run ask for VTC pairs through file dialogs instead of
  // using the linked VTC alone.
  zrtest::WriteFileText(path("plugins/GCMPlugin.ini"),
                        "NumSurrogateSimulations= 20\nSeparateSourceTargetVTCs= 1\n");
  zrsim::linkVTC(s.vtc);
  // Method 0 asks for the method; answering 1 makes the run name its files as method 1 does.
  zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Interval selection");
  zrsim::queueAnswer("zrGetOpenFileName", s.vtc, "SOURCE VTC");
  zrsim::queueAnswer("zrGetOpenFileName", s.vtc, "TARGET VTC");
  // Cancelling the next source dialog ends the list after one pair, which makes four dialogs in
  // all.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "SOURCE VTC");
  Params run = RunParams(s, "Task", 0);
  ASSERT_TRUE(Send(*plugin, "RunGCM", run)) << testing::PrintToString(zrsim::logLines());
  EXPECT_TRUE(Logged("// GCM> \tsrc: " + s.vtc + "\n// GCM> \ttrg: " + s.vtc));
  EXPECT_TRUE(Logged("// GCM> \t\t1\t-\t60"));
  EXPECT_EQ(zrsim::dialogs().size(), 4u);
  EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
  // The asked method names the files as the script's method 1 does.
  EXPECT_TRUE(fs::exists(s.folder + "S01_RUNCOND-Task_VOI-Reference.gcm"));
  const std::string log = zrtest::ReadFileText(s.folder + "S01_RUNCOND-Task_VOI-Reference.log");
  EXPECT_NE(log.find("\tSrc VTC: " + s.vtc), std::string::npos) << log;
}

// The same generated subject with VOIs in VMR and in Talairach coordinates gives the same maps;
// a VOI set of reference space 4 is not taken as Talairach.
TEST_F(RfxCommands, TalairachVOIsAreMappedWhenTheReferenceSpaceIs3) {
  // The Talairach subject is generated with its VOIs in Talairach coordinates and reference space
  // 3.
  const Subject vmr = MakeSubject(1, "S01"),
                tal = MakeSubject(2, "S02", "volumes", "--seed 1 --talairach");
  zrfiles::Container set;
  std::string error;
  ASSERT_TRUE(zrfiles::readContainer(tal.vois, set, error)) << error;
  ASSERT_EQ(set.fields["reference_space"], 3);
  // This copy differs only in its reference space, 4, so any difference in its maps comes from
  // that field alone.
  set.fields["reference_space"] = 4;
  const std::string space4 = tal.folder + "space4_vois.zrc";
  ASSERT_TRUE(zrfiles::writeContainer(space4, set, error)) << error;

  const std::pair<const Subject*, std::string> runs[] = {
      {&vmr, vmr.vois}, {&tal, tal.vois}, {&tal, space4}};
  std::vector<MapSet> maps;
  for (const auto& [s, vois] : runs) {
    SetUp();
    zrsim::linkVTC(s->vtc);
    Params run = RunParams(*s, "Task", 1);
    run["VOIFile"] = vois;
    // Suffixing the run index keeps the three maps in separate files, even though two runs share a
    // folder.
    run["SubjectID"] = s->id + "-" + std::to_string(maps.size());
    const bool done = Send(*plugin, "RunGCM", run);
    const std::string file = s->folder + run["SubjectID"] + "_RUNCOND-Task_VOI-Reference.gcm";
    maps.push_back(done ? ReadMapSet(file) : MapSet{});
  }
  ASSERT_EQ(maps[0].data.size(), 2u);
  EXPECT_EQ(maps[1].data, maps[0].data);
  EXPECT_NE(maps[2].data, maps[0].data);
}

// A folder named like the parameter file is no file: the defaults, with the reason logged.
TEST_F(RfxCommands, AFolderNamedLikeTheParameterFileIsNotReadAsAnEmptyFile) {
  const Subject s = MakeSubject(1, "S01");
  fs::remove(path("plugins/GCMPlugin.ini"));
  // A folder is put where the parameter file should be; the run must still succeed with the
  // defaults and log all three warnings.
  fs::create_directories(path("plugins/GCMPlugin.ini"));
  zrsim::linkVTC(s.vtc);
  EXPECT_TRUE(Send(*plugin, "RunGCM", RunParams(s, "Task", 1)));
  const std::string ini = path("plugins/GCMPlugin.ini");
  EXPECT_TRUE(Logged("// GCM> WARNING: Could not find or open " + ini));
  EXPECT_TRUE(Logged("// GCM> WARNING: " + ini + ": a folder, not a file"));
  EXPECT_TRUE(
      Logged("// GCM> WARNING: Dismissing .ini-file: it was invalid or could not be found"));
}

TEST_F(RfxCommands, NoSourceVTCEndsTheRunWithOneMessage) {
  const Subject s = MakeSubject(1, "S01");
  zrtest::WriteFileText(path("plugins/GCMPlugin.ini"), "SeparateSourceTargetVTCs= 1\n");
  zrsim::linkVTC(s.vtc);
  // Cancelling the first source dialog leaves no pair, so the run ends after exactly one dialog
  // and one box.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "SOURCE VTC");
  EXPECT_FALSE(Send(*plugin, "RunGCM", RunParams(s, "Task", 1)));
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{
                "<b>Invalid selection</b><br>You have select at least one VTC-Pair (source and "
                "target) and an interval within those VTCs. Try again after closing this dialog"});
  EXPECT_EQ(zrsim::dialogs().size(), 1u);
  EXPECT_TRUE(Logged("// GCM> Canceled by user."));
  EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
}

TEST_F(RfxCommands, RunWithoutItsDocumentsStopsWithTheirMessages) {
  const Subject s = MakeSubject(1, "S01");
  // No VTC linked yet.
  EXPECT_FALSE(Send(*plugin, "RunGCM", RunParams(s, "Task", 1)));
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{
                "<b>No VTC</b><br>The GCM-plugin requires a referenced VTC to correctly access "
                "VOI-definitions.\n Make sure that a VTC is linked."});
  // SetUp clears the previous box, so each following expectation sees only its own message.
  SetUp();
  zrsim::linkVTC(s.vtc);
  Params run = RunParams(s, "Task", 1);
  run["VOIFile"] = path("none.zrc");
  EXPECT_FALSE(Send(*plugin, "RunGCM", run));
  EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{"Could not load VOIs!"});
  SetUp();
  zrsim::linkVTC(s.vtc);
  // The fourth argument of RunParams is 7, and the single box must name SelectedVOIIndex; no
  // computation may start.
  run = RunParams(s, "Task", 1, 7);
  EXPECT_FALSE(Send(*plugin, "RunGCM", run));
  ASSERT_EQ(zrsim::messageBoxes().size(), 1u);
  EXPECT_NE(zrsim::messageBoxes()[0].find("SelectedVOIIndex"), std::string::npos);
  EXPECT_FALSE(LoggedContaining("Computing..."));
}

TEST_F(RfxCommands, NamesFromTheScriptStayInsideTheirFolders) {
  const Subject s = MakeSubject(1, "S01");
  // A VOI set whose reference region's name holds a path.
  zrfiles::Container vois;
  std::string error;
  ASSERT_TRUE(zrfiles::readContainer(s.vois, vois, error)) << error;
  // The reference region's name now holds ".." and '/' characters, like the subject ID and
  // condition name below.
  vois.fields["names"][0] = "../../Ref/erence";
  const std::string voiFile = s.folder + "path_vois.zrc";
  ASSERT_TRUE(zrfiles::writeContainer(voiFile, vois, error)) << error;
  const std::string id = "../../S01/x", condition = "../Ta/sk";

  // Taking a snapshot of the files first lets the test see exactly which files the three commands
  // added.
  const std::set<std::string> before = dir.Files();
  zrsim::linkVTC(s.vtc);
  Params run = RunParams(s, condition, 1);
  run["VOIFile"] = voiFile;
  run["SubjectID"] = id;
  ASSERT_TRUE(Send(*plugin, "StartCheck", {{"VOIFile", voiFile}}));
  ASSERT_TRUE(Send(*plugin, "RunGCM", run)) << testing::PrintToString(zrsim::logLines());
  ASSERT_TRUE(Send(*plugin, "PrepareForANCOVA",
                   {{"NrOfSubjects", "1"},
                    {"SelectedTimeWindowMethod", "1"},
                    {"SubjectSpecificVOIs", "0"},
                    {"SubjID-1", id},
                    {"SubjDataFolder-1", s.vtc}}))
      << testing::PrintToString(zrsim::messageBoxes());

  std::set<std::string> added;
  for (const std::string& f : dir.Files())
    if (!before.count(f)) added.insert(f);
  // Every '/' becomes '_' while the dots stay, so "../../S01/x" gives ".._.._S01_x", and no file
  // leaves subj1 or group.
  const std::string base = ".._.._S01_x_RUNCOND-.._Ta_sk_VOI-.._.._Ref_erence";
  const std::string group = "_N1_RUNCOND-.._Ta_sk_VOI-.._.._Ref_erence.vmp";
  EXPECT_EQ(added, (std::set<std::string>{"subj1/" + base + ".gcm", "subj1/" + base + ".log",
                                          "group/RFX-INST" + group, "group/RFX-dGCM" + group}));
  const MapSet inst = ReadMapSet(path("group/RFX-INST" + group));
  // Only file names are changed; the map name keeps the subject ID exactly as the script gave it.
  EXPECT_EQ(inst.names, std::vector<std::string>{"Subject " + id + ": INST"});
}

TEST_F(RfxCommands, ValuesTooLongForTheKeptFieldsAreRefusedNotCut) {
  const Subject s = MakeSubject(1, "S01");
  const struct {
    const char* parameter;
    // SubjectID accepts one character more than SelectedConditionName, so each parameter's own
    // limit is tested.
    std::size_t longest;  // the field's characters without the NUL
  } cases[] = {{"SubjectID", 201}, {"SelectedConditionName", 200}};
  for (const auto& c : cases) {
    // Each field is tried at its longest accepted length, one character over it, and well beyond
    // it.
    for (std::size_t length : {c.longest, c.longest + 1, std::size_t(300)}) {
      SCOPED_TRACE(testing::Message() << c.parameter << " of " << length);
      SetUp();
      zrsim::linkVTC(s.vtc);
      Params run = RunParams(s, "Task", 1);
      run["NrOfSubjVTCs"] = "0";  // no engine run: only the keeping is under test
      run[c.parameter] = std::string(length, 'x');
      // With no subject VTC the run always returns false, so the boxes and log lines alone show
      // whether the value was kept.
      EXPECT_FALSE(Send(*plugin, "RunGCM", run));
      const bool refused = length > c.longest;
      if (refused) {
        ASSERT_EQ(zrsim::messageBoxes().size(), 1u);
        // A refused value must produce one box that names the parameter in quotes, and no
        // condition structure may be logged.
        EXPECT_NE(zrsim::messageBoxes()[0].find(std::string("\"") + c.parameter + "\""),
                  std::string::npos)
            << zrsim::messageBoxes()[0];
        EXPECT_FALSE(LoggedContaining("Selected condition structure"));
      } else {
        EXPECT_TRUE(zrsim::messageBoxes().empty());
        EXPECT_TRUE(LoggedContaining("Selected condition structure"));
      }
    }
  }
}

TEST_F(RfxCommands, AHostBelow220IsRefused) {
  zrsim::reset();
  // Version 2.1.9 is just below the 2.2.0 limit and must be refused with the single box.
  zrsim::setVersion(2, 1, 9);
  auto old = RfxModule().create();
  EXPECT_FALSE(old->initPlugin());
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Sorry, can not execute the GCM plugin - TalvoroZR version "
                                     "2.2.0 or higher required."});
  zrsim::reset();
  zrsim::setVersion(2, 2, 0);
  // Version 2.2.0 is the lowest version accepted; after reset, a newly created plug-in initialises
  // without any box.
  EXPECT_TRUE(RfxModule().create()->initPlugin());
  EXPECT_TRUE(zrsim::messageBoxes().empty());
}

// A subject's earlier map and log in a full or read-only folder: the run fails naming the map
// and leaves both as they were, with nothing beside them; with room the new map and log take
// their names.
TEST_F(RfxCommands, ASubjectsEarlierMapStaysUntilTheNewOneIsSaved) {
  const struct {
    const char* what;
    // The free bytes are left in a folder limited to 1024 * 1024 bytes.
    int leave;  // bytes left free, or -1 for a read-only folder
    bool saved;
  } cases[] = {
      {"full folder", 0, false},
      {"read-only folder", -1, false},
      {"room for the new map", 256 * 1024, true},
  };
  const std::string earlierMap = "an earlier, smaller map", earlierLog = "its log\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    zrtest::LimitedFolder disk(1024 * 1024);
    // GTEST_SKIP returns from the whole test, so the remaining cases are skipped too when no
    // limited folder can be made.
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const Subject s = MakeSubject(1, "S01", "volumes", "", disk.path().string());
    const std::string map = s.folder + "S01_COND-Task_VOI-Reference.gcm";
    const std::string log = s.folder + "S01_COND-Task_VOI-Reference.log";
    zrtest::WriteFileText(map, earlierMap);
    zrtest::WriteFileText(log, earlierLog);
    // The name set must match this snapshot after the run: a save replaces both files under their
    // own names, and a failure leaves no extra file beside them.
    const std::set<std::string> before = disk.Names();
    disk.LeaveFree(c.leave);
    zrsim::linkVTC(s.vtc);
    EXPECT_EQ(Send(*plugin, "RunGCM", RunParams(s, "Task", 2)), c.saved)
        << testing::PrintToString(zrsim::logLines());
    EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
    EXPECT_EQ(disk.Names(), before);
    if (c.saved) {
      EXPECT_EQ(ReadMapSet(map).names.size(), 2u);
      // rfind with position 0 only tests whether the log starts with this text; a missing or
      // unchanged log fails the check.
      EXPECT_EQ(zrtest::TextOrMissing(log).rfind("Created by GCM-plugin version ", 0), 0u);
      // The failure checks below apply only to the full and read-only cases.
      continue;
    }
    EXPECT_TRUE(Logged("// GCM> Could not write the GCM map file '" + map + "'"))
        << testing::PrintToString(zrsim::logLines());
    EXPECT_TRUE(Logged("// GCM> Terminal error, sorry. Exiting..."));
    // After the failed save both earlier files must still hold exactly their old text.
    EXPECT_EQ(zrtest::TextOrMissing(map), earlierMap);
    EXPECT_EQ(zrtest::TextOrMissing(log), earlierLog);
  }
}

}  // namespace
