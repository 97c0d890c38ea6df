// The acquisition and multigrid parameter files and the file lists: texts byte for byte against
// their layouts written out here, values read back exactly, cancels, unreadable and hostile
// files, and texts over their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io_fixture.h"
#include "paramfiles.h"
#include "zrtest/limited_folder.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;
using morvane::fieldmapparams;
using morvane::fmgparams;

const std::string kParamAcquisitionTitle = "~~~ fieldmap parameters file ~~~\n\n";
const std::string kParamFmgTitle = "~~~ unwrapping (WFMG) parameters file ~~~\n\n";

std::string ParamAcquisitionText(const std::string& echotime, const std::string& bandwidth,
                                 const std::string& direction) {
  return kParamAcquisitionTitle + "difference_in_echo_time_sec:\n" + echotime +
         "\neffective_pe_bandwidth_hz:\n" + bandwidth + "\nphase_encoding_direction:\n" +
         direction + "\n";
}

class ParamFiles : public FieldmapIO {
 protected:
  // Writes the record through a scripted save dialog and reads it back through an open one.
  std::unique_ptr<fieldmapparams> WriteAndRead(fieldmapparams record, const std::string& file) {
    zrsim::queueAnswer("zrGetSaveFileName", Path(file));
    EXPECT_TRUE(morvane::writeacquisitionparamsfile(&record));
    zrsim::queueAnswer("zrGetOpenFileName", Path(file));
    return morvane::readacquisitionparamsfile();
  }
  std::unique_ptr<fieldmapparams> ReadAcquisitionText(const std::string& text) {
    zrtest::WriteFileText(Path("in.txt"), text);
    zrsim::queueAnswer("zrGetOpenFileName", Path("in.txt"));
    return morvane::readacquisitionparamsfile();
  }
  std::unique_ptr<fmgparams> ReadFmgText(const std::string& text) {
    zrtest::WriteFileText(Path("fmg.txt"), text);
    zrsim::queueAnswer("zrGetOpenFileName", Path("fmg.txt"));
    return morvane::readfmgparamsfile();
  }
  bool ReadList(const std::string& text, std::vector<std::string>& names) {
    zrtest::WriteFileText(Path("list.txt"), text);
    zrsim::queueAnswer("zrGetOpenFileName", Path("list.txt"));
    return morvane::readfilelist("Please select the list", names);
  }
};

