// Host version and folders, the log, message boxes, dialogs, the busy cursor and the
// script and dialog parameters.
#include <cmath>
#include <filesystem>
#include <sstream>

#include "handlers.h"
#include "state.h"

namespace {
using zrsim::detail::setupError;
using zrsim::detail::state;
using zrsim::detail::writeText;
namespace fs = std::filesystem;

// Null C strings from plug-ins become empty texts, so they can be recorded and compared.
std::string text(const char* value) {
  return value != nullptr ? value : "";
}

// Default stream formatting keeps six significant digits: 0.1f prints as 0.1, and 1234567 as
// 1.23457e+06.
std::string formatNumber(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// A message box or dialog goes up: counted when the busy cursor shows over it.
void noteBox() {
  if (state().busyCursorShown) ++state().counters.boxesUnderBusyCursor;
}

// The front scripted answer when it fits this dialog; otherwise the dialog is cancelled (one
// of the allowed unscripted cancels, or an error that may stop the run).
zrsim::Answer takeAnswer(const char* call, const std::string& caption,
                         zrsim::DialogRecord& record) {
  // The dialog is counted before an answer is chosen, so a dialog cancelled under the busy cursor
  // still counts.
  noteBox();
  auto& answers = state().answers;
  if (!answers.empty()) {
    const auto& front = answers.front();
    // Only the front answer is tried, so answers are used strictly in order, and an empty match
    // fits any caption. For example, front {zrGetTextInput, "Name"} fits the caption "Subject
    // name", but not a zrGetIntegerInput call.
    if (front.call == call &&
        (front.match.empty() || caption.find(front.match) != std::string::npos)) {
      zrsim::Answer answer = front.answer;
      answers.pop_front();
      record.scripted = true;
      return answer;
    }
  }
  // An allowed cancel is spent only when the front answer does not fit; that answer stays queued
  // for a later dialog.
  if (state().unscriptedCancelsLeft > 0) {
    --state().unscriptedCancelsLeft;
    return std::nullopt;
  }
  const std::string error =
      std::string("unexpected dialog ") + call + " \"" + caption + "\"" +
      (answers.empty() ? std::string(" (no scripted answer left)")
                       : " (next scripted answer is for " + answers.front().call + ")");
  setupError(error);
  // Copied: the stopper may reset the host's state while it runs. The dialog goes into the
  // record first, since a stopper that ends the run reports it.
  if (auto stopper = state().runStopper) {
    zrsim::DialogRecord unanswered = record;
    unanswered.answer = "none: the run stopped here";
    state().dialogs.push_back(unanswered);
    stopper(error);
    // The provisional entry is removed, because the caller pushes its own record marked cancelled.
    // If the stopper reset the state, there is nothing to remove.
    if (!state().dialogs.empty()) state().dialogs.pop_back();
  }
  return std::nullopt;
}

// Integer and floating answers both count as numbers. A text answer is a setup error and is then
// handled like a cancel.
std::optional<double> numberOf(const zrsim::Answer& answer, const char* call) {
  if (!answer) return std::nullopt;
  if (auto* i = std::get_if<long long>(&*answer)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&*answer)) return *d;
  setupError(std::string(call) + ": scripted answer is text where a number is asked");
  return std::nullopt;
}

// A numeric answer where text is asked is a setup error and is handled like a cancel.
std::optional<std::string> textOf(const zrsim::Answer& answer, const char* call) {
  if (!answer) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*answer)) return *s;
  setupError(std::string(call) + ": scripted answer is a number where a text is asked");
  return std::nullopt;
}

// Uses the configured folder, or else workdir/defaultName. The folder is created if missing, with
// errors ignored, and trailing slashes are trimmed except a lone "/". Workdir "." gives
// "TalvoroZR".
std::string hostFolder(const std::string& configured, const char* defaultName) {
  fs::path folder =
      configured.empty() ? fs::path(state().workdir) / defaultName : fs::path(configured);
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::string result = folder.lexically_normal().string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

int fileDialog(const char* call, const char* caption, const char* initialName, const char* filter,
               char* path) {
  zrsim::DialogRecord record{call, {text(caption), text(initialName), text(filter)}, {}, "", false};
  auto chosen = textOf(takeAnswer(call, text(caption), record), call);
  int result = 0;
  if (chosen) {
    fs::path answer(*chosen);
    // Relative answers resolve from the work folder: "data/a.srf" with workdir "/tmp/w" becomes
    // "/tmp/w/data/a.srf".
    if (answer.is_relative()) answer = fs::path(state().workdir) / answer;
    if (writeText(path, answer.lexically_normal().string(), call)) {
      record.answer = answer.lexically_normal().string();
      result = 1;
    }
  }
  // Both a cancel and a path too long for the buffer leave an empty buffer and return 0.
  if (result == 0) {
    zrsim::detail::writeText(path, "", call);
    record.answer = "cancelled";
  }
  state().dialogs.push_back(record);
  return result;
}

void recordParameter(const char* op, const char* kind, const char* name, std::string value,
                     bool wasSet = true) {
  auto& events = state().parameterEvents;
  // Events beyond kMaxParameterEvents are only counted, so the record stays bounded however often
  // a plug-in asks.
  if (events.size() < zrsim::kMaxParameterEvents)
    events.push_back({op, kind, text(name), std::move(value), wasSet});
  else
    ++state().parameterEventsNotKept;
}
}  // namespace

