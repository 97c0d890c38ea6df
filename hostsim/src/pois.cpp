// The host's POI set: loaded from a container of kind "POI set", read POI by POI.
#include <cstring>

#include "handlers.h"
#include "named_arrays.h"
#include "zr/host_records.h"
#include "zrfiles/container.h"
#include "zrsim/surfaces.h"

namespace {
using zrsim::detail::documentCall;
using zrsim::detail::HostBlock;
using zrsim::detail::HostPOISet;
using zrsim::detail::state;

// The same kind is required when loading and written when saving.
constexpr const char* kKind = "POI set";

// readNamedArrays and arrayName both use this layout, so loading and writing agree on how the
// arrays are named. The name bound comes from POI_Header::Name.
constexpr zrsim::detail::NamedArrays kLayout{"POI", "poi_", sizeof(POI_Header::Name), 0};

// Vertex indices outside the current mesh, one phrase per POI holding any; empty when all
// lie inside or there is no mesh to hold them against.
std::string outsideMesh(const HostPOISet& set) {
  // Without a current mesh no index can be checked, so nothing is reported.
  const auto* mesh = zrsim::detail::currentMeshDocument();
  if (mesh == nullptr) return "";
  // The vertex count is a third of the mesh's vertex entries. For example, 300 entries give 100
  // vertices, so indices 0 to 99 are inside.
  const long long count = static_cast<long long>(mesh->vertices.size() / 3);
  std::string note;
  for (const auto& poi : set.pois) {
    std::size_t outside = 0;
    long long first = 0;
    for (std::size_t i = 0; i < poi.vertices.size; ++i) {
      const long long vertex = poi.vertices.data[i];
      if (vertex >= 0 && vertex < count) continue;
      // Keeps the first offending index in POI order. For example, the indices {5, 100, -1}
      // against 100 vertices count 2 outside, the first 100.
      if (outside++ == 0) first = vertex;
    }
    if (outside == 0) continue;
    // The phrases of successive POIs are joined with "; ".
    note += (note.empty() ? "" : "; ") + std::string("POI \"") + poi.name +
            "\": " + std::to_string(outside) + " vertex indices outside the current mesh of " +
            std::to_string(count) + " vertices (the first " + std::to_string(first) + ")";
  }
  return note;
}

// Reads the file into a new set; a refused file leaves the host's set as it was. `note`
// says what the host noticed in a set it took.
bool load(const std::string& path, std::string& error, std::string& note) {
  const std::string fileName = zrsim::detail::hostPath(path);
  // The name must fit the record's field with its terminator. Because it is checked here,
  // zrGetPOIs can ignore set_text's result.
  if (fileName.size() >= sizeof(POIs_Header::POIFileName)) {
    error = "the file name does not fit the host's POI record";
    return false;
  }
  zrfiles::Container container;
  if (!zrfiles::readContainer(fileName, container, error)) return false;
  const auto& fields = container.fields;
  // The file must have the expected kind and a "names" field that is a JSON array.
  if (container.kind != kKind || !fields.contains("names") || !fields["names"].is_array()) {
    error = fileName + ": not a POI set (kind \"" + kKind + "\" with a field \"names\")";
    return false;
  }
  // The set is built apart from the host's state and installed only once every check has passed.
  auto set = std::make_unique<HostPOISet>();
  set->fileName = fileName;
  const auto add = [&](std::string name, HostBlock<std::int32_t> vertices) {
    set->pois.push_back({std::move(name), std::move(vertices)});
  };
  // readNamedArrays calls add once for each POI it reads.
  if (!zrsim::detail::readNamedArrays(container, fileName, kLayout, add, error)) return false;
  // Indices are checked against the mesh current at load time only.
  note = outsideMesh(*set);
  state().poiSet = std::move(set);
  return true;
}
}  // namespace

