// Protocol intervals for a GCM condition: millisecond intervals against the rounded quotient in
// long double, volume intervals taken as they are, the errors that end the step (a TR that is
// not positive, bounds beyond int, unknown resolutions), and the protocol linked to the
// stand-in host's VTC by its record, with paths that fit the record's field exactly or not.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "GCMProtocol.h"
#include "HostMapSink.h"
#include "synth/prt.h"
#include "vtc_fixture.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zrfiles/prt.h"
#include "zrsim/host.h"

namespace {

namespace fs = std::filesystem;

struct Step {
  int code = 0;
  gcm::GCM_VTC_intv_set set;
  std::vector<std::string> log;
};

Step Convert(int resolution, const std::vector<std::int32_t>& starts,
             const std::vector<std::int32_t>& ends, std::int32_t tr, int p, bool echo = true) {
  // Convert builds a one-condition protocol around copies of starts and ends, and the condition
  // header holds their data pointers for the whole call. NrOfIntervals comes from the size of
  // starts alone, so each caller passes ends of the same length.
  Protocol_Header protocol{};
  protocol.NrOfConditions = 1;
  protocol.TimeResolution = resolution;
  std::vector<std::int32_t> s = starts, e = ends;
  ProtocolCondition_Header condition{};
  condition.NrOfIntervals = std::int32_t(s.size());
  condition.IntervalStarts = s.data();
  condition.IntervalEnds = e.data();
  Step run;
  // The log callback captures run by reference, so each line the call emits lands in run.log in
  // the order it was emitted.
  run.code = gcm::appendProtocolIntervals(protocol, condition, tr, p, echo, run.set,
                                          [&](const std::string& t) { run.log.push_back(t); });
  return run;
}

// The millisecond path logs these two warnings first, in this order, before any interval line; the
// tests below check them at log[0] and log[1].
const std::string kWarnMsec =
    "\tWARNING: The specified protocol has millisecond resolution, GCM requires volumes";
const std::string kWarnConvert =
    "\tWARNING: Converting milliseconds to volumes (using current VTC's TR), please check "
    "intervals below or in written log-file";

std::string Echo(long first, long last) {
  // Echo(1, 5) gives "\t\t1\t-\t5", the line logged for each appended interval when echo is on.
  return "\t\t" + std::to_string(first) + "\t-\t" + std::to_string(last);
}

// The volume of a millisecond time: the quotient rounded half up, in long double.
long RoundedVolume(long ms, long tr) {
  // Adding 0.5 and taking the floor rounds halves up. For example, 3000 / 2000 = 1.5 becomes 2.0
  // and gives 2, while 3999 / 2000 = 1.9995 becomes 2.4995 and also gives 2.
  return long(std::floor((long double)ms / (long double)tr + 0.5L));
}

TEST(ProtocolIntervals, MillisecondsBecomeVolumesOfTheRoundedQuotient) {
  // The fixed seed makes the random intervals the same on every run.
  std::mt19937 rng(7);
  for (int tr : {2000, 1500, 1000, 333, 2500}) {
    SCOPED_TRACE(tr);
    // Quotients below 1000 so the float division cannot cross a rounding boundary.
    std::uniform_int_distribution<int> time(0, 999 * tr);
    std::vector<std::int32_t> starts, ends;
    for (int i = 0; i < 40; ++i) {
      int a = time(rng), b = time(rng);
      // Swapping keeps every random start at or below its end, so only the fixed intervals below
      // probe rounding edges.
      if (a > b) std::swap(a, b);
      starts.push_back(a);
      ends.push_back(b);
    }
    // Exact halves and one interval shorter than a volume.
    starts.push_back(tr / 2 * 3);
    // With tr 2000 this interval runs from 3000 to 15000 ms. It rounds to a = 2 and b = 8, and the
    // expected volumes are 3 to 8.
    ends.push_back(tr * 7 + tr / 2);
    starts.push_back(tr * 4);
    // With tr 2000 both bounds round to 4 (8000 and 8500 ms), so a == b and the expected interval
    // is the single volume 5.
    ends.push_back(tr * 4 + tr / 4);
    // With p 0 every interval has at least one volume, so the length check refuses none and the
    // code is 1.
    const Step run = Convert(gcm::PRT_RESOLUTION_MSEC, starts, ends, tr, 0);
    ASSERT_EQ(run.code, 1);
    ASSERT_EQ(run.set.intvs.size(), starts.size());
    // The two warnings come first, then one echo line for each interval.
    ASSERT_EQ(run.log.size(), starts.size() + 2);
    EXPECT_EQ(run.log[0], kWarnMsec);
    EXPECT_EQ(run.log[1], kWarnConvert);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const long a = RoundedVolume(starts[i], tr), b = RoundedVolume(ends[i], tr);
      // first shifts the rounded volume by one, while last takes b as it is unless b does not
      // exceed a, in which case the interval shrinks to first alone. For example, a = 0, b = 5
      // gives 1 to 5, and a = 2, b = 1 gives 3 to 3.
      const long first = a + 1, last = a < b ? b : a + 1;
      EXPECT_EQ(run.set.intvs[i].first, first) << starts[i];
      EXPECT_EQ(run.set.intvs[i].last, last) << ends[i];
      EXPECT_EQ(run.log[i + 2], Echo(first, last));
    }
  }
}

