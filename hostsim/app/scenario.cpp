/*
 * Runs one JSON scenario against a plug-in module inside a simulated host. runScenario checks the
 * scenario and loads the module, then resets the global zrsim state. Next it configures the host,
 * dialog answers and parameters through setupHost, and drives initPlugin/execute calls and
 * document steps through runSteps. Finally it turns everything the host recorded into a transcript
 * and a status. The run can also end early through a stopper callback, which concludes with the
 * steps recorded so far.
 */
#include "scenario.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>

#include "scenario_documents.h"
#include "scenario_surfaces.h"
#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrsim/plots.h"
#include "zrsim/series.h"

namespace zrhost {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The module at `path`, taken from the current folder when relative; `error` holds the
// loader's reason without the path repeated in front of it.
std::unique_ptr<zrsim::Module> loadModule(const std::string& path, std::string* error) {
  // Resolves against the current folder at the moment of the call. runScenario loads the module
  // before setupHost enters the workdir, so a relative module path refers to the starting folder.
  const std::string absolute = fs::absolute(path).lexically_normal().string();
  std::string reason;
  auto module = zrsim::Module::load(absolute, &reason);
  if (!module) {
    // Drops a leading "<absolute>: " from the loader's reason so the message names the path once,
    // as in "cannot load module /m.so: reason".
    if (reason.rfind(absolute + ": ", 0) == 0) reason.erase(0, absolute.size() + 2);
    *error = "cannot load module " + absolute + ": " + reason;
  }
  return module;
}

// Maps a dialog answer: null gives an empty answer, true/false give 1/0 as long long, integers
// give long long, other numbers give double, and anything else is read as a string.
zrsim::Answer answerOf(const json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return static_cast<long long>(value.get<bool>() ? 1 : 0);
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number()) return value.get<double>();
  return value.get<std::string>();
}

// Named parameters by their JSON type; the scenario has been checked. A scenario cannot know
// whether the plug-in reads a number as an int or a float ("TI1": 700, "MaxCorrLag": 40.0),
// so a number serves both readings: every number sets the float parameter, and a whole one
// within the int range the int parameter too. Only a fractional number leaves the int unset.
void setParameters(const json& values) {
  for (const auto& [name, value] : values.items()) {
    if (value.is_string()) {
      zrsim::setStringParameter(name, value.get<std::string>());
      continue;
    }
    // Any value that is not a string is read as a number. For example, 40.0 sets the float to 40
    // and the int to 40, 2.5 sets only the float, and 3e10 sets only the float because it is
    // outside the int range.
    const double number = value.get<double>();
    zrsim::setFloatParameter(name, static_cast<float>(number));
    if (value.is_number_integer())
      zrsim::setIntParameter(name, value.get<int>());
    else if (std::trunc(number) == number && number >= std::numeric_limits<int>::min() &&
             number <= std::numeric_limits<int>::max())
      zrsim::setIntParameter(name, static_cast<int>(number));
  }
}

