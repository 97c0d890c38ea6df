// The calls of the map similarity plot's GUI script: every call logs its start, checks the
// VMR, finds the mode, loads what the command names, answers the check commands with what is
// loaded, and runs the plot for any other command.
#include "MDSSCommands.h"

#include <cstring>
#include <string>

#include "MDSSCore.h"
#include "MDSSLabels.h"
#include "MDSSPlotRun.h"
#include "zr/busy_cursor.h"
#include "zr/host_api.h"
#include "zr/host_records.h"
#include "zr/log.h"
#include "zr/parameters.h"

namespace mdss {
namespace {

const zr::Log kLog(kTag);

// A file that does not load ends the call, as a success: the script goes on.
bool fileNotLoaded(const char* pattern, const std::string& name) {
  // The pattern takes the tag first and then the file name, as its two %s.
  kLog.plain(zr::formatText(pattern, kTag, name.c_str()));
  return true;
}

// StartCheck and SelectMAPFile are check commands in both modes, SelectVOIFile only in volume mode
// and SelectPOIFile only in surface mode. Any other command, including the file command of the
// other mode, reaches runPlot.
bool isCheckCommand(Mode mode, const std::string& command) {
  if (command == "StartCheck" || command == "SelectMAPFile") return true;
  return command == (mode == Mode::Volume ? "SelectVOIFile" : "SelectPOIFile");
}

// Writes the label counts and names for the script; false when the labels ended the call.
bool answerLabelCheck(Mode mode) {
  // The hidden cursor is passed on so that checkHostLabels can stop it before its message boxes,
  // as it does for a running one.
  zr::BusyCursor idle(zr::BusyCursor::hidden);  // the check commands work without it
  const LabelAnalysis labels = checkHostLabels(mode, idle);
  // checkHostLabels has already shown an uninterpretable or inconsistent labelling to the user, so
  // nothing is written for the script.
  if (labels.result != LabelAnalysis::Result::Consistent) return false;
  zrSetIntParameter("NrOfClasses", labels.nClasses);
  zrSetIntParameter("NrOfStudies", labels.nStudies);
  // Parameter names are 1-based, so class 0 goes to NameOfClass-1.
  for (int c = 0; c < labels.nClasses; ++c)
    zrSetStringParameter(("NameOfClass-" + std::to_string(c + 1)).c_str(),
                         labels.classNames[c].c_str());
  for (int s = 0; s < labels.nStudies; ++s)
    zrSetStringParameter(("NameOfStudy-" + std::to_string(s + 1)).c_str(),
                         labels.studyNames[s].c_str());
  return true;
}

// The VOI or POI set as the script sees it: its name, count and region names, logged in the
// mode it belongs to. The query's result (1 when a set is loaded).
int listVOIs(bool log) {
  VOIs_Header vois{};
  const int loaded = zrGetVOIs(&vois);
  // With logging off, nothing is written for the script and only the query result comes back, so a
  // loaded VOI set still counts in surface mode.
  if (!log) return loaded;
  if (loaded == 0) {
    kLog("No VOIs currently defined.");
    // The file name parameter is emptied so that a name from an earlier call does not remain.
    zrSetStringParameter("VOIFileName", "");
    return loaded;
  }
  kLog.f("Number of VOIs defined: %i", vois.NrOfVOIs);
  zrSetStringParameter("VOIFileName", fieldText(vois.VOIFileName).c_str());
  zrSetIntParameter("NrOfVOIsAvailable", vois.NrOfVOIs);
  for (int i = 0; i < vois.NrOfVOIs; ++i) {
    VOI_Header voi{};
    // Only the header is used here; the voxel list the call returns is ignored.
    zrGetVOI(i, &voi);
    const std::string name = fieldText(voi.Name);
    zrSetStringParameter(("NameOfROI-" + std::to_string(i + 1)).c_str(), name.c_str());
    kLog.plain(zr::formatText("// Plugin>>>> VOI n. %i : %s (%i VMR voxels)", i + 1, name.c_str(),
                              voi.NrOfVoxels));
  }
  return loaded;
}

int listPOIs(bool log) {
  POIs_Header pois{};
  const int loaded = zrGetPOIs(&pois);
  // As in listVOIs, a loaded POI set is reported without being listed when logging is off.
  if (!log) return loaded;
  if (loaded == 0) {
    kLog("No POIs currently defined.");
    zrSetStringParameter("POIFileName", "");
    return loaded;
  }
  kLog.f("Number of POIs defined: %i", pois.NrOfPOIs);
  zrSetStringParameter("POIFileName", fieldText(pois.POIFileName).c_str());
  zrSetIntParameter("NrOfPOIsAvailable", pois.NrOfPOIs);
  for (int i = 0; i < pois.NrOfPOIs; ++i) {
    POI_Header poi{};
    zrGetPOI(i, &poi);
    const std::string name = fieldText(poi.Name);
    zrSetStringParameter(("NameOfROI-" + std::to_string(i + 1)).c_str(), name.c_str());
    kLog.plain(zr::formatText("// Plugin>>>> POI n. %i : %s (%i vertices)", i + 1, name.c_str(),
                              poi.NrOfVertices));
  }
  return loaded;
}

}  // namespace

bool runCall() {
  zrShowLogTab();
  kLog.plain(" ");
  kLog("Running multi-dimensional scaling similarity (MDSS) plot plugin ...");

  int dx = 0, dy = 0, dz = 0;
  // A missing VMR fails the call. The dimensions are only known after this query fills dx, dy and
  // dz.
  if (zrGetCurrentVMR(&dx, &dy, &dz) == nullptr) {
    zrMessageBox(
        "This plugin requires a VMR to operate. Make sure that a VMR is open and that its "
        "window is selected.");
    return false;
  }
  // Only a 256 x 256 x 256 VMR is accepted, so 256 x 256 x 128 is refused.
  if (dx != 256 || dy != 256 || dz != 256) {
    zrMessageBox(
        "This plugin requires a VMR with \"256\" dimensions, preferentially a VMR in Talairach "
        "space.");
    return false;
  }

  SRF_Header srf{};
  // Surface mode is chosen whenever a surface mesh is current, even when only volume maps are
  // loaded.
  const Mode mode = zrGetCurrentSRF(&srf) != 0 ? Mode::Surface : Mode::Volume;
  if (mode == Mode::Surface)
    kLog("A surface mesh is loaded. Working in surface mode.");
  else
    kLog("No surface meshes open. Working in volume mode.");
  zrSetIntParameter("MODE", static_cast<int>(mode));

  const std::string command = zr::getStringParameter("Command");
  // The current maps are deleted before the new file loads, so a file that fails to load leaves
  // none loaded.
  if (command == "SelectMAPFile") {
    if (mode == Mode::Volume) {
      zrDeleteNRVMPsOfCurrentVMR();
      const std::string file = zr::getStringParameter("VMPFileName");
      if (zrLoadNRVMPsToCurrentVMR(file.c_str()) == 0)
        return fileNotLoaded("%sfile %s not found or invalid! Exiting plugin ...", file);
    } else {
      zrDeleteSMPsOfCurrentSRF();
      const std::string file = zr::getStringParameter("SMPFileName");
      if (zrLoadSMPsToCurrentSRF(file.c_str()) == 0)
        return fileNotLoaded("%sfile %s not found or invalid! Exiting plugin ...", file);
    }
  }

  NR_VMPs_Header volumeMaps{};
  SMPs_Header surfaceMaps{};
  // Both map kinds are queried in either mode because the refusal below needs to know whether any
  // maps exist at all.
  const bool volumePresent = zrGetNRVMPsOfCurrentVMR(&volumeMaps) != nullptr;
  const bool surfacePresent = zrGetSMPsOfCurrentSRF(&surfaceMaps) != 0;
  if (mode == Mode::Volume && !volumePresent) {
    kLog("No volume maps currently overlaid.");
    zrSetStringParameter("VMPFileName", "");
  }
  if (mode == Mode::Surface && !surfacePresent) {
    kLog("No surface maps currently overlaid.");
    zrSetStringParameter("SMPFileName", "");
  }
  // Only Plot is refused when no maps of either kind exist. Check commands go on to report ROIs
  // and file names.
  if (!volumePresent && !surfacePresent && command == "Plot") {
    kLog("No maps currently overlaid. Exiting plugin.");
    return false;
  }
  const bool mapsPresent = mode == Mode::Volume ? volumePresent : surfacePresent;
  // MapFound is 1 only on StartCheck with maps of the current mode; every other call resets it to
  // 0.
  zrSetIntParameter("MapFound", mapsPresent && command == "StartCheck" ? 1 : 0);
  // Labels are checked only when maps exist. A labelling problem ends the call as a success after
  // checkHostLabels has shown its message.
  if (mapsPresent && (command == "StartCheck" || command == "SelectMAPFile") &&
      !answerLabelCheck(mode))
    return true;

  if (mode == Mode::Volume && command == "SelectVOIFile") {
    const std::string file = zr::getStringParameter("VOIFileName");
    if (zrLoadVOIs(file.c_str()) == 0)
      return fileNotLoaded("%sFile %s not found or invalid! Exiting plugin ...", file);
  }
  // Both lists are always queried so that ROILoaded reflects either set, but only the set of the
  // current mode is logged and named for the script.
  const int voiSet = listVOIs(mode == Mode::Volume);
  if (mode == Mode::Surface && command == "SelectPOIFile") {
    const std::string file = zr::getStringParameter("POIFileName");
    if (zrLoadPOIs(file.c_str()) == 0)
      return fileNotLoaded("%sFile %s not found or invalid! Exiting plugin ...", file);
  }
  const int poiSet = listPOIs(mode == Mode::Surface);
  zrSetIntParameter("ROILoaded", voiSet + poiSet > 0 ? 1 : 0);

  if (isCheckCommand(mode, command)) {
    // The check commands get file names with their folder stripped, replacing the full names that
    // listVOIs and listPOIs set.
    zrSetIntParameter("MODE", static_cast<int>(mode));
    if (mode == Mode::Volume) {
      VOIs_Header vois{};
      const bool haveVOIs = zrGetVOIs(&vois) != 0;
      zrSetStringParameter(
          "VMPFileName",
          volumePresent ? RemovePath(fieldText(volumeMaps.VMPFileName)).c_str() : "");
      zrSetStringParameter("VOIFileName",
                           haveVOIs ? RemovePath(fieldText(vois.VOIFileName)).c_str() : "");
    } else {
      POIs_Header pois{};
      const bool havePOIs = zrGetPOIs(&pois) != 0;
      zrSetStringParameter(
          "SMPFileName",
          surfacePresent ? RemovePath(fieldText(surfaceMaps.SMPFileName)).c_str() : "");
      zrSetStringParameter("POIFileName",
                           havePOIs ? RemovePath(fieldText(pois.POIFileName)).c_str() : "");
    }
    return true;
  }
  // Every other command, Plot included, runs the plot with the mode found here.
  return runPlot(mode);
}

}  // namespace mdss