// Each case writes a record through the save dialog, checks the text against its layout, then
// reads it back through the open dialog. The values must come back equal, not just close, and each
// round must log and show only its own two lines and two dialogs.
TEST_F(ParamFiles, AcquisitionFileByteForByteAndBack) {
  struct Case {
    double echotime, bandwidth;
    int direction;
    const char* text;  // the whole file, or null where only the values are checked
  };
  // The first three cases pin exact digits in the shortest form. For example, 100000.0 is written
  // as "100000", 1e-05 stays "1e-05", and 0.0 becomes "0". The direction is a plain int, negatives
  // included.
  const Case cases[] = {
      {0.00246, 29.48, 3,
       "~~~ fieldmap parameters file ~~~\n\ndifference_in_echo_time_sec:\n0.00246\n"
       "effective_pe_bandwidth_hz:\n29.48\nphase_encoding_direction:\n3\n"},
      {1e-05, 100000.0, 6,
       "~~~ fieldmap parameters file ~~~\n\ndifference_in_echo_time_sec:\n1e-05\n"
       "effective_pe_bandwidth_hz:\n100000\nphase_encoding_direction:\n6\n"},
      {0.0, 1234567.0, -2,
       "~~~ fieldmap parameters file ~~~\n\ndifference_in_echo_time_sec:\n0\n"
       "effective_pe_bandwidth_hz:\n1234567\nphase_encoding_direction:\n-2\n"},
      // Values with more digits than the default form shows, as the dialogs give them.
      {double(2.46f) / 1000.0, 1.0 / 0.00053 * 64.0, 1, nullptr},
      {0.1 + 0.2, double(33.92f), 4, nullptr},
  };
  for (const auto& c : cases) {
    // The bandwidth differs in every case, so tracing it identifies the failing case.
    SCOPED_TRACE(c.bandwidth);
    fieldmapparams record;
    record.echotimediff = c.echotime;
    record.bandwidth = c.bandwidth;
    record.pedir = c.direction;
    const auto read = WriteAndRead(record, "acq.txt");
    const std::string text = zrtest::ReadFileText(Path("acq.txt"));
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    } else {
      // The layout's lines, each value line a number that reads back exactly.
      std::vector<std::string> lines;
      // The loop splits the text at line feeds and leaves start one past the last line feed.
      std::size_t start = 0;
      for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
      // There are eight lines: title, blank, then three label and value pairs, so the values sit
      // at indexes 3, 5 and 7.
      ASSERT_EQ(lines.size(), 8u);
      // If start equals the size, the text ends in a line feed with nothing after it.
      EXPECT_EQ(start, text.size());
      // Rebuilding the text around the three value lines checks every byte that is not a value.
      EXPECT_EQ(text, ParamAcquisitionText(lines[3], lines[5], lines[7]));
      // std::stod must give back the very same double. So the writer has to print enough digits
      // for a round trip; 0.1 + 0.2 printed as "0.3" would fail here.
      EXPECT_EQ(std::stod(lines[3]), c.echotime);
      EXPECT_EQ(std::stod(lines[5]), c.bandwidth);
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 89);
    EXPECT_EQ(read->echotimediff, c.echotime);
    EXPECT_EQ(read->bandwidth, c.bandwidth);
    EXPECT_EQ(read->pedir, c.direction);
    // Finish is called in every round, and each round expects only its own log lines and dialogs.
    const auto run = Finish();
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.log, (std::vector<std::string>{"Writing fieldmap parameters file...",
                                                 "Start reading fieldmap parameters file..."}));
    ASSERT_EQ(run.dialogs.size(), 2u);
    // Dialog texts are prompt, default name, then filter. The save dialog offers
    // fieldmapparams.txt; the open dialog offers no name.
    EXPECT_EQ(run.dialogs[0].texts,
              (std::vector<std::string>{"Please select a folder to save the parameters",
                                        "fieldmapparams.txt", "acquisition parameters (*.txt)"}));
    EXPECT_EQ(
        run.dialogs[1].texts,
        (std::vector<std::string>{"Please select the fieldmap parameters file (fieldmapparams.txt)",
                                  "", "fieldmap parameters file (*.txt)"}));
  }
}

// Shows where the acquisition writer puts its file for each kind of save-dialog answer, and that
// it refuses a missing folder or a null record.
TEST_F(ParamFiles, AcquisitionFileWhereTheDialogLeavesIt) {
  std::filesystem::create_directories(Path("work/chosen"));
  // With work as the working folder, a save with no answer must land in work/fieldmapparams.txt.
  zrtest::WorkingFolder here(Path("work"));
  fieldmapparams record;
  record.echotimediff = 0.002;
  record.bandwidth = 30.5;
  record.pedir = 5;
  // 0.002, 30.5 and 5 are printed as "0.002", "30.5" and "5".
  const std::string expected = ParamAcquisitionText("0.002", "30.5", "5");

  // No answer: the usual name in the working folder.
  zrsim::queueAnswer("zrGetSaveFileName", std::nullopt);
  EXPECT_TRUE(morvane::writeacquisitionparamsfile(&record));
  EXPECT_EQ(zrtest::ReadFileText(Path("work/fieldmapparams.txt")), expected);
  // A folder: the usual name in it.
  zrsim::queueAnswer("zrGetSaveFileName", Path("work/chosen"));
  EXPECT_TRUE(morvane::writeacquisitionparamsfile(&record));
  EXPECT_EQ(zrtest::ReadFileText(Path("work/chosen/fieldmapparams.txt")), expected);
  // A folder that does not exist: nothing written, and it says so.
  zrsim::queueAnswer("zrGetSaveFileName", Path("work/missing/params.txt"));
  // The writer returns false, and the following line checks that no file appears at the answered
  // path.
  EXPECT_FALSE(morvane::writeacquisitionparamsfile(&record));
  EXPECT_FALSE(zrtest::FileExists(Path("work/missing/params.txt")));
  // A null record also gives false.
  EXPECT_FALSE(morvane::writeacquisitionparamsfile(nullptr));
  EXPECT_TRUE(Finish().errors.empty());
}

