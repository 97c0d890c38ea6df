// The channel-configuration update module through the stand-in host: the frame of every
// call, the load commands, the DAT import, the SFH writing and reading with the mesh check.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ccd_fixtures.h"
#include "zrtest/limited_folder.h"

namespace {
using namespace ccd_test;

// The first of the three dialog texts for the POS, CTC and PRT loads.
const char* const kSelectCaption = "Please select the file with channel configuration data set:";
// The cancel cases show that LoadCTC and LoadPRT also end with this SFH line when their dialog is
// cancelled.
const char* const kNoSfh = "// Druvel> Surface head point file incorrected or not selected.";
const char* const kNoCcd =
    "// Druvel> Channel configuration data file incorrected or not selected.";
// The closing line of a call that ran through; most expected command logs end with it.
const char* const kExiting = "// Druvel> Exiting plugin.";
const char* const kSaved =
    "The current table has been successfully saved to an SFH file.\nPlease register this SFH to "
    "a head meash and then re-load it before updating a CCD.";

// Takes a by value so the caller's lines stay untouched, and returns a followed by b.
Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A CCD as its bytes: the header naming its CTC and PRT, then the channel records.
zrtest::ByteWriter CcdBytes(const std::string& ctc, const std::string& prt, unsigned channels,
                            double rate = 250.0, std::uint32_t samples = 250) {
  zrtest::ByteWriter w;
  // Header: a zero byte, the CTC and PRT names at width 256, the channel count, the sampling rate,
  // a fixed 1000.0 and the sample count; only the rate and the samples vary between calls.
  w.U8(0).Text(ctc, 256).Text(prt, 256).U16(channels).F64(rate).F64(1000.0).U32(samples);
  // A second block of fixed values; only its second field follows the channel count.
  w.U16(1).U16(channels).F64(250.0).F64(1000.0).F64(0.0).F64(996.0).U32(250);
  w.U8(0).Zeros(8);
  // One record per channel: the name "Ch1", "Ch2" and so on at width 32, then 388 zero bytes.
  for (unsigned c = 0; c < channels; ++c) w.Text("Ch" + std::to_string(c + 1), 32).Zeros(388);
  return w;
}

// The table parameters of row k as the module sets them.
struct Row {
  // Every field is compared as the text the module set, so numbers carry six decimals, as in
  // "95.000000".
  std::string label, x, y, z, d, r, g, b;
};

// Checks the eight parameters CH<k>L, X, Y, Z, D, R, G and B; a parameter that was never set is
// nullopt and differs from every expected string, even "".
void ExpectRow(const Outcome& out, int k, const Row& row) {
  // Names the row, so that a failure among many ExpectRow calls points at it.
  SCOPED_TRACE("row " + std::to_string(k));
  const std::string ch = "CH" + std::to_string(k);
  EXPECT_EQ(out.Set(ch + "L"), row.label);
  EXPECT_EQ(out.Set(ch + "X"), row.x);
  EXPECT_EQ(out.Set(ch + "Y"), row.y);
  EXPECT_EQ(out.Set(ch + "Z"), row.z);
  EXPECT_EQ(out.Set(ch + "D"), row.d);
  EXPECT_EQ(out.Set(ch + "R"), row.r);
  EXPECT_EQ(out.Set(ch + "G"), row.g);
  EXPECT_EQ(out.Set(ch + "B"), row.b);
}

// --- The frame ---------------------------------------------------------------------------------

TEST(CcdUpdateFrame, HostVersionAndOpenVolumeAreCheckedOnEveryCall) {
  // Expected box when the host is older than 2.2.0.
  const std::string refusal =
      "Can not execute this plugin - TalvoroZR version 2.2.0 or higher required.";
  const std::string noVmr = "Could not get a VMR. Please load a VMR and re-start the analysis.";
  const Lines running = {
      " ", "// Druvel>  Running EEG/MEG plugin (channel configuration data update)..."};
  // Both refused versions leave an empty log, while a missing VMR comes after the two banner
  // lines, so the version check runs before anything is logged and the VMR check runs after the
  // banner.
  const struct {
    const char* name;
    Call call;
    Lines log, boxes;
  } cases[] = {
      {"2.1.9 refused", {.command = "LoadPOS", .version = {2, 1, 9}}, {}, {refusal}},
      {"1.9.9 refused", {.command = "LoadPOS", .version = {1, 9, 9}}, {}, {refusal}},
      {"no VMR open", {.command = "LoadPOS", .withVMR = false}, running, {noVmr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = RunCall(c.call);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.log, c.log);
    EXPECT_EQ(out.boxes, c.boxes);
    EXPECT_TRUE(out.dialogs.empty());
    // The log tab is shown once when something was logged, and not at all on the version refusals.
    EXPECT_EQ(out.counters.logTabShown, c.log.empty() ? 0 : 1);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }

  // The minimum itself is accepted.
  Outcome out =
      RunCall({.command = "LoadPOS", .openFiles = {"/data/run.pos"}, .version = {2, 2, 0}});
  // 2.2.0 itself is accepted and runs through the dispatch to the chosen path and the exit line.
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.log, Join(Head("LoadPOS"), {"/data/run.pos", kExiting}));
}

TEST(CcdUpdateFrame, AnUnknownCommandEndsWithFalse) {
  // Matching is exact and case-sensitive: an empty command, "loadsfh" and near-misses all reach
  // the default branch, whose line speaks of SFH.
  for (const char* command : {"", "loadsfh", "UpdateCCD2", "Run"}) {
    SCOPED_TRACE(std::string("\"") + command + "\"");
    Outcome out = RunCall({.command = command});
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.log, Join(Head(command), {"// Druvel> SFH file not selected. Exiting plugin."}));
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_TRUE(out.dialogs.empty());
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

// --- Choosing files ------------------------------------------------------------------------------

TEST(CcdUpdateLoad, EachLoadHandsTheChosenNameToTheScript) {
  const struct {
    const char* command;
    const char* filter;
    const char* parameter;
  } cases[] = {
      {"LoadPOS", "*.pos", "POSInputFileName"},
      {"LoadCTC", "*.ctc", "CTCInputFileName"},
      {"LoadPRT", "*.prt", "PRTInputFileName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // c.filter + 1 skips the '*', so "*.pos" gives "/data/run1.pos".
    const std::string path = std::string("/data/run1") + (c.filter + 1);
    Outcome out = RunCall({.command = c.command, .openFiles = {path}});
    EXPECT_TRUE(out.result);
    // A load only echoes the chosen path and exits; it checks nothing of the file's content here.
    EXPECT_EQ(out.CommandLog(), (Lines{path, kExiting}));
    EXPECT_EQ(out.Set(c.parameter), path);
    ASSERT_EQ(out.dialogs.size(), 1u);
    // The texts are the caption, the default name (empty for these loads) and the filter.
    EXPECT_EQ(out.dialogs[0].texts, (std::vector<std::string>{kSelectCaption, "", c.filter}));
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

TEST(CcdUpdateLoad, CancelledDialogsEndWithTheirLines) {
  // Every cancel ends with false except SaveTableToSFH, which logs only the plain exit line and
  // returns true.
  const struct {
    const char* command;
    const char* line;
    bool result;
  } cases[] = {
      {"LoadCCD", kNoCcd, false},
      {"LoadPOS", "// Druvel> Channel position file incorrected or not selected.", false},
      {"LoadSFH", kNoSfh, false},
      {"LoadCTC", kNoSfh, false},
      {"LoadPRT", kNoSfh, false},
      {"ImportFromDAT", "// Druvel> Incorrect file or file not selected.", false},
      {"SaveTableToSFH", kExiting, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Call call{.command = c.command};
    (std::string(c.command) == "SaveTableToSFH" ? call.saveFiles : call.openFiles) = {std::nullopt};
    Outcome out = RunCall(call);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.CommandLog(), Lines{c.line});
    EXPECT_TRUE(out.boxes.empty());
    // A cancel hands over no file name and no point count.
    EXPECT_FALSE(out.Set("CCDInputFileName") || out.Set("SFHInputFileName") ||
                 out.Set("CTCInputFileName") || out.Set("NrOfPoints"));
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

TEST(CcdUpdateLoad, LoadCCDHandsOverTheStoredNames) {
  zrtest::TempDir dir;
  const std::string ccd = dir / "run1.ccd";
  // Three channels and an empty PRT name.
  CcdBytes("recordings/run1.ctc", "", 3).Save(ccd);
  Outcome out = RunCall({.command = "LoadCCD", .openFiles = {ccd}});
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.CommandLog(), (Lines{ccd, kExiting}));
  EXPECT_EQ(out.Set("CCDInputFileName"), ccd);
  // As stored, not resolved against the CCD's folder: an update writes them back.
  EXPECT_EQ(out.Set("CTCInputFileName"), "recordings/run1.ctc");
  // An empty stored PRT name is still set, as the empty string.
  EXPECT_EQ(out.Set("PRTInputFileName"), "");
  EXPECT_EQ(out.dialogs.at(0).texts.at(2), "*.ccd");

  // The same path is rewritten with a PRT name, so each LoadCCD reads the names from the file
  // again rather than keeping them from the earlier call.
  CcdBytes("run1.ctc", "run1.prt", 2).Save(ccd);
  out = RunCall({.command = "LoadCCD", .openFiles = {ccd}});
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.Set("PRTInputFileName"), "run1.prt");
}

// Recording values no recording has are named; the names are handed over all the same, as an
// update does not use those values.
TEST(CcdUpdateLoad, LoadCCDNamesValuesNoRecordingHas) {
  zrtest::TempDir dir;
  const std::string ccd = dir / "run1.ccd";
  // A NaN rate and 4294967295, the largest uint32, as the sample count.
  CcdBytes("run1.ctc", "", 3, std::numeric_limits<double>::quiet_NaN(), 4294967295u).Save(ccd);
  Outcome out = RunCall({.command = "LoadCCD", .openFiles = {ccd}});
  EXPECT_TRUE(out.result);
  // The warning prints the values as "nan" and 4294967295; the call still succeeds and sets the
  // names.
  EXPECT_EQ(out.CommandLog(),
            (Lines{ccd,
                   "// Druvel> Warning: the CCD file " + ccd +
                       " states a sampling frequency of nan Hz and 4294967295 samples, which no "
                       "recording has.",
                   kExiting}));
  EXPECT_EQ(out.Set("CTCInputFileName"), "run1.ctc");
}

TEST(CcdUpdateLoad, AnUnreadableCCDEndsWithFalseAndNoNames) {
  zrtest::TempDir dir;
  const zrtest::ByteWriter whole = CcdBytes("run1.ctc", "run1.prt", 3);
  const struct {
    const char* name;
    // Three ways to fail: no file written (keep 0), a file cut at 300 bytes, inside the header,
    // and a file missing only the last byte of the final channel record.
    size_t keep;  // bytes of the file kept; 0 with no file at all
  } cases[] = {
      {"missing", 0},
      {"header cut short", 300},
      {"last channel record cut short", whole.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ccd = dir / (std::string(c.name) + ".ccd");
    // Save with a length keeps only the first keep bytes of the whole file.
    if (c.keep) whole.Save(ccd, c.keep);
    Outcome out = RunCall({.command = "LoadCCD", .openFiles = {ccd}});
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.CommandLog(), (Lines{ccd, kNoCcd}));
    // The chosen name is handed over even when the file cannot be read; the names stored in it are
    // not.
    EXPECT_EQ(out.Set("CCDInputFileName"), ccd);
    EXPECT_FALSE(out.Set("CTCInputFileName"));
    EXPECT_FALSE(out.Set("PRTInputFileName"));
  }
}

// --- DAT import
// -----------------------------------------------------------------------------------

TEST(CcdUpdateTable, ImportFromDATFillsRowsInMillimetres) {
  zrtest::TempDir dir;
  const std::string dat = dir / "points.dat";
  // The second line's product is taken in single precision (12345.677490 in double).
  zrtest::WriteFileText(dat, "Fpz 1 0.0 9.5 -2.25\nBig 2 1234.5678 0 0\n");
  Outcome out = RunCall({.command = "ImportFromDAT", .openFiles = {dat}});
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.dialogs.at(0).texts,
            (std::vector<std::string>{
                "Please select a DAT file with point position information:", "", "*.dat"}));
  EXPECT_EQ(out.CommandLog(), (Lines{"Fpz 1 0.0 9.5 -2.25", "Big 2 1234.5678 0 0", kExiting}));
  // Each coordinate is taken times ten, so 9.5 becomes 95.000000 and -2.25 becomes -22.500000; the
  // second number on the line is not kept, and D, R, G and B take 3, 255, 0 and 0.
  ExpectRow(out, 1, {"Fpz", "0.000000", "95.000000", "-22.500000", "3", "255", "0", "0"});
  ExpectRow(out, 2, {"Big", "12345.677734", "0.000000", "0.000000", "3", "255", "0", "0"});
  // Read from the host after the run; the host keeps this call's values until the next RunCall
  // resets it.
  EXPECT_EQ(zrsim::intParameter("NrOfPoints"), 2);
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
}

TEST(CcdUpdateTable, EveryDATLineIsOneRowWhateverItHolds) {
  zrtest::TempDir dir;
  const std::string dat = dir / "points.dat";
  const std::string longLabel(250, 'L');
  // 254 characters of this line are used: the label whole, x, and the start of y.
  const std::string cutLine = longLabel + " 7 1 2 3";
  // Its tail, past the 254th character, would be a row of its own if it were read on.
  const std::string overLong = "Oz 5 1.5 2.5 3.5" + std::string(300, ' ') + "Iz 9 9 9 9";
  // Six lines: a plain one, one with no numbers, the over-long one, the cut one ending in CR LF, a
  // blank one and a last line with no line end. Each line becomes one row.
  zrtest::WriteFileText(dat,
                        "Cz 2 1.0 2.0 3.0\n"
                        "no numbers here\n" +
                            overLong + "\n" + cutLine + "\r\n" +
                            "\n"
                            "Pz 4 0.5 -0.5 0.25");
  Outcome out = RunCall({.command = "ImportFromDAT", .openFiles = {dat}});
  EXPECT_TRUE(out.result);
  EXPECT_EQ(zrsim::intParameter("NrOfPoints"), 6);
  ExpectRow(out, 1, {"Cz", "10.000000", "20.000000", "30.000000", "3", "255", "0", "0"});
  // Nothing of row 1 is left in the fields that did not parse.
  ExpectRow(out, 2, {"no", "0.000000", "0.000000", "0.000000", "3", "255", "0", "0"});
  ExpectRow(out, 3, {"Oz", "15.000000", "25.000000", "35.000000", "3", "255", "0", "0"});
  // The cut leaves x as 1, which gives 10.000000; y and z read as 0.
  ExpectRow(out, 4, {longLabel, "10.000000", "0.000000", "0.000000", "3", "255", "0", "0"});
  // The blank line still makes a row, with an empty label, zero coordinates and the default D and
  // colours.
  ExpectRow(out, 5, {"", "0.000000", "0.000000", "0.000000", "3", "255", "0", "0"});
  ExpectRow(out, 6, {"Pz", "5.000000", "-5.000000", "2.500000", "3", "255", "0", "0"});
  // No seventh row, so the tail of the over-long line was passed over and not read as a line.
  EXPECT_FALSE(out.Set("CH7L"));
  EXPECT_EQ(out.CommandLog(), (Lines{"Cz 2 1.0 2.0 3.0", "no numbers here", overLong.substr(0, 254),
                                     cutLine.substr(0, 254), "", "Pz 4 0.5 -0.5 0.25", kExiting}));
}

// A DAT file that cannot be a table sets nothing: more points than the fiducials and the
// channels a CCD takes, or a coordinate that is not a finite number (also after the product).
TEST(CcdUpdateTable, ADATFileThatCannotBeATableSetsNothing) {
  zrtest::TempDir dir;
  std::string full;
  // 1003 rows, E1 to E1003, exactly the 3 fiducials and 1000 channels a CCD takes.
  for (int i = 1; i <= 1003; ++i) full += "E" + std::to_string(i) + " 1 0.5 1.5 2.5\n";
  const struct {
    const char* name;
    std::string text;
    std::string line;  // the call's last line; @ stands for the file; empty: accepted
  } cases[] = {
      {"1003 lines", full, ""},
      {"1004 lines", full + "\n",
       "// Druvel> The file @ holds more than 1003 points; a CCD takes 3 fiducials and at most "
       "1000 channels. Exiting plugin."},
      {"a NaN coordinate", "Cz 1 0 0 0\nPz 2 0.5 nan 1\n",
       "// Druvel> Line 2 of @ has the coordinate nan, which is not a finite number. Exiting "
       "plugin."},
      {"an infinite coordinate word", "Cz 1 -inf 0 0\n",
       "// Druvel> Line 1 of @ has the coordinate -inf, which is not a finite number. Exiting "
       "plugin."},
      {"centimetres beyond the float range in millimetres", "Cz 1 0 0 4e37\n",
       "// Druvel> Line 1 of @ has the coordinate inf, which is not a finite number. Exiting "
       "plugin."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dat = dir / "points.dat";
    zrtest::WriteFileText(dat, c.text);
    Outcome out = RunCall({.command = "ImportFromDAT", .openFiles = {dat}});
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
    if (c.line.empty()) {
      EXPECT_TRUE(out.result);
      EXPECT_EQ(zrsim::intParameter("NrOfPoints"), 1003);
      ExpectRow(out, 1003, {"E1003", "5.000000", "15.000000", "25.000000", "3", "255", "0", "0"});
      continue;
    }
    std::string line = c.line;
    // The file's path is known only at run time, so it takes the place of @ here.
    line.replace(line.find('@'), 1, dat);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.CommandLog(), Lines{line});
    // A refused file sets neither the count nor any row.
    EXPECT_FALSE(out.Set("NrOfPoints"));
    EXPECT_FALSE(out.Set("CH1L"));
  }
}

TEST(CcdUpdateTable, ADATFileThatCannotBeOpenedIsNamed) {
  zrtest::TempDir dir;
  const std::string dat = dir / "absent.dat";
  // The path passes the dialog but does not exist, so the open fails and the line names the path.
  Outcome out = RunCall({.command = "ImportFromDAT", .openFiles = {dat}});
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.CommandLog(),
            Lines{"// Druvel> Could not open the file " + dat + ". Exiting plugin."});
  EXPECT_FALSE(out.Set("NrOfPoints"));
}

// --- SFH writing and reading
// ------------------------------------------------------------------------

// The script's table of two rows.
Call SaveCall(const std::string& path) {
  // Columns 1 to 9 of each row come from txt_<row>_<column>; column 1, the row number, does not
  // appear in the written file.
  Call call{.command = "SaveTableToSFH", .saveFiles = {path}};
  // n_rows matches the two rows given in txt_ parameters.
  call.ints = {{"n_rows", 2},  {"txt_1_6", 3}, {"txt_1_7", 255}, {"txt_1_8", 0}, {"txt_1_9", 0},
               {"txt_2_6", 1}, {"txt_2_7", 0}, {"txt_2_8", 128}, {"txt_2_9", 64}};
  call.strings = {{"txt_1_1", "1"}, {"txt_1_2", "Nasion"}, {"txt_2_1", "2"}, {"txt_2_2", "T7"}};
  // Row 2's z, 1e-7, lies below the six decimals written, so the file holds 0.000000 for it.
  call.floats = {{"txt_1_3", 0.0f},    {"txt_1_4", 95.0f}, {"txt_1_5", -22.5f},
                 {"txt_2_3", -71.25f}, {"txt_2_4", 0.5f},  {"txt_2_5", 1e-7f}};
  return call;
}

TEST(CcdUpdateTable, SaveTableToSFHWritesTheTableAndLoadSFHReadsItBack) {
  zrtest::TempDir dir;
  const std::string sfh = dir / "head.sfh";
  Outcome out = RunCall(SaveCall(sfh));
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.boxes, Lines{kSaved});
  EXPECT_EQ(out.CommandLog(), Lines{kExiting});
  EXPECT_EQ(out.dialogs.at(0).texts,
            (std::vector<std::string>{
                "Please choose a path and a name for the new SFH file:", "NewConf.sfh", "*.sfh"}));
  // A "NrOfPoints: n" line, then one line per row: label, x, y and z with six decimals, then D and
  // the three colours, separated by " \t ".
  EXPECT_EQ(zrtest::ReadFileText(sfh),
            "NrOfPoints: 2\n"
            "Nasion \t 0.000000 \t 95.000000 \t -22.500000 \t 3 \t 255 \t 0 \t 0\n"
            "T7 \t -71.250000 \t 0.500000 \t 0.000000 \t 1 \t 0 \t 128 \t 64\n");

  // Read back in a freshly reset host: the default mesh head.srf is listed before the file's first
  // line is echoed.
  out = RunCall({.command = "LoadSFH", .openFiles = {sfh}});
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.dialogs.at(0).texts.at(2), "*.sfh");
  EXPECT_EQ(out.Set("SFHInputFileName"), sfh);
  EXPECT_EQ(out.CommandLog(),
            (Lines{sfh, "// Druvel> Number of Meshes currently loaded : 1",
                   "// Druvel> Mesh n. 1 : head.srf", " ", "NrOfPoints: 2", kExiting}));
  EXPECT_EQ(zrsim::intParameter("NrOfPoints"), 2);
  ExpectRow(out, 1, {"Nasion", "0.000000", "95.000000", "-22.500000", "3", "255", "0", "0"});
  // T7's z comes back as 0.000000, as it was written.
  ExpectRow(out, 2, {"T7", "-71.250000", "0.500000", "0.000000", "1", "0", "128", "64"});
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
}

// The failure's line comes after one naming the file and the system's reason.
TEST(CcdUpdateTable, AnSFHThatCannotBeWrittenIsNotReportedSaved) {
  zrtest::TempDir dir;
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
      {"device full", "/dev/full", "No space left on device"},
      {"folder missing", dir / "absent/head.sfh", "No such file or directory"},
      {"a folder in its place", dir.path().string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = RunCall(SaveCall(c.path));
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.boxes.empty());
    // The system's reason comes first, as "path: reason.", then the failure line; no box is shown
    // and the result is false.
    EXPECT_EQ(out.CommandLog(),
              (Lines{"// Druvel> " + c.path + ": " + c.reason + ".",
                     "// Druvel> Could not write the SFH file " + c.path + ". Exiting plugin."}));
  }
}

