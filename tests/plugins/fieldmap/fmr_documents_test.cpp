// FMR documents of the stand-in host: the pick list, picks and cancels, the values of float and
// 16-bit documents, and the probes of FMR text headers on disk.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "datahandler.h"
#include "fieldmapio.h"
#include "io_fixture.h"
#include "zrsim/series.h"
#include "zrtest/nifti_writer.h"

namespace {

using fieldmap_test::FieldmapIO;
using morvane::datahandler;

// Builds a float series of `volumes` volumes, each of 3 x 2 pixels in 2 slices, so 12 values per
// volume; its header gives an in-plane size of 2.5 by 3 and a slice thickness of 4 with a gap of
// 0.5.
zrsim::Series FloatSeries(const std::string& name, int volumes = 2) {
  zrsim::Series s;
  s.name = name;
  s.volumes = volumes;
  s.slices = 2;
  s.dimX = 3;
  s.dimY = 2;
  s.floatData = true;
  // Value i is 0.25 * i - 3, so the series runs -3, -2.75, -2.5 and so on, and every value is
  // exact in single precision, which lets the tests compare converted doubles with ==.
  for (int i = 0; i < volumes * 12; ++i) s.floats.push_back(0.25f * i - 3.0f);
  s.header = {{"InplaneResolutionX", "2.5"},
              {"InplaneResolutionY", "3"},
              {"SliceThickness", "4"},
              {"SliceGap", "0.5"}};
  return s;
}

// One volume of one 2 x 2 slice holding the two 16-bit extremes plus -1 and 0, so any reading of
// the words as unsigned would show up as 32768 or 65535.
zrsim::Series WordSeries(const std::string& name) {
  zrsim::Series s;
  s.name = name;
  s.volumes = 1;
  s.slices = 1;
  s.dimX = 2;
  s.dimY = 2;
  s.words = {-32768, -1, 0, 32767};
  return s;
}

TEST_F(FieldmapIO, PickListAndAPickedFloatDocument) {
  // The returned numbers are workspace indices; the VMR at 1 leaves a gap between the two FMR
  // indices, which the pick list and its number range must keep.
  ASSERT_EQ(zrsim::addSeries(FloatSeries("a.fmr")), 0);
  ASSERT_EQ(zrsim::addDocument("VMR", "anatomy.vmr"), 1);
  ASSERT_EQ(zrsim::addSeries(WordSeries("b.fmr")), 2);
  // The answer 0 to the integer dialog picks the FMR at workspace index 0.
  zrsim::queueAnswer("zrGetIntegerInput", 0LL);
  datahandler<double> image;
  // The result's name later comes out as a.fmr, so the first argument does not choose what is
  // read; the picked document does.
  EXPECT_TRUE(morvane::getdatafromfile("ignored", 21, &image, "Select the phase image"));

  const auto run = Finish();
  ASSERT_EQ(run.dialogs.size(), 1u);
  // Only the FMR documents are listed, each under its workspace index, so the VMR at 1 is absent
  // and b.fmr shows as 2.
  EXPECT_EQ(run.dialogs[0].texts[0], "<HTML>Select the phase image<P>\n\n0 = " + Path("a.fmr") +
                                         "<BR>\n\n2 = " + Path("b.fmr") + "<BR>\n\n</HTML>");
  // From 0 to the largest FMR index, not to the number of FMR documents.
  EXPECT_EQ(run.dialogs[0].numbers, (std::vector<double>{0, 0, 2}));
  EXPECT_TRUE(run.errors.empty());

  EXPECT_EQ(image.status, morvane::STATUS_VALID);
  EXPECT_EQ(image.name.str(), Path("a.fmr"));
  EXPECT_EQ(image.nx, 3);
  EXPECT_EQ(image.ny, 2);
  EXPECT_EQ(image.nz, 2);
  EXPECT_EQ(image.nt, 2);
  EXPECT_EQ(image.nvox, 24);
  // Eight bytes per value because the container holds doubles, though the document stores floats.
  EXPECT_EQ(image.bytespervalue, 8);
  EXPECT_EQ(image.voxelsize[0], 2.5f);
  EXPECT_EQ(image.voxelsize[1], 3.0f);
  // The third voxel size is SliceThickness plus SliceGap, 4 + 0.5 = 4.5.
  EXPECT_EQ(image.voxelsize[2], 4.5f);
  // The header gives no time step, and the fourth size stays 0.
  EXPECT_EQ(image.voxelsize[3], 0.0f);
  ASSERT_FALSE(image.nodata);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(image.data[i], 0.25 * i - 3.0) << i;

  const std::vector<std::string> head = {
      "Get data from file...", "Collecting names of open projects...",
      "Number in workspace: 0, project type: FMR", "Number in workspace: 1, project type: VMR",
      "Number in workspace: 2, project type: FMR"};
  // Five lines of progress and of the document listing, then exactly one line of values.
  ASSERT_EQ(run.log.size(), head.size() + 1);
  EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.begin() + 5), head);
  // Only the first 34 characters are fixed text; the values printed after the tab are not
  // compared.
  EXPECT_EQ(run.log.back().substr(0, 34), "Values of Values of current FMR:\n\t");
}

