// The ASL settings file: the text written, write-then-read round trips, what a read sets in the
// script (and what it never sets), and writes that fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "ASLSettings.h"
#include "zr/host_api.h"
#include "zrsim/host.h"
#include "zrtest/limited_folder.h"
#include "zrtest/support.h"

namespace {

using Lines = std::vector<std::string>;

// Builds a PASL-only acquisition whose every value differs from the script defaults the read tests
// expect (TR 3000 against 2500, TE 11.5 against 13, TI1 650 against 700). A read that sets a field
// can therefore be told apart from one that keeps the default. Each value also prints in six
// significant digits and reads back to the same float, so exact float comparisons hold.
asl::AcquisitionSettings Pasl(const std::string& name = "run1.fmr") {
  asl::AcquisitionSettings s;
  s.fileName = name;
  s.TR = 3000;
  s.TE = 11.5f;
  s.PASL = 1;
  s.TI1 = 650;
  s.TI2 = 1700;
  s.alpha = 0.9f;
  s.lambda_gm = 0.97f;
  s.T2s_gm = 50.5f;
  s.T1_gm = 1300;
  s.T1A = 1600;
  return s;
}

// Starts from the PASL values and switches to CASL only, so a write emits just the CASL block. TI1
// carries a fraction (1500.25) and TI2 is below it, so a mix-up between tag width and tag delay
// shows.
asl::AcquisitionSettings Casl() {
  asl::AcquisitionSettings s = Pasl("cal.fmr");
  s.PASL = 0;
  s.CASL = 1;
  s.TI1 = 1500.25f;
  s.TI2 = 1200;
  return s;
}

// getline drops each '\n', and a final newline adds no empty entry: "a\n\nb\n" gives {"a", "",
// "b"}.
Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lets a test parse edited text in memory, through the same stream entry a file read uses.
asl::ParsedSettings ParseText(const std::string& text) {
  std::istringstream in(text);
  return asl::ParseSettings(in);
}

// What a read of a file written from `s` must give the script.
void ExpectReadBack(const asl::ScriptSettings& v, const asl::AcquisitionSettings& s) {
  // Exact equality works because every helper value survives the six-digit write.
  EXPECT_EQ(v.TR, s.TR);
  EXPECT_EQ(v.TE, s.TE);
  // The flags follow s.CASL alone, so this helper expects a settings value with CASL clear to read
  // back as PASL, whatever its PASL field holds.
  EXPECT_EQ(v.PASL, s.CASL ? 0 : 1);
  EXPECT_EQ(v.CASL, s.CASL ? 1 : 0);
  EXPECT_EQ(v.TI1, s.TI1);
  EXPECT_EQ(v.TI2, s.TI2);
  // The file's alpha, lambda_gm, T2s_gm, T1_gm and T1A land in differently named script fields.
  EXPECT_EQ(v.TagEff, s.alpha);
  EXPECT_EQ(v.PartCoeffGM, s.lambda_gm);
  EXPECT_EQ(v.T2GM, s.T2s_gm);
  EXPECT_EQ(v.T1GM, s.T1_gm);
  EXPECT_EQ(v.T1AB, s.T1A);
  // dmThr has no line in the file, yet a read still leaves it at zero.
  EXPECT_EQ(v.dmThr, 0.0f);
}

TEST(AslSettingsText, LinesFromTheThirdOnAsTheFormatLaysThemOut) {
  asl::AcquisitionSettings single = Pasl("run 1 of subject.fmr");
  single.TR = 2500;
  single.TE = 13;
  single.TI1 = 700;
  single.TI2 = 1400;
  // 0.949999988f is written with six significant digits, so the text shows 0.95.
  single.alpha = 0.949999988f;  // single precision 0.95
  single.lambda_gm = 0.98f;
  single.T2s_gm = 44.2f;
  single.T1_gm = 1249;
  single.T1A = 1664;
  asl::AcquisitionSettings both = Casl();
  both.PASL = 1;
  both.TR = 1234567;  // beyond 6 significant digits
  // Small enough that six-digit output switches to exponent form, 1.2345e-05, as 1234567 becomes
  // 1.23457e+06.
  both.TE = 0.000012345f;
  asl::AcquisitionSettings neither = Pasl();
  neither.PASL = 0;
  // lambda_wm=0.84 and T2s_wm=44.7 ms appear even in the first case, where other tissue values
  // differ, so they come from no field set here.
  const std::string tail =
      "lambda_wm=0.84\nT2s_gm=50.5 ms\nT2s_wm=44.7 ms\nT1_gm=1300 ms\nT1A=1600 ms\n";
  // Each expected text starts at the third line, because the first carries the clock time and the
  // second is empty.
  const struct {
    const char* name;
    asl::AcquisitionSettings settings;
    std::string fromLine3;
  } cases[] = {
      {"PASL, the formatting example", single,
       "ASL Calibration File  : run 1 of subject.fmr\nTR  : 2500\nTE  : 13\n"
       "Sequence Type  : PASL\nTI1  : 700\nTI2  : 1400\n"
       "alpha=0.95\nlambda_gm=0.98\nlambda_wm=0.84\nT2s_gm=44.2 ms\nT2s_wm=44.7 ms\n"
       "T1_gm=1249 ms\nT1A=1664 ms\n"},
      {"CASL", Casl(),
       "ASL Calibration File  : cal.fmr\nTR  : 3000\nTE  : 11.5\n"
       "Sequence Type  : CASL\ntag width  : 1500.25\ntag delay  : 1200\n"
       "alpha=0.9\nlambda_gm=0.97\n" +
           tail},
      {"both blocks, PASL first", both,
       "ASL Calibration File  : cal.fmr\nTR  : 1.23457e+06\nTE  : 1.2345e-05\n"
       "Sequence Type  : PASL\nTI1  : 1500.25\nTI2  : 1200\n"
       "Sequence Type  : CASL\ntag width  : 1500.25\ntag delay  : 1200\n"
       "alpha=0.9\nlambda_gm=0.97\n" +
           tail},
      {"neither block", neither,
       "ASL Calibration File  : run1.fmr\nTR  : 3000\nTE  : 11.5\nalpha=0.9\nlambda_gm=0.97\n" +
           tail},
  };
  // Every case writes the same path. The shorter neither-block text follows the longer both-blocks
  // one, so the exact comparison also proves a write replaces the whole earlier file.
  zrtest::TempDir dir("asl_settings");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "ASL.settings";
    ASSERT_EQ(asl::WriteSettingsFile(path, c.settings), "");
    const std::string text = zrtest::ReadFileText(path);
    const std::string head = "Local time and date of calculation: ";
    // rfind with position 0 is a starts-with test.
    ASSERT_EQ(text.rfind(head, 0), 0u);
    // The 24-character calendar text, its own end of line, then an empty line 2.
    ASSERT_GT(text.size(), head.size() + 26);
    // The calendar text is 24 characters, so the offset head.size() + 24 holds its own newline
    // followed by the empty second line's newline.
    EXPECT_EQ(text.substr(head.size() + 24, 2), "\n\n");
    EXPECT_EQ(text.substr(head.size() + 26), c.fromLine3);
  }
}

