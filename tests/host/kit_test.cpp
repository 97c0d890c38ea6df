// The host-facing half of the plug-in kit against the stand-in host: the log, text
// parameters and dialogs, the busy cursor, the parameter table, the host report and the
// guarded boundary with a plug-in's own exception reporter.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "zr/plugin_kit.h"
#include "zrsim/host.h"

namespace {

using Lines = std::vector<std::string>;

// Every test starts from a reset host with the kit bound through InitZRAccess; TearDown removes
// any exception reporter so that one set by a test cannot reach the next.
class Kit : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
  void TearDown() override { zr::setExceptionReporter({}); }
};

// The prefix goes before each line written by the call operator, f and lines, not before plain or
// blank lines; lines also adds it after each newline in the text, a trailing one included.
TEST_F(Kit, LogWritesItsPrefixBeforeEveryLineButPlainAndBlankOnes) {
  const zr::Log log("// Plugin> ");
  log("Reading maps ...");
  log.f("%d of %d maps, r = %.3f", 2, 5, 0.25);
  log.plain("  as given");
  // blank(2) writes two empty lines.
  log.blank(2);
  // 3000 bytes, longer than a fixed line buffer; f must still write the whole text.
  const std::string longName(3000, 'n');
  log.f("Could not write %s.", longName.c_str());
  // A default-built Log has no prefix.
  zr::Log()("no prefix");
  const zr::Log gcm("// GCM> ");
  gcm.lines("Computing...\n\tdone\n");
  gcm.lines("");
  EXPECT_EQ(zrsim::logLines(),
            (Lines{"// Plugin> Reading maps ...", "// Plugin> 2 of 5 maps, r = 0.250", "  as given",
                   "", "", "// Plugin> Could not write " + longName + ".", "no prefix",
                   "// GCM> Computing...\n// GCM> \tdone\n// GCM> ", "// GCM> "}));
  EXPECT_EQ(log.prefix(), "// Plugin> ");
}

// The bound counts the whole line in bytes, prefix included.
TEST_F(Kit, ABoundedLogCutsEveryLongerLineToItsBound) {
  const zr::Log log("// EMEG artifacts > ", 32);  // the prefix alone is 20 bytes
  const std::string exact(12, 'e');               // 20 + 12 = 32: kept whole
  log(exact);
  // 33 bytes with the prefix, cut back to the same 32 bytes as exact.
  log(exact + "x");
  // 20 + 12 + 2 = 34 bytes, again cut to 32.
  log.f("%s%s", exact.c_str(), "yz");
  // plain writes no prefix, so its 40 'p' are cut to 32.
  log.plain(std::string(40, 'p'));
  log.lines("ab\ncd");  // 20 + 3 + 20 + 2 = 45 bytes before the cut
  log.blank();
  const std::string prefixed = "// EMEG artifacts > " + exact;
  // lines cuts the joined text once at 32 bytes, not each part: "ab\n" ends at byte 23, and 9
  // bytes of the second prefix fill it to 32.
  EXPECT_EQ(zrsim::logLines(), (Lines{prefixed, prefixed, prefixed, std::string(32, 'p'),
                                      std::string("// EMEG artifacts > ab\n// EMEG a"), ""}));
  for (const std::string& line : zrsim::logLines()) EXPECT_LE(line.size(), 32u);
}

TEST_F(Kit, StringParametersAndTextDialogsComeBackWhole) {
  // Reading text of the largest length the host may write checks that nothing is lost at the
  // buffer's edge.
  const std::string longest(ZR_MAX_TEXT - 1, 'x');  // the most the host may write
  zrsim::setStringParameter("Command", "LoadCTC");
  zrsim::setStringParameter("Files", longest);
  EXPECT_EQ(zr::getStringParameter("Command"), "LoadCTC");
  EXPECT_EQ(zr::getStringParameter("Files"), longest);
  // An unset parameter reads as the empty string.
  EXPECT_EQ(zr::getStringParameter("Unset"), "");

  EXPECT_TRUE(zr::setStringParameter("Out", "a b/c.vtc"));
  EXPECT_EQ(zrsim::stringParameter("Out"), "a b/c.vtc");

  zrsim::setDlgStringParameter(3, "dialog text");
  EXPECT_EQ(zr::getDlgStringParameter(3), "dialog text");
  // Dialog slot 4 was never set, so it reads as empty.
  EXPECT_EQ(zr::getDlgStringParameter(4), "");

  zrsim::queueAnswer("zrGetOpenFileName", std::string("/data/run1.ctc"), "Select the CTC");
  // A queued std::nullopt acts as a cancelled dialog, which the kit returns as std::nullopt.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  zrsim::queueAnswer("zrGetSaveFileName", std::string("out.settings"));
  zrsim::queueAnswer("zrGetTextInput", std::string("typed"));
  zrsim::queueAnswer("zrGetTextInput", std::nullopt);
  EXPECT_EQ(zr::openFileName("Select the CTC file", "", "*.ctc"), "/data/run1.ctc");
  EXPECT_EQ(zr::openFileName("Again", "", "*.ctc"), std::nullopt);
  EXPECT_EQ(zr::saveFileName("Save", "ASL.settings", "*.*"), "out.settings");
  EXPECT_EQ(zr::textInput("Name:", "default"), "typed");
  EXPECT_EQ(zr::textInput("Name:", "default"), std::nullopt);
  // After finishRun the host must report no errors for the dialog calls made.
  zrsim::finishRun();
  EXPECT_TRUE(zrsim::errors().empty());
}

