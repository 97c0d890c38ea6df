// The stand-in host's contract, called the way a module calls it: through its exported C
// functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "stand_in_host.h"

namespace {
namespace fs = std::filesystem;

// Each answer is queued under the exported function's name, and calls take answers in queue order.
// The dialogs below are asked in the same order as the queueAnswer calls above, so every dialog
// finds its answer at the front.
TEST_F(StandInHost, ScriptedAnswersAreConsumedInOrder) {
  zrsim::queueAnswer("zrGetIntegerInput", 12LL);
  zrsim::queueAnswer("zrGetOpenFileName", std::string("run1.ctc"), "CTC");
  zrsim::queueAnswer("zrGetFloatInput", 0.25);
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL);
  zrsim::queueAnswer("zrGetTextInput", std::string("subject 7"));

  EXPECT_EQ(zrGetIntegerInput("Window:", 150, 1, 1000), 12);
  EXPECT_EQ(zrGetOpenFileName("Please select a CTC file...", "*.ctc", "CTC files (*.ctc)",
                              buffer_.data()),
            1);
  EXPECT_EQ(std::string(buffer_.data()), (workdir_ / "run1.ctc").string());
  EXPECT_FLOAT_EQ(zrGetFloatInput("Threshold:", 0.5f, 0.0f, 1.0f), 0.25f);
  EXPECT_EQ(zrYesNoMessageBox("Proceed?"), 1);
  EXPECT_EQ(zrGetTextInput("Name:", "", buffer_.data()), 1);
  EXPECT_STREQ(buffer_.data(), "subject 7");

  // finishRun has to come before the error check, because answers left in the queue are only
  // reported as errors there.
  zrsim::finishRun();
  EXPECT_TRUE(zrsim::errors().empty());
  // Each dialog is recorded. Its prompt and filter strings go into texts, and its default, minimum
  // and maximum go into numbers as doubles: 150, 1 and 1000 for the integer prompt.
  auto asked = zrsim::dialogs();
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0].call, "zrGetIntegerInput");
  EXPECT_EQ(asked[0].texts, std::vector<std::string>{"Window:"});
  EXPECT_EQ(asked[0].numbers, (std::vector<double>{150, 1, 1000}));
  EXPECT_EQ(asked[1].texts, (std::vector<std::string>{"Please select a CTC file...", "*.ctc",
                                                      "CTC files (*.ctc)"}));
  // scripted is true only when a queued answer matched the call. Case two of
  // UnexpectedDialogsAreCancelledAndRecordedAsErrors shows it false otherwise.
  for (const auto& d : asked) EXPECT_TRUE(d.scripted) << d.call;
}

// Queuing std::nullopt scripts a cancel. The numeric dialogs then answer below their minimum
// (below 1, below 0.5), the file dialogs return 0 and leave the buffer empty, and the yes/no box
// returns 0.
TEST_F(StandInHost, CancelledDialogsAnswerBelowTheMinimumOrWithNothing) {
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt);
  zrsim::queueAnswer("zrGetFloatInput", std::nullopt);
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  zrsim::queueAnswer("zrGetSaveFileName", std::nullopt);
  zrsim::queueAnswer("zrYesNoMessageBox", std::nullopt);
  EXPECT_LT(zrGetIntegerInput("Slices:", 20, 1, 100), 1);
  EXPECT_LT(zrGetFloatInput("Cut-off:", 1.0f, 0.5f, 10.0f), 0.5f);
  EXPECT_EQ(zrGetOpenFileName("Open", "", "", buffer_.data()), 0);
  EXPECT_STREQ(buffer_.data(), "");
  EXPECT_EQ(zrGetSaveFileName("Save", "", "", buffer_.data()), 0);
  EXPECT_EQ(zrYesNoMessageBox("Sure?"), 0);
  zrsim::finishRun();
  EXPECT_TRUE(zrsim::errors().empty());
  for (const auto& d : zrsim::dialogs()) EXPECT_EQ(d.answer, "cancelled") << d.call;
}

// Three ways a dialog goes unmatched: an empty queue, another function queued next, or the right
// function queued with a match text that the prompt "Number of volumes:" does not fit. Each case
// returns 0, adds one error naming the call and records one unscripted dialog.
TEST_F(StandInHost, UnexpectedDialogsAreCancelledAndRecordedAsErrors) {
  struct Case {
    const char* queuedCall;
    const char* match;
  };
  const Case cases[] = {
      {nullptr, ""},                              // nothing scripted at all
      {"zrGetOpenFileName", ""},                  // the wrong dialog is next
      {"zrGetIntegerInput", "Number of slices"},  // right dialog, other prompt
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queuedCall ? c.queuedCall : "none");
    // reset runs between cases. Without it, errors and dialogs would pile up and the size-1
    // assertions would fail from the second case on.
    zrsim::reset();
    if (c.queuedCall) zrsim::queueAnswer(c.queuedCall, 5LL, c.match);
    EXPECT_EQ(zrGetIntegerInput("Number of volumes:", 10, 1, 100), 0);
    auto errors = zrsim::errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("unexpected dialog zrGetIntegerInput"), std::string::npos)
        << errors[0];
    ASSERT_EQ(zrsim::dialogs().size(), 1u);
    EXPECT_FALSE(zrsim::dialogs()[0].scripted);
  }
}

