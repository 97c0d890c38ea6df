/*
 * Parses a targets file, one "FIGURE >= BOUND" or "FIGURE <= BOUND" per line followed by free text
 * saying what the target means. It also judges a value against a target. PrintScorecard reads the
 * file through ReadTargets and uses Meets and Mark for each matching row.
 */
#include "synth/targets.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zr::synth {

std::vector<Target> ReadTargets(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read targets " + path);
  std::vector<Target> targets;
  std::string line;
  // Skipped lines still advance number, so errors quote the file's real line.
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    Target t;
    std::string op, bound;
    // Blank lines and lines whose first word starts with '#' are skipped.
    if (!(fields >> t.figure) || t.figure[0] == '#') continue;
    fields >> op >> bound;
    // The rest of the line, after leading blanks, becomes why and may be empty.
    std::getline(fields >> std::ws, t.why);
    size_t used = 0;
    try {
      t.bound = std::stod(bound, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // used == bound.size() rejects trailing text such as "0.5x". An empty bound makes stod throw,
    // which is caught as used 0. Infinite or NaN bounds are refused.
    if ((op != ">=" && op != "<=") || used == 0 || used != bound.size() || !std::isfinite(t.bound))
      throw std::runtime_error(path + ":" + std::to_string(number) +
                               ": a target reads FIGURE >= BOUND or FIGURE <= BOUND, then what it "
                               "means: " +
                               line);
    t.at_least = op == ">=";
    targets.push_back(t);
  }
  return targets;
}

bool Meets(const Target& target, double value) {
  // The bound itself meets the target either way: ">= 0.9" accepts 0.9, and "<= 3" accepts 3.
  return target.at_least ? value >= target.bound : value <= target.bound;
}

const char* Mark(const Target& target, double value) {
  if (Meets(target, value)) return "ok";
  // A value that misses a ">=" target is "low"; one that misses a "<=" target is "high".
  return target.at_least ? "low" : "high";
}

}  // namespace zr::synth
