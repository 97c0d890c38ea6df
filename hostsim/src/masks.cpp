// Masks of a VMR: one byte per voxel of the box grid the mask was made for, kept as stored. A
// mask fits the VMR when its box and resolution equal the linked VTC's or, with none linked,
// the map set's.
#include <algorithm>
#include <cstring>

#include "analysis_state.h"
#include "handlers.h"
#include "map_sets.h"
#include "vtc.h"
#include "zrsim/analysis.h"

namespace zrsim::detail {
namespace {
// The kind loadMaskOnto requires and writeMask stamps, so a mask written by writeMask passes the
// kind check on loading.
constexpr const char* kMaskKind = "mask";

// Message text naming a box and its resolution, e.g. "box 0, 10, 0, 20, 0, 30 at resolution 3".
std::string boxText(const std::int32_t* box, std::int32_t resolution) {
  std::string text = "box";
  for (int i = 0; i < 6; ++i) text += (i ? ", " : " ") + std::to_string(box[i]);
  return text + " at resolution " + std::to_string(resolution);
}

// Voxels per axis of a box at a resolution; false when an axis holds none.
bool gridOf(const std::int32_t* box, std::int32_t resolution, int (&dims)[3]) {
  // Checked first so the divisions below never see zero or a negative step.
  if (resolution < 1) return false;
  for (int axis = 0; axis < 3; ++axis) {
    // The extent is taken in 64 bits so subtracting two extreme int32 values cannot overflow; the
    // count truncates, so an extent of 10 at resolution 3 gives 3 voxels, and an extent of 2 gives
    // none, which fails.
    const long long extent = static_cast<long long>(box[2 * axis + 1]) - box[2 * axis];
    dims[axis] = static_cast<int>(extent / resolution);
    if (extent < 0 || dims[axis] < 1) return false;
  }
  return true;
}
}  // namespace

// The linked VTC takes precedence over the map set; only a VTC supplies a volume count, and with
// neither there is nothing to fit to.
std::optional<ReferenceGrid> referenceGrid(const Document& vmr) {
  ReferenceGrid grid;
  if (vmr.vtc != nullptr) {
    std::copy(vmr.vtc->file.box, vmr.vtc->file.box + 6, grid.box);
    grid.resolution = vmr.vtc->file.resolution;
    grid.volumes = vmr.vtc->file.volumes;
    grid.what = "the linked VTC";
  } else if (vmr.maps != nullptr) {
    std::copy(vmr.maps->box, vmr.maps->box + 6, grid.box);
    grid.resolution = vmr.maps->resolution;
    grid.what = "the map set";
  } else {
    return std::nullopt;
  }
  return grid;
}

// An absent field succeeds and leaves out as it was, so the caller's value stands. The unsigned
// test comes first because a value past the long long range would wrap when read as one; floats,
// strings and values outside int32 fail.
bool intField(const zrfiles::Container& container, const char* name, std::int32_t& out,
              std::string& why) {
  if (!container.fields.contains(name)) return true;
  const auto& value = container.fields[name];
  if (!value.is_number_integer() ||
      (value.is_number_unsigned() && value.get<unsigned long long>() > INT32_MAX) ||
      value.get<long long>() < INT32_MIN || value.get<long long>() > INT32_MAX) {
    why = std::string("field \"") + name + "\" must be a whole number";
    return false;
  }
  out = value.get<std::int32_t>();
  return true;
}

// given tells the caller whether the field was present, since absence is not an error here; the
// first element that is not an int32 stops the loop, with the earlier elements already written to
// box.
bool boxField(const zrfiles::Container& container, std::int32_t (&box)[6], bool& given,
              std::string& why) {
  given = container.fields.contains("box");
  if (!given) return true;
  const auto& value = container.fields["box"];
  bool ok = value.is_array() && value.size() == 6;
  for (std::size_t i = 0; ok && i < 6; ++i) {
    ok = value[i].is_number_integer() &&
         !(value[i].is_number_unsigned() && value[i].get<unsigned long long>() > INT32_MAX) &&
         value[i].get<long long>() >= INT32_MIN && value[i].get<long long>() <= INT32_MAX;
    if (ok) box[i] = value[i].get<std::int32_t>();
  }
  if (!ok) why = "field \"box\" must hold six whole numbers";
  return ok;
}

// Every check runs before vmr.mask is touched, so a failure leaves any earlier mask in place. The
// array's shape is the grid reversed, slowest axis first: box 0, 10, 0, 20, 0, 30 at resolution 1
// needs shape (30, 20, 10).
bool loadMaskOnto(Document& vmr, const std::string& path, std::string& why) {
  zrfiles::Container container;
  if (!zrfiles::readContainer(hostPath(path), container, why)) return false;
  if (container.kind != kMaskKind) {
    why = path + ": a container of kind \"" + container.kind + "\", not \"mask\"";
    return false;
  }
  auto mask = std::make_shared<HostMask>();
  bool boxGiven = false;
  if (!boxField(container, mask->box, boxGiven, why) ||
      !intField(container, "resolution", mask->resolution, why))
    return false;
  // The box is required; an absent resolution leaves the value the new HostMask was built with.
  if (!boxGiven || !gridOf(mask->box, mask->resolution, mask->dims)) {
    why = path + ": a mask needs a box holding voxels and a resolution of at least 1";
    return false;
  }
  const auto found = container.arrays.find("mask");
  if (found == container.arrays.end() || found->second.dtype != zrfiles::DType::UInt8 ||
      found->second.shape !=
          std::vector<std::int64_t>{mask->dims[2], mask->dims[1], mask->dims[0]}) {
    why = path + ": array \"mask\" must be |u1 of shape (" + std::to_string(mask->dims[2]) + ", " +
          std::to_string(mask->dims[1]) + ", " + std::to_string(mask->dims[0]) + ") for its " +
          boxText(mask->box, mask->resolution);
    return false;
  }
  const auto reference = referenceGrid(vmr);
  if (!reference) {
    why = "no linked VTC and no map set to fit the mask to";
    return false;
  }
  // Exact equality of all six box values and the resolution; a mask for a larger or shifted box is
  // refused.
  if (std::memcmp(reference->box, mask->box, sizeof mask->box) != 0 ||
      reference->resolution != mask->resolution) {
    why = "the mask's " + boxText(mask->box, mask->resolution) + " does not fit " +
          reference->what + "'s " + boxText(reference->box, reference->resolution);
    return false;
  }
  const auto& bytes = found->second.bytes;
  // The shape check makes the byte count equal the voxel count, so the host block holds exactly
  // one byte per voxel.
  mask->bytes = HostBlock<std::uint8_t>::zeros(bytes.size());
  if (!bytes.empty()) std::memcpy(mask->bytes.data.get(), bytes.data(), bytes.size());
  vmr.mask = std::move(mask);
  return true;
}

}  // namespace zrsim::detail

