// Trigger protocols: the PRT text format, and the converter's list of protocols.
#include "TLZRProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "EMEGFileConverter.h"
#include "zr/whole_file.h"

// Holds a protocol's conditions in memory, where slot 0 is the baseline with the empty name, and
// moves them to and from the PRT text format. Parse rebuilds the slots from text, turning msec
// times into microseconds, and any malformed input clears them all. SetCondition chooses or
// creates the slot that AddStimulus appends to through CurrentCondition, so it must be called
// first. Write fills missing colours, clips the intervals to the exported window and renders the
// text through a whole-file writer. The converter keeps its protocols in a capped list, reads
// existing ones by suffix and writes each one next to the output, skipping any path that was an
// input of the run.
TLZRProtocol::TLZRProtocol(bool interactive, const char* suffix, int timeResolution)
    : Interactive(interactive), Suffix(suffix ? suffix : ""), TimeResolution(timeResolution) {}

std::string TLZRProtocol::ProtocolName(const std::string& path) {
  // Only a dot of the file name starts an extension, not one of a folder.
  const std::size_t dot = path.find_last_of('.');
  const std::size_t separator = path.find_last_of("/\\");
  // For "dir.v1/run" the dot at 3 lies before the separator at 6, so the path stays whole;
  // "a/run.prt" gives "a/run".
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return path;
  return path.substr(0, dot);
}

// Every earlier condition is dropped and CurrentCondition is left as it was, which may now be out
// of range; AddStimulus checks that range.
void TLZRProtocol::SetBaselineCondition() {
  Conditions.clear();
  Conditions.emplace_back();
}

void TLZRProtocol::SetCondition(const char* name, int capacity, short red, short green,
                                short blue) {
  const std::string text = name ? name : "";
  // An exact name match selects the existing slot, and its capacity and colour arguments are then
  // ignored.
  for (int slot = 0; slot < NrOfConditions(); ++slot)
    if (Conditions[slot].Name == text) {
      CurrentCondition = slot;
      return;
    }
  // The baseline counts among the kMaxSlots, so at most 255 named conditions can be added.
  if (NrOfConditions() >= kMaxSlots) {
    CurrentCondition = -1;
    return;
  }
  // From the last slot down, conditions whose name sorts after the new one move up; the
  // baseline's empty name sorts first and never moves.
  int slot = NrOfConditions();
  while (slot > 0 && Conditions[slot - 1].Name.compare(text) > 0) --slot;
  Condition condition;
  condition.Name = text;
  // A negative capacity reserves 2048. Every reservation is capped at 65536 entries, which limits
  // memory reserved up front, not how many stimuli may be added.
  const std::size_t reserve = capacity < 0 ? 2048 : static_cast<std::size_t>(capacity);
  condition.Onsets.reserve(std::min<std::size_t>(reserve, 1 << 16));
  condition.Offsets.reserve(std::min<std::size_t>(reserve, 1 << 16));
  // A colourless condition keeps HasColour false, so AssignMissingColours gives it a hue at write
  // time.
  if (red != -1) {
    condition.HasColour = true;
    condition.Colour[0] = red;
    condition.Colour[1] = green;
    condition.Colour[2] = blue;
  }
  Conditions.insert(Conditions.begin() + slot, std::move(condition));
  CurrentCondition = slot;
}

bool TLZRProtocol::AddStimulus(double onset, double offset) {
  // CurrentCondition is -1 after SetCondition found every slot in use.
  if (CurrentCondition < 0 || CurrentCondition >= NrOfConditions()) return false;
  Conditions[CurrentCondition].Onsets.push_back(onset);
  Conditions[CurrentCondition].Offsets.push_back(offset);
  return true;
}

// The result goes to ConvertedColour rather than a return value. Hue 90 gives r 0.5 and g 1.5,
// clamped to 1. Saturation blends each channel toward 1, and value scales the result, so value 255
// yields 0 to 255.
void TLZRProtocol::HSV2RGB(float hue, float saturation, float value) {
  while (hue < 0.0f) hue += 360.0f;
  while (hue >= 360.0f) hue -= 360.0f;
  float r, g, b;
  if (hue < 120.0f) {
    r = (120.0f - hue) / 60.0f;
    g = hue / 60.0f;
    b = 0.0f;
  } else if (hue < 240.0f) {
    r = 0.0f;
    g = (240.0f - hue) / 60.0f;
    b = (hue - 120.0f) / 60.0f;
  } else {
    r = (hue - 240.0f) / 60.0f;
    g = 0.0f;
    b = (360.0f - hue) / 60.0f;
  }
  const float rgb[3] = {std::min(r, 1.0f), std::min(g, 1.0f), std::min(b, 1.0f)};
  for (int i = 0; i < 3; ++i)
    ConvertedColour[i] = (rgb[i] * saturation + 1.0f - saturation) * value;
}

