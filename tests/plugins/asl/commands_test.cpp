// The ASL volume module through the stand-in host: the reference-VMR check on every call, the
// file dialogs, the document listing with the names it sets, and the settings commands.

#include "asl_module_fixture.h"
#include "zrtest/limited_folder.h"

namespace {
using namespace asl_test;

// Every command the tests send, with the empty string last so that a call whose Command is empty
// must also meet the reference-VMR check before anything else.
const char* const kAllCommands[] = {"LoadASL",
                                    "LoadCAL",
                                    "LoadIATRF",
                                    "LoadFATRF",
                                    "LoadACPCTRF",
                                    "LoadTAL",
                                    "LoadMSK",
                                    "SetDefaultFiles",
                                    "ExportSettingsToFile",
                                    "ImportSettingsFromFile",
                                    "FinalizeVTCs",
                                    "FinalizeVMPs",
                                    "Compute",
                                    ""};

// Three workspaces times the fourteen entries of kAllCommands give 42 runs. Each must stop at the
// VMR check with result true, one message box, the start lines plus two blank lines and the exit
// line, no dialog and no string parameter set.
TEST_F(AslCommands, EveryCommandNeedsExactlyOneReferenceVMR) {
  const std::string noVMR =
      "This plugin requires a VMR.\nPlease load a VMR or run the ASL plugin for slice (FMR) data.";
  const std::string manyVMRs =
      "There are multiple VMR documents currently open in Talvoro.\nThis plugin requires one "
      "reference VMR.\nTo avoid conflicts please close all other VMR documents and re-run this "
      "plugin.";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> documents;  // type, name
    // box is the one message-box text expected; line is the last log line.
    std::string box, line;
  } cases[] = {
      {"an empty workspace",
       {},
       noVMR,
       "// ASL Plugin> No VMR currently loaded. Exiting ASL (volume) plugin."},
      {"data without a VMR",
       {{"FMR", "run1.fmr"}, {"DMR", "run1.dmr"}},
       noVMR,
       "// ASL Plugin> No VMR currently loaded. Exiting ASL (volume) plugin."},
      {"two VMRs",
       {{"VMR", "a.vmr"}, {"FMR", "run1.fmr"}, {"VMR", "b.vmr"}},
       manyVMRs,
       "// ASL Plugin> More than one VMR currently loaded. Exiting ASL (volume) plugin."},
  };
  for (const auto& c : cases) {
    for (const char* command : kAllCommands) {
      SCOPED_TRACE(testing::Message() << c.name << ", \"" << command << "\"");
      // Reset on every pass clears the documents and parameters of the previous run, so each case
      // starts with only its own documents.
      Reset();
      for (const auto& [type, name] : c.documents)
        ASSERT_GE(type == "VMR" ? OpenVMR(name) : zrsim::addDocument(type, name), 0);
      const Outcome out = Run(command);
      EXPECT_TRUE(out.result);
      EXPECT_EQ(out.boxes, Lines{c.box});
      // The exit line follows two single-space lines, with no document listing in between.
      EXPECT_EQ(out.log, Join(kStart, {" ", " ", c.line}));
      EXPECT_TRUE(out.dialogs.empty());
      EXPECT_EQ(out.counters.logTabShown, 1);
      // The refusal comes before the busy indicator, which commands that pass the check show once
      // (as SetDefaultFiles below expects).
      EXPECT_EQ(out.counters.busyShown, 0);
      EXPECT_TRUE(out.SetStrings().empty());
      // gtest evaluates the streamed message only when the expectation fails, so front() is
      // reached only when errors holds at least one entry.
      EXPECT_TRUE(out.errors.empty()) << out.errors.front();
    }
  }
}

// A host version below 2.6.0 is refused ahead of the VMR check and ahead of any log line: unlike
// the VMR refusal, result is false and the log stays empty.
TEST_F(AslCommands, AnOldHostIsRefusedBeforeAnything) {
  OpenVMR("anatomy.vmr");
  zrsim::setVersion(2, 5, 9);
  // No answers are queued, and the expectations below show that none are asked for.
  const Outcome out = Run("LoadASL", {});
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.boxes,
            Lines{"Can not execute this plugin - TalvoroZR version 2.6.0 or higher required."});
  EXPECT_TRUE(out.log.empty());
  EXPECT_TRUE(out.dialogs.empty());
}

