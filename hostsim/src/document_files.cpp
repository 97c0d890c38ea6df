// Document data from and to .npy files, for tests and scenarios.
#include <cstring>
#include <filesystem>

#include "analysis_state.h"
#include "map_sets.h"
#include "series_state.h"
#include "state.h"
#include "vtc.h"
#include "zrfiles/npy.h"

namespace zrsim {
namespace {
using detail::setupError;
using detail::state;

// The build stops here if the document size limit differs from the one the file library uses, so a
// size one side accepts is never refused by the other.
static_assert(kMaxDocumentBytes == zrfiles::kMaxDocumentBytes);

}  // namespace

// Names what already uses the file at `path`, or gives nothing when nothing does. The first match
// wins, and the checks run in order over each document's own file, series data file, linked VTC,
// map set and surface maps, then the multi-VTC list, design matrix, VOI set, POI set and saved STC
// files. `except` is compared by pointer, so one map set can be checked against everything but
// itself.
std::optional<std::string> detail::heldOpen(const std::string& path,
                                            const detail::HostMapSet* except) {
  namespace fs = std::filesystem;
  // The target is resolved once, and each candidate is resolved the same way, so both sides are
  // compared in the same form.
  const std::string target = detail::hostPath(path);
  // Two names of one file: the same text, or the same device and inode.
  const auto same = [&](const std::string& other) {
    // An entry without a file name never matches.
    if (other.empty()) return false;
    const std::string resolved = detail::hostPath(other);
    std::error_code ignored;
    // With an error_code, fs::equivalent gives false when either path cannot be inspected, for
    // example a file not yet written. Such paths match only by identical text.
    return resolved == target || fs::equivalent(resolved, target, ignored);
  };
  const auto& documents = state().documents;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const detail::Document& document = *documents[i];
    const std::string which = "open document " + std::to_string(i);
    if (same(document.name)) return "the file of " + which;
    // The series data path comes from the document's resolved file name and its Prefix. Without a
    // Prefix there is no data path to compare.
    if (document.series != nullptr && !document.name.empty()) {
      const auto* prefix = document.series->shape.header.find("Prefix");
      if (prefix != nullptr &&
          same(zrfiles::seriesDataPath(detail::hostPath(document.name), prefix->text,
                                       document.series->shape.kind)))
        return "the data of " + which;
    }
    if (document.vtc != nullptr && same(document.vtc->path)) return "the VTC linked to " + which;
    if (document.maps != nullptr && document.maps.get() != except && same(document.maps->fileName))
      return "the map set of " + which;
    if (document.surfaceMaps != nullptr && same(document.surfaceMaps->fileName))
      return "the surface maps of " + which;
  }
  for (const auto& vtc : detail::multiVTCPaths())
    if (same(vtc)) return std::string("a VTC of the multi-VTC list");
  if (state().designMatrix != nullptr && same(state().designMatrix->fileName))
    return std::string("the design matrix");
  if (state().voiSet != nullptr && same(state().voiSet->fileName))
    return std::string("the VOI set");
  if (state().poiSet != nullptr && same(state().poiSet->fileName))
    return std::string("the POI set");
  // savedStc maps each STC written by zrSaveFMRAndSTC to the FMR path it was saved with.
  for (const auto& [stc, fmr] : state().savedStc)
    if (same(stc)) return "the data saved with " + fmr;
  return std::nullopt;
}

// Reads a .npy file and requires exactly `dtype` and `dimensions` axes. Axis lengths are left to
// callers. Each failure records a setup error that starts with `what` and returns false.
bool detail::readArray(const std::string& path, zrfiles::Array& array, zrfiles::DType dtype,
                       std::size_t dimensions, const char* what) {
  std::string error;
  if (!zrfiles::readNpy(detail::hostPath(path), array, error)) {
    setupError(std::string(what) + ": " + error);
    return false;
  }
  if (array.dtype != dtype || array.shape.size() != dimensions) {
    setupError(std::string(what) + ": " + path + " must hold a " + std::to_string(dimensions) +
               "-dimensional array of " + zrfiles::descr(dtype));
    return false;
  }
  return true;
}

// Export errors are reported with the "export:" prefix.
bool detail::writeArray(const std::string& path, const zrfiles::Array& array) {
  std::string error;
  if (zrfiles::writeNpy(detail::hostPath(path), array, error)) return true;
  setupError("export: " + error);
  return false;
}

