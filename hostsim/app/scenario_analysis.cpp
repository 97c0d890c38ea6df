/*
 * Writes the analysis fixture files of the kinds "mask" and "glm", and loads such files onto
 * documents once they are open. A fixture entry is copied key by key into a zrsim::MaskFile or
 * zrsim::GLMFile and goes to the zrsim writer only when every key is known and every value
 * converts. Before a document opens, takeAnalysisKeys strips its "mask" and "glm" keys, and
 * attachAnalysis loads them onto the document's index afterwards.
 */
#include "scenario_analysis.h"

#include <set>

#include "zrsim/analysis.h"

namespace zrhost {
namespace {
using nlohmann::json;

// Stops at the first unknown key, so an entry gives at most one such problem. The message names
// the entry by its "kind", which is empty when absent.
bool keysKnown(const json& entry, const std::set<std::string>& known,
               std::vector<std::string>& problems) {
  for (const auto& item : entry.items())
    if (known.count(item.key()) == 0) {
      problems.push_back("file of kind \"" + entry.value("kind", std::string()) +
                         "\": unknown key \"" + item.key() + "\"");
      return false;
    }
  return true;
}

// Reads one optional value of the entry; false (a problem) when it is of another type.
template <typename T>
bool take(const json& entry, const char* key, T& out, std::vector<std::string>& problems) {
  // An absent key leaves the field at its default in the file struct.
  if (!entry.contains(key)) return true;
  // A value whose JSON type cannot convert to T throws json::exception, and the catch turns it
  // into a problem so it does not leave the setup.
  try {
    out = entry[key].get<T>();
    return true;
  } catch (const json::exception&) {
    problems.push_back(std::string("file \"") + key +
                       "\" has the wrong type: " + entry[key].dump());
    return false;
  }
}

void writeMask(const json& entry, std::vector<std::string>& problems) {
  zrsim::MaskFile mask;
  // The conditions short-circuit, so the first failing check ends the entry and nothing is written
  // for it.
  if (!keysKnown(entry, {"path", "kind", "npy", "box", "resolution", "comment"}, problems) ||
      !take(entry, "npy", mask.npy, problems) || !take(entry, "box", mask.box, problems) ||
      !take(entry, "resolution", mask.resolution, problems))
    return;
  zrsim::writeMask(entry["path"].get<std::string>(), mask);
}

void writeGLM(const json& entry, std::vector<std::string>& problems) {
  zrsim::GLMFile glm;
  if (!keysKnown(
          entry,
          {"path", "kind", "maps", "x", "contrasts", "contrast_names", "inverse", "without_inverse",
           "box", "resolution", "data_type", "serial_correlation_order", "percent_signal_change",
           "z_transformed", "file_name", "predictors", "time_points", "comment"},
          problems) ||
      !take(entry, "maps", glm.maps, problems) || !take(entry, "x", glm.design, problems) ||
      !take(entry, "contrasts", glm.contrasts, problems) ||
      !take(entry, "contrast_names", glm.contrastNames, problems) ||
      !take(entry, "inverse", glm.inverse, problems) ||
      !take(entry, "without_inverse", glm.withoutInverse, problems) ||
      !take(entry, "box", glm.box, problems) ||
      !take(entry, "resolution", glm.resolution, problems) ||
      !take(entry, "data_type", glm.dataType, problems) ||
      !take(entry, "serial_correlation_order", glm.serialCorrelationOrder, problems) ||
      !take(entry, "percent_signal_change", glm.percentSignalChange, problems) ||
      !take(entry, "z_transformed", glm.zTransformed, problems) ||
      !take(entry, "file_name", glm.fileName, problems) ||
      !take(entry, "predictors", glm.predictors, problems) ||
      !take(entry, "time_points", glm.timePoints, problems))
    return;
  zrsim::writeGLM(entry["path"].get<std::string>(), glm);
}
}  // namespace

bool isAnalysisFile(const json& entry) {
  // Anything that is not an object with a text "kind" of "mask" or "glm" is left to the other
  // fixture writers.
  if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string()) return false;
  const auto kind = entry["kind"].get<std::string>();
  return kind == "mask" || kind == "glm";
}

// Expects an entry for which isAnalysisFile holds, so "kind" is a text. Any kind other than "mask"
// goes to writeGLM.
void writeAnalysisFile(const json& entry, std::vector<std::string>& problems) {
  if (!entry.contains("path") || !entry["path"].is_string()) {
    problems.push_back("file of kind \"" + entry["kind"].get<std::string>() +
                       "\" needs a \"path\"");
    return;
  }
  if (entry["kind"] == "mask")
    writeMask(entry, problems);
  else
    writeGLM(entry, problems);
}

json takeAnalysisKeys(json& entry) {
  json keys = json::object();
  // A non-object yields an empty object, which attachAnalysis takes as nothing to load.
  if (!entry.is_object()) return keys;
  for (const char* key : {"mask", "glm"})
    if (entry.contains(key)) {
      keys[key] = entry[key];
      entry.erase(key);
    }
  return keys;
}

bool attachAnalysis(int index, const json& keys, std::vector<std::string>& problems) {
  // Every value is checked to be a text before anything loads, so a bad "glm" also keeps the mask
  // from loading.
  for (const auto& [key, value] : keys.items())
    if (!value.is_string()) {
      problems.push_back("document \"" + key + "\" must be a file path");
      return false;
    }
  // The mask loads first. When it is refused, the GLM is not attached and false comes back without
  // a problem added here.
  if (keys.contains("mask") && !zrsim::loadMask(index, keys["mask"].get<std::string>()))
    return false;
  return !keys.contains("glm") || zrsim::attachGLM(index, keys["glm"].get<std::string>());
}

}  // namespace zrhost