// A cancelled open dialog gives status 91. A missing file, and every malformed text below, gives
// 92.
TEST_F(ParamFiles, AcquisitionFileCancelledOrUnreadable) {
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  EXPECT_EQ(morvane::readacquisitionparamsfile()->status, 91);
  zrsim::queueAnswer("zrGetOpenFileName", Path("absent.txt"));
  EXPECT_EQ(morvane::readacquisitionparamsfile()->status, 92);

  const std::string good = ParamAcquisitionText("0.00246", "29.48", "3");
  struct Case {
    const char* label;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"title only", kParamAcquisitionTitle},
      {"cut before the direction", good.substr(0, good.rfind("3\n"))},
      {"a label too many", kParamAcquisitionTitle + "extra " + good.substr(34)},
      {"a word for a number", ParamAcquisitionText("0.00246", "wide", "3")},
      {"a number with a tail", ParamAcquisitionText("0.00246x", "29.48", "3")},
      {"a direction out of range", ParamAcquisitionText("0.00246", "29.48", "99999999999")},
      {"a fractional direction", ParamAcquisitionText("0.00246", "29.48", "3.5")},
      {"a number past double", ParamAcquisitionText("1e999", "29.48", "3")},
      {"an endless word", kParamAcquisitionTitle + std::string(100000, '7')},
      {"binary", std::string("\x01\xff\x00\x7f", 4) + std::string(600, '\x80')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto read = ReadAcquisitionText(c.text);
    // For each bad text, the status is 92 and all three numbers stay zero, so none of these cases
    // hands out a partly read value.
    EXPECT_EQ(read->status, 92);
    EXPECT_EQ(read->bandwidth, 0.0);
    EXPECT_EQ(read->echotimediff, 0.0);
    EXPECT_EQ(read->pedir, 0);
  }
  // The good text through the same helper gives 89, so the failures above come from the texts
  // themselves.
  EXPECT_EQ(ReadAcquisitionText(good)->status, 89);  // the same path reads a good file
  EXPECT_TRUE(Finish().errors.empty());
}

// The answers are queued in the order the questions come: direction, then bandwidth, then echo
// time. After that comes the save path for the collected values.
TEST_F(ParamFiles, CollectedParametersAreSavedUnlessCancelled) {
  zrsim::queueAnswer("zrGetIntegerInput", 4LL);
  zrsim::queueAnswer("zrGetFloatInput", 29.48);
  zrsim::queueAnswer("zrGetFloatInput", 2.46);
  zrsim::queueAnswer("zrGetSaveFileName", Path("collected.txt"));
  morvane::displayFuncs::collectacquisitionparams_gui();
  zrsim::queueAnswer("zrGetOpenFileName", Path("collected.txt"));
  const auto read = morvane::readacquisitionparamsfile();
  EXPECT_EQ(read->status, 89);
  EXPECT_EQ(read->pedir, 4);
  // The bandwidth comes back through float precision, so it equals double(29.48f) rather than
  // 29.48.
  EXPECT_EQ(read->bandwidth, double(29.48f));
  // The echo time is asked in milliseconds and stored in seconds: 2.46 becomes double(2.46f) *
  // 0.001.
  EXPECT_EQ(read->echotimediff, double(2.46f) * 0.001);
  auto run = Finish();
  EXPECT_TRUE(run.errors.empty());
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.front(), "Collecting acquisition parameters...");
  EXPECT_NE(std::find(run.log.begin(), run.log.end(), "Writing fieldmap parameters file..."),
            run.log.end());

  // Cancelled at the first question: logged, but no save dialog and no file.
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt);
  morvane::displayFuncs::collectacquisitionparams_gui();
  run = Finish();
  EXPECT_TRUE(run.errors.empty());
  // Only the integer question's dialog is recorded; no float questions and no save dialog follow a
  // cancel.
  EXPECT_EQ(run.dialogs.size(), 1u);
  EXPECT_EQ(std::find(run.log.begin(), run.log.end(), "Writing fieldmap parameters file..."),
            run.log.end());
}

// Builds a multigrid record with a value in every field, including a negative thickening and a
// zero threshold. Its status of 89 lets it compare equal to a good read through ExpectSameFmg.
fmgparams ParamFmgRecord(const std::string& image) {
  fmgparams p;
  p.qualitymode = "max_corr";
  p.saveintermediate = 1;
  p.gaussseideliterations = 7;
  p.thresholdquality = 0;
  p.templatesize = 3;
  p.fmgcycles = 2;
  p.thickeningpixels = -4;
  p.maskfile = "/data/masks/undefined.bytes";
  p.crosscorrfile = "none";
  p.phaseimagename = image;
  p.status = 89;
  return p;
}