// When the host lacks these calls, binding still succeeds and the calls give empty results;
// unhideAll undoes the hiding at the end.
TEST_F(Kit, TextsFromAHostWithoutTheCallAreEmpty) {
  // SetUp already bound with every name present, so the names are hidden before a fresh
  // InitZRAccess.
  zrsim::reset();
  zrsim::hideName("zrGetStringParameter");
  zrsim::hideName("zrGetOpenFileName");
  ASSERT_TRUE(InitZRAccess());
  zrsim::setStringParameter("Command", "LoadCTC");
  EXPECT_EQ(zr::getStringParameter("Command"), "");
  EXPECT_EQ(zr::openFileName("Select", "", "*.*"), std::nullopt);
  zrsim::unhideAll();
}

// A cursor shows on construction unless built hidden; stop and resume call the host only when the
// state changes, and the end of scope stops a shown cursor once.
TEST_F(Kit, BusyCursorStopsOnceHoweverItsScopeEnds) {
  struct Case {
    const char* name;
    void (*run)();
    int shown, stopped;
  };
  // Each case is a lambda without captures, so it converts to the plain function pointer in Case.
  const Case cases[] = {
      {"scope ends", [] { zr::BusyCursor busy; }, 1, 1},
      {"stopped by hand first",
       [] {
         zr::BusyCursor busy;
         busy.stop();
         busy.stop();
       },
       1, 1},
      {"stopped and resumed",
       [] {
         zr::BusyCursor busy;
         busy.stop();
         EXPECT_FALSE(busy.shown());
         busy.resume();
         busy.resume();
         EXPECT_TRUE(busy.shown());
       },
       2, 2},
      {"left by an exception",
       [] {
         try {
           zr::BusyCursor busy;
           // The destructor runs during unwinding, so the cursor stops even when its scope is left
           // by the throw.
           throw std::runtime_error("failed");
         } catch (const std::runtime_error&) {
         }
       },
       1, 1},
      {"built hidden, never shown", [] { zr::BusyCursor busy(zr::BusyCursor::hidden); }, 0, 0},
      {"built hidden, stopped before it showed",
       [] {
         zr::BusyCursor busy(zr::BusyCursor::hidden);
         EXPECT_FALSE(busy.shown());
         // Stopping a cursor that never showed makes no host call.
         busy.stop();
       },
       0, 0},
      {"built hidden, shown later",
       [] {
         zr::BusyCursor busy(zr::BusyCursor::hidden);
         busy.resume();
         EXPECT_TRUE(zrsim::busyCursorShown());
       },
       1, 1},
  };
  // Each case resets and rebinds, so the counters start at zero, and the cursor must be off at the
  // end however the case left its scope.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    c.run();
    EXPECT_EQ(zrsim::counters().busyShown, c.shown);
    EXPECT_EQ(zrsim::counters().busyStopped, c.stopped);
    EXPECT_FALSE(zrsim::busyCursorShown());
  }
}

// Float, int and text fields, each of which must map to the host parameter call of its own kind.
struct AcquisitionForTest {
  float TR = 0;
  int PASL = 0;
  std::string Name;
  float TE = 0;
};

// Each row ties a host parameter name to a member pointer; the member's type picks the parameter
// kind, which the trail below checks.
const zr::ParameterTable<AcquisitionForTest> kAcquisitionTable = {
    {"TR", &AcquisitionForTest::TR},
    {"PASL", &AcquisitionForTest::PASL},
    {"Name", &AcquisitionForTest::Name},
    {"TE", &AcquisitionForTest::TE}};

