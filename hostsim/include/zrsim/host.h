// Control API of the stand-in host, for tests and the zrhost runner.
//
// libzrhost exports the Talvoro ZR host API under its plain C names, so a plug-in module
// loaded into a program linked with it binds to this stand-in exactly as it would to the
// real host. Everything a plug-in asks of the host is scripted here beforehand and
// everything it does is recorded for the test to check afterwards.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#define ZRSIM_API __attribute__((visibility("default")))

namespace zrsim {

// A scripted dialog answer: a number, a text, or nothing (the dialog was cancelled).
using Answer = std::optional<std::variant<long long, double, std::string>>;

struct DialogRecord {
  std::string call;                // host function, e.g. "zrGetOpenFileName"
  std::vector<std::string> texts;  // caption or prompt, then the other text arguments
  std::vector<double> numbers;     // numeric arguments (default, minimum, maximum)
  std::string answer;              // what the plug-in got, as text ("cancelled" if so)
  bool scripted = false;           // false: no matching scripted answer was queued
};

struct ParameterEvent {
  std::string op;    // "get" or "set"
  std::string kind;  // "string", "int", "float"
  std::string name;
  std::string value;   // as text
  bool wasSet = true;  // for "get": whether the name had a value
};

struct Counters {
  int busyShown = 0;
  int busyStopped = 0;
  int windowUpdates = 0;
  int logTabShown = 0;
};

// Resets everything to a fresh host: version 3.0.0, nothing scripted, nothing recorded.
ZRSIM_API void reset();

ZRSIM_API void setVersion(int major, int minor, int subVersion);

// Makes a host name (API or service) invisible to a plug-in's lookups, as if the host did
// not export it.
ZRSIM_API void hideName(const std::string& name);
ZRSIM_API void unhideAll();
// Every "zr" name a module looked up since the last reset, in lookup order.
ZRSIM_API std::vector<std::string> lookedUpNames();

// Folder relative file answers are resolved against, and the default parent of the host's
// installation and plug-ins folders.
ZRSIM_API void setWorkdir(const std::string& folder);
ZRSIM_API void setTalvoroPath(const std::string& folder);
ZRSIM_API void setPluginsPath(const std::string& folder);

// Queues an answer for the next dialog. `call` names the host function; a non-empty
// `match` must occur in the dialog's caption or prompt. Answers are consumed in order; a
// dialog that does not fit the front answer is answered as cancelled and recorded as a
// setup error.
ZRSIM_API void queueAnswer(const std::string& call, Answer answer, const std::string& match = "");

// Indexed dialog parameters; unset ones read as -1, -1.0 and "".
ZRSIM_API void setDlgIntegerParameter(int index, int value);
ZRSIM_API void setDlgFloatParameter(int index, float value);
ZRSIM_API void setDlgStringParameter(int index, const std::string& value);

// Named script parameters.
ZRSIM_API void setStringParameter(const std::string& name, const std::string& value);
ZRSIM_API void setIntParameter(const std::string& name, int value);
ZRSIM_API void setFloatParameter(const std::string& name, float value);
ZRSIM_API std::optional<std::string> stringParameter(const std::string& name);
ZRSIM_API std::optional<int> intParameter(const std::string& name);
ZRSIM_API std::optional<float> floatParameter(const std::string& name);

// What the plug-ins did.
ZRSIM_API std::vector<std::string> logLines();
ZRSIM_API std::vector<std::string> messageBoxes();
ZRSIM_API std::vector<DialogRecord> dialogs();
ZRSIM_API std::vector<ParameterEvent> parameterEvents();
ZRSIM_API Counters counters();

// Setup errors: unexpected dialogs, over-long answers, calls of functions the stand-in
// does not provide, and (after finishRun) scripted answers nobody asked for.
ZRSIM_API std::vector<std::string> errors();
ZRSIM_API void finishRun();

// Workspace documents: "FMR", "DMR", "VMR" or "SRF". The last one added is current.
ZRSIM_API void addDocument(const std::string& type);
// Calls that change the workspace (deleting maps and the like), in order.
ZRSIM_API std::vector<std::string> documentCalls();

// Called with every log line as it is written (the runner prints them).
ZRSIM_API void setLogSink(std::function<void(const std::string&)> sink);

}  // namespace zrsim
