// The ASL settings file: the acquisition and model settings of a perfusion calculation, kept as
// a small text file in the working folder ("ASL.settings" after every calibration run).
#pragma once

#include <ctime>
#include <istream>
#include <string>
#include <vector>

namespace asl {

inline constexpr const char* kSettingsFileName = "ASL.settings";

// What a settings file records. fileName is the ASL data file (export) or the calibration
// file (calibration run); PASL and CASL choose the sequence block(s) written.
struct AcquisitionSettings {
  std::string fileName;
  float TR = 0, TE = 0, TI1 = 0, TI2 = 0;
  int PASL = 0, CASL = 0;
  float alpha = 0, lambda_gm = 0, T2s_gm = 0, T1_gm = 0, T1A = 0;
};

// The file's text; calendarText is the 24-character calendar form of the write time.
std::string SettingsText(const AcquisitionSettings& settings, const std::string& calendarText);
// The C library's calendar form of a local time ("Tue Dec 15 01:09:55 2026").
std::string CalendarText(std::time_t time);
// Writes the file whole or not at all: a failed write leaves no part of it, and a file that
// stood under its name stays as it was. Empty when written, else "<path>: <the system's reason>".
std::string WriteSettingsFile(const std::string& path, const AcquisitionSettings& settings);

// The script parameters a read sets, with the values used when the file cannot be opened and
// for every line that does not match its pattern.
struct ScriptSettings {
  float TR = 2500, TE = 13;
  int PASL = 1, CASL = 0;
  float TI1 = 700, TI2 = 1400;
  float TagEff = 0.95f, PartCoeffGM = 0.98f, T2GM = 44.2f, T1GM = 1249, T1AB = 1664;
  float dmThr = 0;
};

struct ParsedSettings {
  ScriptSettings values;
  std::vector<std::string> logged;  // the lines the reader shows in the log, in order
};
// Reads a settings file's text: the sequence block that line 6 names (PASL unless it names
// CASL), every value from its own line.
ParsedSettings ParseSettings(std::istream& in);

}  // namespace asl
