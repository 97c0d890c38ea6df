// The volume-map set of the current VMR: created over a box, read and written map by map,
// saved to and loaded from the host's container, grown by another set's maps, shrunk.
#include "map_sets.h"

#include <cmath>
#include <cstring>

#include "handlers.h"
#include "zr/host_records.h"

namespace zrsim::detail {
namespace {
using nlohmann::json;

// Reported wherever a call needs the current VMR and there is none; kNoSet is reported instead
// when a VMR is current but holds no map set.
constexpr const char* kNoVMR = "no current VMR";
constexpr const char* kNoSet = "no volume maps on the current VMR";

// A name buffer holding the text; a text of ZR_MAX_TEXT characters fills it without a NUL,
// as a buffer a plug-in filled to its end is saved.
HostBlock<char> textBuffer(const std::string& text = "") {
  // The block starts as zeros, so any text shorter than ZR_MAX_TEXT keeps a NUL after it. For
  // example, "abc" fills bytes 0 to 2 and leaves the rest zero. A longer text is cut to
  // ZR_MAX_TEXT bytes.
  auto buffer = HostBlock<char>::zeros(ZR_MAX_TEXT);
  std::memcpy(buffer.data.get(), text.data(), std::min(text.size(), ZR_MAX_TEXT));
  return buffer;
}

// A name buffer's text, up to its NUL or its end.
std::string bufferText(const HostBlock<char>& buffer) {
  // memchr is bounded by the block's size, so a buffer filled to its end without a NUL is read as
  // exactly buffer.size characters rather than past it.
  const char* text = buffer.data.get();
  const void* nul = std::memchr(text, '\0', buffer.size);
  return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : buffer.size};
}

// A text passing here round-trips through textBuffer and bufferText unchanged. A longer text would
// be cut, and an inner NUL would end it early when it is read back.
bool fitsBuffer(const std::string& text) {
  return text.size() <= ZR_MAX_TEXT && text.find('\0') == std::string::npos;
}

// On overflow the builtin still stores the wrapped product in total. Every caller gives up on
// false and never uses that value.
bool multiply(std::uint64_t& total, std::uint64_t factor) {
  return !__builtin_mul_overflow(total, factor, &total);
}

// Checks the set's box and counts for `maps` maps and fills its grid; why it cannot be.
std::optional<std::string> layoutRefusal(HostMapSet& set, std::uint64_t maps) {
  // Checked before the division below, which would otherwise divide by zero or a negative
  // resolution.
  if (set.resolution < 1) return "resolution " + std::to_string(set.resolution) + " is below 1";
  if (set.timePoints < 0 || set.extraValues < 0)
    return std::string("a negative number of time-course or extra values");
  // Each axis's voxel count is extent / resolution, with the remainder dropped. For a box of x
  // 0..100, y 0..100, z 0..50 at resolution 3, dims become 33, 33 and 16, which gives 17424
  // voxels.
  std::uint64_t voxels = 1;
  bool fits = true;
  for (int axis = 0; axis < 3; ++axis) {
    const std::int64_t extent =
        std::int64_t{set.box[2 * axis + 1]} - std::int64_t{set.box[2 * axis]};
    if (extent < 0) return std::string("a box that ends before it starts");
    const std::int64_t dim = extent / set.resolution;
    // Once one axis overflows, fits stays false, and that axis and all later ones get dims of 0.
    // The refusal below then reports it.
    fits = fits && dim <= INT32_MAX && multiply(voxels, static_cast<std::uint64_t>(dim));
    // dims is written even when a later check refuses the layout. Callers must therefore treat
    // dims as meaningful only when nullopt is returned.
    set.dims[axis] = fits ? static_cast<std::int32_t>(dim) : 0;
  }
  if (!fits) return std::string("maps over the host's limit of 2 GiB");
  if (voxels == 0) return std::string("a box without voxels");
  // Each map stores its voxels, a time course and its extra values. With the box above, 10 time
  // points, 2 extras and 5 maps this is 17436 values per map, 87180 values in all, and 348720
  // bytes.
  std::uint64_t values = voxels + static_cast<std::uint64_t>(set.timePoints) +
                         static_cast<std::uint64_t>(set.extraValues);
  // One name buffer per map, one per extra value and three for the VTC, protocol and VOI names.
  // With 5 maps and 2 extras that is 10 buffers of ZR_MAX_TEXT bytes.
  std::uint64_t names = maps + static_cast<std::uint64_t>(set.extraValues) + 3;
  // Each product is checked for overflow, and the float bytes and name bytes together must stay
  // within kMaxDocumentBytes. The final test subtracts rather than adds so that the sum itself
  // cannot overflow.
  if (!multiply(values, maps) || !multiply(values, sizeof(float)) ||
      !multiply(names, ZR_MAX_TEXT) || values > kMaxDocumentBytes ||
      names > kMaxDocumentBytes - values)
    return std::string("maps over the host's limit of 2 GiB");
  return std::nullopt;
}

// Computed in 64 bits from dims that layoutRefusal has already accepted, so the product fits.
std::uint64_t voxelsOf(const HostMapSet& set) {
  return std::uint64_t(set.dims[0]) * std::uint64_t(set.dims[1]) * std::uint64_t(set.dims[2]);
}

// Every buffer of the new map is zeroed, sized from the set's dims, time-point count and extra
// count. Callers fill it in afterwards.
std::unique_ptr<HostMap> emptyMap(const HostMapSet& set) {
  auto map = std::make_unique<HostMap>();
  map->name = textBuffer();
  map->data = HostBlock<float>::zeros(voxelsOf(set));
  map->timeCourse = HostBlock<float>::zeros(static_cast<std::size_t>(set.timePoints));
  map->extras = HostBlock<float>::zeros(static_cast<std::size_t>(set.extraValues));
  return map;
}

// extraNamePointers[i] points into the block held by extraNames[i]. This is the char* array that
// zrGetNRVMPsOfCurrentVMR hands to the plug-in. Both are rebuilt together so no pointer refers to
// a dropped buffer.
void setExtraNames(HostMapSet& set, const std::vector<std::string>& names) {
  set.extraNames.clear();
  set.extraNamePointers = HostBlock<char*>::zeros(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    set.extraNames.push_back(textBuffer(names[i]));
    set.extraNamePointers.data[i] = set.extraNames.back().data.get();
  }
}

// The failure is recorded as a call with result 0, carrying `texts` as its arguments. Callers only
// need to return their neutral value on nullptr.
HostMapSet* currentSet(const char* call, std::vector<std::string> texts = {}) {
  Document* vmr = currentOfType("VMR");
  HostMapSet* set = vmr ? vmr->maps.get() : nullptr;
  if (set == nullptr) documentCall(call, std::move(texts), 0, vmr ? kNoSet : kNoVMR);
  return set;
}

// An index outside 0..size-1 is recorded with the set's map count. For example, index 3 on a set
// of 3 maps gives "no map 3 among 3".
HostMap* mapAt(const char* call, int index) {
  HostMapSet* set = currentSet(call, {std::to_string(index)});
  if (set == nullptr) return nullptr;
  if (index < 0 || index >= static_cast<int>(set->maps.size())) {
    documentCall(call, {std::to_string(index)}, 0,
                 "no map " + std::to_string(index) + " among " + std::to_string(set->maps.size()));
    return nullptr;
  }
  return set->maps[index].get();
}

// JSON has no number for NaN or infinity, so those are stored as the strings "nan", "inf" or
// "-inf". floatFrom reads them back.
json floatJson(float value) {
  if (std::isfinite(value)) return value;
  return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
}

// A number beyond float's largest finite value is refused rather than silently becoming infinity.
// Infinity is accepted only in its string form.
bool floatFrom(const json& value, float& out) {
  if (value.is_number()) {
    const double number = value.get<double>();
    if (std::fabs(number) > std::numeric_limits<float>::max()) return false;
    out = static_cast<float>(number);
    return true;
  }
  if (!value.is_string()) return false;
  const auto text = value.get<std::string>();
  if (text == "nan")
    out = std::numeric_limits<float>::quiet_NaN();
  else if (text == "inf")
    out = std::numeric_limits<float>::infinity();
  else if (text == "-inf")
    out = -std::numeric_limits<float>::infinity();
  else
    return false;
  return true;
}

// Only JSON integers within int32 range are accepted. Fractions, strings and out-of-range values
// give false and leave out as it was.
bool intFrom(const json& object, const char* key, std::int32_t& out) {
  if (!object.contains(key) || !object[key].is_number_integer()) return false;
  const auto value = object[key].get<std::int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

// The array must have exactly `count` entries. Each entry is wrapped in a one-key object so
// intFrom's checks apply to it. On failure, the earlier entries of out may already be written.
bool intsFrom(const json& object, const char* key, std::int32_t* out, std::size_t count) {
  if (!object.contains(key) || !object[key].is_array() || object[key].size() != count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const json wrapper = {{"v", object[key][i]}};
    if (!intFrom(wrapper, "v", out[i])) return false;
  }
  return true;
}

// out is assigned before the fit check, so it may hold a text that does not fit even when false is
// returned.
bool textFrom(const json& object, const char* key, std::string& out) {
  if (!object.contains(key) || !object[key].is_string()) return false;
  out = object[key].get<std::string>();
  return fitsBuffer(out);
}

// The array `name` of <f4 values with exactly this shape, as floats.
bool floatsFrom(const zrfiles::Container& container, const char* name,
                const std::vector<std::int64_t>& shape, const zrfiles::Array*& out) {
  // The dtype and the whole shape must match exactly. A set of 2 maps of 60×50×40 voxels needs
  // "data" shaped {2, 40, 50, 60}.
  auto found = container.arrays.find(name);
  if (found == container.arrays.end() || found->second.dtype != zrfiles::DType::Float32 ||
      found->second.shape != shape)
    return false;
  // out points into the container's own array and is valid only while the container lives.
  out = &found->second;
  return true;
}

// The array holds one row per map, each block.size floats long. Map i starts at float i ×
// block.size; for 17424-voxel maps, map 2 starts at byte 139392. An empty block, when there are no
// time points or extras, copies nothing.
void copyFloats(HostBlock<float>& block, const zrfiles::Array& array, std::uint64_t first) {
  if (block.size != 0)
    std::memcpy(block.data.get(), array.bytes.data() + first * block.size * sizeof(float),
                block.size * sizeof(float));
}

// Moves `from`'s maps behind `to`'s; both share box, resolution and counts.
void append(HostMapSet& to, HostMapSet& from) {
  // The moved-from entries of `from` are left null. Callers drop `from` afterwards.
  for (auto& map : from.maps) to.maps.push_back(std::move(map));
}

// dims follows from box and resolution, so equal layouts also have equal dims and array shapes.
bool sameLayout(const HostMapSet& a, const HostMapSet& b) {
  return std::equal(a.box, a.box + 6, b.box) && a.resolution == b.resolution &&
         a.timePoints == b.timePoints && a.extraValues == b.extraValues;
}

// why is set by whichever step fails first: reading the container, interpreting its fields, or
// checking the file name.
std::optional<HostMapSet> readSet(const std::string& path, std::string& why) {
  zrfiles::Container container;
  HostMapSet set;
  if (!zrfiles::readContainer(hostPath(path), container, why) || !mapSetFrom(container, set, why))
    return std::nullopt;
  set.fileName = hostPath(path);
  // The name must leave at least one byte of the record's VMPFileName field spare.
  // zrGetNRVMPsOfCurrentVMR copies fileName into that field.
  if (set.fileName.size() >= sizeof(NR_VMPs_Header::VMPFileName)) {
    why = "the file name does not fit the host's map-set record";
    return std::nullopt;
  }
  return set;
}
}  // namespace

// Per-map records go into "maps". The three float arrays are laid out map by map, with voxel data
// shaped {maps, z, y, x}, in the same order mapSetFrom reads them.
zrfiles::Container mapSetContainer(const HostMapSet& set) {
  zrfiles::Container container;
  container.kind = kMapSetKind;
  json& fields = container.fields;
  fields["box"] = set.box;
  fields["resolution"] = set.resolution;
  fields["time_points"] = set.timePoints;
  fields["extra_values"] = set.extraValues;
  fields["display_range"] = set.displayRange;
  fields["vtc_name"] = bufferText(set.vtcName);
  fields["protocol_name"] = bufferText(set.protocolName);
  fields["voi_name"] = bufferText(set.voiName);
  fields["extra_names"] = json::array();
  for (const auto& name : set.extraNames) fields["extra_names"].push_back(bufferText(name));
  fields["maps"] = json::array();
  // With zero maps the arrays still exist with a first dimension of 0, so mapSetFrom accepts an
  // empty set.
  const std::int64_t count = static_cast<std::int64_t>(set.maps.size());
  std::vector<float> data, timeCourses, extras;
  for (const auto& map : set.maps) {
    fields["maps"].push_back({{"name", bufferText(map->name)},
                              {"type", map->type},
                              {"lower_threshold", floatJson(map->lowerThreshold)},
                              {"upper_threshold", floatJson(map->upperThreshold)},
                              {"df1", map->df1},
                              {"df2", map->df2},
                              {"display_setting", map->displaySetting},
                              {"colours", map->colours},
                              {"use_own_colours", map->useOwnColours},
                              {"factor", floatJson(map->factor)},
                              {"flag", map->flag}});
    // Maps are concatenated in set order, so row i of each array belongs to map i.
    data.insert(data.end(), map->data.data.get(), map->data.data.get() + map->data.size);
    timeCourses.insert(timeCourses.end(), map->timeCourse.data.get(),
                       map->timeCourse.data.get() + map->timeCourse.size);
    extras.insert(extras.end(), map->extras.data.get(), map->extras.data.get() + map->extras.size);
  }
  using zrfiles::DType;
  container.arrays["data"] =
      zrfiles::makeArray(DType::Float32, {count, set.dims[2], set.dims[1], set.dims[0]}, data);
  container.arrays["time_courses"] =
      zrfiles::makeArray(DType::Float32, {count, set.timePoints}, timeCourses);
  container.arrays["extras"] = zrfiles::makeArray(DType::Float32, {count, set.extraValues}, extras);
  return container;
}

// The set is built in a local and moved into out only on success, so out is left unchanged by any
// failure.
bool mapSetFrom(const zrfiles::Container& container, HostMapSet& out, std::string& why) {
  const json& fields = container.fields;
  HostMapSet set;
  std::string vtc, protocol, voi;
  // The first field that is missing or of the wrong kind, named.
  const auto list = [&](const char* key) { return fields.contains(key) && fields[key].is_array(); };
  std::string wrong;
  // The checks run in a fixed order, and the first failure found is the one reported.
  if (container.kind != kMapSetKind)
    wrong = "the kind is \"" + container.kind + "\"";
  else if (!intsFrom(fields, "box", set.box, 6))
    wrong = "field \"box\" must hold six whole numbers";
  else if (!intFrom(fields, "resolution", set.resolution))
    wrong = "field \"resolution\" must be a whole number";
  else if (!intFrom(fields, "time_points", set.timePoints))
    wrong = "field \"time_points\" must be a whole number";
  else if (!intFrom(fields, "extra_values", set.extraValues))
    wrong = "field \"extra_values\" must be a whole number";
  else if (!intsFrom(fields, "display_range", set.displayRange, 2))
    wrong = "field \"display_range\" must hold two whole numbers";
  else if (!textFrom(fields, "vtc_name", vtc))
    wrong = "field \"vtc_name\" must be a text that fits";
  else if (!textFrom(fields, "protocol_name", protocol))
    wrong = "field \"protocol_name\" must be a text that fits";
  else if (!textFrom(fields, "voi_name", voi))
    wrong = "field \"voi_name\" must be a text that fits";
  else if (!list("extra_names"))
    wrong = "field \"extra_names\" must be a list";
  else if (!list("maps"))
    wrong = "field \"maps\" must be a list";
  if (!wrong.empty()) {
    why = std::string("not a map set (kind \"") + kMapSetKind + "\" with its fields): " + wrong;
    return false;
  }
  const json& maps = fields["maps"];
  // This also fills set.dims, which the array shape checks below depend on.
  if (auto refused = layoutRefusal(set, maps.size())) {
    why = "map set: " + *refused;
    return false;
  }
  std::vector<std::string> extraNames;
  // Each name must be a fitting text. The count must equal extra_values, checked after all names
  // are read.
  for (const auto& name : fields["extra_names"]) {
    if (!name.is_string() || !fitsBuffer(name.get<std::string>())) {
      why = "map set: extra-value name " + std::to_string(extraNames.size()) +
            " is not a text that fits";
      return false;
    }
    extraNames.push_back(name.get<std::string>());
  }
  // Checked once all names are read: e.g., 1 name for 2 extra values is reported as "1 extra-value
  // names for 2 extra values".
  if (extraNames.size() != static_cast<std::size_t>(set.extraValues)) {
    why = "map set: " + std::to_string(extraNames.size()) + " extra-value names for " +
          std::to_string(set.extraValues) + " extra values";
    return false;
  }
  const std::int64_t count = static_cast<std::int64_t>(maps.size());
  const zrfiles::Array *data = nullptr, *timeCourses = nullptr, *extras = nullptr;
  // The arrays are matched against dims and counts from the fields, so a set whose fields and
  // arrays disagree is refused before any map is built.
  if (!floatsFrom(container, "data", {count, set.dims[2], set.dims[1], set.dims[0]}, data) ||
      !floatsFrom(container, "time_courses", {count, set.timePoints}, timeCourses) ||
      !floatsFrom(container, "extras", {count, set.extraValues}, extras)) {
    why =
        "map set: arrays \"data\", \"time_courses\" and \"extras\" of <f4 must match the box "
        "and counts";
    return false;
  }
  set.vtcName = textBuffer(vtc);
  set.protocolName = textBuffer(protocol);
  set.voiName = textBuffer(voi);
  setExtraNames(set, extraNames);
  for (std::int64_t i = 0; i < count; ++i) {
    const json& entry = maps[i];
    auto map = emptyMap(set);
    std::string name;
    // Every per-map field must be present and of its kind. The map's index is reported, not which
    // field failed.
    if (!entry.is_object() || !textFrom(entry, "name", name) ||
        !intFrom(entry, "type", map->type) || !entry.contains("lower_threshold") ||
        !floatFrom(entry["lower_threshold"], map->lowerThreshold) ||
        !entry.contains("upper_threshold") ||
        !floatFrom(entry["upper_threshold"], map->upperThreshold) ||
        !intFrom(entry, "df1", map->df1) || !intFrom(entry, "df2", map->df2) ||
        !intFrom(entry, "display_setting", map->displaySetting) ||
        !intsFrom(entry, "colours", map->colours, 4) ||
        !intFrom(entry, "use_own_colours", map->useOwnColours) || !entry.contains("factor") ||
        !floatFrom(entry["factor"], map->factor) || !intFrom(entry, "flag", map->flag)) {
      why = "map set: map " + std::to_string(i) + " lacks a field of its record";
      return false;
    }
    map->name = textBuffer(name);
    copyFloats(map->data, *data, i);
    copyFloats(map->timeCourse, *timeCourses, i);
    copyFloats(map->extras, *extras, i);
    set.maps.push_back(std::move(map));
  }
  out = std::move(set);
  return true;
}

// nullopt means `what` is none of this file's three kinds, so a caller can tell an unknown kind
// from a failed export. False means the export was attempted and a setup error was reported.
std::optional<bool> exportMaps(const std::string& what, const std::string& path) {
  if (what != "vmp" && what != "vmp:time_courses" && what != "vmp:extras") return std::nullopt;
  Document* vmr = currentOfType("VMR");
  if (vmr == nullptr || vmr->maps == nullptr) {
    setupError("export " + what + ": " + (vmr ? kNoSet : kNoVMR));
    return false;
  }
  const auto container = mapSetContainer(*vmr->maps);
  // "vmp" writes the voxel data, "vmp:extras" the extra values, and "vmp:time_courses" the time
  // courses, each as a single .npy array.
  const char* array = what == "vmp" ? "data" : what == "vmp:extras" ? "extras" : "time_courses";
  std::string error;
  if (zrfiles::writeNpy(hostPath(path), container.arrays.at(array), error)) return true;
  setupError("export: " + error);
  return false;
}

}  // namespace zrsim::detail

