// The tasks the script names in "task": choosing a dataset or a displacement map, checking a
// list of datasets, and (to come) estimating and applying displacement maps.
#include <climits>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DMR.h"
#include "FMR.h"
#include "distcor.h"
#include "filenames.h"
#include "parameters.h"
#include "zr/host_api.h"

namespace {

// The path chosen in the host's file dialog; "" when the user cancelled it.
std::string openFileName(const char* caption, const char* filter) {
  std::vector<char> path(ZR_MAX_TEXT, '\0');
  if (zrGetOpenFileName(caption, "", filter, path.data()) <= 0) return "";
  path.back() = '\0';
  return path.data();
}

}  // namespace

void distcor::selectFMRorDMR() {
  const std::string path = openFileName("Please select an FMR or DMR project.", "*.fmr *.dmr");
  if (hasExtension(path, "fmr")) {
    const FMR fmr(path, false);
    set_int_parameter("nr_of_volumes", fmr.NrOfVolumes.value());
    set_int_parameter("display_volume", 1);
  } else if (hasExtension(path, "dmr")) {
    const DMR dmr(path, true);
    set_int_parameter("nr_of_volumes", dmr.NrOfVolumes.value());
    // Counted from 1 in the script; a header's largest number stays as it is.
    const int shown = dmr.DisplayVolume.value();
    set_int_parameter("display_volume", shown < INT_MAX ? shown + 1 : shown);
  }
  set_string_parameter("filename", path);
}

void distcor::selectVDM() {
  set_string_parameter("filename", openFileName("Please select an VDM.", "*_vdm.map"));
}

void distcor::check() {
  std::string problems;
  for (const std::string& name : split_string(get_string_parameter("files"))) {
    if (!hasExtension(name, "fmr") && !hasExtension(name, "dmr")) {
      problems += name + ": not an FMR or DMR file\n";
      continue;
    }
    if (!std::ifstream(name).is_open()) problems += name + ": could not read file\n";
  }
  if (problems.empty())
    log() << "Check: OK" << std::flush;
  else
    zrMessageBox(problems.c_str());
}

void distcor::estimate() {
  throw std::runtime_error("The task \"estimate\" is not built yet.");
}

void distcor::apply() {
  throw std::runtime_error("The task \"apply\" is not built yet.");
}