// Runs the steps in order, appending each step's record (its result and whether it met its
// expectation) to `steps`; `running` holds the record of the step under way. Errors of the run
// (an exception reaching the host, a document step that cannot be done) are added to `errors`.
void runSteps(const json& scenario, TLZRPluginInterface* plugin, bool* allMet, json& steps,
              json& running, std::vector<std::string>& errors) {
  // Without "steps" nothing runs, and allMet keeps the value runScenario gave it.
  for (const auto& step : scenario.value("steps", json::array())) {
    // Document steps make no plug-in call and carry no expectation, so they never change allMet.
    if (isDocumentStep(step)) {
      steps.push_back(runDocumentStep(step, errors));
      continue;
    }
    const std::string call = step["call"].get<std::string>();
    // The record is started before parameters are set and the call is made, so a stop raised
    // during the call reports this step's call name.
    running = {{"call", call}};
    if (step.contains("set")) {
      // Parameters are applied before the call so the plug-in reads them during it.
      setParameters(step["set"]);
      running["set"] = step["set"];
    }
    bool outcome = false;
    if (plugin) {
      try {
        // Every call name other than "initPlugin" runs execute.
        outcome = call == "initPlugin" ? plugin->initPlugin() : plugin->execute();
      } catch (...) {
        // After an exception the outcome stays false and is recorded as the result.
        errors.push_back(call + " let an exception escape to the host");
      }
      running["result"] = outcome;
      running["busy_cursor_shown"] = zrsim::busyCursorShown();
    } else {
      // With no plug-in no call is made and the result is recorded as null.
      running["result"] = nullptr;
    }
    if (step.contains("expect")) {
      // Without a plug-in an expectation is never met.
      const bool met = plugin && outcome == step["expect"].get<bool>();
      running["expect"] = step["expect"];
      running["met"] = met;
      *allMet = *allMet && met;
    }
    steps.push_back(std::move(running));
    // Cleared so that a stop outside any step is recorded with call "?".
    running = nullptr;
  }
}

// Collects the simulated host's state after the run. This includes the log, message boxes,
// dialogs, parameter events and values, the busy-cursor and window counters, plots, the count of
// looked-up names and the failed host calls. recordDocuments then adds the document entries to the
// same object.
json recordTranscript(const std::string& modulePath, const json& getters, const json& steps,
                      const std::vector<std::string>& svgFiles) {
  json transcript;
  transcript["module"] = modulePath;
  transcript["getters"] = getters;
  transcript["steps"] = steps;
  transcript["log"] = zrsim::logLines();
  transcript["message_boxes"] = zrsim::messageBoxes();
  json dialogs = json::array();
  for (const auto& d : zrsim::dialogs())
    dialogs.push_back({{"call", d.call},
                       {"texts", d.texts},
                       {"numbers", d.numbers},
                       {"answer", d.answer},
                       {"scripted", d.scripted}});
  transcript["dialogs"] = dialogs;
  json parameters = json::array();
  for (const auto& p : zrsim::parameterEvents())
    parameters.push_back({{"op", p.op},
                          {"kind", p.kind},
                          {"name", p.name},
                          {"value", p.value},
                          {"was_set", p.wasSet}});
  transcript["parameters"] = parameters;
  transcript["parameters_not_kept"] = zrsim::parameterEventsNotKept();
  transcript["parameter_values"] = zrsim::parameterValues();
  auto counters = zrsim::counters();
  transcript["counters"] = {{"busy_shown", counters.busyShown},
                            {"busy_stopped", counters.busyStopped},
                            {"boxes_under_busy_cursor", counters.boxesUnderBusyCursor},
                            {"busy_cursor_left_shown", zrsim::busyCursorShown()},
                            {"window_updates", counters.windowUpdates},
                            {"log_tab_shown", counters.logTabShown}};
  transcript["plots"] = recordPlots(svgFiles);
  transcript["looked_up"] = zrsim::lookedUpNames().size();
  json failures = json::array();
  for (const auto& failed : zrsim::failedCalls())
    failures.push_back({{"call", failed.call}, {"call_number", failed.callNumber}});
  transcript["host_failures"] = failures;
  recordDocuments(transcript);
  return transcript;
}

json gettersOf(const zrsim::Module& module) {
  json getters = json::object();
  for (const char* getter : zrsim::kTextGetters) {
    const char* value = module.text(getter);
    // A getter for which the module returns nullptr is recorded as null.
    getters[getter] = value != nullptr ? json(value) : json(nullptr);
  }
  return getters;
}

RunResult setupFailure(std::vector<std::string> errors) {
  RunResult result;
  result.status = kSetupError;
  result.setupErrors = std::move(errors);
  // The transcript of a setup failure holds only the errors and "ok": false, with no steps.
  result.transcript = {{"setup_errors", result.setupErrors}, {"ok", false}};
  return result;
}

}  // namespace

