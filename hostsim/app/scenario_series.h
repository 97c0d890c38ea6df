// Slice series in a scenario: FMR and DMR documents, and the fixture kinds "fmr", "dmr" and
// "map".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zrhost {

bool isSeriesDocument(const nlohmann::json& entry);
// {"type": "FMR" or "DMR", "fmr" or "dmr": header file to open, or "npy": values (volumes,
// slices, y, x) <f4 or <i2 with "name", "header", "slice_timing", "gradients" (DMR, a .npy
// (volumes, 4) <f4); "maps" (FMR): MAP files or .npy (slices, y, x) loaded onto it}.
// The document's index, or -1 when refused.
int openSeriesDocument(const nlohmann::json& entry, std::vector<std::string>& problems);

bool isSeriesFile(const nlohmann::json& entry);
// {"path", "kind": "fmr" or "dmr", "npy", "header", "slice_timing", "gradients"} writes a
// header and its data file; {"path", "kind": "map", "maps": [{"npy", "type", "threshold",
// "maximum", "cluster_size", "name"}]} a MAP file.
void writeSeriesFile(const nlohmann::json& entry, std::vector<std::string>& problems);

}  // namespace zrhost
