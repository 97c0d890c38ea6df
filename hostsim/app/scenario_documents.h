// The documents of a scenario: fixture files (VOI sets, VTCs, map sets), the workspace with
// each VMR's VTC and maps, the protocol and VOIs set up before the run, document steps during
// it, and the workspace in the transcript.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zrhost {

// "files", "documents", "current", "mesh", "protocol", "vois", in that order. The runner's key
// table has checked the types of the last four; the entries of the first two are checked here.
void setupDocuments(const nlohmann::json& scenario, std::vector<std::string>& problems);

// A step of {"current": i}, {"open": {document}} or {"export": {"what": ..., "to": ...}};
// false when the step is none of these.
bool isDocumentStep(const nlohmann::json& step);
nlohmann::json runDocumentStep(const nlohmann::json& step, std::vector<std::string>& problems);

// "documents" (the workspace at the end) and "document_calls".
void recordDocuments(nlohmann::json& transcript);

}  // namespace zrhost