// Returns at once with a single problem for a bad workdir or fmr_maps_saved value. Otherwise it
// applies everything and returns the document problems together with the errors the host recorded.
std::vector<std::string> setupHost(const json& scenario, const fs::path& scenarioFolder) {
  const json host = scenario.value("host", json::object());
  // With no "version", the host reports 3.0.0; parseVersion overwrites the parts it reads.
  int version[3] = {3, 0, 0};
  if (host.contains("version")) parseVersion(host["version"].get<std::string>(), version);
  zrsim::setVersion(version[0], version[1], version[2]);

  const std::string workdirText = host.value("workdir", std::string("."));
  // The workdir is taken relative to the scenario's folder, not the current one.
  fs::path workdir = (scenarioFolder / workdirText).lexically_normal();
  std::error_code error;
  fs::create_directories(workdir, error);
  // The folder is entered only if it could be created; one error_code covers both steps. From here
  // on, relative paths resolve against the workdir.
  if (!error) fs::current_path(workdir, error);
  if (error)
    return {"host.workdir: cannot create or enter \"" + workdirText + "\" (" + workdir.string() +
            "): " + error.message()};
  // Read back so the workdir handed to the host is absolute.
  workdir = fs::current_path();
  zrsim::setWorkdir(workdir.string());
  if (host.contains("talvoro_path"))
    zrsim::setTalvoroPath((workdir / host["talvoro_path"].get<std::string>()).string());
  if (host.contains("plugins_path"))
    zrsim::setPluginsPath((workdir / host["plugins_path"].get<std::string>()).string());
  for (const auto& name : host.value("hide", json::array()))
    zrsim::hideName(name.get<std::string>());
  const std::string mapsSaved = host.value("fmr_maps_saved", std::string("current"));
  if (mapsSaved != "current" && mapsSaved != "all")
    return {"host.fmr_maps_saved: must be \"current\" or \"all\", not \"" + mapsSaved + "\""};
  zrsim::setSaveEveryFmrMap(mapsSaved == "all");
  // Each "fail" entry is either a bare function name or an object with "call" and an optional
  // "after"; without "after" the optional stays empty.
  for (const auto& failure : host.value("fail", json::array())) {
    if (failure.is_string()) {
      zrsim::failHostFunction(failure.get<std::string>());
    } else {
      std::optional<int> after;
      if (failure.contains("after")) after = failure["after"].get<int>();
      zrsim::failHostFunction(failure["call"].get<std::string>(), after);
    }
  }

  for (const auto& dialog : scenario.value("dialogs", json::array()))
    zrsim::queueAnswer(dialog["call"].get<std::string>(), answerOf(dialog["answer"]),
                       dialog.value("match", std::string()));

  const json indexed = scenario.value("dialog_parameters", json::object());
  const json integers = indexed.value("int", json::object());
  const json floats = indexed.value("float", json::object());
  const json texts = indexed.value("string", json::object());
  // The object's keys are indices written as text, turned into numbers by parseIndex.
  for (const auto& [index, value] : integers.items())
    zrsim::setDlgIntegerParameter(parseIndex(index), value.get<int>());
  for (const auto& [index, value] : floats.items())
    zrsim::setDlgFloatParameter(parseIndex(index), value.get<float>());
  for (const auto& [index, value] : texts.items())
    zrsim::setDlgStringParameter(parseIndex(index), value.get<std::string>());

  // The top-level parameters are set before any step runs.
  setParameters(scenario.value("parameters", json::object()));
  std::vector<std::string> problems;
  setupDocuments(scenario, problems);
  // A document file the stand-in cannot read is recorded by the host itself.
  for (const auto& error : zrsim::errors()) problems.push_back(error);
  return problems;
}

json moduleTexts(const std::string& modulePath, std::string* error) {
  auto module = loadModule(modulePath, error);
  // null when the module cannot be loaded; `error` is set only in that case.
  return module ? gettersOf(*module) : json(nullptr);
}

