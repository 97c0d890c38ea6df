#include "ASLCommands.h"

#include <cstring>
#include <optional>

#include "ASLFinalize.h"
#include "ASLPerfusion.h"
#include "ASLRoutines.h"
#include "ASLSettings.h"
#include "zr/busy_cursor.h"
#include "zr/host_check.h"
#include "zr/host_records.h"
#include "zr/log.h"
#include "zr/parameters.h"

namespace asl {

// The lines carry their own prompts.
static const zr::Log kLog;

std::string BaseName(const std::string& aslFileName) {
  return aslFileName.size() < 4 ? aslFileName : aslFileName.substr(0, aslFileName.size() - 4);
}

namespace {

// --- File dialogs -------------------------------------------------------------------------

struct FileCommand {
  const char* command;
  const char* parameter;
  const char* caption;
  const char* filter;
  const char* selected;  // null: no line on success
  const char* notSelected;
};

// clang-format off
constexpr FileCommand kFileCommands[] = {
  {"LoadASL", "ASLFileName", "Please select the file with ASL time-series data:", "*.fmr",
   nullptr, "// ASL Plugin> ASL data file not selected correctly."},
  {"LoadCAL", "CALFileName", "Please select the file with CALIBRATION time-series data:", "*.fmr",
   nullptr, "// ASL Plugin> ASL CALIBRATION data file not selected correctly."},
  {"LoadIATRF", "IATRFFileName", "Please select a TRF file with initial alignment data:", "*.trf",
   "// ASL Plugin> TRF data file selected correctly.", "// ASL Plugin> TRF data file not selected correctly."},
  {"LoadFATRF", "FATRFFileName", "Please select a TRF file with final alignment data:", "*.trf",
   "// ASL Plugin> TRF data file selected correctly.", "// ASL Plugin> TRF data file not selected correctly."},
  {"LoadACPCTRF", "ACPCTRFFileName", "Please select a TRF file with ACPC transformation data:", "*.trf",
   "// ASL Plugin> TRF data file selected correctly.", "// ASL Plugin> TRF data file not selected correctly."},
  {"LoadTAL", "TALFileName", "Please select a TAL file with talairach point data:", "*.tal",
   "// ASL Plugin> TAL data file selected correctly.", "// ASL Plugin> TAL data file not selected correctly."},
  {"LoadMSK", "MSKFileName", "Please select a 3D volume mask file:", "*.msk",
   "// ASL Plugin> MSK data file selected correctly.", "// ASL Plugin> MSK file not selected correctly."},
};
// clang-format on

// The ASL data file and the names the script derives its outputs from.
void SetASLNames(const std::string& aslFileName) {
  const std::string base = BaseName(aslFileName);
  zr::setStringParameter("ASLFileName", aslFileName);
  zr::setStringParameter("T2sFileName", base + "_T2s.vtc");
  zr::setStringParameter("dMFileName", base + "_dM.vtc");
  zr::setStringParameter("rCBFFileName", base + "_rCBF.vmp");
  zr::setStringParameter("aCBFFileName", base + "_aCBF.vmp");
}

bool RunFileCommand(const FileCommand& c) {
  const std::optional<std::string> chosen = zr::openFileName(c.caption, "", c.filter);
  if (!chosen) {
    kLog.plain(c.notSelected);
    return false;
  }
  kLog.plain(*chosen);
  const std::string name = RemovePath(*chosen);
  if (std::strcmp(c.command, "LoadASL") == 0)
    SetASLNames(name);
  else
    zr::setStringParameter(c.parameter, name);
  if (c.selected) kLog.plain(c.selected);
  return true;
}

// --- Documents ----------------------------------------------------------------------------

// A text field of a host record, which need not hold a terminator.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

// The file part of the name in the current document's header ("" for other kinds or when
// the host gives no header).
std::string CurrentDocumentName(const std::string& typeName) {
  if (typeName == "FMR") {
    FMR_Header header{};
    if (zrGetHeaderOfCurrentFMR(&header)) return RemovePath(FieldText(header.FileName));
  } else if (typeName == "VMR") {
    VMR_Header header{};
    if (zrGetMainHeaderOfCurrentVMR(&header)) return RemovePath(FieldText(header.FilePath));
  }
  return "";
}

std::string DocumentTypeName(int document) {
  const char* name = zrGetDocumentTypeName(document);
  return name ? name : "";
}

namespace {

void LogEmptyLines() {
  for (int i = 0; i < 3; ++i) kLog.plain("");
}

// Logs every open document; with setNames the FMR documents name the ASL data (the last one
// listed wins) and the VMR names "VMRFileName".
void ListDocuments(bool setNames) {
  LogEmptyLines();
  const int count = zrGetNumberOfDocsInWorkspace();
  for (int i = 0; i < count; ++i) {
    zrSetAsCurrentDocument(i);
    const std::string type = DocumentTypeName(i);
    const std::string name = CurrentDocumentName(type);
    if (setNames && type == "FMR") SetASLNames(name);
    if (setNames && type == "VMR") zr::setStringParameter("VMRFileName", name);
    kLog.plain(std::string(kLogTag) + "Document n. " + std::to_string(i + 1) + " : code " +
               std::to_string(zrGetDocumentType(i)) + ", type " + type + ", name " + name + " ...");
  }
  LogEmptyLines();
}

// Makes the documents current in order until one is the reference VMR the script names;
// without a match the last one stays current.
void SelectReferenceVMR() {
  const std::string vmrName = zr::getStringParameter("VMRFileName");
  const int count = zrGetNumberOfDocsInWorkspace();
  for (int i = 0; i < count; ++i) {
    zrSetAsCurrentDocument(i);
    if (CurrentDocumentName(DocumentTypeName(i)) == vmrName) return;
  }
}

}  // namespace

bool StartCall(const char* startLine, CallStart& start) {
  if (!zr::bindAndCheckHost(
          {2, 6, 0}, "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required."))
    return false;
  zrShowLogTab();
  kLog.plain(" ");
  kLog.plain(" ");
  kLog.plain(startLine);
  start.command = zr::getStringParameter("Command");
  zrGetFloatParameter("FMRBias");
  const int documents = zrGetNumberOfDocsInWorkspace();
  for (int i = 0; i < 3; ++i) kLog.plain("");
  for (int i = 0; i < documents; ++i) {
    zrSetAsCurrentDocument(i);
    const std::string type = DocumentTypeName(i);
    start.fmrs += type == "FMR";
    start.vmrs += type == "VMR";
  }
  return true;
}

bool RefuseDocuments(const char* message, const char* line) {
  zrMessageBox(message);
  kLog.plain(" ");
  kLog.plain(" ");
  kLog.plain(line);
  return true;
}

bool RunCommand(const std::string& command, Deliverable deliverable) {
  for (const FileCommand& c : kFileCommands)
    if (command == c.command) return RunFileCommand(c);

  // From the listing to the command's end, however it ends.
  zr::BusyCursor busy;
  if (command == "SetDefaultFiles") {
    ListDocuments(true);
    ReadSettingsIntoScript(kSettingsFileName);
    return true;
  }
  ListDocuments(false);
  if (command == "ExportSettingsToFile") return ExportSettingsToFile();
  if (command == "ImportSettingsFromFile") return ImportSettingsFromFile();
  SelectReferenceVMR();
  if (command == "FinalizeVTCs") return FinalizeVTCs();
  if (command == "FinalizeVMPs") return FinalizeVMPs();
  return RunPerfusion(busy, deliverable);
}

}  // namespace asl
