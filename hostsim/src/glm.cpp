// GLMs of a VMR or FMR document: the header values, the map stack over the GLM's own grid, the
// design matrix X and (X^T X)^-1 as host rows, and the contrasts. A GLM that does not fit its
// document is accepted and noted, so that plug-ins' checks of it can be tested.
#include <cmath>
#include <cstring>

#include "analysis_state.h"
#include "handlers.h"
#include "series_state.h"
#include "zr/host_records.h"
#include "zrsim/analysis.h"

namespace zrsim::detail {
namespace {
// Kind that writeGLM gives its container and glmFrom demands of one.
constexpr const char* kGLMKind = "GLM";
// inverseCrossProduct works on 2*P*P long doubles, so at this bound its work array holds
// 33,554,432 entries.
constexpr std::int32_t kMaxPredictors = 4096;

// A missing array gives null with why untouched, while a wrong type or rank gives null with why
// set, so callers tell an absent optional array from a bad one by why.
const zrfiles::Array* floatArray(const zrfiles::Container& container, const char* name,
                                 std::size_t dimensions, std::string& why) {
  const auto found = container.arrays.find(name);
  if (found == container.arrays.end()) return nullptr;
  if (found->second.dtype != zrfiles::DType::Float32 || found->second.shape.size() != dimensions) {
    why = std::string("array \"") + name + "\" must be " + std::to_string(dimensions) +
          "-dimensional <f4";
    return nullptr;
  }
  return &found->second;
}

float floatAt(const zrfiles::Array& array, std::uint64_t index) {
  float value;
  // memcpy reads the float whatever the alignment of bytes; index counts floats, not bytes.
  std::memcpy(&value, array.bytes.data() + index * sizeof(float), sizeof value);
  return value;
}

// Row blocks of a rows x columns matrix, and the host's array of their pointers.
void toRows(const std::vector<float>& values, std::size_t rows, std::size_t columns,
            std::vector<HostBlock<float>>& blocks, HostBlock<float*>& pointers) {
  // Each row gets its own zero-filled block, and pointers.data[r] points at row r, giving the
  // row-pointer form the host records carry; blocks is appended to, not cleared.
  pointers = HostBlock<float*>::zeros(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    blocks.push_back(HostBlock<float>::zeros(columns));
    std::memcpy(blocks.back().data.get(), values.data() + r * columns, columns * sizeof(float));
    pointers.data[r] = blocks.back().data.get();
  }
}

std::vector<float> valuesOf(const zrfiles::Array& array) {
  std::vector<float> values(array.count());
  // An empty array gives an empty vector without touching bytes.
  if (!values.empty()) std::memcpy(values.data(), array.bytes.data(), array.bytes.size());
  return values;
}

// (X^T X)^-1 of X (rows x p, row-major) by Gauss-Jordan elimination in long double with
// partial pivoting; nothing when X^T X is singular.
std::optional<std::vector<float>> inverseCrossProduct(const std::vector<float>& x, std::size_t rows,
                                                      std::size_t p) {
  // Each of the p rows of a is 2p wide: X^T X on the left, the identity on the right, which after
  // elimination holds the inverse.
  std::vector<long double> a(p * 2 * p, 0.0L);
  long double largest = 0.0L;
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < p; ++j) {
      long double sum = 0.0L;
      for (std::size_t t = 0; t < rows; ++t)
        sum += static_cast<long double>(x[t * p + i]) * x[t * p + j];
      a[i * 2 * p + j] = sum;
      largest = std::max(largest, std::fabs(sum));
    }
    a[i * 2 * p + p + i] = 1.0L;
  }
  // The singularity bound scales with the largest entry, so scaling X does not change the verdict;
  // an all-zero X gives a bound of 0 and fails at the first pivot.
  const long double tiny = largest * 1e-12L;
  for (std::size_t column = 0; column < p; ++column) {
    std::size_t pivot = column;
    for (std::size_t r = column + 1; r < p; ++r)
      if (std::fabs(a[r * 2 * p + column]) > std::fabs(a[pivot * 2 * p + column])) pivot = r;
    // Written as a negated comparison so that a NaN pivot is refused as well.
    if (!(std::fabs(a[pivot * 2 * p + column]) > tiny)) return std::nullopt;
    // The row with the largest magnitude in this column is swapped into the pivot position to
    // limit rounding error.
    for (std::size_t k = 0; k < 2 * p; ++k) std::swap(a[column * 2 * p + k], a[pivot * 2 * p + k]);
    const long double scale = a[column * 2 * p + column];
    // The pivot row is scaled to a leading 1, then the column is cleared from every other row,
    // above and below, so no back-substitution is needed.
    for (std::size_t k = 0; k < 2 * p; ++k) a[column * 2 * p + k] /= scale;
    for (std::size_t r = 0; r < p; ++r) {
      if (r == column) continue;
      const long double factor = a[r * 2 * p + column];
      for (std::size_t k = 0; k < 2 * p; ++k) a[r * 2 * p + k] -= factor * a[column * 2 * p + k];
    }
  }
  std::vector<float> inverse(p * p);
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < p; ++j)
      inverse[i * p + j] = static_cast<float>(a[i * 2 * p + p + j]);
  return inverse;
}