// Builds the expected multigrid text: the title, then ten label and value pairs on lines of their
// own. Ints are printed by std::to_string and strings as they stand, and the text ends with an
// extra line feed. No limit is checked here, so it can also build texts the writer refuses.
std::string ParamFmgText(const fmgparams& p) {
  return kParamFmgTitle + "quality_mode:\n" + p.qualitymode + "\ndebug_flag:\n" +
         std::to_string(p.saveintermediate) + "\nnum_gaussseidel_iter:\n" +
         std::to_string(p.gaussseideliterations) + "\nthresh_on_quality_map:\n" +
         std::to_string(p.thresholdquality) + "\ntemplate_size:\n" +
         std::to_string(p.templatesize) + "\nnum_fmg_cycles:\n" + std::to_string(p.fmgcycles) +
         "\nnrpix_thickening:\n" + std::to_string(p.thickeningpixels) + "\nmask_file:\n" +
         p.maskfile + "\ncross_corr_file:\n" + p.crosscorrfile +
         "\ndifferential_phase_image_name:\n" + p.phaseimagename + "\n\n";
}

// Compares all eleven fields, status included.
void ExpectSameFmg(const fmgparams& a, const fmgparams& b) {
  EXPECT_EQ(a.qualitymode, b.qualitymode);
  EXPECT_EQ(a.saveintermediate, b.saveintermediate);
  EXPECT_EQ(a.gaussseideliterations, b.gaussseideliterations);
  EXPECT_EQ(a.thresholdquality, b.thresholdquality);
  EXPECT_EQ(a.templatesize, b.templatesize);
  EXPECT_EQ(a.fmgcycles, b.fmgcycles);
  EXPECT_EQ(a.thickeningpixels, b.thickeningpixels);
  EXPECT_EQ(a.maskfile, b.maskfile);
  EXPECT_EQ(a.crosscorrfile, b.crosscorrfile);
  EXPECT_EQ(a.phaseimagename, b.phaseimagename);
  EXPECT_EQ(a.status, b.status);
}