// An SFH in a folder that is full or read-only: no part of it is left, and an SFH that stood
// under the name stays as it was. On the full disk the earlier SFH is empty, so it holds no room
// the new one could be written into in place.
TEST(CcdUpdateTable, AnSFHInAFullOrReadOnlyFolderIsWholeOrNotThere) {
  const std::string earlier = "NrOfPoints: 0\n";
  const struct {
    const char* name;
    bool readOnly, earlierFile;
    std::string reason;
  } cases[] = {
      {"full, a new file", false, false, "No space left on device"},
      {"full, over an earlier empty file", false, true, "No space left on device"},
      {"read-only, over an earlier file", true, true, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder limited to 64 KiB; where the system cannot provide one, the case is skipped rather
    // than failed.
    zrtest::LimitedFolder disk(64 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string sfh = disk / "head.sfh";
    // The earlier file is empty in the full cases and holds "NrOfPoints: 0" in the read-only case.
    const std::string before = c.readOnly ? earlier : "";
    if (c.earlierFile) zrtest::WriteFileText(sfh, before);
    if (c.readOnly) {
      disk.MakeReadOnly();
    } else {
      disk.Fill(0);
    }
    Outcome out = RunCall(SaveCall(sfh));
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(out.CommandLog(),
              (Lines{"// Druvel> " + sfh + ": " + c.reason + ".",
                     "// Druvel> Could not write the SFH file " + sfh + ". Exiting plugin."}));
    // After the failure the earlier file is unchanged and is the folder's only name, so nothing
    // partial or temporary is left; with no earlier file the folder stays empty.
    if (c.earlierFile) {
      EXPECT_EQ(zrtest::ReadFileText(sfh), before);
      EXPECT_EQ(disk.Names(), std::set<std::string>{"head.sfh"});
    } else {
      EXPECT_TRUE(disk.Names().empty());
    }
  }
}

TEST(CcdUpdateTable, ANegativeRowCountWritesNothing) {
  zrtest::TempDir dir;
  const std::string sfh = dir / "head.sfh";
  zrtest::WriteFileText(sfh, "kept");
  Call call = SaveCall(sfh);
  // -1 is refused before the file is written, since "kept" survives below.
  call.ints["n_rows"] = -1;
  Outcome out = RunCall(call);
  EXPECT_FALSE(out.result);
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_EQ(out.CommandLog(),
            Lines{"// Druvel> Invalid number of table rows: -1. Exiting plugin."});
  EXPECT_EQ(zrtest::ReadFileText(sfh), "kept");
}

TEST(CcdUpdateTable, TheTableIsReadOnlyWithOneMesh) {
  zrtest::TempDir dir;
  const std::string sfh = dir / "head.sfh";
  zrtest::WriteFileText(sfh, "NrOfPoints: 1\nNz \t 1.0 \t 2.0 \t 3.0 \t 3 \t 255 \t 0 \t 0\n");
  const std::string tooMany =
      "Too many meshes currently loaded. Please load one single mesh and re-start the analysis.";
  const std::string none =
      "No mesh is currently loaded. Please first load a mesh and then re-start this plugin.";
  const struct {
    const char* name;
    std::vector<std::string> meshes;
    bool result;
    Lines log, boxes;
  } cases[] = {
      {"no mesh",
       {},
       true,
       {"// Druvel> Number of Meshes currently loaded : 0",
        "// Druvel> No meshes found. Exiting plugin."},
       {none}},
      {"two meshes",
       {"head.srf", "brain.srf"},
       false,
       {"// Druvel> Number of Meshes currently loaded : 2", kExiting},
       {tooMany}},
      {"one mesh",
       {"/meshes/scalp.srf"},
       true,
       {"// Druvel> Number of Meshes currently loaded : 1",
        "// Druvel> Mesh n. 1 : /meshes/scalp.srf", " ", "NrOfPoints: 1", kExiting},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = RunCall({.command = "LoadSFH", .openFiles = {sfh}, .meshes = c.meshes});
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.CommandLog(), Join({sfh}, c.log));
    EXPECT_EQ(out.boxes, c.boxes);
    // The count is set only in the one-mesh case.
    EXPECT_EQ(out.Set("NrOfPoints").has_value(), c.meshes.size() == 1);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

TEST(CcdUpdateTable, MalformedSFHFilesEndCleanly) {
  zrtest::TempDir dir;
  const std::string meshLines[] = {"// Druvel> Number of Meshes currently loaded : 1",
                                   "// Druvel> Mesh n. 1 : head.srf"};
  const struct {
    const char* name;
    std::optional<std::string> text;  // nothing: no file
    bool result;
    Lines tail;                         // the log after the mesh lines
    std::optional<std::string> points;  // "NrOfPoints" as set
  } cases[] = {
      {"empty",
       "",
       true,
       {"// Druvel> The file @ is empty: no head points to read. Exiting plugin."},
       std::nullopt},
      {"absent",
       std::nullopt,
       false,
       {"// Druvel> Could not open the file @. Exiting plugin."},
       std::nullopt},
      {"no count",
       "NrOfPoints:\nNz 1 2 3 3 255 0 0\n",
       false,
       {" ",
        "NrOfPoints:", "// Druvel> No number of points in the first line of @. Exiting plugin."},
       std::nullopt},
      {"negative count",
       "NrOfPoints: -2\n",
       false,
       {" ", "NrOfPoints: -2",
        "// Druvel> No number of points in the first line of @. Exiting plugin."},
       std::nullopt},
      {"fewer points than counted",
       "NrOfPoints: 3\nNz 1 2 3 3 255 0 0\nLPA 4 5 6 3 255 0 0\n",
       false,
       {" ", "NrOfPoints: 3", "// Druvel> The file @ ends before point 3 of 3. Exiting plugin."},
       "3"},
      // A table is at most the fiducials and the channels a CCD takes; the count sizes
      // nothing below that: the rows are kept as they are read.
      {"the largest count",
       "NrOfPoints: 1003\nNz 1 2 3 3 255 0 0\n",
       false,
       {" ", "NrOfPoints: 1003",
        "// Druvel> The file @ ends before point 2 of 1003. Exiting plugin."},
       "1003"},
      {"a count above it",
       "NrOfPoints: 1004\nNz 1 2 3 3 255 0 0\n",
       false,
       {" ", "NrOfPoints: 1004",
        "// Druvel> The file @ announces 1004 points; a CCD takes 3 fiducials and at most 1000 "
        "channels. Exiting plugin."},
       std::nullopt},
      {"a count far beyond its lines",
       "NrOfPoints: 2147483647\nNz 1 2 3 3 255 0 0\n",
       false,
       {" ", "NrOfPoints: 2147483647",
        "// Druvel> The file @ announces 2147483647 points; a CCD takes 3 fiducials and at most "
        "1000 channels. Exiting plugin."},
       std::nullopt},
      {"a point at infinity",
       "NrOfPoints: 2\nNz 1 2 3 3 255 0 0\nLPA -inf 0 0 3 255 0 0\n",
       false,
       {" ", "NrOfPoints: 2",
        "// Druvel> Point 2 of @ has the coordinate -inf, which is not a finite number. Exiting "
        "plugin."},
       "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sfh = dir / (std::string(c.name) + ".sfh");
    if (c.text) zrtest::WriteFileText(sfh, *c.text);
    Outcome out = RunCall({.command = "LoadSFH", .openFiles = {sfh}});
    EXPECT_EQ(out.result, c.result);
    Lines want = {sfh, meshLines[0], meshLines[1]};
    for (std::string line : c.tail) {
      if (auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, sfh);
      want.push_back(line);
    }
    EXPECT_EQ(out.CommandLog(), want);
    // The value is read from the host; when the count was never set it gives nothing, otherwise
    // its text is compared with the case.
    const std::optional<std::string> points =
        zrsim::intParameter("NrOfPoints")
            ? std::optional(std::to_string(*zrsim::intParameter("NrOfPoints")))
            : std::nullopt;
    EXPECT_EQ(points, c.points);
  }

  // A point line that does not parse fills its row with nothing of the row before.
  const std::string sfh = dir / "odd.sfh";
  // "LPA x" parses only its label, so x, y, z, D and the three colours all read 0, unlike the DAT
  // defaults of 3, 255, 0 and 0. The call still succeeds.
  zrtest::WriteFileText(sfh, "NrOfPoints: 2\nNz 1 2 3 3 255 0 0\nLPA x\n");
  Outcome out = RunCall({.command = "LoadSFH", .openFiles = {sfh}});
  EXPECT_TRUE(out.result);
  ExpectRow(out, 2, {"LPA", "0.000000", "0.000000", "0.000000", "0", "0", "0", "0"});
}

}  // namespace
