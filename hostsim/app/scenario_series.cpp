/*
 * Turns scenario JSON entries for FMR and DMR slice series into host documents or fixture files,
 * adding each refusal as a text to `problems`. openSeriesDocument takes one of three routes: it
 * opens a header file named under "fmr" or "dmr", adds an empty document when no value keys are
 * given, or builds a zrsim::Series through describe and adds it. It then loads any "maps" onto an
 * FMR. writeSeriesFile writes either a series built the same way or a MAP file from a list of map
 * entries.
 */
#include "scenario_series.h"

#include <set>

#include "zrsim/series.h"

namespace zrhost {
namespace {
using nlohmann::json;

// Stops at the first unknown key, so an entry gets at most one key problem; a non-object gets its
// own problem instead.
bool keysKnown(const json& object, const std::set<std::string>& known, const std::string& where,
               std::vector<std::string>& problems) {
  if (!object.is_object()) {
    problems.push_back(where + " must be an object");
    return false;
  }
  for (const auto& item : object.items())
    if (known.count(item.key()) == 0) {
      problems.push_back(where + ": unknown key \"" + item.key() + "\"");
      return false;
    }
  return true;
}

bool text(const json& entry, const char* key, std::string& out, const std::string& where,
          std::vector<std::string>& problems) {
  // An absent key leaves `out` untouched and counts as success, so callers see an empty text and
  // decide themselves whether the key was required, as with "npy" and "path".
  if (!entry.contains(key)) return true;
  if (!entry[key].is_string()) {
    problems.push_back(where + " \"" + key + "\" must be a text");
    return false;
  }
  out = entry[key].get<std::string>();
  return true;
}

// Values, header, slice timing and gradients of a series entry.
bool describe(const json& entry, zrsim::Series& series, const std::string& where,
              std::vector<std::string>& problems) {
  std::string npy, gradients;
  if (!text(entry, "npy", npy, where, problems) ||
      !text(entry, "gradients", gradients, where, problems))
    return false;
  if (npy.empty()) {
    problems.push_back(where + " needs \"npy\" with its values");
    return false;
  }
  // This test reads series.type, so the type must be set before describe is called.
  if (!gradients.empty() && series.type != "DMR") {
    problems.push_back(where + ": only a DMR has \"gradients\"");
    return false;
  }
  for (const auto& [key, value] : entry.value("header", json::object()).items()) {
    if (!value.is_string() && !value.is_number()) {
      problems.push_back(where + " header \"" + key + "\" must be a text or a number");
      return false;
    }
    // A number is kept as its JSON text, e.g. 2.5 becomes "2.5" and 3 becomes "3".
    series.header[key] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  for (const auto& value : entry.value("slice_timing", json::array())) {
    if (!value.is_number()) {
      problems.push_back(where + " \"slice_timing\" must hold numbers");
      return false;
    }
    series.sliceTiming.push_back(value.get<float>());
  }
  return zrsim::readSeriesValues(npy, series) &&
         (gradients.empty() || zrsim::readGradients(gradients, series));
}
}  // namespace

bool isSeriesDocument(const json& entry) {
  // A non-object entry or one without "type" gives an empty type and so is no series document.
  const std::string type = entry.is_object() ? entry.value("type", std::string()) : "";
  return type == "FMR" || type == "DMR";
}

int openSeriesDocument(const json& entry, std::vector<std::string>& problems) {
  zrsim::Series series;
  series.type = entry.value("type", std::string());
  const std::string where = series.type + " document";
  // Only an FMR uses "fmr"; every other type, DMR included, uses "dmr", so an FMR entry carrying
  // "dmr" fails as an unknown key.
  const char* fileKey = series.type == "FMR" ? "fmr" : "dmr";
  if (!keysKnown(entry,
                 {"type", "name", fileKey, "npy", "header", "slice_timing", "gradients", "maps",
                  "comment"},
                 where, problems))
    return -1;
  std::string file;
  if (!text(entry, "name", series.name, where, problems) ||
      !text(entry, fileKey, file, where, problems))
    return -1;
  int index = -1;
  // A document opened from a file takes nothing from the entry but "maps", so the value keys and
  // "name" are refused here.
  if (!file.empty()) {
    for (const char* key : {"name", "npy", "header", "slice_timing", "gradients"})
      if (entry.contains(key)) {
        problems.push_back(where + ": \"" + key + "\" belongs to a document made from values, " +
                           "not one opened from \"" + fileKey + "\"");
        return -1;
      }
    index = zrsim::openSeries(series.type, file);
  } else if (!entry.contains("npy") && !entry.contains("header") &&
             !entry.contains("slice_timing") && !entry.contains("gradients")) {
    // Neither a file nor any value key: an empty document under the entry's name, if any.
    index = zrsim::addDocument(series.type, series.name);  // one zero voxel
  } else if (describe(entry, series, where, problems)) {
    index = zrsim::addSeries(series);
  }
  if (index < 0) return -1;
  const json maps = entry.value("maps", json::array());
  // The document already exists when "maps" is refused, so a refusal here still leaves it added.
  if (!maps.empty() && series.type != "FMR") {
    problems.push_back(where + ": only an FMR has \"maps\"");
    return -1;
  }
  for (const auto& map : maps)
    if (!map.is_string() || !zrsim::loadFmrMap(index, map.get<std::string>())) {
      if (!map.is_string()) problems.push_back(where + " \"maps\" must hold file names");
      return -1;
    }
  return index;
}

bool isSeriesFile(const json& entry) {
  const std::string kind = entry.is_object() ? entry.value("kind", std::string()) : "";
  return kind == "fmr" || kind == "dmr" || kind == "map";
}

void writeSeriesFile(const json& entry, std::vector<std::string>& problems) {
  const std::string kind = entry.value("kind", std::string());
  const std::string where = "file of kind \"" + kind + "\"";
  const std::set<std::string> known =
      kind == "map" ? std::set<std::string>{"path", "kind", "maps", "comment"}
                    : std::set<std::string>{"path",         "kind",      "npy",    "header",
                                            "slice_timing", "gradients", "comment"};
  std::string path;
  if (!keysKnown(entry, known, where, problems) || !text(entry, "path", path, where, problems))
    return;
  if (path.empty()) {
    problems.push_back(where + " needs a \"path\"");
    return;
  }
  if (kind != "map") {
    zrsim::Series series;
    // A failed describe writes nothing.
    series.type = kind == "fmr" ? "FMR" : "DMR";
    if (describe(entry, series, where, problems)) zrsim::writeSeries(path, series);
    return;
  }
  std::vector<zrsim::FmrMap> maps;
  for (const auto& item : entry.value("maps", json::array())) {
    zrsim::FmrMap map;
    std::string npy;
    // Any refused map item returns before writeMapFile, so no file is written at all.
    if (!keysKnown(item, {"npy", "type", "threshold", "maximum", "cluster_size", "name"},
                   "map", problems) ||
        !text(item, "npy", npy, "map", problems) || !text(item, "name", map.name, "map", problems))
      return;
    for (const char* key : {"type", "threshold", "maximum", "cluster_size"})
      if (item.contains(key) && !item[key].is_number()) {
        problems.push_back(std::string("map \"") + key + "\" must be a number");
        return;
      }
    // Absent keys default to type 1, threshold 0, maximum 0 and cluster size 0.
    map.type = item.value("type", 1);
    map.threshold = item.value("threshold", 0.0f);
    map.maximum = item.value("maximum", 0.0f);
    map.clusterSize = item.value("cluster_size", 0);
    if (!zrsim::readMapValues(npy, map)) return;
    maps.push_back(std::move(map));
  }
  // An absent or empty "maps" list is refused rather than written as an empty file.
  if (maps.empty()) {
    problems.push_back(where + " needs \"maps\"");
    return;
  }
  zrsim::writeMapFile(path, maps);
}

}  // namespace zrhost
