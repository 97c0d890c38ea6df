// The maps of the current FMR document: created, handed out per slice, set, deleted, saved to
// and loaded from MAP files.
#include <cstring>

#include "handlers.h"
#include "series_state.h"
#include "zr/host_records.h"
#include "zrfiles/map.h"

namespace zrsim::detail {
namespace {
// Reason text passed to documentCall when currentFmr() returns null; the create, get, delete, save
// and load handlers share it.
constexpr const char* kNoFMR = "no current FMR";

// The size check comes first so the start offset handed to compare cannot wrap below zero; "a.npy"
// ends with ".npy", "npy" does not.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Slices are concatenated in order, each adding dimX*dimY floats, so a 4 x 3 x 2 map gives 24
// values with slice 1 starting at index 12; setting28 and displaySetting are not copied into the
// record.
zrfiles::MapRecord recordOf(const FmrMapData& map) {
  zrfiles::MapRecord record;
  record.type = map.type;
  record.dimX = map.dims[0];
  record.dimY = map.dims[1];
  record.slices = map.dims[2];
  record.clusterSize = map.clusterSize;
  record.threshold = map.threshold;
  record.maximum = map.maximum;
  record.name = map.name;
  // The product is taken in size_t so two large int dimensions do not overflow int.
  const std::size_t plane = static_cast<std::size_t>(map.dims[0]) * map.dims[1];
  for (const auto& slice : map.slices)
    record.values.insert(record.values.end(), slice.data.get(), slice.data.get() + plane);
  return record;
}

// Only the three voxel counts are compared; volumes and the map's type, threshold or name play no
// part.
bool fitsFmr(const zrfiles::MapRecord& map, const zrfiles::SliceSeries& shape) {
  return map.dimX == shape.dimX && map.dimY == shape.dimY && map.slices == shape.slices;
}
}  // namespace

// Each slice gets its own zero-filled block, and pointers.data[z] points at slice z; that pointer
// array is what zrGetMAPOfCurrentFMR hands out as float**.
std::unique_ptr<FmrMapData> makeFmrMap(const zrfiles::MapRecord& record) {
  auto map = std::make_unique<FmrMapData>();
  map->type = record.type;
  map->threshold = record.threshold;
  map->maximum = record.maximum;
  map->clusterSize = record.clusterSize;
  map->dims[0] = record.dimX;
  map->dims[1] = record.dimY;
  map->dims[2] = record.slices;
  map->name = record.name;
  const std::size_t plane = static_cast<std::size_t>(record.dimX) * record.dimY;
  map->pointers = HostBlock<float*>::zeros(record.slices);
  for (int z = 0; z < record.slices; ++z) {
    map->slices.push_back(HostBlock<float>::zeros(plane));
    // A slice is copied only when values hold all of it, else it stays zero: with 12-voxel slices
    // and 18 values, slice 0 is copied and slice 1 stays zero. An empty record, as
    // zrCreateMAPForCurrentFMR passes, gives an all-zero map, and plane 0 skips the copy. The
    // length plane * 4 is the slice's size in bytes.
    if (record.values.size() >= (z + 1) * plane && plane != 0)
      std::memcpy(map->slices[z].data.get(), record.values.data() + z * plane, plane * 4);
    map->pointers.data[z] = map->slices[z].data.get();
  }
  return map;
}

// A path ending in .npy is read as one float32 array of shape (slices, y, x) that becomes a single
// record with only its shape and values set; any other path goes to readMaps. On failure error
// holds the reason.
bool readMapFile(const std::string& path, std::vector<zrfiles::MapRecord>& maps,
                 std::string& error) {
  if (!endsWith(path, ".npy")) return zrfiles::readMaps(path, maps, error);
  zrfiles::Array array;
  if (!zrfiles::readNpy(path, array, error)) return false;
  if (array.dtype != zrfiles::DType::Float32 || array.shape.size() != 3) {
    error = path + " must hold an array of shape (slices, y, x), <f4";
    return false;
  }
  // Every axis is capped at 0xffff, so the int casts below cannot overflow.
  for (auto size : array.shape)
    if (size > 0xffff) {
      error = path + " has an axis longer than a map's 16-bit dimensions";
      return false;
    }
  zrfiles::MapRecord map;
  map.slices = static_cast<int>(array.shape[0]);
  map.dimY = static_cast<int>(array.shape[1]);
  map.dimX = static_cast<int>(array.shape[2]);
  map.values.resize(array.count());
  if (!array.bytes.empty()) std::memcpy(map.values.data(), array.bytes.data(), array.bytes.size());
  // assign drops any records already in maps, leaving just this one.
  maps.assign(1, std::move(map));
  return true;
}

}  // namespace zrsim::detail