// Seven commands, each once with an answer and once cancelled: every run opens exactly one
// open-file dialog and, on success, stores only the file part of the answer.
TEST_F(AslCommands, FileDialogsSetTheFilePartOfTheChosenPath) {
  // Only the folder is made; the chosen files themselves never exist, so these commands are
  // expected to record names without opening the files.
  fs::create_directories(dir_.path() / "sub");
  const struct {
    const char* command;
    const char* caption;
    const char* filter;
    const char* parameter;
    std::string chosen;  // relative to the working folder
    // selected is the extra line logged after the full path on success, null where only the path
    // is logged; notSelected is the single line logged on cancel.
    const char* selected;
    const char* notSelected;
  } cases[] = {
      {"LoadASL", "Please select the file with ASL time-series data:", "*.fmr", "ASLFileName",
       "sub/run1.fmr", nullptr, "// ASL Plugin> ASL data file not selected correctly."},
      {"LoadCAL", "Please select the file with CALIBRATION time-series data:", "*.fmr",
       "CALFileName", "cal.fmr", nullptr,
       "// ASL Plugin> ASL CALIBRATION data file not selected correctly."},
      {"LoadIATRF", "Please select a TRF file with initial alignment data:", "*.trf",
       "IATRFFileName", "sub/ia.trf", "// ASL Plugin> TRF data file selected correctly.",
       "// ASL Plugin> TRF data file not selected correctly."},
      {"LoadFATRF", "Please select a TRF file with final alignment data:", "*.trf", "FATRFFileName",
       "sub/fa.trf", "// ASL Plugin> TRF data file selected correctly.",
       "// ASL Plugin> TRF data file not selected correctly."},
      {"LoadACPCTRF", "Please select a TRF file with ACPC transformation data:", "*.trf",
       "ACPCTRFFileName", "anat_ACPC.trf", "// ASL Plugin> TRF data file selected correctly.",
       "// ASL Plugin> TRF data file not selected correctly."},
      {"LoadTAL", "Please select a TAL file with talairach point data:", "*.tal", "TALFileName",
       "sub/anat.tal", "// ASL Plugin> TAL data file selected correctly.",
       "// ASL Plugin> TAL data file not selected correctly."},
      {"LoadMSK", "Please select a 3D volume mask file:", "*.msk", "MSKFileName",
       "sub/brain mask.msk", "// ASL Plugin> MSK data file selected correctly.",
       "// ASL Plugin> MSK file not selected correctly."},
  };
  for (const auto& c : cases) {
    for (const bool chosen : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.command << (chosen ? " chosen" : " cancelled"));
      // A fresh host and VMR for each pass, so the parameter set by a chosen run cannot show up in
      // the cancelled one.
      Reset();
      OpenVMR("anatomy.vmr");
      // One answer per run; nullopt queues a cancel for the dialog.
      const Outcome out = Run(c.command, {chosen ? std::optional(c.chosen) : std::nullopt});
      ASSERT_EQ(out.dialogs.size(), 1u);
      EXPECT_EQ(out.dialogs[0].call, "zrGetOpenFileName");
      // The dialog receives the caption, an empty second text and the filter.
      EXPECT_EQ(out.dialogs[0].texts, (Lines{c.caption, "", c.filter}));
      EXPECT_EQ(out.result, chosen);
      // The first logged line is the absolute, normalised path: "sub/run1.fmr" becomes the working
      // folder joined with sub/run1.fmr, "cal.fmr" the working folder joined with cal.fmr.
      const std::string full = (dir_.path() / c.chosen).lexically_normal().string();
      Lines after = chosen ? Lines{full} : Lines{c.notSelected};
      if (chosen && c.selected) after.push_back(c.selected);
      EXPECT_EQ(out.log, Join(kStart, after));
      const auto set = out.SetStrings();
      if (chosen) {
        // Only the file part is stored, spaces kept: "sub/brain mask.msk" sets MSKFileName to
        // "brain mask.msk". at() throws if the parameter was never set, which fails the case.
        EXPECT_EQ(set.at(c.parameter), fs::path(c.chosen).filename().string());
      } else {
        // A cancelled dialog sets no string parameter at all.
        EXPECT_TRUE(set.empty());
      }
      // No listing for a file dialog.
      EXPECT_EQ(out.counters.busyShown, 0);
      EXPECT_TRUE(out.boxes.empty());
      EXPECT_TRUE(out.errors.empty()) << out.errors.front();
    }
  }
}