TEST(AslSettingsText, CalendarTextIsTheCLibraryForm) {
  // Local time must be UTC for fixed expected strings, and tzset makes the new TZ take effect for
  // the conversion.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(asl::CalendarText(0), "Thu Jan  1 00:00:00 1970");
  EXPECT_EQ(asl::CalendarText(1797297000), "Tue Dec 15 01:10:00 2026");
  // Twenty days of 86400 seconds later, the day of month has one digit and is padded by a blank,
  // as the C library form pads it.
  EXPECT_EQ(asl::CalendarText(1797297000 + 86400 * 20), "Mon Jan  4 01:10:00 2027");
}

TEST(AslSettingsRead, WrittenFilesReadBack) {
  const struct {
    const char* name;
    asl::AcquisitionSettings settings;
  } cases[] = {
      {"PASL", Pasl()},
      {"CASL: TI1 from the tag width, TI2 from the tag delay", Casl()},
      {"blanks in the name", Pasl("my ASL run with blanks.fmr")},
      {"a name of 400 characters", Pasl(std::string(396, 'a') + ".fmr")},
      {"a name of 254 characters", Pasl(std::string(230, 'b'))},
  };
  zrtest::TempDir dir("asl_settings");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "ASL.settings";
    ASSERT_EQ(asl::WriteSettingsFile(path, c.settings), "");
    // Reads through a file stream rather than a string, covering the path a real read takes.
    std::ifstream in(path);
    const asl::ParsedSettings parsed = asl::ParseSettings(in);
    ExpectReadBack(parsed.values, c.settings);
    // Line 1 and every line from the fourth on are shown; the file name is not.
    Lines lines = SplitLines(zrtest::ReadFileText(path));
    // Index 1 is the empty line and index 2 the file-name line, both left out of the log. The
    // write succeeded, so the file has at least three lines.
    Lines shown = {lines[0]};
    shown.insert(shown.end(), lines.begin() + 3, lines.end());
    EXPECT_EQ(parsed.logged, shown);
  }
}

