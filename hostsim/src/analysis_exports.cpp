// Exports of analysis data as .npy, for tests and scenarios:
//   "mask:<i>"           the mask of VMR document i, (z, y, x), |u1
//   "glm:<i>"            the GLM maps of document i, (maps, z, y, x), <f4
//   "glm_x:<i>"          its X, (T, P), <f4
//   "glm_inverse:<i>"    its (X^T X)^-1, (P, P), <f4
//   "glm_contrasts:<i>"  its contrast weights, (contrasts, weights), <f4
#include "analysis_state.h"
#include "zrfiles/npy.h"

namespace zrsim::detail {
namespace {
// Writes the array to the path as the host resolves it. A failed write becomes a setup error
// naming the export, and the export's answer is false.
bool write(const std::string& what, const std::string& path, const zrfiles::Array& array) {
  std::string error;
  if (zrfiles::writeNpy(hostPath(path), array, error)) return true;
  setupError("export " + what + ": " + error);
  return false;
}

// Packs the rows one after another into a single (rows, columns) float32 array. The column count
// is reset on every row, so it ends as the last row's size. For example, 3 rows of 4 values give
// shape (3, 4) and 48 bytes.
zrfiles::Array rowsArray(const std::vector<HostBlock<float>>& rows) {
  zrfiles::Array array{zrfiles::DType::Float32, {static_cast<std::int64_t>(rows.size()), 0}, {}};
  for (const auto& row : rows) {
    array.shape[1] = static_cast<std::int64_t>(row.size);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(row.data.get());
    array.bytes.insert(array.bytes.end(), bytes, bytes + row.size * sizeof(float));
  }
  return array;
}

// Null past the end of the workspace; a slot's own pointer may also be null.
Document* documentAt(int index) {
  auto& documents = state().documents;
  return index < static_cast<int>(documents.size()) ? documents[index].get() : nullptr;
}
}  // namespace

// Nothing means `what` matched no prefix here, so the caller can try its other exports. A matched
// prefix always answers true or false.
std::optional<bool> exportAnalysisNpy(const std::string& what, const std::string& path) {
  if (auto index = indexAfter(what, "mask:")) {
    Document* document = documentAt(*index);
    if (document == nullptr || document->mask == nullptr) {
      setupError("export " + what + ": no mask there");
      return false;
    }
    const HostMask& mask = *document->mask;
    const auto* bytes = mask.bytes.data.get();
    // The mask is stored x fastest, so the dims (x, y, z) become the shape (z, y, x). For example,
    // dims {64, 64, 32} give shape (32, 64, 64).
    return write(
        what, path,
        zrfiles::makeArray(zrfiles::DType::UInt8, {mask.dims[2], mask.dims[1], mask.dims[0]},
                           std::vector<std::uint8_t>(bytes, bytes + mask.bytes.size)));
  }
  // Each prefix is tried in turn, and the first that yields an index decides the answer.
  for (const char* prefix : {"glm:", "glm_x:", "glm_inverse:", "glm_contrasts:"}) {
    auto index = indexAfter(what, prefix);
    if (!index) continue;
    Document* document = documentAt(*index);
    if (document == nullptr || document->glm == nullptr) {
      setupError("export " + what + ": no GLM there");
      return false;
    }
    const HostGLM& glm = *document->glm;
    const std::string kind = prefix;
    if (kind == "glm:") {
      const auto* values = glm.maps.data.get();
      // The map count is the block size divided by the voxels per map. For example, a 2 x 3 x 4
      // grid has 24 voxels, so 120 values give 5 maps.
      const std::int64_t voxels = std::int64_t{glm.dims[0]} * glm.dims[1] * glm.dims[2];
      return write(what, path,
                   zrfiles::makeArray(zrfiles::DType::Float32,
                                      {static_cast<std::int64_t>(glm.maps.size) / voxels,
                                       glm.dims[2], glm.dims[1], glm.dims[0]},
                                      std::vector<float>(values, values + glm.maps.size)));
    }
    // Any prefix other than the two named falls through to the contrast weights.
    const auto& rows = kind == "glm_x:"         ? glm.xRows
                       : kind == "glm_inverse:" ? glm.inverseRows
                                                : glm.weights;
    // A GLM without such rows is a setup error rather than a file of shape (0, columns).
    if (rows.empty()) {
      setupError("export " + what + ": the GLM holds none");
      return false;
    }
    return write(what, path, rowsArray(rows));
  }
  return std::nullopt;
}

}  // namespace zrsim::detail
