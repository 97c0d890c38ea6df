// zrsynth's commands that judge a plug-in's outputs against a generator's truth, and the
// generator of head points they need.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <string>
#include <vector>

#include "synth/evaluate.h"
#include "synth/head_points.h"

namespace zr::synth {

// The option every score takes: a targets file (lines of FIGURE >= BOUND or FIGURE <= BOUND,
// then what it means) whose marks decide the exit status.
void AddTargetsOption(CLI::App& app, std::string& targets);

class ScoringCommands {
 public:
  explicit ScoringCommands(CLI::App& app);
  bool Parsed() const;
  // The exit status of the parsed command: 0, or 1 when a target was missed.
  int Run();

 private:
  CLI::App *head_points_, *granger_, *ica_, *obs_, *ccd_, *mlr_;
  HeadPointSettings head;
  std::string head_out;
  std::vector<double> translation, angles, scale, centre;
  std::vector<std::string> truths, maps;
  std::string truth, components, selected, ccd, targets;
  std::vector<int> removed;
  ObsRunFiles obs;
};

}  // namespace zr::synth