using zrsim::detail::documentCall;
using zrsim::detail::HostMap;
using zrsim::detail::HostMapSet;

// Only the box and resolution are taken from the record. The map, time-point and extra counts come
// from the arguments.
ZRSIM_HANDLER(zrCreateNRVMPsForCurrentVMR, int,
              (int nrOfMaps, int timePoints, int extraValues, NR_VMPs_Header* header)) {
  constexpr const char* kCall = "zrCreateNRVMPsForCurrentVMR";
  const std::vector<std::string> texts = {std::to_string(nrOfMaps), std::to_string(timePoints),
                                          std::to_string(extraValues)};
  zrsim::detail::Document* vmr = zrsim::detail::currentOfType("VMR");
  if (vmr == nullptr || header == nullptr) {
    documentCall(kCall, texts, 0, vmr ? "no record passed" : zrsim::detail::kNoVMR);
    return 0;
  }
  auto set = std::make_shared<HostMapSet>();
  const std::int32_t box[] = {header->XStart, header->XEnd,   header->YStart,
                              header->YEnd,   header->ZStart, header->ZEnd};
  std::copy(std::begin(box), std::end(box), set->box);
  set->resolution = header->Resolution;
  set->timePoints = timePoints;
  set->extraValues = extraValues;
  // A count below 1 is refused here, since layoutRefusal accepts zero maps.
  auto refused = nrOfMaps < 1 ? std::optional<std::string>(std::to_string(nrOfMaps) + " maps")
                              : zrsim::detail::layoutRefusal(*set, nrOfMaps);
  if (refused) {
    documentCall(kCall, texts, 0, "nothing created: " + *refused);
    return 0;
  }
  set->vtcName = zrsim::detail::textBuffer();
  set->protocolName = zrsim::detail::textBuffer();
  set->voiName = zrsim::detail::textBuffer();
  // One empty name per extra value, so ExtraMapNames has extraValues entries.
  zrsim::detail::setExtraNames(*set, std::vector<std::string>(extraValues));
  for (int i = 0; i < nrOfMaps; ++i) set->maps.push_back(zrsim::detail::emptyMap(*set));
  // Replaces any earlier set on the VMR. The new set has no file name until it is saved.
  vmr->maps = std::move(set);
  documentCall(kCall, texts, 1);
  return 1;
}

