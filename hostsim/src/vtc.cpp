// The VTC linked to the current VMR: linked from a file with its protocol, created over a
// box, read and written in place, its header fields stored back, saved.
#include "vtc.h"

#include <cstring>
#include <filesystem>

#include "handlers.h"
#include "zr/host_records.h"
#include "zrfiles/npy.h"

namespace {
namespace fs = std::filesystem;
using zrsim::detail::currentOfType;
using zrsim::detail::documentCall;
using zrsim::detail::HostBlock;
using zrsim::detail::HostVTC;
using zrsim::detail::state;

// currentVTC picks between these two messages depending on whether a VMR is current.
constexpr const char* kNoVMR = "no current VMR";
constexpr const char* kNoVTC = "no VTC linked to the current VMR";

// These assertions guarantee that every name bounded by kMaxVtcName, plus its terminator, fits
// both record fields, so getHeader can ignore set_text's result.
static_assert(zrfiles::kMaxVtcName < sizeof(VTC_Header::ProtocolFileName));
static_assert(zrfiles::kMaxVtcName < sizeof(VTC_Header::SourceFMRName));

bool noProtocol(const std::string& name) {
  return name.empty() || name == "<none>";
}

// Rounds half up for non-negative values: a TR of 2.5 becomes 3 and 2000.4 becomes 2000.
int roundedTR(float tr) {
  return static_cast<int>(tr + 0.5f);  // the reader checked the range
}

// Resolves a protocol name against `folder`; nothing when the path does not fit the record.
std::optional<std::string> resolveProtocol(const std::string& name, const fs::path& folder,
                                           std::string& note) {
  if (noProtocol(name)) return name;
  fs::path path(name);
  // A relative name is joined to the folder it is given: the VTC file's folder when linking, the
  // working directory when a record is stored.
  if (path.is_relative()) path = folder / path;
  std::string resolved = path.lexically_normal().string();
  // The length is checked after normalisation, so a name like "a/../b.prt" is measured as "b.prt".
  if (resolved.size() > zrfiles::kMaxVtcName) {
    note = "the protocol path " + resolved + " is longer than " +
           std::to_string(zrfiles::kMaxVtcName) + " characters";
    return std::nullopt;
  }
  return resolved;
}

// Makes a resolved protocol name the host's protocol: none clears it, a file that cannot be
// loaded clears it too (noted).
void applyProtocol(const std::string& resolved, std::string& note) {
  if (noProtocol(resolved)) {
    state().protocol.reset();
    return;
  }
  std::string error;
  // A protocol that fails to load does not fail the caller; it only clears the host's protocol and
  // leaves a note.
  if (!zrsim::detail::loadHostProtocol(resolved, error)) {
    state().protocol.reset();
    note = "the protocol was not loaded, the host's protocol is cleared: " + error;
  }
}

// Only failures are documented here; on success the caller documents the call itself.
HostVTC* vtcFor(const char* call, std::vector<std::string> texts = {}) {
  const char* why = nullptr;
  HostVTC* vtc = zrsim::detail::currentVTC(why);
  if (vtc == nullptr) documentCall(call, std::move(texts), 0, why);
  return vtc;
}

// The record as the VTC's header fills it; Status -1 when none is linked.
int getHeader(const char* call, VTC_Header* header) {
  if (header == nullptr) {
    documentCall(call, {}, 0, "no record passed");
    return 0;
  }
  std::memset(header, 0, sizeof *header);
  // Status stays -1 when no VTC is linked, so a caller can tell that case from a created VTC,
  // which reports 0.
  header->Status = -1;
  HostVTC* vtc = vtcFor(call);
  if (vtc == nullptr) return 0;
  const zrfiles::Vtc& file = vtc->file;
  // A created VTC has no path and reports Status 0; a linked or saved one reports its file's data
  // offset.
  header->Status = vtc->path.empty() ? 0 : static_cast<std::int32_t>(file.dataOffset);
  header->NrOfVolumes = file.volumes;
  header->Flag = vtc->flag;
  header->TR = roundedTR(file.tr);
  header->XStart = file.box[0];
  header->XEnd = file.box[1];
  header->YStart = file.box[2];
  header->YEnd = file.box[3];
  header->ZStart = file.box[4];
  header->ZEnd = file.box[5];
  header->Resolution = file.resolution;
  header->DataType = file.dataType;
  // The reference space lives in the file header's second byte; setHeader writes it back there.
  header->ReferenceSpace = file.bytes[1];
  header->NrOfLinkedProtocols = file.linkedProtocols;
  // Names were bounded when read or stored.
  (void)zr::set_text(header->ProtocolFileName, file.protocol);
  (void)zr::set_text(header->SourceFMRName, file.source);
  return 1;
}

// Stores the record's value fields; box, resolution, data type and volume count stay.
int setHeader(const char* call, const VTC_Header* header) {
  if (header == nullptr) {
    documentCall(call, {}, 0, "no record passed");
    return 0;
  }
  HostVTC* vtc = vtcFor(call);
  if (vtc == nullptr) return 0;
  const auto source = zr::get_text(header->SourceFMRName);
  const auto protocol = zr::get_text(header->ProtocolFileName);
  if (source.size() > zrfiles::kMaxVtcName || protocol.size() > zrfiles::kMaxVtcName) {
    documentCall(call, {}, 0, "a name in the record has no end within its field");
    return 0;
  }
  // The value must fit the single header byte it is stored in, so for example 256 is refused.
  if (header->ReferenceSpace < 0 || header->ReferenceSpace > 255) {
    documentCall(call, {}, 0,
                 "the byte field holds " + std::to_string(header->ReferenceSpace) + ", not a byte");
    return 0;
  }
  std::string note;
  zrfiles::Vtc& file = vtc->file;
  // Starting from the stored protocol means an unchanged name is neither resolved nor reloaded
  // again.
  std::optional<std::string> resolved = file.protocol;
  const bool protocolChanged = protocol != file.protocol;
  if (protocolChanged) {
    resolved = resolveProtocol(std::string(protocol), state().workdir, note);
    // Every check runs before any field is written, so a refused record leaves the VTC exactly as
    // it was.
    if (!resolved) {
      documentCall(call, {}, 0, note);
      return 0;
    }
  }
  vtc->flag = header->Flag;
  // TR is replaced only when the rounded value differs, so a stored 2.5 survives a
  // read-modify-write that hands back 3.
  if (header->TR != roundedTR(file.tr)) file.tr = static_cast<float>(header->TR);
  file.bytes[1] = static_cast<std::uint8_t>(header->ReferenceSpace);
  file.linkedProtocols = header->NrOfLinkedProtocols;
  file.source = std::string(source);
  file.protocol = *resolved;
  // The protocol is applied after the fields are stored; a load failure only adds to the note and
  // the call still returns 1.
  if (protocolChanged) applyProtocol(file.protocol, note);
  // These fields are never written from the record; a difference is only reported in the note.
  const bool kept = header->NrOfVolumes != file.volumes || header->DataType != file.dataType ||
                    header->Resolution != file.resolution || header->XStart != file.box[0] ||
                    header->XEnd != file.box[1] || header->YStart != file.box[2] ||
                    header->YEnd != file.box[3] || header->ZStart != file.box[4] ||
                    header->ZEnd != file.box[5];
  if (kept) {
    if (!note.empty()) note += "; ";
    note += "the record's box, resolution, data type or volume count differ and are kept";
  }
  documentCall(call, {}, 1, note);
  return 1;
}

const char* dataRefusal(const HostVTC& vtc, bool wantFloat) {
  // Returns null when the stored data type matches the requested pointer type; otherwise it names
  // the type actually held.
  if (vtc.file.floatData() == wantFloat) return nullptr;
  return wantFloat ? "the VTC holds 16-bit values" : "the VTC holds float values";
}

// The member pointer picks the floats or words block; its data are read from the file on the first
// request only.
template <typename T>
T* data(const char* call, bool wantFloat, HostBlock<T> HostVTC::*block) {
  HostVTC* vtc = vtcFor(call);
  if (vtc == nullptr) return nullptr;
  if (const char* refused = dataRefusal(*vtc, wantFloat)) {
    documentCall(call, {}, 0, refused);
    return nullptr;
  }
  std::string why;
  if (!zrsim::detail::loadVTCData(*vtc, why)) {
    documentCall(call, {}, 0, why);
    return nullptr;
  }
  // The pointer refers into the HostVTC owned by the VMR; linking or creating another VTC replaces
  // that object.
  return (vtc->*block).data.get();
}

// A box that holds voxels, within the file's 16-bit fields and the host's size limit.
std::optional<std::string> createRefusal(int volumes, const VTC_Header& header) {
  // The 16-bit range is checked first, so every value copied into probe fits the file's fields.
  const int fields[] = {volumes,       header.Resolution, header.XStart, header.XEnd,
                        header.YStart, header.YEnd,       header.ZStart, header.ZEnd};
  for (int value : fields)
    if (value < -32768 || value > 32767) return "a box field or the volume count exceeds 16 bits";
  if (volumes < 1) return std::to_string(volumes) + " volumes";
  if (header.DataType != 1 && header.DataType != 2)
    return "data type " + std::to_string(header.DataType) + " is not 1 (16-bit) or 2 (float)";
  if (header.Resolution < 1) return "resolution " + std::to_string(header.Resolution);
  // The probe lets the file type's own voxels() and dataBytes() compute the size, so the limit
  // matches what would be written.
  zrfiles::Vtc probe;
  probe.resolution = header.Resolution;
  probe.volumes = volumes;
  probe.dataType = header.DataType;
  const int box[] = {header.XStart, header.XEnd,   header.YStart,
                     header.YEnd,   header.ZStart, header.ZEnd};
  for (int axis = 0; axis < 3; ++axis) {
    probe.box[2 * axis] = box[2 * axis];
    probe.box[2 * axis + 1] = box[2 * axis + 1];
    // A start equal to its end passes this check; whether such a box holds any voxels is decided
    // by probe.voxels() below.
    if (box[2 * axis + 1] < box[2 * axis]) return std::string("a box that ends before it starts");
  }
  if (probe.voxels() == 0) return std::string("a box without voxels");
  if (probe.dataBytes() > zrfiles::kMaxDocumentBytes)
    return std::string("a VTC over the host's limit of 2 GiB");
  return std::nullopt;
}
}  // namespace

