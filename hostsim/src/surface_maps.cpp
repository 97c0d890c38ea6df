// Surface maps of the current mesh: loaded from a container of kind "surface-map set" onto
// a mesh of the same vertex count, read map by map, deleted.
#include <cstring>

#include "handlers.h"
#include "state.h"
#include "zr/host_records.h"
#include "zrfiles/container.h"
#include "zrsim/surfaces.h"

namespace {
using zrsim::detail::Document;
using zrsim::detail::documentCall;
using zrsim::detail::HostBlock;
using zrsim::detail::HostSurfaceMaps;
using zrsim::detail::state;

// The kind that load requires and writeSurfaceMapSet writes, so a set written by
// writeSurfaceMapSet passes load's kind check.
constexpr const char* kKind = "surface-map set";
constexpr const char* kNoMesh = "no mesh loaded";

// Vertices are stored as flat x, y, z floats, so 9 floats give 3 vertices; a size that is not a
// multiple of 3 drops the remainder.
std::size_t vertexCount(const Document& mesh) {
  return mesh.vertices.size() / 3;
}

// Reads the file into a new set for `mesh`; a refused file leaves the mesh's maps as they
// were.
bool load(const std::string& path, Document* mesh, std::string& error) {
  // With loadSurfaceMaps, a null mesh reaches this point only for a negative document index with
  // no SRF loaded; a bad nonnegative index is refused before load is called.
  if (mesh == nullptr) {
    error = kNoMesh;
    return false;
  }
  const std::string fileName = zrsim::detail::hostPath(path);
  // The name must leave room for the NUL in the header's SMPFileName, because
  // zrGetSMPsOfCurrentSRF copies it there later without checking again.
  if (fileName.size() >= sizeof(SMPs_Header::SMPFileName)) {
    error = "the file name does not fit the host's surface-map record";
    return false;
  }
  zrfiles::Container container;
  if (!zrfiles::readContainer(fileName, container, error)) return false;
  const auto& fields = container.fields;
  const auto found = container.arrays.find("maps");
  // All checks run before anything is built, so a malformed file changes nothing. The row count
  // must equal the number of names: 3 names need a (3, V) float32 array.
  if (container.kind != kKind || !fields.contains("names") || !fields["names"].is_array() ||
      found == container.arrays.end() || found->second.dtype != zrfiles::DType::Float32 ||
      found->second.shape.size() != 2 ||
      found->second.shape[0] != static_cast<std::int64_t>(fields["names"].size())) {
    error = fileName + ": not a surface-map set (kind \"" + kKind +
            "\", a field \"names\" and an array \"maps\" of shape (names, vertices), <f4)";
    return false;
  }
  const auto& maps = found->second;
  const auto vertices = static_cast<std::size_t>(maps.shape[1]);
  // The columns must match this mesh exactly: a set made for a mesh of 1000 vertices is refused on
  // a mesh of 998.
  if (vertices != vertexCount(*mesh)) {
    error = fileName + ": maps of " + std::to_string(vertices) + " vertices do not fit a mesh of " +
            std::to_string(vertexCount(*mesh));
    return false;
  }
  // The set is built aside and moved onto the mesh only after every name passes, so a bad name at
  // map 2 leaves the mesh's old maps in place.
  auto set = std::make_unique<HostSurfaceMaps>();
  set->fileName = fileName;
  for (std::size_t m = 0; m < fields["names"].size(); ++m) {
    const auto& name = fields["names"][m];
    // The host hands the name out as a text: no NUL inside, within the host's text bound.
    if (!name.is_string() || name.get<std::string>().size() >= ZR_MAX_TEXT ||
        name.get<std::string>().find('\0') != std::string::npos) {
      error = fileName + ": map " + std::to_string(m) + " has no name the host can hold";
      return false;
    }
    const std::string& text = name.get_ref<const std::string&>();
    // The block is exactly length plus NUL: a 5-character name gets 6 bytes, so a plug-in reading
    // past the NUL leaves the block.
    auto nameBlock = HostBlock<char>::zeros(text.size() + 1);
    std::memcpy(nameBlock.data.get(), text.c_str(), text.size() + 1);
    auto values = HostBlock<float>::zeros(vertices);
    // Map m starts m * vertices floats into the row-major array: with 100 vertices, map 2 starts
    // at byte 800. With 0 vertices the block is still non-null, but nothing is copied.
    if (vertices > 0)
      std::memcpy(values.data.get(), maps.bytes.data() + m * vertices * sizeof(float),
                  vertices * sizeof(float));
    set->maps.push_back({std::move(nameBlock), std::move(values)});
  }
  // Replacing the unique_ptr frees the previous set, including the name and value blocks that
  // zrGetSMPOfCurrentSRF handed out for it.
  mesh->surfaceMaps = std::move(set);
  return true;
}

// A negative index means the current mesh. Otherwise the index counts in workspace order and must
// name an SRF document, else the result is null.
Document* meshDocument(int document) {
  if (document < 0) return zrsim::detail::currentMeshDocument();
  const auto& all = state().documents;
  if (document >= static_cast<int>(all.size()) || all[document]->type != "SRF") return nullptr;
  return all[document].get();
}

// Returns null both without a mesh and for a mesh without maps; callers that report these cases
// differently look up the mesh themselves.
const HostSurfaceMaps* currentMaps() {
  const Document* mesh = zrsim::detail::currentMeshDocument();
  return mesh != nullptr ? mesh->surfaceMaps.get() : nullptr;
}

// A static empty text used as MapName on a refused lookup, so a plug-in that reads the name after
// a failure still finds a valid text.
const char kEmptyName[] = "";
}  // namespace