// Gives the integer that follows `prefix` only when it uses up the whole rest of `what`. For
// example, "vmr:2" gives 2 and "vmr:2x" gives nothing (used 1 of 2). A bare "vmr:" gives nothing
// because stoi throws, and so does an out-of-range number. Signs pass through, so "voi:-1" gives
// -1, and callers must range-check.
std::optional<int> detail::indexAfter(const std::string& what, const std::string& prefix) {
  if (what.rfind(prefix, 0) != 0) return std::nullopt;
  try {
    std::size_t used = 0;
    int index = std::stoi(what.substr(prefix.size()), &used);
    if (used == what.size() - prefix.size()) return index;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The .npy axes are (z, y, x), so dims are filled in reverse. A shape of (4, 5, 6) gives dims {6,
// 5, 4}. The bytes are moved into the VMR instead of copied.
bool readVMRVoxels(const std::string& npyPath, VMR& vmr) {
  zrfiles::Array array;
  if (!detail::readArray(npyPath, array, zrfiles::DType::UInt8, 3, "VMR")) return false;
  for (int axis = 0; axis < 3; ++axis) {
    // Each axis must lie in 1..2^30 so that it fits the int dims.
    if (array.shape[2 - axis] < 1 || array.shape[2 - axis] > (1 << 30)) {
      setupError("VMR: " + npyPath + " has an empty or oversized axis");
      return false;
    }
    vmr.dims[axis] = static_cast<int>(array.shape[2 - axis]);  // (z, y, x)
  }
  vmr.voxels = std::move(array.bytes);
  return true;
}

// An array of shape (n, 3) becomes 3n flat coordinates, one x, y, z triplet per vertex, copied
// byte for byte.
bool readVertices(const std::string& npyPath, SRF& srf) {
  zrfiles::Array array;
  if (!detail::readArray(npyPath, array, zrfiles::DType::Float32, 2, "SRF")) return false;
  if (array.shape[1] != 3) {
    setupError("SRF: " + npyPath + " must have shape (n, 3)");
    return false;
  }
  srf.vertices.resize(array.count());
  if (!array.bytes.empty())
    std::memcpy(srf.vertices.data(), array.bytes.data(), array.bytes.size());
  return true;
}

// Each helper gives nothing when `what` is not one of its forms, and otherwise the export's
// result. The series and analysis forms are tried first, then vmr and voi here, then VTC, maps and
// surface data. An unmatched form records an error listing the accepted ones.
bool exportNpy(const std::string& what, const std::string& path) {
  if (auto done = detail::exportSeriesNpy(what, path)) return *done;
  if (auto done = detail::exportAnalysisNpy(what, path)) return *done;
  // A bare "vmr" means the current document. Any index that is not a VMR is refused just below.
  std::optional<int> document = what == "vmr" ? std::optional<int>(state().currentDocument)
                                              : detail::indexAfter(what, "vmr:");
  if (document) {
    auto vmr = vmrDocument(*document);
    if (!vmr) {
      setupError("export " + what + ": no VMR there");
      return false;
    }
    // The export writes (z, y, x), the reverse of dims, as readVMRVoxels reads it, so an exported
    // volume reads back with the same dims.
    return detail::writeArray(
        path, zrfiles::makeArray(zrfiles::DType::UInt8, {vmr->dims[2], vmr->dims[1], vmr->dims[0]},
                                 vmr->voxels));
  }
  // VOI voxels are flat int32 triplets. A size of 12 exports as shape (4, 3).
  if (auto voi = detail::indexAfter(what, "voi:")) {
    const auto* set = state().voiSet.get();
    if (set == nullptr || *voi < 0 || *voi >= static_cast<int>(set->vois.size())) {
      setupError("export " + what + ": no such VOI loaded");
      return false;
    }
    const auto& voxels = set->vois[*voi].voxels;
    std::vector<std::int32_t> values(voxels.data.get(), voxels.data.get() + voxels.size);
    return detail::writeArray(
        path, zrfiles::makeArray(zrfiles::DType::Int32,
                                 {static_cast<std::int64_t>(voxels.size / 3), 3}, values));
  }
  if (auto done = detail::exportVTC(what, path)) return *done;
  if (auto done = detail::exportMaps(what, path)) return *done;
  if (auto done = detail::exportSurfaceData(what, path)) return *done;
  setupError("export: \"" + what +
             "\" is not vmr, vmr:<index>, voi:<index>, vtc, vmp, vmp:time_courses, vmp:extras, "
             "series:<i>, fmrmap:<i>:<m>, gradients:<i>, armaps:<i>, mask:<i>, glm:<i>, glm_x:<i>, "
             "glm_inverse:<i>, glm_contrasts:<i>, poi:<index>, smp:<index> or smps");
  return false;
}

}  // namespace zrsim
