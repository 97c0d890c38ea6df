// Fuzz targets of the stand-in host's records built from its container: one source, built once
// per kind with ZR_FUZZ_RECORD naming it. The bytes are a container file that the host loads
// as a module would have it loaded; whatever the host accepts is then read back through the
// host functions a module calls, every element of every array it hands out, so the sanitizers
// see a record that announces more than its blocks hold.
//
//   1 map set (zrLoadNRVMPsToCurrentVMR), saved again and reloaded
//   2 mask (zrLoadMaskToCurrentVMR) over a map set of box (0, 6, 0, 3, 0, 3) at resolution 3
//   3 GLM with its inverse, given or computed by the host, and its contrasts (attached to a VMR)
//   4 VOI set (zrLoadVOIs)
//   5 POI set (zrLoadPOIs) beside a mesh of 3 vertices
//   6 surface-map set (zrLoadSMPsToCurrentSRF) onto a mesh of 3 vertices
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "zr/host_api_table.h"
#include "zr/host_records.h"
#include "zrfiles/container.h"
#include "zrsim/analysis.h"
#include "zrsim/host.h"
#include "zrsim/surfaces.h"
#include "zrtest/support.h"

extern "C" {
#define DECLARE_X(row, name, set, result, params, args, neutral) result name params;
#define DECLARE_U(row, name, set) int name();
ZR_HOST_API(DECLARE_X, DECLARE_U)
#undef DECLARE_X
#undef DECLARE_U
}

namespace {
namespace fs = std::filesystem;

// Every value is read; the sum keeps the reads from being dropped.
volatile float sink;
void touch(const float* values, std::int64_t count) {
  float sum = 0;
  for (std::int64_t i = 0; i < count; ++i) sum += values[i];
  sink = sum;
}
void touch(const int* values, std::int64_t count) {
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < count; ++i) sum += values[i];
  sink = static_cast<float>(sum);
}
void touchText(const char* text) {
  if (text == nullptr) __builtin_trap();
  sink = static_cast<float>(std::strlen(text));
}

// One folder for the run, the work folder of the host; removed when the program ends.
const fs::path& folder() {
  static const zrtest::TempDir made("zr_fuzz_records");
  return made.path();
}

// A VMR of 4^3 voxels: the default 256^3 one would cost more than the record under test.
void addSmallVMR() {
  zrsim::VMR vmr;
  vmr.name = "anat.vmr";
  vmr.dims[0] = vmr.dims[1] = vmr.dims[2] = 4;
  if (zrsim::addVMR(vmr) < 0) __builtin_trap();
}

std::string writeInput(const uint8_t* data, size_t size) {
  const std::string path = (folder() / "input.zrc").string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) __builtin_trap();
  return path;
}

std::int64_t voxels(int start[3], int end[3], int resolution) {
  std::int64_t count = 1;
  for (int axis = 0; axis < 3; ++axis) count *= (end[axis] - start[axis]) / resolution;
  return count;
}

[[maybe_unused]] void readMapSet(const std::string& path, const uint8_t* data, size_t size) {
  addSmallVMR();
  if (zrLoadNRVMPsToCurrentVMR(path.c_str()) == 0) return;
  // The counts of time points and extra values are the container's.
  zrfiles::MemorySource source({data, size});
  zrfiles::Container container;
  std::string error;
  if (!zrfiles::readContainer(source, container, error)) __builtin_trap();
  const std::int64_t timePoints = container.fields["time_points"].get<std::int64_t>();
  const std::int64_t extras = container.fields["extra_values"].get<std::int64_t>();
  NR_VMPs_Header set{};
  if (zrGetNRVMPsOfCurrentVMR(&set) == nullptr) __builtin_trap();
  int start[3] = {set.XStart, set.YStart, set.ZStart}, end[3] = {set.XEnd, set.YEnd, set.ZEnd};
  const std::int64_t count = voxels(start, end, set.Resolution);
  for (const char* text : {set.VTCFileName, set.ProtocolFileName, set.VOIFileName}) touchText(text);
  for (int n = 0; n < set.NrOfExtraMapNames; ++n) touchText(set.ExtraMapNames[n]);
  for (int m = 0; m < set.NrOfMaps; ++m) {
    NR_VMP_Header map{};
    const float* values = zrGetNRVMPOfCurrentVMR(m, &map);
    if (values == nullptr) __builtin_trap();
    touch(values, count);
    touchText(map.MapName);
    if (timePoints > 0) touch(map.TimeCourseValues, timePoints);
    if (extras > 0) touch(map.ExtraValues, extras);
  }
  // What the host loaded it can save and load again.
  const std::string again = (folder() / "again.vmp").string();
  if (zrSaveNRVMPsOfCurrentVMR(again.c_str()) != 1 || zrLoadNRVMPsToCurrentVMR(again.c_str()) != 1)
    __builtin_trap();
}