// The multigrid writer needs no dialog; the expected file is unwrapparams_fmg.txt in the folder of
// the record's phase image name.
TEST_F(ParamFiles, MultigridFileBesideThePhaseImageAndBack) {
  std::filesystem::create_directories(Path("phase/run1"));
  struct Case {
    std::string image, file;
  };
  const Case cases[] = {
      {Path("phase/run1/dphase_unwrapped.nii"), Path("phase/run1/unwrapparams_fmg.txt")},
      {Path("phase/x"), Path("phase/unwrapparams_fmg.txt")},
      // The image's own name does not matter, even when it looks like the file's.
      {Path("phase/run1/unwrapparams_fmg.txt.nii"), Path("phase/run1/unwrapparams_fmg.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    fmgparams record = ParamFmgRecord(c.image);
    ASSERT_TRUE(morvane::writefmgparamsfile(&record));
    EXPECT_EQ(zrtest::ReadFileText(c.file), ParamFmgText(record));
    zrsim::queueAnswer("zrGetOpenFileName", c.file);
    const auto read = morvane::readfmgparamsfile();
    ExpectSameFmg(*read, record);
    const auto run = Finish();
    EXPECT_TRUE(run.errors.empty());
    // The reader logs the title one blank-separated word at a time. It then logs each label joined
    // to its value by a space.
    const std::vector<std::string> log = {"Start writing WFMG parameters file...",
                                          "Wrote file " + c.file,
                                          "Start reading unwrapping parameters file...",
                                          "~~~",
                                          "unwrapping",
                                          "(WFMG)",
                                          "parameters",
                                          "file",
                                          "~~~",
                                          "quality_mode: max_corr",
                                          "debug_flag: 1",
                                          "num_gaussseidel_iter: 7",
                                          "thresh_on_quality_map: 0",
                                          "template_size: 3",
                                          "num_fmg_cycles: 2",
                                          "nrpix_thickening: -4",
                                          "mask_file: /data/masks/undefined.bytes",
                                          "cross_corr_file: none",
                                          "differential_phase_image_name: " + c.image};
    EXPECT_EQ(run.log, log);
    // Only the open dialog is recorded; the writer opens none.
    ASSERT_EQ(run.dialogs.size(), 1u);
    EXPECT_EQ(run.dialogs[0].texts,
              (std::vector<std::string>{
                  "Please select the unwrapping parameters file (unwrappingparams_fmg.txt)", "",
                  "unwrapping parameters file (*.txt)"}));
  }
  // A name without a folder: the working folder.
  zrtest::WorkingFolder here(Path("phase"));
  fmgparams record = ParamFmgRecord("dphase.nii");
  ASSERT_TRUE(morvane::writefmgparamsfile(&record));
  EXPECT_EQ(zrtest::ReadFileText(Path("phase/unwrapparams_fmg.txt")), ParamFmgText(record));
}

TEST_F(ParamFiles, MultigridTextsOverTheirLimits) {
  const std::string folder = Path("m/");
  std::filesystem::create_directories(folder);
  // longest is exactly 500 characters with its folder, so a 500-character image name still lies in
  // m/. Only its length separates the passing case from the failing one.
  const std::string longest = folder + std::string(500 - folder.size(), 'n');
  // Writer: a text its reader would refuse is refused here, and nothing is written.
  struct Case {
    const char* label;
    // change is a lambda without captures, stored as a function pointer; its string argument is
    // longest.
    void (*change)(fmgparams&, const std::string&);
    bool written;
  };
  const Case cases[] = {
      {"quality mode of 9", [](fmgparams& p, const std::string&) { p.qualitymode = "min_grad9"; },
       true},
      {"quality mode of 10", [](fmgparams& p, const std::string&) { p.qualitymode = "min_grad10"; },
       false},
      {"empty quality mode", [](fmgparams& p, const std::string&) { p.qualitymode.clear(); },
       false},
      {"image name of 500", [](fmgparams& p, const std::string& l) { p.phaseimagename = l; }, true},
      {"image name of 501", [](fmgparams& p, const std::string& l) { p.phaseimagename = l + "n"; },
       false},
      {"mask name of 501",
       [](fmgparams& p, const std::string&) { p.maskfile = std::string(501, 'k'); }, false},
      {"blank in a name",
       [](fmgparams& p, const std::string&) { p.crosscorrfile = "cross corr.bytes"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The file is removed before each case, so FileExists reports only this case's write.
    std::filesystem::remove(folder + "unwrapparams_fmg.txt");
    fmgparams record = ParamFmgRecord(folder + "phase.nii");
    c.change(record, longest);
    EXPECT_EQ(morvane::writefmgparamsfile(&record), c.written);
    EXPECT_EQ(zrtest::FileExists(folder + "unwrapparams_fmg.txt"), c.written);
    if (c.written) {
      zrsim::queueAnswer("zrGetOpenFileName", folder + "unwrapparams_fmg.txt");
      ExpectSameFmg(*morvane::readfmgparamsfile(), record);
    }
    const auto run = Finish();
    // A refused write logs the failure line exactly once; a passing write logs it zero times.
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(),
                         "Writing of WFMG parameters to disk did not succeed."),
              c.written ? 0 : 1);
  }
  // An image in a missing folder makes the log end with the failure line, then the intended file
  // path and the system's reason.
  fmgparams nowhere = ParamFmgRecord(Path("absent/phase.nii"));
  EXPECT_FALSE(morvane::writefmgparamsfile(&nowhere));
  const auto nolog = Finish().log;
  ASSERT_GE(nolog.size(), 2u);
  EXPECT_EQ(nolog[nolog.size() - 2], "Writing of WFMG parameters to disk did not succeed.");
  EXPECT_EQ(nolog.back(), Path("absent/unwrapparams_fmg.txt") + ": No such file or directory");

  // Reader: the same limits, and files cut short or with a word for a number.
  const fmgparams base = ParamFmgRecord(folder + "phase.nii");
  const std::string good = ParamFmgText(base);
  // Copies base, applies one change and renders the text, so each read case differs from the good
  // text in one field only.
  auto with = [&](void (*change)(fmgparams&)) {
    fmgparams p = base;
    change(p);
    return ParamFmgText(p);
  };
  struct ReadCase {
    const char* label;
    std::string text;
  };
  const ReadCase reads[] = {
      {"quality mode of 10", with([](fmgparams& p) { p.qualitymode = "max_pseu10"; })},
      {"mask name of 501", with([](fmgparams& p) { p.maskfile = std::string(501, 'k'); })},
      {"image name of 100000",
       with([](fmgparams& p) { p.phaseimagename = std::string(100000, 'i'); })},
      {"a word for a number", with([](fmgparams& p) { p.qualitymode = "min_var\nx"; })},
      {"cut before the image name", good.substr(0, good.rfind("differential"))},
      {"title only", kParamFmgTitle},
      {"empty", ""},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.label);
    const auto read = ReadFmgText(c.text);
    // Every refused text gives status 92, an empty quality mode and the image name "unknown".
    EXPECT_EQ(read->status, 92);
    EXPECT_EQ(read->qualitymode, "");
    EXPECT_EQ(read->phaseimagename, "unknown");
  }
  EXPECT_EQ(ReadFmgText(good)->status, 89);
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  EXPECT_EQ(morvane::readfmgparamsfile()->status, 91);
  zrsim::queueAnswer("zrGetOpenFileName", Path("absent.txt"));
  EXPECT_EQ(morvane::readfmgparamsfile()->status, 92);
  EXPECT_TRUE(Finish().errors.empty());
}

// A list is a count line followed by one name per line. Reading appends to the caller's vector.
TEST_F(ParamFiles, FileListWrittenAndReadBack) {
  // The 500-character name is the longest one the writer accepts, as the 501 case further down
  // shows.
  std::vector<std::string> names = {Path("a_unwrapped.nii"), "b.vmr", std::string(500, 'c')};
  ASSERT_TRUE(morvane::writefilelist(Path("names.txt"), names));
  EXPECT_EQ(zrtest::ReadFileText(Path("names.txt")),
            "3\n" + Path("a_unwrapped.nii") + "\nb.vmr\n" + std::string(500, 'c') + "\n");
  // read starts with "kept" to show that reading adds after what the vector already holds.
  std::vector<std::string> read = {"kept"};
  zrsim::queueAnswer("zrGetOpenFileName", Path("names.txt"), "Pick the names");
  ASSERT_TRUE(morvane::readfilelist("Pick the names", read));
  std::vector<std::string> expected = {"kept"};
  expected.insert(expected.end(), names.begin(), names.end());
  EXPECT_EQ(read, expected);
  auto run = Finish();
  EXPECT_TRUE(run.errors.empty());
  // The first log line holds the path and the count, joined by a line feed, followed by one line
  // per name.
  std::vector<std::string> log = {"Reading " + Path("names.txt") + "...\nNumber of filenames: 3"};
  log.insert(log.end(), names.begin(), names.end());
  EXPECT_EQ(run.log, log);
  ASSERT_EQ(run.dialogs.size(), 1u);
  EXPECT_EQ(run.dialogs[0].texts,
            (std::vector<std::string>{"Pick the names", "", "filenames list (*.txt)"}));

  // An empty list.
  std::vector<std::string> none;
  ASSERT_TRUE(morvane::writefilelist(Path("none.txt"), none));
  EXPECT_EQ(zrtest::ReadFileText(Path("none.txt")), "0\n");
  zrsim::queueAnswer("zrGetOpenFileName", Path("none.txt"));
  // An empty list reads back as true and adds nothing.
  EXPECT_TRUE(morvane::readfilelist("", none));
  EXPECT_TRUE(none.empty());
  run = Finish();
  EXPECT_EQ(run.log, std::vector<std::string>{"Reading " + Path("none.txt") +
                                              "...\nNumber of filenames: 0"});

  // A name its reader would refuse: nothing written, an earlier list kept.
  for (const std::string& bad :
       {std::string("two words"), std::string(), std::string(501, 'c'), std::string("tab\tname")}) {
    std::vector<std::string> list = {"fine", bad};
    EXPECT_FALSE(morvane::writefilelist(Path("names.txt"), list));
    // names.txt still starts with "3\n" from the first write, so a refused list leaves the old
    // file in place.
    EXPECT_EQ(zrtest::ReadFileText(Path("names.txt")).substr(0, 2), "3\n");
  }
  EXPECT_FALSE(morvane::writefilelist(Path("absent/names.txt"), names));

  // Cancelled: false, the list untouched.
  std::vector<std::string> untouched = {"x"};
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  // A cancel returns false and leaves the vector as it was.
  EXPECT_FALSE(morvane::readfilelist("", untouched));
  EXPECT_EQ(untouched, std::vector<std::string>{"x"});
  EXPECT_TRUE(Finish().errors.empty());
}

TEST_F(ParamFiles, FileListsThatPromiseMoreThanTheyHold) {
  struct Case {
    const char* label;
    std::string text;
    bool result;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"count of INT_MAX, two names", std::to_string(INT_MAX) + "\na\nb\n", false, {"a", "b"}},
      {"count of 2^31", "2147483648\na\n", false, {}},
      {"count of 5, one name", "5\nx\n", false, {"x"}},
      {"negative count", "-1\na\n", false, {}},
      {"no count", "a\nb\n", false, {}},
      {"empty file", "", false, {}},
      {"a name of 501 ends the reading",
       "3\nfirst\n" + std::string(501, 'n') + "\nlast\n",
       false,
       {"first"}},
      {"more names than counted", "1\na\nb\n", true, {"a"}},
      {"names split at any blank", "3\na b\n\n\tc\n", true, {"a", "b", "c"}},
      {"no line feed at the end",
       "2\n" + std::string(500, 'd') + "\ne",
       true,
       {std::string(500, 'd'), "e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> names;
    EXPECT_EQ(ReadList(c.text, names), c.result);
    EXPECT_EQ(names, c.names);
    EXPECT_TRUE(Finish().errors.empty());
  }
  zrsim::queueAnswer("zrGetOpenFileName", Path("absent.txt"));
  std::vector<std::string> names;
  // A missing file returns false and adds nothing.
  EXPECT_FALSE(morvane::readfilelist("", names));
  EXPECT_TRUE(names.empty());
}

// On a full disk or in a read-only folder none of the three writers leaves a cut file: a full
// disk leaves no empty file, a read-only folder keeps the file that was there, the writer gives
// false, and the log names the file and the system's reason (after the multigrid writer's usual
// line).
TEST_F(ParamFiles, WritersLeaveTheFileBeforeOnAFullOrReadOnlyDisk) {
  // write gets the folder and returns the writer's result. logged lists what comes before the line
  // naming the file: empty for the list writer, one line for the acquisition writer, and the start
  // and failure lines for the multigrid writer.
  struct Writer {
    const char* title;
    const char* file;
    std::function<bool(const std::string& folder)> write;
    std::vector<std::string> logged;  // before the line naming the file
  };
  const Writer writers[] = {
      {"acquisition parameters",
       "fieldmapparams.txt",
       [](const std::string& folder) {
         fieldmapparams record;
         record.echotimediff = 0.00246;
         record.bandwidth = 400;
         record.pedir = 3;
         zrsim::queueAnswer("zrGetSaveFileName", folder + "/fieldmapparams.txt");
         return morvane::writeacquisitionparamsfile(&record);
       },
       {"Writing fieldmap parameters file..."}},
      {"multigrid parameters",
       "unwrapparams_fmg.txt",
       [](const std::string& folder) {
         fmgparams record = ParamFmgRecord(folder + "/phase.nii");
         return morvane::writefmgparamsfile(&record);
       },
       {"Start writing WFMG parameters file...",
        "Writing of WFMG parameters to disk did not succeed."}},
      {"file list",
       "names.txt",
       [](const std::string& folder) {
         std::vector<std::string> names = {"a.nii", "b.vmr"};
         return morvane::writefilelist(folder + "/names.txt", names);
       },
       {}},
  };
  // In the read-only case, the 3000-byte text fills the file beforehand, so a truncating write
  // would show.
  const std::string before(3000, 'k');
  for (const Writer& w : writers)
    for (const bool readOnly : {false, true}) {
      SCOPED_TRACE(std::string(w.title) + (readOnly ? ", read-only" : ", full"));
      // A 64 KiB limited folder is used; the test is skipped where none can be made.
      zrtest::LimitedFolder disk(64 * 1024);
      if (!disk.available()) GTEST_SKIP() << disk.why();
      const std::string path = disk / w.file;
      if (readOnly) {
        zrtest::WriteFileText(path, before);
        disk.MakeReadOnly();
      } else {
        disk.Fill(0);
      }
      EXPECT_FALSE(w.write(disk.path().string()));
      const auto run = Finish();
      std::vector<std::string> log = w.logged;
      // The last log line is the path, a colon and the system's reason for the failure.
      log.push_back(path + (readOnly ? ": Read-only file system" : ": No space left on device"));
      EXPECT_EQ(run.log, log);
      if (readOnly) {
        EXPECT_EQ(zrtest::ReadFileText(path), before);
      }
      // After a full-disk failure the folder is empty. After a read-only failure it holds only the
      // original file.
      EXPECT_EQ(disk.Names(), readOnly ? std::set<std::string>{w.file} : std::set<std::string>{});
    }
}

}  // namespace
