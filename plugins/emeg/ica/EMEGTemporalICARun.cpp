// The run: the common reading, then the decomposition of the centred data.
#include "EMEGTemporalICA.h"

namespace emeg_ica {

bool RunDecomposition() {
  DataMatrix data;
  if (!ReadDataMatrix(data)) return false;
  Log("// Druvel> The decomposition of this plug-in is not built yet.");
  zrStopBusyCursor();
  return false;
}

}  // namespace emeg_ica
