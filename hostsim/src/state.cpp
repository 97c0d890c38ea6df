// The control API over the stand-in's state.
#include "state.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>

namespace zrsim::detail {

// A function-local static, created on first use and shared by every handler.
State& state() {
  static State instance;
  return instance;
}

// Errors only accumulate; nothing here stops the run.
void setupError(const std::string& message) {
  state().errors.push_back(message);
}

void notProvided(const char* name) {
  setupError(std::string(name) + ": not provided by the stand-in host");
}

// The bare throw rethrows the exception being handled, so this must be called from inside a catch
// block. With no active exception, std::terminate is called. The outer catch keeps the function
// noexcept.
void failedInside(const char* name) noexcept {
  try {
    std::string reason = "unknown error";
    try {
      throw;
    } catch (const std::exception& error) {
      reason = error.what();
    } catch (...) {
    }
    setupError(std::string(name) + ": the stand-in host failed: " + reason);
  } catch (...) {
    // Not even the record fits in memory: the neutral result still goes back.
  }
}

// Counts the calls to each switched name. Without afterCalls, every call fails; with afterCalls N,
// only call N + 1 fails. For example, with N = 2, calls 1 and 2 pass, call 3 fails and later calls
// pass.
bool hostFails(const char* name) noexcept {
  auto& failures = state().failures;
  if (failures.empty()) return false;
  const auto found = failures.find(std::string_view(name));
  if (found == failures.end()) return false;
  FailSwitch& entry = found->second;
  ++entry.calls;
  const bool fails = !entry.afterCalls || entry.calls == *entry.afterCalls + 1;
  if (fails) {
    try {
      state().failedCalls.push_back({name, entry.calls});
    } catch (...) {
      // The record does not fit in memory; the call still fails as the test asked.
    }
  }
  return fails;
}

// The buffer is assumed to hold ZR_MAX_TEXT bytes, so a bound of B allows B - 1 characters plus
// the terminator. Text that is too long leaves an empty string and an error.
bool writeText(const char* buffer, const std::string& text, const char* what) {
  char* out = const_cast<char*>(buffer);
  if (out == nullptr) {
    setupError(std::string(what) + ": the plug-in passed no buffer");
    return false;
  }
  if (text.size() + 1 > ZR_MAX_TEXT) {
    setupError(std::string(what) + ": scripted text of " + std::to_string(text.size()) +
               " characters exceeds the host's text bound");
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

void documentCall(const std::string& call, std::vector<std::string> texts, long long result,
                  const std::string& note) {
  state().documentCalls.push_back({call, std::move(texts), result, note});
}

// Null when there is no current document or its type differs.
Document* currentOfType(const char* type) {
  const auto& documents = state().documents;
  const int current = state().currentDocument;
  if (current < 0 || current >= static_cast<int>(documents.size())) return nullptr;
  Document* document = documents[current].get();
  return document->type == type ? document : nullptr;
}

std::string hostPath(const std::string& path) {
  namespace fs = std::filesystem;
  // An empty path stays empty rather than becoming the working folder.
  if (path.empty()) return path;
  fs::path resolved(path);
  if (resolved.is_relative()) resolved = fs::path(state().workdir) / resolved;
  // A ".." after a linked folder leads beside the folder it links to, as the system opens the
  // name: the part up to the last ".." is resolved through the file system, the rest as text.
  fs::path head, tail;
  bool parent = false;
  for (const fs::path& part : resolved) {
    if (part == "..") {
      head /= tail / part;
      tail.clear();
      parent = true;
    } else {
      (parent ? tail : head) /= part;
    }
  }
  if (parent) {
    std::error_code error;
    const fs::path real = fs::weakly_canonical(head, error);
    if (!error) resolved = real / tail;
  }
  return resolved.lexically_normal().string();
}

}  // namespace zrsim::detail

namespace zrsim {
using detail::state;

// The log sink and the run stopper survive the reset; everything else returns to its defaults.
void reset() {
  auto sink = std::move(state().logSink);
  auto stopper = std::move(state().runStopper);
  state() = detail::State{};
  state().logSink = std::move(sink);
  state().runStopper = std::move(stopper);
}

void setVersion(int major, int minor, int subVersion) {
  state().version[0] = major;
  state().version[1] = minor;
  state().version[2] = subVersion;
}

void hideName(const std::string& name) {
  state().hidden.insert(name);
}
void unhideAll() {
  state().hidden.clear();
}
std::vector<std::string> lookedUpNames() {
  return state().lookups;
}

void setWorkdir(const std::string& folder) {
  state().workdir = folder;
}
void setTalvoroPath(const std::string& folder) {
  state().talvoroPath = folder;
}
void setPluginsPath(const std::string& folder) {
  state().pluginsPath = folder;
}

void queueAnswer(const std::string& call, Answer answer, const std::string& match) {
  state().answers.push_back({call, match, std::move(answer)});
}

void allowUnscriptedCancels(int count) {
  // A negative count is clamped to 0.
  state().unscriptedCancelsLeft = count < 0 ? 0 : count;
}

void setRunStopper(std::function<void(const std::string& error)> stopper) {
  state().runStopper = std::move(stopper);
}

void setDlgIntegerParameter(int index, int value) {
  state().dlgInteger[index] = value;
}
void setDlgFloatParameter(int index, float value) {
  state().dlgFloat[index] = value;
}
void setDlgStringParameter(int index, const std::string& value) {
  state().dlgString[index] = value;
}

void setStringParameter(const std::string& name, const std::string& value) {
  state().stringParameters[name] = value;
}
void setIntParameter(const std::string& name, int value) {
  state().intParameters[name] = value;
}
void setFloatParameter(const std::string& name, float value) {
  state().floatParameters[name] = value;
}

namespace {
// Returns a copy of the value, or nullopt for an unknown name.
template <typename Map>
auto lookup(const Map& map, const std::string& name) -> std::optional<typename Map::mapped_type> {
  auto found = map.find(name);
  if (found == map.end()) return std::nullopt;
  return found->second;
}
}  // namespace

std::optional<std::string> stringParameter(const std::string& name) {
  return lookup(state().stringParameters, name);
}
std::optional<int> intParameter(const std::string& name) {
  return lookup(state().intParameters, name);
}
std::optional<float> floatParameter(const std::string& name) {
  return lookup(state().floatParameters, name);
}

std::vector<std::string> logLines() {
  return state().log;
}
std::vector<std::string> messageBoxes() {
  return state().messageBoxes;
}
std::vector<DialogRecord> dialogs() {
  return state().dialogs;
}
std::vector<ParameterEvent> parameterEvents() {
  return state().parameterEvents;
}
std::size_t parameterEventsNotKept() {
  return state().parameterEventsNotKept;
}
std::map<std::string, std::map<std::string, std::string>> parameterValues() {
  std::map<std::string, std::map<std::string, std::string>> values;
  // operator[] creates all three groups, so they are present even when empty.
  auto& texts = values["string"];
  for (const auto& [name, value] : state().stringParameters) texts[name] = value;
  auto& integers = values["int"];
  for (const auto& [name, value] : state().intParameters) integers[name] = std::to_string(value);
  auto& floats = values["float"];
  for (const auto& [name, value] : state().floatParameters) {
    // Floats are formatted with the stream's default precision of six significant digits, so 0.1f
    // prints as "0.1".
    std::ostringstream out;
    out << value;
    floats[name] = out.str();
  }
  return values;
}
Counters counters() {
  return state().counters;
}
bool busyCursorShown() {
  return state().busyCursorShown;
}
std::vector<std::string> errors() {
  return state().errors;
}

namespace {
// The host API functions the export wrapper can fail; services are checked by their symbol.
bool failableName(const std::string& name) {
  // Built once from the ZR_HOST_API rows. Other names count only if they start with "zr_" and the
  // process exports a symbol by that name.
  static const std::set<std::string, std::less<>> api = {
#define ZRSIM_NAME_X(row, name, set, result, params, args, neutral) #name,
#define ZRSIM_NAME_U(row, name, set)
      ZR_HOST_API(ZRSIM_NAME_X, ZRSIM_NAME_U)
#undef ZRSIM_NAME_X
#undef ZRSIM_NAME_U
  };
  if (api.count(name) != 0) return true;
  return name.rfind("zr_", 0) == 0 && dlsym(RTLD_DEFAULT, name.c_str()) != nullptr;
}
}  // namespace

bool failHostFunction(const std::string& name, std::optional<int> afterCalls) {
  if (!failableName(name)) {
    detail::setupError("failure list: \"" + name + "\" is not a host function");
    return false;
  }
  if (afterCalls && *afterCalls < 0) {
    detail::setupError("failure list: " + name + " after " + std::to_string(*afterCalls) +
                       " calls: the count must not be negative");
    return false;
  }
  // Replaces any earlier switch for the name and restarts its call count at 0.
  state().failures[name] = detail::FailSwitch{afterCalls, 0};
  return true;
}

std::vector<FailedCall> failedCalls() {
  return state().failedCalls;
}

void finishRun() {
  // Each answer that was never consumed becomes a setup error. Clearing them afterwards keeps a
  // second call from reporting them again.
  for (const auto& left : state().answers)
    detail::setupError("scripted answer for " + left.call +
                       (left.match.empty() ? "" : " matching \"" + left.match + "\"") +
                       " was never asked for");
  state().answers.clear();
}

RunRecord finishRunRecord() {
  // finishRun runs first, so the errors collected below include the unused answers.
  finishRun();
  return {logLines(),        messageBoxes(), errors(),         dialogs(),
          parameterEvents(), counters(),     busyCursorShown()};
}

void setLogSink(std::function<void(const std::string&)> sink) {
  state().logSink = std::move(sink);
}

}  // namespace zrsim
