/*
 * Prepares the host's workspace from a scenario's "files" and "documents", runs the document steps
 * ("current", "open", "export") and writes the resulting workspace into the transcript.
 * setupDocuments first writes each fixture file, handing it by kind to the series, surface,
 * analysis or local writers. It then opens each document and finally applies the top-level current
 * document, mesh and loaded files. Problems from all of these go into one shared list, and a
 * failing entry does not stop the others. recordDocuments reads the workspace and the document
 * call log back from zrsim.
 */
#include "scenario_documents.h"

#include <initializer_list>
#include <set>

#include "scenario_analysis.h"
#include "scenario_series.h"
#include "scenario_surfaces.h"
#include "zrsim/analysis.h"
#include "zrsim/host.h"
#include "zrsim/surfaces.h"

namespace zrhost {
namespace {
using nlohmann::json;

// Reports every unknown key before returning false, with `where` naming the entry in messages.
bool knownKeys(const json& object, const std::set<std::string>& known, const std::string& where,
               std::vector<std::string>& problems) {
  if (!object.is_object()) {
    problems.push_back(where + " must be an object");
    return false;
  }
  bool ok = true;
  for (const auto& item : object.items())
    if (known.count(item.key()) == 0) {
      problems.push_back(where + ": unknown key \"" + item.key() + "\"");
      ok = false;
    }
  return ok;
}

// A text value of the entry, "" when absent; a problem when it is not a text.
std::string text(const json& entry, const char* key, std::vector<std::string>& problems) {
  // An absent key gives "" without a problem; a wrong type gives "" and a problem, and the caller
  // carries on.
  if (!entry.contains(key)) return "";
  if (!entry[key].is_string()) {
    problems.push_back(std::string("\"") + key + "\" must be a text");
    return "";
  }
  return entry[key].get<std::string>();
}

template <typename T>
bool number(const json& entry, const char* key, T& out, std::vector<std::string>& problems) {
  if (!entry.contains(key)) return true;
  // An integral T needs a JSON integer, so 2.5 is refused for an integral field while 3 is
  // accepted for a floating one.
  if (!entry[key].is_number() || (std::is_integral_v<T> && !entry[key].is_number_integer())) {
    problems.push_back(std::string("\"") + key + "\" must be a number");
    return false;
  }
  out = entry[key].get<T>();
  return true;
}

template <typename T, std::size_t N>
bool triple(const json& document, const char* key, T (&out)[N],
            std::vector<std::string>& problems) {
  // An absent key leaves `out` at its default. Otherwise the list must have exactly N elements, as
  // in "dims": [256, 256, 256] for N of 3.
  if (!document.contains(key)) return true;
  const json& value = document[key];
  if (!value.is_array() || value.size() != N) {
    problems.push_back(std::string("document \"") + key + "\" must be a list of " +
                       std::to_string(N) + " numbers");
    return false;
  }
  for (std::size_t i = 0; i < N; ++i) {
    // The first non-number stops the read, and earlier elements may already be in `out`; the
    // caller then refuses the document.
    if (!value[i].is_number()) {
      problems.push_back(std::string("document \"") + key + "\" must hold numbers");
      return false;
    }
    out[i] = value[i].get<T>();
  }
  return true;
}

int openDocumentItself(const json& entry, std::vector<std::string>& problems);

// Opens one document entry; -1 when it was refused (the reason is a problem or a setup error).
// Its mask and GLM are loaded onto it once it is open.
int openDocument(const json& given, std::vector<std::string>& problems) {
  // The copy loses "mask" and "glm", so openDocumentItself's key check does not count them as
  // unknown.
  json entry = given;
  const json analysis = takeAnalysisKeys(entry);
  const int index = openDocumentItself(entry, problems);
  // A document that opened but whose mask or GLM was refused gives -1; nothing here removes it
  // from the workspace.
  return index >= 0 && !attachAnalysis(index, analysis, problems) ? -1 : index;
}

int openDocumentItself(const json& entry, std::vector<std::string>& problems) {
  // Series documents take their own route with their own key check.
  if (isSeriesDocument(entry)) return openSeriesDocument(entry, problems);
  if (!knownKeys(entry,
                 {"type", "name", "npy", "dims", "voxel_size", "cross", "vertices", "smps", "vtc",
                  "maps", "comment"},
                 "document", problems))
    return -1;
  const std::string type = entry.value("type", std::string());
  const std::string name = entry.value("name", std::string());
  // These keys mark a VMR, and "vertices" or "smps" mark an SRF. {"type": "SRF", "dims": [...]} is
  // refused before anything opens, as is an untyped entry with "npy".
  const bool vmrOnly = entry.contains("npy") || entry.contains("dims") ||
                       entry.contains("voxel_size") || entry.contains("cross") ||
                       entry.contains("vtc") || entry.contains("maps");
  const bool srfOnly = entry.contains("vertices") || entry.contains("smps");
  if ((vmrOnly && type != "VMR") || (srfOnly && type != "SRF")) {
    problems.push_back("document of type \"" + type + "\": keys that belong to another type");
    return -1;
  }
  if (type == "VMR") {
    zrsim::VMR vmr;
    vmr.name = name;
    if (entry.contains("npy") && entry.contains("dims")) {
      problems.push_back("VMR document: give \"npy\" or \"dims\", not both");
      return -1;
    }
    // A refused npy read adds no problem here and gives -1.
    if (entry.contains("npy") && !zrsim::readVMRVoxels(entry["npy"].get<std::string>(), vmr))
      return -1;
    if (!triple(entry, "dims", vmr.dims, problems) ||
        !triple(entry, "voxel_size", vmr.voxelSize, problems) ||
        !triple(entry, "cross", vmr.cross, problems))
      return -1;
    // A negative index from addVMR skips the VTC and maps and is returned as it is.
    const int index = zrsim::addVMR(vmr);
    // The VMR just opened is the current one: its VTC and maps go onto it.
    if (index >= 0 && entry.contains("vtc") && !zrsim::linkVTC(text(entry, "vtc", problems)))
      return -1;
    if (index >= 0 && entry.contains("maps") && !zrsim::loadMapSet(text(entry, "maps", problems)))
      return -1;
    return index;
  }
  if (type == "SRF") {
    zrsim::SRF srf;
    srf.name = name;
    if (entry.contains("vertices") &&
        !zrsim::readVertices(entry["vertices"].get<std::string>(), srf))
      return -1;
    const int index = zrsim::addSRF(srf);
    // Surface maps go onto the SRF's own index, unlike a VMR's VTC and maps, which go onto the
    // current document.
    if (index >= 0 && entry.contains("smps") &&
        !zrsim::loadSurfaceMaps(entry["smps"].get<std::string>(), index))
      return -1;
    return index;
  }
  // Any other type, an empty one included, goes to addDocument with only its name.
  return zrsim::addDocument(type, name);
}

// A list of numbers (T arithmetic) or of texts under `key`; absent: nothing added.
template <typename T>
bool list(const json& entry, const char* key, std::vector<T>& out,
          std::vector<std::string>& problems) {
  if (!entry.contains(key)) return true;
  const json& value = entry[key];
  constexpr bool isText = std::is_same_v<T, std::string>;
  // Every element is checked before any is added, so a refused list leaves `out` as it was. An
  // accepted list is appended to what `out` already holds.
  bool ok = value.is_array();
  for (std::size_t i = 0; ok && i < value.size(); ++i)
    ok = isText ? value[i].is_string() : value[i].is_number();
  if (!ok) {
    problems.push_back(std::string("file \"") + key + "\" must be a list of " +
                       (isText ? "texts" : "numbers"));
    return false;
  }
  for (const auto& item : value) out.push_back(item.get<T>());
  return true;
}

void writeVOISet(const json& entry, std::vector<std::string>& problems) {
  if (!knownKeys(entry, {"path", "kind", "reference_space", "vois", "comment"}, "file", problems))
    return;
  zrsim::VOISet set;
  set.referenceSpace = entry.value("reference_space", 3);
  for (const auto& voi : entry.value("vois", json::array())) {
    if (!knownKeys(voi, {"name", "voxels"}, "VOI", problems)) return;
    zrsim::VOI region{voi.value("name", std::string()), {}};
    // Voxels are flattened into one int list, three per voxel: [[1, 2, 3], [4, 5, 6]] gives 1, 2,
    // 3, 4, 5, 6.
    for (const auto& voxel : voi.value("voxels", json::array())) {
      if (!voxel.is_array() || voxel.size() != 3) {
        // The first bad VOI or voxel ends the entry, and nothing is written for the set.
        problems.push_back("VOI \"" + region.name + "\": voxels must be [x, y, z] triplets");
        return;
      }
      for (const auto& coordinate : voxel) region.voxels.push_back(coordinate.get<int>());
    }
    set.vois.push_back(std::move(region));
  }
  // "path" is a text here because writeFile checked it before dispatching.
  zrsim::writeVOISet(entry["path"].get<std::string>(), set);
}

void writeVTC(const json& entry, std::vector<std::string>& problems) {
  if (!knownKeys(
          entry,
          {"path", "kind", "npy", "box", "resolution", "tr", "protocol", "source", "comment"},
          "file", problems))
    return;
  zrsim::VTCFile vtc;
  // Text problems are recorded but do not stop the write; only a refused number or list does.
  vtc.npy = text(entry, "npy", problems);
  vtc.protocol = text(entry, "protocol", problems);
  vtc.source = text(entry, "source", problems);
  if (!number(entry, "resolution", vtc.resolution, problems) ||
      !number(entry, "tr", vtc.tr, problems) || !list(entry, "box", vtc.box, problems))
    return;
  zrsim::writeVTC(entry["path"].get<std::string>(), vtc);
}

void writeMapSet(const json& entry, std::vector<std::string>& problems) {
  if (!knownKeys(entry,
                 {"path", "kind", "maps", "time_courses", "extras", "names", "extra_names", "box",
                  "resolution", "vtc_name", "protocol_name", "voi_name", "type", "lower_threshold",
                  "upper_threshold", "comment"},
                 "file", problems))
    return;
  zrsim::MapSetFile set;
  set.maps = text(entry, "maps", problems);
  set.timeCourses = text(entry, "time_courses", problems);
  set.extras = text(entry, "extras", problems);
  set.vtcName = text(entry, "vtc_name", problems);
  set.protocolName = text(entry, "protocol_name", problems);
  set.voiName = text(entry, "voi_name", problems);
  if (!list(entry, "names", set.names, problems) ||
      !list(entry, "extra_names", set.extraNames, problems) ||
      !list(entry, "box", set.box, problems) ||
      !number(entry, "resolution", set.resolution, problems) ||
      !number(entry, "type", set.mapType, problems) ||
      !number(entry, "lower_threshold", set.lowerThreshold, problems) ||
      !number(entry, "upper_threshold", set.upperThreshold, problems))
    return;
  zrsim::writeMapSet(entry["path"].get<std::string>(), set);
}

// A fixture file written before the run: a VOI set, a VTC, a map set, an FMR or DMR series,
// POIs or surface maps.
void writeFile(const json& entry, std::vector<std::string>& problems) {
  // The series writer gets the entry first, then the surface writer, whose true result ends the
  // dispatch, then the analysis kinds. Only the remaining kinds are handled in this file.
  if (isSeriesFile(entry)) return writeSeriesFile(entry, problems);
  if (entry.is_object() && writeSurfaceFile(entry, problems)) return;
  if (isAnalysisFile(entry)) return writeAnalysisFile(entry, problems);
  const std::string kind = entry.is_object() ? entry.value("kind", std::string()) : "";
  // An entry without a text path or of another kind gets one problem listing every kind the whole
  // dispatch accepts.
  if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string() ||
      (kind != "VOI set" && kind != "vtc" && kind != "vmp")) {
    problems.push_back(
        "file needs a \"path\" and the kind \"VOI set\", \"vtc\", \"vmp\", \"pois\", \"smp\", "
        "\"fmr\", \"dmr\" or \"map\"");
    return;
  }
  if (kind == "VOI set")
    writeVOISet(entry, problems);
  else if (kind == "vtc")
    writeVTC(entry, problems);
  else
    writeMapSet(entry, problems);
}

// Whether the keys of entry that tell what it is or name its data are texts, as the readers
// below take them without a check of their own (a number or a list there would throw out of the
// setup rather than give a setup error).
bool namingKeysAreTexts(const json& entry, const char* what,
                        std::initializer_list<const char*> keys,
                        std::vector<std::string>& problems) {
  // A non-object passes, so writeFile or openDocument reports it with its own message. Only the
  // first non-text key is reported.
  if (!entry.is_object()) return true;
  for (const char* key : keys)
    if (entry.contains(key) && !entry[key].is_string()) {
      problems.push_back(std::string(what) + ": \"" + key + "\" must be text");
      return false;
    }
  return true;
}
}  // namespace