// --- Reading -------------------------------------------------------------------------------

TLZRProtocol::ReadResult TLZRProtocol::Read(const std::string& prtName, const char* suffix,
                                            std::string* problem) {
  // A null suffix keeps the Suffix given at construction, while a given one replaces it for later
  // writes.
  if (suffix) Suffix = suffix;
  const std::string path = prtName + (suffix ? suffix : "") + ".prt";
  std::ifstream file(path, std::ios::binary);
  if (!file) return ReadResult::Missing;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // An empty file is not Missing: its empty text fails in Parse for lack of a NrOfConditions line.
  if (file.bad()) return ReadResult::Missing;
  return Parse(text, problem);
}

TLZRProtocol::ReadResult TLZRProtocol::Parse(std::string_view text, std::string* problem) {
  auto malformed = [&](const char* why) {
    if (problem) *problem = why;
    Conditions.clear();
    CurrentCondition = -1;
    return ReadResult::Malformed;
  };
  // The old conditions are cleared before parsing, so a failed parse never leaves the previous
  // contents.
  Conditions.clear();
  TextScanner scanner(text);

  const std::size_t resolution = text.find("ResolutionOfTime");
  if (resolution != std::string_view::npos) {
    std::size_t i = resolution + std::strlen("ResolutionOfTime");
    while (i < text.size() && (text[i] == '\t' || text[i] == ' ' || text[i] == ':')) ++i;
    // Only four characters are compared, so "Volumes" matches as "Volu"; an unknown word leaves
    // TimeResolution as it was.
    const std::string_view word = text.substr(i, 4);
    if (word == "usec")
      TimeResolution = Microseconds;
    else if (word == "msec")
      TimeResolution = Milliseconds;
    else if (word == "Volu")
      TimeResolution = Volumes;
    // The search for NrOfConditions starts after the resolution word.
    scanner.Offset = i;
  }
  const std::size_t counts = text.find("NrOfConditions", scanner.Offset);
  if (counts == std::string_view::npos) return malformed("it has no NrOfConditions line");
  const int stated = scanner.ReadInteger(static_cast<long>(counts));
  if (!scanner.Found || stated < 0)
    return malformed("its number of conditions is missing or negative");
  // 255 leaves the baseline's slot within kMaxSlots.
  if (stated > kMaxSlots - 1) return malformed("it states more than 255 conditions");

  // Held times are microseconds; a protocol in volumes has no time base and stays as it is.
  const double toMicroseconds = TimeResolution == Milliseconds ? 1000.0 : 1.0;
  SetBaselineCondition();
  for (int c = 1; c <= stated; ++c) {
    std::size_t i = scanner.Offset;
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (i == end) return malformed("a condition name is missing");
    Condition condition;
    condition.Name = std::string(text.substr(i, end - i));
    scanner.Offset = end;
    const int intervals = scanner.ReadInteger();
    if (!scanner.Found || intervals < 0)
      return malformed("an interval count is missing or negative");
    // Two numbers an interval, each at least one character and a separator.
    const std::size_t left = text.size() - scanner.Offset;
    // For example, 30 bytes left allow at most 10 intervals, so a bogus count cannot force a huge
    // reserve.
    if (static_cast<std::size_t>(intervals) > left / 3)
      return malformed("an interval count exceeds the numbers in the file");
    condition.Onsets.reserve(intervals);
    condition.Offsets.reserve(intervals);
    for (int k = 0; k < intervals; ++k) {
      const double onset = scanner.ReadFloating();
      if (!scanner.Found) return malformed("an interval count exceeds the numbers in the file");
      const double offset = scanner.ReadFloating();
      if (!scanner.Found) return malformed("an interval count exceeds the numbers in the file");
      condition.Onsets.push_back(onset * toMicroseconds);
      condition.Offsets.push_back(offset * toMicroseconds);
    }
    for (short& component : condition.Colour) {
      const int value = scanner.ReadInteger();
      if (!scanner.Found) return malformed("a condition colour is missing");
      // Values outside the range of short are clamped rather than wrapped.
      component = static_cast<short>(std::clamp(value, -32768, 32767));
    }
    // Every parsed condition counts as coloured, so AssignMissingColours keeps the file's colours.
    condition.HasColour = true;
    Conditions.push_back(std::move(condition));
  }
  // What follows the last condition belongs to none: conditions beyond the count, or text
  // that is no protocol. Only what prints counts: not blanks of any kind, nor the end-of-file
  // marks editors and old tools leave (Ctrl-Z, NULs); a byte from 0x80 up may be UTF-8 text.
  const auto printed = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte != 0x7f;
  };
  // Text after the announced conditions makes the whole file malformed; the baseline slot and the
  // conditions parsed so far are dropped with it.
  const auto after = std::find_if(text.begin() + scanner.Offset, text.end(), printed);
  if (after != text.end())
    return malformed(("it holds " + std::to_string(text.end() - after) +
                      " bytes of text after the conditions it announces")
                         .c_str());
  return ReadResult::Read;
}

