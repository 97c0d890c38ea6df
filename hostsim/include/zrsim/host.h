// Control API of the stand-in host, for tests and the zrhost runner.
//
// libzrhost exports the Talvoro ZR host API under its plain C names, so a plug-in module
// loaded into a program linked with it binds to this stand-in exactly as it would to the
// real host. Everything a plug-in asks of the host is scripted here beforehand and
// everything it does is recorded for the test to check afterwards.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#define ZRSIM_API __attribute__((visibility("default")))

namespace zrsim {

// A scripted dialog answer: a number, a text, or nothing (the dialog was cancelled).
using Answer = std::optional<std::variant<long long, double, std::string>>;

struct DialogRecord {
  std::string call;                // host function, e.g. "zrGetOpenFileName"
  std::vector<std::string> texts;  // caption or prompt, then the other text arguments
  std::vector<double> numbers;     // numeric arguments (default, minimum, maximum)
  std::string answer;              // what the plug-in got, as text ("cancelled" if so)
  bool scripted = false;           // false: no matching scripted answer was queued
};

struct ParameterEvent {
  std::string op;    // "get" or "set"
  std::string kind;  // "string", "int", "float"
  std::string name;
  std::string value;   // as text
  bool wasSet = true;  // for "get": whether the name had a value
};

struct Counters {
  int busyShown = 0;
  int busyStopped = 0;
  // Message boxes and dialogs put up while the busy cursor was showing.
  int boxesUnderBusyCursor = 0;
  int windowUpdates = 0;
  int logTabShown = 0;
};

// Resets everything to a fresh host: version 3.0.0, nothing scripted, nothing recorded.
ZRSIM_API void reset();

ZRSIM_API void setVersion(int major, int minor, int subVersion);

// Makes a host name (API or service) invisible to a plug-in's lookups, as if the host did
// not export it.
ZRSIM_API void hideName(const std::string& name);
ZRSIM_API void unhideAll();
// Every "zr" name a module looked up since the last reset, in lookup order.
ZRSIM_API std::vector<std::string> lookedUpNames();

// Folder relative file answers are resolved against, and the default parent of the host's
// installation and plug-ins folders.
ZRSIM_API void setWorkdir(const std::string& folder);
ZRSIM_API void setTalvoroPath(const std::string& folder);
ZRSIM_API void setPluginsPath(const std::string& folder);

// Queues an answer for the next dialog. `call` names the host function; a non-empty
// `match` must occur in the dialog's caption or prompt. Answers are consumed in order; a
// dialog that does not fit the front answer is answered as cancelled and recorded as a
// setup error.
ZRSIM_API void queueAnswer(const std::string& call, Answer answer, const std::string& match = "");
// A dialog that no scripted answer fits. The first `count` of them are answered as cancelled
// without an error (for a test that needs a plug-in's own cancel paths); past them, the stopper
// is called with the error, before the dialog is answered. A runner's stopper ends the run
// there, so a plug-in that keeps asking cannot run on forever; without a stopper (or when it
// returns) the dialog is cancelled and the error recorded, as above.
ZRSIM_API void allowUnscriptedCancels(int count);
ZRSIM_API void setRunStopper(std::function<void(const std::string& error)> stopper);

// Indexed dialog parameters; unset ones read as -1, -1.0 and "".
ZRSIM_API void setDlgIntegerParameter(int index, int value);
ZRSIM_API void setDlgFloatParameter(int index, float value);
ZRSIM_API void setDlgStringParameter(int index, const std::string& value);

// Named script parameters.
ZRSIM_API void setStringParameter(const std::string& name, const std::string& value);
ZRSIM_API void setIntParameter(const std::string& name, int value);
ZRSIM_API void setFloatParameter(const std::string& name, float value);
ZRSIM_API std::optional<std::string> stringParameter(const std::string& name);
ZRSIM_API std::optional<int> intParameter(const std::string& name);
ZRSIM_API std::optional<float> floatParameter(const std::string& name);

// What the plug-ins did.
// Whether the busy cursor shows now: the last show or stop call decides, so a stop of a cursor
// that does not show changes nothing.
ZRSIM_API bool busyCursorShown();
ZRSIM_API std::vector<std::string> logLines();
ZRSIM_API std::vector<std::string> messageBoxes();
ZRSIM_API std::vector<DialogRecord> dialogs();
// The first kMaxParameterEvents gets and sets, in order; the later ones are only counted (the
// values themselves stay readable above), so a plug-in that sets a parameter per line of a long
// file keeps the record small.
inline constexpr std::size_t kMaxParameterEvents = 10000;
ZRSIM_API std::vector<ParameterEvent> parameterEvents();
ZRSIM_API std::size_t parameterEventsNotKept();
// Every named parameter's value as it stands, by kind ("string", "int", "float"), as text.
ZRSIM_API std::map<std::string, std::map<std::string, std::string>> parameterValues();
ZRSIM_API Counters counters();

// Failure list: a host function on the list returns its failure value (the neutral value of
// the host API table: 0, null, "") and does nothing. With `afterCalls` unset it fails on every
// call; with k it lets k calls through, fails the next one once, and works again after that.
// Every host API function can be listed; of the services, those whose export checks the list.
// An unknown name or a negative k is a setup error and lists nothing. Setting a name again
// replaces its switch and restarts its count.
ZRSIM_API bool failHostFunction(const std::string& name,
                                std::optional<int> afterCalls = std::nullopt);
// The calls that failed so, in order; `callNumber` counts that function's calls from 1.
struct FailedCall {
  std::string call;
  int callNumber = 0;
};
ZRSIM_API std::vector<FailedCall> failedCalls();

// Setup errors: unexpected dialogs, over-long answers, calls of functions the stand-in
// does not provide, and (after finishRun) scripted answers nobody asked for.
ZRSIM_API std::vector<std::string> errors();
ZRSIM_API void finishRun();

// Everything a test reads back after a run, taken once the run is finished (finishRun).
struct RunRecord {
  std::vector<std::string> log, boxes, errors;
  std::vector<DialogRecord> dialogs;
  std::vector<ParameterEvent> parameters;
  Counters counters;
  bool busyCursorShown = false;  // left showing at the end
};
ZRSIM_API RunRecord finishRunRecord();

// ---------------------------------------------------------------------------------------
// Workspace documents
//
// The workspace is a list of documents, indexed from 0 in the order they were added, of the
// types "FMR", "DMR", "VMR" and "SRF" (type codes 1 to 4). The last one added becomes the
// current document; an empty workspace has none (id -1). The current VMR is the current
// document when that is a VMR. Host arrays handed to plug-ins (voxels and the like) are heap
// blocks of exactly their size, written in place by plug-ins.
//
// A setup problem (an unknown type, dimensions that do not match the voxels, a name too long
// for its record field, a size over kMaxDocumentBytes) is a setup error and adds nothing.
// ---------------------------------------------------------------------------------------

// Largest host array the stand-in allocates; anything larger is refused before allocating.
inline constexpr unsigned long long kMaxDocumentBytes = 2ULL << 30;

// An anatomical volume. Voxels are indexed (z * dimY + y) * dimX + x.
struct VMR {
  std::string name;  // file path; a relative one is taken from the work folder
  int dims[3] = {256, 256, 256};
  std::vector<unsigned char> voxels;  // dims[0] * dims[1] * dims[2] bytes; empty: all zero
  float voxelSize[3] = {1.0f, 1.0f, 1.0f};
  int cross[3] = {-1, -1, -1};  // cross cursor; -1: the middle of that axis (dims / 2)
};

struct DocumentInfo {
  std::string type;  // "FMR", "DMR", "VMR", "SRF"
  std::string name;  // file path as the document's header gives it ("" when none)
};

// Adds an empty document of the type: a 256^3 zero VMR, a mesh without vertices, an FMR or
// DMR of one zero voxel. Returns its index, or -1 after a setup error.
ZRSIM_API int addDocument(const std::string& type, const std::string& name = "");
ZRSIM_API int addVMR(const VMR& vmr);

// A surface mesh: x, y, z per vertex.
struct SRF {
  std::string name;
  std::vector<float> vertices;
};
ZRSIM_API int addSRF(const SRF& srf);

// Fill a VMR's dimensions and voxels from a .npy of shape (z, y, x), |u1, and a mesh's
// vertices from one of shape (n, 3), <f4; false (a setup error) when the file is refused.
ZRSIM_API bool readVMRVoxels(const std::string& npyPath, VMR& vmr);
ZRSIM_API bool readVertices(const std::string& npyPath, SRF& srf);

ZRSIM_API std::vector<DocumentInfo> documents();
ZRSIM_API int currentDocument();
// Make a document, or a mesh among the SRF documents, current as the user would; a bad
// index is a setup error and changes nothing.
ZRSIM_API bool setCurrentDocument(int index);
ZRSIM_API bool setCurrentMesh(int mesh);
// The VMR at that index as it is now (plug-ins may have written its voxels); nothing when
// the index does not hold a VMR.
ZRSIM_API std::optional<VMR> vmrDocument(int index);

// The current mesh apart from the current document: the first SRF document unless a
// plug-in chose another with zrSetCurrentSRF; -1 without meshes.
ZRSIM_API int currentMesh();

// The host's protocol, loaded from a PRT file as zrLoadProtocol does; false (a setup error)
// when the file is refused, leaving the protocol as it was.
ZRSIM_API bool loadProtocol(const std::string& path);

// VOI sets live in the host's container (kind "VOI set"): field "reference_space" (3 =
// Talairach), field "names" (one text per VOI), arrays "voi_0", "voi_1", ... of shape (n, 3),
// element type <i4, holding each VOI's x, y, z voxel triplets.
struct VOI {
  std::string name;
  std::vector<int> voxels;  // x, y, z per voxel
};
struct VOISet {
  int referenceSpace = 3;
  std::vector<VOI> vois;
};
ZRSIM_API bool writeVOISet(const std::string& path, const VOISet& set);
// Loads a VOI set as zrLoadVOIs does; false (a setup error) when the file is refused.
ZRSIM_API bool loadVOIs(const std::string& path);

// VTC files and volume-map sets, made from .npy arrays for tests and scenarios.
//
// A VTC (version 3) from a .npy of shape (z, y, x, volumes): <f4 gives float data, <u2 or <i2
// 16-bit words (stored unchanged). `box` (XStart, XEnd, YStart, YEnd, ZStart, ZEnd) must hold
// the array's voxels at the resolution; empty: the box starts at 0. An empty protocol links
// none.
struct VTCFile {
  std::string npy;
  std::vector<int> box;
  int resolution = 3;
  float tr = 2000.0f;
  std::string protocol;
  std::string source;
};
ZRSIM_API bool writeVTC(const std::string& path, const VTCFile& vtc);
// A map set in the host's container (kind "NR-VMP set") from .npy arrays: maps (maps, z, y,
// x), time courses (maps, T) and extras (maps, E), all <f4 ("" for none). One name per map;
// `extraNames` empty or one per extra value. Every map gets the type, thresholds and display
// setting given here.
struct MapSetFile {
  std::string maps, timeCourses, extras;
  std::vector<std::string> names, extraNames;
  std::vector<int> box;
  int resolution = 3;
  std::string vtcName, protocolName, voiName;
  int mapType = 15;
  float lowerThreshold = 0.0f, upperThreshold = 1.0f;
};
ZRSIM_API bool writeMapSet(const std::string& path, const MapSetFile& set);
// Link a VTC with its protocol to the current VMR, and load a map set onto it, as the host
// functions do; false (a setup error) when refused.
ZRSIM_API bool linkVTC(const std::string& path);
ZRSIM_API bool loadMapSet(const std::string& path);

// Writes a document's data as .npy: "vmr" (the current VMR, shape (z, y, x), |u1),
// "vmr:<i>" (the VMR at workspace index i), "voi:<i>" (VOI i of the loaded set, (n, 3),
// <i4), "vtc" (the current VMR's VTC, (z, y, x, volumes), <f4 or <u2), "vmp" (its maps,
// (maps, z, y, x), <f4), "vmp:time_courses" ((maps, T)) and "vmp:extras" ((maps, E)). False (a
// setup error) when there is no such data or the file cannot be written.
ZRSIM_API bool exportNpy(const std::string& what, const std::string& path);

// A call that changed, loaded or saved a document, or was refused. The note says why a call
// was refused or what the host made of it; it is not a setup error.
struct DocumentCall {
  std::string call;
  std::vector<std::string> texts;  // the call's text arguments (paths), then index arguments
  long long result = 0;
  std::string note;
};
// The names of those calls, in order.
ZRSIM_API std::vector<std::string> documentCalls();
// The same calls with their arguments, results and notes.
ZRSIM_API std::vector<DocumentCall> documentCallLog();

// Called with every log line as it is written (the runner prints them).
ZRSIM_API void setLogSink(std::function<void(const std::string&)> sink);

}  // namespace zrsim