// The returned pointer is the set itself. The text pointers put into the record point into the
// set's buffers and stay valid only while that set is the VMR's, i.e. until it is replaced or
// deleted.
ZRSIM_HANDLER(zrGetNRVMPsOfCurrentVMR, void*, (NR_VMPs_Header * header)) {
  constexpr const char* kCall = "zrGetNRVMPsOfCurrentVMR";
  if (header == nullptr) {
    documentCall(kCall, {}, 0, "no record passed");
    return nullptr;
  }
  // Zeroed before the set is looked up, so a plug-in sees an all-zero record whenever nullptr is
  // returned after a record was passed.
  std::memset(header, 0, sizeof *header);
  HostMapSet* set = zrsim::detail::currentSet(kCall);
  if (set == nullptr) return nullptr;
  header->NrOfMaps = static_cast<std::int32_t>(set->maps.size());
  (void)zr::set_text(header->VMPFileName, set->fileName);  // checked when loaded or saved
  header->NrOfExtraMapNames = set->extraValues;
  header->DisplayRange1 = set->displayRange[0];
  header->DisplayRange2 = set->displayRange[1];
  header->VTCFileName = set->vtcName.data.get();
  header->ProtocolFileName = set->protocolName.data.get();
  header->VOIFileName = set->voiName.data.get();
  header->XStart = set->box[0];
  header->XEnd = set->box[1];
  header->YStart = set->box[2];
  header->YEnd = set->box[3];
  header->ZStart = set->box[4];
  header->ZEnd = set->box[5];
  header->Resolution = set->resolution;
  // With no extra values the plug-in receives null rather than a pointer to an empty array.
  header->ExtraMapNames = set->extraValues > 0 ? set->extraNamePointers.data.get() : nullptr;
  return set;
}