TEST(AslSettingsRead, LinesThatDoNotMatchKeepTheirDefaults) {
  // Builds the text in memory with a fixed calendar text, so no file or clock is involved.
  const std::string good = asl::SettingsText(Pasl(), "Tue Dec 15 01:10:00 2026");
  // A default-built ScriptSettings supplies the value each unmatched line is expected to keep.
  const asl::ScriptSettings defaults;
  // These are the values a clean read of Pasl() gives. The flags are left out here and checked
  // separately.
  auto fromFile = [] {
    asl::ScriptSettings v;
    v.TR = 3000, v.TE = 11.5f, v.TI1 = 650, v.TI2 = 1700, v.TagEff = 0.9f;
    v.PartCoeffGM = 0.97f, v.T2GM = 50.5f, v.T1GM = 1300, v.T1AB = 1600;
    return v;
  };
  // Line number (from 1), its replacement, and the one value that falls back.
  const struct {
    int line;
    const char* text;
    // Pointer to member naming the field expected to fall back; null means every value still comes
    // from the file.
    float asl::ScriptSettings::*field;
  } cases[] = {
      {4, "TR  : abc", &asl::ScriptSettings::TR},
      {5, "TE= 20", &asl::ScriptSettings::TE},
      {7, "TI  : 800", &asl::ScriptSettings::TI1},
      {8, "", &asl::ScriptSettings::TI2},
      {9, "alpha 0.5", &asl::ScriptSettings::TagEff},
      {10, "lambda=0.5", &asl::ScriptSettings::PartCoeffGM},
      {12, "T2s_gm=ms", &asl::ScriptSettings::T2GM},
      {14, "T1gm=1000 ms", &asl::ScriptSettings::T1GM},
      {15, "T1B=1000 ms", &asl::ScriptSettings::T1AB},
      {11, "lambda_wm=nothing", nullptr},  // read but not kept: nothing changes
  };
  // A line sets its field only when key, separator and number all match at its place in the file.
  // "TR  : abc" keeps TR at the default, and "TE= 20" with the wrong separator keeps TE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Lines lines = SplitLines(good);
    // Case lines count from 1, and the vector from 0.
    lines[size_t(c.line) - 1] = c.text;
    std::string text;
    // Rejoins with a newline after every line, the final one included, as in a written file.
    for (const auto& l : lines) text += l + "\n";
    asl::ScriptSettings expected = fromFile();
    // Copies the default into the one field expected to fall back; all others keep the file
    // values.
    if (c.field) expected.*c.field = defaults.*c.field;
    const asl::ScriptSettings v = ParseText(text).values;
    // All nine floats are compared, so a bad line that disturbed a neighbouring value fails too.
    for (auto field :
         {&asl::ScriptSettings::TR, &asl::ScriptSettings::TE, &asl::ScriptSettings::TI1,
          &asl::ScriptSettings::TI2, &asl::ScriptSettings::TagEff,
          &asl::ScriptSettings::PartCoeffGM, &asl::ScriptSettings::T2GM, &asl::ScriptSettings::T1GM,
          &asl::ScriptSettings::T1AB})
      EXPECT_EQ(v.*field, expected.*field);
    // The Sequence Type line is never replaced here, so the flags stay as read.
    EXPECT_EQ(v.PASL, 1);
    EXPECT_EQ(v.CASL, 0);
  }
}

