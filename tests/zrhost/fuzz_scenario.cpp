// Fuzz target: any bytes as a zrhost scenario. A scenario the check accepts is set up in the
// stand-in host (workspace documents and fixture files included) inside a folder of its own;
// the check and the setup must agree, so nothing the check lets through may throw or crash
// while the host is set up. Scenarios that name a path out of that folder (an absolute path
// or "..") are skipped, since their files would land anywhere.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "scenario.h"
#include "zrsim/host.h"
#include "zrtest/support.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

bool staysInside(const std::string& text) {
  return text.find("..") == std::string::npos &&
         (text.empty() || (text[0] != '/' && text[0] != '\\'));
}

// Every key and text of the scenario.
bool staysInside(const json& value) {
  if (value.is_string()) return staysInside(value.get<std::string>());
  if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      if (!staysInside(key) || !staysInside(item)) return false;
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (!staysInside(item)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zrtest::TempDir folder("zr_fuzz_scenario");
  const json scenario = json::parse(data, data + size, nullptr, false);
  if (scenario.is_discarded()) return 0;
  if (!zrhost::checkScenario(scenario).empty() || !staysInside(scenario)) return 0;
  const fs::path scenarioFolder = folder.path() / "scenario";
  std::error_code ignored;
  fs::create_directories(scenarioFolder, ignored);
  zrsim::reset();
  zrhost::setupHost(scenario, scenarioFolder);  // throws or crashes on a disagreement
  zrsim::finishRun();
  fs::current_path(folder.path(), ignored);
  fs::remove_all(scenarioFolder, ignored);
  return 0;
}
