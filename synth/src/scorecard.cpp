/*
 * Prints a table of score rows, each with its label, truth and formatted result. When a targets
 * file is given, it adds the bound and a mark for every target on a row's figure, then lists the
 * targets that were missed. Targets come from ReadTargets, and every one must name a figure
 * present in the rows, or the call throws before anything is printed. The return value serves as
 * the exit status: 0 with no targets or all met, 1 when any is missed.
 */
#include "synth/scorecard.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "synth/targets.h"

namespace zr::synth {

int PrintScorecard(const std::vector<ScoreRow>& rows, const std::string& targets_path,
                   const std::string& footnote) {
  // An empty path means no targets, so the table has no target columns and the result is 0.
  const std::vector<Target> targets =
      targets_path.empty() ? std::vector<Target>() : ReadTargets(targets_path);
  for (const Target& t : targets) {
    bool known = false;
    // Rows whose figure is empty never match, because ReadTargets only yields targets with a
    // non-empty figure.
    for (const ScoreRow& r : rows) known = known || t.figure == r.figure;
    if (!known)
      throw std::runtime_error(targets_path + ": this score has no figure \"" + t.figure + "\"");
  }
  std::printf("%-44s %12s %12s", "", "truth", "result");
  if (!targets.empty()) std::printf("  %-10s %s", "target", "mark");
  std::printf("\n");
  std::vector<std::pair<const Target*, double>> missed;
  for (const ScoreRow& r : rows) {
    char value[32];
    // The row's own format string receives the double, and the text is cut to 31 characters.
    std::snprintf(value, sizeof value, r.format.c_str(), r.value);
    std::printf("%-44s %12s %12s", r.label.c_str(), r.truth.c_str(), value);
    for (const Target& t : targets) {
      if (t.figure != r.figure) continue;
      char bound[32];
      std::snprintf(bound, sizeof bound, "%s %g", t.at_least ? ">=" : "<=", t.bound);
      std::printf("  %-10s %s", bound, Mark(t, r.value));
      // A row matched by several targets adds one entry for each target it misses. The pointers
      // aim into targets, which outlives missed.
      if (!Meets(t, r.value)) missed.emplace_back(&t, r.value);
    }
    std::printf("\n");
  }
  if (!footnote.empty()) std::printf("%s\n", footnote.c_str());
  if (targets.empty()) return 0;
  if (missed.empty()) {
    std::printf("all %zu targets met (%s)\n", targets.size(), targets_path.c_str());
    return 0;
  }
  std::printf("%zu of %zu targets missed (%s):\n", missed.size(), targets.size(),
              targets_path.c_str());
  for (const auto& [t, value] : missed)
    std::printf("  %s = %g, target %s %g: %s\n", t->figure.c_str(), value,
                t->at_least ? ">=" : "<=", t->bound, t->why.c_str());
  return 1;
}

}  // namespace zr::synth
