// The workspace and its anatomical volumes (VMR): which documents are open, which is current,
// and the current VMR's header, voxels and cross cursor.
#include <cstring>

#include "handlers.h"
#include "state.h"
#include "zr/host_records.h"

namespace {
using zrsim::detail::currentOfType;
using zrsim::detail::Document;
using zrsim::detail::documentCall;
using zrsim::detail::setupError;
using zrsim::detail::state;

// The position in this list gives the type code: FMR 1, DMR 2, VMR 3, SRF 4.
constexpr const char* kTypes[] = {"FMR", "DMR", "VMR", "SRF"};  // type codes 1 to 4
constexpr const char* kNoVMR = "no current VMR";

// Gives 0 for any other type text, which callers treat as an unknown type.
int typeCode(const std::string& type) {
  for (int i = 0; i < 4; ++i)
    if (type == kTypes[i]) return i + 1;
  return 0;
}

bool validDocument(int document) {
  return document >= 0 && document < static_cast<int>(state().documents.size());
}

// The appended document becomes the current one, and its index, the last position, is returned.
int addToWorkspace(std::unique_ptr<Document> document) {
  state().documents.push_back(std::move(document));
  state().currentDocument = static_cast<int>(state().documents.size()) - 1;
  return state().currentDocument;
}

// The resolved file path of a new document, or nothing when it does not fit the header
// field that names it (refused, never cut).
std::optional<std::string> documentName(const std::string& name, const char* what) {
  std::string path = zrsim::detail::hostPath(name);
  // The bound is `>=` because the field must also hold the terminating null, so a field of N bytes
  // takes at most N-1 characters.
  if (path.size() >= sizeof(VMR_Header::FilePath)) {
    setupError(std::string(what) + ": file name of " + std::to_string(path.size()) +
               " characters does not fit the document header");
    return std::nullopt;
  }
  return path;
}
}  // namespace

ZRSIM_HANDLER(zrGetNumberOfDocsInWorkspace, int, ()) {
  return static_cast<int>(state().documents.size());
}

// An index outside the workspace gives 0, the same as an unknown type.
ZRSIM_HANDLER(zrGetDocumentType, int, (int document)) {
  return validDocument(document) ? typeCode(state().documents[document]->type) : 0;
}

// The pointer is the document's own type text and stays valid while that document's type is
// unchanged.
ZRSIM_HANDLER(zrGetDocumentTypeName, const char*, (int document)) {
  return validDocument(document) ? state().documents[document]->type.c_str() : "";
}

ZRSIM_HANDLER(zrGetIDOfCurrentDocument, int, ()) {
  return state().currentDocument;
}

// Both the refusal and the success are logged as document calls with their result, and the refusal
// carries its reason.
ZRSIM_HANDLER(zrSetAsCurrentDocument, int, (int document)) {
  const std::string index = std::to_string(document);
  if (!validDocument(document)) {
    documentCall(
        "zrSetAsCurrentDocument", {index}, 0,
        "no document " + index + " in a workspace of " + std::to_string(state().documents.size()));
    return 0;
  }
  state().currentDocument = document;
  documentCall("zrSetAsCurrentDocument", {index}, 1);
  return 1;
}

// Only non-null outputs are written. The returned pointer is the document's own voxel block, so
// writes through it change the document.
ZRSIM_HANDLER(zrGetCurrentVMR, unsigned char*, (int* dimX, int* dimY, int* dimZ)) {
  Document* vmr = currentOfType("VMR");
  if (vmr == nullptr) {
    documentCall("zrGetCurrentVMR", {}, 0, kNoVMR);
    return nullptr;
  }
  if (dimX) *dimX = vmr->dims[0];
  if (dimY) *dimY = vmr->dims[1];
  if (dimZ) *dimZ = vmr->dims[2];
  return vmr->voxels.data.get();
}

// The record is zeroed first, so every field not set below reads as zero.
ZRSIM_HANDLER(zrGetMainHeaderOfCurrentVMR, int, (VMR_Header * header)) {
  Document* vmr = currentOfType("VMR");
  if (vmr == nullptr || header == nullptr) {
    documentCall("zrGetMainHeaderOfCurrentVMR", {}, 0, vmr ? "no record passed" : kNoVMR);
    return 0;
  }
  std::memset(header, 0, sizeof *header);
  // Names were checked against the field when the document was opened.
  (void)zr::set_text(header->FilePath, vmr->name);
  header->DimX = vmr->dims[0];
  header->DimY = vmr->dims[1];
  header->DimZ = vmr->dims[2];
  header->VoxelSizeX = vmr->voxelSize[0];
  header->VoxelSizeY = vmr->voxelSize[1];
  header->VoxelSizeZ = vmr->voxelSize[2];
  return 1;
}

