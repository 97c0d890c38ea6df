// The multi-subject Granger plug-in object: the "COMMAND" dispatch and the commands that prepare
// and run one subject's Granger maps.
#include "RfxGCMPlugin.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "GCMComputer.h"
#include "GCMProtocol.h"
#include "HostMapSink.h"
#include "VtcFile.h"
#include "zr/busy_cursor.h"
#include "zr/command_table.h"
#include "zr/file_name.h"
#include "zr/file_problem.h"
#include "zr/host_check.h"
#include "zr/host_report.h"
#include "zr/log.h"
#include "zr/parameters.h"
#include "zr/seed_clock.h"

namespace rfxgcm {
namespace {

// Host message-box texts; the host renders their <b> and <br> markup, and each is shown before the
// command that found the problem returns or skips the file it concerns.
constexpr const char* kNoVMR =
    "<b>No VMR</b><br>The GCM-plugin requires a VMR to operate. Make sure that a VMR is open and "
    "that its window is selected.";
constexpr const char* kNoVTC =
    "<b>No VTC</b><br>The GCM-plugin requires a referenced VTC to correctly access "
    "VOI-definitions.\n Make sure that a VTC is linked.";
constexpr const char* kNoVOIs =
    "<b>No VOI file</b><br>The GCM-plugin requires definitions of VOIs to operate.\n Make sure "
    "that an appropriate VOI-file is loaded (Shift+R after closing this message).";
constexpr const char* kNoCondition =
    "<b>Invalid selection</b><br>You have select at least one Condition. Try again after closing "
    "this dialog";
constexpr const char* kVTCSelected =
    "<b>Invalid selection</b><br>You have already selected that VTC for this condition. Try "
    "again after closing this messagebox.";
constexpr const char* kVTCNotOpened =
    "<b>Invalid selection</b><br>Either could not open vtc or the selected vtc is not of the same "
    "dimensions as previously selected ones. Resolution (3mm, 2mm, or 1mm) and reference space "
    "(un-transformed, ACPC, or TAL) must be the same for all VTCs.";
constexpr const char* kNoPair =
    "<b>Invalid selection</b><br>You have select at least one VTC-Pair (source and target) and an "
    "interval within those VTCs. Try again after closing this dialog";
constexpr const char* kPairSelected =
    "<b>Invalid selection</b><br>You have already selected that source-target VTC-pair for this "
    "condition. Try again after closing this messagebox.";
constexpr const char* kPairNotOpened =
    "<b>Invalid selection</b><br>Either could not open (one of) the (source or target) vtcs or "
    "(one of) the selected vtc is not of the same dimensions as previously selected ones. "
    "Resolution (3mm, 2mm, or 1mm) and reference space (un-transformed, ACPC, or TAL) must be the "
    "same for all VTCs.";
// Shown only when "SelectedTimeWindowMethod" is 0; the answer becomes the method: 1 reads one
// begin and end from the script, 2 takes intervals from a protocol condition.
constexpr const char* kIntervalMenu =
    "<b>Interval selection</b><br>How do you want to select the vtc-intervals (conditions) used "
    "to compute the GCMs?<br><br><b>Choose an option:</b><br>1. Manually specify a single "
    "interval per VTC<br>2. Specify a condition from a loaded protocol (.prt) for every VTC to "
    "define the intervals";
constexpr const char* kVtcFilter = "Volume Time Course Files (*.vtc)";
constexpr const char* kPrtFilter = "Protocol Files (*.prt)";

// A file dialog's answer; empty when cancelled.
std::string openFileName(const std::string& caption, const char* filter) {
  // value_or("") turns a cancelled dialog into an empty string, which every caller tests with
  // empty() to stop or cancel.
  return zr::openFileName(caption.c_str(), "", filter).value_or("");
}

// Opens the run's log section; every later exit of runGCM closes it through gcmExit, so the two
// banners always come in pairs.
void startBanner() {
  zrLogText("\n//****************************************************************");
  zrLogText("//  G R A N G E R   C A U S A L I T Y   M A P P I N G                 ");
  zrLogText(
      (std::string("//  RFX-GCM -  TLZR Plugin Version ") + gcm::MULTI_SUBJECT.version).c_str());
  zrLogText("//  The GCM Help Pages (via 'Description of Plugins...')");
  zrLogText("//****************************************************************\n");
}

// The global parameters from "GCMPlugin.ini" in the host's plug-ins folder; the defaults when
// it is missing or has a bad line.
void loadGlobalParameters(gcm::GCM_Pars& pars, std::ostream& err) {
  const std::string path = zr::pluginsPath() + "/GCMPlugin.ini";
  // A folder of that name opens as a stream that reads nothing: it is no file.
  const std::string problem = zr::fileOpenProblem(path);
  // The file is opened even when a problem was found; the problem text decides the branch first,
  // so a folder of that name is reported as missing rather than parsed.
  std::ifstream in(path);
  bool valid = false;
  if (!problem.empty() || !in) {
    gcmLogText("WARNING: Could not find or open " + path);
    if (!problem.empty()) gcmLogText("WARNING: " + problem);
  } else {
    std::ostringstream message;
    // loadINIFile may have filled part of pars before meeting a bad line, so a failed parse resets
    // pars to the defaults instead of keeping the partial values.
    valid = gcm::loadINIFile(in, pars, message);
    if (!valid) {
      // err is logged only if the computation later fails, so a bad ini line shows in full only
      // then; the warning line here shows it at once.
      err << message.str();
      gcmLogText("WARNING: " + message.str());
      pars = gcm::GCM_Pars();
    }
  }
  if (!valid) {
    gcmLogText("WARNING: Dismissing .ini-file: it was invalid or could not be found");
    gcmLogText("WARNING: Using default global parameters, see written .log files\n");
  }
}

// Links a subject VTC to the VMR; its protocol and TR are those the intervals come from, so a
// VTC the host refuses must not leave the one linked before in its place.
bool linkVTC(const std::string& path) {
  // Callers treat a refused link as terminal (code 3), because the intervals and protocol read
  // next would otherwise come from the previously linked VTC.
  if (zrLinkVTCToCurrentVMR(path.c_str(), 0)) return true;
  gcmLogText("ERROR: Could not link the VTC " + path);
  return false;
}

// -1 marks a dimension that no VTC of this run has set yet; gcmGetParametersFromUser resets all of
// them to -1 so the first VTC checked is always accepted.
bool sameOrUnset(int& kept, int value) {
  return kept == -1 || kept == value;
}

}  // namespace

// ---- Helpers -----------------------------------------------------------------------------

void gcmLogText(const std::string& text) {
  // Also handed to the engine as its log callback (appendProtocolIntervals), so engine lines carry
  // the same tag.
  zr::Log(kTag).lines(text);
}

// Called on every exit of runGCM after startBanner, whether the run succeeded, failed or was
// cancelled.
void gcmExit() {
  zr::HostReport report;
  gcm::logClosingBanner(report);
}

// Builds indexed script parameter names, e.g. ("SubjVTC-%i", 3) gives "SubjVTC-3"; snprintf cuts
// anything beyond 63 characters.
std::string indexed(const char* format, int i) {
  char name[64];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

// Keeps the trailing slash so a file name can be appended directly: "/data/s1/run.vtc" gives
// "/data/s1/"; with no '/' the result is empty and an appended name stays relative. Only '/'
// counts as a separator.
std::string getPathFromFullFileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The counterpart of getPathFromFullFileName: "/data/s1/run.vtc" gives "run.vtc", and a path
// without '/' is returned whole.
std::string getFileFromFullFileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stringParameter(const std::string& name) {
  return zr::getStringParameter(name.c_str());
}

// The message text is cut at 511 characters by snprintf, which also bounds a long parameter name.
void refuseLongValue(const char* parameter, std::size_t capacity) {
  char text[512];
  std::snprintf(text, sizeof text,
                "<b>Invalid parameter</b><br>%s is longer than %zu characters. Please use a "
                "shorter one.",
                parameter, capacity);
  zrMessageBox(text);
}

// part is assigned only on success, so on failure the caller's string keeps its previous value;
// every caller returns false at once after that.
bool fileNamePart(const std::string& value, const char* parameter, std::string& part) {
  const std::optional<std::string> safe = zr::safeFileNameComponent(value);
  if (!safe) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "<b>Invalid parameter</b><br>%s is longer than %zu bytes and cannot be part of "
                  "a file name.",
                  parameter, zr::kMaxFileNameComponent);
    zrMessageBox(text);
    return false;
  }
  part = *safe;
  return true;
}

