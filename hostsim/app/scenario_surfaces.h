// Scenario fixtures of POI sets and surface-map sets, and the plots in the transcript.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zrhost {

// Writes a "files" entry of kind "pois" or "smp"; false when the entry is of another kind.
// Problems of the entry's keys and values are added to `problems`.
bool writeSurfaceFile(const nlohmann::json& entry, std::vector<std::string>& problems);

// The plots opened during the run, each with every call on it and, when they were written,
// its SVG file (`svgFiles` in the order of the plots).
nlohmann::json recordPlots(const std::vector<std::string>& svgFiles);

}  // namespace zrhost
