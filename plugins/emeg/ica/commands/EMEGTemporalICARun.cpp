// The run: the common reading, the options of the decomposition, then the decomposition of the
// centred data.
#include "EMEGTemporalICA.h"
#include "zr/host_report.h"
#include "zr/seed_clock.h"

namespace emeg_ica {

FastICAOptions ReadFastICAOptions() {
  FastICAOptions options;
  options.useTanh = zrGetIntParameter("UseTanh");
  options.useGauss = zrGetIntParameter("UseGauss");
  options.usePow3 = zrGetIntParameter("UsePow3");
  options.epsilon = double(zrGetFloatParameter("EPSL"));
  options.maxIterations = zrGetIntParameter("MaxNrIters");
  options.components = zrGetIntParameter("MaxNrComponents");
  return options;
}

bool RunDecomposition() {
  DataMatrix data;
  if (!ReadDataMatrix(data)) return false;
  const FastICAOptions options = ReadFastICAOptions();
  Decomposition decomposition;
  zr::HostReport report;
  if (!Decompose(report, data, options, unsigned(zr::seedClock()), OutputBase(data.path),
                 decomposition))
    return false;
  if (decomposition.K < 1) return true;
  return WriteResults(data, OutputBase(data.path), decomposition);
}

}  // namespace emeg_ica
