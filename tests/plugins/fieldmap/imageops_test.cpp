// The toolbox's image tools through the stand-in host with scripted dialogs: inversion,
// brightness and difference of FMR documents (container and in-place forms) and VMR volumes,
// the complex merge and the tool menu. Expected values come from the plain rules, worked out
// here in wide integers.
#include "imageops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io_fixture.h"
#include "zrsim/series.h"
#include "zrtest/nifti_writer.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;
using fieldmap_test::VmrFileVoxels;
using fieldmap_test::WriteVmrFile;
using zrtest::ByteWriter;

// A 16-bit document of two volumes of one slice.
zrsim::Series OpWordSeries(const std::string& name, const std::string& prefix,
                           const std::vector<int16_t>& values) {
  // Both volumes share one slice, so dimX is half the value count.
  zrsim::Series s;
  s.name = name;
  s.volumes = 2;
  s.slices = 1;
  s.dimX = int(values.size() / 2);
  s.dimY = 1;
  s.words = values;
  // The quoted Prefix supplies the base of the STC name that the in-place tools save.
  s.header = {{"Prefix", "\"" + prefix + "\""}};
  return s;
}

zrsim::Series OpFloatSeries(const std::string& name, const std::vector<float>& values) {
  // One volume of float values with the fixed Prefix "float".
  zrsim::Series s;
  s.name = name;
  s.volumes = 1;
  s.slices = 1;
  s.dimX = int(values.size());
  s.dimY = 1;
  s.floatData = true;
  s.floats = values;
  s.header = {{"Prefix", "\"float\""}};
  return s;
}

std::vector<int16_t> OpSaturated(const std::vector<long>& wide) {
  std::vector<int16_t> out;
  // Clamps wide results to the 16-bit range. For example, 20000 - (-30000) = 50000 becomes 32767.
  for (long v : wide) out.push_back(int16_t(std::clamp(v, -32768L, 32767L)));
  return out;
}

bool OpLogged(const zrsim::RunRecord& run, const std::string& line) {
  // True when any log line equals the given text.
  return std::find(run.log.begin(), run.log.end(), line) != run.log.end();
}

// ----- container forms -----