TEST(AslSettingsRead, SequenceWordsAndShortFiles) {
  // In this text, index 5 is the Sequence Type line and indexes 6 and 7 are the tag width and tag
  // delay lines.
  const std::string casl = asl::SettingsText(Casl(), "Tue Dec 15 01:10:00 2026");
  Lines lines = SplitLines(casl);
  // Joins the first count lines, capped at the number available, each ending in a newline.
  auto join = [](const Lines& ls, size_t count) {
    std::string text;
    for (size_t i = 0; i < std::min(count, ls.size()); ++i) text += ls[i] + "\n";
    return text;
  };
  {
    SCOPED_TRACE("an unknown word reads the block as PASL");
    Lines fair = lines;
    // Any word other than CASL selects the PASL patterns, so the next two lines are matched as TI1
    // and TI2.
    fair[5] = "Sequence Type  : FAIR";
    fair[6] = "TI1  : 900";
    fair[7] = "TI2  : 1800";
    const asl::ScriptSettings v = ParseText(join(fair, fair.size())).values;
    EXPECT_EQ(v.PASL, 1);
    EXPECT_EQ(v.CASL, 0);
    EXPECT_EQ(v.TI1, 900.0f);
    EXPECT_EQ(v.TI2, 1800.0f);
    // TagEff still comes from the file, so reading goes on past the changed block.
    EXPECT_EQ(v.TagEff, 0.9f);
  }
  {
    SCOPED_TRACE("a CASL block read with the PASL patterns keeps the defaults");
    Lines mixed = lines;
    // The word says PASL, but the next lines still read "tag width" and "tag delay". Neither TI
    // pattern matches, so TI1 and TI2 keep the defaults 700 and 1400.
    mixed[5] = "Sequence Type  : PASL";
    const asl::ScriptSettings v = ParseText(join(mixed, mixed.size())).values;
    EXPECT_EQ(v.TI1, 700.0f);
    EXPECT_EQ(v.TI2, 1400.0f);
  }
  {
    SCOPED_TRACE("a file that ends after TE");
    // Five lines are kept: time, empty, name, TR and TE. Every later value, the flags included,
    // keeps its default, and only the time, TR and TE lines are logged.
    const asl::ParsedSettings parsed = ParseText(join(lines, 5));
    EXPECT_EQ(parsed.values.TR, 3000.0f);
    EXPECT_EQ(parsed.values.TE, 11.5f);
    EXPECT_EQ(parsed.values.PASL, 1);
    EXPECT_EQ(parsed.values.TI1, 700.0f);
    EXPECT_EQ(parsed.values.T1AB, 1664.0f);
    EXPECT_EQ(parsed.logged, (Lines{lines[0], lines[3], lines[4]}));
  }
  {
    SCOPED_TRACE("long lines are shown by their first 254 characters and read in their place");
    Lines longer = lines;
    // The first line grows past 5000 characters; only its first 254 are shown.
    longer[0] += std::string(5000, 't');
    // The number stands at the start of a 1011-character line, and the trailing blanks and "x" do
    // not stop 2750 from being read.
    longer[3] = "TR  : 2750" + std::string(1000, ' ') + "x";
    const asl::ParsedSettings parsed = ParseText(join(longer, longer.size()));
    EXPECT_EQ(parsed.values.TR, 2750.0f);
    // TE and every later value are still read from their own lines, so an overlong line does not
    // shift the lines after it.
    EXPECT_EQ(parsed.values.TE, 11.5f);
    EXPECT_EQ(parsed.values.TI1, 1500.25f);
    EXPECT_EQ(parsed.values.T1AB, 1600.0f);
    // 15 written lines, less the empty line and the name line, leave 13 shown.
    ASSERT_EQ(parsed.logged.size(), 13u);
    EXPECT_EQ(parsed.logged[0], longer[0].substr(0, 254));
    EXPECT_EQ(parsed.logged[1], longer[3].substr(0, 254));
    EXPECT_EQ(parsed.logged[2], lines[4]);
  }
  {
    SCOPED_TRACE("an empty file");
    const asl::ParsedSettings parsed = ParseText("");
    // With no lines at all, every value is the default (TR 2500) and nothing is shown.
    EXPECT_EQ(parsed.values.TR, 2500.0f);
    EXPECT_TRUE(parsed.logged.empty());
  }
}

// --- Through the stand-in host -----------------------------------------------------------

// The script parameters a read set, by name.
std::map<std::string, std::string> SetParameters() {
  // Keeps only "set" events; a name set twice keeps its last kind and value, since map assignment
  // overwrites.
  std::map<std::string, std::string> set;
  for (const auto& e : zrsim::parameterEvents())
    if (e.op == "set") set[e.name] = e.kind + " " + e.value;
  return set;
}