// A null path becomes an empty name. Success, or the reason for refusal, goes into the
// document-call record under the name as passed.
ZRSIM_HANDLER(zrLoadSMPsToCurrentSRF, int, (const char* path)) {
  const std::string name = path != nullptr ? path : "";
  std::string error;
  const bool loaded = load(name, zrsim::detail::currentMeshDocument(), error);
  documentCall("zrLoadSMPsToCurrentSRF", {name}, loaded ? 1 : 0, error);
  return loaded ? 1 : 0;
}

// Deleting from a mesh that has no maps still succeeds and records 1.
ZRSIM_HANDLER(zrDeleteSMPsOfCurrentSRF, int, ()) {
  Document* mesh = zrsim::detail::currentMeshDocument();
  if (mesh == nullptr) {
    documentCall("zrDeleteSMPsOfCurrentSRF", {}, 0, kNoMesh);
    return 0;
  }
  mesh->surfaceMaps.reset();
  documentCall("zrDeleteSMPsOfCurrentSRF", {}, 1);
  return 1;
}

// The header is zeroed before any check, so every refused call with a record leaves zero counts
// and an empty file name.
ZRSIM_HANDLER(zrGetSMPsOfCurrentSRF, int, (SMPs_Header * header)) {
  const Document* mesh = zrsim::detail::currentMeshDocument();
  const HostSurfaceMaps* set = currentMaps();
  if (header != nullptr) std::memset(header, 0, sizeof *header);
  // The reason is chosen in this order: no record passed, then no maps on an existing mesh, then
  // no mesh at all.
  if (set == nullptr || header == nullptr) {
    documentCall("zrGetSMPsOfCurrentSRF", {}, 0,
                 header == nullptr ? "no record passed"
                 : mesh            ? "no surface maps on the current mesh"
                                   : kNoMesh);
    return 0;
  }
  header->NrOfMaps = static_cast<std::int32_t>(set->maps.size());
  // mesh is non-null here, because currentMaps returned a set only when a mesh exists.
  header->NrOfVertices = static_cast<std::int32_t>(vertexCount(*mesh));
  (void)zr::set_text(header->SMPFileName, set->fileName);  // checked when loaded
  // A loaded set with zero maps still fills the header, but returns 0.
  return set->maps.empty() ? 0 : 1;
}

// Returns the map's host-owned values and points MapName into the set's name block. Both stay
// valid until the set is replaced or deleted.
ZRSIM_HANDLER(zrGetSMPOfCurrentSRF, float*, (int index, SMP_Header* header)) {
  const HostSurfaceMaps* set = currentMaps();
  if (header != nullptr) std::memset(header, 0, sizeof *header);
  const int count = set ? static_cast<int>(set->maps.size()) : 0;
  // Without maps, count is 0, so every index is refused; negative indices are refused too.
  if (header == nullptr || index < 0 || index >= count) {
    if (header != nullptr) header->MapName = const_cast<char*>(kEmptyName);
    documentCall("zrGetSMPOfCurrentSRF", {std::to_string(index)}, 0,
                 header == nullptr ? "no record passed"
                 : set
                     ? "no surface map " + std::to_string(index) + " among " + std::to_string(count)
                     : "no surface maps on the current mesh");
    return nullptr;
  }
  const auto& map = set->maps[index];
  header->MapName = map.name.data.get();
  return map.values.data.get();
}