void setupDocuments(const json& scenario, std::vector<std::string>& problems) {
  // Files are written before documents open, so a document may name a file the scenario writes
  // under "files".
  for (const auto& file : scenario.value("files", json::array()))
    if (namingKeysAreTexts(file, "file", {"kind", "path"}, problems)) writeFile(file, problems);
  for (const auto& document : scenario.value("documents", json::array()))
    if (namingKeysAreTexts(document, "document", {"type", "name", "npy", "vertices", "smps"},
                           problems))
      openDocument(document, problems);
  // These get<int> and get<std::string> calls rely on the types kKeys gives these keys, since
  // another JSON type would throw here.
  if (scenario.contains("current")) zrsim::setCurrentDocument(scenario["current"].get<int>());
  if (scenario.contains("mesh")) zrsim::setCurrentMesh(scenario["mesh"].get<int>());
  if (scenario.contains("protocol")) zrsim::loadProtocol(scenario["protocol"].get<std::string>());
  if (scenario.contains("vois")) zrsim::loadVOIs(scenario["vois"].get<std::string>());
  if (scenario.contains("pois")) zrsim::loadPOIs(scenario["pois"].get<std::string>());
  if (scenario.contains("design_matrix"))
    zrsim::loadDesignMatrix(scenario["design_matrix"].get<std::string>());
}

