// POIs and surface maps in the stand-in host.
//
// POI sets belong to the host, like VOI sets, and live in the host's container (kind "POI
// set"): field "names" (one text per POI), arrays "poi_0", "poi_1", ... of shape (n,),
// element type <i4, holding each POI's vertex indices as stored. An index outside the
// current mesh is noted when the set is loaded, and kept.
//
// Surface maps belong to a mesh (an SRF document) and live in the container too (kind
// "surface-map set"): field "names" (one text per map), array "maps" of shape (maps,
// vertices), <f4. A set loads onto a mesh only when its vertex count is the mesh's; the maps
// shown are those of the current mesh, so they follow zrSetCurrentSRF.
#pragma once

#include <string>
#include <vector>

#include "zrsim/host.h"

namespace zrsim {

struct POI {
  std::string name;
  std::vector<int> vertices;
};
struct POISet {
  std::vector<POI> pois;
};
ZRSIM_API bool writePOISet(const std::string& path, const POISet& set);
// Loads a POI set as zrLoadPOIs does; false (a setup error) when the file is refused.
ZRSIM_API bool loadPOIs(const std::string& path);
// A POI's vertices from a .npy of shape (n,), <i4; false (a setup error) when refused.
ZRSIM_API bool readPOIVertices(const std::string& npyPath, POI& poi);

struct SurfaceMap {
  std::string name;
  std::vector<float> values;  // one per vertex
};
struct SurfaceMapSet {
  std::vector<SurfaceMap> maps;
};
// Every map of a set has the same number of values; false (a setup error) otherwise.
ZRSIM_API bool writeSurfaceMapSet(const std::string& path, const SurfaceMapSet& set);
// Maps from a .npy of shape (maps, vertices), <f4, named in order by `names` (one per map).
ZRSIM_API bool readSurfaceMaps(const std::string& npyPath, const std::vector<std::string>& names,
                               SurfaceMapSet& set);
// Loads a set onto the SRF document at workspace index `document` (-1: the current mesh) as
// zrLoadSMPsToCurrentSRF does; false (a setup error) when it is refused.
ZRSIM_API bool loadSurfaceMaps(const std::string& path, int document = -1);

}  // namespace zrsim
