// rfx_granger_plugin: Granger causality mapping across several subjects, driven by a GUI
// script that sets named host parameters and names its action in "COMMAND". One object
// serves the whole script: "StartCheck" keeps the folder of the group files, "RunGCM" keeps
// the VOI, condition and subject of the last subject computed, and "PrepareForANCOVA" builds
// the group map files from them.
#pragma once

#include <optional>
#include <string>

#include "GCM_Pars.h"
#include "zr/plugin_interface.h"

namespace gcm {
class EarlierFile;
}

namespace rfxgcm {

constexpr const char* kTag = "// GCM> ";

// The host log with the plug-in's prompt before every line: one zrLogText call.
void gcmLogText(const std::string& text);
// The closing banner of a run.
void gcmExit();
// The path up to and including its last '/' (empty without one), and the part after it.
std::string getPathFromFullFileName(const std::string& path);
std::string getFileFromFullFileName(const std::string& path);
// A parameter name with its 1-based index ("SubjVTC-%i").
std::string indexed(const char* format, int i);
// A named string parameter of the script (empty when unset).
std::string stringParameter(const std::string& name);
// Message box naming the parameter whose value does not fit the field it is kept in.
void refuseLongValue(const char* parameter, std::size_t capacity);
// Bounded copy into a kept text field: false (after the box naming the parameter) when the
// value does not fit; the field is then unchanged. Never cut.
template <std::size_t N>
bool keepText(char (&field)[N], const std::string& value, const char* parameter) {
  if (value.size() >= N || value.find('\0') != std::string::npos) {
    refuseLongValue(parameter, N - 1);
    return false;
  }
  value.copy(field, value.size());
  field[value.size()] = '\0';
  return true;
}
// A script text as one component of a file name ('/' and '\' replaced); false with a box
// naming the parameter when it is too long to be one.
bool fileNamePart(const std::string& value, const char* parameter, std::string& part);

class GCMPlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override;
  bool execute() override;

 private:
  bool startCheck();
  bool getCondsOfVTCProtocol();
  bool runGCM();
  bool prepareForANCOVA();

  // Dialog steps of a run: 1 continue, 0 cancelled, 2 invalid input, 3 error.
  int gcmGetParametersFromUser(gcm::GCM_Pars& pars);
  int gcmGetVtcsForConditionFromUser(gcm::GCM_Pars& pars, gcm::GCM_Cond_Pars& cond, int method);
  int gcmGetVtcPairsForConditionFromUser(gcm::GCM_Pars& pars, gcm::GCM_Cond_Pars& cond, int method);
  int vtcIntervals(gcm::GCM_VTC_intv_set& set, const std::string& path, int p, int nVols,
                   int method);
  int gcmGetVtcBeginEndFromUser(gcm::GCM_VTC_intv_set& set, const std::string& path, int p,
                                int nVols);
  int gcmGetVtcIntvsFromUser(gcm::GCM_VTC_intv_set& set, const std::string& path, int p);

  // One pass of the group step over the subjects' result files: each file's two maps are
  // added, the one of the other type deleted, the kept one named "Subject <ID>: <label>";
  // the set is saved as `groupFile`, an earlier file of that name kept in `earlier` for the
  // caller to drop once the command's files stand. False after a box naming the subject and
  // file, the earlier file back under its name.
  bool groupPass(int nSubjects, bool keepInst, const std::string& runcond,
                 const std::string& condPart, std::string& voiPart, std::string& groupFile,
                 std::optional<gcm::EarlierFile>& earlier);

  bool echo_ = true;
  char resultBasePath_[1027] = {};
  int selectedVOIIndex_ = 0;
  int timeWindowMethod_ = 0;
  char voiName_[201] = {};
  char condName_[201] = {};
  char subjectID_[202] = {};
};

// Reads a VTC's header: every bounding-box field and the resolution must equal the run's
// (taken from the file while unset); the largest volume count follows the file. False when
// the file cannot be read or differs; else its volume count in `nVols`.
bool checkVTC(gcm::GCM_Pars& pars, const std::string& path, int& nVols);

}  // namespace rfxgcm