// Null out-pointers are skipped, so a caller can ask for only some of the parts.
ZRSIM_HANDLER(zrGetVersionOfTalvoroZR, int, (int* major, int* minor, int* subVersion)) {
  if (major) *major = state().version[0];
  if (minor) *minor = state().version[1];
  if (subVersion) *subVersion = state().version[2];
  return 1;
}

ZRSIM_HANDLER(zrGetTalvoroZRPath, int, (char* path)) {
  // The folder is created on each call if missing, so a plug-in can write into the returned path
  // at once.
  return writeText(path, hostFolder(state().talvoroPath, "TalvoroZR"), "zrGetTalvoroZRPath");
}

ZRSIM_HANDLER(zrGetPluginsPath, int, (char* path)) {
  return writeText(path, hostFolder(state().pluginsPath, "Plugins"), "zrGetPluginsPath");
}

ZRSIM_HANDLER(zrShowLogTab, void, ()) {
  ++state().counters.logTabShown;
}

ZRSIM_HANDLER(zrLogText, void, (const char* line)) {
  state().log.push_back(text(line));
  // The sink gets the same line as the log, right after it is recorded.
  if (state().logSink) state().logSink(text(line));
}

ZRSIM_HANDLER(zrMessageBox, void, (const char* message)) {
  noteBox();
  state().messageBoxes.push_back(text(message));
  if (state().logSink) state().logSink("[message box] " + text(message));
}

// A scripted number is truncated to int, so 1.7 gives 1. A cancel returns 0 and is recorded as
// "cancelled".
ZRSIM_HANDLER(zrYesNoMessageBox, int, (const char* question)) {
  zrsim::DialogRecord record{"zrYesNoMessageBox", {text(question)}, {}, "", false};
  auto answer =
      numberOf(takeAnswer("zrYesNoMessageBox", text(question), record), "zrYesNoMessageBox");
  int result = answer ? static_cast<int>(*answer) : 0;
  record.answer = answer ? std::to_string(result) : "cancelled";
  state().dialogs.push_back(record);
  return result;
}

ZRSIM_HANDLER(zrGetIntegerInput, int,
              (const char* prompt, int defaultValue, int minimum, int maximum)) {
  zrsim::DialogRecord record{"zrGetIntegerInput",
                             {text(prompt)},
                             {double(defaultValue), double(minimum), double(maximum)},
                             "",
                             false};
  auto answer =
      numberOf(takeAnswer("zrGetIntegerInput", text(prompt), record), "zrGetIntegerInput");
  int result;
  if (!answer) {
    result = zr::neutral::belowMinimum(minimum);  // a cancelled input
    record.answer = "cancelled";
  } else {
    // Rounding comes first, and std::round sends halves away from zero, so 2.5 gives 3. An
    // out-of-range answer is a setup error but is still clamped: 12 in 0..10 returns 10.
    double value = std::round(*answer);
    if (value < minimum || value > maximum) {
      setupError("zrGetIntegerInput: scripted answer " + formatNumber(*answer) +
                 " is outside the dialog's range " + std::to_string(minimum) + ".." +
                 std::to_string(maximum));
      value = value < minimum ? minimum : maximum;
    }
    result = static_cast<int>(value);
    record.answer = std::to_string(result);
  }
  state().dialogs.push_back(record);
  return result;
}

ZRSIM_HANDLER(zrGetFloatInput, float,
              (const char* prompt, float defaultValue, float minimum, float maximum)) {
  zrsim::DialogRecord record{
      "zrGetFloatInput", {text(prompt)}, {defaultValue, minimum, maximum}, "", false};
  auto answer = numberOf(takeAnswer("zrGetFloatInput", text(prompt), record), "zrGetFloatInput");
  float result;
  if (!answer) {
    result = zr::neutral::belowMinimum(minimum);
    record.answer = "cancelled";
  } else {
    // Unlike the integer input, the answer is not rounded. The range check runs on the float,
    // after conversion from double.
    result = static_cast<float>(*answer);
    if (result < minimum || result > maximum) {
      setupError("zrGetFloatInput: scripted answer " + formatNumber(*answer) +
                 " is outside the dialog's range " + formatNumber(minimum) + ".." +
                 formatNumber(maximum));
      result = result < minimum ? minimum : maximum;
    }
    record.answer = formatNumber(result);
  }
  state().dialogs.push_back(record);
  return result;
}