TEST_F(FieldmapIO, ContainerInversion) {
  struct Case {
    const char* name;
    std::vector<int16_t> words;  // empty: the float values
    std::vector<float> floats;
    const char* saved;
  };
  // An extension is replaced whatever its case, so "RUN.FMR" becomes "RUN_inverted.fmr". A name
  // without one gets the suffix and ".fmr" added.
  const Case cases[] = {
      {"run1.fmr", {-5, 0, 3, 10, 7, -2}, {}, "run1_inverted.fmr"},
      {"RUN.FMR", {-5, 10, 4, -1}, {}, "RUN_inverted.fmr"},
      {"abc", {1, 2, 3, 4}, {}, "abc_inverted.fmr"},
      // All below 0: the largest value counts from 0, so v becomes -v.
      {"neg.fmr", {}, {-1.5f, -3.0f, -0.25f, -8.0f}, "neg_inverted.fmr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool words = !c.words.empty();
    ASSERT_EQ(zrsim::addSeries(words ? OpWordSeries(Path(c.name), "p", c.words)
                                     : OpFloatSeries(Path(c.name), c.floats)),
              0);
    // Answers the document pick with document 0.
    zrsim::queueAnswer("zrGetIntegerInput", 0LL, "image to invert");
    EXPECT_TRUE(morvane::invertfmrzr());
    // Document 0 is now the saved result, holding both its values and its new name.
    const auto doc = zrsim::seriesDocument(0);
    ASSERT_TRUE(doc);
    if (words) {
      // m is the largest value but never below 0. For {-5, 0, 3, 10, 7, -2}, m = 10 and -5 becomes
      // 15.
      const long m = std::max<long>(0, *std::max_element(c.words.begin(), c.words.end()));
      std::vector<long> wide;
      for (int16_t v : c.words) wide.push_back(m - v);
      EXPECT_EQ(doc->words, OpSaturated(wide));
    } else {
      std::vector<float> expected;
      for (float v : c.floats) expected.push_back(-v);
      EXPECT_EQ(doc->floats, expected);
    }
    EXPECT_EQ(doc->name, Path(c.saved));
    EXPECT_TRUE(zrtest::FileExists(Path(c.saved)));
    const auto run = Finish();
    EXPECT_TRUE(OpLogged(run, "Inverted\n " + Path(c.name) + ".\nNew name: " + Path(c.saved)));
    EXPECT_TRUE(run.errors.empty());
  }
}

TEST_F(FieldmapIO, ContainerBrightness) {
  const std::vector<int16_t> words = {-5, 0, 300, 16000, 7, -2};
  struct Case {
    bool isfloat;
    double answer;
    const char* saved;
    std::vector<double> range;
  };
  // A positive answer names the result _brighter and a negative one _darker. Word documents offer
  // default 1000 within -16356..16356. Float documents offer a range from the smallest normal
  // float to the largest float.
  const Case cases[] = {
      {false, 100, "b_brighter.fmr", {1000, -16356, 16356}},
      {false, -50, "b_darker.fmr", {1000, -16356, 16356}},
      // A float document only accepts positive values.
      {true, 2.5, "b_brighter.fmr", {1000, double(1.19209e-07f), double(3.40282e+38f)}},
  };
  const std::vector<float> floats = {-1.5f, 0.0f, 2.25f, 100.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_EQ(zrsim::addSeries(c.isfloat ? OpFloatSeries(Path("b.fmr"), floats)
                                         : OpWordSeries(Path("b.fmr"), "b", words)),
              0);
    zrsim::queueAnswer("zrGetIntegerInput", 0LL, "modify the brightness");
    zrsim::queueAnswer("zrGetFloatInput", c.answer, "brightness modification factor");
    EXPECT_TRUE(morvane::changebrightnesscurrentfmrzr());
    const auto doc = zrsim::seriesDocument(0);
    ASSERT_TRUE(doc);
    if (c.isfloat) {
      std::vector<float> expected;
      // Float documents get the answer added with no clamp.
      for (float v : floats) expected.push_back(float(double(v) + c.answer));
      EXPECT_EQ(doc->floats, expected);
    } else {
      std::vector<long> wide;
      // Word documents add and then saturate. For example, 16000 + 100 stays 16100.
      for (int16_t v : words) wide.push_back(long(v + c.answer));
      EXPECT_EQ(doc->words, OpSaturated(wide));
    }
    EXPECT_EQ(doc->name, Path(c.saved));
    const auto run = Finish();
    // One dialog for the document pick and one for the value.
    ASSERT_EQ(run.dialogs.size(), 2u);
    EXPECT_EQ(run.dialogs[1].numbers, c.range);
    // The chosen value is logged with six decimals.
    EXPECT_TRUE(OpLogged(
        run, "Selected modification value: " + std::string(c.answer == 100   ? "100.000000"
                                                           : c.answer == -50 ? "-50.000000"
                                                                             : "2.500000")));
    EXPECT_TRUE(OpLogged(
        run, "Modified brightness in\n " + Path("b.fmr") + ".\nNew name: " + Path(c.saved)));
  }

  // Cancelled: the host answers one below the minimum, of either range; nothing is saved.
  for (const bool isfloat : {false, true}) {
    SCOPED_TRACE(isfloat);
    ASSERT_EQ(zrsim::addSeries(isfloat ? OpFloatSeries(Path("b.fmr"), floats)
                                       : OpWordSeries(Path("b.fmr"), "b", words)),
              0);
    zrsim::queueAnswer("zrGetIntegerInput", 0LL, "modify the brightness");
    // A cancelled value dialog returns false and leaves the document and disk untouched.
    zrsim::queueAnswer("zrGetFloatInput", std::nullopt, "brightness modification factor");
    EXPECT_FALSE(morvane::changebrightnesscurrentfmrzr());
    EXPECT_TRUE(Saves().empty());
    if (isfloat)
      EXPECT_EQ(zrsim::seriesDocument(0)->floats, floats);
    else
      EXPECT_EQ(zrsim::seriesDocument(0)->words, words);
    EXPECT_TRUE(Finish().errors.empty());
  }
}

TEST_F(FieldmapIO, ContainerToolsRefuse) {
  // No document open.
  EXPECT_FALSE(morvane::invertfmrzr());
  EXPECT_EQ(Finish().log,
            std::vector<std::string>{"This function requires an image to be open in Talvoro."});
  EXPECT_FALSE(morvane::changebrightnesscurrentfmrzr());
  EXPECT_EQ(Finish().log,
            std::vector<std::string>{"This function requires an image to be open in Talvoro."});

  // A pick that names no FMR document: nothing saved, no further dialog.
  const std::vector<int16_t> words = {1, 2, 3, 4};
  for (const bool brightness : {false, true}) {
    ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path("r.fmr"), "r", words)), 0);
    // A cancelled pick ends the tool after that first dialog.
    zrsim::queueAnswer("zrGetIntegerInput", std::nullopt);
    EXPECT_FALSE(brightness ? morvane::changebrightnesscurrentfmrzr() : morvane::invertfmrzr());
    EXPECT_TRUE(Saves().empty());
    const auto run = Finish();
    EXPECT_EQ(run.dialogs.size(), 1u);
    EXPECT_TRUE(run.errors.empty());
  }

  // The host refuses the save: false, and no line claims the result.
  ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path("r.fmr"), "r", words)), 0);
  // Makes the host's FMR save fail, so the tool returns false. It logs the failed name but not the
  // success line.
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC"));
  zrsim::queueAnswer("zrGetIntegerInput", 0LL);
  EXPECT_FALSE(morvane::invertfmrzr());
  const auto run = Finish();
  EXPECT_TRUE(OpLogged(run, "The image " + Path("r_inverted.fmr") + " could not be saved."));
  EXPECT_FALSE(
      OpLogged(run, "Inverted\n " + Path("r.fmr") + ".\nNew name: " + Path("r_inverted.fmr")));
}