using namespace zrsim::detail;

namespace {
// The last map added is the current one; null when there is no FMR or it has no maps.
FmrMapData* currentMap(SeriesData* data) {
  return data == nullptr || data->maps.empty() ? nullptr : data->maps.back().get();
}

// Adds the file's first map to the series when it fits; the reason otherwise.
std::optional<std::string> loadMap(SeriesData& data, const std::string& path) {
  std::vector<zrfiles::MapRecord> maps;
  std::string error;
  // Only the file's first record is used; any further records are ignored.
  if (!readMapFile(path, maps, error)) return error;
  if (!fitsFmr(maps.front(), data.shape))
    return "the map's " + std::to_string(maps.front().dimX) + " x " +
           std::to_string(maps.front().dimY) + " x " + std::to_string(maps.front().slices) +
           " voxels differ from the FMR's";
  // Appended last, the loaded map becomes the current map.
  data.maps.push_back(makeFmrMap(maps.front()));
  return std::nullopt;
}
}  // namespace

ZRSIM_HANDLER(zrCreateMAPForCurrentFMR, int, ()) {
  SeriesData* data = currentFmr();
  if (data == nullptr) {
    documentCall("zrCreateMAPForCurrentFMR", {}, 0, kNoFMR);
    return 0;
  }
  // The record carries only the FMR's grid, so the new map is zero-filled with MapRecord's default
  // type, threshold and name, and becomes the current map.
  zrfiles::MapRecord empty;
  empty.dimX = data->shape.dimX;
  empty.dimY = data->shape.dimY;
  empty.slices = data->shape.slices;
  data->maps.push_back(makeFmrMap(empty));
  documentCall("zrCreateMAPForCurrentFMR", {}, 1);
  return 1;
}

ZRSIM_HANDLER(zrGetMAPOfCurrentFMR, float**, (MAP_Header * header)) {
  SeriesData* data = currentFmr();
  FmrMapData* map = currentMap(data);
  if (map == nullptr || header == nullptr) {
    documentCall("zrGetMAPOfCurrentFMR", {}, 0,
                 data == nullptr  ? kNoFMR
                 : map == nullptr ? "the FMR has no map"
                                  : "no record passed");
    return nullptr;
  }
  // Zeroing first leaves every header field not set below at zero.
  std::memset(header, 0, sizeof *header);
  header->DimX = map->dims[0];
  header->DimY = map->dims[1];
  header->DimZ = map->dims[2];
  header->MapType = map->type;
  header->Threshold = map->threshold;
  header->Maximum = map->maximum;
  header->ClusterSize = map->clusterSize;
  header->Setting28 = map->setting28;
  header->DisplaySetting = map->displaySetting;
  // The caller gets the current map's own slice pointers, so what it writes through them lands in
  // the map that later saves and fmrMaps read.
  return map->pointers.data.get();
}

ZRSIM_HANDLER(zrSetMAPParametersOfCurrentFMR, int, (MAP_Header * header)) {
  FmrMapData* map = currentMap(currentFmr());
  if (map == nullptr || header == nullptr) {
    documentCall("zrSetMAPParametersOfCurrentFMR", {}, 0, map ? "no record passed" : "no map");
    return 0;
  }
  // Dimensions and cluster size are not taken from the header, so a map cannot be resized or
  // reclustered this way.
  map->type = header->MapType;
  map->threshold = header->Threshold;
  map->maximum = header->Maximum;
  map->setting28 = header->Setting28;
  map->displaySetting = header->DisplaySetting;
  documentCall("zrSetMAPParametersOfCurrentFMR", {}, 1);
  return 1;
}

ZRSIM_HANDLER(zrDeleteMAPsOfCurrentFMR, int, ()) {
  SeriesData* data = currentFmr();
  if (data == nullptr) {
    documentCall("zrDeleteMAPsOfCurrentFMR", {}, 0, kNoFMR);
    return 0;
  }
  // Every map and its slice blocks are destroyed, so slice pointers handed out earlier by
  // zrGetMAPOfCurrentFMR no longer point at map data.
  data->maps.clear();
  documentCall("zrDeleteMAPsOfCurrentFMR", {}, 1);
  return 1;
}

