#include "ASLSettingsFile.h"

#include <cstdio>
#include <optional>
#include <sstream>

#include "ASLLines.h"
#include "ASLRoutines.h"
#include "zr/whole_file.h"

namespace asl {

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

std::string WriteSettingsFile(const std::string& path, const AcquisitionSettings& settings) {
  return zr::writeWholeFile(path, SettingsText(settings, CalendarText(std::time(nullptr))));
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

}  // namespace asl