// ----- in-place forms -----

TEST_F(FieldmapIO, InPlaceInversionSaturates) {
  struct Case {
    const char* name;
    const char* prefix;
    std::vector<int16_t> values;
    const char* fmr;
    const char* stc;
  };
  const Case cases[] = {
      // Within 0..16384 the plain m - v.
      {"run1.fmr", "run1", {0, 16384, 12, 9000, 1, 2}, "run1_inverted.fmr", "run1_inverted.stc"},
      // m - v beyond 32767 for v near the lower limit.
      {"RUN.FMR", "RUN", {-30000, 20000, -32768, 0}, "RUN_inverted.fmr", "RUN_inverted.stc"},
      {"abc", "a/b\\c", {32767, -1, 5, -32768}, "abc_inverted.fmr", "a_b_c_inverted.stc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path(c.name), c.prefix, c.values)), 0);
    // The in-place form takes the current document without a pick dialog.
    EXPECT_TRUE(morvane::invertfmr());
    const long m = std::max<long>(0, *std::max_element(c.values.begin(), c.values.end()));
    std::vector<long> wide;
    for (int16_t v : c.values) wide.push_back(m - v);
    EXPECT_EQ(zrsim::seriesDocument(0)->words, OpSaturated(wide));
    EXPECT_TRUE(zrtest::FileExists(Path(c.fmr)));
    EXPECT_TRUE(zrtest::FileExists(Path(c.stc)));
    const auto run = Finish();
    EXPECT_EQ(run.boxes,
              std::vector<std::string>{
                  "Inversion succeeded.<BR>Please detach the AMR file to see the effect."});
    // The first log line reports the document's intensity values.
    EXPECT_EQ(run.log.front().rfind("Intensity values of data:", 0), 0u);
  }
}

TEST_F(FieldmapIO, InPlaceToolsRefuseBeforeAnyChange) {
  const std::vector<int16_t> values = {5, 400, 120, -7};
  // A Prefix too long with its suffix: nothing changed or saved, whichever tool.
  const std::string longPrefix(250, 'p');
  for (int tool = 0; tool < 2; ++tool) {
    SCOPED_TRACE(tool);
    ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path("long.fmr"), longPrefix, values)), 0);
    // Only the brightness tool asks for a value first.
    if (tool == 1) zrsim::queueAnswer("zrGetFloatInput", 10.0, "brightness");
    EXPECT_FALSE(tool == 0 ? morvane::invertfmr() : morvane::changebrightnesscurrentfmr());
    EXPECT_EQ(zrsim::seriesDocument(0)->words, values);
    EXPECT_TRUE(Saves().empty());
    EXPECT_TRUE(OpLogged(Finish(), "The STC name " + longPrefix +
                                       (tool == 0 ? "_inverted" : "_brighter") +
                                       " is too long to save (at most 255 characters)."));
  }

  // No current FMR, or one without 16-bit data.
  EXPECT_FALSE(morvane::invertfmr());
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Could not get current FMR."});
  EXPECT_FALSE(morvane::changebrightnesscurrentfmr());
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Could not get current FMR."});
  const std::vector<float> floats = {1.0f, 2.0f};
  // A float document is refused by the in-place inversion, unchanged and unsaved.
  ASSERT_EQ(zrsim::addSeries(OpFloatSeries(Path("f.fmr"), floats)), 0);
  EXPECT_FALSE(morvane::invertfmr());
  EXPECT_EQ(zrsim::seriesDocument(0)->floats, floats);
  EXPECT_TRUE(Saves().empty());
  Finish();

  // A save the host refuses shows no success box.
  ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path("r.fmr"), "r", values)), 0);
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC"));
  // The failed save logs the FMR name and shows no success box.
  EXPECT_FALSE(morvane::invertfmr());
  auto run = Finish();
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_TRUE(OpLogged(run, "The FMR " + Path("r_inverted.fmr") + " could not be saved."));
  ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path("r.fmr"), "r", values)), 0);
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC"));
  zrsim::queueAnswer("zrGetFloatInput", 10.0, "brightness");
  EXPECT_FALSE(morvane::changebrightnesscurrentfmr());
  run = Finish();
  // The brightness tool shows the value and histogram boxes before saving, so a failed save leaves
  // exactly those two.
  EXPECT_EQ(run.boxes.size(), 2u);  // the values and the histogram only
}