// Reads only the header and closes the file before comparing, so a rejected VTC holds no open
// file. Returns false for an unopenable file, an unreadable header or dimensions that differ from
// those already kept.
bool checkVTC(gcm::GCM_Pars& pars, const std::string& path, int& nVols) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  VTC_Header header{};
  const bool read = gcm::readVTCHeader(file, header);
  std::fclose(file);
  if (!read) return false;
  // kept and values are parallel arrays: entry i of one is compared with entry i of the other.
  int* kept[] = {&pars.XStart, &pars.XEnd, &pars.YStart,    &pars.YEnd,
                 &pars.ZStart, &pars.ZEnd, &pars.resolution};
  const int values[] = {header.XStart, header.XEnd, header.YStart,    header.YEnd,
                        header.ZStart, header.ZEnd, header.Resolution};
  // Every dimension is compared before any is stored, so a mismatch leaves pars as it was; e.g.
  // after a VTC with XStart 57, one with XStart 58 is refused.
  for (std::size_t i = 0; i < std::size(kept); ++i)
    if (!sameOrUnset(*kept[i], values[i])) return false;
  for (std::size_t i = 0; i < std::size(kept); ++i) *kept[i] = values[i];
  // nVolsMax starts at -1, so after VTCs of 200 and 180 volumes it holds 200.
  pars.nVolsMax = std::max(pars.nVolsMax, int(header.NrOfVolumes));
  nVols = header.NrOfVolumes;
  return true;
}