TEST(ProtocolIntervals, NamedMillisecondCases) {
  struct Case {
    std::int32_t start, end, tr;
    int p, code, first, last;
  };
  const Case cases[] = {
      {0, 9999, 2000, 1, 1, 1, 5},        // a = 0, b = 5
      {10000, 19999, 2000, 2, 1, 6, 10},  // the next block of five volumes
      {0, 999, 2000, 1, 2, 1, 1},         // both round to 0: a single volume
      {4000, 1000, 2000, 0, 1, 3, 3},     // an end before the start gives one volume
      {3000, 3999, 2000, 0, 1, 3, 3},     // 1.5 rounds up, 1.9995 does too: a = b
      {0, 4000, 2000, 2, 1, 1, 2},        // length 2 against p 2: too short ...
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
    const Step run = Convert(gcm::PRT_RESOLUTION_MSEC, {c.start}, {c.end}, c.tr, c.p);
    // The expected branch follows from the expected bounds. {0, 999} gives 1 to 1, a length of 1,
    // which is not above p 1, so a refusal with code 2 is expected.
    const long length = long(c.last) - c.first + 1;
    if (length <= c.p) {
      EXPECT_EQ(run.code, 2);
      EXPECT_TRUE(run.set.intvs.empty());
      // A refused interval is not echoed: the log holds the two warnings and then only the error.
      ASSERT_EQ(run.log.size(), 3u);
      EXPECT_EQ(run.log[2], "ERROR : The interval (" + std::to_string(c.first) + ", " +
                                std::to_string(c.last) +
                                ") is invalid: last-first+1 must be greater than AR-order(" +
                                std::to_string(c.p) + ")");
    } else {
      EXPECT_EQ(run.code, c.code);
      ASSERT_EQ(run.set.intvs.size(), 1u);
      EXPECT_EQ(run.set.intvs[0].first, c.first);
      EXPECT_EQ(run.set.intvs[0].last, c.last);
    }
  }
}

// In volume resolution the bounds are copied unchanged, even an end before its start, and appended
// after the set's existing contents. No millisecond warnings are logged.
TEST(ProtocolIntervals, VolumeIntervalsAreTakenAsTheyAre) {
  gcm::GCM_VTC_intv_set set;
  set.intvs.push_back({1, 50});  // appended after what the set holds
  std::vector<std::string> log;
  Protocol_Header protocol{};
  protocol.TimeResolution = gcm::PRT_RESOLUTION_VOLUMES;
  std::int32_t starts[] = {10, 7, 1}, ends[] = {40, 3, 1};
  ProtocolCondition_Header condition{};
  condition.NrOfIntervals = 3;
  condition.IntervalStarts = starts;
  condition.IntervalEnds = ends;
  // The TR plays no part, and the lengths are the engine's to check.
  EXPECT_EQ(gcm::appendProtocolIntervals(protocol, condition, 0, 5, true, set,
                                         [&](const std::string& t) { log.push_back(t); }),
            1);
  // One interval was already there and three are appended.
  ASSERT_EQ(set.intvs.size(), 4u);
  const int expected[][2] = {{1, 50}, {10, 40}, {7, 3}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(set.intvs[i].first, expected[i][0]);
    EXPECT_EQ(set.intvs[i].last, expected[i][1]);
  }
  EXPECT_EQ(log, (std::vector<std::string>{Echo(10, 40), Echo(7, 3), Echo(1, 1)}));

  // With echo off the interval is still appended, but nothing reaches the log.
  const Step quiet = Convert(gcm::PRT_RESOLUTION_VOLUMES, {2}, {9}, 2000, 1, false);
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.set.intvs.size(), 1u);
  EXPECT_TRUE(quiet.log.empty());
}