TEST_F(FieldmapIO, InPlaceBrightnessSaturates) {
  const std::vector<int16_t> values = {32000, 100, -32000, -32768, 0, 32767};
  struct Case {
    double answer;
    long k;
    const char* fmr;
  };
  // The answer is truncated toward zero. Only a positive result names the file _brighter, so 0.4,
  // which becomes 0, gives _darker.
  const Case cases[] = {
      {1000, 1000, "w_brighter.fmr"}, {-1000, -1000, "w_darker.fmr"},
      {2.7, 2, "w_brighter.fmr"},  // truncated toward zero
      {-2.7, -2, "w_darker.fmr"},     {0.4, 0, "w_darker.fmr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path("w.fmr"), "w", values)), 0);
    zrsim::queueAnswer("zrGetFloatInput", c.answer, "brightness modification factor");
    EXPECT_TRUE(morvane::changebrightnesscurrentfmr());
    std::vector<long> wide;
    // 32000 + 1000 clamps to 32767, and -32768 - 1000 clamps to -32768.
    for (int16_t v : values) wide.push_back(v + c.k);
    EXPECT_EQ(zrsim::seriesDocument(0)->words, OpSaturated(wide));
    EXPECT_EQ(zrsim::seriesDocument(0)->name, Path(c.fmr));
    const auto run = Finish();
    ASSERT_EQ(run.dialogs.size(), 1u);
    // One value dialog with default 1000 within -16356..16356.
    EXPECT_EQ(run.dialogs[0].numbers, (std::vector<double>{1000, -16356, 16356}));
    // The document's values, its histogram in HTML lines, then the outcome.
    ASSERT_EQ(run.boxes.size(), 3u);
    EXPECT_EQ(run.boxes[0].rfind("Intensity values of data:", 0), 0u);
    EXPECT_NE(run.boxes[1].find("Nr of bins: "), std::string::npos);
    EXPECT_NE(run.boxes[1].find("<BR>"), std::string::npos);
    EXPECT_EQ(run.boxes[2],
              "Brightness modification succeeded.<BR>Please detach the AMR file to see the "
              "effect.");
    EXPECT_TRUE(OpLogged(run, "Selected modification value: " + std::to_string(c.k)));
    // The window is refreshed at least once after the change.
    EXPECT_GE(run.counters.windowUpdates, 1);
  }
  // Cancelled (the host answers -16357): nothing changed or saved.
  ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path("w.fmr"), "w", values)), 0);
  zrsim::queueAnswer("zrGetFloatInput", std::nullopt, "brightness modification factor");
  EXPECT_FALSE(morvane::changebrightnesscurrentfmr());
  EXPECT_EQ(zrsim::seriesDocument(0)->words, values);
  EXPECT_TRUE(Saves().empty());
  // The two information boxes come before the value question, so a cancel still shows them.
  EXPECT_EQ(Finish().boxes.size(), 2u);
}

// Values of a document in document order (volume by volume) written as an STC file, slice by
// slice: for each slice, each volume, the slice's plane.
zrtest::Bytes OpStcBytes(const std::vector<int16_t>& documentOrder, int volumes, int slices,
                         int plane) {
  ByteWriter w;
  // With 2 volumes, 2 slices and a plane of 2, slice 0 writes words 0-1 of volume 0 and then words
  // 4-5 of volume 1.
  for (int z = 0; z < slices; ++z)
    for (int v = 0; v < volumes; ++v)
      for (int i = 0; i < plane; ++i)
        w.U16(uint16_t(documentOrder[size_t((v * slices + z) * plane + i)]));
  return w.bytes();
}