// ---- The plug-in -------------------------------------------------------------------------

// The engine takes this module's forms as the module is loaded, before any command runs.
[[maybe_unused]] const bool multiSubjectForms = (gcm::selectVariant(gcm::MULTI_SUBJECT), true);

// Binding fails with the given message when the host is older than 2.2.0; the plug-in then reports
// failed initialisation.
bool GCMPlugin::initPlugin() {
  return zr::runGuarded(kTag, [] {
    return zr::bindAndCheckHost(
        {2, 2, 0},
        "Sorry, can not execute the GCM plugin - TalvoroZR version 2.2.0 or higher required.");
  });
}

// The table is rebuilt on each call, but its lambdas capture this, so values kept by one command
// (base path, VOI, condition, subject) reach the next command on the same object.
bool GCMPlugin::execute() {
  return zr::runGuarded(kTag, [this] {
    // Any other command fails.
    const zr::CommandTable commands(
        {{"StartCheck", [this] { return startCheck(); }},
         {"GetCondsOfVTCProtocol", [this] { return getCondsOfVTCProtocol(); }},
         {"RunGCM", [this] { return runGCM(); }},
         {"PrepareForANCOVA", [this] { return prepareForANCOVA(); }}});
    return commands.run(stringParameter("COMMAND"));
  });
}

