// Trigger protocols: the PRT bytes written, reading back, condition order and colours,
// clipping to the exported window, malformed files, and the converter's list of protocols.
#include <gtest/gtest.h>

#include "EMEGFileConverter.h"
#include "artifact_fixtures.h"
#include "zr/host_api.h"
#include "zrsim/host.h"
#include "zrtest/limited_folder.h"

namespace {
using namespace artifact_test;

// The header the writer puts before "NrOfConditions", with "%RES%" standing for the time unit;
// expected files are built as this text plus the conditions. It names "/data/run1.ctc" because
// Output passes that experiment path.
const std::string kHead =
    "\r\nFileVersion:        2\r\n\r\nResolutionOfTime:   %RES%\r\n\r\nExperiment:         "
    "/data/run1.ctc\r\n\r\nBackgroundColor:    0 0 0\r\nTextColor:          255 255 "
    "255\r\nTimeCourseColor:    192 192 192\r\nTimeCourseThick:    2\r\nReferenceFuncColor: 0 0 "
    "80\r\nReferenceFuncThick: 2\r\n\r\n";

// Swaps the one "%RES%" (5 characters) for the unit word, such as "usec", "msec" or "Volumes";
// find always succeeds because kHead holds the placeholder exactly once.
std::string Head(const std::string& resolution) {
  std::string head = kHead;
  head.replace(head.find("%RES%"), 5, resolution);
  return head;
}

// Each test gets its own temporary folder, so files from one test never reach another.
class ArtifactPluginProtocol : public testing::Test {
 protected:
  // A write target in the test folder, out.prt, with a window from startUs to endUs in
  // microseconds; Write clips stimuli to this window and counts times from its start.
  ProtocolOutput Output(double startUs, double endUs) {
    return {folder / "out.prt", "/data/run1.ctc", startUs, endUs};
  }
  // A converter on a fresh host whose outputs are run1_GRA... in `where`.
  static std::unique_ptr<TLZRPluginEMEGFileConverter> Converter(const fs::path& where) {
    // The host is reset first so that the exact log comparisons below see only this converter's
    // lines.
    zrsim::reset();
    EXPECT_TRUE(InitZRAccess());
    auto converter = std::make_unique<TLZRPluginEMEGFileConverter>("// EMEG artifacts > ", true);
    converter->FileName = (where / "run1.ctc").string();
    // With this prefix and the "_GRA" suffix, the protocols land as run1_GRA.prt and
    // run1_GRA_ArtifactsTriggers.prt in `where`.
    converter->FilePrefix = (where / "run1").string();
    converter->CTCSuffix = "_GRA";
    converter->Filters.msLastTimePoint = 2000.0f;
    return converter;
  }
  zrtest::TempDir folder;
};

// Each interval line is right-aligned: the onset in 10 columns and the offset in 14 ("         0"
// then "             0"). The baseline slot is not written, so NrOfConditions is 1. There is no
// line end after the last colour.
TEST_F(ArtifactPluginProtocol, GeneratedTriggersAreWrittenByteForByte) {
  TLZRProtocol protocol(false, "_ArtifactsTriggers", TLZRProtocol::Microseconds);
  protocol.SetBaselineCondition();
  protocol.SetCondition("MRGradientTriggers", 2, 64, 64, 255);
  ASSERT_TRUE(protocol.AddStimulus(0, 0));
  ASSERT_TRUE(protocol.AddStimulus(1000000, 1000000));
  ASSERT_TRUE(protocol.Write(Output(0, 10e6)));
  EXPECT_EQ(zrtest::ReadFileText(folder / "out.prt"),
            Head("usec") +
                "NrOfConditions:     1\r\n\r\nMRGradientTriggers\r\n2\r\n         0             "
                "0\r\n   1000000       1000000\r\nColor:              64 64 255");
}

// Conditions after the baseline slot are kept sorted by the bytes of their names, whatever order
// they are added in.
TEST_F(ArtifactPluginProtocol, ColoursNamesOrderAndClipping) {
  TLZRProtocol protocol(false, nullptr, TLZRProtocol::Milliseconds);
  protocol.SetBaselineCondition();
  // Inserted in byte order of the names: "Code   17" < "a" < "b c".
  protocol.SetCondition("b c", 4, -1, 0, 0);
  protocol.AddStimulus(6000, 7000);  // starts after the window: dropped
  // Inside the 1 to 5 ms window: 600 and 700 µs after its start, written as 1 and 1.
  protocol.AddStimulus(1600, 1700);
  protocol.SetCondition("Code   17", 4, -1, 0, 0);
  protocol.AddStimulus(0, 500);  // ends before the window: dropped, and so is the condition
  protocol.SetCondition("a", 4, -1, 0, 0);
  // 2000 to 3000 µs is 1000 to 2000 µs after the window start, written as "1 2".
  protocol.AddStimulus(2000, 3000);
  // The offset is clipped to 5000, so 3600 to 4000 µs after the start is written as "4 4".
  protocol.AddStimulus(4600, 9000);
  // Four slots: the baseline and the three names.
  ASSERT_EQ(protocol.NrOfConditions(), 4);
  EXPECT_EQ(protocol.Conditions[1].Name, "Code   17");
  EXPECT_EQ(protocol.Conditions[2].Name, "a");
  EXPECT_EQ(protocol.Conditions[3].Name, "b c");
  // Selecting an existing name changes nothing else.
  protocol.SetCondition("a", 1, 1, 2, 3);
  // Slot 2 is where "a" sorted, between "Code   17" and "b c".
  EXPECT_EQ(protocol.CurrentCondition, 2);
  // The colour arguments of the repeated call are not applied to the existing condition.
  EXPECT_FALSE(protocol.Conditions[2].HasColour);

  // Window 1 ms to 5 ms; times in microseconds, written in msec. Colours come from the slot
  // order before clipping: hues 0, 120 and 240.
  ASSERT_TRUE(protocol.Write(Output(1000, 5000)));
  // "Code   17" lost its only stimulus, so it is not written and the file counts 2. "b c" is
  // written as "b_c".
  EXPECT_EQ(
      zrtest::ReadFileText(folder / "out.prt"),
      Head("msec") +
          "NrOfConditions:     2\r\n\r\na\r\n2\r\n         1             2\r\n         4      "
          "       4\r\nColor:              0 255 0\r\n\r\nb_c\r\n1\r\n         1             "
          "1\r\nColor:              0 0 255");
  // Write also removes the emptied condition from the protocol itself: baseline, "a" and "b c"
  // remain.
  EXPECT_EQ(protocol.NrOfConditions(), 3);
}

// Written names, as the cases show: "Code" followed by blanks and digits drops the blanks. Leading
// blanks go, and other blanks become '_'. "Codex y" is not that pattern and gets an underscore. An
// empty name stays empty.
TEST_F(ArtifactPluginProtocol, OutputNamesKeepCodeAndReplaceBlanks) {
  const struct {
    const char* stored;
    const char* written;
  } cases[] = {
      {"Code   17", "Code17"}, {"Code", "Code"},   {"  lead and trail ", "lead_and_trail_"},
      {"Codex y", "Codex_y"},  {"plain", "plain"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(OutputConditionName(c.stored), c.written) << c.stored;
}

// 255 named slots plus the baseline fill the table.
TEST_F(ArtifactPluginProtocol, ConditionSlotsAreLimitedTo255) {
  TLZRProtocol protocol(false, nullptr, 0);
  protocol.SetBaselineCondition();
  for (int i = 0; i < 255; ++i) {
    char name[8];
    // Names run c254 down to c000, so each new one sorts before all the others.
    std::snprintf(name, sizeof name, "c%03d", 254 - i);
    protocol.SetCondition(name, 1, 1, 1, 1);
    ASSERT_EQ(protocol.CurrentCondition, 1);  // each new name sorts first
  }
  // c000 sits in slot 1, so c100 is found in slot 101 and no slot is added.
  protocol.SetCondition("c100", 1, 1, 1, 1);
  EXPECT_EQ(protocol.CurrentCondition, 101);
  protocol.SetCondition("zzz", 1, 1, 1, 1);
  // A new name with a full table gives no current condition (-1) and leaves the count at 256.
  EXPECT_EQ(protocol.CurrentCondition, -1);
  EXPECT_EQ(protocol.NrOfConditions(), 256);
  // With no current condition there is nowhere to put the stimulus, so AddStimulus refuses it.
  EXPECT_FALSE(protocol.AddStimulus(1, 2));
}

// Value is on the 0 to 255 scale and saturation on 0 to 1. Hue wraps around 360: -60 acts as 300
// and 420 as 60.
TEST_F(ArtifactPluginProtocol, HueToColour) {
  TLZRProtocol protocol(false, nullptr, 0);
  const struct {
    float hue, saturation, value;
    float rgb[3];
  } cases[] = {{0, 1, 255, {255, 0, 0}},     {60, 1, 255, {255, 255, 0}},
               {180, 1, 255, {0, 255, 255}}, {300, 1, 255, {255, 0, 255}},
               {-60, 1, 255, {255, 0, 255}}, {420, 1, 255, {255, 255, 0}},
               {90, 0.5, 100, {75, 100, 50}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hue);
    protocol.HSV2RGB(c.hue, c.saturation, c.value);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(protocol.ConvertedColour[i], c.rgb[i]);
  }
}

TEST_F(ArtifactPluginProtocol, ReadingBackWhatWasWritten) {
  // In microseconds the file's numbers come back as they were written.
  TLZRProtocol written(false, nullptr, TLZRProtocol::Microseconds);
  written.SetBaselineCondition();
  written.SetCondition("Heart Pulse", 3, 255, 64, 64);
  written.AddStimulus(12, 12);
  written.AddStimulus(1500000, 1600000);
  written.SetCondition("MRGradientTriggers", 1, 64, 64, 255);
  written.AddStimulus(999, 1999);
  ASSERT_TRUE(written.Write(Output(0, 2e6)));
  const std::string first = zrtest::ReadFileText(folder / "out.prt");

  // Built for milliseconds, but the file's "usec" line decides the resolution after reading.
  TLZRProtocol read(false, nullptr, TLZRProtocol::Milliseconds);
  std::string problem;
  // Read takes the name without ".prt", and the problem text is only streamed out on failure.
  ASSERT_EQ(read.Read((folder / "out"), nullptr, &problem), TLZRProtocol::ReadResult::Read)
      << problem;
  EXPECT_EQ(read.TimeResolution, TLZRProtocol::Microseconds);
  ASSERT_EQ(read.NrOfConditions(), 3);
  // The name was written as "Heart_Pulse", so that is what comes back.
  EXPECT_EQ(read.Conditions[1].Name, "Heart_Pulse");
  // The 12 to 12 µs interval survives, although its onset equals its offset.
  EXPECT_EQ(read.Conditions[1].Onsets, (std::vector<double>{12, 1500000}));
  EXPECT_EQ(read.Conditions[1].Offsets, (std::vector<double>{12, 1600000}));
  EXPECT_EQ(read.Conditions[2].Name, "MRGradientTriggers");
  EXPECT_EQ(read.Conditions[2].Colour[0], 64);
  EXPECT_EQ(read.Conditions[2].Colour[2], 255);
  ASSERT_TRUE(read.Write(Output(0, 2e6)));
  // Rewriting what was read gives the same bytes as the first write.
  EXPECT_EQ(zrtest::ReadFileText(folder / "out.prt"), first);

  // A file in msec is held in microseconds and written back at the same instants; decimals
  // are read too.
  zrtest::WriteFileText(
      folder / "ms.prt",
      Head("msec") +
          "NrOfConditions:     1\r\n\r\nStim\r\n2\r\n  10.25  20\r\n 300 400\r\nColor: 1 2 3");
  // Whatever this constructor is given, the file's resolution line decides.
  TLZRProtocol ms(false, nullptr, 0);
  ASSERT_EQ(ms.Read(folder / "ms", nullptr, &problem), TLZRProtocol::ReadResult::Read) << problem;
  EXPECT_EQ(ms.TimeResolution, TLZRProtocol::Milliseconds);
  // 10.25 ms is held as 10250 µs, and 300 ms as 300000 µs.
  EXPECT_EQ(ms.Conditions[1].Onsets, (std::vector<double>{10250, 300000}));
  ASSERT_TRUE(ms.Write(Output(0, 1e6)));
  // Written back in msec, 10.25 comes out as 10.
  EXPECT_EQ(zrtest::ReadFileText(folder / "out.prt"),
            Head("msec") +
                "NrOfConditions:     1\r\n\r\nStim\r\n2\r\n        10            20\r\n       "
                "300           400\r\nColor:              1 2 3");

  // A protocol in volumes has no time base: kept as it stands and not clipped.
  zrtest::WriteFileText(
      folder / "vol.prt",
      Head("Volumes") + "NrOfConditions:     1\r\n\r\nTask\r\n2\r\n 1 5\r\n 20 30\r\nColor: 9 8 7");
  TLZRProtocol volumes(false, nullptr, 0);
  ASSERT_EQ(volumes.Read(folder / "vol", nullptr, &problem), TLZRProtocol::ReadResult::Read);
  // This window would clip the 20 to 30 interval if it were applied to volumes; both intervals
  // stay.
  ASSERT_TRUE(volumes.Write(Output(2, 10)));
  EXPECT_EQ(zrtest::ReadFileText(folder / "out.prt"),
            Head("Volumes") +
                "NrOfConditions:     1\r\n\r\nTask\r\n2\r\n         1             5\r\n        "
                "20            30\r\nColor:              9 8 7");
}

// The byte counts cover the text from the first printable byte after the last announced condition
// to the end. "A\r\n1\r\n1 2\r\nColor: 4 5 6" is 3+3+5+12 = 23. The fourteen-digit count is
// reported as over 255, not read as some other number.
TEST_F(ArtifactPluginProtocol, MalformedFilesAreRefusedWithoutHarm) {
  const struct {
    const char* name;
    std::string text;
    const char* problem;
  } cases[] = {
      {"empty", "", "it has no NrOfConditions line"},
      {"no count", "ResolutionOfTime: usec\r\nNrOfConditions:",
       "its number of conditions is missing or negative"},
      {"negative count", "NrOfConditions: -1", "its number of conditions is missing or negative"},
      {"256 conditions", "NrOfConditions: 256", "it states more than 255 conditions"},
      {"huge count", "NrOfConditions: 99999999999999", "it states more than 255 conditions"},
      {"name missing", "NrOfConditions: 2\r\n\r\nA\r\n1\r\n1 2\r\nColor: 1 2 3\r\n",
       "a condition name is missing"},
      {"interval count missing", "NrOfConditions: 1\r\n\r\nA\r\n",
       "an interval count is missing or negative"},
      {"negative intervals", "NrOfConditions: 1\r\n\r\nA\r\n-2\r\n",
       "an interval count is missing or negative"},
      {"count beyond the text", "NrOfConditions: 1\r\n\r\nA\r\n1000000000\r\n1 2",
       "an interval count exceeds the numbers in the file"},
      {"a number short", "NrOfConditions: 1\r\n\r\nA\r\n2\r\n1 2 3    ",
       "an interval count exceeds the numbers in the file"},
      {"colour missing", "NrOfConditions: 1\r\n\r\nA\r\n1\r\n1 2\r\nColor: 4 5",
       "a condition colour is missing"},
      // Cut short before the next condition, the search would take that condition's numbers.
      {"colour cut before a condition",
       "NrOfConditions: 2\r\n\r\nA\r\n1\r\n1 2\r\nColor: 4 5\r\n\r\nB\r\n1\r\n3 4\r\nColor: 1 2 3",
       "a condition colour is missing"},
      {"a condition more than announced",
       "NrOfConditions: 1\r\n\r\nA\r\n1\r\n1 2\r\nColor: 4 5 6\r\n\r\nB\r\n1\r\n3 4\r\nColor: 1 2 "
       "3",
       "it holds 23 bytes of text after the conditions it announces"},
      {"a megabyte after the last condition",
       "NrOfConditions: 1\r\n\r\nA\r\n1\r\n1 2\r\nColor: 4 5 6\r\n" + std::string(1 << 20, 'x'),
       "it holds 1048576 bytes of text after the conditions it announces"},
      {"conditions after a count of 0", "NrOfConditions: 0\r\n\r\nA\r\n1\r\n1 2\r\nColor: 4 5 6",
       "it holds 23 bytes of text after the conditions it announces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLZRProtocol protocol(false, nullptr, 0);
    std::string problem;
    // Parse works on text held in memory; Read goes through the same checks on a file's contents.
    EXPECT_EQ(protocol.Parse(c.text, &problem), TLZRProtocol::ReadResult::Malformed);
    EXPECT_EQ(problem, c.problem);
    // A refused text leaves the protocol empty, not even with its baseline slot.
    EXPECT_EQ(protocol.NrOfConditions(), 0);
  }
  TLZRProtocol none(false, nullptr, 0);
  EXPECT_EQ(none.Parse("NrOfConditions: 0", nullptr), TLZRProtocol::ReadResult::Read);
  // A count of 0 is valid, and the protocol holds only the baseline slot.
  EXPECT_EQ(none.NrOfConditions(), 1);
  // Blank lines and blanks after the last colour are no text.
  TLZRProtocol trailing(false, nullptr, 0);
  EXPECT_EQ(trailing.Parse("NrOfConditions: 1\r\n\r\nA\r\n1\r\n1 2\r\nColor: 4 5 6\r\n\r\n \t\r\n",
                           nullptr),
            TLZRProtocol::ReadResult::Read);
  // The baseline slot and A.
  EXPECT_EQ(trailing.NrOfConditions(), 2);
  // A file that is not there is Missing, told apart from Malformed.
  EXPECT_EQ(none.Read(folder / "absent", nullptr, nullptr), TLZRProtocol::ReadResult::Missing);
}

// Editors and old tools end a file with more than line ends: a form feed, a vertical tab, an
// end-of-file mark (Ctrl-Z, NULs). None of it prints, so none of it is text after the
// conditions; what prints there still is, a letter beyond ASCII included.
TEST_F(ArtifactPluginProtocol, OnlyPrintableTextAfterTheConditionsIsRefused) {
  using namespace std::string_literals;
  // Two conditions, the second with a blank in its name, which reading keeps.
  const std::string conditions =
      "NrOfConditions: 2\r\n\r\nA\r\n1\r\n1 2\r\nColor: 4 5 6\r\n\r\nB b\r\n2\r\n3 4\r\n5 "
      "6\r\nColor: 7 8 9";
  const struct {
    const char* name;
    std::string ending;
  } accepted[] = {
      {"form feed", "\f"},
      {"Ctrl-Z", "\x1a"},
      {"NUL", "\0"s},
      {"vertical tab", "\v"},
      {"line end, then Ctrl-Z", "\r\n\x1a"},
      {"several NULs", "\0\0\0\0"s},
      {"line end, NUL, line end", "\r\n\0\r\n"s},
      {"every blank, then both marks", " \t\r\n\f\v\x1a\0"s},
      {"other control bytes that print nothing", "\x04\x7f"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.name);
    const std::string text = conditions + c.ending;
    // The "s" literals keep their NUL bytes; a plain char pointer would end the ending at the
    // first NUL.
    ASSERT_EQ(text.size(), conditions.size() + c.ending.size());
    zrtest::WriteFileText(folder / "ending.prt", text);
    TLZRProtocol protocol(false, nullptr, 0);
    std::string problem;
    // On a refusal the case is marked failed and the rest still run, so every ending is checked.
    if (protocol.Read(folder / "ending", nullptr, &problem) != TLZRProtocol::ReadResult::Read) {
      ADD_FAILURE() << "refused: " << problem;
      continue;
    }
    ASSERT_EQ(protocol.NrOfConditions(), 3);
    EXPECT_EQ(protocol.Conditions[1].Name, "A");
    EXPECT_EQ(protocol.Conditions[2].Name, "B b");
    EXPECT_EQ(protocol.Conditions[2].Onsets, (std::vector<double>{3, 5}));
    EXPECT_EQ(protocol.Conditions[2].Offsets, (std::vector<double>{4, 6}));
    EXPECT_EQ(protocol.Conditions[2].Colour[0], 7);
    EXPECT_EQ(protocol.Conditions[2].Colour[2], 9);
  }

  // Counted from the first printable byte to the end: "\r\n\f x\r\n" counts "x\r\n" as 3 bytes,
  // and the two bytes of é count as 2.
  const struct {
    const char* name;
    std::string ending;
    const char* problem;
  } refused[] = {
      {"a letter", "x", "it holds 1 bytes of text after the conditions it announces"},
      {"a letter after blanks", "\r\n\f x\r\n",
       "it holds 3 bytes of text after the conditions it announces"},
      {"text after Ctrl-Z", "\x1a"s + "Cond",
       "it holds 4 bytes of text after the conditions it announces"},
      {"text after NULs", "\0\0x"s, "it holds 1 bytes of text after the conditions it announces"},
      {"a letter beyond ASCII", "\r\n\xc3\xa9",
       "it holds 2 bytes of text after the conditions it announces"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    zrtest::WriteFileText(folder / "ending.prt", conditions + c.ending);
    TLZRProtocol protocol(false, nullptr, 0);
    std::string problem;
    EXPECT_EQ(protocol.Read(folder / "ending", nullptr, &problem),
              TLZRProtocol::ReadResult::Malformed);
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(protocol.NrOfConditions(), 0);
  }
}

// Only an extension in the last path part is dropped, and only the last one: "/d.x/" is kept whole
// and "a.b.prt" becomes "a.b".
TEST_F(ArtifactPluginProtocol, ProtocolNamesDropOnlyAFileExtension) {
  EXPECT_EQ(TLZRProtocol::ProtocolName("/d/run1.prt"), "/d/run1");
  EXPECT_EQ(TLZRProtocol::ProtocolName("/d/run1"), "/d/run1");
  EXPECT_EQ(TLZRProtocol::ProtocolName("/d.x/"), "/d.x/");
  EXPECT_EQ(TLZRProtocol::ProtocolName("a.b.prt"), "a.b");
}

TEST_F(ArtifactPluginProtocol, TheConverterWritesEveryProtocolAndNamesTheMainOne) {
  const auto made = Converter(folder.path());
  TLZRPluginEMEGFileConverter& converter = *made;
  converter.CCDFileHeader = std::make_unique<CCDHeader>();
  zrtest::WriteFileText(
      folder / "in.prt",
      Head("usec") + "NrOfConditions:     1\r\n\r\nStim\r\n1\r\n 10 20\r\nColor: 1 2 3");
  // The protocol name is given without ".prt"; the file read is in.prt.
  converter.PRTName = folder / "in";
  ASSERT_TRUE(converter.ReadPRT(nullptr));
  // The suffixed read returns false here and adds no protocol, so the count below is the main
  // protocol plus the one added.
  EXPECT_FALSE(converter.ReadPRT("_ArtifactsTriggers"));
  ASSERT_TRUE(converter.AddProtocol(false, "_ArtifactsTriggers", 0));
  converter.CurrentProtocol()->SetBaselineCondition();
  converter.CurrentProtocol()->SetCondition("MRGradientTriggers", 1, 64, 64, 255);
  converter.CurrentProtocol()->AddStimulus(500, 500);
  ASSERT_EQ(converter.NrOfProtocols(), 2);

  // Every protocol is written under the prefix, "_GRA" and its own suffix. Only the main one,
  // which has no suffix, is named in the configuration header, as a bare file name.
  ASSERT_TRUE(converter.WritePRT());
  EXPECT_EQ(zrsim::logLines(), std::vector<std::string>{"// EMEG artifacts > Writing PRT"});
  EXPECT_EQ(converter.CCDFileHeader->PRTFile(), "run1_GRA.prt");
  EXPECT_NE(zrtest::ReadFileText(folder / "run1_GRA.prt")
                .find("\r\nStim\r\n1\r\n        10            20"),
            std::string::npos);
  EXPECT_NE(
      zrtest::ReadFileText(folder / "run1_GRA_ArtifactsTriggers.prt").find("MRGradientTriggers"),
      std::string::npos);

  // A protocol that cannot be written is reported, not named in the configuration, and fails
  // the step once every protocol was tried.
  zrsim::reset();
  converter.CCDFileHeader = std::make_unique<CCDHeader>();
  // A folder that does not exist makes both writes fail. Each failure is logged, and the call
  // still goes on to the second.
  converter.FilePrefix = folder / "missing/run1";
  EXPECT_FALSE(converter.WritePRT());
  const std::string path = folder / "missing/run1_GRA.prt";
  EXPECT_EQ(zrsim::logLines(),
            (std::vector<std::string>{
                "// EMEG artifacts > Writing PRT",
                "// EMEG artifacts > The protocol file " + path +
                    " could not be written: No such file or directory.",
                "// EMEG artifacts > The protocol file " +
                    folder / "missing/run1_GRA_ArtifactsTriggers.prt" +
                    " could not be written: No such file or directory."}));
  // The main protocol's failed write leaves the configuration with no protocol named.
  EXPECT_EQ(converter.CCDFileHeader->PRTFile(), "");
}

// A protocol is written whole or not at all: in a full or read-only folder the write fails
// with the system's words, leaves nothing under the protocol's name and keeps a protocol that
// was there; the converter's line names the file and the reason.
TEST_F(ArtifactPluginProtocol, AProtocolThatCannotBeWrittenLeavesNothingAndKeepsTheOneBefore) {
  struct Case {
    const char* what;
    // When true, an earlier run's protocol is already in the folder.
    bool earlier;        // a protocol of an earlier run is there
    // The bytes left free, or -1 for a read-only folder.
    int leave;           // bytes left free, or -1 for a read-only folder
    // An empty reason means the write is expected to succeed.
    std::string reason;  // empty: written
  };
  const Case cases[] = {
      {"full, no earlier protocol", false, 0, "No space left on device"},
      {"full, an earlier protocol", true, 0, "No space left on device"},
      {"read-only, an earlier protocol", true, -1, "Read-only file system"},
      {"room for it", true, 16384, ""},
  };
  const std::string earlier = "an earlier protocol\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A 128 KiB folder whose free space can be set; the test is skipped where one cannot be made.
    zrtest::LimitedFolder disk(128 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string path = disk / "run1_GRA_ArtifactsTriggers.prt";
    if (c.earlier) zrtest::WriteFileText(path, earlier);
    disk.LeaveFree(c.leave);

    const auto made = Converter(disk.path());
    TLZRPluginEMEGFileConverter& converter = *made;
    ASSERT_TRUE(converter.AddProtocol(false, "_ArtifactsTriggers", 0));
    converter.CurrentProtocol()->SetBaselineCondition();
    converter.CurrentProtocol()->SetCondition("MRGradientTriggers", 300, 64, 64, 255);
    // More than a page of text: a write in place would fill the page the earlier file gives
    // back and stop part way.
    for (int i = 0; i < 300; ++i) converter.CurrentProtocol()->AddStimulus(i * 5000, i * 5000);
    const bool written = converter.WritePRT();

    const std::set<std::string> one{"run1_GRA_ArtifactsTriggers.prt"};
    if (c.reason.empty()) {
      EXPECT_TRUE(written);
      EXPECT_EQ(disk.Names(), one);
      const std::string text = zrtest::ReadFileText(path);
      // Over 4096 bytes, so the file took more than the page an earlier file could give back.
      EXPECT_GT(text.size(), 4096u);
      EXPECT_NE(text.find("MRGradientTriggers\r\n300\r\n"), std::string::npos);
      continue;
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(zrsim::logLines(),
              (std::vector<std::string>{"// EMEG artifacts > Writing PRT",
                                        "// EMEG artifacts > The protocol file " + path +
                                            " could not be written: " + c.reason + "."}));
    // The file names in the folder are compared exactly. Nothing is added: there is no file when
    // none was there, and only the earlier one when it was.
    EXPECT_EQ(disk.Names(), c.earlier ? one : std::set<std::string>{});
    if (c.earlier) {
      // The earlier protocol is byte for byte as it was before the failed write.
      EXPECT_EQ(zrtest::ReadFileText(path), earlier);
    }
  }
}

}  // namespace
