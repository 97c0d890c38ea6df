// The frame of every call: host binding and version, the log tab, the current VMR and the
// dispatch on "Command", guarded so that nothing thrown reaches the host.
#include <cstring>

#include "EMEGCCDUpdate.h"
#include "zr/host_check.h"

namespace emeg_ccd {
namespace {

// The order matters. The host check comes first, then the log tab, then a current VMR, and only
// then is the command read. kLog writes each line as given, so the marks are part of the text. Any
// unmatched command, the empty one included, logs a line and returns false.
bool DispatchCommand() {
  if (!zr::bindAndCheckHost(
          {2, 2, 0}, "Can not execute this plugin - TalvoroZR version 2.2.0 or higher required."))
    return false;
  zrShowLogTab();
  kLog(" ");
  kLog("// Druvel>  Running EEG/MEG plugin (channel configuration data update)...");
  int dimX = 0, dimY = 0, dimZ = 0;
  if (zrGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr) {
    zrMessageBox("Could not get a VMR. Please load a VMR and re-start the analysis.");
    return false;
  }
  const std::string command = zr::getStringParameter("Command");
  kLog.f("Plugin>  Command received: %s", command.c_str());

  if (command == "LoadCCD") return LoadCCD();
  if (command == "LoadSFH") return LoadSFH();
  if (command == "LoadPOS") return LoadPOS();
  if (command == "LoadCTC") return LoadCTC();
  if (command == "LoadPRT") return LoadPRT();
  if (command == "ImportFromDAT") return ImportFromDAT();
  if (command == "SaveTableToSFH") return SaveTableToSFH();
  if (command == "UpdateCCD") return UpdateCCD();
  kLog("// Druvel> SFH file not selected. Exiting plugin.");
  return false;
}

}  // namespace

bool Execute() {
  return zr::runGuarded("// Druvel> ", DispatchCommand);
}

// --- CCD records -------------------------------------------------------------------------

CCDRecords::~CCDRecords() {
  // A null header means no records were taken over, so there is nothing to free. The header's
  // counts bound both arrays, so the header is deleted last.
  if (!header_) return;
  for (unsigned i = 0; i < header_->NrOfChannels; ++i) delete channels_[i];
  delete[] channels_;
  for (unsigned j = 0; j < header_->NrOfTransformations; ++j) delete transformations_[j];
  delete[] transformations_;
  delete header_;
}

bool CCDRecords::Read(const std::string& path) {
  // A second Read on the same object returns false without reading, so the records already held
  // stay as they were. A failed ReadCCD also returns false.
  if (header_ || !ReadCCD(path.c_str(), header_, channels_, transformations_)) return false;
  // An update keeps these values as they are: they are only named.
  if (const std::string problem = CCDRecordingProblem(*header_); !problem.empty())
    kLog.f("// Druvel> Warning: the CCD file %s states %s, which no recording has.", path.c_str(),
           problem.c_str());
  // The recording warning above never makes the read fail.
  return true;
}

// --- Host helpers ------------------------------------------------------------------------

std::string AskForFile(const char* caption, const char* filter) {
  int chosen = 0;
  std::string path = zr::readHostText(
      [&](char* buffer) { return zrGetOpenFileName(caption, "", filter, buffer); }, &chosen);
  // chosen is tested as the dialog's result. Zero or below is a cancel, and the text read back is
  // then dropped for the empty string.
  return chosen > 0 ? path : std::string();
}

std::string AskForNewFile(const char* caption, const char* initialName, const char* filter) {
  int chosen = 0;
  std::string path = zr::readHostText(
      [&](char* buffer) { return zrGetSaveFileName(caption, initialName, filter, buffer); },
      &chosen);
  // As in AskForFile, but for the save dialog with an initial name.
  return chosen > 0 ? path : std::string();
}

}  // namespace emeg_ccd