// Needs an open VMR: its folder becomes resultBasePath_, where prepareForANCOVA later writes the
// group files.
bool GCMPlugin::startCheck() {
  int dimX = 0, dimY = 0, dimZ = 0;
  VMR_Header vmr{};
  if (zrGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr || !zrGetMainHeaderOfCurrentVMR(&vmr)) {
    zrMessageBox(kNoVMR);
    return false;
  }
  const std::string base = getPathFromFullFileName(std::string(zr::get_text(vmr.FilePath)));
  if (!keepText(resultBasePath_, base, "The folder of the VMR")) return false;
  zrLogText("Base path for resulting group maps:");
  zrLogText(resultBasePath_);
  zrLogText(" ");
  const std::string voiFile = stringParameter("VOIFile");
  // A "VOIFile" of 3 characters or fewer is not loaded; the count below then reflects whatever
  // VOIs the host already holds.
  if (voiFile.size() > 3) zrLoadVOIs(voiFile.c_str());
  VOIs_Header vois{};
  const int count = zrGetVOIs(&vois) ? vois.NrOfVOIs : 0;
  zrSetIntParameter("NrOfVOIsAvailable", count);
  // VOI index i is published under the 1-based name "NameOfVOI-(i+1)"; a VOI the host cannot
  // return is skipped and its slot keeps its earlier value.
  for (int i = 0; i < count; ++i) {
    VOI_Header voi{};
    if (zrGetVOI(i, &voi) == nullptr) continue;
    zrSetStringParameter(indexed("NameOfVOI-%i", i + 1).c_str(),
                         std::string(zr::get_text(voi.Name)).c_str());
  }
  return true;
}

bool GCMPlugin::getCondsOfVTCProtocol() {
  const std::string vtc = stringParameter("VTCFile");
  // Linking makes this VTC's protocol the host's current one, which zrGetProtocol reads next.
  if (!linkVTC(vtc)) return false;
  Protocol_Header protocol{};
  if (!zrGetProtocol(&protocol) || protocol.NrOfConditions < 1) return false;
  zrSetIntParameter("NrOfConditions", protocol.NrOfConditions);
  for (int i = 0; i < protocol.NrOfConditions; ++i) {
    ProtocolCondition_Header condition{};
    if (!zrGetProtocolCondition(i, &condition)) continue;
    zrSetStringParameter(indexed("CondName-%i", i + 1).c_str(),
                         std::string(zr::get_text(condition.Name)).c_str());
  }
  return true;
}

