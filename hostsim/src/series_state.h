// The stand-in's slice series (FMR and DMR documents), their maps and the AR maps of a VMR.
#pragma once

#include <optional>

#include "state.h"
#include "zrfiles/map.h"
#include "zrfiles/npy.h"
#include "zrfiles/series.h"
#include "zrsim/series.h"

namespace zrsim::detail {

// One map of an FMR document: a host block per slice and the host's array of their pointers.
struct FmrMapData {
  int type = 1;
  float threshold = 0, maximum = 0;
  int clusterSize = 0;
  std::int32_t setting28 = 0, displaySetting = 0;
  int dims[3] = {0, 0, 0};  // x, y, slices
  std::string name;
  std::vector<HostBlock<float>> slices;
  HostBlock<float*> pointers;
};

struct SeriesData {
  zrfiles::SliceSeries shape;  // kind, header, dimensions, data type; its value vectors unused
  std::int32_t storageCode = 1;
  std::vector<HostBlock<float>> floats;  // per volume
  std::vector<HostBlock<short>> words;
  HostBlock<float*> floatPointers;
  HostBlock<short*> wordPointers;
  std::vector<std::unique_ptr<FmrMapData>> maps;  // in creation order; the last is current
};

struct ARMapSet {
  std::string name;
  int box[6] = {0, 0, 0, 0, 0, 0};
  int resolution = 1;
  int dims[3] = {0, 0, 0};
  std::vector<HostBlock<float>> maps;
  std::vector<HostBlock<char>> names;  // ZR_MAX_TEXT bytes each
};

// The current FMR document's series (a document added by type alone gets its one zero voxel
// here); null when the current document is no FMR.
SeriesData* currentFmr();
// The series of a document of type "FMR" or "DMR", made on first use.
SeriesData& seriesOf(Document& document);

std::unique_ptr<FmrMapData> makeFmrMap(const zrfiles::MapRecord& record);
// The maps of a MAP file or a .npy of shape (slices, y, x) <f4; false with `error` set.
bool readMapFile(const std::string& path, std::vector<zrfiles::MapRecord>& maps,
                 std::string& error);

// Exports of series data; nothing when `what` names no series export.
std::optional<bool> exportSeriesNpy(const std::string& what, const std::string& path);

}  // namespace zrsim::detail