// The returned pointer is the map's voxel data itself, so a plug-in writes the map in place. The
// record is zeroed first, so it reads all-zero on failure.
ZRSIM_HANDLER(zrGetNRVMPOfCurrentVMR, float*, (int index, NR_VMP_Header* header)) {
  constexpr const char* kCall = "zrGetNRVMPOfCurrentVMR";
  if (header == nullptr) {
    documentCall(kCall, {std::to_string(index)}, 0, "no record passed");
    return nullptr;
  }
  std::memset(header, 0, sizeof *header);
  HostMap* map = zrsim::detail::mapAt(kCall, index);
  if (map == nullptr) return nullptr;
  header->MapName = map->name.data.get();
  header->MapType = map->type;
  header->LowerThreshold = map->lowerThreshold;
  header->UpperThreshold = map->upperThreshold;
  header->DF1 = map->df1;
  header->DF2 = map->df2;
  header->DisplaySetting = map->displaySetting;
  std::memcpy(header->Colours, map->colours, sizeof map->colours);
  header->UseOwnColours = map->useOwnColours;
  header->Factor = map->factor;
  // Null is used for an empty time course or extras, as with the set's extra names.
  header->TimeCourseValues = map->timeCourse.size > 0 ? map->timeCourse.data.get() : nullptr;
  header->ExtraValues = map->extras.size > 0 ? map->extras.data.get() : nullptr;
  header->Flag = map->flag;
  return map->data.data.get();
}

