// Generated protocols: the layout line by line, and the stand-in host's own reader finding the
// conditions, intervals and unit in every time unit.
#include "synth/prt.h"

#include <gtest/gtest.h>

#include "zrfiles/prt.h"
#include "zrtest/support.h"

namespace {

using zr::synth::PrtCondition;
using zr::synth::PrtTime;

// Expects the exact bytes of the generated protocol. Lines end in CRLF and the header values start
// in a common column. Each condition is its name, then its interval count, then one line per
// interval with start and end right-aligned in widths 10 and 14, then its colour. For example,
// 1500 becomes six spaces plus "1500", then ten spaces plus "1500".
TEST(SynthPrt, LaysTheTextOutLineByLine) {
  // The second interval's nine-digit values nearly fill the ten-wide start column, so they check
  // that wide numbers keep the layout.
  PrtCondition beats{"HeartPulse", {{1500, 1500}, {123456789, 123456790}}, {255, 0, 0}};
  const std::string text = zr::synth::PrtText(PrtTime::Msec, "run.ctc", {beats});
  const std::string expected =
      "\r\nFileVersion:        2\r\n"
      "\r\nResolutionOfTime:   msec\r\n"
      "\r\nExperiment:         run.ctc\r\n"
      "\r\nBackgroundColor:    0 0 0"
      "\r\nTextColor:          255 255 255"
      "\r\nTimeCourseColor:    192 192 192"
      "\r\nTimeCourseThick:    2"
      "\r\nReferenceFuncColor: 0 0 80"
      "\r\nReferenceFuncThick: 2\r\n"
      "\r\nNrOfConditions:     1"
      "\r\n\r\nHeartPulse"
      "\r\n2"
      "\r\n      1500          1500"
      "\r\n 123456789     123456790"
      "\r\nColor:              255 0 0";
  EXPECT_EQ(text, expected);
}

// Writes a protocol file for each time unit and reads it back with the host's own reader. Name,
// intervals and colour of every condition must come back unchanged, and the unit must arrive as
// the host's code: Usec 0, Volumes 1, Msec 2.
TEST(SynthPrt, TheHostReadsWhatItWrites) {
  struct Case {
    PrtTime unit;
    int hostResolution;  // the host record's code
  };
  const Case cases[] = {{PrtTime::Usec, 0}, {PrtTime::Volumes, 1}, {PrtTime::Msec, 2}};
  zrtest::TempDir dir("synth_prt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostResolution);
    // The three conditions cover two intervals, a name with a space, and a condition with no
    // intervals, so the reader must take a count of zero.
    std::vector<PrtCondition> conditions = {
        {"Rest", {{1, 10}, {21, 30}}, {0, 0, 200}},
        {"Task A", {{11, 20}}, {10, 20, 30}},
        {"Empty", {}, {1, 2, 3}},
    };
    const std::string path = dir / "p.prt";
    zr::synth::WritePrt(path, c.unit, "exp name", conditions);
    zrfiles::Protocol read;
    std::string error;
    ASSERT_TRUE(zrfiles::readProtocol(path, read, error)) << error;
    EXPECT_EQ(read.timeResolution, c.hostResolution);
    EXPECT_EQ(read.experiment, "exp name");
    ASSERT_EQ(read.conditions.size(), conditions.size());
    for (size_t i = 0; i < conditions.size(); ++i) {
      EXPECT_EQ(read.conditions[i].name, conditions[i].name);
      // Asserted rather than expected, so the index loop below never reads past the end of the
      // starts and ends that were read back.
      ASSERT_EQ(read.conditions[i].starts.size(), conditions[i].intervals.size());
      for (size_t k = 0; k < conditions[i].intervals.size(); ++k) {
        EXPECT_EQ(read.conditions[i].starts[k], conditions[i].intervals[k].first);
        EXPECT_EQ(read.conditions[i].ends[k], conditions[i].intervals[k].second);
      }
      for (int k = 0; k < 3; ++k) EXPECT_EQ(read.conditions[i].colour[k], conditions[i].colour[k]);
    }
  }
  // /dev/full opens but fails every write, so WritePrt must throw on a failed write, not only on a
  // failed open.
  EXPECT_THROW(zr::synth::WritePrt("/dev/full", PrtTime::Usec, "x", {}), std::runtime_error);
  // The parent directory does not exist, so opening the file fails and must throw as well.
  EXPECT_THROW(zr::synth::WritePrt(dir / "missing/p.prt", PrtTime::Usec, "x", {}),
               std::runtime_error);
}

}  // namespace