// A 16-bit document read through the extended pick: its words must come out signed, so -32768
// stays -32768 rather than becoming 32768.
TEST_F(FieldmapIO, PickedSixteenBitDocumentIsSigned) {
  ASSERT_EQ(zrsim::addSeries(FloatSeries("a.fmr")), 0);
  ASSERT_EQ(zrsim::addSeries(WordSeries("b.fmr")), 1);
  // Answer 1 picks b.fmr, the second FMR, with no VMR between the two here.
  zrsim::queueAnswer("zrGetIntegerInput", 1LL);
  auto image = morvane::getcurrentfmrext_gui("Pick");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->status, morvane::STATUS_VALID);
  EXPECT_EQ(image->name.str(), Path("b.fmr"));
  ASSERT_EQ(image->nvox, 4);
  EXPECT_EQ(std::vector<double>(image->data, image->data + 4),
            (std::vector<double>{-32768, -1, 0, 32767}));
  // After the pick, the picked document is the host's current one.
  EXPECT_EQ(zrsim::currentDocument(), 1);
}

// A cancelled dialog and an index that names a VMR both end the same way: false, an unreadable
// status, no data, and the user's current document kept.
TEST_F(FieldmapIO, CancelOrANonFMRPickTakesNothing) {
  struct Case {
    const char* label;
    zrsim::Answer answer;
  };
  // std::nullopt is the answer of a dialog closed without a number.
  const Case cases[] = {{"cancelled", std::nullopt}, {"a VMR's index", 1LL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each pass expects indices 0 to 2 again, which holds because Finish at the end of the
    // previous pass leaves an empty workspace.
    ASSERT_EQ(zrsim::addSeries(FloatSeries("a.fmr")), 0);
    ASSERT_EQ(zrsim::addDocument("VMR", "anatomy.vmr"), 1);
    ASSERT_EQ(zrsim::addSeries(WordSeries("b.fmr")), 2);
    ASSERT_TRUE(zrsim::setCurrentDocument(1));  // the user had the VMR current
    zrsim::queueAnswer("zrGetIntegerInput", c.answer);
    datahandler<double> image;
    EXPECT_FALSE(morvane::getdatafromfile("", 21, &image, "Pick"));
    EXPECT_EQ(image.status, morvane::STATUS_UNREADABLE);
    EXPECT_EQ(image.data, nullptr);
    // The failed pick does not switch the current document away from the VMR.
    EXPECT_EQ(zrsim::currentDocument(), 1);
    const auto run = Finish();
    EXPECT_EQ(run.log.back(), "Could not get FMR data");
  }
}

// With no FMR in the workspace at all, the pick still returns a container, whose status marks it
// unreadable, and the VMR stays current.
TEST_F(FieldmapIO, NoFMRDocumentGivesStatus92) {
  ASSERT_EQ(zrsim::addDocument("VMR", "anatomy.vmr"), 0);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL);
  auto image = morvane::getcurrentfmrext_gui("Pick");
  EXPECT_EQ(image->status, morvane::STATUS_UNREADABLE);
  EXPECT_EQ(zrsim::currentDocument(), 0);
}

