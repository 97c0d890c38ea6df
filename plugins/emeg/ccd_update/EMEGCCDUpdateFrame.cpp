// The frame of every call: host binding and version, the log tab, the current VMR and the
// dispatch on "Command", guarded so that nothing thrown reaches the host.
#include <cstdarg>
#include <cstring>

#include "EMEGCCDUpdate.h"
#include "zr/host_check.h"

namespace emeg_ccd {
namespace {

// The order matters. The host is bound and its version checked before any other host call. A
// current VMR is then required before any command runs. A "Command" value that matches none of the
// eight names, the empty one included, logs a line and returns false.
bool DispatchCommand() {
  if (!zr::bindAndCheckHost(
          {2, 2, 0}, "Can not execute this plugin - TalvoroZR version 2.2.0 or higher required."))
    return false;
  zrShowLogTab();
  Log(" ");
  Log("// Druvel>  Running EEG/MEG plugin (channel configuration data update)...");
  int dimX = 0, dimY = 0, dimZ = 0;
  // The host only fills in the dimensions here. Without a current VMR the call stops with a
  // message box, before "Command" is even read.
  if (zrGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr) {
    zrMessageBox("Could not get a VMR. Please load a VMR and re-start the analysis.");
    return false;
  }
  const std::string command = GetStringParameter("Command");
  LogF("Plugin>  Command received: %s", command.c_str());

  if (command == "LoadCCD") return LoadCCD();
  if (command == "LoadSFH") return LoadSFH();
  if (command == "LoadPOS") return LoadPOS();
  if (command == "LoadCTC") return LoadCTC();
  if (command == "LoadPRT") return LoadPRT();
  if (command == "ImportFromDAT") return ImportFromDAT();
  if (command == "SaveTableToSFH") return SaveTableToSFH();
  if (command == "UpdateCCD") return UpdateCCD();
  Log("// Druvel> SFH file not selected. Exiting plugin.");
  return false;
}

// vsnprintf uses up a va_list, so the size comes from a copy and the second pass uses args itself,
// which the caller still ends. A length of 0 or a formatting error gives an empty string. The
// buffer has one more char for the terminator, and the resize drops it: "%s" with "ab" sizes 2,
// writes 3 chars and keeps 2.
std::string VFormat(const char* format, va_list args) {
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length <= 0) return "";
  std::string text(std::size_t(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(std::size_t(length));
  return text;
}

// The last byte is forced to zero so the text ends inside the buffer even when the host filled all
// of it. The string stops at the first zero, and the buffer must not be empty.
std::string FromHostBuffer(std::vector<char>& buffer) {
  buffer.back() = '\0';
  return buffer.data();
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

// A second Read on the same object returns false without reading, so the records already held are
// never replaced.
bool CCDRecords::Read(const std::string& path) {
  return !header_ && ReadCCD(path.c_str(), header_, channels_, transformations_);
}

// --- Host helpers ------------------------------------------------------------------------

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

void Log(const std::string& line) {
  zrLogText(line.c_str());
}

void LogF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  zrLogText(text.c_str());
}

std::string GetStringParameter(const std::string& name) {
  std::vector<char> value(ZR_MAX_TEXT, '\0');
  zrGetStringParameter(name.c_str(), value.data());
  return FromHostBuffer(value);
}

void SetStringParameter(const std::string& name, const std::string& value) {
  zrSetStringParameter(name.c_str(), value.c_str());
}

std::string AskForFile(const char* caption, const char* filter) {
  std::vector<char> path(ZR_MAX_TEXT, '\0');
  // A host result of zero or below is taken as a cancelled dialog and gives the empty string.
  if (zrGetOpenFileName(caption, "", filter, path.data()) <= 0) return "";
  return FromHostBuffer(path);
}

std::string AskForNewFile(const char* caption, const char* initialName, const char* filter) {
  std::vector<char> path(ZR_MAX_TEXT, '\0');
  if (zrGetSaveFileName(caption, initialName, filter, path.data()) <= 0) return "";
  return FromHostBuffer(path);
}

}  // namespace emeg_ccd