namespace zrsim::detail {

HostVTC* currentVTC(const char*& why) {
  Document* vmr = currentOfType("VMR");
  // why is set even on success; callers only read it when null comes back.
  why = vmr == nullptr ? kNoVMR : kNoVTC;
  return vmr != nullptr ? vmr->vtc.get() : nullptr;
}

bool loadVTCData(HostVTC& vtc, std::string& why) {
  // A created VTC is marked loaded from the start, so its file is never read.
  if (vtc.loaded) return true;
  std::vector<std::uint8_t> bytes;
  if (!zrfiles::readVtcData(vtc.path, vtc.file, bytes, why)) return false;
  const std::size_t count = vtc.file.values();
  if (vtc.file.floatData()) {
    vtc.floats = HostBlock<float>::zeros(count);
    // With a count of 0 the copy is skipped, since an empty block may have no buffer to copy into.
    if (count != 0) std::memcpy(vtc.floats.data.get(), bytes.data(), bytes.size());
  } else {
    vtc.words = HostBlock<std::int16_t>::zeros(count);
    if (count != 0) std::memcpy(vtc.words.data.get(), bytes.data(), bytes.size());
  }
  vtc.loaded = true;
  return true;
}

bool linkVTC(const std::string& path, std::string& note) {
  Document* vmr = currentOfType("VMR");
  if (vmr == nullptr) {
    note = kNoVMR;
    return false;
  }
  // The new VTC replaces the VMR's current one only after its header and protocol are accepted;
  // its data stay unread until first use.
  auto vtc = std::make_shared<HostVTC>();
  vtc->path = hostPath(path);
  if (!zrfiles::readVtcHeader(vtc->path, vtc->file, note)) return false;
  auto protocol = resolveProtocol(vtc->file.protocol, fs::path(vtc->path).parent_path(), note);
  if (!protocol) return false;
  vtc->file.protocol = *protocol;
  // A protocol that fails to load is only noted; the link still succeeds.
  applyProtocol(vtc->file.protocol, note);
  vmr->vtc = std::move(vtc);
  return true;
}

}  // namespace zrsim::detail