// Returns nullopt when what names none of these exports, so the caller can try its other exports.
// Otherwise it returns the write's result, or false after a setup error.
std::optional<bool> zrsim::detail::exportSurfaceData(const std::string& what,
                                                     const std::string& path) {
  const auto refuse = [&](const char* why) {
    setupError("export " + what + ": " + why);
    return false;
  };
  // A POI is written as a 1-D int32 array of its stored vertex indices. The POI prefix is tried
  // before the surface-map names.
  if (auto poi = indexAfter(what, "poi:")) {
    const auto* set = state().poiSet.get();
    if (set == nullptr || *poi < 0 || *poi >= static_cast<int>(set->pois.size()))
      return refuse("no such POI loaded");
    const auto& vertices = set->pois[*poi].vertices;
    const std::vector<std::int32_t> values(vertices.data.get(),
                                           vertices.data.get() + vertices.size);
    return writeArray(path, zrfiles::makeArray(zrfiles::DType::Int32,
                                               {static_cast<std::int64_t>(values.size())}, values));
  }
  const auto map = indexAfter(what, "smp:");
  if (!map && what != "smps") return std::nullopt;
  const HostSurfaceMaps* set = currentMaps();
  if (set == nullptr) return refuse("no surface maps on the current mesh");
  if (map && (*map < 0 || *map >= static_cast<int>(set->maps.size())))
    return refuse("no such surface map on the current mesh");
  // The mesh is non-null, because a set came back from currentMaps.
  const std::size_t vertices = vertexCount(*currentMeshDocument());
  std::vector<float> values;
  for (std::size_t m = 0; m < set->maps.size(); ++m)
    if (!map || static_cast<int>(m) == *map)
      values.insert(values.end(), set->maps[m].values.data.get(),
                    set->maps[m].values.data.get() + vertices);
  // "smp:i" gives shape (vertices); "smps" gives (maps, vertices), with map 0 first: 3 maps over
  // 500 vertices are (3, 500).
  std::vector<std::int64_t> shape{static_cast<std::int64_t>(vertices)};
  if (!map) shape.insert(shape.begin(), static_cast<std::int64_t>(set->maps.size()));
  return writeArray(path, zrfiles::makeArray(zrfiles::DType::Float32, shape, values));
}

namespace zrsim {

// The vertex count is taken from the first map, and every other map must match it. An empty set
// writes no names and a (0, 0) array.
bool writeSurfaceMapSet(const std::string& path, const SurfaceMapSet& set) {
  const std::size_t vertices = set.maps.empty() ? 0 : set.maps[0].values.size();
  zrfiles::Container container;
  container.kind = kKind;
  container.fields["names"] = nlohmann::json::array();
  std::vector<float> values;
  for (const auto& map : set.maps) {
    // A mismatch stops before anything is written, so no partial file is left.
    if (map.values.size() != vertices) {
      detail::setupError("surface-map set: map \"" + map.name + "\" has " +
                         std::to_string(map.values.size()) + " values, the first map " +
                         std::to_string(vertices));
      return false;
    }
    container.fields["names"].push_back(map.name);
    values.insert(values.end(), map.values.begin(), map.values.end());
  }
  container.arrays["maps"] = zrfiles::makeArray(
      zrfiles::DType::Float32,
      {static_cast<std::int64_t>(set.maps.size()), static_cast<std::int64_t>(vertices)}, values);
  std::string error;
  if (zrfiles::writeContainer(detail::hostPath(path), container, error)) return true;
  detail::setupError("surface-map set: " + error);
  return false;
}

// readArray already requires a 2-D float32 array; each row then takes the name of the same index.
bool readSurfaceMaps(const std::string& npyPath, const std::vector<std::string>& names,
                     SurfaceMapSet& set) {
  zrfiles::Array array;
  if (!detail::readArray(npyPath, array, zrfiles::DType::Float32, 2, "surface maps")) return false;
  if (array.shape[0] != static_cast<std::int64_t>(names.size())) {
    detail::setupError("surface maps: " + npyPath + " holds " + std::to_string(array.shape[0]) +
                       " maps for " + std::to_string(names.size()) + " names");
    return false;
  }
  const auto vertices = static_cast<std::size_t>(array.shape[1]);
  // set is cleared only after every check passes, so a refused file leaves the caller's set as it
  // was.
  set.maps.clear();
  for (std::size_t m = 0; m < names.size(); ++m) {
    SurfaceMap map{names[m], std::vector<float>(vertices)};
    if (vertices > 0)
      std::memcpy(map.values.data(), array.bytes.data() + m * vertices * sizeof(float),
                  vertices * sizeof(float));
    set.maps.push_back(std::move(map));
  }
  return true;
}

// Every failure becomes a setup error. A nonnegative index that is not an SRF gets its own
// message, and load is not tried.
bool loadSurfaceMaps(const std::string& path, int document) {
  Document* mesh = meshDocument(document);
  std::string error = mesh == nullptr && document >= 0
                          ? "document " + std::to_string(document) + " is not a mesh"
                          : "";
  if (error.empty() && load(path, mesh, error)) return true;
  detail::setupError("surface maps: " + error);
  return false;
}

}  // namespace zrsim