TEST(ProtocolIntervals, ErrorsEndTheStep) {
  struct Case {
    const char* what;
    int resolution;
    std::vector<std::int32_t> starts, ends;
    std::int32_t tr;
    int code;
    std::string error;  // the last log line begins with it
    std::size_t kept;   // intervals appended before the error
  };
  // The "beyond int" case uses tr 1, so 2147483647 rounds to itself and first becomes 2147483648,
  // beyond int; the first interval (1 to 4000) was already kept. In "too short after one", 0 to
  // 9999 gives 1 to 5 and is kept, then 0 to 1000 rounds to a = 0, b = 1 and gives 1 to 1, which p
  // 1 refuses with code 2.
  const Case cases[] = {
      {"TR 0", 2, {0}, {9999}, 0, 3, "ERROR: The current VTC's TR is 0 ms", 0},
      {"negative TR", 2, {0}, {9999}, -2000, 3, "ERROR: The current VTC's TR is -2000 ms", 0},
      {"beyond int", 2, {0, 2147483647}, {4000, 2147483647}, 1, 3, "ERROR: The interval (", 1},
      {"microseconds",
       0,
       {1, 5},
       {4, 9},
       2000,
       3,
       "ERROR: Unknown protocol time-resolution: not volumes or msec",
       0},
      {"code 3",
       3,
       {1},
       {4},
       2000,
       3,
       "ERROR: Unknown protocol time-resolution: not volumes or msec",
       0},
      {"too short after one", 2, {0, 0}, {9999, 1000}, 2000, 2, "ERROR : The interval (1, 1)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case runs with p 1, which the "too short" case depends on.
    const Step run = Convert(c.resolution, c.starts, c.ends, c.tr, 1);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.set.intvs.size(), c.kept);
    ASSERT_FALSE(run.log.empty());
    // rfind with position 0 returns 0 only when the last line begins with the expected text.
    EXPECT_EQ(run.log.back().rfind(c.error, 0), 0u) << run.log.back();
    if (c.resolution == 2) {
      // For resolution 2 the millisecond warning precedes even the TR errors, so it is logged
      // before the TR is checked.
      EXPECT_EQ(run.log[0], kWarnMsec);
    }
  }
}

TEST(ProtocolIntervals, ConditionsWithoutIntervals) {
  // No interval: nothing appended and nothing to convert, whatever the resolution.
  for (int resolution : {0, 1, 2}) {
    // TR 0 causes no error here, and neither does resolution 0, because no interval is ever
    // converted. Resolution 2 still logs its two warnings.
    const Step run = Convert(resolution, {}, {}, 0, 1);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.set.intvs.empty());
    EXPECT_EQ(run.log.size(), resolution == 2 ? 2u : 0u);
  }
  // A count whose arrays are missing is not read.
  Protocol_Header protocol{};
  protocol.TimeResolution = 1;
  ProtocolCondition_Header condition{};
  condition.NrOfIntervals = 2;
  gcm::GCM_VTC_intv_set set;
  std::vector<std::string> log;
  // A count of 2 with null interval arrays returns 3. The only log line is the access error, with
  // no warning or echo before it.
  EXPECT_EQ(gcm::appendProtocolIntervals(protocol, condition, 2000, 1, true, set,
                                         [&](const std::string& t) { log.push_back(t); }),
            3);
  EXPECT_EQ(log, std::vector<std::string>{"ERROR: Could not get access to protocol definition"});
}

