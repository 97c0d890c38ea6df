// A minimal plug-in used to prove the module mechanics: entry points, binding of its
// name set, the version check and the exception barrier. Built once per name set.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "zr/host_check.h"
#include "zr/host_records.h"
#include "zr/plugin_entry.h"
#ifdef ZR_PROBE_SURFACES
#include "probe/probe_commands.h"
#endif

namespace {
constexpr const char* kTag = "// Probe> ";

class ProbePlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override { return true; }

  bool execute() override {
    return zr::runGuarded(kTag, [this] {
      if (!zr::bindAndCheckHost(
              {2, 6, 0},
              "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required."))
        return false;
      std::vector<char> command(ZR_MAX_TEXT);
      zrGetStringParameter("Command", command.data());
      return run(command.data());
    });
  }

 private:
  bool run(const std::string& command) {
    if (command == "Greet") {
      zrLogText((std::string(kTag) + "Hello from the probe").c_str());
      return true;
    }
    if (command == "Dialogs") {
      int channels = zrGetIntegerInput("Number of channels:", 32, 1, 256);
      zrSetIntParameter("Channels", channels);
      std::vector<char> path(ZR_MAX_TEXT);
      int chosen = zrGetOpenFileName("Please select a CTC file...", "*.ctc", "CTC files (*.ctc)",
                                     path.data());
      zrSetStringParameter("File", chosen ? path.data() : "");
      zrSetIntParameter("Accepted", zrYesNoMessageBox("Proceed?"));
      return channels >= 1 && chosen != 0;
    }
    if (command == "AskAgain") {
      // Asks until it gets an answer, as a plug-in's "ask again" loop does.
      int lags;
      while ((lags = zrGetIntegerInput("Number of lags:", 1, 1, 10)) < 1)
        zrLogText((std::string(kTag) + "Please give a number of lags").c_str());
      zrSetIntParameter("Lags", lags);
      return true;
    }
    if (command == "SetMany") {
      // One parameter set per line of a long table.
      const int lines = zrGetIntParameter("Lines");
      for (int line = 1; line <= lines; ++line) zrSetIntParameter("Line", line);
      return true;
    }
    if (command == "ReadValue") {
      // Reports what the host answered, also when the host lacks the function.
      zrSetIntParameter("Read", zrGetIntParameter("Value"));
      return true;
    }
    if (command == "Documents") return documents();
    if (command == "Maps") return maps();
    if (command == "Throw") throw std::runtime_error("probe failure");
#ifdef ZR_PROBE_SURFACES
    if (command == "Surfaces") return probe::surfaces();
    if (command == "Plots") return probe::plots();
#endif
    zrLogText((std::string(kTag) + "Unknown command").c_str());
    return false;
  }

  // Reads the current VMR, loads the VOIs and the protocol named by parameters, and logs
  // what the host holds.
  bool documents() {
    int dims[3] = {0, 0, 0};
    if (zrGetCurrentVMR(&dims[0], &dims[1], &dims[2]) == nullptr) {
      log("No VMR");
      return false;
    }
    log("VMR " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x " +
        std::to_string(dims[2]));
    std::vector<char> path(ZR_MAX_TEXT);
    zrGetStringParameter("VOIFile", path.data());
    VOIs_Header vois;
    if (!zrLoadVOIs(path.data()) || !zrGetVOIs(&vois)) return false;
    log("VOIs " + std::to_string(vois.NrOfVOIs));
    zrGetStringParameter("PRTFile", path.data());
    Protocol_Header protocol;
    zrClearProtocol();
    if (!zrLoadProtocol(path.data()) || !zrGetProtocol(&protocol)) return false;
    log("Conditions " + std::to_string(protocol.NrOfConditions));
    return true;
  }

  // Creates a map set over the box 0..12 at resolution 3 with the counts named by
  // parameters, and logs what the host answered.
  bool maps() {
    NR_VMPs_Header set{};
    set.XStart = set.YStart = set.ZStart = 0;
    set.XEnd = set.YEnd = set.ZEnd = 12;
    set.Resolution = 3;
    const int maps = zrGetIntParameter("Maps");
    const int timePoints = zrGetIntParameter("TimePoints");
    const int extras = zrGetIntParameter("Extras");
    const int created = zrCreateNRVMPsForCurrentVMR(maps, timePoints, extras, &set);
    log("Maps created " + std::to_string(created));
    std::vector<char> path(ZR_MAX_TEXT);
    zrGetStringParameter("MapsFile", path.data());
    if (created == 0 || path[0] == '\0') return created != 0;
    // Values that tell map, voxel and slot apart, for the reader of the saved set to check.
    if (zrGetNRVMPsOfCurrentVMR(&set) == nullptr) return false;
    for (int e = 0; e < extras; ++e)
      std::snprintf(set.ExtraMapNames[e], ZR_MAX_TEXT, "extra %d", e);
    std::snprintf(set.VTCFileName, ZR_MAX_TEXT, "run.vtc");
    for (int m = 0; m < maps; ++m) {
      NR_VMP_Header map;
      float* data = zrGetNRVMPOfCurrentVMR(m, &map);
      if (data == nullptr) return false;
      for (int v = 0; v < 64; ++v) data[v] = 1000.0f * m + 0.5f * v;
      for (int t = 0; t < timePoints; ++t) map.TimeCourseValues[t] = 10.0f * m + t;
      for (int e = 0; e < extras; ++e) map.ExtraValues[e] = -m - 0.25f * e;
      std::snprintf(map.MapName, ZR_MAX_TEXT, "map %d", m);
      map.MapType = 15;
      map.UpperThreshold = 2.0f;
      zrSetNRVMPParametersOfCurrentVMR(m, &map);
    }
    return zrSaveNRVMPsOfCurrentVMR(path.data()) != 0;
  }

  static void log(const std::string& text) {
    zrLogText((std::string(kTag) + text).c_str());
  }
};
}  // namespace

ZR_PLUGIN_FACTORY(ProbePlugin)
ZR_PLUGIN_TEXT(getPluginName, "Probe plug-in (name set " ZR_PROBE_SET ")")
ZR_PLUGIN_TEXT(getPluginDescription, "Proves the module mechanics.")
ZR_PLUGIN_TEXT(getAuthor, "Talvoro ZR plug-in suite")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getGUIScript, "")
ZR_PLUGIN_TEXT(getPluginVersion, "1.0")