ZRSIM_HANDLER(zrGetCrossPositionOfCurrentVMR, int, (int* x, int* y, int* z)) {
  Document* vmr = currentOfType("VMR");
  if (vmr == nullptr) {
    documentCall("zrGetCrossPositionOfCurrentVMR", {}, 0, kNoVMR);
    return 0;
  }
  if (x) *x = vmr->cross[0];
  if (y) *y = vmr->cross[1];
  if (z) *z = vmr->cross[2];
  return 1;
}

// Meshes: the SRF documents, apart from the current document.
namespace {
// Lists the SRF documents in workspace order. A mesh index is a position in this list, not a
// document index. For example, with documents [VMR, SRF, FMR, SRF], mesh 1 is document 3.
std::vector<Document*> meshes() {
  std::vector<Document*> found;
  for (const auto& document : state().documents)
    if (document->type == "SRF") found.push_back(document.get());
  return found;
}

// currentMesh gives -1 or an index that is valid for meshes(), so the lookup stays in range.
Document* currentMeshDocument() {
  const int mesh = zrsim::currentMesh();
  return mesh < 0 ? nullptr : meshes()[mesh];
}
}  // namespace

// `scene` may be null. The result still depends only on whether any mesh exists.
ZRSIM_HANDLER(zrGetScene, int, (SCENE_Header * scene)) {
  const int count = static_cast<int>(meshes().size());
  if (scene != nullptr) {
    std::memset(scene, 0, sizeof *scene);
    scene->NrOfMeshes = count;
  }
  return count > 0 ? 1 : 0;
}

ZRSIM_HANDLER(zrSetCurrentSRF, int, (int mesh)) {
  const int count = static_cast<int>(meshes().size());
  const std::string index = std::to_string(mesh);
  if (mesh < 0 || mesh >= count) {
    documentCall("zrSetCurrentSRF", {index}, 0,
                 "no mesh " + index + " among " + std::to_string(count) + " meshes");
    return 0;
  }
  state().currentMesh = mesh;
  documentCall("zrSetCurrentSRF", {index}, 1);
  return 1;
}

// FileName points into the document's name string rather than to a copy.
ZRSIM_HANDLER(zrGetCurrentSRF, int, (SRF_Header * srf)) {
  Document* mesh = currentMeshDocument();
  if (mesh == nullptr || srf == nullptr) {
    documentCall("zrGetCurrentSRF", {}, 0, mesh ? "no record passed" : "no mesh loaded");
    return 0;
  }
  std::memset(srf, 0, sizeof *srf);
  srf->FileName = mesh->name.data();  // host text, alive as long as the document
  return 1;
}