ZRSIM_HANDLER(zrSaveMAPsOfCurrentFMR, int, (const char* path)) {
  // A null path becomes empty text so refuse can still log it, and is then refused as "no file
  // name".
  const std::string text = path ? path : "";
  SeriesData* data = currentFmr();
  auto refuse = [&](const std::string& why) {
    documentCall("zrSaveMAPsOfCurrentFMR", {text}, 0, why);
    return 0;
  };
  if (data == nullptr) return refuse(kNoFMR);
  if (data->maps.empty()) return refuse("the FMR has no map");
  if (text.empty()) return refuse("no file name");
  std::vector<std::uint8_t> bytes;
  std::string error;
  // With saveEveryFmrMap set, all maps are written; otherwise only the last, current one. With
  // three maps, first is 0 and three are written, or 2 and one is written.
  const std::size_t first = state().saveEveryFmrMap ? 0 : data->maps.size() - 1;
  for (std::size_t m = first; m < data->maps.size(); ++m)
    if (!zrfiles::encodeMap(recordOf(*data->maps[m]), bytes, error)) return refuse(error);
  // The file is written in one step only after every chosen map has encoded.
  if (!zrfiles::writeFileAtomically(hostPath(text), bytes, error)) return refuse(error);
  documentCall("zrSaveMAPsOfCurrentFMR", {text}, 1,
               std::to_string(data->maps.size() - first) + " map(s) written");
  return 1;
}

ZRSIM_HANDLER(zrLoadMAPsToCurrentFMR, int, (const char* path)) {
  const std::string text = path ? path : "";
  SeriesData* data = currentFmr();
  std::optional<std::string> why =
      data == nullptr ? std::optional<std::string>(kNoFMR) : loadMap(*data, hostPath(text));
  documentCall("zrLoadMAPsToCurrentFMR", {text}, why ? 0 : 1, why.value_or(""));
  return why ? 0 : 1;
}

namespace zrsim {

// Maps are encoded in the given order into one file, their values passed as given without padding
// to their dimensions; each failure is reported through setupError with the "MAP file:" prefix.
bool writeMapFile(const std::string& path, const std::vector<FmrMap>& maps) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  for (const auto& map : maps) {
    zrfiles::MapRecord record;
    record.type = map.type;
    record.threshold = map.threshold;
    record.maximum = map.maximum;
    record.clusterSize = map.clusterSize;
    record.slices = map.slices;
    record.dimY = map.dimY;
    record.dimX = map.dimX;
    record.name = map.name;
    record.values = map.values;
    if (!zrfiles::encodeMap(record, bytes, error)) {
      setupError("MAP file: " + error);
      return false;
    }
  }
  if (!zrfiles::writeFileAtomically(hostPath(path), bytes, error)) {
    setupError("MAP file: " + error);
    return false;
  }
  return true;
}

bool readMapValues(const std::string& npyPath, FmrMap& map) {
  std::vector<zrfiles::MapRecord> maps;
  std::string error;
  // Only .npy names are accepted here; when the name test fails, error is still empty, so the
  // message names the path instead.
  if (!endsWith(npyPath, ".npy") || !readMapFile(hostPath(npyPath), maps, error)) {
    setupError("map: " + (error.empty() ? npyPath + " is no .npy" : error));
    return false;
  }
  // Only shape and values are taken; the map's type, threshold, cluster size and name keep
  // whatever they held.
  map.slices = maps[0].slices;
  map.dimY = maps[0].dimY;
  map.dimX = maps[0].dimX;
  map.values = std::move(maps[0].values);
  return true;
}

// document is an index into the workspace and must name an FMR; loadMap's reason is reported with
// the path in front.
bool loadFmrMap(int document, const std::string& path) {
  auto& documents = state().documents;
  if (document < 0 || document >= static_cast<int>(documents.size()) ||
      documents[document]->type != "FMR") {
    setupError("no FMR document " + std::to_string(document) + " to load a map onto");
    return false;
  }
  if (auto why = loadMap(seriesOf(*documents[document]), hostPath(path))) {
    setupError("map " + path + ": " + *why);
    return false;
  }
  return true;
}

// A bad index or a non-FMR document gives the same empty list as an FMR without maps; otherwise
// one FmrMap per map, in the order they were added.
std::vector<FmrMap> fmrMaps(int document) {
  std::vector<FmrMap> result;
  auto& documents = state().documents;
  if (document < 0 || document >= static_cast<int>(documents.size()) ||
      documents[document]->type != "FMR")
    return result;
  for (const auto& map : seriesOf(*documents[document]).maps) {
    const zrfiles::MapRecord record = recordOf(*map);
    result.push_back({record.type, record.threshold, record.maximum, record.clusterSize,
                      record.slices, record.dimY, record.dimX, record.name, record.values,
                      map->displaySetting});
  }
  return result;
}

// Sets whether zrSaveMAPsOfCurrentFMR writes every map of the FMR or only the current one.
void setSaveEveryFmrMap(bool every) {
  state().saveEveryFmrMap = every;
}

}  // namespace zrsim