[[maybe_unused]] void readMask(const std::string& path) {
  addSmallVMR();
  NR_VMPs_Header grid{};
  grid.XEnd = 6;
  grid.YEnd = grid.ZEnd = 3;
  grid.Resolution = 3;
  if (zrCreateNRVMPsForCurrentVMR(1, 0, 0, &grid) != 1) __builtin_trap();
  if (zrLoadMaskToCurrentVMR(path.c_str()) == 0) return;
  const unsigned char* mask = zrGetMaskOfCurrentVMR();
  if (mask == nullptr) __builtin_trap();
  unsigned sum = 0;
  for (int v = 0; v < 2; ++v) sum += mask[v];
  sink = static_cast<float>(sum);
}

[[maybe_unused]] void readGLM(const std::string& path) {
  addSmallVMR();
  if (!zrsim::attachGLM(0, path)) return;
  GLM_Header glm{};
  const float* maps = static_cast<const float*>(zrGetGLMOfCurrentVMR(&glm));
  if (maps == nullptr) __builtin_trap();
  const std::int64_t grid =
      static_cast<std::int64_t>(glm.DimX) * glm.DimY * static_cast<std::int64_t>(glm.DimZ);
  const std::int64_t predictors = glm.NrOfPredictors;
  touch(maps, (2 * predictors + 3 + glm.SerialCorrelationOrder) * grid);
  if (glm.DesignMatrix != nullptr)
    for (int t = 0; t < glm.NrOfTimePoints; ++t) touch(glm.DesignMatrix[t], predictors);
  if (glm.InverseXtX != nullptr)
    for (int p = 0; p < predictors; ++p) touch(glm.InverseXtX[p], predictors);
  touchText(glm.GLMFileName);
  GLMContrasts_Header contrasts{};
  if (zrGetGLMContrastsOfCurrentVMR(&contrasts) == 0) return;
  for (int c = 0; c < contrasts.NrOfContrasts; ++c) {
    touch(contrasts.Weights[c], contrasts.NrOfWeights);
    touchText(contrasts.Names[c]);
  }
}

[[maybe_unused]] void readVOIs(const std::string& path) {
  if (!zrsim::loadVOIs(path)) return;
  VOIs_Header set{};
  if (zrGetVOIs(&set) == 0) __builtin_trap();
  for (int i = 0; i < set.NrOfVOIs; ++i) {
    VOI_Header voi{};
    const int* points = zrGetVOI(i, &voi);
    if (points == nullptr && voi.NrOfVoxels > 0) __builtin_trap();
    if (voi.NrOfVoxels > 0) touch(points, 3 * static_cast<std::int64_t>(voi.NrOfVoxels));
  }
}

zrsim::SRF mesh() {
  zrsim::SRF srf;
  srf.name = "mesh.srf";
  srf.vertices.assign(3 * 3, 1.0f);
  return srf;
}

[[maybe_unused]] void readPOIs(const std::string& path) {
  zrsim::addSRF(mesh());
  if (!zrsim::loadPOIs(path)) return;
  POIs_Header set{};
  if (zrGetPOIs(&set) == 0) __builtin_trap();
  for (int i = 0; i < set.NrOfPOIs; ++i) {
    POI_Header poi{};
    const int* vertices = zrGetPOI(i, &poi);
    if (vertices == nullptr && poi.NrOfVertices > 0) __builtin_trap();
    if (poi.NrOfVertices > 0) touch(vertices, poi.NrOfVertices);
  }
}

[[maybe_unused]] void readSurfaceMaps(const std::string& path) {
  zrsim::addSRF(mesh());
  if (!zrsim::loadSurfaceMaps(path)) return;
  SMPs_Header set{};
  if (zrGetSMPsOfCurrentSRF(&set) == 0) __builtin_trap();
  for (int m = 0; m < set.NrOfMaps; ++m) {
    SMP_Header map{};
    const float* values = zrGetSMPOfCurrentSRF(m, &map);
    if (values == nullptr) __builtin_trap();
    touch(values, set.NrOfVertices);
    touchText(map.MapName);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrsim::reset();
  zrsim::setWorkdir(folder().string());
  const std::string path = writeInput(data, size);
#if ZR_FUZZ_RECORD == 1
  readMapSet(path, data, size);
#elif ZR_FUZZ_RECORD == 2
  readMask(path);
#elif ZR_FUZZ_RECORD == 3
  readGLM(path);
#elif ZR_FUZZ_RECORD == 4
  readVOIs(path);
#elif ZR_FUZZ_RECORD == 5
  readPOIs(path);
#else
  readSurfaceMaps(path);
#endif
  return 0;
}
