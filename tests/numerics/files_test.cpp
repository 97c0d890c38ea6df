// Matrix, vector, design-matrix, voxel-list and eigen files: byte-exact output of every writer
// from small fixtures, and every reader refusing truncated and malformed input.
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "numerics_test_support.h"
#include "zrtest/limited_folder.h"
#include "zrtest/support.h"

namespace {

using numerics_test::Matrix;
namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class Files : public testing::Test {
 protected:
  // A path in the folder, as the char* the routines take (kept alive in names_).
  char* Path(const std::string& name) {
    // A deque does not move its elements on push_back, so earlier char* values stay valid.
    names_.push_back(dir_ / name);
    // data() on a non-const std::string gives the char* the routines take.
    return names_.back().data();
  }
  // Creates or replaces the file with exactly these bytes and returns its path.
  char* Write(const std::string& name, const std::string& bytes) {
    char* path = Path(name);
    // The unnamed stream is closed at the end of the statement, so the file is complete before it
    // is used.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Returns the whole file as raw bytes, so line endings and spaces are compared exactly.
  static std::string Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A path whose folder does not exist: no writer can create it.
  char* Unwritable() { return Path("missing/folder/out.txt"); }

  zrtest::TempDir dir_{"zr_numerics_files"};
  std::deque<std::string> names_;  // stable addresses for the char* handed out
};

// The expected strings show each value right-aligned in a field of 5 (10 for the double writers),
// with a space after every matrix value. Values have six significant digits, and wider ones
// overflow their field.
TEST_F(Files, TextWritersGoldenOutput) {
  Matrix<float> f(3, 3, 0);
  Matrix<double> d(3, 3, 0);
  // 1e6 and 1234567 show the exponent form, 1e+06 and 1.23457e+06, and their overflowing widths.
  const float values[3][3] = {{0.5f, 12, 0.1f}, {1e6f, -2.25f, 3}, {7, 8, 1234567}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) f[i][j] = values[i][j], d[i][j] = values[i][j];
  std::vector<float> fv = {0.5f, 12, -0.125f, 1e6f};
  std::vector<double> dv = {0.5, 12, -0.125, 1e6};

  struct Case {
    const char* name;
    std::function<bool(char*)> write;
    std::string want;
  };
  // The Txt writers with offset 1, and the one-based writers, start at index 1. Offset 2 starts
  // the vector at fv[2]. Zero rows or a negative count must still succeed with an empty file.
  const std::vector<Case> cases = {
      {"matrix 1x2", [&](char* p) { return numerics::WriteFloatMatrix2File(p, f, 1, 2); },
       "  0.5    12 \n"},
      {"matrix double 1x2", [&](char* p) { return numerics::WriteFloatMatrix2File_d(p, d, 1, 2); },
       "       0.5         12 \n"},
      {"matrix 2x3 wide values",
       [&](char* p) { return numerics::WriteFloatMatrix2File(p, f, 2, 3); },
       "  0.5    12   0.1 \n1e+06 -2.25     3 \n"},
      {"matrix offset 1", [&](char* p) { return numerics::WriteFloatMatrix2Txt(p, f, 2, 2, 1); },
       "-2.25     3 \n    8 1.23457e+06 \n"},
      {"matrix offset 0", [&](char* p) { return numerics::WriteFloatMatrix2Txt(p, f, 1, 1, 0); },
       "  0.5 \n"},
      {"matrix double one-based",
       [&](char* p) { return numerics::WriteFloatMatrix2Txt_d(p, d, 2, 2); },
       "     -2.25          3 \n         8 1.23457e+06 \n"},
      {"vector", [&](char* p) { return numerics::WriteFloatVector2File(p, fv.data(), 4); },
       "  0.5\n   12\n-0.125\n1e+06\n"},
      {"vector double width 5",
       [&](char* p) { return numerics::WriteFloatVector2File_d(p, dv.data(), 2); },
       "  0.5\n   12\n"},
      {"vector one-based",
       [&](char* p) { return numerics::WriteFloatVector2FileOneBased(p, fv.data(), 2); },
       "   12\n-0.125\n"},
      {"vector offset 2",
       [&](char* p) { return numerics::WriteFloatVector2Txt(p, fv.data(), 2, 2); },
       "-0.125\n1e+06\n"},
      {"vector double one-based width 10",
       [&](char* p) { return numerics::WriteFloatVector2Txt_d(p, dv.data(), 2); },
       "        12\n    -0.125\n"},
      {"empty matrix", [&](char* p) { return numerics::WriteFloatMatrix2File(p, f, 0, 3); }, ""},
      {"empty vector", [&](char* p) { return numerics::WriteFloatVector2File(p, fv.data(), -1); },
       ""},
  };
  int index = 0;
  // Every case writes over a 200-byte file of x's and then tries an unwritable path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An existing longer file is replaced, not overwritten in part.
    char* path = Write("out" + std::to_string(index++) + ".txt", std::string(200, 'x'));
    // The writer must report success on a writable path.
    EXPECT_TRUE(c.write(path));
    EXPECT_EQ(Read(path), c.want);
    // The writer must report failure when its folder is missing.
    EXPECT_FALSE(c.write(Unwritable()));
  }
}

// An Rtc file has four header fields, a blank line, a quoted name per column (TC1, TC2) and then
// the rows, each value width 5 with a trailing space.
TEST_F(Files, RtcWriterGoldenOutput) {
  Matrix<float> m(3, 2, 0);
  const float values[3][2] = {{1, -0.5f}, {2.25f, 0}, {100000, 3}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) m[i][j] = values[i][j];
  char* path = Path("design.rtc");
  ASSERT_TRUE(numerics::WriteFloatMatrix2Rtc(path, m, 3, 2));
  // 100000 is wider than the field and pushes the rest of its row right.
  EXPECT_EQ(Read(path),
            "FileVersion:     2\n"
            "Type:            DesignMatrix\n"
            "NrOfPredictors:  2\n"
            "NrOfDataPoints:  3\n"
            "\n"
            "\"TC1\" \"TC2\" \n"
            "    1  -0.5 \n"
            " 2.25     0 \n"
            "100000     3 \n");
  EXPECT_FALSE(numerics::WriteFloatMatrix2Rtc(Unwritable(), m, 3, 2));
}

// The Vox writer takes a one-based int matrix.
TEST_F(Files, VoxWriterGoldenOutput) {
  Matrix<int> m(3, 3, 1);
  int next = 10;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) m[i][j] = next++;
  m[1][1] = 2;
  m[3][3] = -123456;
  char* path = Path("ICA.vox");
  ASSERT_TRUE(numerics::WriteVoxMatrix2File(path, m, 3, 3));
  // Each value has width 5 and a trailing space. -123456 is wider and overflows.
  EXPECT_EQ(Read(path), "     2 \n   13    14    15 \n   16    17 -123456 \n");
  EXPECT_FALSE(numerics::WriteVoxMatrix2File(Unwritable(), m, 3, 3));
}