ZRSIM_HANDLER(zrLinkVTCToCurrentVMR, int, (const char* path, int mode)) {
  const std::string name = path != nullptr ? path : "";
  std::string note;
  const bool linked = zrsim::detail::linkVTC(name, note);
  // mode is recorded in the call's log but does not affect linking.
  documentCall("zrLinkVTCToCurrentVMR", {name, std::to_string(mode)}, linked ? 1 : 0, note);
  return linked ? 1 : 0;
}

ZRSIM_HANDLER(zrGetVTCOfCurrentVMR, int, (VTC_Header * header)) {
  return getHeader("zrGetVTCOfCurrentVMR", header);
}

ZRSIM_HANDLER(zrGetHeaderOfVTCOfCurrentVMR, int, (VTC_Header * header)) {
  return getHeader("zrGetHeaderOfVTCOfCurrentVMR", header);
}

ZRSIM_HANDLER(zrSetVTCParametersOfCurrentVMR, int, (VTC_Header * header)) {
  return setHeader("zrSetVTCParametersOfCurrentVMR", header);
}

ZRSIM_HANDLER(zrSetHeaderOfVTCOfCurrentVMR, int, (VTC_Header * header)) {
  return setHeader("zrSetHeaderOfVTCOfCurrentVMR", header);
}

