// Internal state of the stand-in host: the script a test set up and the record of what the
// plug-ins did.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zr/host_api_table.h"
#include "zrfiles/npy.h"
#include "zrsim/host.h"
#include "zrsim/plots.h"

namespace zrsim::detail {

struct ScriptedAnswer {
  std::string call;
  std::string match;
  Answer answer;
};

// A host-owned array: a heap block of exactly its size, so the sanitizers see a plug-in
// reading or writing past it. A block of 0 elements is still a valid, non-null pointer.
template <typename T>
struct HostBlock {
  std::unique_ptr<T[]> data;
  std::size_t size = 0;

  static HostBlock zeros(std::size_t count) {
    HostBlock block;
    block.data.reset(new T[count]());  // non-null also for 0
    block.size = count;
    return block;
  }
};

// Surface maps overlaid on a mesh, one value per vertex each; names are host texts of
// exactly their length and NUL.
struct HostSurfaceMaps {
  struct Map {
    HostBlock<char> name;
    HostBlock<float> values;
  };
  std::string fileName;
  std::vector<Map> maps;
};

struct SeriesData;  // an FMR or DMR document's header, values and maps (series_state.h)
struct ARMapSet;    // a VMR's AR volume maps
struct HostGLM;     // a document's GLM and contrasts (analysis_state.h)
struct HostMask;    // a VMR's mask
struct HostDesignMatrix;
struct MultiVTC;    // the VTCs of a multi-VTC analysis (multi_vtc.h)
struct HostVTC;     // vtc.h
struct HostMapSet;  // map_sets.h

// One workspace document. The file path is what the document's header names; the remaining
// fields hold the contents of the document's kind.
struct Document {
  std::string type;  // "FMR", "DMR", "VMR", "SRF"
  std::string name;
  int dims[3] = {1, 1, 1};
  float voxelSize[3] = {1.0f, 1.0f, 1.0f};
  int cross[3] = {0, 0, 0};
  HostBlock<std::uint8_t> voxels;  // VMR: dims[0] * dims[1] * dims[2] bytes, x fastest
  std::vector<float> vertices;     // SRF: x, y, z per vertex
  std::unique_ptr<HostSurfaceMaps> surfaceMaps;  // SRF: the maps overlaid, or none
  // FMR, DMR: header, values and maps (null: one zero voxel). VMR: its AR maps.
  std::shared_ptr<SeriesData> series;
  std::shared_ptr<ARMapSet> arMaps;
  std::shared_ptr<HostGLM> glm;      // VMR, FMR
  std::shared_ptr<HostMask> mask;    // VMR
  std::shared_ptr<HostVTC> vtc;      // VMR: the linked VTC, or none
  std::shared_ptr<HostMapSet> maps;  // VMR: its volume maps, or none
};

// The host's protocol: conditions with host-owned interval arrays.
struct HostProtocol {
  struct Condition {
    std::string name;
    HostBlock<std::int32_t> starts, ends;
  };
  std::string experiment;
  int timeResolution = 1;
  std::vector<Condition> conditions;
};

// The loaded VOI set: each VOI's voxels as host-owned x, y, z triplets.
struct HostVOISet {
  struct VOI {
    std::string name;
    HostBlock<std::int32_t> voxels;  // 3 per voxel
  };
  std::string fileName;
  int referenceSpace = 0;
  std::vector<VOI> vois;
};

// The loaded POI set: each POI's vertex indices as stored.
struct HostPOISet {
  struct POI {
    std::string name;
    HostBlock<std::int32_t> vertices;
  };
  std::string fileName;
  std::vector<POI> pois;
};

// A switch of the failure list: fail every call (afterCalls unset) or once, after k calls.
struct FailSwitch {
  std::optional<int> afterCalls;
  int calls = 0;
};

struct State {
  int version[3] = {3, 0, 0};
  std::set<std::string> hidden;
  std::vector<std::string> lookups;
  std::string workdir = ".";
  std::string talvoroPath, pluginsPath;  // empty: folders under workdir
  std::deque<ScriptedAnswer> answers;
  int unscriptedCancelsLeft = 0;
  std::function<void(const std::string&)> runStopper;
  std::map<int, int> dlgInteger;
  std::map<int, float> dlgFloat;
  std::map<int, std::string> dlgString;
  std::map<std::string, std::string> stringParameters;
  std::map<std::string, int> intParameters;
  std::map<std::string, float> floatParameters;
  std::vector<std::string> log;
  std::vector<std::string> messageBoxes;
  std::vector<DialogRecord> dialogs;
  std::vector<ParameterEvent> parameterEvents;  // at most kMaxParameterEvents
  std::size_t parameterEventsNotKept = 0;
  Counters counters;
  bool busyCursorShown = false;
  std::vector<std::string> errors;
  // Held by pointer: plug-ins keep pointers into a document while others are added.
  std::vector<std::unique_ptr<Document>> documents;  // in workspace order
  int currentDocument = -1;
  int currentMesh = -1;  // among the SRF documents; -1: the first one
  std::unique_ptr<HostProtocol> protocol;
  std::unique_ptr<HostVOISet> voiSet;
  std::unique_ptr<HostPOISet> poiSet;
  std::vector<Plot> plots;  // in creation order
  std::vector<DocumentCall> documentCalls;
  bool saveEveryFmrMap = false;
  std::map<std::string, std::string> savedStc;  // STC path -> the FMR path saved with it
  std::shared_ptr<HostDesignMatrix> designMatrix;
  std::shared_ptr<MultiVTC> multiVTC;
  std::function<void(const std::string&)> logSink;
  std::map<std::string, FailSwitch, std::less<>> failures;
  std::vector<FailedCall> failedCalls;
};

State& state();

void setupError(const std::string& message);
void notProvided(const char* name);
// Records that the stand-in's own code threw inside the export `name`; called from the
// export's handler, it never throws itself.
void failedInside(const char* name) noexcept;

// True when the test put `name` on the failure list and this call is to fail; the failure is
// recorded. Every host API export asks before its handler runs; a service export that can
// fail asks at its top: `if (zrsim::detail::hostFails("zr_fftwf_malloc")) return nullptr;`.
bool hostFails(const char* name) noexcept;

// Writes `text` into a plug-in's buffer of ZR_MAX_TEXT bytes. A longer text is a setup
// error of the test: the buffer gets "" and the result is false.
bool writeText(const char* buffer, const std::string& text, const char* what);

// Records a call that changed, loaded or saved a document, or was refused; `note` says why
// a call was refused (empty when it did what was asked).
void documentCall(const std::string& call, std::vector<std::string> texts, long long result,
                  const std::string& note = "");

// The current document when it is of `type`, else null.
Document* currentOfType(const char* type);

// The current mesh's document, or null without meshes.
Document* currentMeshDocument();

// A .npy of `dimensions` axes and that element type, and the writing of one; false after a
// setup error naming `what` or the export.
bool readArray(const std::string& path, zrfiles::Array& array, zrfiles::DType dtype,
               std::size_t dimensions, const char* what);
bool writeArray(const std::string& path, const zrfiles::Array& array);

// The index after `prefix` in an export's name ("voi:3" -> 3); nothing when there is none.
std::optional<int> indexAfter(const std::string& what, const std::string& prefix);

// Exports of POIs and surface maps ("poi:<i>", "smp:<i>", "smps"); nothing when `what` names
// neither.
std::optional<bool> exportSurfaceData(const std::string& what, const std::string& path);

// A path as the host takes it: relative ones from the work folder.
std::string hostPath(const std::string& path);

// What the workspace holds open under `path` (a document's file or data, a linked or listed
// VTC, a loaded map set, design matrix, VOI, POI or surface-map set), in words; nothing when
// it holds nothing there. `except` is the map set about to be saved: its own file may be
// written again.
std::optional<std::string> heldOpen(const std::string& path, const HostMapSet* except = nullptr);
// The files of the multi-VTC list (multi_vtc.cpp).
std::vector<std::string> multiVTCPaths();

// Loads a PRT file as the host's protocol; a refused file leaves the protocol as it was.
bool loadHostProtocol(const std::string& path, std::string& error);

}  // namespace zrsim::detail
