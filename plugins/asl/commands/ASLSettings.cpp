#include "ASLSettings.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "ASLLines.h"
#include "ASLRoutines.h"
#include "zr/host_api.h"
#include "zr/log.h"
#include "zr/parameter_table.h"
#include "zr/parameters.h"

namespace asl {

// The lines carry their own prompts.
static const zr::Log kLog;

// --- Writing ------------------------------------------------------------------------------

std::string SettingsText(const AcquisitionSettings& s, const std::string& calendarText) {
  // Default stream formatting: up to 6 significant digits, no trailing zeros.
  std::ostringstream out;
  out << "Local time and date of calculation: " << calendarText << "\n\n";
  out << "ASL Calibration File  : " << s.fileName << '\n';
  out << "TR  : " << s.TR << '\n';
  out << "TE  : " << s.TE << '\n';
  if (s.PASL) {
    out << "Sequence Type  : PASL\n";
    out << "TI1  : " << s.TI1 << '\n';
    out << "TI2  : " << s.TI2 << '\n';
  }
  if (s.CASL) {
    out << "Sequence Type  : CASL\n";
    out << "tag width  : " << s.TI1 << '\n';
    out << "tag delay  : " << s.TI2 << '\n';
  }
  out << "alpha=" << s.alpha << '\n';
  out << "lambda_gm=" << s.lambda_gm << '\n';
  out << "lambda_wm=" << 0.84 << '\n';
  out << "T2s_gm=" << s.T2s_gm << " ms\n";
  out << "T2s_wm=" << 44.7 << " ms\n";
  out << "T1_gm=" << s.T1_gm << " ms\n";
  out << "T1A=" << s.T1A << " ms\n";
  return out.str();
}

std::string CalendarText(std::time_t time) {
  std::tm local{};
  char text[64] = {};
  if (localtime_r(&time, &local) == nullptr) return "";
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
  return text;
}

bool WriteSettingsFile(const std::string& path, const AcquisitionSettings& settings) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) return false;
  out << SettingsText(settings, CalendarText(std::time(nullptr)));
  out.close();
  return !out.fail();
}

// --- Reading ------------------------------------------------------------------------------

namespace {

// Only this much of a line is scanned; the rest of a longer line is still part of that line.
constexpr std::size_t kScannedCharacters = 254;

class SettingsLines {
 public:
  explicit SettingsLines(std::istream& in, std::vector<std::string>& logged)
      : in_(in), logged_(logged) {}

  // The next line's scanned part, or nothing after the end of the file. The log shows the
  // same part: a longer line is shortened there.
  std::optional<std::string> Next(bool log) {
    auto line = ReadLineStart(in_, kScannedCharacters);
    if (line && log) logged_.push_back(*line);
    return line;
  }

  // The next line, logged and scanned with a one-number pattern: `value` is left as it is
  // when the line is missing or does not match.
  void Scan(const char* pattern, float& value) {
    const auto line = Next(true);
    float scanned = 0;
    if (line && std::sscanf(line->c_str(), pattern, &scanned) == 1) value = scanned;
  }

 private:
  std::istream& in_;
  std::vector<std::string>& logged_;
};

}  // namespace

ParsedSettings ParseSettings(std::istream& in) {
  ParsedSettings parsed;
  ScriptSettings& v = parsed.values;
  SettingsLines lines(in, parsed.logged);
  lines.Next(true);   // the time of the calculation
  lines.Next(false);  // the end of the time text
  lines.Next(false);  // the file name, which may hold blanks
  lines.Scan("TR  : %f", v.TR);
  lines.Scan("TE  : %f", v.TE);

  char word[256] = {};
  const auto sequence = lines.Next(true);
  if (sequence) std::sscanf(sequence->c_str(), "Sequence Type  : %255s", word);
  const bool casl = std::string(word) == "CASL";
  v.PASL = casl ? 0 : 1;
  v.CASL = casl ? 1 : 0;
  lines.Scan(casl ? "tag width  : %f" : "TI1  : %f", v.TI1);
  lines.Scan(casl ? "tag delay  : %f" : "TI2  : %f", v.TI2);

  float unused = 0;
  lines.Scan("alpha=%f", v.TagEff);
  lines.Scan("lambda_gm=%f", v.PartCoeffGM);
  lines.Scan("lambda_wm=%f", unused);
  lines.Scan("T2s_gm=%f", v.T2GM);
  lines.Scan("T2s_wm=%f", unused);
  lines.Scan("T1_gm=%f", v.T1GM);
  lines.Scan("T1A=%f", v.T1AB);
  v.dmThr = 0;
  return parsed;
}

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
  if (!path.empty()) in.open(path);
  if (!in.is_open()) {
    kLog.plain("ASL Plugin> Settings file not found. Using default settings ...");
    kScriptParameters.write(ScriptSettings{});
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
    zrStopBusyCursor();
    return true;
  }
  // The file goes to the working folder whatever folder the dialog was in.
  const std::string name = RemovePath(*chosen);
  zr::setStringParameter("SettingsFileName", name);
  if (WriteSettingsFile(name, SettingsFromScript(zr::getStringParameter("ASLFileName"))))
    kLog.plain("// ASLPLugin> Current settings saved to file ...");
  else
    kLog.plain("// ASLPLugin> Current settings could not be written to file " + name + ".");
  zrStopBusyCursor();
  return true;
}

bool ImportSettingsFromFile() {
  std::string name;
  if (const auto chosen = zr::openFileName(
          "Please select a file with ASL calibration settings:", "", "*.settings")) {
    kLog.plain(*chosen);
    name = RemovePath(*chosen);
  } else {
    kLog.plain("// ASL Plugin> ASL file with calibration settings not selected.");
  }
  zr::setStringParameter("SettingsFileName", name);
  ReadSettingsIntoScript(name);
  zrStopBusyCursor();
  return true;
}

}  // namespace asl
