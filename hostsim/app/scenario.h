// A headless run of one plug-in module from a JSON scenario, and its transcript.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zrhost {

// Exit statuses of a run.
enum Status : int {
  kAsExpected = 0,     // every step met its expectation and nothing went wrong
  kNotAsExpected = 1,  // a step missed its expectation, or the run met an error
  kSetupError = 2,     // the scenario, the module or a file: the steps did not run
};

struct RunResult {
  nlohmann::json transcript;
  Status status = kSetupError;
  // Setup errors, each naming what it is about; the steps did not run when there are any.
  std::vector<std::string> setupErrors;
};

// Problems of a scenario's keys and values, each naming the key and the value; empty when
// the scenario can be run.
std::vector<std::string> checkScenario(const nlohmann::json& scenario);

// "3.0.0"; false for anything else.
bool parseVersion(const std::string& text, int version[3]);
// A dialog parameter's index, "0" to "2147483647"; -1 for anything else.
int parseIndex(const std::string& text);

// Sets up the stand-in host (reset before) from a checked scenario read from `scenarioFolder`,
// and enters its work folder; setup errors when the work folder cannot be made or entered, or
// a document or fixture file cannot be set up.
std::vector<std::string> setupHost(const nlohmann::json& scenario,
                                   const std::filesystem::path& scenarioFolder);

// Loads a module by path (a bare file name is taken from the current folder, as a host
// takes its plug-ins by path). Null with `error` filled when it cannot be loaded.
nlohmann::json moduleTexts(const std::string& modulePath, std::string* error);

// Called with the run's result when the plug-in asks a dialog that the scenario does not
// answer (past the scenario's allowed cancels); it must not return, since the plug-in is
// still inside that dialog.
using StopRun = std::function<void(const RunResult&)>;

// The most dialogs a scenario may let the host cancel without an answer ("cancel_unscripted").
inline constexpr int kMaxUnscriptedCancels = 100;

// Runs `scenario` (read from `scenarioPath`, whose folder anchors relative work folders)
// against the module. Log lines go to `echo` as they happen. With a `plotsFolder` (absolute),
// every plot is written there as SVG and named in the transcript. Without `stopRun`, a
// dialog without an answer is cancelled and recorded as an error.
RunResult runScenario(const std::string& modulePath, const nlohmann::json& scenario,
                      const std::string& scenarioPath, std::ostream* echo,
                      const std::string& plotsFolder = "", const StopRun& stopRun = nullptr);

}  // namespace zrhost
