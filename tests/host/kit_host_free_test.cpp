// The host-free half of the plug-in kit: text formatting, the command table, the recording
// report and the report stream. This program links no host at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zr/command_table.h"
#include "zr/report.h"
#include "zr/report_stream.h"
#include "zr/text_format.h"

namespace {

// formatText takes printf-style arguments and returns a std::string as long as the formatted
// result.
TEST(KitTextFormat, FormatsWhateverLengthTheTextNeeds) {
  EXPECT_EQ(zr::formatText("%d of %d maps (%.2f%%)", 3, 8, 37.5), "3 of 8 maps (37.50%)");
  EXPECT_EQ(zr::formatText("%s", ""), "");
  EXPECT_EQ(zr::formatText("no arguments"), "no arguments");
  // Longer than any fixed line buffer the plug-ins used: nothing is cut.
  const std::string path(5000, 'p');
  const std::string line = zr::formatText("Could not write %s.", path.c_str());
  // "Could not write " is 16 bytes and the final '.' one more, so the line is 5000 + 17 = 5017
  // bytes.
  EXPECT_EQ(line.size(), path.size() + 17);
  EXPECT_EQ(line, "Could not write " + path + ".");
}

// run calls the row whose name equals the command and returns its result; with no match it returns
// the fallback's result, or false when there is no fallback.
TEST(KitCommandTable, RunsTheRowNamedExactlyOrTheFallback) {
  std::vector<std::string> ran;
  // This fallback receives the unmatched text, so its entry in ran shows exactly what reached it.
  const zr::CommandTable withFallback({{"LoadCTC",
                                        [&] {
                                          ran.push_back("LoadCTC");
                                          return true;
                                        }},
                                       {"LoadCCD",
                                        [&] {
                                          ran.push_back("LoadCCD");
                                          return false;
                                        }}},
                                      [&](std::string_view other) {
                                        ran.push_back("other:" + std::string(other));
                                        return true;
                                      });
  const zr::CommandTable withoutFallback({{"Export", [&] {
                                             ran.push_back("Export");
                                             return true;
                                           }}});
  struct Case {
    const zr::CommandTable* table;
    const char* command;
    bool result;
    const char* ran;  // what ran; "" for nothing
  };
  // Matching is exact: other letter case or a trailing space misses LoadCTC, and the empty command
  // is handled like any other unmatched text.
  const Case cases[] = {
      {&withFallback, "LoadCTC", true, "LoadCTC"},
      {&withFallback, "LoadCCD", false, "LoadCCD"},
      {&withFallback, "loadctc", true, "other:loadctc"},  // case matters
      {&withFallback, "LoadCTC ", true, "other:LoadCTC "},
      {&withFallback, "", true, "other:"},
      {&withoutFallback, "Export", true, "Export"},
      {&withoutFallback, "Import", false, ""},
      {&withoutFallback, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("command '") + c.command + "'");
    ran.clear();
    EXPECT_EQ(c.table->run(c.command), c.result);
    // c.ran[0] is zero only for "", which stands for nothing having run.
    EXPECT_EQ(ran, c.ran[0] ? std::vector<std::string>{c.ran} : std::vector<std::string>{});
  }
  // find returns a pointer into rows(), which keep the given order, so LoadCCD is the second row;
  // an unknown name gives null.
  EXPECT_EQ(withFallback.find("LoadCCD"), &withFallback.rows()[1]);
  EXPECT_EQ(withFallback.find("Nothing"), nullptr);
}

// A fallback taking no text is accepted as well; it runs for B but not for the matching A, so the
// count ends at 1.
TEST(KitCommandTable, TakesAFallbackThatIgnoresTheText) {
  int fallbacks = 0;
  // ++fallbacks > 0 holds on every call, so this fallback always answers true.
  const zr::CommandTable table({{"A", [] { return false; }}}, [&] { return ++fallbacks > 0; });
  EXPECT_TRUE(table.run("B"));
  EXPECT_FALSE(table.run("A"));
  EXPECT_EQ(fallbacks, 1);
}

// An algorithm written against the interface only, as a core would be.
bool fakeCore(zr::Report& report, int steps) {
  // Progress on, then one information line and one repaint per step, then a question; a no turns
  // progress off before the warning and fails, a yes turns it off and succeeds.
  report.progress(true);
  for (int i = 1; i <= steps; ++i) {
    report.information(zr::formatText("step %d", i));
    report.repaint();
  }
  if (!report.question("Go on?")) {
    report.progress(false);
    report.warning("Stopped by the settings.");
    return false;
  }
  report.progress(false);
  return true;
}

TEST(KitRecordingReport, RecordsEveryEventInOrderAndAnswersFromItsQueue) {
  using Kind = zr::RecordingReport::Kind;
  zr::RecordingReport report;  // default answer: no
  // One queued yes: the first run takes it, and the second finds the queue empty and gets the
  // default no.
  report.queueAnswer(true);
  EXPECT_TRUE(fakeCore(report, 2));
  EXPECT_FALSE(fakeCore(report, 0));  // queue used up: the default answer
  // The second run has 0 steps, so it adds only progress on, the question, progress off and the
  // warning.
  const std::vector<zr::RecordingReport::Event> expected = {
      {Kind::Progress, "on"},
      {Kind::Information, "step 1"},
      {Kind::Repaint, ""},
      {Kind::Information, "step 2"},
      {Kind::Repaint, ""},
      {Kind::Question, "Go on?"},
      {Kind::Progress, "off"},
      {Kind::Progress, "on"},
      {Kind::Question, "Go on?"},
      {Kind::Progress, "off"},
      {Kind::Warning, "Stopped by the settings."}};
  EXPECT_EQ(report.events(), expected);
  // lines() holds only Information texts and warnings() only Warning texts; count counts the
  // events of one kind.
  EXPECT_EQ(report.lines(), (std::vector<std::string>{"step 1", "step 2"}));
  EXPECT_EQ(report.warnings(), std::vector<std::string>{"Stopped by the settings."});
  EXPECT_EQ(report.count(Kind::Repaint), 2u);

  // Built with the default answer yes; a queued false overrides it for the next question only.
  zr::RecordingReport yes(true);
  EXPECT_TRUE(fakeCore(yes, 1));
  yes.queueAnswer(false);
  EXPECT_FALSE(fakeCore(yes, 1));
  yes.clear();
  EXPECT_TRUE(yes.events().empty());
}

// Each std::flush passes the buffered text to the callback as one line; text not yet flushed stays
// buffered until the next flush or the end of the stream.
TEST(KitReportStream, EachFlushIsOneLineAndUnflushedTextArrivesLater) {
  std::vector<std::string> lines;
  {
    zr::ReportStream log([&](const std::string& line) { lines.push_back(line); });
    log << "Estimating voxel displacement maps..." << std::flush;
    log << "level " << 2 << ": " << 0.125 << std::flush;
    EXPECT_EQ(lines, (std::vector<std::string>{"Estimating voxel displacement maps...",
                                               "level 2: 0.125"}));
    log << "unflushed";
    EXPECT_EQ(lines.size(), 2u);
    log << " and more" << std::flush;
    EXPECT_EQ(lines.back(), "unflushed and more");
    log << std::flush;  // an empty text is a line too
    EXPECT_EQ(lines.back(), "");
    // Left unflushed: the stream's destruction at the closing brace delivers it as the last line.
    log << "at the end";
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Estimating voxel displacement maps...", "level 2: 0.125",
                                      "unflushed and more", "", "at the end"}));
}

// Built on a report, the stream turns each delivered line into one Information event with the text
// unchanged.
TEST(KitReportStream, WritesToAReportAsInformation) {
  zr::RecordingReport report;
  {
    zr::ReportStream log(report);
    log << "first" << std::endl;  // endl flushes: the newline is part of the line
    log << "last";
  }
  using Event = zr::RecordingReport::Event;
  using Kind = zr::RecordingReport::Kind;
  EXPECT_EQ(report.events(),
            (std::vector<Event>{{Kind::Information, "first\n"}, {Kind::Information, "last"}}));
}

}  // namespace
