/*
 * Writes scenario fixture files of kind "pois" and "smp" from JSON, and turns the plots recorded
 * during a run into transcript JSON. writeSurfaceFile checks the kind and path, then hands off to
 * writePOIs or writeSurfaceMaps. Both take their values either from a .npy file name or from
 * inline lists checked by numbers, and they write only when every entry passed. recordPlots walks
 * zrsim::plots() and converts each call's variant arguments through argument and real, pairing
 * plot i with svgFiles[i].
 */
#include "scenario_surfaces.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "zrsim/plots.h"
#include "zrsim/surfaces.h"

namespace zrhost {
namespace {
using nlohmann::json;

// Unlike a check that stops early, this reports every unknown key before returning false.
bool hasOnly(const json& object, std::initializer_list<const char*> keys, const std::string& where,
             std::vector<std::string>& problems) {
  bool ok = true;
  for (const auto& item : object.items()) {
    bool known = false;
    for (const char* key : keys) known = known || item.key() == key;
    if (!known) {
      problems.push_back(where + ": unknown key \"" + item.key() + "\"");
      ok = false;
    }
  }
  return ok;
}

// A list of numbers that fit T.
template <typename T>
bool numbers(const json& value, std::vector<T>& out, const std::string& where,
             std::vector<std::string>& problems) {
  if (!value.is_array()) {
    problems.push_back(where + " must be a list of numbers or a .npy file");
    return false;
  }
  for (const auto& item : value) {
    // For an integer T the item must be stored as a JSON integer within T's range, so 3.0 is
    // refused. For a floating T only the magnitude is checked, e.g. 1e39 does not fit a float.
    const bool fits =
        std::is_integral_v<T>
            ? item.is_number_integer() && item.get<double>() >= std::numeric_limits<T>::min() &&
                  item.get<double>() <= std::numeric_limits<T>::max()
            : item.is_number() && std::fabs(item.get<double>()) <= std::numeric_limits<T>::max();
    if (!fits) {
      problems.push_back(where + " must hold " +
                         (std::is_integral_v<T> ? "whole numbers" : "numbers") + " that fit, not " +
                         item.dump());
      return false;
    }
    // Values are appended as they pass, so `out` may hold a partial list when false is returned.
    out.push_back(item.get<T>());
  }
  return true;
}

bool writePOIs(const json& entry, std::vector<std::string>& problems) {
  if (!hasOnly(entry, {"path", "kind", "pois", "comment"}, "file", problems)) return false;
  // Without "pois" the set is empty and an empty file is still written.
  const json pois = entry.value("pois", json::array());
  if (!pois.is_array()) {
    problems.push_back("file of kind \"pois\": \"pois\" must be a list");
    return false;
  }
  zrsim::POISet set;
  for (const auto& item : pois) {
    // After hasOnly has already reported an unknown key, this adds a second, general problem for
    // the same POI.
    if (!item.is_object() || !hasOnly(item, {"name", "vertices"}, "POI", problems) ||
        !item.contains("name") || !item["name"].is_string()) {
      problems.push_back("a POI is an object with a \"name\" and \"vertices\"");
      return false;
    }
    zrsim::POI poi{item["name"].get<std::string>(), {}};
    const json vertices = item.value("vertices", json::array());
    // A text names a file to read; an absent "vertices" becomes an empty list, giving a POI
    // without vertices.
    const bool read =
        vertices.is_string()
            ? zrsim::readPOIVertices(vertices.get<std::string>(), poi)
            : numbers(vertices, poi.vertices, "POI \"" + poi.name + "\" vertices", problems);
    if (!read) return false;
    set.pois.push_back(std::move(poi));
  }
  // writeSurfaceFile has already checked that "path" is a text.
  return zrsim::writePOISet(entry["path"].get<std::string>(), set);
}

bool writeSurfaceMaps(const json& entry, std::vector<std::string>& problems) {
  if (!hasOnly(entry, {"path", "kind", "maps", "names", "comment"}, "file", problems)) return false;
  const json names = entry.value("names", json::array());
  std::vector<std::string> texts;
  for (const auto& name : names) {
    if (!name.is_string()) {
      problems.push_back("surface maps: \"names\" must be a list of texts");
      return false;
    }
    texts.push_back(name.get<std::string>());
  }
  zrsim::SurfaceMapSet set;
  const json maps = entry.value("maps", json::array());
  if (maps.is_string()) {
    if (!zrsim::readSurfaceMaps(maps.get<std::string>(), texts, set)) return false;
  } else {
    // Inline maps need one list per name, e.g. names ["a", "b"] need maps [[...], [...]]; with
    // neither key present the set is empty.
    if (!maps.is_array() || maps.size() != texts.size()) {
      problems.push_back("surface maps: \"maps\" must be a .npy file or one list per name");
      return false;
    }
    for (std::size_t m = 0; m < texts.size(); ++m) {
      zrsim::SurfaceMap map{texts[m], {}};
      if (!numbers(maps[m], map.values, "surface map \"" + texts[m] + "\"", problems)) return false;
      set.maps.push_back(std::move(map));
    }
  }
  return zrsim::writeSurfaceMapSet(entry["path"].get<std::string>(), set);
}

// Non-finite numbers as texts: JSON has no NaN or infinity, and null would hide them.
json real(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

json argument(const zrsim::PlotArgument& value) {
  // The alternatives are tried in turn; one not listed here becomes JSON null.
  if (auto* integer = std::get_if<long long>(&value)) return *integer;
  if (auto* number = std::get_if<double>(&value)) return real(*number);
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  if (auto* texts = std::get_if<std::vector<std::string>>(&value)) return *texts;
  if (auto* values = std::get_if<std::vector<float>>(&value)) {
    json list = json::array();
    for (float v : *values) list.push_back(real(v));
    return list;
  }
  return nullptr;  // a null pointer
}
}  // namespace

bool writeSurfaceFile(const json& entry, std::vector<std::string>& problems) {
  const std::string kind = entry.value("kind", std::string());
  // The result says whether the entry was of these kinds, not whether it was written; a refused or
  // failed write still returns true, with problems added.
  if (kind != "pois" && kind != "smp") return false;
  if (!entry.contains("path") || !entry["path"].is_string())
    problems.push_back("file of kind \"" + kind + "\" needs a \"path\"");
  else if (kind == "pois")
    writePOIs(entry, problems);
  else
    writeSurfaceMaps(entry, problems);
  return true;
}

json recordPlots(const std::vector<std::string>& svgFiles) {
  json result = json::array();
  const auto all = zrsim::plots();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& plot = all[i];
    char handle[32];
    // The handle's value as hexadecimal text, e.g. 4096 gives "0x1000".
    std::snprintf(handle, sizeof handle, "0x%jx", static_cast<std::uintmax_t>(plot.handle));
    json calls = json::array();
    for (const auto& call : plot.calls) {
      json arguments = json::array();
      for (const auto& value : call.arguments) arguments.push_back(argument(value));
      json record = {{"call", call.call}, {"arguments", arguments}};
      if (!call.note.empty()) record["note"] = call.note;
      calls.push_back(record);
    }
    json series = json::array();
    for (const auto& s : plot.series) series.push_back(s.name);
    json entry = {{"handle", handle},
                  {"kind", plot.kind},
                  {"title", plot.title},
                  {"series", series},
                  {"calls", calls}};
    // A plot without a matching SVG entry gets no "svg" key.
    if (i < svgFiles.size()) entry["svg"] = svgFiles[i];
    result.push_back(entry);
  }
  return result;
}

}  // namespace zrhost
