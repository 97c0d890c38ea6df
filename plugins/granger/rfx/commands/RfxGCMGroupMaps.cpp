// "PrepareForANCOVA": the INST and dGCM maps of every subject gathered into two group map
// files for the host's random-effects analysis. Every load, add, rename and save is checked:
// a subject file that is missing or holds other maps would shift the maps that follow it
// under the wrong subject or type, so the command stops instead, and leaves no group file of
// its own. Group files of an earlier run stay until both new ones are saved, and stay as they
// were when the command stops.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "GCMEarlierFile.h"
#include "RfxGCMPlugin.h"
#include "zr/host_api.h"
#include "zr/host_records.h"

namespace rfxgcm {
namespace {
namespace fs = std::filesystem;

void subjectFailure(int k, const std::string& id, const std::string& file, const char* what) {
  const std::string text = "<b>Group maps not written</b><br>Subject " + std::to_string(k) + " (" +
                           id + "): the result file " + file + " " + what + ".";
  zrMessageBox(text.c_str());
}

// Removes a group file this command wrote; a folder is never removed.
void removeFile(const std::string& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) fs::remove(path, error);
}

}  // namespace

bool GCMPlugin::groupPass(int nSubjects, bool keepInst, const std::string& runcond,
                          const std::string& condPart, std::string& voiPart,
                          std::string& groupFile, std::optional<gcm::EarlierFile>& earlier) {
  const bool specificVOIs = zrGetIntParameter("SubjectSpecificVOIs") != 0;
  const char* label = keepInst ? "INST" : "dGCM";
  for (int k = 1; k <= nSubjects; ++k) {
    const std::string id = stringParameter(indexed("SubjID-%i", k));
    std::string idPart;
    const std::string quotedName = std::string("\"").append(indexed("SubjID-%i", k)).append("\"");
    if (!fileNamePart(id, quotedName.c_str(), idPart)) return false;
    const std::string folder =
        getPathFromFullFileName(stringParameter(indexed("SubjDataFolder-%i", k)));
    if (specificVOIs) {
      const std::string parameter = indexed("SubjVOIName-%i", k);
      if (!keepText(voiName_, stringParameter(parameter), ("\"" + parameter + "\"").c_str()))
        return false;
    }
    if (!fileNamePart(voiName_, "The VOI name", voiPart)) return false;
    const std::string file = folder + idPart + runcond + condPart + "_VOI-" + voiPart + ".gcm";

    const int loaded =
        k == 1 ? zrLoadNRVMPsToCurrentVMR(file.c_str()) : zrAddNRVMPsToCurrentVMR(file.c_str());
    if (!loaded) {
      subjectFailure(k, id, file, "could not be loaded");
      return false;
    }
    // The k - 1 maps kept so far and this subject's INST and DGCM.
    NR_VMPs_Header set{};
    if (zrGetNRVMPsOfCurrentVMR(&set) == nullptr || set.NrOfMaps != k + 1) {
      subjectFailure(k, id, file, "does not hold exactly two maps (INST and DGCM)");
      return false;
    }
    if (!zrDeleteNRVMPMap(keepInst ? k : k - 1)) {
      subjectFailure(k, id, file, "gave maps the host could not delete");
      return false;
    }
    NR_VMP_Header map{};
    const std::string name = "Subject " + id + ": " + label;
    if (zrGetNRVMPOfCurrentVMR(k - 1, &map) == nullptr || map.MapName == nullptr ||
        !zr::set_text(map.MapName, ZR_MAX_TEXT, name) ||
        !zrSetNRVMPParametersOfCurrentVMR(k - 1, &map)) {
      subjectFailure(k, id, file, "gave a map the host could not rename");
      return false;
    }
  }
  char counted[32];
  std::snprintf(counted, sizeof counted, "RFX-%s_N%i", label, nSubjects);
  groupFile =
      std::string(resultBasePath_) + counted + runcond + condPart + "_VOI-" + voiPart + ".vmp";
  earlier.emplace(groupFile);
  std::error_code error;
  if (!zrSaveNRVMPsOfCurrentVMR(groupFile.c_str()) || !fs::is_regular_file(groupFile, error) ||
      earlier->unchanged()) {
    // What a failed save left goes (not an earlier file it could not move aside and left as
    // it was); an earlier file moved aside takes its name back.
    if (!earlier->unchanged()) removeFile(groupFile);
    earlier.reset();
    const std::string text =
        "<b>Group maps not written</b><br>The group map file " + groupFile + " could not be saved.";
    zrMessageBox(text.c_str());
    return false;
  }
  return true;
}

bool GCMPlugin::prepareForANCOVA() {
  const int nSubjects = zrGetIntParameter("NrOfSubjects");
  if (nSubjects < 1) {
    // Without subjects the save would write whatever maps the VMR holds as a group file.
    const std::string text = "<b>Invalid parameter</b><br>\"NrOfSubjects\" is " +
                             std::to_string(nSubjects) + ": at least one subject is needed.";
    zrMessageBox(text.c_str());
    return false;
  }
  const std::string runcond =
      zrGetIntParameter("SelectedTimeWindowMethod") == 1 ? "_RUNCOND-" : "_COND-";
  std::string condPart, voiPart, instFile, dgcmFile;
  // The earlier group files, put back when they go out of scope unless both new ones stand.
  std::optional<gcm::EarlierFile> earlierInst, earlierDgcm;
  if (!fileNamePart(condName_, "\"SelectedConditionName\"", condPart)) return false;
  if (!groupPass(nSubjects, true, runcond, condPart, voiPart, instFile, earlierInst)) return false;
  if (!groupPass(nSubjects, false, runcond, condPart, voiPart, dgcmFile, earlierDgcm)) {
    removeFile(instFile);
    return false;
  }
  earlierInst->drop();
  earlierDgcm->drop();
  return true;
}

}  // namespace rfxgcm
