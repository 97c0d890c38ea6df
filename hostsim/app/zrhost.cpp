// zrhost: runs a Talvoro ZR plug-in module headless in the stand-in host.
//
//   zrhost info MODULE
//   zrhost run --module MODULE --scenario FILE [--transcript OUT.json] [--plots DIR]
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "scenario.h"

namespace {

constexpr const char* kExitStatuses =
    "Exit status: 0 every step as expected, 1 a step not as expected (or an error during the "
    "run), 2 a setup error (the command line, the scenario, the module, a file).";

int info(const std::string& module) {
  std::string error;
  const auto texts = zrhost::moduleTexts(module, &error);
  if (texts.is_null()) {
    std::cerr << "zrhost: " << error << '\n';
    return zrhost::kSetupError;
  }
  std::cout << "module: " << std::filesystem::absolute(module).lexically_normal().string() << '\n';
  for (const auto& [getter, value] : texts.items())
    std::cout << "  " << getter << ": " << (value.is_null() ? "(not exported)" : value.dump())
              << '\n';
  return zrhost::kAsExpected;
}

// The transcript file, opened before the run so that a path that cannot be written stops
// the run before it starts.
class Transcript {
 public:
  bool open(const std::string& path) {
    path_ = path;
    if (path.empty()) return true;
    out_.open(path);
    return out_ ? true : fail();
  }
  bool write(const nlohmann::json& transcript) {
    if (path_.empty()) return true;
    // A plug-in's texts (log lines, plot titles) need not be UTF-8: such bytes become U+FFFD
    // instead of stopping the write.
    out_ << transcript.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    out_.close();
    return out_ ? true : fail();
  }

 private:
  bool fail() {
    std::cerr << "zrhost: cannot write transcript " << path_ << ": " << std::strerror(errno)
              << '\n';
    return false;
  }
  std::string path_;
  std::ofstream out_;
};

// Prints the steps and errors of a run that went ahead, writes its transcript, and gives the
// exit status.
int report(const zrhost::RunResult& result, Transcript& transcript) {
  for (const auto& step : result.transcript["steps"])
    std::cout << "step " << step["call"].get<std::string>() << " -> " << step["result"].dump()
              << (step.contains("expect") && step.contains("met")
                      ? (step["met"].get<bool>() ? " (as expected)" : " (NOT as expected)")
                      : "")
              << '\n';
  for (const auto& error : result.transcript["errors"])
    std::cout << "run error: " << error.get<std::string>() << '\n';
  if (!transcript.write(result.transcript)) return zrhost::kSetupError;
  std::cout << (result.status == zrhost::kAsExpected ? "run ok" : "run FAILED") << '\n';
  return result.status;
}

int run(const std::string& module, const std::string& scenarioFile,
        const std::string& transcriptFile, const std::string& plotsFolder) {
  nlohmann::json scenario;
  try {
    std::ifstream in(scenarioFile);
    if (!in) {
      std::cerr << "zrhost: cannot read scenario " << scenarioFile << ": " << std::strerror(errno)
                << '\n';
      return zrhost::kSetupError;
    }
    scenario = nlohmann::json::parse(in);
  } catch (const std::exception& error) {
    std::cerr << "zrhost: cannot read scenario " << scenarioFile << ": " << error.what() << '\n';
    return zrhost::kSetupError;
  }
  // Opened from where zrhost was started, before the run moves into the scenario's work folder.
  Transcript transcript;
  if (!transcript.open(transcriptFile)) return zrhost::kSetupError;
  // Made from where zrhost was started too, so a folder that cannot be made stops the run.
  std::string plots;
  if (!plotsFolder.empty()) {
    std::error_code error;
    plots = std::filesystem::absolute(plotsFolder).lexically_normal().string();
    std::filesystem::create_directories(plots, error);
    if (error) {
      std::cerr << "zrhost: cannot make plots folder " << plotsFolder << ": " << error.message()
                << '\n';
      return zrhost::kSetupError;
    }
  }
  // A run stopped at a dialog without an answer ends here, inside the plug-in's call: what it
  // did so far is reported and written as after a finished run, and the process exits.
  const auto stopRun = [&transcript](const zrhost::RunResult& stopped) {
    const int status = report(stopped, transcript);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  };
  zrhost::RunResult result;
  try {
    result = zrhost::runScenario(module, scenario, scenarioFile, &std::cout, plots, stopRun);
  } catch (const std::exception& error) {  // the file system, memory
    std::cerr << "zrhost: " << error.what() << '\n';
    return zrhost::kSetupError;
  }
  if (result.status == zrhost::kSetupError) {
    for (const auto& error : result.setupErrors) std::cerr << "zrhost: " << error << '\n';
    transcript.write(result.transcript);
    return zrhost::kSetupError;
  }
  return report(result, transcript);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs a Talvoro ZR plug-in module in the stand-in host"};
  app.footer(kExitStatuses);
  app.require_subcommand(1);

  std::string infoModule;
  auto* infoCommand = app.add_subcommand("info", "Print the module's entry-point texts");
  infoCommand->add_option("module", infoModule, "Plug-in module (.so)")->required();

  std::string module, scenarioFile, transcriptFile;
  auto* runCommand = app.add_subcommand("run", "Run the module through a JSON scenario");
  runCommand->add_option("--module", module, "Plug-in module (.so)")->required();
  runCommand->add_option("--scenario", scenarioFile, "Scenario file (JSON)")->required();
  runCommand->add_option("--transcript", transcriptFile, "Write the run's transcript (JSON) here");
  std::string plotsFolder;
  runCommand->add_option("--plots", plotsFolder,
                         "Write each plot as SVG (plot_1.svg, ...) into this folder");
  runCommand->footer(
      std::string("The scenario format (host, dialogs, dialog_parameters, parameters, steps) is "
                  "described in README.md, \"Running a plug-in headless\"; the scenarios in "
                  "examples/ are worked examples.\n") +
      kExitStatuses);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    // One line per mistake; a word where the command belongs names itself.
    const auto extras = app.remaining();
    if (!*infoCommand && !*runCommand && !extras.empty())
      std::cerr << "zrhost: unknown command '" << extras.front() << "'; use info or run\n";
    else
      std::cerr << "zrhost: " << error.what() << " (see zrhost --help)\n";
    return zrhost::kSetupError;
  }
  if (*infoCommand) return info(infoModule);
  return run(module, scenarioFile, transcriptFile, plotsFolder);
}