// --- Writing -------------------------------------------------------------------------------

std::string OutputConditionName(const std::string& name) {
  std::string result;
  std::size_t i = 0;
  // "Code 12 a" becomes "Code12_a" and " go left" becomes "go_left": leading blanks are dropped
  // after the prefix or at the start.
  if (name.compare(0, 4, "Code") == 0) {
    result = "Code";
    i = 4;
  }
  while (i < name.size() && name[i] == ' ') ++i;
  for (; i < name.size(); ++i) result += name[i] == ' ' ? '_' : name[i];
  return result;
}

void TLZRProtocol::AssignMissingColours() {
  const int n = NrOfConditions();
  for (int c = 1; c < n; ++c) {
    if (Conditions[c].HasColour) continue;
    // Hues are spread evenly over the n-1 named conditions. Three conditions get hues 0, 120 and
    // 240, which give 255 0 0, 0 255 0 and 0 0 255 after rounding.
    HSV2RGB(static_cast<float>(c - 1) * 360.0f / static_cast<float>(n - 1), 1.0f, 255.0f);
    for (int i = 0; i < 3; ++i)
      Conditions[c].Colour[i] = static_cast<short>(std::floor(ConvertedColour[i] + 0.5f));
    Conditions[c].HasColour = true;
  }
}

void TLZRProtocol::ClipToWindow(double startUs, double endUs) {
  // Slot 0, the baseline, is never clipped or erased.
  for (std::size_t c = 1; c < Conditions.size();) {
    Condition& condition = Conditions[c];
    for (std::size_t i = 0; i < condition.Onsets.size();) {
      // Times are shifted so the window start becomes 0. With window 1000 to 5000, the interval
      // 500 to 800 gives 0 to -200 and is dropped, while 4000 to 9000 becomes 3000 to 4000.
      const double onset = std::max(condition.Onsets[i], startUs) - startUs;
      const double offset = std::min(condition.Offsets[i], endUs) - startUs;
      if (onset > offset) {
        condition.Onsets.erase(condition.Onsets.begin() + i);
        condition.Offsets.erase(condition.Offsets.begin() + i);
        continue;
      }
      condition.Onsets[i] = onset;
      condition.Offsets[i] = offset;
      ++i;
    }
    // Erasing a condition shifts the later slots down, so c is only advanced when the slot was
    // kept.
    if (condition.Onsets.empty())
      Conditions.erase(Conditions.begin() + c);
    else
      ++c;
  }
}

