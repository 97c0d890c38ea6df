// Exports of slice series, FMR maps and AR maps as .npy, for tests and scenarios:
//   "series:<i>"      the values of FMR or DMR document i, (volumes, slices, y, x), <f4 or <i2
//   "gradients:<i>"   the gradient table of DMR document i, (volumes, 4), <f4
//   "fmrmap:<i>:<m>"  map m of FMR document i, (slices, y, x), <f4
//   "armaps:<i>"      the AR maps of VMR document i, (maps, z, y, x), <f4
#include <cstdio>

#include "series_state.h"

namespace zrsim::detail {
namespace {
// Requires the prefix, then count integers separated by ':', with nothing after the last.
// std::stoi would skip leading spaces and accept '+', so the checks below refuse those. For
// example, "fmrmap:2:0" gives {2, 0}, while "series: 1" and "series:1x" fail. A negative number is
// accepted here and refused later by the range checks.
bool indices(const std::string& what, const std::string& prefix, int count, int* out) {
  if (what.rfind(prefix, 0) != 0) return false;
  std::string rest = what.substr(prefix.size());
  for (int i = 0; i < count; ++i) {
    std::size_t used = 0;
    try {
      out[i] = std::stoi(rest, &used);
    } catch (const std::exception&) {
      return false;
    }
    if (used == 0 || rest[0] == ' ' || rest[0] == '+') return false;
    rest = rest.substr(used);
    if (i + 1 < count) {
      if (rest.empty() || rest[0] != ':') return false;
      rest = rest.substr(1);
    }
  }
  return rest.empty();
}

// Returns the document only when the index is in range and its type is one of those listed.
Document* documentAt(int index, std::initializer_list<const char*> types) {
  auto& documents = state().documents;
  if (index < 0 || index >= static_cast<int>(documents.size())) return nullptr;
  for (const char* type : types)
    if (documents[index]->type == type) return documents[index].get();
  return nullptr;
}

// The path is resolved with hostPath; a failure becomes a setup error prefixed with the export's
// name.
bool write(const std::string& what, const std::string& path, const zrfiles::Array& array) {
  std::string error;
  if (zrfiles::writeNpy(hostPath(path), array, error)) return true;
  setupError("export " + what + ": " + error);
  return false;
}

// Always returns false, so the caller's optional holds false rather than being empty.
bool missing(const std::string& what) {
  setupError("export " + what + ": no such document data");
  return false;
}
}  // namespace

// A name with a known prefix but malformed numbers matches no branch and yields nullopt, as an
// unknown name does.
std::optional<bool> exportSeriesNpy(const std::string& what, const std::string& path) {
  int at[2] = {0, 0};
  if (indices(what, "series:", 1, at)) {
    Document* document = documentAt(at[0], {"FMR", "DMR"});
    if (document == nullptr) return missing(what);
    const auto& shape = seriesOf(*document).shape;
    const auto series = zrsim::seriesDocument(at[0]);
    // The dimensions run from volumes down to x, and the element type follows floatData.
    std::vector<std::int64_t> dims = {shape.volumes, shape.slices, shape.dimY, shape.dimX};
    return write(what, path,
                 series->floatData ? zrfiles::makeArray(zrfiles::DType::Float32, dims, series->floats)
                                   : zrfiles::makeArray(zrfiles::DType::Int16, dims, series->words));
  }
  if (indices(what, "gradients:", 1, at)) {
    Document* document = documentAt(at[0], {"DMR"});
    if (document == nullptr) return missing(what);
    const auto& gradients = seriesOf(*document).shape.header.gradients;
    std::vector<float> values;
    // The gradient rows are flattened one after another.
    for (const auto& row : gradients) values.insert(values.end(), row.begin(), row.end());
    return write(what, path,
                 zrfiles::makeArray(zrfiles::DType::Float32,
                                    {static_cast<std::int64_t>(gradients.size()), 4}, values));
  }
  if (indices(what, "fmrmap:", 2, at)) {
    // Only the map index is checked here; fmrMaps decides what the document index gives.
    const auto maps = zrsim::fmrMaps(at[0]);
    if (at[1] < 0 || at[1] >= static_cast<int>(maps.size())) return missing(what);
    const auto& map = maps[at[1]];
    return write(what, path,
                 zrfiles::makeArray(zrfiles::DType::Float32, {map.slices, map.dimY, map.dimX},
                                    map.values));
  }
  if (indices(what, "armaps:", 1, at)) {
    Document* document = documentAt(at[0], {"VMR"});
    // The document must be a VMR that has AR maps.
    if (document == nullptr || document->arMaps == nullptr) return missing(what);
    const ARMapSet& set = *document->arMaps;
    std::vector<float> values;
    // The maps are concatenated, and the dimensions are listed in reverse order of dims, as z, y,
    // x.
    for (const auto& map : set.maps)
      values.insert(values.end(), map.data.get(), map.data.get() + map.size);
    return write(what, path,
                 zrfiles::makeArray(zrfiles::DType::Float32,
                                    {static_cast<std::int64_t>(set.maps.size()), set.dims[2],
                                     set.dims[1], set.dims[0]},
                                    values));
  }
  return std::nullopt;
}

}  // namespace zrsim::detail