// Ten header lines with the column count digit at offset 17 of the fourth, then data lines.
std::string RtcFixture(char count_digit, const std::vector<std::string>& rows) {
  // The fields are in the order NrOfDataPoints then NrOfPredictors, the reverse of the writer's
  // header.
  std::string text = "FileVersion:     2\nType:            DesignMatrix\nNrOfDataPoints:  2\n";
  // "NrOfPredictors:  " is 17 characters, so the digit is at offset 17.
  text += std::string("NrOfPredictors:  ") + count_digit + "\n";
  // Six filler lines bring the header to ten lines.
  for (int h = 5; h <= 10; ++h) text += "header line " + std::to_string(h) + "\n";
  for (const auto& r : rows) text += r + "\n";
  return text;
}

// The file declares 2 columns and the caller allows 4. The extra columns must come back as 0.
TEST_F(Files, RtcReaderParsesFixedFields) {
  Matrix<float> m(2, 4, 0);
  // The 2 tells the reader how many fields each data line holds.
  char* path = Write("in.rtc", RtcFixture('2', {"-0.500000 1.250000", "9.999999 0.000001"}));
  ASSERT_TRUE(numerics::ReadFloatMatrixFromRtc(path, m, 2, 4));
  // Values written to six decimals are read back to float within 80 times kEps<float>.
  const float want[2][4] = {{-0.5f, 1.25f, 0, 0}, {9.999999f, 0.000001f, 0, 0}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      SCOPED_TRACE(testing::Message() << i << "," << j);
      EXPECT_NEAR(m[i][j], want[i][j], 8 * numerics_test::kEps<float> * 10);
    }
  // With as many columns as the file has nothing is zeroed, and only the asked rows are read.
  Matrix<float> one(1, 2, 0);
  // Asking for one row reads the first data line only.
  ASSERT_TRUE(numerics::ReadFloatMatrixFromRtc(path, one, 1, 2));
  EXPECT_FLOAT_EQ(one[0][1], 1.25f);
}

