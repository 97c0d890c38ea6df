// The text lines and fields of the DAT and SFH files, read by the plug-in's core directly.
#include <gtest/gtest.h>

#include "EMEGCCDUpdate.h"
#include "zrtest/support.h"

namespace {
using emeg_ccd::kMaxLineLength;
using Lines = std::vector<std::string>;

// Writes the text to a temporary file and collects every line TextLines yields; a read error after
// the last line fails the test through Failed().
Lines ReadLines(const std::string& text) {
  zrtest::TempDir dir;
  const std::string path = dir / "lines.txt";
  zrtest::WriteFileText(path, text);
  emeg_ccd::TextLines file;
  EXPECT_TRUE(file.Open(path));
  Lines lines;
  std::string line;
  while (file.Next(line)) lines.push_back(line);
  EXPECT_FALSE(file.Failed());
  return lines;
}

TEST(CcdTextLines, OneLineOfTextIsOneLineRead) {
  // A line of exactly kMaxLineLength characters, the longest kept whole.
  const std::string exact(kMaxLineLength, 'a');
  const struct {
    const char* name;
    std::string text;
    Lines lines;
  } cases[] = {
      {"empty file", "", {}},
      {"no final line end", "a\nb", {"a", "b"}},
      {"blank lines", "\n\na\n", {"", "", "a"}},
      {"CR LF ends", "a\r\nb\r\n", {"a", "b"}},
      {"a lone CR inside stays", "a\rb\n", {"a\rb"}},
      {"the longest line whole", exact + "\n" + "b\n", {exact, "b"}},
      {"the longest line with CR LF", exact + "\r\n" + "b\n", {exact, "b"}},
      {"a longer line cut, its rest passed over", exact + "XYZ\r\n" + "b", {exact, "b"}},
      {"a very long line",
       std::string(100000, 'z') + "\nb\n",
       {std::string(kMaxLineLength, 'z'), "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadLines(c.text), c.lines);
  }
}

TEST(CcdTextLines, AFileThatIsNotThereDoesNotOpen) {
  zrtest::TempDir dir;
  emeg_ccd::TextLines file;
  EXPECT_FALSE(file.Open(dir / "absent.dat"));
  // Next on an unopened file returns false and clears line, so "stale" is not left behind.
  std::string line = "stale";
  EXPECT_FALSE(file.Next(line));
  EXPECT_EQ(line, "");
  // A file that never opened does not count as failed.
  EXPECT_FALSE(file.Failed());
}

TEST(CcdTableFields, SFHCountsAndPoints) {
  const struct {
    const char* line;
    std::optional<int> count;
  } counts[] = {
      {"NrOfPoints: 12", 12}, {"NrOfPoints:\t0", 0},
      {"N 7 trailing", 7},    {"NrOfPoints:", std::nullopt},
      {"12", std::nullopt},   {"NrOfPoints: -1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(emeg_ccd::ParseSfhCount(c.line), c.count);
  }

  const emeg_ccd::TablePoint point =
      emeg_ccd::ParseSfhPoint("T7 \t -71.25 \t 0.5 \t 1e-3 \t 1 \t 0 \t 128 \t 64");
  EXPECT_EQ(point.label, "T7");
  EXPECT_EQ(point.x, -71.25f);
  EXPECT_EQ(point.y, 0.5f);
  EXPECT_EQ(point.z, 1e-3f);
  EXPECT_EQ((std::array{point.d, point.red, point.green, point.blue}), (std::array{1, 0, 128, 64}));
  // What SaveTableToSFH writes is read back as written.
  const emeg_ccd::TablePoint again = emeg_ccd::ParseSfhPoint(emeg_ccd::SfhRowLine(point));
  EXPECT_EQ(again.label, point.label);
  EXPECT_EQ((std::array{again.x, again.y, again.z}), (std::array{-71.25f, 0.5f, 0.001f}));
  EXPECT_EQ(again.blue, 64);
}

TEST(CcdTableFields, DATCoordinatesAreTakenToMillimetresInSinglePrecision) {
  const struct {
    const char* line;
    const char* label;
    float x, y, z;
  } cases[] = {
      {"Fpz 1 0.0 9.5 -2.25", "Fpz", 0.0f, 95.0f, -22.5f},
      // The product in single precision: in double 10 times the float 1234.5678 would be
      // 12345.677490.
      {"A1\t2\t1234.5678\t-0.7\t1e1", "A1", 12345.677734f, -7.0f, 100.0f},
      {"Cz x 1 2 3", "Cz", 0.0f, 0.0f, 0.0f},
      {"", "", 0.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const emeg_ccd::TablePoint p = emeg_ccd::ParseDatLine(c.line);
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ((std::array{p.x, p.y, p.z}), (std::array{c.x, c.y, c.z}));
    // D and the colours are 3, 255, 0 and 0 in every case here, the empty line included.
    EXPECT_EQ((std::array{p.d, p.red, p.green, p.blue}), (std::array{3, 255, 0, 0}));
  }
}

}  // namespace