ZRSIM_HANDLER(zrGetTextInput, int, (const char* prompt, const char* defaultText, char* output)) {
  zrsim::DialogRecord record{"zrGetTextInput", {text(prompt), text(defaultText)}, {}, "", false};
  auto answer = textOf(takeAnswer("zrGetTextInput", text(prompt), record), "zrGetTextInput");
  int result = 0;
  // Text too long for the buffer is handled like a cancel: the buffer gets "" and the result is 0.
  if (answer && writeText(output, *answer, "zrGetTextInput")) {
    record.answer = *answer;
    result = 1;
  } else {
    writeText(output, "", "zrGetTextInput");
    record.answer = "cancelled";
  }
  state().dialogs.push_back(record);
  return result;
}

ZRSIM_HANDLER(zrGetOpenFileName, int,
              (const char* caption, const char* initialName, const char* filter, char* path)) {
  return fileDialog("zrGetOpenFileName", caption, initialName, filter, path);
}

ZRSIM_HANDLER(zrGetSaveFileName, int,
              (const char* caption, const char* initialName, const char* filter, char* path)) {
  return fileDialog("zrGetSaveFileName", caption, initialName, filter, path);
}

ZRSIM_HANDLER(zrUpdateActiveWindow, void, ()) {
  // Only counted; no window state is kept.
  ++state().counters.windowUpdates;
}
ZRSIM_HANDLER(zrShowBusyCursor, void, ()) {
  ++state().counters.busyShown;
  state().busyCursorShown = true;
}
ZRSIM_HANDLER(zrStopBusyCursor, void, ()) {
  ++state().counters.busyStopped;
  state().busyCursorShown = false;
}

// Returns 1 only when the parameter is set and fits the buffer. An unset name writes "" and
// returns 0, and every get is recorded either way.
ZRSIM_HANDLER(zrGetStringParameter, int, (const char* name, char* value)) {
  auto found = state().stringParameters.find(text(name));
  bool set = found != state().stringParameters.end();
  std::string result = set ? found->second : "";
  recordParameter("get", "string", name, result, set);
  return writeText(value, result, "zrGetStringParameter") && set ? 1 : 0;
}

ZRSIM_HANDLER(zrGetIntParameter, int, (const char* name)) {
  auto found = state().intParameters.find(text(name));
  bool set = found != state().intParameters.end();
  // An unset name returns 0, recorded with wasSet false, so a test can tell it from a stored 0.
  int result = set ? found->second : 0;
  recordParameter("get", "int", name, std::to_string(result), set);
  return result;
}

ZRSIM_HANDLER(zrGetFloatParameter, float, (const char* name)) {
  auto found = state().floatParameters.find(text(name));
  bool set = found != state().floatParameters.end();
  float result = set ? found->second : 0.0f;
  recordParameter("get", "float", name, formatNumber(result), set);
  return result;
}

ZRSIM_HANDLER(zrSetStringParameter, int, (const char* name, const char* value)) {
  // Setting overwrites any earlier value of the same name, and each set is recorded.
  state().stringParameters[text(name)] = text(value);
  recordParameter("set", "string", name, text(value));
  return 1;
}

ZRSIM_HANDLER(zrSetIntParameter, int, (const char* name, int value)) {
  state().intParameters[text(name)] = value;
  recordParameter("set", "int", name, std::to_string(value));
  return 1;
}

ZRSIM_HANDLER(zrSetFloatParameter, int, (const char* name, float value)) {
  state().floatParameters[text(name)] = value;
  recordParameter("set", "float", name, formatNumber(value));
  return 1;
}

// Dialog parameters are keyed by index, not name. The index is recorded as text in place of a
// name.
ZRSIM_HANDLER(zrGetDlgStringParameter, int, (int index, const char* value)) {
  auto found = state().dlgString.find(index);
  bool set = found != state().dlgString.end();
  std::string result = set ? found->second : "";
  recordParameter("get", "dialog string", std::to_string(index).c_str(), result, set);
  return writeText(value, result, "zrGetDlgStringParameter") && set ? 1 : 0;
}

ZRSIM_HANDLER(zrGetDlgIntegerParameter, int, (int index)) {
  auto found = state().dlgInteger.find(index);
  bool set = found != state().dlgInteger.end();
  // An unset index returns -1, unlike script int parameters, which give 0.
  int result = set ? found->second : -1;
  recordParameter("get", "dialog int", std::to_string(index).c_str(), std::to_string(result), set);
  return result;
}

ZRSIM_HANDLER(zrGetDlgFloatParameter, float, (int index)) {
  auto found = state().dlgFloat.find(index);
  bool set = found != state().dlgFloat.end();
  // An unset index returns -1.0f, matching the dialog integer default.
  float result = set ? found->second : -1.0f;
  recordParameter("get", "dialog float", std::to_string(index).c_str(), formatNumber(result), set);
  return result;
}
