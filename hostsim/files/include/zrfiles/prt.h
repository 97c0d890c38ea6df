// Stimulation protocols (PRT text files) as the host reads them: the keys of the writer's
// header ("FileVersion", "ResolutionOfTime", "Experiment", the display settings,
// "NrOfConditions"), then per condition its name, its interval count, one "onset offset"
// line per interval and an optional "Color: r g b" line of three integers. Lines end in CR LF
// or LF.
#pragma once

#include "zrfiles/source.h"

namespace zrfiles {

struct ProtocolCondition {
  std::string name;
  std::vector<std::int32_t> starts, ends;
  int colour[3] = {0, 0, 0};
};

struct Protocol {
  std::string experiment;
  int timeResolution = 1;  // as the host's record holds it: 0 "usec", 1 "Volumes", 2 "msec"
  std::vector<ProtocolCondition> conditions;
};

// Limits of the host's records: 255 conditions, a condition name of at most 255
// characters, an experiment name of at most 299; interval bounds are 32-bit integers.
inline constexpr std::size_t kMaxConditions = 255;
inline constexpr std::size_t kMaxConditionName = 255;
inline constexpr std::size_t kMaxExperimentName = 299;

bool readProtocol(Source& source, Protocol& out, std::string& error);
bool readProtocol(const std::string& path, Protocol& out, std::string& error);

}  // namespace zrfiles
