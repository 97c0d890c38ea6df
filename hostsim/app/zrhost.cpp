// zrhost: runs a Talvoro ZR plug-in module headless in the stand-in host.
//
//   zrhost info MODULE
//   zrhost run --module MODULE --scenario FILE [--transcript OUT.json]
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "scenario.h"

int main(int argc, char** argv) {
  CLI::App app{"Runs a Talvoro ZR plug-in module in the stand-in host"};
  app.require_subcommand(1);

  std::string infoModule;
  auto* info = app.add_subcommand("info", "Print the module's entry-point texts");
  info->add_option("module", infoModule, "Plug-in module (.so)")->required();

  std::string module, scenarioFile, transcriptFile;
  auto* run = app.add_subcommand("run", "Run the module through a JSON scenario");
  run->add_option("--module", module, "Plug-in module (.so)")->required();
  run->add_option("--scenario", scenarioFile, "Scenario file (JSON)")
      ->required()
      ->check(CLI::ExistingFile);
  run->add_option("--transcript", transcriptFile, "Write the run's transcript (JSON) here");

  CLI11_PARSE(app, argc, argv);

  if (*info) {
    std::string error;
    auto texts = zrhost::moduleTexts(infoModule, &error);
    if (texts.is_null()) {
      std::cerr << "zrhost: cannot load " << infoModule << ": " << error << '\n';
      return 2;
    }
    std::cout << "module: " << infoModule << '\n';
    for (const auto& [getter, value] : texts.items())
      std::cout << "  " << getter << ": " << (value.is_null() ? "(not exported)" : value.dump())
                << '\n';
    return 0;
  }

  nlohmann::json scenario;
  try {
    std::ifstream in(scenarioFile);
    scenario = nlohmann::json::parse(in);
  } catch (const std::exception& error) {
    std::cerr << "zrhost: cannot read scenario " << scenarioFile << ": " << error.what() << '\n';
    return 2;
  }
  // The transcript path is taken relative to where zrhost was started, before the run
  // moves into the scenario's work folder.
  std::string transcriptPath =
      transcriptFile.empty() ? "" : std::filesystem::absolute(transcriptFile).string();
  zrhost::RunResult result;
  try {
    result = zrhost::runScenario(module, scenario, scenarioFile, &std::cout);
  } catch (const std::exception& error) {
    std::cerr << "zrhost: scenario error: " << error.what() << '\n';
    return 2;
  }
  for (const auto& step : result.transcript["steps"])
    std::cout << "step " << step["call"].get<std::string>() << " -> " << step["result"].dump()
              << (step.contains("expect")
                      ? (step["met"].get<bool>() ? " (as expected)" : " (NOT as expected)")
                      : "")
              << '\n';
  for (const auto& error : result.transcript["errors"])
    std::cout << "setup error: " << error.get<std::string>() << '\n';
  if (!transcriptPath.empty()) {
    std::ofstream out(transcriptPath);
    out << result.transcript.dump(2) << '\n';
    if (!out) {
      std::cerr << "zrhost: cannot write transcript " << transcriptPath << '\n';
      return 2;
    }
  }
  std::cout << (result.ok ? "run ok" : "run FAILED") << '\n';
  return result.ok ? 0 : 1;
}