namespace zrsim {

// A VMR goes through addVMR so that it meets the same dimension and name checks. The other types
// are only name-checked, and FMR and DMR documents get a single zero byte of voxels. Returns the
// new index, or -1 after a setup error.
int addDocument(const std::string& type, const std::string& name) {
  if (typeCode(type) == 0) {
    setupError("document type \"" + type + "\" is not one of FMR, DMR, VMR, SRF");
    return -1;
  }
  if (type == "VMR") {
    VMR empty;
    empty.name = name;
    return addVMR(empty);
  }
  auto path = documentName(name, type.c_str());
  if (!path) return -1;
  auto document = std::make_unique<Document>();
  document->type = type;
  document->name = *path;
  if (type != "SRF") document->voxels = detail::HostBlock<std::uint8_t>::zeros(1);
  return addToWorkspace(std::move(document));
}

// Each axis is checked before the product is taken, and the running product is compared with the
// limit after each step. That keeps the unsigned product from overflowing, since it never grows
// past the limit times one int. For example, 256 x 256 x 256 gives 16,777,216 voxels. Empty voxels
// give a zero-filled volume; otherwise exactly one byte per voxel is required.
int addVMR(const VMR& vmr) {
  unsigned long long count = 1;
  for (int axis = 0; axis < 3; ++axis) {
    if (vmr.dims[axis] < 1) {
      setupError("VMR: dimensions must be positive");
      return -1;
    }
    count *= static_cast<unsigned long long>(vmr.dims[axis]);
    if (count > kMaxDocumentBytes) {
      setupError("VMR: " + std::to_string(vmr.dims[0]) + " x " + std::to_string(vmr.dims[1]) +
                 " x " + std::to_string(vmr.dims[2]) +
                 " voxels exceed the stand-in's document size limit");
      return -1;
    }
  }
  if (!vmr.voxels.empty() && vmr.voxels.size() != count) {
    setupError("VMR: " + std::to_string(vmr.voxels.size()) + " voxel bytes given for " +
               std::to_string(count) + " voxels");
    return -1;
  }
  auto document = std::make_unique<Document>();
  for (int axis = 0; axis < 3; ++axis) {
    // A cross of -1 means the middle: dim 256 gives 128, and dim 5 gives 2. Any other value must
    // lie in [0, dim).
    int cross = vmr.cross[axis] == -1 ? vmr.dims[axis] / 2 : vmr.cross[axis];
    if (cross < 0 || cross >= vmr.dims[axis]) {
      setupError("VMR: cross position " + std::to_string(vmr.cross[axis]) +
                 " lies outside the volume");
      return -1;
    }
    document->dims[axis] = vmr.dims[axis];
    document->voxelSize[axis] = vmr.voxelSize[axis];
    document->cross[axis] = cross;
  }
  // The name is checked after the geometry, so geometry errors are reported first.
  auto path = documentName(vmr.name, "VMR");
  if (!path) return -1;
  document->type = "VMR";
  document->name = *path;
  document->voxels = detail::HostBlock<std::uint8_t>::zeros(count);
  if (!vmr.voxels.empty()) std::memcpy(document->voxels.data.get(), vmr.voxels.data(), count);
  return addToWorkspace(std::move(document));
}

// Vertices are flat coordinates, so their count must be a multiple of three. They are stored only
// after the document was added.
int addSRF(const SRF& srf) {
  if (srf.vertices.size() % 3 != 0) {
    setupError("SRF: " + std::to_string(srf.vertices.size()) +
               " vertex coordinates are not x, y, z triplets");
    return -1;
  }
  int index = addDocument("SRF", srf.name);
  if (index >= 0) state().documents[index]->vertices = srf.vertices;
  return index;
}

// A stored choice outside the current mesh count falls back to mesh 0 without changing the stored
// value. With no meshes, the result is -1.
int currentMesh() {
  auto all = meshes();
  if (all.empty()) return -1;
  const int chosen = state().currentMesh;
  return chosen >= 0 && chosen < static_cast<int>(all.size()) ? chosen : 0;
}

// Copies each document's type and name in workspace order.
std::vector<DocumentInfo> documents() {
  std::vector<DocumentInfo> result;
  for (const auto& document : detail::state().documents)
    result.push_back({document->type, document->name});
  return result;
}

int currentDocument() {
  return detail::state().currentDocument;
}

// This is the control-side twin of zrSetAsCurrentDocument. It reports through setupError and does
// not log a document call.
bool setCurrentDocument(int index) {
  if (!validDocument(index)) {
    setupError("no document " + std::to_string(index) + " to make current");
    return false;
  }
  state().currentDocument = index;
  return true;
}

bool setCurrentMesh(int mesh) {
  if (mesh < 0 || mesh >= static_cast<int>(meshes().size())) {
    setupError("no mesh " + std::to_string(mesh) + " to make current");
    return false;
  }
  state().currentMesh = mesh;
  return true;
}

// Copies the document into a new VMR, so changes to the result do not reach the document.
std::optional<VMR> vmrDocument(int index) {
  if (!validDocument(index) || state().documents[index]->type != "VMR") return std::nullopt;
  const Document& document = *state().documents[index];
  VMR vmr;
  vmr.name = document.name;
  for (int axis = 0; axis < 3; ++axis) {
    vmr.dims[axis] = document.dims[axis];
    vmr.voxelSize[axis] = document.voxelSize[axis];
    vmr.cross[axis] = document.cross[axis];
  }
  const auto* voxels = document.voxels.data.get();
  vmr.voxels.assign(voxels, voxels + document.voxels.size);
  return vmr;
}

// Gives only the call names in logged order. documentCallLog gives the full records.
std::vector<std::string> documentCalls() {
  std::vector<std::string> names;
  for (const auto& call : detail::state().documentCalls) names.push_back(call.call);
  return names;
}

std::vector<DocumentCall> documentCallLog() {
  return detail::state().documentCalls;
}

}  // namespace zrsim