// Only scalar settings and colours are taken. The name, time-course and extra pointers in the
// record are ignored, and the map's buffers are left as they are.
ZRSIM_HANDLER(zrSetNRVMPParametersOfCurrentVMR, int, (int index, NR_VMP_Header* header)) {
  constexpr const char* kCall = "zrSetNRVMPParametersOfCurrentVMR";
  if (header == nullptr) {
    documentCall(kCall, {std::to_string(index)}, 0, "no record passed");
    return 0;
  }
  HostMap* map = zrsim::detail::mapAt(kCall, index);
  if (map == nullptr) return 0;
  map->type = header->MapType;
  map->lowerThreshold = header->LowerThreshold;
  map->upperThreshold = header->UpperThreshold;
  map->df1 = header->DF1;
  map->df2 = header->DF2;
  map->displaySetting = header->DisplaySetting;
  std::memcpy(map->colours, header->Colours, sizeof map->colours);
  map->useOwnColours = header->UseOwnColours;
  map->factor = header->Factor;
  map->flag = header->Flag;
  documentCall(kCall, {std::to_string(index)}, 1);
  return 1;
}

// Of the whole record only the two display-range values are read.
ZRSIM_HANDLER(zrSetNRVMPsParamsDisplayRange, int, (NR_VMPs_Header * header)) {
  constexpr const char* kCall = "zrSetNRVMPsParamsDisplayRange";
  if (header == nullptr) {
    documentCall(kCall, {}, 0, "no record passed");
    return 0;
  }
  HostMapSet* set = zrsim::detail::currentSet(kCall);
  if (set == nullptr) return 0;
  set->displayRange[0] = header->DisplayRange1;
  set->displayRange[1] = header->DisplayRange2;
  documentCall(kCall, {}, 1);
  return 1;
}

