// The single-subject run: the reference VOIs, how intervals are given, the conditions with their
// VTCs and intervals and a result prefix, asked through the host's dialogs, then the engine.
#include "GCMSinglePlugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "GCMComputer.h"
#include "GCMProtocol.h"
#include "GCM_Pars.h"
#include "HostMapSink.h"
#include "VtcFile.h"
#include "zr/busy_cursor.h"
#include "zr/file_problem.h"
#include "zr/host_check.h"
#include "zr/host_report.h"
#include "zr/log.h"
#include "zr/parameters.h"
#include "zr/seed_clock.h"

namespace {

// Prompt written before each log line by gcmLogText and given to zr::runGuarded.
constexpr const char* kTag = "GCM> ";

// Codes of the dialog steps: the engine's 1, 2 and 3, and a cancel.
constexpr int GCM_CANCELLED = 0;
using gcm::GCM_INVALID_PARAMETERS;
using gcm::GCM_OK;
using gcm::GCM_TERMINAL_ERROR;

// These match options 1 and 2 of the interval menu in gcmGetParametersFromUser, and intervalsOfSet
// chooses its dialog by them.
constexpr int METHOD_BEGIN_END = 1;
constexpr int METHOD_PROTOCOL = 2;

// Bold heading that invalidSelection puts before each reason.
const char* const kInvalid = "<b>Invalid selection</b><br>";

// Writes `text` to the host log with the plug-in's prompt before every line, in one call.
void gcmLogText(const std::string& text) {
  zr::Log(kTag).lines(text);
}

// Writes the closing banner through a HostReport made for this one call; every path out of run()
// ends here.
void gcmExit() {
  zr::HostReport report;
  gcm::logClosingBanner(report);
}

// Shows one box, with the heading and then the reason. The dialog loops that call it go on asking
// afterwards, so the user can try again.
void invalidSelection(const std::string& why) {
  zrMessageBox((kInvalid + why).c_str());
}

// The chosen file; nothing when the dialog was cancelled or gave no name.
std::optional<std::string> openFileName(const std::string& caption, const char* filter) {
  std::optional<std::string> chosen = zr::openFileName(caption.c_str(), "", filter);
  // An empty name is treated like a cancel, so callers handle both the same way; in the VTC loops
  // that means "stop adding".
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen;
}

}  // namespace

