// Scenario entries of analysis data: "files" of the kinds "mask" and "glm", and the keys "mask"
// and "glm" of a VMR or FMR document entry, which load that file onto the document.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zrhost {

bool isAnalysisFile(const nlohmann::json& entry);
void writeAnalysisFile(const nlohmann::json& entry, std::vector<std::string>& problems);

// Removes "mask" and "glm" from a document entry and returns them.
nlohmann::json takeAnalysisKeys(nlohmann::json& entry);
// Loads them onto the document at `index`; false when one is refused (a setup error).
bool attachAnalysis(int index, const nlohmann::json& keys, std::vector<std::string>& problems);

}  // namespace zrhost