// The four checks below run before the log tab and banner, so their failures only show a message
// box and do not call gcmExit.
bool GCMPlugin::runGCM() {
  if (!zrLoadVOIs(stringParameter("VOIFile").c_str())) {
    zrMessageBox("Could not load VOIs!");
    return false;
  }
  int dimX = 0, dimY = 0, dimZ = 0;
  if (zrGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr) {
    zrMessageBox(kNoVMR);
    return false;
  }
  VTC_Header vtc{};
  // Preset to -1 so a header the host leaves unfilled still counts as no VTC.
  vtc.Status = -1;
  if (!zrGetVTCOfCurrentVMR(&vtc) || vtc.Status == -1) {
    zrMessageBox(kNoVTC);
    return false;
  }
  VOIs_Header vois{};
  if (!zrGetVOIs(&vois) || vois.NrOfVOIs < 1) {
    zrMessageBox(kNoVOIs);
    return false;
  }

  zrShowLogTab();
  startBanner();
  std::ostringstream err;
  gcm::GCM_Pars pars;
  loadGlobalParameters(pars, err);

  // The reference VOI, the method, the condition and the subject, kept for the group step.
  const int voiIndex = zrGetIntParameter("SelectedVOIIndex");
  VOI_Header voi{};
  // voiIndex goes to the host unchanged; a null voxel pointer means the set has no VOI of that
  // index.
  const int* voxels = zrGetVOI(voiIndex, &voi);
  if (voxels == nullptr) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "<b>Invalid selection</b><br>The VOI set has no VOI of index %d "
                  "(\"SelectedVOIIndex\").",
                  voiIndex);
    zrMessageBox(text);
    gcmExit();
    return false;
  }
  // Checked all before any is kept, so a refused value leaves the kept ones as they were.
  char voiName[sizeof voiName_] = {};
  char condName[sizeof condName_] = {};
  char subjectID[sizeof subjectID_] = {};
  if (!keepText(voiName, std::string(zr::get_text(voi.Name)), "The name of the selected VOI") ||
      !keepText(condName, stringParameter("SelectedConditionName"), "\"SelectedConditionName\"") ||
      !keepText(subjectID, stringParameter("SubjectID"), "\"SubjectID\"")) {
    gcmExit();
    return false;
  }
  // Reached only when all three texts fit, so the stored fields change together or not at all.
  selectedVOIIndex_ = voiIndex;
  pars.addVOI(voiIndex, voi, voxels, vois.ReferenceSpace == 3 ? 1 : 0);
  std::copy(std::begin(voiName), std::end(voiName), voiName_);
  if (echo_) gcmLogText(voiName_);
  // 0 here means gcmGetParametersFromUser asks the user for the method.
  timeWindowMethod_ = zrGetIntParameter("SelectedTimeWindowMethod");
  std::copy(std::begin(condName), std::end(condName), condName_);
  std::copy(std::begin(subjectID), std::end(subjectID), subjectID_);

  // Codes: 1 go on, 0 cancelled, 2 invalid input already shown in a message box, 3 terminal error.
  const int code = gcmGetParametersFromUser(pars);
  if (echo_) gcmLogText("");
  if (code == 1) {
    // The busy cursor is stopped explicitly before the closing lines, not left to the end of the
    // block.
    zr::BusyCursor busy;
    gcmLogText("Computing...");
    gcm::HostMapSink maps;
    zr::HostReport report;
    // The run's one reading of the clock seeds its surrogates; the results go beside the first
    // subject's VTC.
    const int result = gcm::computeGCMs(pars, zr::seedClock(), maps, report, err,
                                        zr::getStringParameter("SubjVTC-1"));
    if (result == gcm::GCM_OK) {
      busy.stop();
      gcmLogText("\nDone, all computations succesful");
      gcmExit();
      return true;
    }
    gcmLogText("");
    // Holds the ini parse message, if any, followed by the engine's error text.
    gcmLogText(err.str());
    gcmLogText(result == gcm::GCM_INVALID_PARAMETERS
                   ? "An invalid input parameter-set caused computation to terminate.\nTry again "
                     "with a different parameter-set. Exiting..."
                   : "Terminal error, sorry. Exiting...");
    busy.stop();
    gcmExit();
    return false;
  }
  // Code 2 logs nothing more here, since its message box was already shown.
  if (code == 0) gcmLogText("Canceled by user.");
  if (code == 3) gcmLogText("Terminal error, sorry. Exiting...");
  gcmExit();
  return false;
}

// ---- The run's parameters from the script ----------------------------------------------------

int GCMPlugin::gcmGetParametersFromUser(gcm::GCM_Pars& pars) {
  // Resets the kept dimensions and volume maximum so that checkVTC takes them from the first VTC
  // of this run.
  pars.XStart = pars.XEnd = pars.YStart = pars.YEnd = pars.ZStart = pars.ZEnd = -1;
  pars.resolution = -1;
  pars.nVolsMax = -1;
  int method = timeWindowMethod_;
  if (method == 0) {
    method = zrGetIntegerInput(kIntervalMenu, 1, 1, 2);
    if (method < 1) return 0;
  }
  if (echo_) gcmLogText("\nSelected condition structure:\n");
  // An empty name would be read again on every try: the run ends here.
  const std::string condition = condName_;
  if (condition.empty()) {
    zrMessageBox(kNoCondition);
    return 2;
  }
  std::string subjectPart, conditionPart;
  if (!fileNamePart(subjectID_, "\"SubjectID\"", subjectPart) ||
      !fileNamePart(condition, "\"SelectedConditionName\"", conditionPart))
    return 2;
  // cond refers to the condition just appended; the VTC functions below add interval sets to it.
  pars.addCond(condition);
  if (echo_) gcmLogText("<b>" + condition + "</b>");
  gcm::GCM_Cond_Pars& cond = pars.conds.back();
  // The ini setting chooses between source and target pairs picked in file dialogs and the
  // script's list of subject VTCs used as both.
  const int code = pars.SeparateSourceTargetVTCs
                       ? gcmGetVtcPairsForConditionFromUser(pars, cond, method)
                       : gcmGetVtcsForConditionFromUser(pars, cond, method);
  if (code != 1) return code;
  // E.g. subject "S01", condition "Faces" and method 1 give "S01_RUNCOND-Faces", the same pattern
  // prepareForANCOVA rebuilds from the subject ID, condition and method.
  if (method == 1)
    pars.resultPrefix = subjectPart + "_RUNCOND-" + conditionPart;
  else if (method == 2)
    pars.resultPrefix = subjectPart + "_COND-" + conditionPart;
  else
    pars.resultPrefix = subjectPart;
  return 1;
}