RunResult runScenario(const std::string& modulePath, const json& scenario,
                      const std::string& scenarioPath, std::ostream* echo,
                      const std::string& plotsFolder, const StopRun& stopRun) {
  // Problems of the scenario name its file; the module's name its path.
  const auto inScenario = [&](std::vector<std::string> problems) {
    // Scenario problems are prefixed with the scenario path; module load errors already name the
    // module path and are left as they are.
    for (auto& problem : problems) problem = scenarioPath + ": " + problem;
    return setupFailure(std::move(problems));
  };
  std::vector<std::string> problems = checkScenario(scenario);
  if (!problems.empty()) return inScenario(std::move(problems));
  std::string loadError;
  auto module = loadModule(modulePath, &loadError);
  if (!module) return setupFailure({loadError});

  // The reset comes after a successful load and before setupHost, so nothing from an earlier run
  // carries over into this one.
  zrsim::reset();
  problems = setupHost(scenario, fs::absolute(scenarioPath).parent_path());
  if (!problems.empty()) return inScenario(std::move(problems));
  if (echo)
    zrsim::setLogSink([echo](const std::string& line) { *echo << line << '\n' << std::flush; });

  std::vector<std::string> errors;
  // Both the conclude lambda and the stopper capture steps, running and errors by reference.
  json steps = json::array(), running;
  // What the run leaves: the transcript of the steps so far, and its status.
  const auto conclude = [&](const zrsim::Module& module, bool allMet) {
    zrsim::finishRun();
    // The log sink and stopper are cleared because both lambdas capture locals of this call by
    // reference.
    zrsim::setLogSink(nullptr);
    zrsim::setRunStopper(nullptr);
    std::vector<std::string> svgFiles;
    // If writePlotsSvg returns an empty optional, no SVG files are listed.
    if (!plotsFolder.empty()) svgFiles = zrsim::writePlotsSvg(plotsFolder).value_or(svgFiles);
    RunResult result;
    result.transcript = recordTranscript(module.path(), gettersOf(module), steps, svgFiles);
    for (const auto& e : zrsim::errors()) errors.push_back(e);
    result.transcript["errors"] = errors;
    // The status is kAsExpected only when every expectation was met and no error was recorded. For
    // example, with all steps met but one host error, the status is kNotAsExpected.
    result.status = allMet && errors.empty() ? kAsExpected : kNotAsExpected;
    result.transcript["ok"] = result.status == kAsExpected;
    return result;
  };
  if (stopRun) {
    zrsim::setRunStopper([&](const std::string& error) {
      // The record is the step under way, or "?" when no step is running. steps.size() is read
      // before the push, so after two finished steps the message names steps[2].
      json record = running.is_null() ? json{{"call", "?"}} : running;
      record["result"] = nullptr;
      record["stopped"] = error;
      errors.push_back("the run stopped in steps[" + std::to_string(steps.size()) + "] (" +
                       record["call"].get<std::string>() +
                       "): the plug-in asked a dialog that the scenario does not answer");
      steps.push_back(std::move(record));
      stopRun(conclude(*module, false));
    });
  }
  // "cancel_unscripted" defaults to 0 when the host section or the key is absent.
  zrsim::allowUnscriptedCancels(
      scenario.value("host", json::object()).value("cancel_unscripted", 0));

  zrsim::PluginPtr plugin = module->create();
  // Without a plug-in object, allMet starts false but the steps still run, each recording a null
  // result.
  if (!plugin) errors.push_back("createPlugin returned no object");
  bool allMet = plugin != nullptr;
  runSteps(scenario, plugin.get(), &allMet, steps, running, errors);
  // The plug-in is destroyed before conclude, so anything it logs or shows while being torn down
  // is included in the transcript.
  plugin.reset();
  return conclude(*module, allMet);
}

}  // namespace zrhost
