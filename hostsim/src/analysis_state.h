// The stand-in's analysis data: the design matrix, a VMR's mask and a document's GLM with its
// contrasts, each in host blocks of exactly their documented size.
#pragma once

#include <optional>

#include "state.h"
#include "zrfiles/container.h"

namespace zrsim::detail {

struct HostDesignMatrix {
  std::string fileName;                      // the SDM it was loaded from
  std::vector<HostBlock<float>> predictors;  // one value per data point each
};

struct HostMask {
  std::int32_t box[6] = {0, 0, 0, 0, 0, 0};
  std::int32_t resolution = 1;
  int dims[3] = {0, 0, 0};
  HostBlock<std::uint8_t> bytes;  // as stored, x fastest
};

struct HostGLM {
  std::int32_t dataType = 2, serialOrder = 0, percent = 0, zTransformed = 0;
  std::int32_t dims[3] = {0, 0, 0};
  std::int32_t box[6] = {0, 0, 0, 0, 0, 0};
  std::int32_t resolution = 1;
  std::int32_t timePoints = 0, predictors = 0;
  std::string fileName;
  HostBlock<float> maps;  // 2P + 3 + p maps over the grid
  // Rows as separate blocks; a matrix without rows is handed out as a null pointer.
  std::vector<HostBlock<float>> xRows, inverseRows;
  HostBlock<float*> xPointers, inversePointers;
  std::int32_t weightsPerContrast = 0;
  std::vector<HostBlock<float>> weights;
  HostBlock<float*> weightPointers;
  std::vector<HostBlock<char>> names;
  HostBlock<char*> namePointers;
};

// The grid a VMR's mask and GLM are compared with: the linked VTC's box, else the map set's.
struct ReferenceGrid {
  std::int32_t box[6] = {0, 0, 0, 0, 0, 0};
  std::int32_t resolution = 1;
  int volumes = -1;  // -1: the grid has no time count (a map set)
  std::string what;  // "the linked VTC" or "the map set"
};
std::optional<ReferenceGrid> referenceGrid(const Document& vmr);

// Reads a mask file and attaches it to the VMR when it fits; false and why when not.
bool loadMaskOnto(Document& vmr, const std::string& path, std::string& why);

// Exports of analysis data as .npy; nothing when `what` names none of them.
std::optional<bool> exportAnalysisNpy(const std::string& what, const std::string& path);

// Integer and text fields of a container; false with `why` set when present but not of
// the type.
bool intField(const zrfiles::Container& container, const char* name, std::int32_t& out,
              std::string& why);
bool boxField(const zrfiles::Container& container, std::int32_t (&box)[6], bool& given,
              std::string& why);

}  // namespace zrsim::detail