class ProtocolLink : public testing::Test {
 protected:
  // In this order, the host is reset and access initialised; a VTC and the volume protocol
  // "old.prt" with condition "Old" are written; a VMR document gets both; and the linked VTC's
  // header is read into vtc.
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    zrsim::setWorkdir(dir.path().string());
    gcmtest::MakeVtc(gcmtest::Layout(3, 2, 10, 3, {0, 6, 0, 6, 0, 6}), dir / "run.vtc");
    zr::synth::WritePrt(dir / "old.prt", zr::synth::PrtTime::Volumes, "old", {{"Old", {{1, 4}}}});
    ASSERT_GE(zrsim::addDocument("VMR"), 0);
    ASSERT_TRUE(zrsim::linkVTC(dir / "run.vtc"));
    ASSERT_TRUE(zrsim::loadProtocol(dir / "old.prt"));
    ASSERT_EQ(zrGetVTCOfCurrentVMR(&vtc), 1);
  }
  // The host's current protocol: its first condition's name, or "" without one.
  static std::string FirstCondition() {
    Protocol_Header protocol{};
    // Either host call returning 0 yields "", so a failed read never matches a condition name.
    if (zrGetProtocol(&protocol) == 0) return "";
    ProtocolCondition_Header condition{};
    if (zrGetProtocolCondition(0, &condition) == 0) return "";
    return condition.Name;
  }
  // A protocol file whose absolute path has exactly `length` characters.
  std::string ProtocolOfLength(std::size_t length) {
    // For a base of 30 characters and length 260, rest is 230: folder takes 115 'd's and file
    // takes 110 'p's plus ".prt", so 30 + 115 + 1 + 114 = 260. rest is unsigned, so length must
    // exceed the base by enough to hold the slash and ".prt".
    const std::string base = dir.path().string() + "/";
    const std::size_t rest = length - base.size();
    const std::string folder = std::string(rest / 2, 'd');
    const std::string file = std::string(rest - folder.size() - 1 - 4, 'p') + ".prt";
    fs::create_directories(base + folder);
    const std::string path = base + folder + "/" + file;
    EXPECT_EQ(path.size(), length);
    // The new file is a millisecond protocol whose only condition is "New", so a successful link
    // shows up as FirstCondition() returning "New".
    zr::synth::WritePrt(path, zr::synth::PrtTime::Msec, "new", {{"New", {{0, 9999}}}});
    return path;
  }
  // Each test gets its own directory, used for the VTC, the protocols and the long paths.
  zrtest::TempDir dir{"gcm_protocol"};
  VTC_Header vtc{};
};

TEST_F(ProtocolLink, APathThatFitsLinksItsProtocol) {
  const std::string path = ProtocolOfLength(260);  // the field's 261 bytes with the NUL
  std::string error;
  // A successful link stores the path in the header, makes the new protocol current and writes the
  // record into the host.
  EXPECT_EQ(gcm::linkProtocolToVTC(vtc, path, error, gcm::storeVtcInHost), 1);
  EXPECT_EQ(error, "");
  EXPECT_EQ(std::string(vtc.ProtocolFileName), path);
  EXPECT_EQ(FirstCondition(), "New");
  VTC_Header again{};
  // Reading the record back from the host shows that storeVtcInHost wrote the header with the new
  // path.
  ASSERT_EQ(zrGetVTCOfCurrentVMR(&again), 1);
  EXPECT_EQ(std::string(again.ProtocolFileName), path);
}

TEST_F(ProtocolLink, ALongerPathIsRefusedWhole) {
  // 261 characters is the first length that no longer fits with its NUL.
  for (std::size_t length : {261u, 300u}) {
    SCOPED_TRACE(length);
    const std::string path = ProtocolOfLength(length);
    // The field is read before the call, so the test can show the refusal leaves it unchanged.
    const std::string before(vtc.ProtocolFileName);
    std::string error;
    EXPECT_EQ(gcm::linkProtocolToVTC(vtc, path, error, gcm::storeVtcInHost), 3);
    EXPECT_EQ(error.rfind("ERROR: ", 0), 0u) << error;
    EXPECT_NE(error.find(path), std::string::npos);
    EXPECT_EQ(std::string(vtc.ProtocolFileName), before);
    EXPECT_EQ(FirstCondition(), "Old");
  }
  // The host's record setter appears nowhere in documentCalls(), so an overlong path is refused
  // before the host is touched.
  for (const std::string& call : zrsim::documentCalls())
    EXPECT_NE(call, "zrSetVTCParametersOfCurrentVMR");
}

TEST_F(ProtocolLink, ARecordTheHostRefusesIsAnError) {
  const std::string path = ProtocolOfLength(100);
  // Only the setter fails; the new protocol file itself can be read.
  zrsim::failHostFunction("zrSetVTCParametersOfCurrentVMR");
  std::string error;
  EXPECT_EQ(gcm::linkProtocolToVTC(vtc, path, error, gcm::storeVtcInHost), 3);
  EXPECT_EQ(error, "ERROR: Could not link the protocol to the VTC: " + path);
  EXPECT_EQ(FirstCondition(), "Old");  // never taken for the new one
}