// Reads header fields, then the arrays, reconciles predictors and time points with X, checks the
// map count and grid, then builds the row and contrast blocks; on failure why holds the reason and
// glm may be partly filled.
bool glmFrom(const zrfiles::Container& container, HostGLM& glm, std::string& why) {
  if (container.kind != kGLMKind) {
    why = "a container of kind \"" + container.kind + "\", not \"GLM\"";
    return false;
  }
  bool boxGiven = false;
  // -1 marks predictors and time points as not given, to be taken from X below.
  std::int32_t predictors = -1, timePoints = -1;
  if (!intField(container, "data_type", glm.dataType, why) ||
      !intField(container, "serial_correlation_order", glm.serialOrder, why) ||
      !intField(container, "percent_signal_change", glm.percent, why) ||
      !intField(container, "z_transformed", glm.zTransformed, why) ||
      !intField(container, "resolution", glm.resolution, why) ||
      !intField(container, "predictors", predictors, why) ||
      !intField(container, "time_points", timePoints, why) ||
      !boxField(container, glm.box, boxGiven, why))
    return false;
  const auto& fields = container.fields;
  if (fields.contains("file_name")) {
    // The comma operator stores the reason and then returns false.
    if (!fields["file_name"].is_string()) return why = "field \"file_name\" must be a text", false;
    glm.fileName = fields["file_name"].get<std::string>();
    // The name must leave room for a terminating zero, so one exactly as long as GLMFileName is
    // refused.
    if (glm.fileName.size() >= sizeof(GLM_Header::GLMFileName))
      return why = "the file name does not fit the GLM record", false;
  }
  if (glm.serialOrder < 0 || glm.serialOrder > 2)
    return why = "the serial-correlation order must be 0, 1 or 2", false;
  if (glm.resolution < 1) return why = "the resolution must be at least 1", false;

  // maps is the only required array; its axes are (map, z, y, x), as the grid loop below reads
  // them.
  const zrfiles::Array* maps = floatArray(container, "maps", 4, why);
  if (maps == nullptr) {
    if (why.empty()) why = "array \"maps\" is required";
    return false;
  }
  const zrfiles::Array* x = floatArray(container, "X", 2, why);
  const zrfiles::Array* inverse = floatArray(container, "inverse", 2, why);
  const zrfiles::Array* contrasts = floatArray(container, "contrasts", 2, why);
  // why is set only by a present but malformed array, so one check after all three covers each.
  if (!why.empty()) return false;
  // X's shape (time points, predictors) decides both counts, and given fields must agree: an X of
  // 200 x 5 with predictors 5 and no time_points gives 200 time points.
  if (x != nullptr) {
    if ((predictors >= 0 && predictors != x->shape[1]) ||
        (timePoints >= 0 && timePoints != x->shape[0]))
      return why = "\"predictors\" and \"time_points\" disagree with X", false;
    timePoints = static_cast<std::int32_t>(x->shape[0]);
    predictors = static_cast<std::int32_t>(x->shape[1]);
  }
  if (predictors < 1 || timePoints < 1)
    return why = "a GLM needs at least one predictor and one time point", false;
  // The inverse takes P^2 values, computed in long double: P is bounded before it is made.
  if (predictors > kMaxPredictors)
    return why = "more than " + std::to_string(kMaxPredictors) + " predictors", false;
  glm.predictors = predictors;
  glm.timePoints = timePoints;
  // With 4 predictors and order 1, 2*4 + 3 + 1 = 12 maps are required.
  const std::int64_t mapCount = 2 * static_cast<std::int64_t>(predictors) + 3 + glm.serialOrder;
  if (maps->shape[0] != mapCount)
    return why = "a GLM of " + std::to_string(predictors) + " predictors and order " +
                 std::to_string(glm.serialOrder) + " has " + std::to_string(mapCount) +
                 " maps, not " + std::to_string(maps->shape[0]),
           false;
  // shape[3 - axis] maps axis 0 to x, 1 to y and 2 to z; each must hold 1 to INT32_MAX voxels to
  // fit the int32 dims.
  for (int axis = 0; axis < 3; ++axis) {
    if (maps->shape[3 - axis] < 1 || maps->shape[3 - axis] > INT32_MAX)
      return why = "the maps need voxels on every axis", false;
    glm.dims[axis] = static_cast<std::int32_t>(maps->shape[3 - axis]);
  }
  // Without a box field, only the odd entries (each axis's end) are set, to voxels times
  // resolution: 64 voxels at resolution 3 end at 192.
  if (!boxGiven)
    for (int axis = 0; axis < 3; ++axis) glm.box[2 * axis + 1] = glm.dims[axis] * glm.resolution;
  glm.maps = HostBlock<float>::zeros(maps->count());
  // The whole map stack is copied as one block, in the array's own order.
  if (maps->count() > 0) std::memcpy(glm.maps.data.get(), maps->bytes.data(), maps->bytes.size());

  if (inverse != nullptr && (inverse->shape[0] != predictors || inverse->shape[1] != predictors))
    return why = "array \"inverse\" must be " + std::to_string(predictors) + " x " +
                 std::to_string(predictors),
           false;
  if (fields.contains("without_inverse") && !fields["without_inverse"].is_boolean())
    return why = "field \"without_inverse\" must be true or false", false;
  // value falls back to false when the field is absent; its type was checked just above.
  const bool withoutInverse = fields.value("without_inverse", false);
  if (x != nullptr) toRows(valuesOf(*x), timePoints, predictors, glm.xRows, glm.xPointers);
  // A given inverse is used as given, in preference to computing one; without_inverse drops both,
  // so InverseXtX is handed out as null.
  if (inverse != nullptr && !withoutInverse) {
    toRows(valuesOf(*inverse), predictors, predictors, glm.inverseRows, glm.inversePointers);
  } else if (x != nullptr && !withoutInverse) {
    // Only computed when X is present and no inverse is given; a singular X^T X rejects the whole
    // GLM.
    auto computed = inverseCrossProduct(valuesOf(*x), timePoints, predictors);
    if (!computed) return why = "X^T X is singular: no inverse to hand out", false;
    toRows(*computed, predictors, predictors, glm.inverseRows, glm.inversePointers);
  }

  // Names default to an empty array, matching no contrasts; three contrasts need exactly three
  // names.
  const auto names = fields.value("contrast_names", nlohmann::json::array());
  const std::int64_t count = contrasts ? contrasts->shape[0] : 0;
  if (!names.is_array() || static_cast<std::int64_t>(names.size()) != count)
    return why = "one contrast name per contrast is required", false;
  // Weights per contrast come from the contrasts' second axis and are not checked against
  // predictors here; misfits notes a difference.
  glm.weightsPerContrast = contrasts ? static_cast<std::int32_t>(contrasts->shape[1]) : 0;
  glm.weightPointers = HostBlock<float*>::zeros(count);
  glm.namePointers = HostBlock<char*>::zeros(count);
  for (std::int64_t c = 0; c < count; ++c) {
    if (!names[c].is_string()) return why = "contrast names must be texts", false;
    const auto name = names[c].get<std::string>();
    // Each name block is one byte longer than the text and zero-filled, so the name ends in a
    // zero.
    glm.names.push_back(HostBlock<char>::zeros(name.size() + 1));
    std::memcpy(glm.names.back().data.get(), name.data(), name.size());
    glm.namePointers.data[c] = glm.names.back().data.get();
    glm.weights.push_back(HostBlock<float>::zeros(glm.weightsPerContrast));
    for (std::int32_t w = 0; w < glm.weightsPerContrast; ++w)
      glm.weights.back().data[w] = floatAt(*contrasts, c * glm.weightsPerContrast + w);
    glm.weightPointers.data[c] = glm.weights.back().data.get();
  }
  return true;
}