TEST(AslSettingsScript, ReadsSetTheScriptNamesAndNeverTheComputationsOnes) {
  zrtest::TempDir dir("asl_settings");
  // Written once and shared by both passes; only the found pass reads it.
  ASSERT_EQ(asl::WriteSettingsFile(dir / "casl.settings", Casl()), "");
  for (const bool found : {false, true}) {
    SCOPED_TRACE(found ? "file found" : "no file");
    // Clears the events and log of the previous pass, then binds the host access the read needs.
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    asl::ReadSettingsIntoScript(dir / (found ? "casl.settings" : "absent.settings"));
    const Lines log = zrsim::logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), found
                               ? "ASL Plugin> Settings file found. Using default settings from "
                                 "last calculations ..."
                               : "ASL Plugin> Settings file not found. Using default settings ...");
    // Found gives the message line plus the 13 shown lines of a CASL file, 14 in all; absent gives
    // the message alone.
    EXPECT_EQ(log.size(), found ? 14u : 1u);
    std::set<std::string> names;
    for (const auto& [name, value] : SetParameters()) names.insert(name);
    // Both passes set the same twelve names, so even without a file the defaults are written into
    // the script.
    EXPECT_EQ(names, (std::set<std::string>{"TR", "TE", "PASL", "CASL", "TI1", "TI2", "TagEff",
                                            "PartCoeffGM", "T2GM", "T1GM", "T1AB", "dmThr"}));
    // The file's own key names never become script parameters.
    for (const char* never : {"alpha", "lambda_gm", "T2s_gm", "T1_gm", "T1A"})
      EXPECT_FALSE(zrsim::floatParameter(never).has_value()) << never;
    const struct {
      const char* name;
      float defaults, file;
    } floats[] = {{"TR", 2500, 3000},     {"TE", 13, 11.5f},       {"TI1", 700, 1500.25f},
                  {"TI2", 1400, 1200},    {"T1GM", 1249, 1300},    {"T1AB", 1664, 1600},
                  {"T2GM", 44.2f, 50.5f}, {"TagEff", 0.95f, 0.9f}, {"PartCoeffGM", 0.98f, 0.97f},
                  {"dmThr", 0, 0}};
    for (const auto& f : floats)
      EXPECT_EQ(zrsim::floatParameter(f.name), found ? f.file : f.defaults) << f.name;
    // PASL and CASL are set as int parameters, the rest as floats.
    EXPECT_EQ(zrsim::intParameter("PASL"), found ? 0 : 1);
    EXPECT_EQ(zrsim::intParameter("CASL"), found ? 1 : 0);
    EXPECT_TRUE(zrsim::errors().empty());
  }
}

TEST(AslSettingsWrite, FailuresAreReported) {
  zrtest::TempDir dir("asl_settings");
  // A folder named like the settings file makes opening it for writing fail.
  std::filesystem::create_directories(dir.path() / "folder.settings");
  const struct {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"a full disk", "/dev/full", "No space left on device"},
      {"a folder of that name", dir / "folder.settings", "Is a directory"},
      {"a missing folder", dir / "missing/ASL.settings", "No such file or directory"},
      {"an empty name", "", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure returns the path, ": " and the system's reason text; success returns an empty
    // string.
    EXPECT_EQ(asl::WriteSettingsFile(c.path, Pasl()), c.path + ": " + c.reason);
  }
  // After all four failures only the folder stands: no partial file, and the missing folder was
  // not created.
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"folder.settings"}));
}

// A write that fails leaves no part of the file, and the file of an earlier run stays as it was.
// A full folder takes new settings that fit in the room of the file before, as a plain write.
TEST(AslSettingsWrite, AFailedWriteKeepsTheFileBefore) {
  // Text no write produces, so a surviving earlier file is recognisable byte for byte.
  const std::string before = "Local time and date of calculation: earlier\n\nTR  : 2750\n";
  zrtest::TempDir roomy;
  ASSERT_EQ(asl::WriteSettingsFile(roomy / "ASL.settings", Casl()), "");
  // Drops the time line, so comparisons ignore the clock.
  const std::string settings = zrtest::AfterFirstLine(zrtest::ReadFileText(roomy / "ASL.settings"));
  const struct {
    const char* name;
    int leave;  // bytes left free, or -1 for a read-only folder
    const char* reason;  // null: written
    bool stood;  // a settings file stood there
  } cases[] = {
      {"a full folder", 0, "No space left on device", false},
      {"a full folder, a file before that holds room for the new one", 0, nullptr, true},
      {"a read-only folder, a file before", -1, "Read-only file system", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::LimitedFolder disk(64 * 1024);
    // Cases need a size-limited folder; where one cannot be made, the rest of the test is skipped
    // with the reason.
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string path = disk / "ASL.settings";
    // The earlier file is written before free space is taken away.
    if (c.stood) zrtest::WriteFileText(path, before);
    disk.LeaveFree(c.leave);
    EXPECT_EQ(asl::WriteSettingsFile(path, Casl()), c.reason ? path + ": " + c.reason : "");
    // Three outcomes: written, failed over an earlier file, and failed with none.
    if (!c.reason) {
      // Only the settings file remains, with no temporary or partial file beside it.
      EXPECT_EQ(disk.Names(), std::set<std::string>{"ASL.settings"});
      EXPECT_EQ(zrtest::AfterFirstLine(zrtest::ReadFileText(path)), settings);
    } else if (c.stood) {
      EXPECT_EQ(disk.Names(), std::set<std::string>{"ASL.settings"});
      EXPECT_EQ(zrtest::ReadFileText(path), before);
    } else {
      // A failed first write leaves the folder empty.
      EXPECT_TRUE(disk.Names().empty());
    }
  }
}

}  // namespace