TEST_F(FieldmapIO, InPlaceDifference) {
  // Two volumes of two slices of 2 x 1: the difference pairs each voxel with its own.
  zrsim::Series s;
  s.name = Path("cur.fmr");
  s.volumes = 2;
  s.slices = 2;
  s.dimX = 2;
  s.dimY = 1;
  // Two volumes, each of two slices of 2 x 1, give eight words.
  s.words = {20000, 0, 500, 40, 16384, 7, 1000, -3};
  s.header = {{"Prefix", "\"cur\""}};
  const std::vector<int16_t> other = {0, 3, 100, 41, -1, 7, 999, 0};
  zrtest::WriteFileBytes(Path("second.stc"), OpStcBytes(other, 2, 2, 2));
  zrtest::WriteFileBytes(Path("first.stc"), OpStcBytes(s.words, 2, 2, 2));
  // 14 bytes against the 16 bytes of eight 16-bit values, so the sizes differ.
  zrtest::WriteFileBytes(Path("short.stc"), zrtest::Bytes(14, 0));
  std::vector<int16_t> expected;
  for (size_t i = 0; i < s.words.size(); ++i)
    expected.push_back(int16_t(std::clamp(long(s.words[i]) - other[i], 0L, 16384L)));
  ASSERT_EQ(expected, (std::vector<int16_t>{16384, 0, 400, 0, 16384, 0, 1, 0}));

  ASSERT_EQ(zrsim::addSeries(s), 0);
  // Both picks show the same dialog text. The boxes before them tell which FMR each one is for.
  zrsim::queueAnswer("zrGetOpenFileName", Path("first.stc"), "Please select the *.stc file: ");
  zrsim::queueAnswer("zrGetOpenFileName", Path("second.stc"), "Please select the *.stc file: ");
  EXPECT_TRUE(morvane::diffimgfmr());
  EXPECT_EQ(zrsim::seriesDocument(0)->words, expected);
  EXPECT_TRUE(zrtest::FileExists(Path("cur_diffimg.fmr")));
  EXPECT_TRUE(zrtest::FileExists(Path("cur_diffimg.stc")));
  auto run = Finish();
  EXPECT_EQ(run.log.front(), "Compute difference image...");
  EXPECT_EQ(run.boxes,
            (std::vector<std::string>{
                "This function will compute a difference image of the current fmr and another "
                "fmr.<BR>First, select the 2 stc files to compare the sizes...",
                "Please select the *.stc file of the first FMR",
                "Please select the *.stc file of the second FMR",
                "Difference image succeeded.<BR>Please detach the AMR file to see the effect."}));
  ASSERT_EQ(run.dialogs.size(), 2u);
  EXPECT_EQ(run.dialogs[1].texts[0], "Please select the *.stc file: ");

  // Unequal sizes, a cancelled first or second dialog: nothing changed or saved.
  struct Case {
    const char* label;
    zrsim::Answer first, second;
    const char* line;
  };
  // Each case refuses without touching the document and ends the log with its own line.
  const Case cases[] = {
      {"unequal sizes", Path("first.stc"), Path("short.stc"),
       "The two STC files differ in size: no difference image computed."},
      {"first cancelled", std::nullopt, Path("second.stc"), "Procedure canceled."},
      {"second cancelled", Path("first.stc"), std::nullopt, "Procedure canceled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(zrsim::addSeries(s), 0);
    zrsim::queueAnswer("zrGetOpenFileName", c.first);
    zrsim::queueAnswer("zrGetOpenFileName", c.second);
    EXPECT_FALSE(morvane::diffimgfmr());
    EXPECT_EQ(zrsim::seriesDocument(0)->words, s.words);
    EXPECT_TRUE(Saves().empty());
    run = Finish();
    EXPECT_EQ(run.log.back(), c.line);
    EXPECT_TRUE(run.errors.empty());
  }

  // With no FMR, the tool logs its start and then the refusal.
  EXPECT_FALSE(morvane::diffimgfmr());
  EXPECT_EQ(Finish().log,
            (std::vector<std::string>{"Compute difference image...", "No FMR available."}));
}

// ----- VMR tools -----

zrsim::VMR OpVmrDocument(const std::string& path, const std::vector<unsigned char>& voxels) {
  zrsim::VMR vmr;
  // A single row of voxels of the given count.
  vmr.name = path;
  vmr.dims[0] = int(voxels.size());
  vmr.dims[1] = 1;
  vmr.dims[2] = 1;
  vmr.voxels = voxels;
  return vmr;
}

TEST_F(FieldmapIO, VmrInversion) {
  // Per the expected file, values 0..225 become 225 - v, and 255 becomes 0. The values 226, 240
  // and 254 stay as they are.
  const std::vector<unsigned char> voxels = {0, 224, 225, 240, 255, 1, 100, 226, 254, 113, 112, 2};
  ASSERT_EQ(zrsim::addVMR(OpVmrDocument(Path("anat.vmr"), voxels)), 0);
  EXPECT_TRUE(morvane::invertvmr());
  // The result goes to a file whose name adds _Invert before the .vmr extension.
  EXPECT_EQ(VmrFileVoxels(Path("anat_Invert.vmr")),
            (std::vector<int>{225, 1, 0, 240, 0, 224, 125, 226, 254, 112, 113, 223}));
  auto run = Finish();
  EXPECT_EQ(run.log, (std::vector<std::string>{"Start inversion...",
                                               "Processed file: " + Path("anat_Invert.vmr")}));

  // A name without an extension keeps its folder and base.
  ASSERT_EQ(zrsim::addVMR(OpVmrDocument(Path("plain"), voxels)), 0);
  EXPECT_TRUE(morvane::invertvmr());
  EXPECT_TRUE(zrtest::FileExists(Path("plain_Invert.vmr")));
  Finish();

  // With no current VMR, the tool logs one line and returns false.
  EXPECT_FALSE(morvane::invertvmr());
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Could not get current VMR."});
}

TEST_F(FieldmapIO, VmrBrightness) {
  const std::vector<unsigned char> voxels = {200, 10, 0, 250, 225, 100, 195, 196, 30, 29, 31, 5};
  struct Case {
    double answer;
    const char* file;
    const char* factor;
  };
  const Case cases[] = {
      {30, "anat_brighter.vmr", "30.000000"},
      {-30, "anat_darker.vmr", "-30.000000"},
      {2.5, "anat_brighter.vmr", "2.500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_EQ(zrsim::addVMR(OpVmrDocument(Path("anat.vmr"), voxels)), 0);
    zrsim::queueAnswer("zrGetFloatInput", c.answer, "brightness modification factor");
    EXPECT_TRUE(morvane::changebrightnesscurrentvmr());
    std::vector<int> expected;
    for (unsigned char v : voxels) {
      const double changed = v + c.answer;
      // Results are clamped to 0..225 and then truncated. For example, 200 + 30 gives 225, 10 - 30
      // gives 0, and 10 + 2.5 gives 12.
      expected.push_back(changed > 225 ? 225 : changed < 0 ? 0 : int(changed));
    }
    EXPECT_EQ(VmrFileVoxels(Path(c.file)), expected);
    const auto run = Finish();
    ASSERT_EQ(run.dialogs.size(), 1u);
    // Default 30 within -225..225.
    EXPECT_EQ(run.dialogs[0].numbers, (std::vector<double>{30, -225, 225}));
    ASSERT_EQ(run.boxes.size(), 2u);  // the volume's values, then its histogram
    // The second box is the volume's histogram, in 32 bins.
    EXPECT_NE(run.boxes[1].find("Nr of bins: 32.<BR>"), std::string::npos);
    EXPECT_TRUE(OpLogged(run, std::string("Brightness modification factor: ") + c.factor));
    EXPECT_TRUE(OpLogged(run, "VMR with modified brightness: " + Path(c.file)));
  }
  // The plain cases named by the rule.
  ASSERT_EQ(zrsim::addVMR(OpVmrDocument(Path("anat.vmr"), voxels)), 0);
  zrsim::queueAnswer("zrGetFloatInput", 30.0);
  ASSERT_TRUE(morvane::changebrightnesscurrentvmr());
  const auto brighter = VmrFileVoxels(Path("anat_brighter.vmr"));
  EXPECT_EQ(brighter[0], 225);  // 200 + 30
  EXPECT_EQ(brighter[1], 40);   // 10 + 30
  Finish();

  // Cancelled (the host answers -226): nothing written.
  ASSERT_EQ(zrsim::addVMR(OpVmrDocument(Path("new.vmr"), voxels)), 0);
  // A cancel comes back as -226, one below the minimum. It is logged as the factor, and no file is
  // written.
  zrsim::queueAnswer("zrGetFloatInput", std::nullopt);
  EXPECT_FALSE(morvane::changebrightnesscurrentvmr());
  EXPECT_FALSE(zrtest::FileExists(Path("new_darker.vmr")));
  EXPECT_TRUE(OpLogged(Finish(), "Brightness modification factor: -226.000000"));

  EXPECT_FALSE(morvane::changebrightnesscurrentvmr());
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Could not get current VMR."});
}

TEST_F(FieldmapIO, VmrDifference) {
  const std::vector<int> a = {10, 200, 0, 255, 7, 8, 100, 50, 1, 2, 3, 4};
  WriteVmrFile(Path("a.vmr"), 12, 1, a);
  // The expected result is a - b floored at 0. For example, 10 - 3 gives 7, 200 - 250 gives 0, and
  // 100 - 1 gives 99.
  WriteVmrFile(Path("b.vmr"), 12, 1, {3, 250, 0, 0, 9, 8, 1, 255, 0, 2, 4, 0});
  WriteVmrFile(Path("wide.vmr"), 13, 1, std::vector<int>(13, 1));
  ByteWriter cut;
  // The header claims 12 x 1 x 1, but only two voxel bytes follow, so reading ends early.
  cut.U16(12).U16(1).U16(1).U8(1).U8(2);
  cut.Save(Path("cut.vmr"));

  zrsim::queueAnswer("zrGetOpenFileName", Path("a.vmr"), "Please select the *.vmr file: ");
  zrsim::queueAnswer("zrGetOpenFileName", Path("b.vmr"), "VMR that will be subtracted");
  EXPECT_TRUE(morvane::diffimgvmr());
  EXPECT_EQ(VmrFileVoxels(Path("a_DifferenceImage.vmr")),
            (std::vector<int>{7, 0, 0, 255, 0, 0, 99, 0, 1, 0, 0, 4}));
  auto run = Finish();
  EXPECT_EQ(run.log,
            (std::vector<std::string>{"Compute difference image...",
                                      "Processed file: " + Path("a_DifferenceImage.vmr")}));
  // The inputs stay as they were.
  EXPECT_EQ(VmrFileVoxels(Path("a.vmr")), a);

  struct Case {
    const char* label;
    zrsim::Answer first, second;
    bool askssecond;
    const char* line;
  };
  // A cancelled first pick skips the second dialog. Each case writes nothing.
  const Case cases[] = {
      {"other dimensions", Path("a.vmr"), Path("wide.vmr"), true,
       "Dimensions of images are not equal."},
      {"first cancelled", std::nullopt, std::nullopt, false, "Procedure canceled."},
      {"second cancelled", Path("a.vmr"), std::nullopt, true, "Procedure canceled."},
      {"second ends early", Path("a.vmr"), Path("cut.vmr"), true, "cut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    zrsim::queueAnswer("zrGetOpenFileName", c.first);
    if (c.askssecond) zrsim::queueAnswer("zrGetOpenFileName", c.second);
    // The output is removed first, so the existence check sees only this run.
    std::filesystem::remove(Path("a_DifferenceImage.vmr"));
    EXPECT_FALSE(morvane::diffimgvmr());
    EXPECT_FALSE(zrtest::FileExists(Path("a_DifferenceImage.vmr")));
    run = Finish();
    EXPECT_EQ(run.log.back(), std::string(c.line) == "cut"
                                  ? "Could not read the VMR file " + Path("cut.vmr") + "."
                                  : std::string(c.line));
    EXPECT_TRUE(run.errors.empty());
  }
}

// ----- complex merge and the menu -----

TEST_F(FieldmapIO, MergeToComplexNifti) {
  std::vector<int> first, second;
  for (int i = 0; i < 24; ++i) {
    // Both inputs stay within 0..255, since the second falls from 255 to 2.
    first.push_back(i * 7 % 256);
    second.push_back(255 - i * 11);
  }
  WriteVmrFile(Path("re.vmr"), 12, 2, first);
  WriteVmrFile(Path("im.vmr"), 12, 2, second);
  // Magnitude and phase or real and imaginary: the pairs as read, the phase not rescaled.
  for (const long long representation : {1LL, 2LL}) {
    SCOPED_TRACE(representation);
    std::filesystem::remove(Path("re_COMPLEX.nii"));
    // 1 selects polar and 2 rectangular. The next answer goes to the dialog that follows.
    zrsim::queueAnswer("zrGetIntegerInput", representation, "complex representation");
    zrsim::queueAnswer("zrGetIntegerInput", 2LL, "merge to complex");
    zrsim::queueAnswer("zrGetOpenFileName", Path("re.vmr"));
    zrsim::queueAnswer("zrGetOpenFileName", Path("im.vmr"));
    EXPECT_TRUE(morvane::merge2complex());
    const auto seen = zrtest::ReadNiftiBytes(zrtest::ReadFileBytes(Path("re_COMPLEX.nii")));
    // 1792 is the NIfTI complex datatype of two 64-bit floats per voxel, 16 bytes each.
    EXPECT_EQ(seen.datatype, 1792);
    EXPECT_EQ(seen.dim[1], 12);
    EXPECT_EQ(seen.dim[2], 2);
    ASSERT_EQ(seen.data.size(), 24 * 16u);
    for (size_t i = 0; i < 24; ++i) {
      // The first file gives the first double of each pair and the second file the second. Both
      // representations store the values unchanged.
      EXPECT_EQ(zrtest::F64At(seen.data, 16 * i), first[i]) << i;
      EXPECT_EQ(zrtest::F64At(seen.data, 16 * i + 8), second[i]) << i;
    }
    const auto run = Finish();
    ASSERT_GE(run.log.size(), 4u);
    EXPECT_EQ(run.log[0], "Merge two files to complex...");
    EXPECT_EQ(run.log[1], "Representation:");
    EXPECT_EQ(run.log[2], representation == 1 ? "Polar" : "Rectangular/cartesian");
    EXPECT_EQ(run.log[3], "Read files...");
    EXPECT_TRUE(OpLogged(run, "Merge data sets and cast to complex..."));
    EXPECT_TRUE(run.errors.empty());
  }

  // No representation, or images of other shapes: nothing written.
  std::filesystem::remove(Path("re_COMPLEX.nii"));
  // A cancelled representation logs "Unknown" and stops after that one dialog.
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "complex representation");
  EXPECT_FALSE(morvane::merge2complex());
  auto run = Finish();
  EXPECT_EQ(run.dialogs.size(), 1u);
  EXPECT_EQ(run.log.back(), "Unknown");
  // 12 x 3 against the 12 x 2 first file, so no file is written.
  WriteVmrFile(Path("other.vmr"), 12, 3, std::vector<int>(36, 5));
  zrsim::queueAnswer("zrGetIntegerInput", 2LL, "complex representation");
  zrsim::queueAnswer("zrGetIntegerInput", 2LL, "merge to complex");
  zrsim::queueAnswer("zrGetOpenFileName", Path("re.vmr"));
  zrsim::queueAnswer("zrGetOpenFileName", Path("other.vmr"));
  EXPECT_FALSE(morvane::merge2complex());
  EXPECT_FALSE(zrtest::FileExists(Path("re_COMPLEX.nii")));
  EXPECT_TRUE(Finish().errors.empty());
}

TEST_F(FieldmapIO, ToolMenu) {
  constexpr const char* kQuestion = "Would you like to process a VMR (yes) or FMR (no)?";
  std::vector<unsigned char> voxels(12, 100);
  voxels[0] = 0;
  voxels[1] = 224;
  voxels[2] = 225;
  voxels[3] = 255;

  // 30, yes: the VMR inversion; no: the FMR inversion of the picked document.
  ASSERT_EQ(zrsim::addVMR(OpVmrDocument(Path("m.vmr"), voxels)), 0);
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, kQuestion);
  EXPECT_TRUE(morvane::processimage(30));
  auto seen = VmrFileVoxels(Path("m_Invert.vmr"));
  // The first five voxels 0, 224, 225, 255 and 100 map as in the VMR inversion above.
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 5),
            (std::vector<int>{225, 1, 0, 0, 125}));
  Finish();
  ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path("f.fmr"), "f", {1, 9, 4, 0})), 0);
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL, kQuestion);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "image to invert");
  EXPECT_TRUE(morvane::processimage(30));
  // m = 9, so {1, 9, 4, 0} becomes {8, 0, 5, 9}.
  EXPECT_EQ(zrsim::seriesDocument(0)->words, (std::vector<int16_t>{8, 0, 5, 9}));
  EXPECT_TRUE(Finish().errors.empty());

  // 32, yes: two VMR files; no: two FMR documents, so one alone is refused.
  WriteVmrFile(Path("a.vmr"), 12, 1, std::vector<int>(12, 9));
  WriteVmrFile(Path("b.vmr"), 12, 1, std::vector<int>(12, 4));
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, kQuestion);
  zrsim::queueAnswer("zrGetOpenFileName", Path("a.vmr"));
  zrsim::queueAnswer("zrGetOpenFileName", Path("b.vmr"));
  EXPECT_TRUE(morvane::processimage(32));
  // 9 - 4 = 5 for each voxel.
  EXPECT_EQ(VmrFileVoxels(Path("a_DifferenceImage.vmr")), std::vector<int>(12, 5));
  Finish();
  ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path("f.fmr"), "f", {1, 9, 4, 0})), 0);
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL, kQuestion);
  // The FMR difference needs two open functional images, so one alone is refused.
  EXPECT_FALSE(morvane::processimage(32));
  EXPECT_EQ(Finish().log.back(),
            "This function requires 2 functional images to be open in Talvoro.");

  // 33, yes: the VMR brightness; a cancelled question counts as no.
  ASSERT_EQ(zrsim::addVMR(OpVmrDocument(Path("m.vmr"), voxels)), 0);
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, kQuestion);
  zrsim::queueAnswer("zrGetFloatInput", 1.0, "brightness");
  EXPECT_TRUE(morvane::processimage(33));
  seen = VmrFileVoxels(Path("m_brighter.vmr"));
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 5),
            (std::vector<int>{1, 225, 225, 225, 101}));
  Finish();
  ASSERT_EQ(zrsim::addSeries(OpWordSeries(Path("f.fmr"), "f", {1, 9, 4, 0})), 0);
  zrsim::queueAnswer("zrYesNoMessageBox", std::nullopt, kQuestion);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "modify the brightness");
  zrsim::queueAnswer("zrGetFloatInput", 2.0, "brightness");
  // The cancelled question takes the FMR path, so 2 is added to each word.
  EXPECT_TRUE(morvane::processimage(33));
  EXPECT_EQ(zrsim::seriesDocument(0)->words, (std::vector<int16_t>{3, 11, 6, 2}));
  EXPECT_TRUE(Finish().errors.empty());

  // 46: the complex merge, no question first.
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "complex representation");
  // Id 46 goes straight to the merge, and a cancelled representation ends it after one dialog.
  EXPECT_FALSE(morvane::processimage(46));
  auto run = Finish();
  EXPECT_EQ(run.log.front(), "Merge two files to complex...");
  EXPECT_EQ(run.dialogs.size(), 1u);

  // Any other id: false, no dialog.
  for (const int id : {0, 31, 34, 45, 47, -1}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(morvane::processimage(id));
    run = Finish();
    EXPECT_TRUE(run.dialogs.empty());
    EXPECT_TRUE(run.log.empty());
  }
}

}  // namespace