bool isDocumentStep(const json& step) {
  // Any object holding one of these keys counts, even with a "call". runDocumentStep then refuses
  // it, because a step holds exactly one key besides "comment".
  return step.is_object() &&
         (step.contains("current") || step.contains("open") || step.contains("export"));
}

json runDocumentStep(const json& step, std::vector<std::string>& problems) {
  json record = {{"call", "document step"}};
  if (!knownKeys(step, {"current", "open", "export", "comment"}, "document step", problems) ||
      step.size() - step.count("comment") != 1) {
    problems.push_back("a document step does one of \"current\", \"open\", \"export\"");
    record["result"] = false;
    return record;
  }
  bool done = false;
  // The runner prints every step by its "call"; a document step shows its kind there.
  for (const char* kind : {"current", "open", "export"})
    if (step.contains(kind)) record["call"] = kind;
  if (step.contains("current")) {
    record["current"] = step["current"];
    done = zrsim::setCurrentDocument(step["current"].get<int>());
  } else if (step.contains("open")) {
    record["open"] = step["open"];
    // The step counts as done only when the document opened and its mask and GLM, if given, were
    // attached.
    done = openDocument(step["open"], problems) >= 0;
  } else {
    const json& what = step["export"];
    record["export"] = what;
    // A non-object "export" fails knownKeys, so it gets both that problem and the "needs" one.
    if (knownKeys(what, {"what", "to"}, "export", problems) && what.contains("what") &&
        what.contains("to"))
      done = zrsim::exportNpy(what["what"].get<std::string>(), what["to"].get<std::string>());
    else
      problems.push_back("export needs \"what\" and \"to\"");
  }
  // "result" is false whenever a problem was found or zrsim refused the action.
  record["result"] = done;
  return record;
}