std::string gridText(const std::int32_t* dims) {
  return std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x " +
         std::to_string(dims[2]);
}

// What does not fit between the GLM and its document, one note each.
std::vector<std::string> misfits(Document& document, const HostGLM& glm) {
  std::vector<std::string> notes;
  // An FMR supplies its series shape; any other document needs referenceGrid, whose voxel counts
  // are box extent over resolution, so 0 to 192 at resolution 3 gives 64.
  std::int32_t dims[3] = {0, 0, 0};
  int volumes = -1;
  std::string what;
  if (document.type == "FMR") {
    what = "the FMR";
    const auto& shape = seriesOf(document).shape;
    dims[0] = shape.dimX;
    dims[1] = shape.dimY;
    dims[2] = shape.slices;
    volumes = shape.volumes;
  } else if (auto reference = referenceGrid(document)) {
    what = reference->what;
    for (int axis = 0; axis < 3; ++axis)
      dims[axis] =
          (reference->box[2 * axis + 1] - reference->box[2 * axis]) / reference->resolution;
    volumes = reference->volumes;
  } else {
    notes.push_back("no linked VTC or map set to compare the GLM's grid with");
  }
  // All three dimensions are compared as one block; with no reference, what stays empty and no
  // grid note is made.
  if (!what.empty() && std::memcmp(dims, glm.dims, sizeof dims) != 0)
    notes.push_back("the GLM's grid " + gridText(glm.dims) + " differs from " + what + "'s " +
                    gridText(dims));
  // volumes stays -1 when there is no reference, which skips this note.
  if (volumes >= 0 && volumes != glm.timePoints)
    notes.push_back("the GLM's " + std::to_string(glm.timePoints) + " time points differ from " +
                    what + "'s " + std::to_string(volumes) + " volumes");
  if (!glm.weights.empty() && glm.weightsPerContrast != glm.predictors)
    notes.push_back(std::to_string(glm.weightsPerContrast) + " weights per contrast for " +
                    std::to_string(glm.predictors) + " predictors");
  if (glm.xRows.empty()) notes.push_back("no design matrix X: its pointer is null");
  if (glm.inverseRows.empty()) notes.push_back("no (X^T X)^-1: its pointer is null");
  return notes;
}

