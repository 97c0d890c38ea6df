// Commands of the probe module built only into some of its name sets.
#pragma once

#include "zr/host_api.h"

namespace probe {
bool surfaces();  // "Surfaces"
bool plots();     // "Plots"
}  // namespace probe
