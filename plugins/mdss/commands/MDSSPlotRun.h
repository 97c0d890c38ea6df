// The plot run of the map similarity plot: the voxels or vertices to compare, the label
// analysis, the projection from the analysis core and the three plots.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "MDSSCore.h"
#include "MDSSLabels.h"
#include "zr/busy_cursor.h"

namespace mdss {

enum class Mode { Volume = 1, Surface = 2 };

// A text field of a host record, up to its NUL or its end.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The analysis core's options from the script's named parameters.
Settings readSettings();

// Whether the host holds maps of the mode: volume maps on the current VMR, surface maps on the
// current mesh.
bool modeMapsPresent(Mode mode);

// Reads the mode's map names from the host.
std::vector<std::string> hostMapNames(Mode mode);

// Analyses the names of the mode's maps as the check commands and the plot run do: the counts
// are logged, and an uninterpretable or inconsistent table stops `busy` and tells the
// user. Consistent only when the run may go on (the caller ends with true otherwise).
LabelAnalysis checkHostLabels(Mode mode, zr::BusyCursor& busy);

// The plot run; its result is execute's.
bool runPlot(Mode mode);

}  // namespace mdss