// A current VMR is preferred over a current FMR.
Document* glmDocument() {
  Document* document = currentOfType("VMR");
  return document ? document : currentOfType("FMR");
}
}  // namespace

}  // namespace zrsim::detail

using namespace zrsim::detail;

ZRSIM_HANDLER(zrGetGLMOfCurrentVMR, void*, (GLM_Header * header)) {
  Document* document = glmDocument();
  if (document == nullptr || document->glm == nullptr || header == nullptr) {
    documentCall("zrGetGLMOfCurrentVMR", {}, 0,
                 document == nullptr ? "no current VMR or FMR"
                 : header == nullptr ? "no record passed"
                                     : "no GLM on the current document");
    return nullptr;
  }
  const HostGLM& glm = *document->glm;
  // Zeroing first leaves every header field not set below at zero.
  std::memset(header, 0, sizeof *header);
  header->DataType = glm.dataType;
  header->SerialCorrelationOrder = glm.serialOrder;
  header->DimX = glm.dims[0];
  header->DimY = glm.dims[1];
  header->DimZ = glm.dims[2];
  // The six box values are copied into XStart and the fields that follow it in one block, so this
  // depends on the header laying them out consecutively.
  std::memcpy(&header->XStart, glm.box, sizeof glm.box);
  header->Resolution = glm.resolution;
  header->NrOfTimePoints = glm.timePoints;
  header->NrOfPredictors = glm.predictors;
  header->PercentSignalChange = glm.percent;
  header->ZTransformed = glm.zTransformed;
  (void)zr::set_text(header->GLMFileName, glm.fileName);  // checked when attached
  // Missing X or inverse rows give null pointers, so a caller has to check both before use; the
  // row blocks stay owned by the document's HostGLM.
  header->DesignMatrix = glm.xRows.empty() ? nullptr : glm.xPointers.data.get();
  header->InverseXtX = glm.inverseRows.empty() ? nullptr : glm.inversePointers.data.get();
  return glm.maps.data.get();
}