// An answer still queued at finishRun becomes one error containing "never asked for". Before
// finishRun no error exists yet.
TEST_F(StandInHost, AnswersNobodyAskedForAreErrorsAtTheEnd) {
  zrsim::queueAnswer("zrGetOpenFileName", std::string("a.ctc"));
  EXPECT_TRUE(zrsim::errors().empty());
  zrsim::finishRun();
  ASSERT_EQ(zrsim::errors().size(), 1u);
  EXPECT_NE(zrsim::errors()[0].find("never asked for"), std::string::npos);
}

// Indexed dialog parameters that were never set read as -1 for integers and floats. The string
// getter returns 0 with an empty buffer. None of these reads is an error.
TEST_F(StandInHost, UnsetIndexedDialogParametersReadAsMinusOneAndEmpty) {
  EXPECT_EQ(zrGetDlgIntegerParameter(0), -1);
  EXPECT_FLOAT_EQ(zrGetDlgFloatParameter(3), -1.0f);
  EXPECT_EQ(zrGetDlgStringParameter(1, buffer_.data()), 0);
  EXPECT_STREQ(buffer_.data(), "");
  zrsim::setDlgIntegerParameter(0, 4);
  zrsim::setDlgFloatParameter(3, 2.5f);
  zrsim::setDlgStringParameter(1, "Fp1");
  EXPECT_EQ(zrGetDlgIntegerParameter(0), 4);
  EXPECT_FLOAT_EQ(zrGetDlgFloatParameter(3), 2.5f);
  zrGetDlgStringParameter(1, buffer_.data());
  EXPECT_STREQ(buffer_.data(), "Fp1");
  EXPECT_TRUE(zrsim::errors().empty());
}

// Only the exported zr... get/set calls are logged as parameter events. The zrsim setters and
// accessors are not.
TEST_F(StandInHost, NamedParametersAreReadWrittenAndRecorded) {
  zrsim::setStringParameter("Command", "LoadCTC");
  zrGetStringParameter("Command", buffer_.data());
  EXPECT_STREQ(buffer_.data(), "LoadCTC");
  EXPECT_EQ(zrGetIntParameter("NrOfICs"), 0);  // unset
  zrSetIntParameter("NrOfICsGuess", 12);
  zrSetFloatParameter("Lambda", 0.5f);
  zrSetStringParameter("CTCInputFileName", "/data/run1.ctc");
  EXPECT_EQ(zrsim::intParameter("NrOfICsGuess"), 12);
  EXPECT_EQ(zrsim::floatParameter("Lambda"), 0.5f);
  EXPECT_EQ(zrsim::stringParameter("CTCInputFileName"), "/data/run1.ctc");
  EXPECT_EQ(zrGetFloatParameter("Lambda"), 0.5f);

  auto events = zrsim::parameterEvents();
  // Six events: get Command, get NrOfICs, the three sets, and get Lambda. The zrsim
  // setStringParameter and the three zrsim reads add none.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].op, "get");
  // wasSet tells whether the parameter held a value when it was read. The unset NrOfICs reads as 0
  // with wasSet false.
  EXPECT_TRUE(events[0].wasSet);
  EXPECT_EQ(events[1].name, "NrOfICs");
  EXPECT_FALSE(events[1].wasSet);
  EXPECT_EQ(events[2].op, "set");
  // Set values are recorded as text, so 12 is logged as "12".
  EXPECT_EQ(events[2].value, "12");
}

// ZR_MAX_TEXT counts the terminating NUL. A text of ZR_MAX_TEXT - 1 characters is delivered in
// full. One character more is refused: the call returns 0, the buffer is empty, and one error is
// added.
TEST_F(StandInHost, TextsNeverExceedTheHostBound) {
  const std::string longest(ZR_MAX_TEXT - 1, 'p');
  zrsim::setStringParameter("Files", longest);
  EXPECT_EQ(zrGetStringParameter("Files", buffer_.data()), 1);
  EXPECT_EQ(std::string(buffer_.data()), longest);
  EXPECT_TRUE(zrsim::errors().empty());

  zrsim::setStringParameter("Files", longest + "q");
  EXPECT_EQ(zrGetStringParameter("Files", buffer_.data()), 0);
  EXPECT_STREQ(buffer_.data(), "");
  ASSERT_EQ(zrsim::errors().size(), 1u);

  // "/" plus longest is also ZR_MAX_TEXT characters long. The file answer is therefore refused the
  // same way, which makes the second error.
  zrsim::queueAnswer("zrGetOpenFileName", "/" + longest);
  EXPECT_EQ(zrGetOpenFileName("Open", "", "", buffer_.data()), 0);
  EXPECT_STREQ(buffer_.data(), "");
  EXPECT_EQ(zrsim::errors().size(), 2u);
}