// name -> "op kind value" of the host's parameter record.
Lines parameterTrail() {
  // Each host parameter call of the run as "op kind name value".
  Lines trail;
  for (const auto& e : zrsim::parameterEvents())
    trail.push_back(e.op + " " + e.kind + " " + e.name + " " + e.value);
  return trail;
}

TEST_F(Kit, ParameterTableKeepsTheIntegerFloatAndTextKinds) {
  zrsim::setFloatParameter("TR", 2500.5f);
  zrsim::setIntParameter("PASL", 1);
  zrsim::setStringParameter("Name", "run 1");
  zrsim::setFloatParameter("TE", 13.0f);
  const AcquisitionForTest read = kAcquisitionTable.read();
  EXPECT_EQ(read.TR, 2500.5f);
  EXPECT_EQ(read.PASL, 1);
  EXPECT_EQ(read.Name, "run 1");
  EXPECT_EQ(read.TE, 13.0f);
  const Lines reads = parameterTrail();
  ASSERT_EQ(reads.size(), 4u);
  // Float values are compared only by prefix, so the check does not depend on how many digits the
  // host prints.
  EXPECT_EQ(reads[0].substr(0, 16), "get float TR 250");
  EXPECT_EQ(reads[1], "get int PASL 1");
  EXPECT_EQ(reads[2], "get string Name run 1");
  EXPECT_EQ(reads[3].substr(0, 13), "get float TE ");

  // A fresh host, so the write below is checked with no values left by the reads.
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  AcquisitionForTest written;
  written.TR = 0.125f;
  written.PASL = -3;
  // An empty text is written as an empty parameter, not skipped.
  written.Name = "";
  written.TE = 44.2f;
  kAcquisitionTable.write(written);
  EXPECT_EQ(zrsim::floatParameter("TR"), 0.125f);
  EXPECT_EQ(zrsim::intParameter("PASL"), -3);
  EXPECT_EQ(zrsim::stringParameter("Name"), "");
  EXPECT_EQ(zrsim::floatParameter("TE"), 44.2f);
  // A float field never lands in an integer parameter, nor the other way round.
  EXPECT_EQ(zrsim::intParameter("TR"), std::nullopt);
  EXPECT_EQ(zrsim::floatParameter("PASL"), std::nullopt);
  // Reading back returns the float that was written.
  EXPECT_EQ(kAcquisitionTable.read().TE, 44.2f);

  const zr::Log log("ASL Plugin> ");
  // One prefixed "name: value" line per row, in table order, with floats in short form such as
  // 0.125 and 44.2.
  kAcquisitionTable.log(written, log);
  EXPECT_EQ(zrsim::logLines(), (Lines{"ASL Plugin> TR: 0.125", "ASL Plugin> PASL: -3",
                                      "ASL Plugin> Name: ", "ASL Plugin> TE: 44.2"}));
}

// With neither guard nor answerer, information goes to the host log, warnings to a message box,
// progress to the busy cursor, repaint to a window update, and each question to a yes/no box.
TEST_F(Kit, HostReportTalksToTheHostAndAnswersFromTheModule) {
  zr::HostReport report;
  report.progress(true);
  report.information("// Plugin> working");
  report.repaint();
  report.progress(false);
  report.warning("Something to see.");
  // A queued 1 gives yes and a 0 gives no, one answer per question.
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, "Continue");
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL, "Continue");
  EXPECT_TRUE(report.question("Continue?"));
  EXPECT_FALSE(report.question("Continue?"));
  EXPECT_EQ(zrsim::logLines(), Lines{"// Plugin> working"});
  EXPECT_EQ(zrsim::messageBoxes(), Lines{"Something to see."});
  EXPECT_EQ(zrsim::counters().busyShown, 1);
  EXPECT_EQ(zrsim::counters().busyStopped, 1);
  EXPECT_EQ(zrsim::counters().windowUpdates, 1);

  // Answered from the module's settings: no dialog at all.
  Lines asked;
  // With an answerer, question passes it the text and returns its result.
  zr::HostReport fromSettings([&](const std::string& question) {
    asked.push_back(question);
    return question == "Use the mask?";
  });
  EXPECT_TRUE(fromSettings.question("Use the mask?"));
  EXPECT_FALSE(fromSettings.question("Delete?"));
  EXPECT_EQ(asked, (Lines{"Use the mask?", "Delete?"}));
  zrsim::finishRun();
  EXPECT_TRUE(zrsim::errors().empty());
  EXPECT_EQ(zrsim::dialogs().size(), 2u);
}

