#include "scenario.h"

#include <filesystem>
#include <ostream>
#include <set>

#include "scenario_documents.h"
#include "zrsim/host.h"
#include "zrsim/module.h"

namespace zrhost {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void checkKeys(const json& object, const std::set<std::string>& known, const std::string& where,
               std::vector<std::string>& problems) {
  if (!object.is_object()) {
    problems.push_back(where + " must be an object");
    return;
  }
  for (const auto& item : object.items())
    if (known.count(item.key()) == 0)
      problems.push_back(where + ": unknown key \"" + item.key() + "\"");
}

zrsim::Answer answerOf(const json& value, std::vector<std::string>& problems) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return static_cast<long long>(value.get<bool>() ? 1 : 0);
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  problems.push_back("dialog answer must be null, a number or a text: " + value.dump());
  return std::nullopt;
}

bool parseVersion(const std::string& text, int version[3]) {
  return std::sscanf(text.c_str(), "%d.%d.%d", &version[0], &version[1], &version[2]) == 3;
}

// Applies named parameters: strings, integers and floats by their JSON type.
void setParameters(const json& values, const std::string& where,
                   std::vector<std::string>& problems) {
  if (!values.is_object()) {
    problems.push_back(where + " must be an object");
    return;
  }
  for (const auto& [name, value] : values.items()) {
    if (value.is_string())
      zrsim::setStringParameter(name, value.get<std::string>());
    else if (value.is_number_integer())
      zrsim::setIntParameter(name, value.get<int>());
    else if (value.is_number())
      zrsim::setFloatParameter(name, value.get<float>());
    else
      problems.push_back(where + ": parameter \"" + name + "\" must be a text or a number");
  }
}

void setupHost(const json& scenario, const fs::path& scenarioFolder,
               std::vector<std::string>& problems) {
  std::set<std::string> keys = {"host",       "dialogs", "dialog_parameters",
                                "parameters", "steps",   "comment"};
  keys.insert(documentKeys().begin(), documentKeys().end());
  checkKeys(scenario, keys, "scenario", problems);
  json host = scenario.value("host", json::object());
  checkKeys(host, {"version", "workdir", "hide", "talvoro_path", "plugins_path"}, "host", problems);

  int version[3] = {3, 0, 0};
  if (host.contains("version") && !parseVersion(host["version"].get<std::string>(), version))
    problems.push_back("host.version must look like 3.0.0");
  zrsim::setVersion(version[0], version[1], version[2]);

  fs::path workdir = scenarioFolder / host.value("workdir", std::string("."));
  std::error_code ignored;
  fs::create_directories(workdir, ignored);
  workdir = fs::weakly_canonical(workdir);
  zrsim::setWorkdir(workdir.string());
  fs::current_path(workdir, ignored);
  if (host.contains("talvoro_path"))
    zrsim::setTalvoroPath((workdir / host["talvoro_path"].get<std::string>()).string());
  if (host.contains("plugins_path"))
    zrsim::setPluginsPath((workdir / host["plugins_path"].get<std::string>()).string());
  for (const auto& name : host.value("hide", json::array()))
    zrsim::hideName(name.get<std::string>());

  for (const auto& dialog : scenario.value("dialogs", json::array())) {
    checkKeys(dialog, {"call", "match", "answer"}, "dialog", problems);
    if (!dialog.contains("call") || !dialog.contains("answer")) {
      problems.push_back("dialog needs \"call\" and \"answer\": " + dialog.dump());
      continue;
    }
    zrsim::queueAnswer(dialog["call"].get<std::string>(), answerOf(dialog["answer"], problems),
                       dialog.value("match", std::string()));
  }

  json indexed = scenario.value("dialog_parameters", json::object());
  checkKeys(indexed, {"int", "float", "string"}, "dialog_parameters", problems);
  const json integers = indexed.value("int", json::object());
  const json floats = indexed.value("float", json::object());
  const json strings = indexed.value("string", json::object());
  for (const auto& [index, value] : integers.items())
    zrsim::setDlgIntegerParameter(std::stoi(index), value.get<int>());
  for (const auto& [index, value] : floats.items())
    zrsim::setDlgFloatParameter(std::stoi(index), value.get<float>());
  for (const auto& [index, value] : strings.items())
    zrsim::setDlgStringParameter(std::stoi(index), value.get<std::string>());

  setParameters(scenario.value("parameters", json::object()), "parameters", problems);
  setupDocuments(scenario, problems);
}