namespace gcm_single {

// The same host check as the other Granger plug-in: version {2, 1, 0} or a refusal message, under
// zr::runGuarded.
bool GCMPlugin::initPlugin() {
  return zr::runGuarded(kTag, [] {
    return zr::bindAndCheckHost(
        {2, 1, 0},
        "Sorry, can not execute the GCM plugin - TalvoroZR version 2.1.0 or higher required.");
  });
}

bool GCMPlugin::execute() {
  // run() does all the work; the guard wraps it with the prompt tag.
  return zr::runGuarded(kTag, [this] { return run(); });
}

void GCMPlugin::echo(const std::string& text) const {
  // Log output that only tells the user what was chosen. echo_ also reaches
  // appendProtocolIntervals, so one switch silences both.
  if (echo_) gcmLogText(text);
}

// Order of a run: a current VMR, a linked VTC and a loaded VOI list must all be present before
// anything is logged. Then come the banner, the optional .ini file, the dialogs and the engine. It
// returns true only when both the dialogs and the engine give GCM_OK.
bool GCMPlugin::run() {
  int dimX = 0, dimY = 0, dimZ = 0;
  if (zrGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr) {
    zrMessageBox(
        "<b>No VMR</b><br>The GCM-plugin requires a VMR to operate. Make sure that a VMR is open "
        "and that its window is selected.");
    return false;
  }
  VTC_Header vtc{};
  // Set to -1 first, so a header that the host leaves unchanged reads as "no VTC linked".
  vtc.Status = -1;
  zrGetVTCOfCurrentVMR(&vtc);
  if (vtc.Status == -1) {
    zrMessageBox(
        "<b>No VTC</b><br>The GCM-plugin requires a referenced VTC to correctly access "
        "VOI-definitions.\n Make sure that a VTC is linked.");
    return false;
  }
  VOIs_Header vois{};
  // A failed call and a list with zero VOIs are both refused.
  if (zrGetVOIs(&vois) == 0 || vois.NrOfVOIs < 1) {
    zrMessageBox(
        "<b>No VOI file</b><br>The GCM-plugin requires definitions of VOIs to operate.\n Make "
        "sure that an appropriate VOI-file is loaded (Shift+R after closing this message).");
    return false;
  }

  zrShowLogTab();
  zrLogText("\n//****************************************************************");
  zrLogText("//  G R A N G E R   C A U S A L I T Y   M A P P I N G                 ");
  zrLogText((std::string("//  <b>GCM</b> -  TLZR Plugin Version ") + gcm::SINGLE_SUBJECT.version)
                .c_str());
  zrLogText("//  The GCM Help Pages (via 'Description of Plugins...')");
  zrLogText("//****************************************************************\n");

  // Lives for the whole run: a parameter-file message is shown again if the run fails.
  std::ostringstream err;
  gcm::GCM_Pars pars;
  // Read before the dialogs. The dialogs then reset the bounding box, resolution and volume count
  // to -1, so the .ini file cannot decide those.
  readParameterFile(pars, err);

  gcmLogText("Running. Waiting for user selections...\n");
  // Gives GCM_OK, GCM_CANCELLED or GCM_TERMINAL_ERROR from the dialogs shown here; the protocol
  // step passes on whatever appendProtocolIntervals returns.
  const int code = gcmGetParametersFromUser(pars, vois);
  echo("");

  if (code == GCM_OK) {
    // The busy cursor lasts only for the computation. It is stopped before the final messages on
    // both outcomes.
    zr::BusyCursor busy;
    gcmLogText("Computing...");
    gcm::HostMapSink maps;
    zr::HostReport report;
    // The run's one reading of the clock seeds its surrogates.
    const int result = gcm::computeGCMs(pars, zr::seedClock(), maps, report, err);
    if (result == GCM_OK) {
      busy.stop();
      gcmLogText("\nDone, all computations succesful");
      gcmExit();
      return true;
    }
    gcmLogText("");
    gcmLogText(err.str());
    // The engine's code decides which explanation follows the collected error text.
    gcmLogText(result == GCM_INVALID_PARAMETERS
                   ? "An invalid input parameter-set caused computation to terminate.\nTry again "
                     "with a different parameter-set. Exiting..."
                   : "Terminal error, sorry. Exiting...");
    busy.stop();
    gcmExit();
    return false;
  }
  // Any other code reaches the banner without its own message.
  if (code == GCM_TERMINAL_ERROR) gcmLogText("Terminal error, sorry. Exiting...");
  if (code == GCM_CANCELLED) gcmLogText("Canceled by user.");
  gcmExit();
  return false;
}

// "GCMPlugin.ini" in the host's plug-ins folder tunes the run; a missing or invalid file
// leaves every global parameter at its default.
void GCMPlugin::readParameterFile(gcm::GCM_Pars& pars, std::ostringstream& err) {
  const std::string path = zr::pluginsPath() + "/GCMPlugin.ini";
  // A folder of that name opens as a stream that reads nothing: it is no file.
  const std::string problem = zr::fileOpenProblem(path);
  std::ifstream in(path, std::ios::binary);
  // The file is used only when fileOpenProblem reports nothing and the stream also opened. Either
  // failure logs the path, plus the problem text when there is one.
  if (!problem.empty() || !in) {
    gcmLogText("WARNING: Could not find or open " + path);
    if (!problem.empty()) gcmLogText("WARNING: " + problem);
  } else if (!gcm::loadINIFile(in, pars, err)) {
    gcmLogText("WARNING: " + err.str());
    // Reset to defaults, so that no field set by a rejected file survives into the run.
    pars = gcm::GCM_Pars();
  } else {
    // Success skips the two warnings; both failure branches fall through to them.
    return;
  }
  gcmLogText("WARNING: Dismissing .ini-file: it was invalid or could not be found");
  gcmLogText("WARNING: Using default global parameters, see written .log files\n");
}

int GCMPlugin::gcmGetParametersFromUser(gcm::GCM_Pars& pars, const VOIs_Header& vois) {
  // -1 marks these as unset. checkVTC lets the first VTC fill them and makes every later VTC match
  // them.
  pars.XStart = pars.XEnd = pars.YStart = pars.YEnd = pars.ZStart = pars.ZEnd = -1;
  pars.resolution = -1;
  pars.nVolsMax = -1;

  // VOIs are chosen before anything else; a cancel or an error there ends the run with the same
  // code.
  int code = gcmGetVOIParametersFromUser(pars, vois);
  if (code != GCM_OK) return code;

  // The default is 1 and the range is 1 to 2; a result below 1 is treated as a cancel.
  const int method = zrGetIntegerInput(
      "<b>Interval selection</b><br>How do you want to select the vtc-intervals (conditions) "
      "used to compute the GCMs?<br><br><b>Choose an option:</b><br>1. Manually specify a single "
      "interval per VTC<br>2. Specify a condition from a loaded protocol (.prt) for every VTC to "
      "define the intervals",
      1, 1, 2);
  if (method < 1) return GCM_CANCELLED;
  echo("\nSelected condition structure:\n");

  // The longest map name of a condition, "<name>: dGCM RC", must fit the host's text buffer.
  const std::size_t longestSuffix = std::strlen(": dGCM RC");
  // No value (the dialog was cancelled) ends the run; an empty name means "stop adding
  // conditions".
  const auto askName = [&]() -> std::optional<std::string> {
    return zr::textInput(
        "<b>Add a Condition</b><br> Give a name for a set of intervals (Condition) used to "
        "compute GCMs over (or press OK while empty to stop adding):",
        "");
  };
  std::optional<std::string> name = askName();
  if (!name) return GCM_CANCELLED;
  // Each pass either finishes, refuses the name with a box, or adds the condition and collects its
  // VTCs; then the next name is asked for.
  for (;;) {
    if (name->empty()) {
      if (!pars.conds.empty()) {
        // The result prefix is asked for only once at least one condition exists. Cancelling it,
        // or giving an empty prefix, cancels the run.
        const std::optional<std::string> prefix =
            zr::saveFileName("Choose path and name-prefix for results:", "", "");
        if (!prefix) return GCM_CANCELLED;
        pars.resultPrefix = *prefix;
        if (pars.resultPrefix.empty()) return GCM_CANCELLED;
        return GCM_OK;
      }
      invalidSelection(
          "You have select at least one Condition. Try again after closing this dialog");
    } else if (pars.isCondSelected(*name)) {
      invalidSelection(
          "You have already selected that condition-name. Try again after closing this "
          "messagebox.");
    } else if (name->size() + longestSuffix >= ZR_MAX_TEXT) {
      invalidSelection("The condition-name is too long: its map names must fit " +
                       std::to_string(ZR_MAX_TEXT - 1) +
                       " characters. Try again after closing this messagebox.");
    } else {
      pars.addCond(*name);
      echo("<b>" + *name + "</b>");
      // The condition just added. Its VTC sets are filled in place by the dialog chosen on the
      // next line.
      gcm::GCM_Cond_Pars& cond = pars.conds.back();
      // With SeparateSourceTargetVTCs, each entry is a source/target pair; otherwise one VTC
      // serves as both.
      code = pars.SeparateSourceTargetVTCs ? gcmGetVtcPairsForConditionFromUser(pars, cond, method)
                                           : gcmGetVtcsForConditionFromUser(pars, cond, method);
      if (code != GCM_OK) return code;
    }
    name = askName();
    if (!name) return GCM_CANCELLED;
  }
}

int GCMPlugin::gcmGetVOIParametersFromUser(gcm::GCM_Pars& pars, const VOIs_Header& vois) {
  const int count = vois.NrOfVOIs;
  // A negative count gives an empty list, so the menu offers only "stop" and "add all".
  std::vector<std::string> names(count > 0 ? std::size_t(count) : 0u);
  std::string menu =
      "<b>Welcome to the GCM-Plugin</b><br><br><b>Select VOIs</b><br>Each GCM is computed with "
      "respect to a selectable reference region (VOI). You can select multiple VOIs to compute "
      "multiple GCMs in one run of the GCM-plugin.<br><br><b>Add a VOI as a reference "
      "region:</b><br>0. <i>Stop selecting</i><br>";
  for (int i = 0; i < count; ++i) {
    VOI_Header voi{};
    zrGetVOI(i, &voi);
    // strnlen keeps the read inside the name field even when it has no terminator.
    names[std::size_t(i)].assign(voi.Name, strnlen(voi.Name, sizeof voi.Name));
    menu += std::to_string(i + 1) + ". " + names[std::size_t(i)] + "<br>";
  }
  // The last entry means "add all". For example, with 3 VOIs the menu reads 0 stop, 1 to 3 the
  // VOIs, and 4 add all.
  menu += std::to_string(count + 1) + ". <i>Add all</i>";
  echo("Selected VOI's:\n");

  // A reference space of 3 or more is passed to addVOI as the Talairach flag 1; anything lower is
  // passed as 0.
  const int talairach = vois.ReferenceSpace >= 3 ? 1 : 0;
  std::vector<bool> selected(std::size_t(count), false);
  // Fails when the host returns no voxels for the VOI. On success it marks the index, so the same
  // VOI cannot be picked twice.
  const auto addVOI = [&](int index) {
    VOI_Header voi{};
    const int* voxels = zrGetVOI(index, &voi);
    if (voxels == nullptr) return false;
    pars.addVOI(index, voi, voxels, talairach);
    selected[std::size_t(index)] = true;
    return true;
  };
  for (;;) {
    // The default is 1 and the range is 0 to count + 1; a negative result is a cancel.
    const int choice = zrGetIntegerInput(menu.c_str(), 1, 0, count + 1);
    if (choice < 0) return GCM_CANCELLED;
    if (choice == count + 1) {
      // Earlier single picks are dropped first, so "add all" never holds a VOI twice. It returns
      // right after adding them.
      pars.vois.clear();
      for (int i = 0; i < count; ++i)
        if (!addVOI(i)) {
          gcmLogText("ERROR: Could not get access to VOI " + names[std::size_t(i)]);
          return GCM_TERMINAL_ERROR;
        }
      echo("Added <b>ALL</b> (other) VOI's in current VOI-list");
      return GCM_OK;
    }
    if (choice >= 1 && choice <= count) {
      if (selected[std::size_t(choice - 1)]) {
        invalidSelection(
            "You have already selected that VOI. Try again after closing this messagebox.");
      } else if (!addVOI(choice - 1)) {
        gcmLogText("ERROR: Could not get access to VOI " + names[std::size_t(choice - 1)]);
        return GCM_TERMINAL_ERROR;
      } else {
        echo("<b>" + names[std::size_t(choice - 1)] + "</b>");
      }
    } else if (!pars.vois.empty()) {
      return GCM_OK;
    } else {
      invalidSelection("You have select at least one VOI. Try again after closing this dialog");
    }
  }
}

int GCMPlugin::gcmGetVtcsForConditionFromUser(gcm::GCM_Pars& pars, gcm::GCM_Cond_Pars& cond,
                                              int method) {
  for (;;) {
    const std::optional<std::string> path =
        openFileName("Add a VTC for condition: " + cond.name + " (cancel to stop adding)",
                     "Volume Time Course Files (*.vtc)");
    // Cancelling ends the condition only if it already has a VTC with its interval; otherwise the
    // user is told and asked again.
    if (!path) {
      if (!cond.vtcIntvSets.empty()) return GCM_OK;
      invalidSelection(
          "You have select at least one VTC and an interval within that VTC. Try again after "
          "closing this dialog");
      continue;
    }
    // A single VTC is kept as a pair with itself as source and target, so duplicates are found by
    // the same pair test.
    if (cond.isVTCPairSelected(*path, *path)) {
      invalidSelection(
          "You have already selected that VTC for this condition. Try again after closing this "
          "messagebox.");
      continue;
    }
    // checkVTC both opens the file and compares its box and resolution with the run's, filling
    // them in from the first VTC.
    if (!checkVTC(pars, *path)) {
      invalidSelection(
          "Either could not open vtc or the selected vtc is not of the same dimensions as "
          "previously selected ones. Resolution (3mm, 2mm, or 1mm) and reference space "
          "(un-transformed, ACPC, or TAL) must be the same for all VTCs.");
      continue;
    }
    cond.addVTCPair(*path, *path);
    echo("\t" + *path);
    const int code =
        intervalsOfSet(cond.vtcIntvSets.back(), *path, pars.AutoRegressionOrder, method);
    if (code != GCM_OK) return code;
  }
}

int GCMPlugin::gcmGetVtcPairsForConditionFromUser(gcm::GCM_Pars& pars, gcm::GCM_Cond_Pars& cond,
                                                  int method) {
  for (;;) {
    const std::optional<std::string> source = openFileName(
        "Add a SOURCE VTC (reference) for condition: " + cond.name + " (cancel to stop adding)",
        "Volume Time Course Files (*.vtc)");
    if (!source) {
      if (!cond.vtcIntvSets.empty()) return GCM_OK;
      invalidSelection(
          "You have select at least one VTC-Pair (source and target) and an interval within "
          "those VTCs. Try again after closing this dialog");
      continue;
    }
    const std::optional<std::string> target =
        openFileName("Add a TARGET VTC (voxels) for condition: " + cond.name +
                         " (mandatory, cancel only to exit)",
                     "Volume Time Course Files (*.vtc)");
    // Unlike the source dialog, cancelling the target ends the whole run.
    if (!target) return GCM_CANCELLED;
    if (cond.isVTCPairSelected(*source, *target)) {
      invalidSelection(
          "You have already selected that source-target VTC-pair for this condition. Try again "
          "after closing this messagebox.");
      continue;
    }
    // The source is checked first. When the run's box is still unset, a source that passes has
    // already fixed it, even if the target then fails.
    if (!checkVTC(pars, *source) || !checkVTC(pars, *target)) {
      invalidSelection(
          "Either could not open (one of) the (source or target) vtcs or (one of) the selected "
          "vtc is not of the same dimensions as previously selected ones. Resolution (3mm, 2mm, "
          "or 1mm) and reference space (un-transformed, ACPC, or TAL) must be the same for all "
          "VTCs.");
      continue;
    }
    cond.addVTCPair(*source, *target);
    echo("\tsrc: " + *source + "\n\ttrg: " + *target);
    const int code =
        intervalsOfSet(cond.vtcIntvSets.back(), *source, pars.AutoRegressionOrder, method);
    if (code != GCM_OK) return code;
  }
}

// Chooses the interval dialog by method; a value that is neither 1 nor 2 is a terminal error.
int GCMPlugin::intervalsOfSet(gcm::GCM_VTC_intv_set& set, const std::string& path, int p,
                              int method) {
  if (method == METHOD_BEGIN_END) return gcmGetVtcBeginEndFromUser(set, path, p);
  if (method == METHOD_PROTOCOL) return gcmGetVtcIntvsFromUser(set, path, p);
  gcmLogText("ERROR: Unknown method of giving the VTC intervals");
  return GCM_TERMINAL_ERROR;
}

int GCMPlugin::gcmGetVtcBeginEndFromUser(gcm::GCM_VTC_intv_set& set, const std::string& path,
                                         int p) {
  // Caption tail shared by both questions, naming the VTC.
  const std::string in = "of interval in<br><i>" + path + "</i>";
  for (;;) {
    const int first =
        zrGetIntegerInput(("Specify <b>first</b> time-point(volume) " + in).c_str(), 5, 1, 1000000);
    if (first < 1) return GCM_CANCELLED;
    const int last = zrGetIntegerInput(("Specify <b>last</b> time-point(volume) " + in).c_str(),
                                       100, 1, 1000000);
    if (last < 1) return GCM_CANCELLED;
    // The volume count is last - first + 1, computed in long. For example, first 5 and last 10
    // give 6, which is accepted only when p is at most 5; a last before first gives zero or less
    // and is refused too, as long as p is not negative.
    if (long(last) - first + 1 <= p) {
      char why[300];
      std::snprintf(why, sizeof why,
                    "The interval (%d, %d) is too short: last-first+1 must be greater than "
                    "AR-order(%d)<br><br>Try again after closing this dialog",
                    first, last, p);
      invalidSelection(why);
      continue;
    }
    // This method keeps exactly one interval per VTC, so it returns after the first one accepted.
    set.intvs.push_back({first, last});
    echo("\t\t" + std::to_string(first) + "\t-\t" + std::to_string(last));
    return GCM_OK;
  }
}

int GCMPlugin::gcmGetVtcIntvsFromUser(gcm::GCM_VTC_intv_set& set, const std::string& path, int p) {
  const std::optional<std::string> protocolPath =
      openFileName("Specify a protocol file with VOLUME time-resolution", "Protocol Files (*.prt)");
  if (!protocolPath) return GCM_CANCELLED;
  // The intervals are built against the VTC linked to the current VMR. As in run(), Status preset
  // to -1 detects that none is linked.
  VTC_Header vtc{};
  vtc.Status = -1;
  zrGetVTCOfCurrentVMR(&vtc);
  if (vtc.Status == -1) {
    gcmLogText("ERROR: Could not get access to VTC");
    return GCM_TERMINAL_ERROR;
  }
  std::string error;
  // Links the protocol to that VTC, with storeVtcInHost as the storing step; on failure its error
  // text is logged.
  if (gcm::linkProtocolToVTC(vtc, *protocolPath, error, gcm::storeVtcInHost) != GCM_OK) {
    gcmLogText(error);
    return GCM_TERMINAL_ERROR;
  }
  Protocol_Header protocol{};
  // After a failed read, protocolProblem adds an explanation of what is wrong with the chosen
  // file.
  if (zrGetProtocol(&protocol) == 0) {
    gcmLogText("ERROR: Could not get access to protocol definition");
    gcmLogText(gcm::protocolProblem(*protocolPath));
    return GCM_TERMINAL_ERROR;
  }
  std::string menu =
      "<b>Select a PRT Condition</b><br>Select a single condition from the currently loaded "
      "protocol to specify the intervals for the current GCM condition in <i>" +
      path + "</i><br><br><b>Select:</b><br>";
  // The menu is numbered from 1, so choice - 1 below is the host's condition index; names are
  // bounded by strnlen.
  for (int i = 0; i < protocol.NrOfConditions; ++i) {
    ProtocolCondition_Header condition{};
    zrGetProtocolCondition(i, &condition);
    menu += std::to_string(i + 1) + ". " +
            std::string(condition.Name, strnlen(condition.Name, sizeof condition.Name)) + "<br>";
  }
  // The range is 1 to the number of protocol conditions; a result below 1 is a cancel.
  const int choice = zrGetIntegerInput(menu.c_str(), 1, 1, protocol.NrOfConditions);
  if (choice < 1) return GCM_CANCELLED;
  ProtocolCondition_Header condition{};
  if (zrGetProtocolCondition(choice - 1, &condition) == 0) {
    gcmLogText("ERROR: Could not get access to protocol definition");
    return GCM_TERMINAL_ERROR;
  }
  // Turns the chosen condition into intervals using the VTC's TR and the AR order, logging through
  // gcmLogText; its code is returned as it stands.
  return gcm::appendProtocolIntervals(protocol, condition, vtc.TR, p, echo_, set, gcmLogText);
}

// The VTC must open and have the box and resolution of the VTCs chosen before it; the first
// one sets them. The largest volume count is kept.
bool GCMPlugin::checkVTC(gcm::GCM_Pars& pars, const std::string& path) {
  // The deleter closes the file on every return, including a failed header read.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return false;
  VTC_Header header{};
  if (!gcm::readVTCHeader(file.get(), header)) return false;
  // Run fields and header fields are paired by position: bounding box first, resolution last.
  int* const mine[] = {&pars.XStart, &pars.XEnd, &pars.YStart,    &pars.YEnd,
                       &pars.ZStart, &pars.ZEnd, &pars.resolution};
  const int theirs[] = {header.XStart, header.XEnd, header.YStart,    header.YEnd,
                        header.ZStart, header.ZEnd, header.Resolution};
  // All seven are compared before any is written, so a mismatch leaves pars untouched, and -1
  // accepts any value. For example, a run at resolution 3 refuses a VTC at 2.
  for (int i = 0; i < 7; ++i)
    if (*mine[i] != -1 && *mine[i] != theirs[i]) return false;
  // After the test, any field that was already set equals the file's value, so only the unset ones
  // change here.
  for (int i = 0; i < 7; ++i) *mine[i] = theirs[i];
  // Keeps the largest count: after VTCs of 200 and then 180 volumes, nVolsMax stays 200.
  if (pars.nVolsMax == -1 || pars.nVolsMax < header.NrOfVolumes) pars.nVolsMax = header.NrOfVolumes;
  return true;
}

}  // namespace gcm_single