ZRSIM_HANDLER(zrGetVTCFloatDataOfCurrentVMR, float*, ()) {
  return data("zrGetVTCFloatDataOfCurrentVMR", true, &HostVTC::floats);
}

ZRSIM_HANDLER(zrGetVTCIntDataOfCurrentVMR, short*, ()) {
  return data("zrGetVTCIntDataOfCurrentVMR", false, &HostVTC::words);
}

ZRSIM_HANDLER(zrCreateVTCForCurrentVMR, int, (int nrOfVolumes, VTC_Header* header)) {
  constexpr const char* kCall = "zrCreateVTCForCurrentVMR";
  const std::vector<std::string> texts = {std::to_string(nrOfVolumes)};
  zrsim::detail::Document* vmr = currentOfType("VMR");
  // When both the VMR and the record are missing, the missing VMR is reported.
  if (vmr == nullptr || header == nullptr) {
    documentCall(kCall, texts, 0, vmr ? "no record passed" : kNoVMR);
    return 0;
  }
  if (auto refused = createRefusal(nrOfVolumes, *header)) {
    documentCall(kCall, texts, 0, "nothing created: " + *refused);
    return 0;
  }
  // A created VTC has an empty path, so getHeader reports Status 0 for it.
  auto vtc = std::make_shared<HostVTC>();
  zrfiles::Vtc& file = vtc->file;
  file.dataType = header->DataType;
  file.volumes = nrOfVolumes;
  file.resolution = header->Resolution;
  const int box[] = {header->XStart, header->XEnd,   header->YStart,
                     header->YEnd,   header->ZStart, header->ZEnd};
  std::copy(std::begin(box), std::end(box), file.box);
  // The data start zeroed, with one value per voxel and volume.
  if (file.floatData())
    vtc->floats = HostBlock<float>::zeros(file.values());
  else
    vtc->words = HostBlock<std::int16_t>::zeros(file.values());
  vtc->loaded = true;
  vmr->vtc = std::move(vtc);
  documentCall(kCall, texts, 1);
  return 1;
}

ZRSIM_HANDLER(zrSaveVTCOfCurrentVMR, int, (const char* path)) {
  constexpr const char* kCall = "zrSaveVTCOfCurrentVMR";
  const std::string name = path != nullptr ? path : "";
  HostVTC* vtc = vtcFor(kCall, {name});
  if (vtc == nullptr) return 0;
  std::string why;
  // An empty name is refused, but the call is still documented below with that reason.
  if (name.empty()) why = "no file name";
  // The data are read before the file is written, which may be the VTC's own.
  if (why.empty() && zrsim::detail::loadVTCData(*vtc, why)) {
    // Version and protocol count are adjusted only on this copy; vtc->file changes only after the
    // write succeeds.
    zrfiles::Vtc saved = vtc->file;
    saved.version = 3;
    saved.linkedProtocols = noProtocol(saved.protocol) ? 0 : 1;
    if (saved.linkedProtocols == 0) saved.protocol.clear();
    const std::size_t count = saved.values();
    const auto* bytes = saved.floatData()
                            ? reinterpret_cast<const std::uint8_t*>(vtc->floats.data.get())
                            : reinterpret_cast<const std::uint8_t*>(vtc->words.data.get());
    const std::string target = zrsim::detail::hostPath(name);
    zrfiles::Vtc reread;
    // The header is read back from the new file, so fields set by the writer, such as the data
    // offset, appear in vtc->file.
    if (zrfiles::writeVtc(target, saved, {bytes, count * saved.valueSize()}, why) &&
        zrfiles::readVtcHeader(target, reread, why)) {
      // The saved file is the linked VTC now; its data are those in memory.
      vtc->file = reread;
      vtc->path = target;
      documentCall(kCall, {name}, 1);
      return 1;
    }
  }
  documentCall(kCall, {name}, 0, why);
  return 0;
}

