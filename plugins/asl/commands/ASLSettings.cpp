/*
 * Moves the ASL acquisition settings between the host's script parameters and a settings file in
 * the working folder. The two tables bind struct fields to script parameter names.
 * kAcquisitionParameters fills the struct that is written out, and kScriptParameters sets the
 * script from the defaults or from a parsed file. The same value can go by two names, such as
 * alpha and TagEff. The export and import commands run a file dialog, store only the file part of
 * the choice in SettingsFileName, and then write or read that name.
 */
#include "ASLSettings.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "ASLRoutines.h"
#include "zr/host_api.h"
#include "zr/log.h"
#include "zr/parameter_table.h"
#include "zr/parameters.h"

namespace asl {

// The lines carry their own prompts.
static const zr::Log kLog;

// --- Through the host ---------------------------------------------------------------------

namespace {

// What a settings file records, as the script holds it now (fileName is not a parameter).
// clang-format off
const zr::ParameterTable<AcquisitionSettings> kAcquisitionParameters = {
    {"TR", &AcquisitionSettings::TR},         {"TE", &AcquisitionSettings::TE},
    {"PASL", &AcquisitionSettings::PASL},     {"CASL", &AcquisitionSettings::CASL},
    {"TI1", &AcquisitionSettings::TI1},       {"TI2", &AcquisitionSettings::TI2},
    {"alpha", &AcquisitionSettings::alpha},   {"lambda_gm", &AcquisitionSettings::lambda_gm},
    {"T2s_gm", &AcquisitionSettings::T2s_gm}, {"T1_gm", &AcquisitionSettings::T1_gm},
    {"T1A", &AcquisitionSettings::T1A}};

// What a read of a settings file sets, under the script's own names.
const zr::ParameterTable<ScriptSettings> kScriptParameters = {
    {"TR", &ScriptSettings::TR},         {"TE", &ScriptSettings::TE},
    {"PASL", &ScriptSettings::PASL},     {"CASL", &ScriptSettings::CASL},
    {"TI1", &ScriptSettings::TI1},       {"TI2", &ScriptSettings::TI2},
    {"T1GM", &ScriptSettings::T1GM},     {"T1AB", &ScriptSettings::T1AB},
    {"T2GM", &ScriptSettings::T2GM},     {"TagEff", &ScriptSettings::TagEff},
    {"PartCoeffGM", &ScriptSettings::PartCoeffGM}, {"dmThr", &ScriptSettings::dmThr}};
// clang-format on

}  // namespace

AcquisitionSettings SettingsFromScript(const std::string& fileName) {
  AcquisitionSettings s;
  s.fileName = fileName;
  kAcquisitionParameters.read(s);
  return s;
}

void ReadSettingsIntoScript(const std::string& path) {
  std::ifstream in;
  // An empty path leaves the stream closed, so the defaults are loaded; a cancelled import relies
  // on this.
  if (!path.empty()) in.open(path);
  if (!in.is_open()) {
    kLog.plain("ASL Plugin> Settings file not found. Using default settings ...");
    // Built on first use and kept; writing it sets the table's script parameters to the
    // ScriptSettings defaults.
    static const ScriptSettings kDefaults;
    kScriptParameters.write(kDefaults);
    return;
  }
  kLog.plain("ASL Plugin> Settings file found. Using default settings from last calculations ...");
  const ParsedSettings parsed = ParseSettings(in);
  for (const auto& line : parsed.logged) kLog.plain(line);
  kScriptParameters.write(parsed.values);
}

bool ExportSettingsToFile() {
  const std::optional<std::string> chosen =
      zr::saveFileName("Please choose a name for the ASL settings file:", kSettingsFileName, "*.*");
  if (!chosen) {
    zr::setStringParameter("SettingsFileName", "");
    kLog.plain("// ASLPLugin> Current settings not saved. Exiting plugin.");
    return true;
  }
  // The file goes to the working folder whatever folder the dialog was in.
  const std::string name = RemovePath(*chosen);
  zr::setStringParameter("SettingsFileName", name);
  const std::string problem =
      WriteSettingsFile(name, SettingsFromScript(zr::getStringParameter("ASLFileName")));
  if (problem.empty()) {
    kLog.plain("// ASLPLugin> Current settings saved to file ...");
  } else {
    kLog.plain("// ASLPLugin> Current settings could not be written to file " + name + ".");
    kLog.plain("// ASLPLugin> " + problem + ".");
  }
  return true;
}

bool ImportSettingsFromFile() {
  std::string name;
  if (const auto chosen = zr::openFileName(
          "Please select a file with ASL calibration settings:", "", "*.settings")) {
    kLog.plain(*chosen);
    // Only the file part is kept, so a file picked in another folder is looked up in the working
    // folder under its bare name, and the defaults load if it is not there.
    name = RemovePath(*chosen);
  } else {
    kLog.plain("// ASL Plugin> ASL file with calibration settings not selected.");
  }
  // This runs on cancel too: the empty name clears SettingsFileName and resets the script to the
  // defaults.
  zr::setStringParameter("SettingsFileName", name);
  ReadSettingsIntoScript(name);
  return true;
}

}  // namespace asl
