/*
 * Builds the text of a timing protocol with CRLF line ends and writes it to a file. The text is a
 * fixed header carrying the time unit and experiment name, then, for each condition, its name, its
 * interval count, one onset/offset pair per line and its colour. PrtText does all the formatting
 * and WritePrt only hands the result to WritePlainFile.
 */
#include "synth/prt.h"

#include <cstdio>
#include <stdexcept>

#include "json_file.h"

namespace zr::synth {
namespace {

// Formats into a 512-byte buffer and throws on an encoding error or when the output would not fit
// (n >= 512), so text is never silently truncated.
std::string Format(const char* format, auto... values) {
  char line[512];
  const int n = std::snprintf(line, sizeof line, format, values...);
  if (n < 0 || size_t(n) >= sizeof line) throw std::runtime_error("PRT line too long");
  return line;
}

// Usec breaks out of the switch to the final return, so any value other than Msec or Volumes
// yields "usec".
const char* UnitName(PrtTime unit) {
  switch (unit) {
    case PrtTime::Msec:
      return "msec";
    case PrtTime::Volumes:
      return "Volumes";
    case PrtTime::Usec:
      break;
  }
  return "usec";
}

}  // namespace

std::string PrtText(PrtTime unit, const std::string& experiment,
                    const std::vector<PrtCondition>& conditions) {
  const std::string nl = "\r\n";
  std::string t = nl + "FileVersion:        2" + nl;
  t += nl + "ResolutionOfTime:   " + UnitName(unit) + nl;
  t += nl + "Experiment:         " + experiment + nl;
  t += nl + "BackgroundColor:    0 0 0";
  t += nl + "TextColor:          255 255 255";
  t += nl + "TimeCourseColor:    192 192 192";
  t += nl + "TimeCourseThick:    2";
  t += nl + "ReferenceFuncColor: 0 0 80";
  t += nl + "ReferenceFuncThick: 2" + nl;
  t += nl + Format("NrOfConditions:     %d", int(conditions.size()));
  for (const PrtCondition& c : conditions) {
    t += nl + nl + c.name;
    t += nl + Format("%d", int(c.intervals.size()));
    // Onsets and offsets are rounded to whole numbers and right-aligned in fields 10 and 14 wide;
    // e.g. 1500.4 prints as six spaces then "1500".
    for (const auto& [onset, offset] : c.intervals) t += nl + Format("%10.0f%14.0f", onset, offset);
    t += nl + Format("Color:              %d %d %d", c.colour[0], c.colour[1], c.colour[2]);
  }
  return t;
}

void WritePrt(const std::string& path, PrtTime unit, const std::string& experiment,
              const std::vector<PrtCondition>& conditions) {
  WritePlainFile(path, PrtText(unit, experiment, conditions));
}

}  // namespace zr::synth
