// Targets for the figures of a score: "figure >= bound" or "figure <= bound", each with a
// line saying what it means. A score meets its targets when every figure lies within bound.
#pragma once

#include <string>
#include <vector>

namespace zr::synth {

struct Target {
  std::string figure;
  bool at_least = true;  // ">=": the figure must not fall below the bound; "<=": not above it
  double bound = 0;
  std::string why;
};

// One target a line: FIGURE >= BOUND  WHY... or FIGURE <= BOUND  WHY...; '#' starts a comment
// line. Throws std::runtime_error naming the file and line of the first malformed one.
std::vector<Target> ReadTargets(const std::string& path);

bool Meets(const Target& target, double value);
// "ok" when met, otherwise "low" (below an at-least bound) or "high" (above an at-most bound).
const char* Mark(const Target& target, double value);

}  // namespace zr::synth
