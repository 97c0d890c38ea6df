// The load commands: each asks for one file and hands its name to the script; LoadCCD also
// hands over the CTC and PRT names the CCD holds.
#include "EMEGCCDUpdate.h"

namespace emeg_ccd {
namespace {

constexpr const char* kSelectCaption =
    "Please select the file with channel configuration data set:";
constexpr const char* kNoSurfaceHeadPointFile =
    "// Druvel> Surface head point file incorrected or not selected.";

// Asks for a file; a chosen one is logged and handed to the script under `parameter`.
// Empty when the dialog was cancelled (after the `cancelled` line).
std::string ChooseFile(const char* filter, const char* cancelled, const char* parameter) {
  const std::string path = AskForFile(kSelectCaption, filter);
  if (path.empty()) {
    kLog(cancelled);
    return path;
  }
  kLog(path);
  zr::setStringParameter(parameter, path);
  return path;
}

bool NameOnly(const char* filter, const char* cancelled, const char* parameter) {
  if (ChooseFile(filter, cancelled, parameter).empty()) return false;
  kLog(kExiting);
  return true;
}

}  // namespace

bool LoadCCD() {
  constexpr const char* kNoCCD =
      "// Druvel> Channel configuration data file incorrected or not selected.";
  const std::string path = ChooseFile("*.ccd", kNoCCD, "CCDInputFileName");
  if (path.empty()) return false;
  CCDRecords ccd;
  if (!ccd.Read(path)) {
    kLog(kNoCCD);
    return false;
  }
  // The names as stored: an update writes them back into the CCD.
  zr::setStringParameter("CTCInputFileName", ccd.header()->CTCFile());
  zr::setStringParameter("PRTInputFileName", ccd.header()->PRTFile());
  kLog(kExiting);
  return true;
}

bool LoadPOS() {
  return NameOnly("*.pos", "// Druvel> Channel position file incorrected or not selected.",
                  "POSInputFileName");
}

bool LoadCTC() {
  return NameOnly("*.ctc", kNoSurfaceHeadPointFile, "CTCInputFileName");
}

bool LoadPRT() {
  return NameOnly("*.prt", kNoSurfaceHeadPointFile, "PRTInputFileName");
}

}  // namespace emeg_ccd
