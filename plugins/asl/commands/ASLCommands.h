// The command protocol of the ASL plug-ins: the host script sets named parameters and calls
// execute() once per command; each call checks the open documents, then runs "Command".
#pragma once

#include <string>

namespace asl {

inline constexpr const char* kLogTag = "// ASL Plugin> ";

// The two plug-ins built on this code: the volume one (a reference VMR, derived FMRs, VTCs
// and volume maps) and the slice one (FMR maps of the ASL and calibration series only).
enum class Deliverable { Volume, Slice };

// The file part of an ASL data file name without its 4-character extension (the whole name
// when it is shorter), to which the derived names are appended.
std::string BaseName(const std::string& aslFileName);

// The type name of a document ("" when the host gives none), and the file part of the name in
// the current document's header ("" for other kinds or when the host gives no header).
std::string DocumentTypeName(int document);
std::string CurrentDocumentName(const std::string& typeName);

// What the start of every call found: the command and the open documents by type.
struct CallStart {
  std::string command;
  int fmrs = 0, vmrs = 0;
};
// The start of every call of both plug-ins: the host check (false when the host is refused),
// the start lines ending in `startLine`, "Command" and "FMRBias" read, and every document made
// current in turn and counted.
bool StartCall(const char* startLine, CallStart& start);
// A refusal of the open documents: the message box and its lines. An orderly end of the call,
// so it reports true.
bool RefuseDocuments(const char* message, const char* line);

// Runs one script command once the document check has passed: a file dialog, a settings
// command, a finalisation or, for any other value, the perfusion computation.
bool RunCommand(const std::string& command, Deliverable deliverable = Deliverable::Volume);

}  // namespace asl