// Given a guard, the report's progress goes through it: the guard knows what shows, so its
// scope's end stops a cursor the algorithm showed again, and stops nothing twice.
TEST_F(Kit, HostReportOnAGuardShowsAndStopsThroughIt) {
  {
    // Built hidden, so only the report's progress(true) shows it.
    zr::BusyCursor busy(zr::BusyCursor::hidden);
    zr::HostReport report(busy);
    report.progress(true);
    EXPECT_TRUE(busy.shown());
    report.progress(false);
    EXPECT_FALSE(busy.shown());
    report.warning("Look.");
    report.progress(false);  // nothing shows: no call
    report.progress(true);
    EXPECT_TRUE(zrsim::busyCursorShown());
  }
  EXPECT_FALSE(zrsim::busyCursorShown());
  // Two shows from the two progress(true) calls, two stops from progress(false) and the scope's
  // end, and boxesUnderBusyCursor 0 shows that the warning came while the cursor was off.
  EXPECT_EQ(zrsim::counters().busyShown, 2);
  EXPECT_EQ(zrsim::counters().busyStopped, 2);
  EXPECT_EQ(zrsim::counters().boxesUnderBusyCursor, 0);
}

// A thrown type that is not a std::exception, recognized only by the reporter below.
struct OutOfWorkingMemory {};

// runGuarded returns the operation's result; after a throw it returns false and, unless the
// reporter handles it, logs "Unexpected error:" with what() or "unknown error" for other types.
TEST_F(Kit, RunGuardedLogsWhatIsThrownUnlessThePluginReportsIt) {
  struct Case {
    const char* name;
    bool (*operation)();
    bool result;
    Lines log, boxes;
  };
  const Case cases[] = {
      {"returns true", [] { return true; }, true, {}, {}},
      {"returns false", [] { return false; }, false, {}, {}},
      {"std exception",
       []() -> bool { throw std::runtime_error("file is short"); },
       false,
       {"// Plugin> Unexpected error: file is short"},
       {}},
      {"other object",
       []() -> bool { throw 7; },
       false,
       {"// Plugin> Unexpected error: unknown error"},
       {}},
  };
  // Each case runs without and then with the reporter; cases the reporter does not handle must
  // come out the same in both passes.
  for (const bool withReporter : {false, true}) {
    // A reporter that only knows memory exhaustion, in the manner of the ICA plug-in.
    if (withReporter)
      zr::setExceptionReporter([](std::exception_ptr thrown) {
        try {
          std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
          zrMessageBox("Working memory full. Exiting plugin.");
          return true;
        } catch (const OutOfWorkingMemory&) {
          zrMessageBox("Working memory full. Exiting plugin.");
          return true;
        } catch (...) {
          // false hands the exception back to the generic log line.
          return false;
        }
      });
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withReporter ? " (reporter set)" : ""));
      zrsim::reset();
      ASSERT_TRUE(InitZRAccess());
      EXPECT_EQ(zr::runGuarded("// Plugin> ", c.operation), c.result);
      EXPECT_EQ(zrsim::logLines(), c.log);
      EXPECT_EQ(zrsim::messageBoxes(), c.boxes);
    }
    // Memory exhaustion: the box when the reporter is set, the generic line otherwise.
    for (bool (*exhausted)() : {+[]() -> bool { throw std::bad_alloc(); },
                                +[]() -> bool { throw OutOfWorkingMemory(); }}) {
      zrsim::reset();
      ASSERT_TRUE(InitZRAccess());
      EXPECT_FALSE(zr::runGuarded("// Plugin> ", exhausted));
      EXPECT_EQ(zrsim::messageBoxes(),
                withReporter ? Lines{"Working memory full. Exiting plugin."} : Lines{});
      // One of the two outcomes, never both: the box when the reporter handles it, the single
      // generic line otherwise.
      EXPECT_EQ(zrsim::logLines().size(), withReporter ? 0u : 1u);
    }
  }
  // A reporter that fails itself still leaves the generic line, and removing it restores
  // the generic handling.
  zr::setExceptionReporter([](std::exception_ptr) -> bool { throw std::runtime_error("x"); });
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  // The reporter's own throw does not escape, and the generic line still carries the original
  // error's text.
  EXPECT_FALSE(zr::runGuarded("T> ", []() -> bool { throw std::logic_error("bad"); }));
  EXPECT_EQ(zrsim::logLines(), Lines{"T> Unexpected error: bad"});
  // setExceptionReporter returns the reporter it replaces; passing {} removes it, so
  // moduleExceptionReporter holds none afterwards.
  const zr::ExceptionReporter previous = zr::setExceptionReporter({});
  EXPECT_TRUE(bool(previous));
  EXPECT_FALSE(bool(zr::moduleExceptionReporter()));
}

}  // namespace
