// Where the similarity core takes its maps from: every map's selected values, in selection
// order, one map at a time. The command layer hands in the host's overlaid maps; tests hand in
// maps of their own.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace mdss {

class MapSource {
 public:
  virtual ~MapSource() = default;
  virtual int mapCount() const = 0;
  // Number of selected values of every map (nsel).
  virtual std::size_t valueCount() const = 0;
  // Writes the selected values first .. first+count-1 of map m (0-based) to out[0 .. count-1];
  // false when the map cannot be had or the range lies outside the selection.
  virtual bool readRange(int map, std::size_t first, std::size_t count, double* out) const = 0;
  // All of map m's selected values.
  bool read(int map, double* out) const { return readRange(map, 0, valueCount(), out); }
};

// One map's whole data (every voxel of the grid or every vertex of the mesh), or null when the
// map cannot be had. The array belongs to whoever hands it out.
using MapData = std::function<const float*(int map)>;

// Volume maps over a grid: the voxels whose selection entry is nonzero, in voxel-index order.
class SelectedVoxels final : public MapSource {
 public:
  SelectedVoxels(int nMaps, const std::vector<int>& selection, MapData data);
  int mapCount() const override { return nMaps_; }
  std::size_t valueCount() const override { return voxels_.size(); }
  bool readRange(int map, std::size_t first, std::size_t count, double* out) const override;

 private:
  int nMaps_;
  std::vector<std::size_t> voxels_;
  MapData data_;
};

// Surface maps: every vertex of the mesh.
class AllVertices final : public MapSource {
 public:
  AllVertices(int nMaps, std::size_t nVertices, MapData data);
  int mapCount() const override { return nMaps_; }
  std::size_t valueCount() const override { return nVertices_; }
  bool readRange(int map, std::size_t first, std::size_t count, double* out) const override;

 private:
  int nMaps_;
  std::size_t nVertices_;
  MapData data_;
};

// Surface maps at the vertices of one patch of interest, in the patch's order. A patch naming
// a vertex outside the mesh makes every read fail: such an index would read past the map.
class POIVertices final : public MapSource {
 public:
  POIVertices(int nMaps, std::size_t nMeshVertices, const std::vector<int>& vertices, MapData data);
  int mapCount() const override { return nMaps_; }
  std::size_t valueCount() const override { return vertices_.size(); }
  bool readRange(int map, std::size_t first, std::size_t count, double* out) const override;

 private:
  int nMaps_;
  std::vector<std::size_t> vertices_;
  bool inMesh_ = true;
  MapData data_;
};

}  // namespace mdss
