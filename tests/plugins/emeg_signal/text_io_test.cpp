// The delimited-string reader and the text writers, byte-exact against texts built here.
#include <cstdio>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "EMEGSignalRoutines.h"
#include "signal_test_support.h"
#include "zrtest/limited_folder.h"

namespace {

using signaltest::FreshWorkingFolder;
using zrtest::ReadFileText;

// A file holding text, open for reading, closed on scope exit.
class InputFile {
 public:
  // The text goes into an anonymous temporary file, which is rewound so the first read starts at
  // its first byte. Copying is deleted so the destructor closes the handle once.
  explicit InputFile(const std::string& text) : f_(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), f_);
    std::rewind(f_);
  }
  ~InputFile() { std::fclose(f_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  FILE* get() const { return f_; }

 private:
  FILE* f_;
};

TEST(GetNextString, ReadsTheFieldBetweenTwoDelimiters) {
  struct Case {
    const char* what;
    std::string input;
    char delimiter;
    int maxLen;
    int result;
    std::string field;
    std::string rest;  // what the file still holds afterwards
  };
  // The reader discards everything through the first delimiter, copies up to the second, and
  // consumes that delimiter too. For example, "abc,def,ghi" yields "def" and leaves "ghi". A field
  // longer than maxLen keeps maxLen bytes but is still consumed through its closing delimiter. End
  // of file or a 0xFF byte, which is itself consumed, ends the read with 0. Whatever was copied
  // stays terminated in out, as with "bcd" and "ab".
  const std::vector<Case> cases = {
      {"skips to the first delimiter", "abc,def,ghi", ',', 10, 1, "def", "ghi"},
      {"field at the start", ";x;", ';', 10, 1, "x", ""},
      {"empty field", "\t\t\tz", '\t', 10, 1, "", "\tz"},
      {"field of exactly maxLen", "\"abcd\"", '"', 4, 1, "abcd", ""},
      {"field longer than maxLen is cut, the rest consumed", ",abcdefgh,tail", ',', 3, 1, "abc",
       "tail"},
      {"maxLen 0", ",abc,", ',', 0, 1, "", ""},
      {"end of file before the first delimiter", "abc", ',', 10, 0, "", ""},
      {"end of file before the second delimiter", "a,bcd", ',', 10, 0, "bcd", ""},
      {"empty file", "", ',', 10, 0, "", ""},
      {"0xFF before the first delimiter", "ab\xff,cd,", ',', 10, 0, "", ",cd,"},
      {"0xFF before the second delimiter",
       ",ab\xff"
       "cd,",
       ',', 10, 0, "ab", "cd,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputFile file(c.input);
    // Filling with 'X' makes a missing terminator show up as extra characters in the field
    // comparison.
    std::vector<char> out(c.maxLen + 1, 'X');  // exactly maxLen + 1 bytes: ASan sees overruns
    EXPECT_EQ(emeg::getNextString(c.delimiter, out.data(), file.get(), c.maxLen), c.result);
    EXPECT_EQ(std::string(out.data()), c.field);
    std::string rest;
    // Everything left in the file after the call shows exactly how far the reader consumed.
    for (int ch; (ch = std::fgetc(file.get())) != EOF;) rest += static_cast<char>(ch);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(GetNextString, SuccessiveCallsWalkThroughQuotedNames) {
  InputFile file("\"Fp1\" \"Fp2\" \"Cz\"\n");
  char out[8];
  std::vector<std::string> names;
  while (emeg::getNextString('"', out, file.get(), 7)) names.push_back(out);
  EXPECT_EQ(names, (std::vector<std::string>{"Fp1", "Fp2", "Cz"}));
}

TEST(GetNextString, NoFileReadsNothing) {
  char out[4] = "abc";
  // With no file the result is 0 and out is still emptied.
  EXPECT_EQ(emeg::getNextString(',', out, nullptr, 3), 0);
  EXPECT_STREQ(out, "");
}

// Builds the expected bytes: a header with two blank lines, a colour line, the quoted predictor
// names, then one line per value in fixed six-decimal form followed by the constant 1.000000.
std::string SdmText(const std::vector<float>& v) {
  std::ostringstream text;
  text << "FileVersion:            1\n\n"
       << "NrOfPredictors:         2\n"
       << "NrOfDataPoints:         " << v.size() << "\n"
       << "IncludesConstant:       1\n"
       << "FirstConfoundPredictor: 2\n\n"
       << "255 0 0 255 255 255\n"
       << "\"EMEG\" \"Constant\"\n";
  text << std::fixed << std::setprecision(6);
  for (float value : v) text << double(value) << ' ' << 1.0 << '\n';
  return text.str();
}

TEST(WriteFloatVector2SDM, WritesTheDesignMatrixText) {
  const std::vector<std::vector<float>> cases = {
      {}, {0.5f, -1.0f}, {3.14159274f, -2.5e-7f, 123456.789f, 0.0f, -0.0f}};
  for (const auto& v : cases) {
    SCOPED_TRACE(testing::Message() << v.size() << " values");
    FreshWorkingFolder folder;
    char name[] = "predictor.sdm";
    std::vector<float> values = v;
    ASSERT_TRUE(emeg::WriteFloatVector2SDM(name, values.data(), int(values.size())));
    EXPECT_EQ(ReadFileText(folder.Path("predictor.sdm")), SdmText(v));
  }
}

TEST(WriteFloatVector2SDM, RefusesANegativeCountAndReportsAFileItCannotWrite) {
  FreshWorkingFolder folder;
  float v[1] = {1};
  char name[] = "negative.sdm";
  // A negative count fails before any file is created. A path under a folder that does not exist
  // also fails.
  EXPECT_FALSE(emeg::WriteFloatVector2SDM(name, v, -1));
  EXPECT_FALSE(std::filesystem::exists(folder.Path("negative.sdm")));
  char missing[] = "no/such/folder/x.sdm";
  EXPECT_FALSE(emeg::WriteFloatVector2SDM(missing, v, 1));
}

TEST(VectorTextWriters, WriteOneValueALineFromTheFirstIndex) {
  using Writer = bool (*)(char*, double*, int, int);
  // Both writers take double data here, and each must print v[first] to v[first + n - 1] in the
  // stream's default form, right-aligned in width 5. Thus n = 0 gives an empty file that still
  // counts as success, and first = 7 with n = 1 writes only v[7].
  const Writer writers[] = {emeg::WriteDoubleVector2Txt, emeg::WriteFloatVector2Txt};
  std::vector<double> v = {99, 3.14159265358979, -0.5, 1e-7, 123456789, 42, -1e300, 0};
  struct Case {
    int n, first;
  };
  for (const Writer write : writers)
    for (const Case c : {Case{8, 0}, Case{3, 1}, Case{1, 7}, Case{0, 2}}) {
      SCOPED_TRACE(testing::Message() << "n = " << c.n << ", first = " << c.first);
      FreshWorkingFolder folder;
      char name[] = "values.txt";
      ASSERT_TRUE(write(name, v.data(), c.n, c.first));
      std::ostringstream expected;
      for (int i = c.first; i < c.first + c.n; ++i) expected << std::setw(5) << v[i] << '\n';
      EXPECT_EQ(ReadFileText(folder.Path("values.txt")), expected.str());
      char missing[] = "no/such/folder/values.txt";
      EXPECT_FALSE(write(missing, v.data(), c.n, c.first));
    }
}

// A design matrix that does not fit the disk leaves no part of itself, and one that stood under
// the name stays as it was (the new one, some pages long, needs more room than it holds).
TEST(WriteFloatVector2SDM, AFullDiskLeavesNoPartAndKeepsTheFileBefore) {
  // The test runs only where a 64 KiB limited folder can be set up. Otherwise it is skipped with
  // the reason the folder gives.
  zrtest::LimitedFolder disk(64 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why();
  std::string kept = disk / "kept.sdm", fresh = disk / "fresh.sdm";
  zrtest::WriteFileText(kept, "an earlier design\n");
  disk.Fill(0);
  // At 2000 lines of "0.250000 1.000000\n", 18 bytes each, the file needs about 36000 bytes, far
  // more than the filled folder leaves.
  std::vector<float> v(2000, 0.25f);
  EXPECT_FALSE(emeg::WriteFloatVector2SDM(kept.data(), v.data(), int(v.size())));
  EXPECT_FALSE(emeg::WriteFloatVector2SDM(fresh.data(), v.data(), int(v.size())));
  EXPECT_EQ(ReadFileText(kept), "an earlier design\n");
  // No other file, partial or temporary, may remain in the folder after the failed writes.
  EXPECT_EQ(disk.Names(), std::set<std::string>{"kept.sdm"});
}

// Each text writer, where the caller asks for it, names the file it could not write and the
// system's reason: a folder that is not there, a full disk, a read-only folder.
TEST(SignalTextWriters, NameTheFileAndTheSystemsReason) {
  std::vector<float> fv(8, 0.5f);
  std::vector<double> dv(8, -1.25);
  using Writer = std::function<bool(char*, std::string*)>;
  const std::vector<std::pair<const char*, Writer>> writers = {
      {"WriteFloatVector2SDM",
       [&](char* name, std::string* why) {
         return emeg::WriteFloatVector2SDM(name, fv.data(), 8, why);
       }},
      {"WriteDoubleVector2Txt",
       [&](char* name, std::string* why) {
         return emeg::WriteDoubleVector2Txt(name, dv.data(), 4, 2, why);
       }},
      {"WriteFloatVector2Txt",
       [&](char* name, std::string* why) {
         return emeg::WriteFloatVector2Txt(name, dv.data(), 4, 2, why);
       }},
  };
  for (const auto& [writerName, write] : writers) {
    SCOPED_TRACE(writerName);
    FreshWorkingFolder folder;
    std::string written = folder.Path("out.txt"), missing = folder.Path("no/such/out.txt");
    std::string problem = "untouched";
    // A successful write must leave the reason string as it was; the reason is written only on
    // failure.
    EXPECT_TRUE(write(written.data(), &problem));
    EXPECT_EQ(problem, "untouched");
    EXPECT_FALSE(write(missing.data(), &problem));
    // The reason takes the form "<path>: <system error text>".
    EXPECT_EQ(problem, missing + ": No such file or directory");

    for (const bool readOnly : {false, true}) {
      SCOPED_TRACE(readOnly ? "read-only" : "full");
      zrtest::LimitedFolder disk(64 * 1024);
      // GTEST_SKIP here ends the whole test, including the remaining writers, where a limited
      // folder is not available.
      if (!disk.available()) GTEST_SKIP() << disk.why();
      std::string kept = disk / "kept.txt", fresh = disk / "fresh.txt";
      // On the full disk the file before is empty: it holds no room the new bytes could be
      // written into in place.
      const std::string before = readOnly ? "an earlier file\n" : "";
      zrtest::WriteFileText(kept, before);
      if (readOnly) {
        disk.MakeReadOnly();
      } else {
        disk.Fill(0);
      }
      const std::string reason = readOnly ? "Read-only file system" : "No space left on device";
      EXPECT_FALSE(write(fresh.data(), &problem));
      EXPECT_EQ(problem, fresh + ": " + reason);
      // Rewriting the existing file must also fail, leave its earlier bytes untouched, and leave
      // no other file beside it.
      EXPECT_FALSE(write(kept.data(), &problem));
      EXPECT_EQ(problem, kept + ": " + reason);
      EXPECT_EQ(ReadFileText(kept), before);
      EXPECT_EQ(disk.Names(), std::set<std::string>{"kept.txt"});
    }
  }
}

}  // namespace
