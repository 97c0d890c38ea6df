// One stimulation protocol: up to 255 named, coloured conditions besides the baseline, each a
// list of (onset, offset) intervals, read from and written to the PRT text format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Where and how a protocol is written.
struct ProtocolOutput {
  std::string path;            // the PRT file to create
  std::string experiment;      // the input CTC path, named in the file's head
  double windowStartUs = 0.0;  // exported window, in microseconds
  double windowEndUs = 0.0;
};

class TLZRProtocol {
 public:
  static constexpr int kMaxSlots = 256;  // the baseline and 255 conditions
  enum TimeResolutions { Microseconds = 0, Milliseconds = 1, Volumes = 2 };
  enum class ReadResult { Missing, Malformed, Read };

  struct Condition {
    std::string Name;
    std::vector<double> Onsets, Offsets;
    bool HasColour = false;
    short Colour[3] = {0, 0, 0};
    int NrOfStimuli() const { return static_cast<int>(Onsets.size()); }
  };

  TLZRProtocol(bool interactive, const char* suffix, int timeResolution);

  // The protocol path without its extension (a path without '.' stays whole).
  static std::string ProtocolName(const std::string& path);
  void SetBaselineCondition();
  // Selects the condition of that name, or inserts it in ascending byte order of the names;
  // with every slot in use CurrentCondition becomes -1. A red of -1 leaves it colourless.
  void SetCondition(const char* name, int capacity, short red, short green, short blue);
  // Appends an interval to the current condition; false when no condition is current.
  bool AddStimulus(double onset, double offset);
  void HSV2RGB(float hue, float saturation, float value);

  // Reads prtName + suffix + ".prt". Times are held in microseconds (a file in msec is
  // converted; one in volumes is kept as it stands). A malformed file leaves the protocol
  // empty and says why in `problem`.
  ReadResult Read(const std::string& prtName, const char* suffix, std::string* problem);
  ReadResult Parse(std::string_view text, std::string* problem);
  // Assigns missing colours, clips to the window (not a protocol in volumes) and writes the
  // file whole. False when it could not be written, with the system's words in `reason`: no
  // part of it is then left, and a file that was there before stays unchanged.
  bool Write(const ProtocolOutput& output, std::string* reason = nullptr);

  int NrOfConditions() const { return static_cast<int>(Conditions.size()); }

  bool Interactive;
  float ConvertedColour[3] = {0, 0, 0};
  std::string Suffix;
  int TimeResolution;
  std::vector<Condition> Conditions;  // slot 0 is the baseline with the empty name
  int CurrentCondition = -1;

 private:
  void AssignMissingColours();
  void ClipToWindow(double startUs, double endUs);
  std::string Render(const ProtocolOutput& output) const;
};

// A condition's name as written: "Code" kept with the blanks behind it dropped, leading blanks
// dropped, inner blanks as '_'.
std::string OutputConditionName(const std::string& name);
