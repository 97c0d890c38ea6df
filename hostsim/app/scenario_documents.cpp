#include "scenario_documents.h"

#include <set>

#include "scenario_series.h"
#include "zrsim/host.h"

namespace zrhost {
namespace {
using nlohmann::json;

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

template <typename T, std::size_t N>
bool triple(const json& document, const char* key, T (&out)[N],
            std::vector<std::string>& problems) {
  if (!document.contains(key)) return true;
  const json& value = document[key];
  if (!value.is_array() || value.size() != N) {
    problems.push_back(std::string("document \"") + key + "\" must be a list of " +
                       std::to_string(N) + " numbers");
    return false;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!value[i].is_number()) {
      problems.push_back(std::string("document \"") + key + "\" must hold numbers");
      return false;
    }
    out[i] = value[i].get<T>();
  }
  return true;
}

// Opens one document entry; -1 when it was refused (the reason is a problem or a setup error).
int openDocument(const json& entry, std::vector<std::string>& problems) {
  if (isSeriesDocument(entry)) return openSeriesDocument(entry, problems);
  if (!knownKeys(entry,
                 {"type", "name", "npy", "dims", "voxel_size", "cross", "vertices", "comment"},
                 "document", problems))
    return -1;
  const std::string type = entry.value("type", std::string());
  const std::string name = entry.value("name", std::string());
  const bool vmrOnly = entry.contains("npy") || entry.contains("dims") ||
                       entry.contains("voxel_size") || entry.contains("cross");
  if ((vmrOnly && type != "VMR") || (entry.contains("vertices") && type != "SRF")) {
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
    if (entry.contains("npy") && !zrsim::readVMRVoxels(entry["npy"].get<std::string>(), vmr))
      return -1;
    if (!triple(entry, "dims", vmr.dims, problems) ||
        !triple(entry, "voxel_size", vmr.voxelSize, problems) ||
        !triple(entry, "cross", vmr.cross, problems))
      return -1;
    return zrsim::addVMR(vmr);
  }
  if (type == "SRF") {
    zrsim::SRF srf;
    srf.name = name;
    if (entry.contains("vertices") &&
        !zrsim::readVertices(entry["vertices"].get<std::string>(), srf))
      return -1;
    return zrsim::addSRF(srf);
  }
  return zrsim::addDocument(type, name);
}

// A fixture file written before the run; a VOI set is the one kind so far.
void writeFile(const json& entry, std::vector<std::string>& problems) {
  if (isSeriesFile(entry)) return writeSeriesFile(entry, problems);
  if (!knownKeys(entry, {"path", "kind", "reference_space", "vois", "comment"}, "file", problems))
    return;
  if (!entry.contains("path") || entry.value("kind", std::string()) != "VOI set") {
    problems.push_back("file needs a \"path\" and the kind \"VOI set\"");
    return;
  }
  zrsim::VOISet set;
  set.referenceSpace = entry.value("reference_space", 3);
  for (const auto& voi : entry.value("vois", json::array())) {
    if (!knownKeys(voi, {"name", "voxels"}, "VOI", problems)) return;
    zrsim::VOI region{voi.value("name", std::string()), {}};
    for (const auto& voxel : voi.value("voxels", json::array())) {
      if (!voxel.is_array() || voxel.size() != 3) {
        problems.push_back("VOI \"" + region.name + "\": voxels must be [x, y, z] triplets");
        return;
      }
      for (const auto& coordinate : voxel) region.voxels.push_back(coordinate.get<int>());
    }
    set.vois.push_back(std::move(region));
  }
  zrsim::writeVOISet(entry["path"].get<std::string>(), set);
}
}  // namespace

void setupDocuments(const json& scenario, std::vector<std::string>& problems) {
  for (const auto& file : scenario.value("files", json::array())) writeFile(file, problems);
  for (const auto& document : scenario.value("documents", json::array()))
    openDocument(document, problems);
  if (scenario.contains("current")) zrsim::setCurrentDocument(scenario["current"].get<int>());
  if (scenario.contains("mesh")) zrsim::setCurrentMesh(scenario["mesh"].get<int>());
  if (scenario.contains("protocol")) zrsim::loadProtocol(scenario["protocol"].get<std::string>());
  if (scenario.contains("vois")) zrsim::loadVOIs(scenario["vois"].get<std::string>());
}

bool isDocumentStep(const json& step) {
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
    done = openDocument(step["open"], problems) >= 0;
  } else {
    const json& what = step["export"];
    record["export"] = what;
    if (knownKeys(what, {"what", "to"}, "export", problems) && what.contains("what") &&
        what.contains("to"))
      done = zrsim::exportNpy(what["what"].get<std::string>(), what["to"].get<std::string>());
    else
      problems.push_back("export needs \"what\" and \"to\"");
  }
  record["result"] = done;
  return record;
}

void recordDocuments(json& transcript) {
  json documents = json::array();
  const auto all = zrsim::documents();
  for (std::size_t i = 0; i < all.size(); ++i) {
    json entry = {{"index", i}, {"type", all[i].type}, {"name", all[i].name}};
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
  for (const auto& call : zrsim::documentCallLog())
    calls.push_back(
        {{"call", call.call}, {"texts", call.texts}, {"result", call.result}, {"note", call.note}});
  transcript["document_calls"] = calls;
}

}  // namespace zrhost
