// A headless run of one plug-in module from a JSON scenario, and its transcript.
#pragma once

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

// Loads a module by path (a bare file name is taken from the current folder, as a host
// takes its plug-ins by path). Null with `error` filled when it cannot be loaded.
nlohmann::json moduleTexts(const std::string& modulePath, std::string* error);

// Runs `scenario` (read from `scenarioPath`, whose folder anchors relative work folders)
// against the module. Log lines go to `echo` as they happen. With a `plotsFolder` (absolute),
// every plot is written there as SVG and named in the transcript.
RunResult runScenario(const std::string& modulePath, const nlohmann::json& scenario,
                      const std::string& scenarioPath, std::ostream* echo,
                      const std::string& plotsFolder = "");

}  // namespace zrhost