TEST_F(Files, RtcReaderRefusesTruncatedAndMalformedFiles) {
  // The good fixture is reused for the truncated-header, the column-limit and the control cases.
  const std::string good = RtcFixture('2', {"-0.500000 1.250000", "1.000000 2.000000"});
  struct Case {
    const char* name;
    std::string bytes;
    int cols;
  };
  // Every case fails for a different reason: missing header lines or data, a non-digit count, too
  // many columns for the caller, bad or short fields, or lines over 254 characters.
  const std::vector<Case> cases = {
      {"empty file", "", 2},
      {"header cut short", good.substr(0, 60), 2},
      {"fourth line too short", "a\nb\nc\nNrOfPredictors:\n5\n6\n7\n8\n9\n10\n1.000000\n", 2},
      {"count not a digit", RtcFixture('x', {"1.000000 1.000000", "1.000000 1.000000"}), 2},
      {"count above the caller's columns", good, 1},
      {"missing data line", RtcFixture('2', {"1.000000 2.000000"}), 2},
      {"data line ends inside a field", RtcFixture('2', {"1.000000 2.00", "1.000000 2.000000"}), 2},
      {"one field of two", RtcFixture('2', {"1.000000", "1.000000 2.000000"}), 2},
      {"letter in a field", RtcFixture('1', {"1.00a000", "1.000000"}), 2},
      {"sign without digit", RtcFixture('1', {"--.000000", "1.000000"}), 2},
      {"line longer than 254", RtcFixture('1', {"1.000000" + std::string(300, ' '), "1.000000"}),
       2},
      {"header line longer than 254", std::string(400, 'h') + "\n" + good, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<float> m(2, 2, 0);
    // Every case writes over the same bad.rtc.
    EXPECT_FALSE(numerics::ReadFloatMatrixFromRtc(Write("bad.rtc", c.bytes), m, 2, c.cols));
  }
  Matrix<float> m(2, 2, 0);
  // A file that does not exist must also give false.
  EXPECT_FALSE(numerics::ReadFloatMatrixFromRtc(Path("absent.rtc"), m, 2, 2));
  // The good fixture must succeed, which shows the failures above come from their bytes.
  EXPECT_TRUE(numerics::ReadFloatMatrixFromRtc(Write("good.rtc", good), m, 2, 2));
}

// The bounds are inclusive: n = 1 and c = 2 mean rows 0..1 and columns 0..2, so 6 values.
TEST_F(Files, TextMatrixReaderFillsInclusiveBoundsAndRefusesShortInput) {
  Matrix<double> m(2, 3, 0);  // indices 0..1, 0..2: n = 1, c = 2
  // Values are split by any whitespace, including tabs and newlines. They fill rows in order
  // regardless of line breaks, and 4e2 reads as 400.
  char* path = Write("m.txt", "1 2.5 -3\n4e2\t5\n  6.25\n");
  // The matrix is filled row by row from the six values.
  ASSERT_TRUE(numerics::ReadMatrixFromTxt(path, m, 1, 2));
  const double want[2][3] = {{1, 2.5, -3}, {400, 5, 6.25}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m[i][j], want[i][j]);

  // Five values where six are needed, or a non-number, must fail.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""}, {"one value short", "1 2 3 4 5"}, {"malformed", "1 2 x 4 5 6"}};
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(numerics::ReadMatrixFromTxt(Write("bad.txt", bytes), m, 1, 2));
  }
  EXPECT_FALSE(numerics::ReadMatrixFromTxt(Path("absent.txt"), m, 1, 2));
  // A negative row bound must be refused.
  EXPECT_FALSE(numerics::ReadMatrixFromTxt(path, m, -1, 2));
}