// Three volumes give 36 values, so the record's valuecount is 3 x 12.
TEST_F(FieldmapIO, FmrValuesAsDoubles) {
  ASSERT_EQ(zrsim::addSeries(FloatSeries("a.fmr", 3)), 0);
  morvane::fmrfile record;
  ASSERT_TRUE(morvane::getcurrentfmr(&record));
  EXPECT_EQ(record.fileversion, 5);
  EXPECT_TRUE(record.isfloat);
  EXPECT_EQ(record.valuecount, 36);
  // false reads the values from the host's volumes, not from the record's contiguous array.
  auto values = morvane::fmrzr2double(&record, false);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(values[i], 0.25 * i - 3.0);
  // The contiguous array, when asked for, instead of the host's volumes.
  record.contiguous = {5, -6};
  values = morvane::fmrzr2double(&record, true);
  EXPECT_EQ(values[0], 5);
  EXPECT_EQ(values[1], -6);
  // An entry past the two contiguous values reads as 0.
  EXPECT_EQ(values[2], 0);

  ASSERT_EQ(zrsim::addSeries(WordSeries("b.fmr")), 1);
  morvane::fmrfile words;
  ASSERT_TRUE(morvane::getcurrentfmr(&words));
  EXPECT_FALSE(words.isfloat);
  // An unknown data type gives zeros.
  words.header.DataType = 3;
  values = morvane::fmrzr2double(&words, false);
  EXPECT_EQ(std::vector<double>(values.get(), values.get() + 4), std::vector<double>(4, 0.0));

  // reset empties the workspace, and host access is set up again before asking for the current
  // FMR, which then fails.
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  morvane::fmrfile none;
  EXPECT_FALSE(morvane::getcurrentfmr(&none));
}

// swapfmr exchanges the two bytes of each 16-bit word in place: 0x8000 becomes 0x0080, 0xffff
// stays as it is because both bytes match, and 0x7fff becomes 0xff7f.
TEST_F(FieldmapIO, SwapExchangesTheBytesOfEveryValue) {
  ASSERT_EQ(zrsim::addSeries(WordSeries("b.fmr")), 0);
  morvane::fmrfile record;
  ASSERT_TRUE(morvane::getcurrentfmr(&record));
  morvane::swapfmr(&record);
  const short* volume = record.data16[0];
  EXPECT_EQ(static_cast<unsigned short>(volume[0]), 0x0080);  // 0x8000
  EXPECT_EQ(static_cast<unsigned short>(volume[1]), 0xffff);
  EXPECT_EQ(static_cast<unsigned short>(volume[3]), 0xff7f);  // 0x7fff
  EXPECT_EQ(Finish().log.back(), "Finished swapping.");
}

