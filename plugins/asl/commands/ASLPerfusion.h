// The perfusion computation of the ASL plug-ins through the host: the series from the current
// documents, the computation of the core, the derived documents and maps.
#pragma once

#include <vector>

#include "ASLCommands.h"
#include "ASLPerfusionMath.h"
#include "zr/busy_cursor.h"

namespace asl {

// The computation through the host, after the document listing and the VMR selection. The
// slice plug-in writes the relative map onto the ASL series and the absolute one onto the
// calibration series and leaves their samples as they are: no derived FMRs, no FMRBias, no
// rebasing of dM. `busy` is the command's busy cursor: stopped here before a message box and
// before the closing lines, otherwise when the command ends.
bool RunPerfusion(zr::BusyCursor& busy, Deliverable deliverable = Deliverable::Volume);

}  // namespace asl