std::string TLZRProtocol::Render(const ProtocolOutput& output) const {
  static const char* const kResolutions[] = {"usec", "msec", "Volumes"};
  const int resolution = std::clamp(TimeResolution, 0, 2);
  // Held microseconds are written back in msec for a millisecond protocol, and times in usec or
  // volumes are written unchanged.
  const double factor = TimeResolution == Milliseconds ? 0.001 : 1.0;
  std::string text;
  char line[1024];  // room for two numbers of any magnitude
  auto add = [&](const char* format, auto... values) {
    const int n = std::snprintf(line, sizeof line, format, values...);
    // Output longer than the buffer is cut to what snprintf stored instead of reading past it.
    if (n > 0) text.append(line, std::min<std::size_t>(n, sizeof line - 1));
  };
  // Each line begins with CRLF rather than ending with one.
  text += "\r\nFileVersion:        2";
  text += "\r\n";
  add("\r\nResolutionOfTime:   %s", kResolutions[resolution]);
  text += "\r\n";
  text += "\r\nExperiment:         " + output.experiment;
  text += "\r\n";
  text += "\r\nBackgroundColor:    0 0 0";
  text += "\r\nTextColor:          255 255 255";
  text += "\r\nTimeCourseColor:    192 192 192";
  text += "\r\nTimeCourseThick:    2";
  text += "\r\nReferenceFuncColor: 0 0 80";
  text += "\r\nReferenceFuncThick: 2";
  text += "\r\n";
  // The baseline is not counted or written.
  add("\r\nNrOfConditions:     %d", NrOfConditions() - 1);
  for (int c = 1; c < NrOfConditions(); ++c) {
    const Condition& condition = Conditions[c];
    text += "\r\n";
    text += "\r\n" + OutputConditionName(condition.Name);
    add("\r\n%d", condition.NrOfStimuli());
    for (int i = 0; i < condition.NrOfStimuli(); ++i)
      add("\r\n%10.0f%14.0f", condition.Onsets[i] * factor, condition.Offsets[i] * factor);
    add("\r\nColor:              %d %d %d", condition.Colour[0], condition.Colour[1],
        condition.Colour[2]);
  }
  return text;
}

bool TLZRProtocol::Write(const ProtocolOutput& output, std::string* reason) {
  // Whole or not at all: a protocol that cannot be written leaves nothing under its name, and
  // one that was there stays as it was.
  zr::WholeFile file(output.path);
  if (file.ok()) {
    // Colours and clipping change the held protocol itself, so the written times are relative to
    // the window start from then on.
    AssignMissingColours();
    // Times in volumes have no time base to clip by.
    if (TimeResolution != Volumes) ClipToWindow(output.windowStartUs, output.windowEndUs);
    file.write(Render(output));
  }
  if (file.commit()) return true;
  if (reason) *reason = file.reason();
  return false;
}

// --- The converter's protocols -------------------------------------------------------------

bool TLZRPluginEMEGFileConverter::ReadPRT(const char* suffix) {
  // The cap is checked before any file is opened.
  if (NrOfProtocols() >= kMaxProtocols) return false;
  auto protocol = std::make_unique<TLZRProtocol>(false, nullptr, TLZRProtocol::Microseconds);
  std::string problem;
  switch (protocol->Read(PRTName, suffix, &problem)) {
    case TLZRProtocol::ReadResult::Missing:
      // A missing file is not logged, while a malformed one is reported with its reason.
      return false;
    case TLZRProtocol::ReadResult::Malformed: {
      const std::string path = PRTName + (suffix ? suffix : "") + ".prt";
      Log.f("Protocol %s skipped: %s.", path.c_str(), problem.c_str());
      return false;
    }
    case TLZRProtocol::ReadResult::Read:
      break;
  }
  RememberInput(PRTName + (suffix ? suffix : "") + ".prt");
  Protocols.push_back(std::move(protocol));
  return true;
}

bool TLZRPluginEMEGFileConverter::AddProtocol(bool interactive, const char* suffix,
                                              int timeResolution) {
  if (NrOfProtocols() >= kMaxProtocols) return false;
  Protocols.push_back(std::make_unique<TLZRProtocol>(interactive, suffix, timeResolution));
  return true;
}

bool TLZRPluginEMEGFileConverter::WritePRT() {
  // Without protocols this succeeds without logging.
  if (Protocols.empty()) return true;
  Log("Writing PRT");
  bool allWritten = true;
  for (const auto& protocol : Protocols) {
    ProtocolOutput output;
    output.path = FilePrefix + CTCSuffix + protocol->Suffix + ".prt";
    output.experiment = FileName;
    output.windowStartUs = Filters.msFirstTimePoint * 1000.0;
    output.windowEndUs = Filters.msLastTimePoint * 1000.0;
    // ProjectName ends as the path of the last protocol, even one that is skipped.
    ProjectName = output.path;
    if (IsInputFile(output.path)) {
      Log.f("The protocol file %s is an input of this run: it is not overwritten.",
            output.path.c_str());
      // A skipped input path does not make the result false; only a failed write does.
      continue;
    }
    std::string reason;
    if (!protocol->Write(output, &reason)) {
      Log.f("The protocol file %s could not be written: %s.", output.path.c_str(), reason.c_str());
      allWritten = false;
      continue;
    }
    // Only a protocol that exists is named in the output configuration.
    if (protocol->Suffix.empty() && CCDFileHeader)
      CCDFileHeader->SetPRTFileName(FileNamePart(output.path).c_str());
  }
  return allWritten;
}
