// The AR volume maps of the current VMR: created over the record's box, handed out with a
// host name buffer, saved as the host's container.
#include <cstring>

#include "handlers.h"
#include "series_state.h"
#include "zr/host_records.h"
#include "zrfiles/container.h"

using namespace zrsim::detail;

namespace {
// Shared reason text for handlers called while no VMR is current.
constexpr const char* kNoVMR = "no current VMR";

// Null both when no VMR is current and when the current VMR has no AR maps.
ARMapSet* currentSet() {
  Document* vmr = currentOfType("VMR");
  return vmr == nullptr ? nullptr : vmr->arMaps.get();
}

// Voxels per map, multiplied in size_t so a large grid does not overflow int.
std::size_t voxels(const ARMapSet& set) {
  return static_cast<std::size_t>(set.dims[0]) * set.dims[1] * set.dims[2];
}
}  // namespace

// Every refusal is recorded with its reason and answers 0. The VMR's existing set is replaced only
// at the end, so a refused call leaves the old maps in place.
ZRSIM_HANDLER(zrCreateARVMPsForCurrentVMR, int, (int count, AR_VMPs_Header* header)) {
  const std::string countText = std::to_string(count);
  auto refuse = [&](const std::string& why) {
    documentCall("zrCreateARVMPsForCurrentVMR", {countText}, 0, why);
    return 0;
  };
  Document* vmr = currentOfType("VMR");
  if (vmr == nullptr) return refuse(kNoVMR);
  if (header == nullptr) return refuse("no record passed");
  if (count < 1) return refuse("no maps asked for");
  auto set = std::make_shared<ARMapSet>();
  const int box[6] = {header->XStart, header->XEnd, header->YStart,
                      header->YEnd,   header->ZStart, header->ZEnd};
  std::memcpy(set->box, box, sizeof box);
  set->resolution = header->Resolution;
  if (set->resolution < 1) return refuse("the resolution must be at least 1");
  // Counts bytes: 4 per float times each axis's voxels. It is checked after every axis, so no more
  // than one int-sized factor is multiplied in past the limit. For example, 2 maps over a box of
  // 0..100 on each axis at resolution 2 give 50 voxels per axis and 2 * 4 * 50 * 50 * 50 =
  // 1,000,000 bytes.
  unsigned long long total = static_cast<unsigned long long>(count) * 4;
  for (int axis = 0; axis < 3; ++axis) {
    // The span is taken in long long so that end minus start cannot overflow int. Division
    // truncates, so a span of 7 at resolution 3 gives 2 voxels.
    const long long span = static_cast<long long>(box[2 * axis + 1]) - box[2 * axis];
    set->dims[axis] = static_cast<int>(span / set->resolution);
    if (span < 0 || set->dims[axis] < 1) return refuse("the box holds no voxel");
    total *= static_cast<unsigned long long>(set->dims[axis]);
    if (total > zrsim::kMaxDocumentBytes) return refuse("the maps exceed the size limit");
  }
  set->name = std::string(zr::get_text(header->Name));
  // A name filling the whole record field has no terminator inside it, and it is refused.
  if (set->name.size() >= sizeof header->Name) return refuse("the set's name has no end");
  // Each map gets zeroed values and its own zeroed name buffer of ZR_MAX_TEXT bytes. The plug-in
  // later writes the name through MapName.
  for (int m = 0; m < count; ++m) {
    set->maps.push_back(HostBlock<float>::zeros(voxels(*set)));
    set->names.push_back(HostBlock<char>::zeros(ZR_MAX_TEXT));
  }
  vmr->arMaps = std::move(set);
  documentCall("zrCreateARVMPsForCurrentVMR", {countText}, 1);
  return 1;
}

ZRSIM_HANDLER(zrGetARVMPOfCurrentVMR, float*, (int index, AR_VMP_Header* header)) {
  ARMapSet* set = currentSet();
  const std::string indexText = std::to_string(index);
  if (set == nullptr || header == nullptr || index < 0 ||
      index >= static_cast<int>(set->maps.size())) {
    // The reason given is the first failing check in this order: no VMR, no maps, no record, then
    // an index out of range.
    documentCall("zrGetARVMPOfCurrentVMR", {indexText}, 0,
                 currentOfType("VMR") == nullptr ? kNoVMR
                 : set == nullptr               ? "the VMR has no AR maps"
                 : header == nullptr            ? "no record passed"
                                                : "no AR map " + indexText);
    return nullptr;
  }
  // The whole record is cleared, and only MapName is set. The returned pointer is the map's own
  // block, so the plug-in writes the values in place.
  std::memset(header, 0, sizeof *header);
  header->MapName = set->names[index].data.get();
  return set->maps[index].data.get();
}

ZRSIM_HANDLER(zrSaveARVMPsOfCurrentVMR, int, (const char* path)) {
  const std::string text = path ? path : "";
  ARMapSet* set = currentSet();
  if (set == nullptr || text.empty()) {
    documentCall("zrSaveARVMPsOfCurrentVMR", {text}, 0,
                 set == nullptr ? "the VMR has no AR maps" : "no file name");
    return 0;
  }
  zrfiles::Container container;
  container.kind = "AR map set";
  container.fields["name"] = set->name;
  container.fields["box"] = set->box;
  container.fields["resolution"] = set->resolution;
  nlohmann::json names = nlohmann::json::array();
  std::vector<float> values;
  // Maps are appended one after another, each x fastest, which gives the (maps, z, y, x) order of
  // the array below.
  for (std::size_t m = 0; m < set->maps.size(); ++m) {
    const char* name = set->names[m].data.get();
    // The plug-in fills the buffer; it is read up to its NUL or its end.
    names.push_back(std::string(name, strnlen(name, ZR_MAX_TEXT)));
    values.insert(values.end(), set->maps[m].data.get(), set->maps[m].data.get() + voxels(*set));
  }
  container.fields["names"] = names;
  container.arrays["maps"] = zrfiles::makeArray(
      zrfiles::DType::Float32,
      {static_cast<std::int64_t>(set->maps.size()), set->dims[2], set->dims[1], set->dims[0]},
      values);
  std::string error;
  // A failed write is recorded with the writer's error text and answers 0; nothing in the set
  // changes.
  if (!zrfiles::writeContainer(hostPath(text), container, error)) {
    documentCall("zrSaveARVMPsOfCurrentVMR", {text}, 0, error);
    return 0;
  }
  documentCall("zrSaveARVMPsOfCurrentVMR", {text}, 1);
  return 1;
}