json recordTranscript(const std::string& modulePath, const json& getters, const json& steps) {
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
  auto counters = zrsim::counters();
  transcript["counters"] = {{"busy_shown", counters.busyShown},
                            {"busy_stopped", counters.busyStopped},
                            {"window_updates", counters.windowUpdates},
                            {"log_tab_shown", counters.logTabShown}};
  transcript["plots"] = json::array();
  transcript["looked_up"] = zrsim::lookedUpNames().size();
  recordDocuments(transcript);
  return transcript;
}

}  // namespace

json moduleTexts(const std::string& modulePath, std::string* error) {
  auto module = zrsim::Module::load(modulePath, error);
  if (!module) return nullptr;
  json getters = json::object();
  for (const char* getter : zrsim::kTextGetters) {
    const char* value = module->text(getter);
    getters[getter] = value != nullptr ? json(value) : json(nullptr);
  }
  return getters;
}

RunResult runScenario(const std::string& modulePath, const json& scenario,
                      const std::string& scenarioPath, std::ostream* echo) {
  zrsim::reset();
  if (echo)
    zrsim::setLogSink([echo](const std::string& line) { *echo << line << '\n' << std::flush; });
  std::vector<std::string> problems;
  const fs::path absoluteModule = fs::absolute(modulePath);
  setupHost(scenario, fs::absolute(scenarioPath).parent_path(), problems);

  RunResult result;
  std::string loadError;
  json getters = moduleTexts(absoluteModule.string(), &loadError);
  auto module = zrsim::Module::load(absoluteModule.string(), &loadError);
  if (!module) problems.push_back("cannot load module: " + loadError);

  json steps = json::array();
  bool allMet = module != nullptr;
  zrsim::PluginPtr plugin;
  if (module) {
    plugin = module->create();
    if (!plugin) problems.push_back("createPlugin returned no object");
  }
  for (const auto& step : scenario.value("steps", json::array())) {
    if (isDocumentStep(step)) {
      steps.push_back(runDocumentStep(step, problems));
      continue;
    }
    checkKeys(step, {"call", "expect", "set", "comment"}, "step", problems);
    std::string call = step.value("call", std::string());
    json record = {{"call", call}};
    if (step.contains("set")) {
      setParameters(step["set"], "step.set", problems);
      record["set"] = step["set"];
    }
    bool outcome = false;
    if (!plugin) {
      record["result"] = nullptr;
    } else if (call == "initPlugin" || call == "execute") {
      try {
        outcome = call == "initPlugin" ? plugin->initPlugin() : plugin->execute();
      } catch (...) {
        problems.push_back(call + " let an exception escape to the host");
      }
      record["result"] = outcome;
    } else {
      problems.push_back("step call must be \"initPlugin\" or \"execute\", not \"" + call + "\"");
      record["result"] = nullptr;
    }
    if (step.contains("expect")) {
      bool met = record["result"].is_boolean() && outcome == step["expect"].get<bool>();
      record["expect"] = step["expect"];
      record["met"] = met;
      allMet = allMet && met;
    }
    steps.push_back(record);
  }
  plugin.reset();
  zrsim::finishRun();

  result.transcript = recordTranscript(absoluteModule.string(), getters, steps);
  std::vector<std::string> errors = problems;
  for (const auto& e : zrsim::errors()) errors.push_back(e);
  result.transcript["errors"] = errors;
  result.ok = allMet && errors.empty();
  result.transcript["ok"] = result.ok;
  zrsim::setLogSink(nullptr);
  return result;
}

}  // namespace zrhost