// LoadASL stores the chosen file name and four output names built from it; the whole map is
// compared, so no other string parameter may be set.
TEST_F(AslCommands, LoadASLDerivesTheOutputNames) {
  fs::create_directories(dir_.path() / "sub");
  const struct {
    std::string chosen;
    std::map<std::string, std::string> names;
  } cases[] = {
      {"sub/run1.fmr",
       {{"ASLFileName", "run1.fmr"},
        {"T2sFileName", "run1_T2s.vtc"},
        {"dMFileName", "run1_dM.vtc"},
        {"rCBFFileName", "run1_rCBF.vmp"},
        {"aCBFFileName", "run1_aCBF.vmp"}}},
      // The last four characters go, whatever they are; a shorter name is kept whole.
      {"sub/asl.data.fm",
       {{"ASLFileName", "asl.data.fm"},
        {"T2sFileName", "asl.dat_T2s.vtc"},
        {"dMFileName", "asl.dat_dM.vtc"},
        {"rCBFFileName", "asl.dat_rCBF.vmp"},
        {"aCBFFileName", "asl.dat_aCBF.vmp"}}},
      {"abc",
       {{"ASLFileName", "abc"},
        {"T2sFileName", "abc_T2s.vtc"},
        {"dMFileName", "abc_dM.vtc"},
        {"rCBFFileName", "abc_rCBF.vmp"},
        {"aCBFFileName", "abc_aCBF.vmp"}}},
  };
  // For "run1.fmr" the stem is "run1"; for "asl.data.fm" (11 characters) the last four, "a.fm", go
  // and leave "asl.dat", to which "_T2s.vtc" and the other suffixes are added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    Reset();
    OpenVMR("anatomy.vmr");
    const Outcome out = Run("LoadASL", {c.chosen});
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.SetStrings(), c.names);
  }
}

