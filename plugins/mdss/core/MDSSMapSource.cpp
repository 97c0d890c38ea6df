#include "MDSSMapSource.h"

#include <utility>

namespace mdss {
namespace {

// The map's data when map and range are valid, else null.
const float* mapData(const MapData& data, int nMaps, int map, std::size_t size, std::size_t first,
                     std::size_t count) {
  if (map < 0 || map >= nMaps || first > size || count > size - first || !data) return nullptr;
  return data(map);
}

bool gather(const MapData& data, int nMaps, int map, const std::vector<std::size_t>& at,
            std::size_t first, std::size_t count, double* out) {
  const float* values = mapData(data, nMaps, map, at.size(), first, count);
  if (!values) return false;
  // The map's data comes from main memory a piece at a time and the loads wait on it: the
  // voxels well ahead are asked for early. A local pointer to the indices, as a store to out
  // could otherwise change the vector's own pointer for all the compiler knows.
  const std::size_t* index = at.data() + first;
  constexpr std::size_t kAhead = 128;
  std::size_t k = 0;
  for (; k + kAhead < count; ++k) {
    __builtin_prefetch(values + index[k + kAhead]);
    out[k] = values[index[k]];
  }
  for (; k < count; ++k) out[k] = values[index[k]];
  return true;
}

}  // namespace

SelectedVoxels::SelectedVoxels(int nMaps, const std::vector<int>& selection, MapData data)
    : nMaps_(nMaps), data_(std::move(data)) {
  for (std::size_t v = 0; v < selection.size(); ++v)
    if (selection[v] != 0) voxels_.push_back(v);
}

bool SelectedVoxels::readRange(int map, std::size_t first, std::size_t count, double* out) const {
  return gather(data_, nMaps_, map, voxels_, first, count, out);
}

AllVertices::AllVertices(int nMaps, std::size_t nVertices, MapData data)
    : nMaps_(nMaps), nVertices_(nVertices), data_(std::move(data)) {}

bool AllVertices::readRange(int map, std::size_t first, std::size_t count, double* out) const {
  const float* values = mapData(data_, nMaps_, map, nVertices_, first, count);
  if (!values) return false;
  for (std::size_t k = 0; k < count; ++k) out[k] = values[first + k];
  return true;
}

POIVertices::POIVertices(int nMaps, std::size_t nMeshVertices, const std::vector<int>& vertices,
                         MapData data)
    : nMaps_(nMaps), data_(std::move(data)) {
  vertices_.reserve(vertices.size());
  for (int v : vertices) {
    if (v < 0 || static_cast<std::size_t>(v) >= nMeshVertices) inMesh_ = false;
    vertices_.push_back(static_cast<std::size_t>(v));
  }
}

bool POIVertices::readRange(int map, std::size_t first, std::size_t count, double* out) const {
  return inMesh_ && gather(data_, nMaps_, map, vertices_, first, count, out);
}

}  // namespace mdss
