// The single-subject Granger module through the stand-in host: its texts and host check, the
// documents it requires, every dialog's refusals with the box shown and the dialog asked again,
// a cancel at each dialog, intervals from protocols, the parameter file, the log's prompts and
// banners, and the engine's failures as the run reports them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "plugin_fixture.h"
#include "zr/host_api.h"
#include "zrtest/limited_folder.h"

namespace {

using namespace gcm_plugin_test;
using zr::synth::PrtTime;

// The plug-in's opening log lines. The leading and trailing newlines sit inside the first and last
// entries, so the banner is exactly five log entries.
const Lines kBanner = {"\n//****************************************************************",
                       "//  G R A N G E R   C A U S A L I T Y   M A P P I N G                 ",
                       "//  <b>GCM</b> -  TLZR Plugin Version 1.6",
                       "//  The GCM Help Pages (via 'Description of Plugins...')",
                       "//****************************************************************\n"};
// The last three log entries of every run that got past the document checks. ExpectClosedWith
// expects them right after the outcome line.
const Lines kClosing = {"\n//****************************************************************",
                        "//  End GCM-Plugin output",
                        "//****************************************************************\n"};
// The outcome line of a cancelled dialog.
const std::string kCanceled = "GCM> Canceled by user.";
// The outcome line of failures that are not the engine's parameter refusals.
const std::string kTerminal = "GCM> Terminal error, sorry. Exiting...";
// The VOI menu lists the VOIs in host order between "0. Stop selecting" and "4. Add all". It is
// shown once per answer, refusals included.
const std::string kVoiMenu =
    "<b>Welcome to the GCM-Plugin</b><br><br><b>Select VOIs</b><br>Each GCM is computed with "
    "respect to a selectable reference region (VOI). You can select multiple VOIs to compute "
    "multiple GCMs in one run of the GCM-plugin.<br><br><b>Add a VOI as a reference "
    "region:</b><br>0. <i>Stop selecting</i><br>1. Seed<br>2. Other<br>3. Third<br>4. <i>Add "
    "all</i>";
const std::string kMethodMenu =
    "<b>Interval selection</b><br>How do you want to select the vtc-intervals (conditions) used "
    "to compute the GCMs?<br><br><b>Choose an option:</b><br>1. Manually specify a single "
    "interval per VTC<br>2. Specify a condition from a loaded protocol (.prt) for every VTC to "
    "define the intervals";
const std::string kConditionPrompt =
    "<b>Add a Condition</b><br> Give a name for a set of intervals (Condition) used to compute "
    "GCMs over (or press OK while empty to stop adding):";
// The prefix of every refusal box; the dialog that was refused is then asked again.
const std::string kInvalid = "<b>Invalid selection</b><br>";
const std::string kProtocolCaption = "Specify a protocol file with VOLUME time-resolution";

// The volume prompts embed the VTC's full path, so the expected lists build them from dir.
std::string FirstPrompt(const std::string& path) {
  return "Specify <b>first</b> time-point(volume) of interval in<br><i>" + path + "</i>";
}
std::string LastPrompt(const std::string& path) {
  return "Specify <b>last</b> time-point(volume) of interval in<br><i>" + path + "</i>";
}
std::string VtcCaption(const std::string& condition) {
  return "Add a VTC for condition: " + condition + " (cancel to stop adding)";
}

// The log lines from `from` on must begin with `lines`.
void ExpectLinesAt(const Outcome& o, long from, const Lines& lines) {
  // Both asserts must hold before indexing. For example, from = 5 with three lines needs at least
  // 8 log entries.
  ASSERT_GE(from, 0);
  ASSERT_LE(std::size_t(from) + lines.size(), o.log.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(o.log[std::size_t(from) + i], lines[i]);
}
// The fourth entry from the end must be the outcome line `before`, and the last three must be
// kClosing.
void ExpectClosedWith(const Outcome& o, const std::string& before) {
  ASSERT_GE(o.log.size(), 4u);
  ExpectLinesAt(o, long(o.log.size()) - 4, {before});
  ExpectLinesAt(o, long(o.log.size()) - 3, kClosing);
}

using GcmPlugin = PluginTest;

TEST_F(GcmPlugin, TextsAndTheHostVersionCheck) {
  const zrsim::Module& m = GcmModule();
  EXPECT_STREQ(m.text("getPluginName"), "Granger Causality Mapping (GCM) v1.6");
  EXPECT_STREQ(m.text("getPluginDescription"),
               "Computes Granger Causality Maps (<i>GCM</i>s) for selected reference regions "
               "(VOIs).<br><br>Granger causality mapping is a technique which explores directed "
               "influences (effective connectivity) between distinct regions in fMRI data. See "
               "The <b><a href=\"GCM_Help/main.html\">GCM Help Pages</a></b> for more...<br>");
  EXPECT_STREQ(m.text("getHelpFile"), "GCM_Help/main.html");
  EXPECT_STREQ(m.text("getGUIScript"), "");
  EXPECT_STREQ(m.text("getRegistrationOfGenericComponentLoader"),
               "Overlay Granger Causality Maps (gcm)");
  EXPECT_FALSE(m.exports("getPluginVersion"));

  // 2.0.9 is refused with one box and 2.1.0 is accepted. Neither version logs anything, since the
  // check runs in initPlugin before any output.
  for (auto [major, minor, sub, ok] : {std::tuple{2, 0, 9, false}, std::tuple{2, 1, 0, true}}) {
    zrsim::reset();
    zrsim::setVersion(major, minor, sub);
    auto plugin = m.create();
    EXPECT_EQ(plugin->initPlugin(), ok);
    const zrsim::RunRecord r = zrsim::finishRunRecord();
    EXPECT_EQ(r.boxes, ok ? Lines{}
                          : Lines{"Sorry, can not execute the GCM plugin - TalvoroZR version "
                                  "2.1.0 or higher required."});
    EXPECT_TRUE(r.log.empty());
  }
}

// Each missing document ends execute with its own box before the log tab opens. The checks go in
// order: the VMR, then the VTC (the second case has VOIs but no VTC), then the VOIs.
TEST_F(GcmPlugin, MissingDocumentsGiveTheirBoxBeforeAnyLogLine) {
  struct Case {
    bool vmr;
    std::string vtc;
    bool vois;
    std::string box;
  } cases[] = {
      {false, "", false,
       "<b>No VMR</b><br>The GCM-plugin requires a VMR to operate. Make sure that a VMR is open "
       "and that its window is selected."},
      {true, "", true,
       "<b>No VTC</b><br>The GCM-plugin requires a referenced VTC to correctly access "
       "VOI-definitions.\n Make sure that a VTC is linked."},
      {true, "run1.vtc", false,
       "<b>No VOI file</b><br>The GCM-plugin requires definitions of VOIs to operate.\n Make "
       "sure that an appropriate VOI-file is loaded (Shift+R after closing this message)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box.substr(0, 20));
    // The host is reset for each case so that earlier documents do not satisfy the checks.
    ResetHost();
    if (c.vmr) Open(c.vtc, c.vois);
    const Outcome o = Run();
    EXPECT_TRUE(o.initialised);
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.boxes, Lines{c.box});
    EXPECT_TRUE(o.log.empty());
    EXPECT_TRUE(o.dialogs.empty());
    EXPECT_EQ(o.counters.logTabShown, 0);
  }
}

TEST_F(GcmPlugin, AManualRunLogsItsSelectionsAndWritesOneResultPairPerVoi) {
  Open();
  // The integer answers are consumed in order: VOI 1 (Seed), VOI 2 (Other), 0 to stop, and method
  // 1 for manual intervals.
  Int(1), Int(2), Int(0), Int(1);  // Seed, Other, stop; one interval per VTC
  Text("Task");
  VtcWithInterval("run1.vtc", 2, 40);
  OpenFile(std::nullopt, "Add a VTC");
  Text("");
  SaveFile("res");
  const Outcome o = Run();
  EXPECT_TRUE(o.result);
  EXPECT_TRUE(o.errors.empty()) << o.errors.front();
  EXPECT_TRUE(o.boxes.empty());
  const std::string vtc = dir / "run1.vtc";
  // The VOI menu appears three times, once for each answer including the stop. After the last
  // condition prompt comes the prefix dialog.
  EXPECT_EQ(o.Asked(),
            (Lines{kVoiMenu, kVoiMenu, kVoiMenu, kMethodMenu, kConditionPrompt, VtcCaption("Task"),
                   FirstPrompt(vtc), LastPrompt(vtc), VtcCaption("Task"), kConditionPrompt,
                   "Choose path and name-prefix for results:"}));
  ExpectLinesAt(o, 0, kBanner);
  // The echo of the selections follows the banner directly: the VOIs in selection order, then each
  // condition with its VTC path and its interval as "first\t-\tlast".
  ExpectLinesAt(
      o, long(kBanner.size()),
      {"GCM> Running. Waiting for user selections...\nGCM> ", "GCM> Selected VOI's:\nGCM> ",
       "GCM> <b>Seed</b>", "GCM> <b>Other</b>", "GCM> \nGCM> Selected condition structure:\nGCM> ",
       "GCM> <b>Task</b>", "GCM> \t" + vtc, "GCM> \t\t2\t-\t40", "GCM> ", "GCM> Computing..."});
  // The engine's own lines carry its prompt, one VOI after the other.
  const long seed = o.Find("GCM>\nGCM> VOI: <b>Seed</b>");
  const long other = o.Find("GCM>\nGCM> VOI: <b>Other</b>");
  EXPECT_GT(seed, o.Find("GCM> Computing..."));
  EXPECT_GT(other, seed);
  EXPECT_TRUE(o.Logged("GCM>\nGCM>\tCondition: <em>Task</em>"));
  ExpectClosedWith(o, "GCM> \nGCM> Done, all computations succesful");
  // A successful run opens the log tab once, and it shows and stops the busy indicator once.
  EXPECT_EQ(o.counters.logTabShown, 1);
  EXPECT_EQ(o.counters.busyShown, 1);
  EXPECT_EQ(o.counters.busyStopped, 1);
  for (const char* file : {"res_Seed.gcm", "res_Seed.log", "res_Other.gcm", "res_Other.log"})
    EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
  // Only the selected VOIs get result files.
  EXPECT_FALSE(fs::exists(dir / "res_Third.gcm"));
}

TEST_F(GcmPlugin, VoiSelectionRefusalsAskTheMenuAgain) {
  const std::string twice =
      kInvalid + "You have already selected that VOI. Try again after closing this messagebox.";
  const std::string none =
      kInvalid + "You have select at least one VOI. Try again after closing this dialog";
  struct Case {
    const char* what;
    std::vector<long long> choices;
    Lines boxes;
  } cases[] = {
      {"a VOI chosen twice", {2, 2, 0}, {twice}},
      {"stop with none chosen", {0, 0, 3, 0}, {none, none}},
      {"twice after another", {1, 3, 1, 0}, {twice}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetHost();
    Open();
    for (long long v : c.choices) Int(v);
    // With the method dialog cancelled, every case ends cancelled after its refusals.
    Int(std::nullopt);  // cancel the interval-method dialog
    const Outcome o = Run();
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.boxes, c.boxes);
    // One menu per choice, refused ones included, followed by the method menu.
    Lines asked(c.choices.size(), kVoiMenu);
    asked.push_back(kMethodMenu);
    EXPECT_EQ(o.Asked(), asked);
    ExpectClosedWith(o, kCanceled);
  }
}

// The answers are Third (3), Seed (1), then 4 to add all. The engine must still treat each VOI
// once, in host order Seed, Other, Third, whatever the selection order.
TEST_F(GcmPlugin, AddAllAfterAPartialSelectionTakesEveryVoiOnceInHostOrder) {
  Open();
  Int(3), Int(1), Int(4), Int(1);  // Third, Seed, then all
  Text("Task");
  VtcWithInterval("run1.vtc", 1, 40);
  OpenFile(std::nullopt);
  Text("");
  SaveFile("all");
  const Outcome o = Run();
  EXPECT_TRUE(o.result);
  EXPECT_TRUE(o.Logged("GCM> Added <b>ALL</b> (other) VOI's in current VOI-list"));
  std::vector<long> at;
  for (const char* voi : {"Seed", "Other", "Third"}) {
    at.push_back(o.Find(std::string("GCM>\nGCM> VOI: <b>") + voi + "</b>"));
    EXPECT_EQ(
        std::count(o.log.begin(), o.log.end(), std::string("GCM>\nGCM> VOI: <b>") + voi + "</b>"),
        1);
    EXPECT_TRUE(fs::is_regular_file(dir / (std::string("all_") + voi + ".gcm")));
  }
  // With the positions sorted and the first one at 0 or above, all three VOI lines were found, in
  // host order.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_GE(at.front(), 0);
}

TEST_F(GcmPlugin, ConditionNameRefusalsAskTheNameAgain) {
  // The longest map name, "<name>: dGCM RC", must fit the host's text buffer with its NUL.
  const std::size_t fits = ZR_MAX_TEXT - 1 - std::string(": dGCM RC").size();
  const std::string longest(fits, 'c'), tooLong(fits + 1, 'c');
  Open();
  Int(1), Int(0), Int(1);
  // An empty name before any condition exists is refused, giving the first box, not the end of the
  // list.
  Text("");  // before any condition
  Text("Task");
  VtcWithInterval("run1.vtc", 1, 40);
  OpenFile(std::nullopt);
  // Repeating "Task" is refused with the second box, the overlong name with the third, and then
  // the longest allowed name is taken.
  Text("Task");  // again
  Text(tooLong);
  Text(longest);
  // Cancelling the first VTC of a new condition is refused with the fourth box. The VTC then added
  // has its first-volume dialog cancelled, which ends the run.
  OpenFile(std::nullopt, "Add a VTC");  // the condition needs a VTC ...
  OpenFile("run1.vtc", "Add a VTC");
  Int(std::nullopt, "<b>first</b>");  // ... and ends the run here
  const Outcome o = Run();
  EXPECT_FALSE(o.result);
  EXPECT_TRUE(o.errors.empty()) << o.errors.front();
  EXPECT_EQ(o.boxes,
            (Lines{kInvalid + "You have select at least one Condition. Try again after closing "
                              "this dialog",
                   kInvalid + "You have already selected that condition-name. Try again after "
                              "closing this messagebox.",
                   kInvalid + "The condition-name is too long: its map names must fit 16383 "
                              "characters. Try again after closing this messagebox.",
                   kInvalid + "You have select at least one VTC and an interval within that VTC. "
                              "Try again after closing this dialog"}));
  // The refused second "Task" is never echoed.
  EXPECT_EQ(std::count(o.log.begin(), o.log.end(), "GCM> <b>Task</b>"), 1);
  EXPECT_TRUE(o.Logged("GCM> <b>" + longest + "</b>"));
  ExpectClosedWith(o, kCanceled);
}

TEST_F(GcmPlugin, VtcAndIntervalRefusalsAskAgain) {
  // The same box at resolution 2 (9 x 9 x 6 voxels of edge 2).
  SmallVtc fine;
  fine.dims[0] = fine.dims[1] = 9;
  fine.dims[2] = 6;
  fine.resolution = 2;
  WriteSmallVtc(dir / "fine.vtc", fine);
  // AR order 2 makes the interval (1, 2) too short, since last-first+1 = 2 is not greater than 2.
  // The interval (1, 3) gives 3 and is accepted.
  WriteIni("NumSurrogateSimulations= 20\nAutoRegressionOrder= 2\n");
  Open();
  Int(1), Int(0), Int(1);
  Text("Task");
  VtcWithInterval("run1.vtc", 1, 2);  // (1, p) refused ...
  Int(1, "<b>first</b>");
  Int(3, "<b>last</b>");  // ... (1, p + 1) accepted
  // run1 is already in this condition, so it is refused as a duplicate.
  OpenFile("run1.vtc", "Add a VTC");
  // fine.vtc has resolution 2, unlike run1's 3, and is refused with the same box as a file that
  // does not exist.
  OpenFile("fine.vtc", "Add a VTC");
  OpenFile("missing.vtc", "Add a VTC");
  VtcWithInterval("run2.vtc", 4, 30);
  OpenFile(std::nullopt, "Add a VTC");
  // Cancelling the next condition name ends the run cancelled, with nothing computed.
  Text(std::nullopt);
  const Outcome o = Run();
  EXPECT_FALSE(o.result);
  EXPECT_TRUE(o.errors.empty()) << o.errors.front();
  const std::string other =
      kInvalid +
      "Either could not open vtc or the selected vtc is not of the same dimensions as previously "
      "selected ones. Resolution (3mm, 2mm, or 1mm) and reference space (un-transformed, ACPC, "
      "or TAL) must be the same for all VTCs.";
  EXPECT_EQ(o.boxes,
            (Lines{kInvalid + "The interval (1, 2) is too short: last-first+1 must be greater than "
                              "AR-order(2)<br><br>Try again after closing this dialog",
                   kInvalid + "You have already selected that VTC for this condition. Try again "
                              "after closing this messagebox.",
                   other, other}));
  // The echo holds only the accepted VTCs and intervals, in the order they were taken.
  const long first = o.Find("GCM> \t" + (dir / "run1.vtc"));
  ExpectLinesAt(o, first,
                {"GCM> \t" + (dir / "run1.vtc"), "GCM> \t\t1\t-\t3", "GCM> \t" + (dir / "run2.vtc"),
                 "GCM> \t\t4\t-\t30"});
  ExpectClosedWith(o, kCanceled);
}

TEST_F(GcmPlugin, IntervalsFromAVolumeProtocol) {
  zr::synth::WritePrt(
      dir / "blocks.prt", PrtTime::Volumes, "blocks",
      {{"Rest", {{1, 10}, {21, 30}}}, {"Task", {{11, 20}, {31, 40}}}, {"Empty", {}}});
  Open();
  Int(1), Int(0), Int(2);
  Text("A");
  OpenFile("run1.vtc", "Add a VTC");
  // The match picks the protocol dialog by its caption, so a wrong caption leaves the answer
  // unused.
  OpenFile("blocks.prt", kProtocolCaption);
  // Choice 2 is "Task", giving condition A the intervals 11-20 and 31-40.
  Int(2, "PRT Condition");
  OpenFile(std::nullopt, "Add a VTC");
  Text("B");
  OpenFile("run2.vtc", "Add a VTC");
  OpenFile("blocks.prt", kProtocolCaption);
  // "Empty" has no blocks, so condition B's VTC is echoed with no interval lines and the run moves
  // on.
  Int(3, "PRT Condition");  // no interval: the step still succeeds
  OpenFile(std::nullopt, "Add a VTC");
  Text(std::nullopt);
  const Outcome o = Run();
  EXPECT_TRUE(o.errors.empty()) << o.errors.front();
  EXPECT_TRUE(o.boxes.empty());
  const Lines asked = o.Asked();
  ASSERT_GE(asked.size(), 7u);
  // Index 6 counts two VOI menus, the method menu, the condition prompt, the VTC caption and the
  // protocol caption before the PRT menu.
  EXPECT_EQ(asked[6],
            "<b>Select a PRT Condition</b><br>Select a single condition from the currently loaded "
            "protocol to specify the intervals for the current GCM condition in <i>" +
                (dir / "run1.vtc") +
                "</i><br><br><b>Select:</b><br>1. Rest<br>2. Task<br>3. Empty<br>");
  for (const auto& d : o.dialogs)
    if (d.call == "zrGetIntegerInput" && d.texts[0].find("PRT Condition") != std::string::npos) {
      // The numbers recorded with each PRT menu are 1, 1 and 3; the last matches the protocol's
      // three conditions.
      EXPECT_EQ(d.numbers, (std::vector<double>{1, 1, 3}));
    }
  ExpectLinesAt(o, o.Find("GCM> \t" + (dir / "run1.vtc")),
                {"GCM> \t" + (dir / "run1.vtc"), "GCM> \t\t11\t-\t20", "GCM> \t\t31\t-\t40"});
  ExpectLinesAt(o, o.Find("GCM> \t" + (dir / "run2.vtc")),
                {"GCM> \t" + (dir / "run2.vtc"), "GCM> "});
  // A volume protocol needs no conversion, so no WARNING line may appear.
  for (const std::string& line : o.log) EXPECT_EQ(line.find("WARNING"), std::string::npos);
  ExpectClosedWith(o, kCanceled);
  // The protocol is linked to the VMR's VTC by its record.
  bool linked = false;
  for (const auto& call : zrsim::documentCallLog())
    linked = linked || (call.call == "zrSetVTCParametersOfCurrentVMR" && call.result == 1);
  EXPECT_TRUE(linked);
}

TEST_F(GcmPlugin, AMillisecondProtocolIsConvertedWithBothWarnings) {
  // With the default TR of 2000 ms, 0-9999 ms becomes volumes 1-5 and 20000-29999 ms becomes
  // 11-15. For example, 9999 / 2000 = 4.99 lies in volume 5, and 20000 / 2000 = 10 starts volume
  // 11.
  zr::synth::WritePrt(dir / "ms.prt", PrtTime::Msec, "ms", {{"On", {{0, 9999}, {20000, 29999}}}});
  Open();
  Int(1), Int(0), Int(2);
  Text("A");
  OpenFile("run1.vtc", "Add a VTC");
  OpenFile("ms.prt", kProtocolCaption);
  Int(1, "PRT Condition");
  OpenFile(std::nullopt, "Add a VTC");
  Text(std::nullopt);
  const Outcome o = Run();
  EXPECT_TRUE(o.errors.empty()) << o.errors.front();
  ExpectLinesAt(o, o.Find("GCM> \t" + (dir / "run1.vtc")) + 1,
                {"GCM> \tWARNING: The specified protocol has millisecond resolution, GCM requires "
                 "volumes",
                 "GCM> \tWARNING: Converting milliseconds to volumes (using current VTC's TR), "
                 "please check intervals below or in written log-file",
                 "GCM> \t\t1\t-\t5", "GCM> \t\t11\t-\t15"});
  ExpectClosedWith(o, kCanceled);
}

TEST_F(GcmPlugin, ProtocolLinksThatCannotWorkEndTheRunWithTheirError) {
  // A VTC whose TR rounds to 0 ms in the host's record, and a protocol path of 300 characters.
  SmallVtc fast;
  fast.tr = 0.3f;
  WriteSmallVtc(dir / "fast.vtc", fast);
  zr::synth::WritePrt(dir / "ms.prt", PrtTime::Msec, "ms", {{"On", {{0, 9999}}}});
  // The length is the folder, plus "/", plus (300 - folder - 5) letters, plus ".prt", which comes
  // to exactly 300 characters.
  const std::string longPath =
      dir.path().string() + "/" + std::string(300 - dir.path().string().size() - 5, 'p') + ".prt";
  ASSERT_EQ(longPath.size(), 300u);
  struct Case {
    const char* what;
    std::string vtc, protocol;
    std::string error;
  } cases[] = {
      {"TR 0", "fast.vtc", "ms.prt",
       "GCM> ERROR: The current VTC's TR is 0 ms, milliseconds can not be converted to volumes"},
      {"300 characters", "run1.vtc", longPath,
       "GCM> ERROR: The protocol path is longer than 260 characters, the VTC can not link it: " +
           longPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetHost();
    Open(c.vtc);
    Int(1), Int(0), Int(2);
    Text("A");
    OpenFile(c.vtc, "Add a VTC");
    OpenFile(c.protocol, kProtocolCaption);
    // Only the readable millisecond protocol reaches the PRT menu; the long path fails as soon as
    // it is chosen.
    if (c.protocol == "ms.prt") Int(1, "PRT Condition");
    const Outcome o = Run();
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(o.errors.empty()) << o.errors.front();
    const long error = o.Find(c.error);
    EXPECT_GE(error, 0);
    // The error is followed by one more line, the selections' closing echo, and then the terminal
    // line.
    EXPECT_EQ(error + 2, o.Find(kTerminal));  // after the selections' closing echo
    ExpectClosedWith(o, kTerminal);
    // These runs end before computing, so the busy indicator never appears.
    EXPECT_EQ(o.counters.busyShown, 0);
  }
}

// A protocol the host does not read: the line after the error says why.
TEST_F(GcmPlugin, AProtocolTheHostCannotReadIsExplained) {
  // Four broken protocols are written here; "absent.prt" is never created. "cut.prt" stops mid-way
  // through its colour line, leaving two numbers.
  fs::create_directories(dir / "folder.prt");
  zrtest::WriteFileText(dir / "empty.prt", "");
  zrtest::WriteFileText(dir / "text.prt", "no protocol at all\n");
  zrtest::WriteFileText(dir / "cut.prt",
                        "NrOfConditions: 1\r\n\r\nA\r\n1\r\n 1 10\r\nColor:  255 0");
  const std::string folder = dir.path().string();
  struct Case {
    const char* protocol;
    std::string reason;
  } cases[] = {
      {"absent.prt", folder + "/absent.prt: no such file"},
      {"folder.prt", folder + "/folder.prt: a folder, not a file"},
      {"empty.prt", folder + "/empty.prt: an empty file"},
      {"text.prt", folder +
                       "/text.prt: line 1, \"no protocol at all\", is not a \"Key: value\" line "
                       "of its header"},
      {"cut.prt", folder + "/cut.prt: line 6, the colour of condition 1 of 1 (\"A\"), is \"Color:  "
                           "255 0\", not three whole numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    ResetHost();
    Open();
    Int(1), Int(0), Int(2);
    Text("A");
    OpenFile("run1.vtc", "Add a VTC");
    OpenFile(c.protocol, kProtocolCaption);
    const Outcome o = Run();
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(o.errors.empty()) << o.errors.front();
    const long error = o.Find("GCM> ERROR: Could not get access to protocol definition");
    ASSERT_GE(error, 0);
    // The reason must sit on the line directly after the generic access error.
    EXPECT_EQ(o.Find("GCM> ERROR: " + c.reason), error + 1);
    ExpectClosedWith(o, kTerminal);
  }
}

TEST_F(GcmPlugin, ACancelAtEachDialogEndsTheRun) {
  // An empty optional queues a cancel for that dialog.
  const std::optional<long long> no;
  struct Case {
    const char* what;
    std::string ini;
    std::function<void()> script;
  } cases[] = {
      {"VOI menu", "", [&] { Int(no); }},
      {"interval method", "", [&] { Int(1), Int(0), Int(no); }},
      {"first condition name", "", [&] { Int(1), Int(0), Int(1), Text(std::nullopt); }},
      {"first volume", "",
       [&] { Int(1), Int(0), Int(1), Text("A"), OpenFile("run1.vtc"), Int(no); }},
      {"last volume", "",
       [&] { Int(1), Int(0), Int(1), Text("A"), OpenFile("run1.vtc"), Int(5), Int(no); }},
      {"later condition name", "",
       [&] {
         Int(1), Int(0), Int(1), Text("A"), VtcWithInterval("run1.vtc", 1, 40);
         OpenFile(std::nullopt), Text(std::nullopt);
       }},
      {"result prefix", "",
       [&] {
         Int(1), Int(0), Int(1), Text("A"), VtcWithInterval("run1.vtc", 1, 40);
         OpenFile(std::nullopt), Text(""), SaveFile(std::nullopt);
       }},
      {"protocol file", "",
       [&] { Int(1), Int(0), Int(2), Text("A"), OpenFile("run1.vtc"), OpenFile(std::nullopt); }},
      {"protocol condition", "",
       [&] {
         Int(1), Int(0), Int(2), Text("A"), OpenFile("run1.vtc"), OpenFile("p.prt"), Int(no);
       }},
      {"target VTC", "NumSurrogateSimulations= 20\nSeparateSourceTargetVTCs= 1\n",
       [&] { Int(1), Int(0), Int(1), Text("A"), OpenFile("run1.vtc"), OpenFile(std::nullopt); }},
  };
  // p.prt is only reached by the "protocol condition" case, whose PRT menu is the one cancelled.
  zr::synth::WritePrt(dir / "p.prt", PrtTime::Volumes, "p", {{"On", {{1, 10}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetHost();
    // Every case rewrites the ini, so the separate-VTC setting does not carry into the next case.
    WriteIni(c.ini.empty() ? "NumSurrogateSimulations= 20\n" : c.ini);
    Open();
    c.script();
    const Outcome o = Run();
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(o.errors.empty()) << o.errors.front();
    EXPECT_TRUE(o.boxes.empty());
    ExpectClosedWith(o, kCanceled);
    // Every cancel comes before computing, so no box and no busy indicator appear.
    EXPECT_EQ(o.counters.busyShown, 0);
  }
}

TEST_F(GcmPlugin, SeparateSourceAndTargetVtcs) {
  WriteIni("NumSurrogateSimulations= 20\nSeparateSourceTargetVTCs= 1\n");
  SmallVtc fine;
  fine.dims[0] = fine.dims[1] = 9;
  fine.dims[2] = 6;
  fine.resolution = 2;
  WriteSmallVtc(dir / "fine.vtc", fine);
  const std::string source =
      "Add a SOURCE VTC (reference) for condition: A (cancel to stop adding)";
  const std::string target =
      "Add a TARGET VTC (voxels) for condition: A (mandatory, cancel only to exit)";
  Open();
  Int(1), Int(0), Int(1);
  Text("A");
  // Cancelling the first source before any pair is taken is refused, and the source dialog is
  // asked again.
  OpenFile(std::nullopt, "SOURCE");  // no pair yet
  OpenFile("run1.vtc", "SOURCE");
  OpenFile("run2.vtc", "TARGET");
  Int(1, "<b>first</b>"), Int(40, "<b>last</b>");
  OpenFile("run1.vtc", "SOURCE");
  // The same source and target again is refused as a duplicate pair.
  OpenFile("run2.vtc", "TARGET");  // the same pair
  OpenFile("run1.vtc", "SOURCE");
  // A target of another resolution is refused with the dimension box.
  OpenFile("fine.vtc", "TARGET");  // another resolution
  // Cancelling a source once a pair exists ends the condition.
  OpenFile(std::nullopt, "SOURCE");
  Text("");
  SaveFile("pair");
  const Outcome o = Run();
  EXPECT_TRUE(o.result);
  EXPECT_TRUE(o.errors.empty()) << o.errors.front();
  const std::string src = dir / "run1.vtc", trg = dir / "run2.vtc";
  EXPECT_EQ(o.Asked(),
            (Lines{kVoiMenu, kVoiMenu, kMethodMenu, kConditionPrompt, source, source, target,
                   FirstPrompt(src), LastPrompt(src), source, target, source, target, source,
                   kConditionPrompt, "Choose path and name-prefix for results:"}));
  EXPECT_EQ(o.boxes,
            (Lines{kInvalid + "You have select at least one VTC-Pair (source and target) and an "
                              "interval within those VTCs. Try again after closing this dialog",
                   kInvalid + "You have already selected that source-target VTC-pair for this "
                              "condition. Try again after closing this messagebox.",
                   kInvalid + "Either could not open (one of) the (source or target) vtcs or (one "
                              "of) the selected vtc is not of the same dimensions as previously "
                              "selected ones. Resolution (3mm, 2mm, or 1mm) and reference space "
                              "(un-transformed, ACPC, or TAL) must be the same for all VTCs."}));
  // A pair is echoed as one log entry with the source and target lines joined.
  EXPECT_TRUE(o.Logged("GCM> \tsrc: " + src + "\nGCM> \ttrg: " + trg));
  EXPECT_TRUE(fs::is_regular_file(dir / "pair_Seed.gcm"));
}

TEST_F(GcmPlugin, TheParameterFile) {
  const std::string dismiss =
      "GCM> WARNING: Dismissing .ini-file: it was invalid or could not be found";
  const std::string defaults =
      "GCM> WARNING: Using default global parameters, see written .log files\nGCM> ";
  struct Case {
    const char* what;
    std::optional<std::string> ini;
    Lines warnings;  // right after the banner
    std::vector<std::string> logHas;
  } cases[] = {
      {"valid",
       "AutoRegressionOrder= 2\nNumSurrogateSimulations= 30\nMapScaleFactor= 10\n",
       {},
       {"AutoRegressionOrder= 2\n", "NumSurrogateSimulations= 30\n", "MapScaleFactor= 10\n"}},
      {"an invalid line after valid ones",
       "AutoRegressionOrder= 3\nNumSurrogateSimulations= 30\nMapScaleFactor= 10\nBogus= 1\n",
       {"GCM> WARNING: Unknown entry in GCMPlugin.ini: 'Bogus='", dismiss, defaults},
       {"AutoRegressionOrder= 1\n", "NumSurrogateSimulations= 1000\n", "MapScaleFactor= 100\n"}},
      {"none",
       std::nullopt,
       {"GCM> WARNING: Could not find or open " + plugins + "/GCMPlugin.ini",
        "GCM> WARNING: " + plugins + "/GCMPlugin.ini: no such file", dismiss, defaults},
       {"AutoRegressionOrder= 1\n", "NumSurrogateSimulations= 1000\n"}},
      // A folder opens as a stream that reads nothing: it is not taken for an empty file.
      {"a folder of that name",
       "(folder)",
       {"GCM> WARNING: Could not find or open " + plugins + "/GCMPlugin.ini",
        "GCM> WARNING: " + plugins + "/GCMPlugin.ini: a folder, not a file", dismiss, defaults},
       {"AutoRegressionOrder= 1\n", "NumSurrogateSimulations= 1000\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetHost();
    // remove_all clears either a file or the folder left by the previous case.
    fs::remove_all(plugins + "/GCMPlugin.ini");
    // The "(folder)" text marks the case that puts a directory where the ini would be.
    if (c.ini == "(folder)")
      fs::create_directories(plugins + "/GCMPlugin.ini");
    else if (c.ini)
      WriteIni(*c.ini);
    else
      RemoveIni();
    Open();
    Int(1), Int(0), Int(1), Text("A");
    VtcWithInterval("run1.vtc", 1, 40);
    OpenFile(std::nullopt), Text(""), SaveFile("ini");
    const Outcome o = Run();
    EXPECT_TRUE(o.result);
    ExpectLinesAt(o, long(kBanner.size()), c.warnings);
    // Right after the warnings comes the first line of the run itself.
    EXPECT_EQ(o.log[kBanner.size() + c.warnings.size()],
              "GCM> Running. Waiting for user selections...\nGCM> ");
    // The parameters in force are written to the per-VOI log, which is where the defaults are
    // checked.
    const std::string log = zrtest::ReadFileText(dir / "ini_Seed.log");
    for (const std::string& text : c.logHas) EXPECT_NE(log.find(text), std::string::npos) << text;
  }
}

TEST_F(GcmPlugin, EngineFailuresShowTheCollectedTexts) {
  fs::create_directories(dir / "taken");
  struct Case {
    const char* what;
    std::string ini;
    int last;  // volume
    std::string prefix;
    std::string text;  // in the collected texts
    std::string closing;
  } cases[] = {
      {"an interval beyond the VTC", "NumSurrogateSimulations= 20\n", 1000, "res",
       "An interval (1, 1000) for vtc '" + (dir / "run1.vtc") + "'",
       "GCM> An invalid input parameter-set caused computation to terminate.\nGCM> Try again "
       "with a different parameter-set. Exiting..."},
      {"a result file that cannot be written", "NumSurrogateSimulations= 20\n", 40,
       "no/such/folder/res", "Could not write the GCM map file", kTerminal},
      {"a parameter-file text shown again", "MapScaleFactor= 5000\n", 1000, "res",
       "Invalid value for 'MapScaleFactor=' in GCMPlugin.ini: 5000",
       "GCM> An invalid input parameter-set caused computation to terminate.\nGCM> Try again "
       "with a different parameter-set. Exiting..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetHost();
    WriteIni(c.ini);
    Open();
    Int(1), Int(0), Int(1), Text("A");
    VtcWithInterval("run1.vtc", 1, c.last);
    OpenFile(std::nullopt), Text(""), SaveFile(c.prefix);
    const Outcome o = Run();
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(o.errors.empty()) << o.errors.front();
    ASSERT_GE(o.log.size(), 6u);
    const std::size_t n = o.log.size();
    // A failed computation ends with "GCM> ", the collected texts on one line, the outcome line
    // and kClosing, so the texts sit fifth from the end.
    EXPECT_EQ(o.log[n - 6], "GCM> ");
    EXPECT_EQ(o.log[n - 5].rfind("GCM> ", 0), 0u);
    EXPECT_NE(o.log[n - 5].find(c.text), std::string::npos) << o.log[n - 5];
    ExpectClosedWith(o, c.closing);
    // These failures happen inside the computation, so the busy indicator is shown and stopped
    // once.
    EXPECT_EQ(o.counters.busyShown, 1);
    EXPECT_EQ(o.counters.busyStopped, 1);
  }
}

// An earlier map and log under the chosen prefix in a full or read-only folder: the run fails
// naming the map and leaves both as they were, with nothing beside them; with room the new map
// and log take their names.
TEST_F(GcmPlugin, AnEarlierMapStaysUntilTheNewOneIsSaved) {
  const struct {
    const char* what;
    int leave;  // bytes left free, or -1 for a read-only folder
    bool saved;
  } cases[] = {
      {"full folder", 0, false},
      {"read-only folder", -1, false},
      {"room for the new map", 64 * 1024, true},
  };
  const std::string earlierMap = "an earlier, smaller map", earlierLog = "its log\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A 128 KiB folder whose free space can be limited; the test is skipped where none can be
    // made.
    zrtest::LimitedFolder disk(128 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string map = disk / "res_Seed.gcm", log = disk / "res_Seed.log";
    zrtest::WriteFileText(map, earlierMap);
    zrtest::WriteFileText(log, earlierLog);
    // 0 leaves no free bytes, -1 makes the folder read-only, and 64 KiB leaves room for the new
    // files.
    disk.LeaveFree(c.leave);
    ResetHost();
    Open();
    Int(1), Int(0), Int(1), Text("A");
    VtcWithInterval("run1.vtc", 1, 40);
    OpenFile(std::nullopt), Text(""), SaveFile(disk / "res");
    const Outcome o = Run();
    EXPECT_EQ(o.result, c.saved);
    EXPECT_TRUE(o.errors.empty()) << o.errors.front();
    // Failed and successful runs alike must leave no other file beside the two results.
    EXPECT_EQ(disk.Names(), (std::set<std::string>{"res_Seed.gcm", "res_Seed.log"}));
    if (c.saved) {
      EXPECT_NE(zrtest::TextOrMissing(map), earlierMap);
      // A new log starts with the plug-in's header line, so it cannot be the earlier text.
      EXPECT_EQ(zrtest::TextOrMissing(log).rfind("Created by GCM-plugin version ", 0), 0u);
      continue;
    }
    ASSERT_GE(o.log.size(), 5u);
    // The map error is the fifth entry from the end, right before the terminal line and kClosing.
    EXPECT_EQ(o.log[o.log.size() - 5], "GCM> Could not write the GCM map file '" + map + "'");
    ExpectClosedWith(o, kTerminal);
    EXPECT_EQ(zrtest::TextOrMissing(map), earlierMap);
    EXPECT_EQ(zrtest::TextOrMissing(log), earlierLog);
  }
}

// Talairach (a, b, c) is VMR (128 - b, 128 - c, 128 - a): (65, 68, 68) is the grid voxel at
// VMR (60, 60, 63); read as VMR coordinates it lies beyond the box's z end (66).
TEST_F(GcmPlugin, ReferenceSpacesFromThreeOnHoldTalairachCoordinates) {
  // With space 2 the VOI lies outside the grid, so the run fails and writes no map. With spaces 3
  // and 4 its coordinates map onto a grid voxel and the map is written.
  for (auto [space, found] : {std::pair{2, false}, std::pair{3, true}, std::pair{4, true}}) {
    SCOPED_TRACE(space);
    zrsim::VOISet set;
    set.referenceSpace = space;
    set.vois = {{"Tal", {65, 68, 68}}};
    // The VOI file is rewritten before ResetHost and Open, so Open loads this case's reference
    // space.
    ASSERT_TRUE(zrsim::writeVOISet(dir / "rois.zrc", set));
    ResetHost();
    Open();
    Int(1), Int(0), Int(1), Text("A");
    VtcWithInterval("run1.vtc", 1, 40);
    OpenFile(std::nullopt), Text(""), SaveFile("tal" + std::to_string(space));
    const Outcome o = Run();
    EXPECT_TRUE(o.errors.empty()) << o.errors.front();
    EXPECT_EQ(o.result, found);
    EXPECT_EQ(fs::exists(dir / ("tal" + std::to_string(space) + "_Tal.gcm")), found);
  }
}

}  // namespace
