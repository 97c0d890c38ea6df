// Fixtures of the channel-configuration update tests: one call of the real module through
// the stand-in host (its scene, current VMR, parameters and dialogs set up first) and what
// the call left behind.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrtest/support.h"

namespace ccd_test {

using Lines = std::vector<std::string>;

// The module, loaded once per process as a host does.
const zrsim::Module& CcdModule();

struct Call {
  std::string command;
  std::map<std::string, std::string> strings;
  std::map<std::string, int> ints;
  std::map<std::string, float> floats;
  // File dialog answers, in order (open or save); nullopt: cancelled.
  std::vector<std::optional<std::string>> openFiles;
  std::vector<std::optional<std::string>> saveFiles;
  // The meshes in the scene, by file name.
  std::vector<std::string> meshes = {"head.srf"};
  bool withVMR = true;
  std::array<int, 3> version = {3, 0, 0};
};

struct Outcome : zrsim::RunRecord {
  bool result = false;

  // The last value a parameter was set to; nothing when it was never set.
  std::optional<std::string> Set(const std::string& name) const;
  // The log after the three lines every dispatched call starts with.
  Lines CommandLog() const { return log.size() < 3 ? Lines{} : Lines(log.begin() + 3, log.end()); }
};

// Prepares a fresh stand-in host for the call and runs execute() of a new plug-in object.
Outcome RunCall(const Call& call);

// The lines every call that reaches the dispatch starts with.
Lines Head(const std::string& command);

}  // namespace ccd_test
