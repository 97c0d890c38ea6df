/*
 * Turns one host map into a row of doubles for the similarity core, in three ways. SelectedVoxels
 * keeps the indices of nonzero selection entries, AllVertices copies the first nVertices values,
 * and POIVertices gathers listed vertices checked against the mesh once at construction. Each read
 * refuses a map number outside 0..nMaps-1 and an empty MapData or null map data. The host MapData
 * functions fetch the map's values anew on every call.
 */
#include "MDSSMapSource.h"

#include <utility>

#include "zr/host_api.h"
#include "zr/host_records.h"

namespace mdss {
namespace {

// out must have room for at.size() values, and the map number is checked before the data function
// is called.
bool gather(const MapData& data, int nMaps, int map, const std::vector<std::size_t>& at,
            double* out) {
  if (map < 0 || map >= nMaps) return false;
  const float* values = data ? data(map) : nullptr;
  if (!values) return false;
  for (std::size_t k = 0; k < at.size(); ++k) out[k] = values[at[k]];
  return true;
}

}  // namespace

SelectedVoxels::SelectedVoxels(int nMaps, const std::vector<int>& selection, MapData data)
    : nMaps_(nMaps), data_(std::move(data)) {
  for (std::size_t v = 0; v < selection.size(); ++v)
    if (selection[v] != 0) voxels_.push_back(v);
}

bool SelectedVoxels::read(int map, double* out) const {
  return gather(data_, nMaps_, map, voxels_, out);
}

AllVertices::AllVertices(int nMaps, std::size_t nVertices, MapData data)
    : nMaps_(nMaps), nVertices_(nVertices), data_(std::move(data)) {}

bool AllVertices::read(int map, double* out) const {
  if (map < 0 || map >= nMaps_) return false;
  const float* values = data_ ? data_(map) : nullptr;
  if (!values) return false;
  for (std::size_t k = 0; k < nVertices_; ++k) out[k] = values[k];
  return true;
}

POIVertices::POIVertices(int nMaps, std::size_t nMeshVertices, const std::vector<int>& vertices,
                         MapData data)
    : nMaps_(nMaps), data_(std::move(data)) {
  vertices_.reserve(vertices.size());
  for (int v : vertices) {
    // One vertex outside the mesh makes every read fail, though the whole list is still kept.
    if (v < 0 || static_cast<std::size_t>(v) >= nMeshVertices) inMesh_ = false;
    vertices_.push_back(static_cast<std::size_t>(v));
  }
}

bool POIVertices::read(int map, double* out) const {
  return inMesh_ && gather(data_, nMaps_, map, vertices_, out);
}

MapData hostVolumeMaps() {
  return [](int map) -> const float* {
    // The host fills the header, which is then dropped; only the value pointer is returned.
    NR_VMP_Header header{};
    return zrGetNRVMPOfCurrentVMR(map, &header);
  };
}

MapData hostSurfaceMaps() {
  return [](int map) -> const float* {
    SMP_Header header{};
    return zrGetSMPOfCurrentSRF(map, &header);
  };
}

}  // namespace mdss
