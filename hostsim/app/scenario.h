// A headless run of one plug-in module from a JSON scenario, and its transcript.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zrhost {

struct RunResult {
  nlohmann::json transcript;
  bool ok = false;  // every step met its expectation and no setup error occurred
};

// Getter texts of a module, null for an absent getter.
nlohmann::json moduleTexts(const std::string& modulePath, std::string* error);

// Runs `scenario` (read from `scenarioPath`, whose folder anchors relative work folders)
// against the module. Log lines and message boxes go to `echo` as they happen.
RunResult runScenario(const std::string& modulePath, const nlohmann::json& scenario,
                      const std::string& scenarioPath, std::ostream* echo);

}  // namespace zrhost