ZRSIM_HANDLER(zrSaveNRVMPsOfCurrentVMR, int, (const char* path)) {
  constexpr const char* kCall = "zrSaveNRVMPsOfCurrentVMR";
  // A null path is treated as an empty name, so the call is still recorded with an argument.
  const std::string name = path != nullptr ? path : "";
  HostMapSet* set = zrsim::detail::currentSet(kCall, {name});
  if (set == nullptr) return 0;
  const std::string target = zrsim::detail::hostPath(name);
  std::string why;
  // The checks run only after a set was found, so "no current VMR" or "no volume maps" takes
  // precedence over a bad name.
  if (name.empty())
    why = "no file name";
  else if (target.size() >= sizeof(NR_VMPs_Header::VMPFileName))
    why = "the file name does not fit the host's map-set record";
  else if (auto held = zrsim::detail::heldOpen(target, set))
    why = target + " is " + *held + ": it is not written over";
  else if (zrfiles::writeContainer(target, zrsim::detail::mapSetContainer(*set), why))
    set->fileName = target;
  // why is empty only when writeContainer succeeded. On success the set's file name becomes the
  // path written.
  documentCall(kCall, {name}, why.empty() ? 1 : 0, why);
  return why.empty() ? 1 : 0;
}

ZRSIM_HANDLER(zrLoadNRVMPsToCurrentVMR, int, (const char* path)) {
  constexpr const char* kCall = "zrLoadNRVMPsToCurrentVMR";
  const std::string name = path != nullptr ? path : "";
  zrsim::detail::Document* vmr = zrsim::detail::currentOfType("VMR");
  // Preset so that, with no VMR, the failure names the missing VMR. readSet replaces it with its
  // own reason.
  std::string why = zrsim::detail::kNoVMR;
  std::optional<HostMapSet> loaded;
  if (vmr != nullptr) loaded = zrsim::detail::readSet(name, why);
  if (!loaded) {
    documentCall(kCall, {name}, 0, why);
    return 0;
  }
  // Replaces the VMR's set whole; the earlier maps are not merged.
  vmr->maps = std::make_shared<HostMapSet>(std::move(*loaded));
  documentCall(kCall, {name}, 1);
  return 1;
}