ZRSIM_HANDLER(zrGetGLMContrastsOfCurrentVMR, int, (GLMContrasts_Header * header)) {
  Document* document = glmDocument();
  // A GLM without contrasts is refused too, so a successful call always reports at least one
  // contrast.
  if (document == nullptr || document->glm == nullptr || document->glm->weights.empty() ||
      header == nullptr) {
    documentCall("zrGetGLMContrastsOfCurrentVMR", {}, 0,
                 document == nullptr || document->glm == nullptr ? "no GLM on the current document"
                 : header == nullptr                             ? "no record passed"
                                                                 : "the GLM has no contrasts");
    return 0;
  }
  HostGLM& glm = *document->glm;
  std::memset(header, 0, sizeof *header);
  header->NrOfWeights = glm.weightsPerContrast;
  header->NrOfContrasts = static_cast<std::int32_t>(glm.weights.size());
  header->Weights = glm.weightPointers.data.get();
  header->Names = glm.namePointers.data.get();
  return 1;
}

namespace zrsim {

bool writeGLM(const std::string& path, const GLMFile& given) {
  zrfiles::Container container;
  container.kind = kGLMKind;
  // Fields are written as given; the arrays below are read from .npy paths, and an empty path
  // leaves its array out.
  container.fields = {{"data_type", given.dataType},
                      {"serial_correlation_order", given.serialCorrelationOrder},
                      {"percent_signal_change", given.percentSignalChange},
                      {"z_transformed", given.zTransformed},
                      {"file_name", given.fileName},
                      {"resolution", given.resolution},
                      {"contrast_names", given.contrastNames},
                      {"without_inverse", given.withoutInverse}};
  // box, predictors and time_points are written only when given, so glmFrom falls back to its
  // defaults and to X's shape.
  if (!given.box.empty()) container.fields["box"] = given.box;
  if (given.predictors >= 0) container.fields["predictors"] = given.predictors;
  if (given.timePoints >= 0) container.fields["time_points"] = given.timePoints;
  const std::pair<const char*, const std::string*> arrays[] = {{"maps", &given.maps},
                                                               {"X", &given.design},
                                                               {"contrasts", &given.contrasts},
                                                               {"inverse", &given.inverse}};
  std::string error;
  for (const auto& [name, npy] : arrays) {
    if (npy->empty()) continue;
    zrfiles::Array array;
    if (!zrfiles::readNpy(hostPath(*npy), array, error)) {
      setupError(std::string("GLM ") + name + ": " + error);
      return false;
    }
    container.arrays.emplace(name, std::move(array));
  }
  // Checked as the host would read it, so that a bad fixture fails where it is made.
  HostGLM check;
  // glmFrom runs on the container before it is written, so a container it would reject is never
  // written.
  if (!glmFrom(container, check, error)) {
    setupError("GLM: " + error);
    return false;
  }
  if (zrfiles::writeContainer(hostPath(path), container, error)) return true;
  setupError("GLM: " + error);
  return false;
}

// Reads and checks the GLM file, then makes it the GLM of the VMR or FMR at index, replacing any
// earlier one.
bool attachGLM(int index, const std::string& path) {
  auto& documents = state().documents;
  if (index < 0 || index >= static_cast<int>(documents.size()) ||
      (documents[index]->type != "VMR" && documents[index]->type != "FMR")) {
    setupError("GLM: no VMR or FMR at workspace index " + std::to_string(index));
    return false;
  }
  zrfiles::Container container;
  std::string why;
  // On a read or check failure this GLM is discarded and the document keeps its earlier one.
  auto glm = std::make_shared<HostGLM>();
  if (!zrfiles::readContainer(hostPath(path), container, why) || !glmFrom(container, *glm, why)) {
    setupError("GLM: " + path + ": " + why);
    return false;
  }
  Document& document = *documents[index];
  std::string notes;
  // Misfits do not stop the attach; they are joined with "; " and logged with the call.
  for (const auto& note : misfits(document, *glm)) notes += (notes.empty() ? "" : "; ") + note;
  document.glm = std::move(glm);
  documentCall("attach GLM", {path, std::to_string(index)}, 1, notes);
  return true;
}

}  // namespace zrsim
