// The parts of the run that come with the maps: until they are built, algorithm 3 and the end
// of the run say so in the log and the run reports failure.
#include "MLRFold.h"
#include "zr/plugin_work.h"

namespace mlr {

std::unique_ptr<FoldSolver> makeGcvSolver(const KernelSystem&, const FoldContext&) {
  return nullptr;
}

bool showResults(const RunData&, const FoldSettings&, const FoldResults&) {
  zrStopBusyCursor();
  return zr::processingNotBuiltYet("// Plugin> ");
}

}  // namespace mlr