ZRSIM_HANDLER(zrAddNRVMPsToCurrentVMR, int, (const char* path)) {
  constexpr const char* kCall = "zrAddNRVMPsToCurrentVMR";
  const std::string name = path != nullptr ? path : "";
  zrsim::detail::Document* vmr = zrsim::detail::currentOfType("VMR");
  std::string why = zrsim::detail::kNoVMR;
  std::optional<HostMapSet> loaded;
  if (vmr != nullptr) loaded = zrsim::detail::readSet(name, why);
  // The file must match the present set's box, resolution, time points and extra values. Resetting
  // `loaded` sends a mismatch into the same failure path as a read error.
  if (loaded && vmr->maps != nullptr && !zrsim::detail::sameLayout(*vmr->maps, *loaded)) {
    why = "the file's box, resolution or value counts differ from the present maps'";
    loaded.reset();
  }
  if (!loaded) {
    documentCall(kCall, {name}, 0, why);
    return 0;
  }
  // With no present set the file's set is taken whole. Otherwise its maps are appended, and the
  // present set's names, display range and file name stay.
  if (vmr->maps == nullptr)
    vmr->maps = std::make_shared<HostMapSet>(std::move(*loaded));
  else
    zrsim::detail::append(*vmr->maps, *loaded);
  documentCall(kCall, {name}, 1);
  return 1;
}

ZRSIM_HANDLER(zrDeleteNRVMPMap, int, (int index)) {
  constexpr const char* kCall = "zrDeleteNRVMPMap";
  // A map returned by mapAt means the VMR, its set and the index are all present and in range. The
  // maps after `index` move down by one.
  if (zrsim::detail::mapAt(kCall, index) == nullptr) return 0;
  auto& maps = zrsim::detail::currentOfType("VMR")->maps->maps;
  maps.erase(maps.begin() + index);
  documentCall(kCall, {std::to_string(index)}, 1);
  return 1;
}

// Succeeds whether or not the VMR held maps.
ZRSIM_HANDLER(zrDeleteNRVMPsOfCurrentVMR, int, ()) {
  constexpr const char* kCall = "zrDeleteNRVMPsOfCurrentVMR";
  zrsim::detail::Document* vmr = zrsim::detail::currentOfType("VMR");
  if (vmr == nullptr) {
    documentCall(kCall, {}, 0, zrsim::detail::kNoVMR);
    return 0;
  }
  vmr->maps.reset();
  documentCall(kCall, {}, 1);
  return 1;
}