namespace zrsim {
namespace detail {

std::optional<bool> exportVTC(const std::string& what, const std::string& path) {
  // nullopt tells the caller that this exporter does not handle `what`.
  if (what != "vtc") return std::nullopt;
  const char* why = nullptr;
  HostVTC* vtc = currentVTC(why);
  std::string error = why != nullptr ? why : "";
  if (vtc != nullptr && loadVTCData(*vtc, error)) {
    const zrfiles::Vtc& file = vtc->file;
    // The shape lists the three dims in reverse order, then the volumes, matching the (z, y, x,
    // volumes) layout that writeVTC reads.
    zrfiles::Array array{file.floatData() ? zrfiles::DType::Float32 : zrfiles::DType::UInt16,
                         {file.dim(2), file.dim(1), file.dim(0), file.volumes},
                         {}};
    const auto* bytes = file.floatData()
                            ? reinterpret_cast<const std::uint8_t*>(vtc->floats.data.get())
                            : reinterpret_cast<const std::uint8_t*>(vtc->words.data.get());
    array.bytes.assign(bytes, bytes + file.values() * file.valueSize());
    if (zrfiles::writeNpy(hostPath(path), array, error)) return true;
  }
  setupError("export vtc: " + error);
  return false;
}

}  // namespace detail

bool writeVTC(const std::string& path, const VTCFile& vtc) {
  zrfiles::Array array;
  std::string error;
  if (!zrfiles::readNpy(detail::hostPath(vtc.npy), array, error)) {
    detail::setupError("VTC: " + error);
    return false;
  }
  // Signed and unsigned 16-bit arrays both become data type 1; float32 becomes type 2.
  const bool words = array.dtype == zrfiles::DType::UInt16 || array.dtype == zrfiles::DType::Int16;
  if ((!words && array.dtype != zrfiles::DType::Float32) || array.shape.size() != 4) {
    detail::setupError("VTC: " + vtc.npy +
                       " must hold an array (z, y, x, volumes) of <f4, <u2 or <i2");
    return false;
  }
  zrfiles::Vtc file;
  file.source = vtc.source;
  file.protocol = vtc.protocol;
  file.linkedProtocols = vtc.protocol.empty() ? 0 : 1;
  file.dataType = words ? 1 : 2;
  file.resolution = vtc.resolution;
  file.tr = vtc.tr;
  // A volume count above 32767 does not fit the 16-bit field and is written as -1.
  file.volumes = array.shape[3] > 32767 ? -1 : static_cast<int>(array.shape[3]);
  if (!vtc.box.empty() && vtc.box.size() != 6) {
    detail::setupError("VTC: a box has six coordinates");
    return false;
  }
  for (int axis = 0; axis < 3; ++axis) {
    // Axis x takes shape[2] and z takes shape[0]; without a box, 64 voxels at resolution 3 span
    // 0..192.
    const std::int64_t extent = array.shape[2 - axis];
    const std::int64_t start = vtc.box.empty() ? 0 : vtc.box[2 * axis];
    const std::int64_t end = vtc.box.empty() ? extent * vtc.resolution : vtc.box[2 * axis + 1];
    if (vtc.resolution < 1 || end > 32767 || start < -32768 ||
        (end - start) / vtc.resolution != extent) {
      detail::setupError("VTC: the box and resolution do not hold the array's " +
                         std::to_string(extent) + " voxels along axis " + "xyz"[axis]);
      return false;
    }
    file.box[2 * axis] = static_cast<int>(start);
    file.box[2 * axis + 1] = static_cast<int>(end);
  }
  if (zrfiles::writeVtc(detail::hostPath(path), file, array.bytes, error)) return true;
  detail::setupError("VTC " + path + ": " + error);
  return false;
}

// Does what zrLinkVTCToCurrentVMR does, but reports a refusal through setupError.
bool linkVTC(const std::string& path) {
  std::string note;
  if (detail::linkVTC(path, note)) return true;
  detail::setupError("VTC " + path + ": " + note);
  return false;
}

}  // namespace zrsim