// Probes of FMR text headers, read by position.
TEST_F(FieldmapIO, HeaderProbes) {
  // A version-6 header with %TYPE% in the DataType line, filled in by the lambda below.
  const std::string v6 =
      "FileVersion:                   6\n"
      "NrOfVolumes:                   3\n"
      "NrOfSlices:                    5\n"
      "NrOfSkippedVolumes:            0\n"
      "Prefix:                        \"run1\"\n"
      "DataStorageFormat:             2\n"
      "DataType:                      %TYPE%\n"
      "TR:                            2000\n"
      "InterSliceTime:                80\n"
      "TimeResolutionVerified:        1\n"
      "TE:                            30\n"
      "SliceAcquisitionOrder:         0\n"
      "SliceAcquisitionOrderVerified: 0\n"
      "ResolutionX:                   64\n"
      "ResolutionY:                   48\n"
      "LoadAMRFile:                   \"<none>\"\n";
  // Replaces the six characters of %TYPE% with the data type, and the six characters of the quoted
  // run1, quotes included, with the given prefix, so a prefix may carry its own quotes or none.
  auto header = [&](const std::string& type, const std::string& prefix = "\"run1\"") {
    std::string text = v6;
    text.replace(text.find("%TYPE%"), 6, type);
    text.replace(text.find("\"run1\""), 6, prefix);
    return text;
  };
  // The same tokens after the first line: a FileVersion line makes them version 6 (eight
  // values skipped before the resolutions), a first key of NrOfVolumes version 1 (six).
  const std::string tail =
      " A: 1 NrOfSlices: 5 C: 0 Prefix: x D: 1 E: 2 F: 3 G: 4 H: 5 I: 6 J: 64 K: 48 L: 32 M: 24\n";
  // A NIfTI header with one float value, used after the loop to show that a file of another format
  // is refused by both probes.
  zrtest::NiftiLayout layout;
  zrtest::ByteWriter nifti = zrtest::NiftiHeader(layout);
  nifti.F32(1.0f);
  nifti.Save(Path("image.nii"));

  struct Probe {
    const char* label;
    std::string text;  // empty: no file
    bool isFloat, hasDims;
    int x, y, slices;
  };
  // The float header cut just before the ResolutionY line, so ResolutionX is there but ResolutionY
  // is not: the data type can still be read, the dimensions cannot.
  const std::string cut = header("2").substr(0, header("2").find("ResolutionY"));
  const Probe probes[] = {
      {"version 6, float", header("2"), true, true, 64, 48, 5},
      {"version 6, 16-bit", header("1"), false, true, 64, 48, 5},
      // A value in double quotes is one token, blanks and tabs included; it ends at its
      // closing quote or, left open, at the line's end.
      {"quoted prefix with a blank", header("2", "\"sp ace_fm_phase\""), true, true, 64, 48, 5},
      {"quoted prefix with a blank, 16-bit", header("1", "\"sp ace_fm_phase\""), false, true, 64,
       48, 5},
      {"quoted prefix, blanks and a tab", header("2", "\" lead  two\tx \""), true, true, 64, 48, 5},
      {"quoted prefix, a word after it", header("2", "\"a b\"c"), true, true, 64, 48, 5},
      {"quoted prefix, Windows line ends",
       std::regex_replace(header("2", "\"sp ace\""), std::regex("\n"), "\r\n"), true, true, 64, 48,
       5},
      {"quote left open", header("2", "\"run1"), true, true, 64, 48, 5},
      {"quote left open before a blank", header("2", "\"sp ace"), true, true, 64, 48, 5},
      {"empty quotes", header("2", "\"\""), true, true, 64, 48, 5},
      // Unquoted, a blank still parts two tokens; a quote inside a word opens nothing.
      {"unquoted prefix with a blank", header("2", "sp ace"), false, false, 0, 0, 0},
      {"quote inside a word", header("2", "a\"b c\""), false, false, 0, 0, 0},
      // The seventh value (E) is read as the data type.
      {"FileVersion first", "FileVersion: 6" + tail, true, true, 32, 24, 5},
      {"NrOfVolumes first", "NrOfVolumes: 3" + tail, true, true, 64, 48, 5},
      {"version 3 skips six", "FileVersion: 3" + tail, true, true, 64, 48, 5},
      {"cut before ResolutionY", cut, true, false, 0, 0, 0},
      // Every value up to the resolutions must be a number.
      {"data type not a number", header("two"), false, false, 0, 0, 0},
      {"a zero resolution",
       "FileVersion: 6" + std::string(tail).replace(tail.find("L: 32"), 5, "L: 0"), true, false, 0,
       0, 0},
      {"a token over the limit", "FileVersion: 6 " + std::string(5000, 'N') + tail, false, false, 0,
       0, 0},
      {"empty file", "", false, false, 0, 0, 0},
  };
  // Every probe rewrites the same file, so each reads only its own text.
  for (const auto& p : probes) {
    SCOPED_TRACE(p.label);
    const std::string path = Path("probe.fmr");
    zrtest::WriteFileText(path, p.text);
    EXPECT_EQ(morvane::fmrhasfloatdatatype(path.c_str()), p.isFloat);
    // -7 is a marker: on failure the outputs must keep it.
    int x = -7, y = -7, slices = -7;
    EXPECT_EQ(morvane::getfmrdims(path.c_str(), &x, &y, &slices), p.hasDims);
    if (p.hasDims) {
      EXPECT_EQ(x, p.x);
      EXPECT_EQ(y, p.y);
      EXPECT_EQ(slices, p.slices);
    } else {
      EXPECT_EQ(x, -7);  // nothing half-read is handed out
    }
  }
  // A NIfTI file and a missing file.
  int x = -7, y = -7, slices = -7;
  // A NIfTI file has no FMR header, and both probes answer false.
  EXPECT_FALSE(morvane::fmrhasfloatdatatype(Path("image.nii").c_str()));
  EXPECT_FALSE(morvane::getfmrdims(Path("image.nii").c_str(), &x, &y, &slices));
  // Finish clears the log, so the check at the end sees only the lines of the missing file.
  Finish();
  EXPECT_FALSE(morvane::fmrhasfloatdatatype(Path("missing.fmr").c_str()));
  EXPECT_FALSE(morvane::getfmrdims(Path("missing.fmr").c_str(), &x, &y, &slices));
  EXPECT_EQ(x, -7);
  // The type probe logs a line when it starts and one more when the file cannot be opened; the
  // dimension probe logs only its start line.
  EXPECT_EQ(Finish().log, (std::vector<std::string>{
                              "Checking FMR datatype (assuming file version 6)",
                              "Tried checking FMR datatype, but it was not possible to open file.",
                              "Checking FMR dimensions (assuming file version 6)"}));
}

}  // namespace