// The version reads 3, 0, 0 until setVersion changes it.
TEST_F(StandInHost, VersionPathsLogAndCounters) {
  int major = 0, minor = 0, sub = 0;
  zrGetVersionOfTalvoroZR(&major, &minor, &sub);
  EXPECT_EQ((std::vector<int>{major, minor, sub}), (std::vector<int>{3, 0, 0}));
  zrsim::setVersion(2, 10, 1);
  zrGetVersionOfTalvoroZR(&major, &minor, &sub);
  EXPECT_EQ((std::vector<int>{major, minor, sub}), (std::vector<int>{2, 10, 1}));

  // The plugins path defaults to workdir_/Plugins, and that folder exists on disk. setPluginsPath
  // drops a trailing "/".
  zrGetPluginsPath(buffer_.data());
  EXPECT_EQ(std::string(buffer_.data()), (workdir_ / "Plugins").string());
  EXPECT_TRUE(fs::is_directory(buffer_.data()));
  zrsim::setPluginsPath((workdir_ / "my plugins").string() + "/");
  zrGetPluginsPath(buffer_.data());
  EXPECT_EQ(std::string(buffer_.data()), (workdir_ / "my plugins").string());  // no trailing "/"
  zrGetTalvoroZRPath(buffer_.data());
  EXPECT_EQ(std::string(buffer_.data()), (workdir_ / "TalvoroZR").string());

  zrLogText("// GCM> one");
  zrMessageBox("Done.");
  EXPECT_FALSE(zrsim::busyCursorShown());
  // The busy cursor is a flag, not a depth. Two shows need only one stop, yet both shows are
  // counted in busyShown.
  zrShowBusyCursor();
  zrShowBusyCursor();  // not nested: one stop ends it
  EXPECT_TRUE(zrsim::busyCursorShown());
  // While the cursor shows, each message box and dialog adds to boxesUnderBusyCursor: this box and
  // the text dialog below, 2 in all.
  zrMessageBox("Under the cursor.");
  zrsim::queueAnswer("zrGetTextInput", std::string("x"));
  zrGetTextInput("Name?", "", buffer_.data());
  zrStopBusyCursor();
  EXPECT_FALSE(zrsim::busyCursorShown());
  zrStopBusyCursor();  // of a cursor that does not show: changes nothing
  EXPECT_FALSE(zrsim::busyCursorShown());
  zrMessageBox("After it.");
  zrUpdateActiveWindow();
  zrUpdateActiveWindow();
  zrShowLogTab();
  EXPECT_EQ(zrsim::logLines(), std::vector<std::string>{"// GCM> one"});
  EXPECT_EQ(zrsim::messageBoxes(),
            (std::vector<std::string>{"Done.", "Under the cursor.", "After it."}));
  auto c = zrsim::counters();
  EXPECT_EQ(c.busyShown, 2);
  // busyStopped also counts the stop made while no cursor showed, so it reaches 2.
  EXPECT_EQ(c.busyStopped, 2);
  EXPECT_EQ(c.boxesUnderBusyCursor, 2);  // the box and the text dialog
  EXPECT_EQ(c.windowUpdates, 2);
  EXPECT_EQ(c.logTabShown, 1);
}

TEST_F(StandInHost, FunctionsNotProvidedAnswerNeutrallyAndFailTheRun) {
  EXPECT_EQ(zrGetHeaderOfCurrentDMR(nullptr), 0);
  EXPECT_EQ(zrReframeCurrentVMR(1, 1, 1), 0);  // looked up, called by no plug-in
  EXPECT_EQ(zrCloseAllPlots(), 0);
  auto errors = zrsim::errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "zrGetHeaderOfCurrentDMR: not provided by the stand-in host");
  EXPECT_EQ(errors[2], "zrCloseAllPlots: not provided by the stand-in host");
}

// Whatever the stand-in throws stays inside it: the plug-in's call returns, and the run fails
// with a setup error naming the function and the reason.
TEST_F(StandInHost, AnExceptionInsideTheStandInNeverReachesThePlugIn) {
  // The sink throws a std::runtime_error for lines containing "full" and a plain int for any other
  // line. The errors show what() is used for the first and "unknown error" for the second.
  // zrMessageBox also passes through the sink.
  zrsim::setLogSink([](const std::string& line) {
    if (line.find("full") != std::string::npos) throw std::runtime_error("the log is full");
    throw 7;
  });
  EXPECT_NO_THROW(zrLogText("the disk is full"));
  EXPECT_NO_THROW(zrMessageBox("Error accessing CTC file."));
  // Clearing the sink with nullptr restores normal logging, so "after" becomes the last log line.
  zrsim::setLogSink(nullptr);
  zrLogText("after");
  const auto errors = zrsim::errors();
  EXPECT_EQ(errors,
            (std::vector<std::string>{"zrLogText: the stand-in host failed: the log is full",
                                      "zrMessageBox: the stand-in host failed: unknown error"}));
  EXPECT_EQ(zrsim::logLines().back(), "after");
}

}  // namespace