// The binary file holds eval[1..n] and then evec[1..n][1..n] row by row, as native doubles, with
// nothing before or after.
TEST_F(Files, EigenFileRoundTripsExactlyAndRefusesWrongSizes) {
  const int n = 2;
  // eval[0] is not written. The extremes 1e300 and -1e-300 check that values are stored exactly,
  // not as text.
  std::vector<double> eval = {0, 3.5, -1e-300};
  Matrix<double> evec(n, n, 1);
  evec[1][1] = 0.1, evec[1][2] = -0.7, evec[2][1] = 1e300, evec[2][2] = 2.0 / 3;
  char* path = Path("eig.bin");
  // With n = 2 the file must hold 2 + 4 = 6 doubles.
  ASSERT_TRUE(numerics::saveBinaryEigvalEigVec(path, eval.data(), evec, n));
  const std::string bytes = Read(path);
  // 6 doubles of 8 bytes each.
  ASSERT_EQ(bytes.size(), 48u);
  // eval[1..n] then the rows, native doubles.
  const double expected[6] = {3.5, -1e-300, 0.1, -0.7, 1e300, 2.0 / 3};
  // The file must equal the memory image of the six doubles byte for byte.
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected), 48));

  std::vector<double> got(n + 1, 0);
  Matrix<double> gvec(n, n, 1);
  ASSERT_TRUE(numerics::readBinaryEigvalEigVec(path, got.data(), gvec, n));
  EXPECT_EQ(got[1], 3.5);
  EXPECT_EQ(got[2], -1e-300);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) EXPECT_EQ(gvec[i][j], evec[i][j]);

  // The reader needs the exact size: one byte short or one too many must fail.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""}, {"truncated", bytes.substr(0, 47)}, {"one byte too many", bytes + "x"}};
  for (const auto& [name, content] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(numerics::readBinaryEigvalEigVec(Write("bad.bin", content), got.data(), gvec, n));
  }
  // n = 0 and n = 1 expect 0 and 16 bytes, not the 48 in the file, so both fail.
  EXPECT_FALSE(numerics::readBinaryEigvalEigVec(path, got.data(), gvec, 0));
  EXPECT_FALSE(numerics::readBinaryEigvalEigVec(path, got.data(), gvec, 1));
  EXPECT_FALSE(numerics::readBinaryEigvalEigVec(Path("absent.bin"), got.data(), gvec, n));
  EXPECT_FALSE(numerics::saveBinaryEigvalEigVec(Unwritable(), eval.data(), evec, n));
}


// A full disk: the writers answer false, leave no part of their file, and a file that stood
// under the name stays as it was.
TEST(FilesOnAFullDisk, LeaveNoPartAndKeepTheFileBefore) {
  // A folder limited to 64 KiB. The test is skipped where such a folder cannot be made.
  zrtest::LimitedFolder disk(64 * 1024);
  // GTEST_SKIP ends the test here, so none of the cases run.
  if (!disk.available()) GTEST_SKIP() << disk.why();
  const int n = 64;  // 8 pages of doubles for the eigen file, more text for the matrix
  std::vector<double> eval(n + 1, 0.25);
  Matrix<double> evec(n, n, 1);
  Matrix<float> f(n + 1, n + 1, 0);
  std::vector<float> fv(40000, 1.5f);
  struct Case {
    const char* name;
    std::function<bool(char*)> write;
  } cases[] = {
      {"eigen file", [&](char* p) { return numerics::saveBinaryEigvalEigVec(p, eval.data(), evec, n); }},
      {"text matrix", [&](char* p) { return numerics::WriteFloatMatrix2Txt(p, f, n, n, 1); }},
      {"text vector", [&](char* p) { return numerics::WriteFloatVector2File(p, fv.data(), 40000); }},
  };
  const std::string before = "an earlier run's file\n";
  // kept exists before the writes, while fresh must never appear.
  std::string kept = disk / "kept.out", fresh = disk / "fresh.out";
  zrtest::WriteFileText(kept, before);
  // The folder is filled before any writer runs, so no case has room for its output.
  disk.Fill(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing over an existing file must fail and leave it unchanged, as the next check shows.
    EXPECT_FALSE(c.write(kept.data()));
    EXPECT_FALSE(c.write(fresh.data()));
    EXPECT_EQ(zrtest::ReadFileText(kept), before);
    // A failed write must not leave even a partial fresh file.
    EXPECT_FALSE(fs::exists(fresh));
    // No temporary or partial file may stay in the folder.
    EXPECT_EQ(disk.Names(), std::set<std::string>{"kept.out"});
  }
}

