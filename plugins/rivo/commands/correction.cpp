#include "correction.h"

#include <stdexcept>
#include <utility>

#include "MAP.h"
#include "assertion.h"
#include "filenames.h"
#include "parameters.h"
#include "vdm.h"
#include "volumegauss.h"
#include "zr/host_api.h"
#include "zr/host_records.h"

namespace {

constexpr const char* kSource = "src/distcor";

// The map just stored must be the file's first map: MAP reads no other.
void checkSavedMap(const Volume<float>& stored, const std::string& path) {
  bool same = false;
  try {
    const MAP saved(path, true);
    same = saved.volume == stored;
  } catch (const std::exception&) {
    same = false;
  }
  if (!same)
    throw std::runtime_error("The map saved as " + path +
                             " could not be read back as the map just stored");
}

}  // namespace

std::string vdm_filename(const std::string& name) {
  return addToFileName(replaceExtension(name, "map"), "_vdm");
}

std::string vdmderiv_filename(const std::string& name) {
  return addToFileName(replaceExtension(name, "map"), "_vdmderiv");
}

void saveMap(const Volume<float>& volume, bool transpose, float threshold, float maximum,
             const std::string& path) {
  const Volume<float> map = transpose ? volume.transposeXY() : volume;
  zrCreateMAPForCurrentFMR();
  MAP_Header header{};
  float** slices = zrGetMAPOfCurrentFMR(&header);
  const glm::ivec3 dim = map.dimensions();
  RIVO_ASSERT(slices != nullptr, kSource, 119);
  RIVO_ASSERT(dim.z == header.DimZ, kSource, 120);
  RIVO_ASSERT(dim.y == header.DimY, kSource, 121);
  RIVO_ASSERT(dim.x == header.DimX, kSource, 122);
  for (int z = 0; z < dim.z; ++z)
    for (int y = 0; y < dim.y; ++y)
      for (int x = 0; x < dim.x; ++x)
        slices[z][static_cast<std::int64_t>(y) * header.DimX + x] = map.at(x, y, z);
  header.MapType = 1;
  header.Threshold = threshold;
  header.Maximum = maximum;
  header.Setting28 = 0;
  zrSetMAPParametersOfCurrentFMR(&header);
  std::vector<char> name = string_to_vector(path);
  zrSaveMAPsOfCurrentFMR(name.data());
  checkSavedMap(map, path);
}

Volume<float> loadMap(const std::string& path) {
  std::vector<char> name = string_to_vector(path);
  zrLoadMAPsToCurrentFMR(name.data());
  MAP_Header header{};
  float** slices = zrGetMAPOfCurrentFMR(&header);
  if (slices == nullptr) throw std::runtime_error("No map loaded from " + path);
  Volume<float> volume(header.DimX, header.DimY, header.DimZ);
  for (int z = 0; z < header.DimZ; ++z)
    for (int y = 0; y < header.DimY; ++y)
      for (int x = 0; x < header.DimX; ++x)
        volume.at(x, y, z) = slices[z][static_cast<std::int64_t>(y) * header.DimX + x];
  return volume;
}

Volume<float> applyVdm(const Volume<float>& vdm, const Volume<float>& volume, bool transpose,
                       bool intensity) {
  // Without transposing, the volume is read where it is.
  const Volume<float> transposed = transpose ? volume.transposeXY() : Volume<float>();
  Volume<float> result(vdm.dimensions());
  applyVdmYSpline(result, transpose ? transposed : volume, vdm, false);
  if (intensity) result *= getSimpleYDerivative(vdm) + 1.0f;
  return transpose ? result.transposeXY() : result;
}

void detach_amr(SeriesDocument& dataset) {
  if (dataset.ShowAMRFile.isSet()) dataset.ShowAMRFile.updateValue(false);
  if (dataset.LoadAMRFile.isSet()) dataset.LoadAMRFile.updateValue("");
}

namespace {

// The warp of `volume` into `result`, which keeps its block when it already has the right size:
// a series of volumes then reuses one block instead of touching fresh memory per volume.
void warpInto(Volume<float>& result, const YSplineWarp& warp, const Volume<float>& vdm,
              const Volume<float>& volume, bool transpose) {
  if (result.dimensions() != vdm.dimensions()) result = Volume<float>(vdm.dimensions());
  if (transpose) {
    warp.apply(result, volume.transposeXY());
    result = result.transposeXY();
  } else {
    warp.apply(result, volume);
  }
}

void correctVolumes(const Volume<float>& vdm, SeriesDocument& dataset, bool transpose) {
  detach_amr(dataset);
  const YSplineWarp warp(vdm, false);
  Volume<float> scratch;
  for (Volume<float>& volume : dataset.volumes) {
    warpInto(scratch, warp, vdm, volume, transpose);
    std::swap(volume, scratch);
  }
}

}  // namespace

void correct_fmr(const Volume<float>& vdm, FMR& fmr, bool transpose) {
  correctVolumes(vdm, fmr, transpose);
  fmr.SaveAs(addToFileName(fmr.filename, "_undist"));
}

void correct_dmr(const Volume<float>& vdm, const std::string& name, DMR& dmr, bool transpose) {
  correctVolumes(vdm, dmr, transpose);
  dmr.SaveAs(addToFileName(name, "_undist"));
}
