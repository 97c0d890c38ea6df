// The run: the common reading, the options of the decomposition and the dimension it keeps,
// then the decomposition of the centred data.
#include "EMEGTemporalICA.h"
#include "zr/host_service_binders.h"

namespace emeg_ica {
namespace {

// A negative count would size the work arrays negatively; it is refused with the
// parameter's name and value.
bool RefuseNegative(const char* parameter, int value) {
  const std::string text =
      "Invalid value of " + std::string(parameter) + ": " + std::to_string(value) + ".";
  zrStopBusyCursor();
  zrMessageBox(text.c_str());
  Log("// Druvel> " + text + " Exiting plugin.");
  return false;
}

}  // namespace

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
  FastICAOptions options = ReadFastICAOptions();
  if (options.components < 0) return RefuseNegative("MaxNrComponents", options.components);
  if (options.maxIterations < 0) return RefuseNegative("MaxNrIters", options.maxIterations);
  if (options.components > data.nCh) {
    LogF("// Druvel>  Maximum number of components will be reduced from %i to %i",
         options.components, data.nCh);
    options.components = data.nCh;
  } else if (options.components < data.nCh) {
    LogF("// Druvel>  Dimensionality will be reducted from %i to %i", data.nCh, options.components);
  }
  // The busy cursor stays on after this refusal, as the host's other BLAS users leave it.
  if (!InitMKLCBLASAccess()) {
    zrMessageBox("Did not get access to MKL CBLAS functions!");
    return false;
  }
  Log("// Druvel> The decomposition of this plug-in is not built yet.");
  zrStopBusyCursor();
  return false;
}

}  // namespace emeg_ica