// Every writer, on a failure, names its file and the system's reason where the caller asks for
// them: a folder that is not there, a full disk, a read-only folder. A writer that succeeds
// leaves the caller's text alone.
TEST(FileWriterProblems, NameTheFileAndTheSystemsReason) {
  Matrix<float> f(3, 3, 0);
  Matrix<double> d(3, 3, 0);
  Matrix<int> vox(3, 3, 0);
  std::vector<float> fv(4, 1.5f);
  std::vector<double> dv(4, 2.5);
  std::vector<double> eval(3, 0.25);
  using Writer = std::function<bool(char*, std::string*)>;
  // Every writer here also takes a string pointer for the reason of a failure.
  const std::vector<std::pair<const char*, Writer>> writers = {
      {"WriteFloatMatrix2File",
       [&](char* p, std::string* why) { return numerics::WriteFloatMatrix2File(p, f, 2, 2, why); }},
      {"WriteFloatMatrix2File_d",
       [&](char* p, std::string* why) {
         return numerics::WriteFloatMatrix2File_d(p, d, 2, 2, why);
       }},
      {"WriteFloatMatrix2Txt",
       [&](char* p, std::string* why) {
         return numerics::WriteFloatMatrix2Txt(p, f, 2, 2, 1, why);
       }},
      {"WriteFloatMatrix2Txt_d",
       [&](char* p, std::string* why) {
         return numerics::WriteFloatMatrix2Txt_d(p, d, 2, 2, why);
       }},
      {"WriteFloatVector2File",
       [&](char* p, std::string* why) {
         return numerics::WriteFloatVector2File(p, fv.data(), 4, why);
       }},
      {"WriteFloatVector2File_d",
       [&](char* p, std::string* why) {
         return numerics::WriteFloatVector2File_d(p, dv.data(), 4, why);
       }},
      {"WriteFloatVector2FileOneBased",
       [&](char* p, std::string* why) {
         return numerics::WriteFloatVector2FileOneBased(p, fv.data(), 3, why);
       }},
      {"WriteFloatVector2Txt",
       [&](char* p, std::string* why) {
         return numerics::WriteFloatVector2Txt(p, fv.data(), 2, 1, why);
       }},
      {"WriteFloatVector2Txt_d",
       [&](char* p, std::string* why) {
         return numerics::WriteFloatVector2Txt_d(p, dv.data(), 3, why);
       }},
      {"WriteFloatMatrix2Rtc",
       [&](char* p, std::string* why) { return numerics::WriteFloatMatrix2Rtc(p, f, 2, 2, why); }},
      {"WriteVoxMatrix2File",
       [&](char* p, std::string* why) { return numerics::WriteVoxMatrix2File(p, vox, 2, 2, why); }},
      {"saveBinaryEigvalEigVec",
       [&](char* p, std::string* why) {
         return numerics::saveBinaryEigvalEigVec(p, eval.data(), d, 2, why);
       }},
  };
  const struct {
    const char* name;
    bool readOnly;  // otherwise full
  } folders[] = {{"full", false}, {"read-only", true}};
  for (const auto& [writerName, write] : writers) {
    SCOPED_TRACE(writerName);
    zrtest::TempDir dir("zr_numerics_problems");
    std::string missing = dir / "missing/out.txt", written = dir / "out.txt";
    std::string problem = "untouched";
    // A successful write must leave the reason text as it was.
    EXPECT_TRUE(write(written.data(), &problem));
    EXPECT_EQ(problem, "untouched");
    EXPECT_FALSE(write(missing.data(), &problem));
    // The reason is the path, a colon and space, and the system's message.
    EXPECT_EQ(problem, missing + ": No such file or directory");
    // Without a place for the reason the answer is the same.
    EXPECT_FALSE(write(missing.data(), nullptr));

    for (const auto& folder : folders) {
      SCOPED_TRACE(folder.name);
      zrtest::LimitedFolder disk(64 * 1024);
      // GTEST_SKIP returns from the test, so the remaining writers are skipped too.
      if (!disk.available()) GTEST_SKIP() << disk.why();
      std::string kept = disk / "kept.out", fresh = disk / "fresh.out";
      // On the full disk the file before is empty: it holds no room the new bytes could be
      // written into in place.
      const std::string before = folder.readOnly ? "an earlier run's file\n" : "";
      zrtest::WriteFileText(kept, before);
      if (folder.readOnly) {
        // Every write must now be refused by the file system.
        disk.MakeReadOnly();
      } else {
        // The folder is filled so no new bytes fit.
        disk.Fill(0);
      }
      // The system's messages for a read-only file system and a full device.
      const std::string reason =
          folder.readOnly ? "Read-only file system" : "No space left on device";
      problem.clear();
      EXPECT_FALSE(write(fresh.data(), &problem));
      // A new file fails with its own path in the reason.
      EXPECT_EQ(problem, fresh + ": " + reason);
      EXPECT_FALSE(write(kept.data(), &problem));
      EXPECT_EQ(problem, kept + ": " + reason);
      // The earlier file must keep its content after the failed write.
      EXPECT_EQ(zrtest::ReadFileText(kept), before);
      // Neither failure may leave any other file in the folder.
      EXPECT_EQ(disk.Names(), std::set<std::string>{"kept.out"});
    }
  }
}

}  // namespace