using namespace zrsim::detail;

// why starts as the no-VMR message so that is what gets recorded when no VMR is current; a null
// path is treated as an empty one.
ZRSIM_HANDLER(zrLoadMaskToCurrentVMR, int, (const char* path)) {
  const std::string given = path ? path : "";
  Document* vmr = currentOfType("VMR");
  std::string why = "no current VMR";
  const bool loaded = vmr != nullptr && loadMaskOnto(*vmr, given, why);
  documentCall("zrLoadMaskToCurrentVMR", {given}, loaded ? 1 : 0, loaded ? "" : why);
  return loaded ? 1 : 0;
}

// Only a failure is recorded; the pointer refers to the current mask's bytes, which a later
// successful load replaces.
ZRSIM_HANDLER(zrGetMaskOfCurrentVMR, unsigned char*, ()) {
  Document* vmr = currentOfType("VMR");
  if (vmr == nullptr || vmr->mask == nullptr) {
    documentCall("zrGetMaskOfCurrentVMR", {}, 0, vmr ? "no mask loaded" : "no current VMR");
    return nullptr;
  }
  return vmr->mask->bytes.data.get();
}

namespace zrsim {

// The array is read from mask.npy and must be 3-D bytes. Without a box, one is built from the
// shape in reverse times the resolution: shape (30, 20, 10) at resolution 2 gives 0, 20, 0, 40, 0,
// 60. A given box is not compared with the shape here; loadMaskOnto checks that.
bool writeMask(const std::string& path, const MaskFile& mask) {
  zrfiles::Array array;
  std::string error;
  if (!zrfiles::readNpy(hostPath(mask.npy), array, error)) {
    setupError("mask: " + error);
    return false;
  }
  if (array.dtype != zrfiles::DType::UInt8 || array.shape.size() != 3) {
    setupError("mask: " + mask.npy + " must hold a 3-dimensional array of |u1");
    return false;
  }
  std::vector<int> box = mask.box;
  if (box.empty())
    for (int axis = 0; axis < 3; ++axis)
      box.insert(box.end(), {0, static_cast<int>(array.shape[2 - axis]) * mask.resolution});
  if (box.size() != 6) {
    setupError("mask: the box needs six values");
    return false;
  }
  zrfiles::Container container;
  container.kind = kMaskKind;
  container.fields = {{"box", box}, {"resolution", mask.resolution}};
  container.arrays.emplace("mask", std::move(array));
  if (zrfiles::writeContainer(hostPath(path), container, error)) return true;
  setupError("mask: " + error);
  return false;
}

// The index must name an existing workspace document of type VMR before the load is tried; every
// failure goes to setupError with a "mask: " prefix.
bool loadMask(int document, const std::string& path) {
  auto& documents = state().documents;
  if (document < 0 || document >= static_cast<int>(documents.size()) ||
      documents[document]->type != "VMR") {
    setupError("mask: no VMR at workspace index " + std::to_string(document));
    return false;
  }
  std::string why;
  if (loadMaskOnto(*documents[document], path, why)) return true;
  setupError("mask: " + why);
  return false;
}

}  // namespace zrsim
