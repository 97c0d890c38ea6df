// The table every score prints: a figure per line beside its target and a mark, so that a user
// sees at a glance whether a plug-in did its job, and a script sees it in the exit status.
#pragma once

#include <string>
#include <vector>

namespace zr::synth {

// One line of a score table. `figure` is the name targets use; empty for lines that only give
// the scale of the others.
struct ScoreRow {
  std::string figure;
  std::string label;
  std::string truth;  // what the generator made, when a line has one
  double value = 0;
  std::string format = "%.4g";
};

// Prints the rows (and, with a targets file, each target and its mark ok, low or high), then
// `footnote` when not empty, then the verdict. Returns 0 when every target is met or none was
// given, 1 when one is missed. Throws std::runtime_error when the targets file cannot be read
// or names a figure the rows do not have.
int PrintScorecard(const std::vector<ScoreRow>& rows, const std::string& targets_path,
                   const std::string& footnote = "");

}  // namespace zr::synth
