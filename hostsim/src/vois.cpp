// The host's VOI set: loaded from a container of kind "VOI set", read VOI by VOI.
#include <cstring>

#include "handlers.h"
#include "named_arrays.h"
#include "zr/host_records.h"
#include "zrfiles/container.h"

namespace {
using zrsim::detail::documentCall;
using zrsim::detail::HostBlock;
using zrsim::detail::HostVOISet;
using zrsim::detail::state;

// The container kind that load requires and writeVOISet writes; the comparison is exact, so a file
// of any other kind is refused.
constexpr const char* kKind = "VOI set";

// The same layout goes to readNamedArrays when loading and to arrayName when saving, so the array
// names writeVOISet produces are the ones load looks up.
constexpr zrsim::detail::NamedArrays kLayout{"VOI", "voi_", sizeof(VOI_Header::Name), 3};

// Reads the file into a new set; a refused file leaves the host's set as it was.
bool load(const std::string& path, std::string& error) {
  const std::string fileName = zrsim::detail::hostPath(path);
  // The check is greater-or-equal so the name and its terminator both fit VOIFileName; that is why
  // zrGetVOIs can ignore set_text's result.
  if (fileName.size() >= sizeof(VOIs_Header::VOIFileName)) {
    error = "the file name does not fit the host's VOI record";
    return false;
  }
  zrfiles::Container container;
  if (!zrfiles::readContainer(fileName, container, error)) return false;
  const auto& fields = container.fields;
  // Presence and type are checked before indexing: operator[] on a const json with a missing key
  // is undefined, and get<int> on a non-integer throws.
  if (container.kind != kKind || !fields.contains("names") || !fields["names"].is_array() ||
      !fields.contains("reference_space") || !fields["reference_space"].is_number_integer()) {
    error = fileName + ": not a VOI set (kind \"" + kKind +
            "\" with fields \"names\" and \"reference_space\")";
    return false;
  }
  // The VOIs are read into a fresh set, so a failure partway through discards it and the host
  // keeps its previous set.
  auto set = std::make_unique<HostVOISet>();
  set->fileName = fileName;
  set->referenceSpace = fields["reference_space"].get<int>();
  const auto add = [&](std::string name, HostBlock<std::int32_t> voxels) {
    set->vois.push_back({std::move(name), std::move(voxels)});
  };
  // readNamedArrays calls add once per VOI in file order; a false return drops the partly filled
  // set.
  if (!zrsim::detail::readNamedArrays(container, fileName, kLayout, add, error)) return false;
  // The old set, and every voxel pointer zrGetVOI handed out from it, is destroyed here.
  state().voiSet = std::move(set);
  return true;
}
}  // namespace

ZRSIM_HANDLER(zrLoadVOIs, int, (const char* path)) {
  // A null path is treated as an empty name so the call can still be documented.
  const std::string name = path != nullptr ? path : "";
  std::string error;
  const bool loaded = load(name, error);
  documentCall("zrLoadVOIs", {name}, loaded ? 1 : 0, error);
  return loaded ? 1 : 0;
}

ZRSIM_HANDLER(zrGetVOIs, int, (VOIs_Header * header)) {
  const HostVOISet* set = state().voiSet.get();
  // The record is cleared before any check, so a failing call still leaves it zeroed.
  if (header != nullptr) std::memset(header, 0, sizeof *header);
  if (set == nullptr || header == nullptr) {
    // A non-null set here means the header was the null one; with both null the message reports
    // the missing VOIs.
    documentCall("zrGetVOIs", {}, 0, set ? "no record passed" : "no VOIs loaded");
    return 0;
  }
  header->NrOfVOIs = static_cast<std::int32_t>(set->vois.size());
  (void)zr::set_text(header->VOIFileName, set->fileName);  // checked when loaded
  header->ReferenceSpace = set->referenceSpace;
  // An empty set fills the record but returns 0, and nothing is documented on this path.
  return set->vois.empty() ? 0 : 1;
}

ZRSIM_HANDLER(zrGetVOI, int*, (int index, VOI_Header* header)) {
  const HostVOISet* set = state().voiSet.get();
  if (header != nullptr) std::memset(header, 0, sizeof *header);
  // With no set the count is 0, so every index fails the range check and set is never
  // dereferenced.
  const int count = set ? static_cast<int>(set->vois.size()) : 0;
  if (header == nullptr || index < 0 || index >= count) {
    documentCall("zrGetVOI", {std::to_string(index)}, 0,
                 header == nullptr ? "no record passed"
                 : set ? "no VOI " + std::to_string(index) + " among " + std::to_string(count)
                       : "no VOIs loaded");
    return nullptr;
  }
  const auto& voi = set->vois[index];
  // Voxels are stored as x, y, z triplets, so 30 stored values give NrOfVoxels 10.
  header->NrOfVoxels = static_cast<std::int32_t>(voi.voxels.size / 3);
  (void)zr::set_text(header->Name, voi.name);  // checked when loaded
  // The pointer refers into the set held by state() and stays valid until a later successful load
  // replaces that set.
  return voi.voxels.data.get();
}

namespace zrsim {

bool writeVOISet(const std::string& path, const VOISet& set) {
  zrfiles::Container container;
  container.kind = kKind;
  container.fields["reference_space"] = set.referenceSpace;
  container.fields["names"] = nlohmann::json::array();
  for (std::size_t i = 0; i < set.vois.size(); ++i) {
    const auto& voi = set.vois[i];
    // A voxel list of 7 values, for example, is refused here, and nothing is written to disk.
    if (voi.voxels.size() % 3 != 0) {
      detail::setupError("VOI \"" + voi.name + "\": voxels are not x, y, z triplets");
      return false;
    }
    container.fields["names"].push_back(voi.name);
    const std::vector<std::int32_t> voxels(voi.voxels.begin(), voi.voxels.end());
    // Array i pairs with names[i]; its shape is {count / 3, 3}, so 30 values become a 10 x 3
    // array.
    container.arrays[zrsim::detail::arrayName(kLayout, i)] = zrfiles::makeArray(
        zrfiles::DType::Int32, {static_cast<std::int64_t>(voxels.size() / 3), 3}, voxels);
  }
  std::string error;
  if (zrfiles::writeContainer(detail::hostPath(path), container, error)) return true;
  detail::setupError("VOI set: " + error);
  return false;
}

// Runs the same load as zrLoadVOIs but reports a refusal through setupError rather than
// documentCall.
bool loadVOIs(const std::string& path) {
  std::string error;
  if (load(path, error)) return true;
  detail::setupError("VOIs: " + error);
  return false;
}

}  // namespace zrsim