void recordDocuments(json& transcript) {
  json documents = json::array();
  const auto all = zrsim::documents();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Each document is listed with its position in zrsim::documents() as "index".
    json entry = {{"index", i}, {"type", all[i].type}, {"name", all[i].name}};
    // Only documents for which vmrDocument returns a value add their dims, voxel size and cross.
    if (auto vmr = zrsim::vmrDocument(static_cast<int>(i))) {
      entry["dims"] = {vmr->dims[0], vmr->dims[1], vmr->dims[2]};
      entry["voxel_size"] = {vmr->voxelSize[0], vmr->voxelSize[1], vmr->voxelSize[2]};
      entry["cross"] = {vmr->cross[0], vmr->cross[1], vmr->cross[2]};
    }
    documents.push_back(entry);
  }
  transcript["documents"] = {{"workspace", documents},
                             {"current", zrsim::currentDocument()},
                             {"mesh", zrsim::currentMesh()}};
  json calls = json::array();
  // Each logged host call is recorded with its texts, result and note, in the log's order.
  for (const auto& call : zrsim::documentCallLog())
    calls.push_back(
        {{"call", call.call}, {"texts", call.texts}, {"result", call.result}, {"note", call.note}});
  transcript["document_calls"] = calls;
}

}  // namespace zrhost