int GCMPlugin::gcmGetVtcsForConditionFromUser(gcm::GCM_Pars& pars, gcm::GCM_Cond_Pars& cond,
                                              int method) {
  // A duplicate VTC or one that fails checkVTC is skipped with a message and the loop goes on;
  // only a failed link or interval step ends it.
  const int count = zrGetIntParameter("NrOfSubjVTCs");
  for (int i = 1; i <= count; ++i) {
    const std::string path = stringParameter(indexed("SubjVTC-%i", i));
    int nVols = 0;
    if (cond.isVTCPairSelected(path, path)) {
      zrMessageBox(kVTCSelected);
      continue;
    }
    if (!checkVTC(pars, path, nVols)) {
      zrMessageBox(kVTCNotOpened);
      continue;
    }
    cond.addVTCPair(path, path);
    if (echo_) gcmLogText("\t" + path);
    // Linked before the intervals are read because method 2 takes the protocol and TR of the
    // currently linked VTC.
    if (!linkVTC(path)) return 3;
    const int code =
        vtcIntervals(cond.vtcIntvSets.back(), path, pars.AutoRegressionOrder, nVols, method);
    if (code != 1) return code;
  }
  return 1;
}

// Loops until the source dialog is cancelled; a cancelled target dialog cancels the whole run,
// while pairs added before it stay in cond.
int GCMPlugin::gcmGetVtcPairsForConditionFromUser(gcm::GCM_Pars& pars, gcm::GCM_Cond_Pars& cond,
                                                  int method) {
  char caption[512];
  for (;;) {
    std::snprintf(caption, sizeof caption,
                  "Add a SOURCE VTC (reference) for condition: %s (cancel to stop adding)",
                  cond.name.c_str());
    const std::string source = openFileName(caption, kVtcFilter);
    if (source.empty()) {
      if (!cond.vtcIntvSets.empty()) return 1;
      // Asking again would repeat the same empty choice of a script: the run ends.
      zrMessageBox(kNoPair);
      return 0;
    }
    std::snprintf(caption, sizeof caption,
                  "Add a TARGET VTC (voxels) for condition: %s (mandatory, cancel only to exit)",
                  cond.name.c_str());
    const std::string target = openFileName(caption, kVtcFilter);
    if (target.empty()) return 0;
    int sourceVols = 0, targetVols = 0;
    if (cond.isVTCPairSelected(source, target)) {
      zrMessageBox(kPairSelected);
      continue;
    }
    if (!checkVTC(pars, source, sourceVols) || !checkVTC(pars, target, targetVols)) {
      zrMessageBox(kPairNotOpened);
      continue;
    }
    cond.addVTCPair(source, target);
    if (echo_) gcmLogText("\tsrc: " + source + "\n\ttrg: " + target);
    // The source is linked because the intervals, and for method 2 the protocol, belong to the
    // source VTC.
    if (!linkVTC(source)) return 3;
    const int code =
        vtcIntervals(cond.vtcIntvSets.back(), source, pars.AutoRegressionOrder, sourceVols, method);
    if (code != 1) return code;
  }
}