// The plug-in's own reading of a protocol names what the host refuses; the stand-in host's
// reader, a second reading of the same layout, must agree on which texts are protocols.
TEST(ProtocolText, WhatIsNotAProtocolIsNamed) {
  const std::string head =
      "\r\nFileVersion:        2\r\n\r\nResolutionOfTime:   Volumes\r\n\r\nExperiment:         "
      "run 1\r\n\r\nBackgroundColor:    0 0 0\r\n\r\nNrOfConditions:     2\r\n";
  const std::string rest = "\r\nRest\r\n2\r\n 1 10\r\n 21 30\r\nColor: 128 128 128\r\n";
  const std::string task = "\r\nTask A\r\n1\r\n 11 20\r\nColor: 255 0 0";
  const struct {
    const char* what;
    std::string text;
    std::string problem;
  } cases[] = {
      {"a protocol", head + rest + task, ""},
      {"line feeds, no colours, blank lines after",
       "NrOfConditions: 2\nA\n0\nB\n1\n-5 2147483647\n\n\n", ""},
      {"empty", "", "it has no \"NrOfConditions:\" line"},
      {"no count", "\r\nFileVersion: 2\r\nExperiment: e\r\n", "it has no \"NrOfConditions:\" line"},
      {"not a header", "no protocol at all\n",
       "line 1, \"no protocol at all\", is not a \"Key: value\" line of its header"},
      {"a resolution in seconds", "ResolutionOfTime: seconds\nNrOfConditions: 0\n",
       "its ResolutionOfTime is \"seconds\", not Volumes, msec or usec"},
      {"a 300-character experiment",
       "Experiment: " + std::string(300, 'e') + "\nNrOfConditions: 0\n",
       "its experiment name is longer than 299 characters"},
      {"a count in words", "NrOfConditions: two\n",
       "its NrOfConditions is \"two\", not a whole number"},
      {"256 conditions", "NrOfConditions: 256\n", "it announces 256 conditions, more than 255"},
      {"a condition missing", head + rest, "it ends before condition 2 of 2"},
      {"a 256-character name", "NrOfConditions: 1\n" + std::string(256, 'n') + "\n0\n",
       "the name of condition 1 (line 2) is longer than 255 characters"},
      {"no interval count", head + rest + "\r\nTask A\r\n",
       "it ends before the interval count of condition 2 of 2 (\"Task A\")"},
      {"an interval count in words", head + rest + "\r\nTask A\r\none\r\n",
       "the interval count of condition 2 of 2 (\"Task A\") is \"one\", not a whole number"},
      {"an interval missing", head + "\r\nRest\r\n2\r\n 1 10\r\n",
       "it ends after 1 of the 2 intervals of condition 1 of 2 (\"Rest\")"},
      {"an offset missing", head + "\r\nRest\r\n1\r\n 1\r\n",
       "line 14, interval 1 of condition 1 of 2 (\"Rest\"), is \"1\", not two whole numbers of 32 "
       "bits"},
      {"a bound of 2^31", head + "\r\nRest\r\n1\r\n 1 2147483648\r\n",
       "line 14, interval 1 of condition 1 of 2 (\"Rest\"), is \"1 2147483648\", not two whole "
       "numbers of 32 bits"},
      {"a decimal bound", head + "\r\nRest\r\n1\r\n 1.5 3\r\n",
       "line 14, interval 1 of condition 1 of 2 (\"Rest\"), is \"1.5 3\", not two whole numbers of "
       "32 bits"},
      {"the last colour cut", head + rest + "\r\nTask A\r\n1\r\n 11 20\r\nColor: 255 0",
       "line 21, the colour of condition 2 of 2 (\"Task A\"), is \"Color: 255 0\", not three whole "
       "numbers"},
      {"the last colour cut to its key", head + rest + "\r\nTask A\r\n1\r\n 11 20\r\nColor:",
       "line 21, the colour of condition 2 of 2 (\"Task A\"), is \"Color:\", not three whole "
       "numbers"},
      {"a colour with a word too many",
       head + rest + "\r\nTask A\r\n1\r\n 11 20\r\nColor: 1 2 3 red",
       "line 21, the colour of condition 2 of 2 (\"Task A\"), is \"Color: 1 2 3 red\", not three "
       "whole numbers"},
      {"a condition beyond the count", head + rest + task + "\r\n\r\nExtra\r\n0\r\n",
       "line 23, \"Extra\", follows the last condition"},
      {"a megabyte after the last colour", head + rest + task + "\r\n" + std::string(1 << 20, 'x'),
       "line 22, \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\", follows the last condition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stream reading sees exactly the bytes that the memory source below gets.
    std::istringstream in(c.text);
    EXPECT_EQ(gcm::protocolTextProblem(in), c.problem);
    // The source views the bytes of c.text, which outlives it within each pass of the loop.
    zrfiles::MemorySource source(
        {reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()});
    zrfiles::Protocol protocol;
    std::string error;
    // The second reader must accept exactly the texts for which no problem is named; on a mismatch
    // its own error is printed.
    EXPECT_EQ(zrfiles::readProtocol(source, protocol, error), c.problem.empty()) << error;
  }
}

}  // namespace