// The working folder is not emptied between passes, so the order matters: the pass without
// ASL.settings runs first, and the file written in the second pass stays. other.settings lies
// there in both passes to show that only ASL.settings is read.
TEST_F(AslCommands, SetDefaultFilesNamesTheVMRAndReadsTheSettingsOfTheWorkingFolder) {
  fs::create_directories(dir_.path() / "anat");
  zrtest::WriteFileText(dir_ / "other.settings", "not read\n");
  for (const bool withSettings : {false, true}) {
    SCOPED_TRACE(withSettings ? "with ASL.settings" : "without ASL.settings");
    Reset();
    if (withSettings) WriteCaslSettings(dir_ / "ASL.settings");
    ASSERT_GE(zrsim::addDocument("DMR", "run1.dmr"), 0);
    // The VMR lies under anat/ and has a space in its name; VMRFileName receives just "subject
    // 1.vmr".
    ASSERT_GE(OpenVMR("anat/subject 1.vmr"), 0);
    const Outcome out = Run("SetDefaultFiles");
    EXPECT_TRUE(out.result);
    // The DMR is listed with code 2 and an empty name, the VMR with code 3 and its file name.
    const Lines listing = Listing({{2, "DMR", ""}, {3, "VMR", "subject 1.vmr"}});
    EXPECT_EQ(out.log, Join(Join(kStart, listing), withSettings ? kCaslLog : kDefaultsLog));
    // The settings land in float and int parameters, not string ones, so VMRFileName is the only
    // string set.
    EXPECT_EQ(out.SetStrings(),
              (std::map<std::string, std::string>{{"VMRFileName", "subject 1.vmr"}}));
    // With the CASL file, TR, TI2 and TagEff take its TR 3000, tag delay 900 and alpha 0.85, and
    // CASL becomes 1; without it the defaults 2500, 1400 and 0.95 apply and CASL is 0.
    EXPECT_EQ(zrsim::floatParameter("TR"), withSettings ? 3000.0f : 2500.0f);
    EXPECT_EQ(zrsim::floatParameter("TI2"), withSettings ? 900.0f : 1400.0f);
    EXPECT_EQ(zrsim::floatParameter("TagEff"), withSettings ? 0.85f : 0.95f);
    EXPECT_EQ(zrsim::intParameter("CASL"), withSettings ? 1 : 0);
    // The busy indicator is shown and stopped exactly once each.
    EXPECT_EQ(out.counters.busyShown, 1);
    EXPECT_EQ(out.counters.busyStopped, 1);
    EXPECT_TRUE(out.dialogs.empty());
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

// The settings the script holds for an export.
void SetScriptSettings() {
  // The only string set is the ASL data file name; it reappears in the export as the calibration
  // file line.
  zrsim::setStringParameter("ASLFileName", "run1.fmr");
  // The map iterates in key order, but the export writes its lines in its own fixed order, so the
  // order of setting does not matter. 0.949999988f is the float nearest 0.95, and the export
  // prints it as 0.95.
  for (const auto& [name, value] : std::map<std::string, float>{{"TR", 2500},
                                                                {"TE", 13},
                                                                {"TI1", 700},
                                                                {"TI2", 1400},
                                                                {"alpha", 0.949999988f},
                                                                {"lambda_gm", 0.98f},
                                                                {"T2s_gm", 44.2f},
                                                                {"T1_gm", 1249},
                                                                {"T1A", 1664}})
    zrsim::setFloatParameter(name, value);
  // PASL on and CASL off make the export write "Sequence Type  : PASL" followed by TI1 and TI2,
  // where the CASL file instead carries tag width and tag delay.
  zrsim::setIntParameter("PASL", 1);
  zrsim::setIntParameter("CASL", 0);
}

// The export text after its first blank line; the line before it holds the local time of writing,
// so tests compare only what follows "\n\n". lambda_wm and T2s_wm are never set by
// SetScriptSettings, yet appear here as 0.84 and 44.7.
const char* const kExported =
    "ASL Calibration File  : run1.fmr\nTR  : 2500\nTE  : 13\nSequence Type  : PASL\nTI1  : 700\n"
    "TI2  : 1400\nalpha=0.95\nlambda_gm=0.98\nlambda_wm=0.84\nT2s_gm=44.2 ms\nT2s_wm=44.7 ms\n"
    "T1_gm=1249 ms\nT1A=1664 ms\n";

// The export writes into the working folder under the file part of the answer, whatever folder the
// dialog pointed to: "elsewhere/mine.settings" becomes mine.settings in the working folder.
TEST_F(AslCommands, ExportWritesToTheWorkingFolderOrSaysWhyNot) {
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directories(dir_.path() / "taken.settings");  // a folder: cannot be written
  const Lines listing = Listing({{3, "VMR", "anatomy.vmr"}});
  const struct {
    const char* name;
    std::optional<std::string> chosen;
    std::string settingsName;
    Lines log;
  } cases[] = {
      {"cancelled",
       std::nullopt,
       "",
       {"// ASLPLugin> Current settings not saved. Exiting plugin."}},
      {"to another folder",
       "elsewhere/mine.settings",
       "mine.settings",
       {"// ASLPLugin> Current settings saved to file ..."}},
      {"unwritable",
       "elsewhere/taken.settings",
       "taken.settings",
       {"// ASLPLugin> Current settings could not be written to file taken.settings.",
        "// ASLPLugin> taken.settings: Is a directory."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    OpenVMR("anatomy.vmr");
    SetScriptSettings();
    // The answers go to the save dialog, which is the one the export opens.
    const Outcome out = Run("ExportSettingsToFile", {c.chosen}, "zrGetSaveFileName");
    EXPECT_TRUE(out.result);
    ASSERT_EQ(out.dialogs.size(), 1u);
    // The caption, the offered default name ASL.settings, and the all-files filter.
    EXPECT_EQ(out.dialogs[0].texts,
              (Lines{"Please choose a name for the ASL settings file:", "ASL.settings", "*.*"}));
    EXPECT_EQ(out.log, Join(Join(kStart, listing), c.log));
    // SettingsFileName is set on every path, to the empty string on cancel; at() would throw if it
    // were missing.
    EXPECT_EQ(out.SetStrings().at("SettingsFileName"), c.settingsName);
    // A failed write still stops the busy indicator once.
    EXPECT_EQ(out.counters.busyStopped, 1);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
  // After the three cases the working folder holds the folder elsewhere, the written mine.settings
  // and the taken.settings folder, and nothing from the cancelled run.
  EXPECT_EQ(dir_.Files(), (std::set<std::string>{"elsewhere", "mine.settings", "taken.settings"}));
  const std::string text = zrtest::ReadFileText(dir_ / "mine.settings");
  // The first "\n\n" ends the time line and the blank line after it; what follows must equal
  // kExported byte for byte.
  const size_t line3 = text.find("\n\n");
  ASSERT_NE(line3, std::string::npos);
  EXPECT_EQ(text.substr(line3 + 2), kExported);
}

// In a working folder that is full or may not be written, the export says which file and why,
// and a settings file of an earlier export stays as it was; a full folder takes settings that
// fit in the room of the file before, as a plain write.
TEST_F(AslCommands, ExportToAFullOrReadOnlyFolderKeepsTheFileBefore) {
  // The earlier file's text, shorter than a new export, checked byte for byte where it must stay.
  const std::string before = "Local time and date of calculation: earlier\n\nTR  : 2750\n";
  const struct {
    const char* name;
    int leave;  // bytes left free, or -1 for a read-only folder
    const char* reason;  // null: written
    bool stood;  // a settings file of that name stood there
  } cases[] = {
      {"a full folder", 0, "No space left on device", false},
      {"a full folder, a file before that holds room for the new one", 0, nullptr, true},
      {"a read-only folder, a file before", -1, "Read-only file system", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A 64 KiB folder with limited room; where it cannot be set up, GTEST_SKIP skips this case and
    // every remaining one.
    zrtest::LimitedFolder disk(64 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    // The earlier file is written before the free room is taken, so it already holds its space
    // when the folder fills.
    if (c.stood) zrtest::WriteFileText(disk / "mine.settings", before);
    // leave 0 leaves no free bytes; -1 makes the folder read-only.
    disk.LeaveFree(c.leave);
    Reset();
    OpenVMR("anatomy.vmr");
    SetScriptSettings();
    // The export goes to the process's current directory, so the run happens with the limited
    // folder current while the host's workdir stays the test folder; the directory is restored
    // right after, so the next case and TearDown start from the test folder.
    fs::current_path(disk.path());
    const Outcome out =
        Run("ExportSettingsToFile", {"elsewhere/mine.settings"}, "zrGetSaveFileName");
    fs::current_path(dir_.path());
    EXPECT_TRUE(out.result);
    // At least two lines, so that the slice of the last two below stays inside the log.
    ASSERT_GE(out.log.size(), 2u);
    if (!c.reason) {
      EXPECT_EQ(out.log.back(), "// ASLPLugin> Current settings saved to file ...");
      EXPECT_EQ(disk.Names(), std::set<std::string>{"mine.settings"});
      const std::string text = zrtest::ReadFileText(disk / "mine.settings");
      EXPECT_EQ(text.substr(std::min(text.size(), text.find("\n\n") + 2)), kExported);
      // A successful write needs none of the failure checks below.
      continue;
    }
    // The failure names the file, then the system's reason.
    EXPECT_EQ(Lines(out.log.end() - 2, out.log.end()),
              (Lines{"// ASLPLugin> Current settings could not be written to file mine.settings.",
                     std::string("// ASLPLugin> mine.settings: ") + c.reason + "."}));
    // A file of an earlier export keeps its exact bytes; without one the folder stays empty, so no
    // partial file remains.
    if (c.stood) {
      EXPECT_EQ(disk.Names(), std::set<std::string>{"mine.settings"});
      EXPECT_EQ(zrtest::ReadFileText(disk / "mine.settings"), before);
    } else {
      EXPECT_TRUE(disk.Names().empty());
    }
  }
}

// The import logs the chosen path, then reads a file of that name in the working folder rather
// than at the chosen path.
TEST_F(AslCommands, ImportReadsTheChosenNameFromTheWorkingFolder) {
  fs::create_directories(dir_.path() / "sub");
  // The same name in a sub-folder and in the working folder: the working folder's is read.
  zrtest::WriteFileText(dir_ / "sub/chosen.settings", "TR  : 1\n");
  zrtest::WriteFileText(dir_ / "chosen.settings",
                        "Local time and date of calculation: x\n\nASL Calibration File  : a b\n"
                        "TR  : 2750\nTE  : 10\nSequence Type  : PASL\nTI1  : 600\nTI2  : 1500\n"
                        "alpha=0.8\nlambda_gm=0.95\nlambda_wm=0.84\nT2s_gm=45 ms\nT2s_wm=44.7 ms\n"
                        "T1_gm=1100 ms\nT1A=1650 ms\n");
  const Lines listing = Listing({{3, "VMR", "anatomy.vmr"}});
  // The log shows the path as chosen, in the sub-folder, even though the working folder's file is
  // the one read.
  const std::string chosenPath = (dir_.path() / "sub/chosen.settings").string();
  // The file's "ASL Calibration File" line is left out of the log, as it is in kCaslLog; every
  // other line of the file is echoed.
  const struct {
    const char* name;
    std::optional<std::string> chosen;
    std::string settingsName;
    Lines log;
    // Expected TR, TI1 and TagEff after the run; the cancelled case gets the defaults 2500, 700
    // and 0.95.
    float tr, ti1, tagEff;
  } cases[] = {
      {"chosen",
       "sub/chosen.settings",
       "chosen.settings",
       {chosenPath,
        "ASL Plugin> Settings file found. Using default settings from last calculations ...",
        "Local time and date of calculation: x", "TR  : 2750", "TE  : 10", "Sequence Type  : PASL",
        "TI1  : 600", "TI2  : 1500", "alpha=0.8", "lambda_gm=0.95", "lambda_wm=0.84",
        "T2s_gm=45 ms", "T2s_wm=44.7 ms", "T1_gm=1100 ms", "T1A=1650 ms"},
       2750,
       600,
       0.8f},
      {"cancelled: the defaults", std::nullopt, "",
       Join({"// ASL Plugin> ASL file with calibration settings not selected."}, kDefaultsLog),
       2500, 700, 0.95f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    OpenVMR("anatomy.vmr");
    const Outcome out = Run("ImportSettingsFromFile", {c.chosen});
    EXPECT_TRUE(out.result);
    ASSERT_EQ(out.dialogs.size(), 1u);
    EXPECT_EQ(out.dialogs[0].texts,
              (Lines{"Please select a file with ASL calibration settings:", "", "*.settings"}));
    EXPECT_EQ(out.log, Join(Join(kStart, listing), c.log));
    // Set to the file part on success and to the empty string on cancel.
    EXPECT_EQ(out.SetStrings().at("SettingsFileName"), c.settingsName);
    EXPECT_EQ(zrsim::floatParameter("TR"), c.tr);
    EXPECT_EQ(zrsim::floatParameter("TI1"), c.ti1);
    EXPECT_EQ(zrsim::floatParameter("TagEff"), c.tagEff);
    // PASL is 1 in both cases: from the file's sequence type, and likewise with the defaults.
    EXPECT_EQ(zrsim::intParameter("PASL"), 1);
    // The file's alpha goes to TagEff (0.8), never to a parameter named alpha.
    EXPECT_FALSE(zrsim::floatParameter("alpha").has_value());
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

// With a.dmr, anatomy.vmr and b.dmr open, each computation command selects the VMR named by
// VMRFileName before failing on missing inputs.
TEST_F(AslCommands, ComputationCommandsSelectTheNamedVMR) {
  const struct {
    const char* command;
    std::string vmrName;
    // Indices count from 0 in the order of adding: a.dmr 0, anatomy.vmr 1, b.dmr 2.
    int current;  // the document left current
    const char* line;
  } cases[] = {
      // The finalisations need the script's temporary VTCs, absent here.
      {"FinalizeVTCs", "anatomy.vmr", 1,
       "// ASL Plugin> VTC data file not created. Exiting plugin."},
      {"FinalizeVMPs", "anatomy.vmr", 1,
       "// ASL Plugin> VTC data file not created. Exiting plugin."},
      // The computation needs the ASL data name first.
      {"Compute", "anatomy.vmr", 1, "// ASL Plugin> ASL data file not loaded."},
      {"Compute", "other.vmr", 2,  // no match: the last document stays current
       "// ASL Plugin> ASL data file not loaded."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " " << c.vmrName);
    Reset();
    ASSERT_GE(zrsim::addDocument("DMR", "a.dmr"), 0);
    ASSERT_GE(OpenVMR("anatomy.vmr"), 0);
    ASSERT_GE(zrsim::addDocument("DMR", "b.dmr"), 0);
    // "other.vmr" matches none of the open documents.
    zrsim::setStringParameter("VMRFileName", c.vmrName);
    const Outcome out = Run(c.command);
    // Every case fails: the finalisations lack their temporary VTCs, and the computation lacks the
    // ASL data name.
    EXPECT_FALSE(out.result);
    EXPECT_EQ(
        out.log,
        Join(Join(kStart, Listing({{2, "DMR", ""}, {3, "VMR", "anatomy.vmr"}, {2, "DMR", ""}})),
             {c.line}));
    // A match makes the VMR current (1); with no match, b.dmr, the last added, stays current (2).
    EXPECT_EQ(zrsim::currentDocument(), c.current);
    // The busy indicator is stopped as often as it is shown, even on these failures.
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

}  // namespace

namespace {
using namespace asl_test;

// Both modules report their fixed texts through the named getters, without a host run.
TEST(AslModules, EntryPointTexts) {
  const std::string help =
      "<br>For more details, please check the <a href=\"ASLPluginHelp/ASLPluginHelp.html\"><b>ASL "
      "Plugin Online Help</b></a><br>";
  const struct {
    const zrsim::Module& module;
    const char* getter;
    std::string text;
  } cases[] = {
      {VolumeModule(), "getPluginName", "ASL Perfusion Volume Data Processing Plugin..."},
      {VolumeModule(), "getPluginDescription",
       "This plugin allows generating cerebral blood flow (CBF) weighted time-series and "
       "calculating relative and absolute CBF maps." +
           help},
      {VolumeModule(), "getGUIScript", "ASLVolumePlugin.js"},
      {SliceModule(), "getPluginName", "ASL Perfusion Slice Data Processing Plugin..."},
      {SliceModule(), "getPluginDescription",
       "This plugin allows calculating relative and absolute cerebral blood flow (CBF) maps from "
       "ASL slice data sets (FMR/STC)." +
           help},
      {SliceModule(), "getGUIScript", "ASLSlicePlugin.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.getter);
    // A null text is caught here first, since comparing a null char pointer with a std::string is
    // undefined.
    ASSERT_NE(c.module.text(c.getter), nullptr);
    EXPECT_EQ(c.module.text(c.getter), c.text);
  }
  // Both modules give an empty help file name and version 1.0.0.
  for (const zrsim::Module* module : {&VolumeModule(), &SliceModule()}) {
    EXPECT_EQ(std::string(module->text("getHelpFile")), "");
    EXPECT_EQ(std::string(module->text("getPluginVersion")), "1.0.0");
  }
}

}  // namespace
