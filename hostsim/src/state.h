// Internal state of the stand-in host: the script a test set up and the record of what the
// plug-ins did.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zr/host_api_table.h"
#include "zrsim/host.h"

namespace zrsim::detail {

struct ScriptedAnswer {
  std::string call;
  std::string match;
  Answer answer;
};

struct State {
  int version[3] = {3, 0, 0};
  std::set<std::string> hidden;
  std::vector<std::string> lookups;
  std::string workdir = ".";
  std::string talvoroPath, pluginsPath;  // empty: folders under workdir
  std::deque<ScriptedAnswer> answers;
  std::map<int, int> dlgInteger;
  std::map<int, float> dlgFloat;
  std::map<int, std::string> dlgString;
  std::map<std::string, std::string> stringParameters;
  std::map<std::string, int> intParameters;
  std::map<std::string, float> floatParameters;
  std::vector<std::string> log;
  std::vector<std::string> messageBoxes;
  std::vector<DialogRecord> dialogs;
  std::vector<ParameterEvent> parameterEvents;
  Counters counters;
  std::vector<std::string> errors;
  std::vector<std::string> documents;  // types, in workspace order
  int currentDocument = -1;
  std::vector<std::string> documentCalls;
  std::function<void(const std::string&)> logSink;
};

State& state();

void setupError(const std::string& message);
void notProvided(const char* name);
// Records that the stand-in's own code threw inside the export `name`; called from the
// export's handler, it never throws itself.
void failedInside(const char* name) noexcept;

// Writes `text` into a plug-in's buffer of ZR_MAX_TEXT bytes. A longer text is a setup
// error of the test: the buffer gets "" and the result is false.
bool writeText(const char* buffer, const std::string& text, const char* what);

}  // namespace zrsim::detail