namespace zrsim {
namespace {
// A <f4 array of the given rank from a .npy, or none ("" names none).
std::optional<zrfiles::Array> floats(const std::string& path, std::size_t rank, const char* what,
                                     bool& ok) {
  // ok is only ever set to false, never back to true. The three reads in writeMapSet can therefore
  // share one flag and each report its own error.
  if (path.empty()) return std::nullopt;
  zrfiles::Array array;
  std::string error;
  if (!zrfiles::readNpy(detail::hostPath(path), array, error)) {
    detail::setupError(std::string("map set ") + what + ": " + error);
    ok = false;
  } else if (array.dtype != zrfiles::DType::Float32 || array.shape.size() != rank) {
    detail::setupError(std::string("map set ") + what + ": " + path + " must hold a " +
                       std::to_string(rank) + "-dimensional array of <f4");
    ok = false;
  }
  return array;
}
}  // namespace

// All three files are read before ok is checked, so every bad file gets its own setup error. Only
// the maps array is required.
bool writeMapSet(const std::string& path, const MapSetFile& file) {
  bool ok = true;
  auto maps = floats(file.maps, 4, "maps", ok);
  auto timeCourses = floats(file.timeCourses, 2, "time courses", ok);
  auto extras = floats(file.extras, 2, "extras", ok);
  if (!ok) return false;
  if (!maps) {
    detail::setupError("map set: no maps given");
    return false;
  }
  // Maps are shaped {maps, z, y, x}. Time points and extras come from the second dimension of
  // their arrays, or are 0 when none is given.
  const std::int64_t count = maps->shape[0];
  detail::HostMapSet set;
  set.resolution = file.resolution;
  set.timePoints = timeCourses ? static_cast<std::int32_t>(timeCourses->shape[1]) : 0;
  set.extraValues = extras ? static_cast<std::int32_t>(extras->shape[1]) : 0;
  const bool boxGiven = file.box.size() == 6;
  // Without a box, each axis runs from 0 to its voxel count times the resolution. Maps shaped {2,
  // 40, 50, 60} at resolution 2 give x 0..120, y 0..100 and z 0..80.
  for (int axis = 0; axis < 3; ++axis) {
    const std::int64_t extent = maps->shape[3 - axis];
    set.box[2 * axis] = boxGiven ? file.box[2 * axis] : 0;
    set.box[2 * axis + 1] =
        boxGiven ? file.box[2 * axis + 1] : static_cast<std::int32_t>(extent * file.resolution);
  }
  std::vector<std::string> extraNames = file.extraNames;
  // Without given names each extra value gets an empty name. Given names must match the extra
  // count exactly.
  if (extraNames.empty()) extraNames.resize(static_cast<std::size_t>(set.extraValues));
  std::string problem;
  // A given box must have six coordinates. Its dims, derived via layoutRefusal, must then equal
  // the array's voxel shape. A box whose extent does not divide into the maps' sizes at this
  // resolution is refused here.
  if (!file.box.empty() && !boxGiven)
    problem = "a box has six coordinates";
  else if (auto refused = detail::layoutRefusal(set, static_cast<std::uint64_t>(count)))
    problem = *refused;
  else if (set.dims[0] != maps->shape[3] || set.dims[1] != maps->shape[2] ||
           set.dims[2] != maps->shape[1])
    problem = "the box and resolution do not hold the maps' voxels";
  else if ((timeCourses && timeCourses->shape[0] != count) || (extras && extras->shape[0] != count))
    problem = "time courses and extras need one row per map";
  else if (file.names.size() != static_cast<std::size_t>(count))
    problem = std::to_string(file.names.size()) + " names for " + std::to_string(count) + " maps";
  else if (extraNames.size() != static_cast<std::size_t>(set.extraValues))
    problem = "one extra-value name per extra value";
  if (!problem.empty()) {
    detail::setupError("map set " + path + ": " + problem);
    return false;
  }
  set.vtcName = detail::textBuffer(file.vtcName);
  set.protocolName = detail::textBuffer(file.protocolName);
  set.voiName = detail::textBuffer(file.voiName);
  detail::setExtraNames(set, extraNames);
  // All maps share the file's map type and thresholds. Each takes its own name and row i of each
  // array.
  for (std::int64_t i = 0; i < count; ++i) {
    auto map = detail::emptyMap(set);
    map->name = detail::textBuffer(file.names[i]);
    map->type = file.mapType;
    map->lowerThreshold = file.lowerThreshold;
    map->upperThreshold = file.upperThreshold;
    detail::copyFloats(map->data, *maps, i);
    if (timeCourses) detail::copyFloats(map->timeCourse, *timeCourses, i);
    if (extras) detail::copyFloats(map->extras, *extras, i);
    set.maps.push_back(std::move(map));
  }
  std::string error;
  if (zrfiles::writeContainer(detail::hostPath(path), detail::mapSetContainer(set), error))
    return true;
  detail::setupError("map set: " + error);
  return false;
}

// Like zrLoadNRVMPsToCurrentVMR, but failures are reported as setup errors and no host call is
// recorded.
bool loadMapSet(const std::string& path) {
  detail::Document* vmr = detail::currentOfType("VMR");
  std::string why = detail::kNoVMR;
  std::optional<detail::HostMapSet> loaded;
  if (vmr != nullptr) loaded = detail::readSet(path, why);
  if (!loaded) {
    detail::setupError("map set " + path + ": " + why);
    return false;
  }
  vmr->maps = std::make_shared<detail::HostMapSet>(std::move(*loaded));
  return true;
}

}  // namespace zrsim