// Any method other than 1 or 2 is a terminal error.
int GCMPlugin::vtcIntervals(gcm::GCM_VTC_intv_set& set, const std::string& path, int p, int nVols,
                            int method) {
  if (method == 1) return gcmGetVtcBeginEndFromUser(set, path, p, nVols);
  if (method == 2) return gcmGetVtcIntvsFromUser(set, path, p);
  gcmLogText("ERROR: Unknown method of giving the VTC intervals");
  return 3;
}

int GCMPlugin::gcmGetVtcBeginEndFromUser(gcm::GCM_VTC_intv_set& set, const std::string& path, int p,
                                         int nVols) {
  (void)path;
  // "VTCIntervalEnd" counts volumes dropped from the end, and long long keeps nVols minus it from
  // overflowing: with 200 volumes, start 11 and end 10, the interval is 11 to 190. A start or last
  // below 1 returns 0, which runGCM logs as a cancel.
  const long long first = zrGetIntParameter("VTCIntervalStart");
  const long long last = nVols - static_cast<long long>(zrGetIntParameter("VTCIntervalEnd"));
  if (first < 1 || last < 1) return 0;
  // The interval must hold more volumes than the AR order: with p 5, the interval 1 to 5 (5
  // volumes) is refused and 1 to 6 is accepted.
  if (last - first + 1 <= p) {
    // The same parameters would be read again on every try: the run ends here.
    char text[320];
    std::snprintf(text, sizeof text,
                  "<b>Invalid selection</b><br>The interval (%lld, %lld) is too short: "
                  "last-first+1 must be greater than AR-order(%d)<br><br>Try again after closing "
                  "this dialog",
                  first, last, p);
    zrMessageBox(text);
    return 2;
  }
  // The upper end against the VTC's volumes is the engine's check.
  const auto clamp = [](long long v) { return std::int32_t(std::min<long long>(v, INT32_MAX)); };
  set.intvs.push_back({clamp(first), clamp(last)});
  if (echo_) gcmLogText("\t\t" + std::to_string(first) + "\t-\t" + std::to_string(last));
  return 1;
}

int GCMPlugin::gcmGetVtcIntvsFromUser(gcm::GCM_VTC_intv_set& set, const std::string& path, int p) {
  (void)path;
  VTC_Header vtc{};
  vtc.Status = -1;
  if (!zrGetVTCOfCurrentVMR(&vtc) || vtc.Status == -1) {
    gcmLogText("ERROR: Could not get access to VTC");
    return 3;
  }
  Protocol_Header protocol{};
  // Without a linked protocol the user picks a .prt file, which is linked to the VTC and then read
  // again; cancelling that dialog returns 0.
  if (!zrGetProtocol(&protocol)) {
    const std::string file =
        openFileName("Specify a protocol file with VOLUME time-resolution", kPrtFilter);
    if (file.empty()) return 0;
    std::string error;
    if (gcm::linkProtocolToVTC(vtc, file, error, gcm::storeVtcInHost) != 1) {
      gcmLogText(error);
      return 3;
    }
    if (!zrGetProtocol(&protocol)) {
      gcmLogText("ERROR: Could not get access to protocol definition");
      gcmLogText(gcm::protocolProblem(file));
      return 3;
    }
  }
  // A condition the protocol does not have would leave its record unfilled.
  const int index = zrGetIntParameter("VTCProtocolCond");
  ProtocolCondition_Header condition{};
  if (!zrGetProtocolCondition(index, &condition)) {
    gcmLogText("ERROR: The protocol has no condition " + std::to_string(index) +
               " (\"VTCProtocolCond\")");
    return 3;
  }
  // The engine appends this condition's intervals using the VTC's TR and the AR order, and its
  // result code is returned as is.
  return gcm::appendProtocolIntervals(protocol, condition, vtc.TR, p, echo_, set, gcmLogText);
}

}  // namespace rfxgcm
