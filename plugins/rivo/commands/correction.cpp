#include "correction.h"

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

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
  // A refusal (a full or read-only folder, for one) is the host's: the file is not read back.
  if (zrSaveMAPsOfCurrentFMR(name.data()) == 0)
    throw std::runtime_error("The host could not save the map as " + path + ".");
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

// Plane z of a volume of nx x ny x nz voxels, turned in x and y (as Volume::transposeXY turns
// the whole volume): `out` holds ny x nx values.
void transposePlane(const float* in, int nx, int ny, float* out) {
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
      out[static_cast<std::size_t>(x) * ny + y] = in[static_cast<std::size_t>(y) * nx + x];
}

// A dataset whose data are not loaded, corrected while its data file is copied plane by plane:
// the series is never held whole.
void correctStreamed(const Volume<float>& vdm, SeriesDocument& dataset, bool transpose,
                     const std::string& newName) {
  // The map's slices in the data's orientation.
  const glm::ivec3 dims = vdm.dimensions();
  const int nx = transpose ? dims.y : dims.x, ny = transpose ? dims.x : dims.y;
  if (dataset.ResolutionX.value() != nx || dataset.ResolutionY.value() != ny ||
      dataset.NrOfSlices.value() != dims.z)
    throw std::logic_error("The map's dimensions differ from those of " + dataset.filename);
  // Planes stored slice by slice come as one slice of every volume in a row: the plan of that
  // slice serves them all, and the whole map's plan (fresh memory as many times a slice's as
  // there are slices, dear to fault in) is made only for data stored volume by volume.
  const bool wholePlan = dataset.planesVolumeByVolume();
  std::optional<YSplineWarp> plan;
  if (wholePlan) plan.emplace(vdm, false);
  int plannedSlice = -1;
  Volume<float> sliceMap(dims.x, dims.y, 1);
  const std::size_t sliceSize = static_cast<std::size_t>(dims.x) * dims.y;
  std::vector<double> coefficients;
  std::vector<float> turned, warped;
  if (transpose) {
    turned.resize(sliceSize);
    warped.resize(sliceSize);
  }
  dataset.SaveAs(newName, [&](int z, const float* in, float* out) {
    int planZ = z;
    if (!wholePlan) {
      if (z != plannedSlice) {
        sliceMap.copyData(vdm.data() + static_cast<std::size_t>(z) * sliceSize);
        plan.emplace(sliceMap, false);
        plannedSlice = z;
      }
      planZ = 0;
    }
    if (!transpose) {
      plan->applyToSlice(planZ, in, out, coefficients);
      return;
    }
    transposePlane(in, nx, ny, turned.data());
    plan->applyToSlice(planZ, turned.data(), warped.data(), coefficients);
    transposePlane(warped.data(), ny, nx, out);
  });
}

// Every volume warped by the map and the dataset saved as `newName`.
void correctVolumes(const Volume<float>& vdm, SeriesDocument& dataset, bool transpose,
                    const std::string& newName) {
  detach_amr(dataset);
  if (dataset.volumes.empty()) {
    correctStreamed(vdm, dataset, transpose, newName);
    return;
  }
  const YSplineWarp warp(vdm, false);
  Volume<float> scratch;
  for (Volume<float>& volume : dataset.volumes) {
    warpInto(scratch, warp, vdm, volume, transpose);
    std::swap(volume, scratch);
  }
  dataset.SaveAs(newName);
}

}  // namespace

void correct_fmr(const Volume<float>& vdm, FMR& fmr, bool transpose) {
  correctVolumes(vdm, fmr, transpose, addToFileName(fmr.filename, "_undist"));
}

void correct_dmr(const Volume<float>& vdm, const std::string& name, DMR& dmr, bool transpose) {
  correctVolumes(vdm, dmr, transpose, addToFileName(name, "_undist"));
}