ZRSIM_HANDLER(zrLoadPOIs, int, (const char* path)) {
  // A null path is recorded and loaded as the empty name.
  const std::string name = path != nullptr ? path : "";
  std::string error, note;
  const bool loaded = load(name, error, note);
  // On success the note is recorded, on failure the error.
  documentCall("zrLoadPOIs", {name}, loaded ? 1 : 0, loaded ? note : error);
  return loaded ? 1 : 0;
}

ZRSIM_HANDLER(zrGetPOIs, int, (POIs_Header * header)) {
  const HostPOISet* set = state().poiSet.get();
  // The header is cleared before the checks, so a refused call still leaves it all zeros.
  if (header != nullptr) std::memset(header, 0, sizeof *header);
  if (set == nullptr || header == nullptr) {
    // With a set present, the only refusal left is a null header.
    documentCall("zrGetPOIs", {}, 0, set ? "no record passed" : "no POIs loaded");
    return 0;
  }
  header->NrOfPOIs = static_cast<std::int32_t>(set->pois.size());
  (void)zr::set_text(header->POIFileName, set->fileName);  // checked when loaded
  // An empty set returns 0 with the header filled and no call recorded.
  return set->pois.empty() ? 0 : 1;
}

ZRSIM_HANDLER(zrGetPOI, int*, (int index, POI_Header* header)) {
  const HostPOISet* set = state().poiSet.get();
  if (header != nullptr) std::memset(header, 0, sizeof *header);
  // Without a set the count is 0, so every index is refused.
  const int count = set ? static_cast<int>(set->pois.size()) : 0;
  if (header == nullptr || index < 0 || index >= count) {
    documentCall("zrGetPOI", {std::to_string(index)}, 0,
                 header == nullptr ? "no record passed"
                 : set ? "no POI " + std::to_string(index) + " among " + std::to_string(count)
                       : "no POIs loaded");
    return nullptr;
  }
  const auto& poi = set->pois[index];
  header->NrOfVertices = static_cast<std::int32_t>(poi.vertices.size);
  (void)zr::set_text(header->Name, poi.name);  // checked when loaded
  // The pointer refers to the block owned by the host's set. It stays valid until a later
  // successful load replaces the set or a reset clears it.
  return poi.vertices.data.get();
}

namespace zrsim {

// POI i is named at index i of "names" and its vertices are stored under arrayName(kLayout, i), as
// 32-bit integers.
bool writePOISet(const std::string& path, const POISet& set) {
  zrfiles::Container container;
  container.kind = kKind;
  container.fields["names"] = nlohmann::json::array();
  for (std::size_t i = 0; i < set.pois.size(); ++i) {
    const auto& poi = set.pois[i];
    container.fields["names"].push_back(poi.name);
    const std::vector<std::int32_t> vertices(poi.vertices.begin(), poi.vertices.end());
    container.arrays[zrsim::detail::arrayName(kLayout, i)] = zrfiles::makeArray(
        zrfiles::DType::Int32, {static_cast<std::int64_t>(vertices.size())}, vertices);
  }
  std::string error;
  if (zrfiles::writeContainer(detail::hostPath(path), container, error)) return true;
  detail::setupError("POI set: " + error);
  return false;
}

// Unlike zrLoadPOIs, this records no document call and discards the note; a failure becomes a
// setup error.
bool loadPOIs(const std::string& path) {
  std::string error, note;
  if (load(path, error, note)) return true;
  detail::setupError("POIs: " + error);
  return false;
}

bool readPOIVertices(const std::string& npyPath, POI& poi) {
  zrfiles::Array array;
  if (!detail::readArray(npyPath, array, zrfiles::DType::Int32, 1, "POI")) return false;
  poi.vertices.resize(array.count());
  // An empty array leaves the vertices empty and skips the copy.
  if (!array.bytes.empty())
    std::memcpy(poi.vertices.data(), array.bytes.data(), array.bytes.size());
  return true;
}

}  // namespace zrsim
