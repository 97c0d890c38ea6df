// The run: the common reading, the options of the decomposition, then the decomposition of the
// centred data.
#include "EMEGTemporalICA.h"
#include "zr/host_report.h"
#include "zr/parameter_table.h"
#include "zr/seed_clock.h"

namespace emeg_ica {
namespace {

// The decomposition's options as the script names and types them, read in this order.
struct FastICASettings {
  int UseTanh = 0;
  int UseGauss = 0;
  int UsePow3 = 0;
  float EPSL = 0;
  int MaxNrIters = 0;
  int MaxNrComponents = 0;
};

const zr::ParameterTable<FastICASettings> kFastICASettings = {
    {"UseTanh", &FastICASettings::UseTanh},
    {"UseGauss", &FastICASettings::UseGauss},
    {"UsePow3", &FastICASettings::UsePow3},
    {"EPSL", &FastICASettings::EPSL},
    {"MaxNrIters", &FastICASettings::MaxNrIters},
    {"MaxNrComponents", &FastICASettings::MaxNrComponents}};

}  // namespace

FastICAOptions ReadFastICAOptions() {
  const FastICASettings settings = kFastICASettings.read();
  FastICAOptions options;
  options.useTanh = settings.UseTanh;
  options.useGauss = settings.UseGauss;
  options.usePow3 = settings.UsePow3;
  options.epsilon = double(settings.EPSL);
  options.maxIterations = settings.MaxNrIters;
  options.components = settings.MaxNrComponents;
  return options;
}

bool RunDecomposition() {
  zr::BusyCursor busy(zr::BusyCursor::hidden);  // shown by the reading, off when the run ends
  DataMatrix data;
  if (!ReadDataMatrix(busy, data)) return false;
  const FastICAOptions options = ReadFastICAOptions();
  Decomposition decomposition;
  zr::HostReport report(busy);
  if (!Decompose(report, data, options, unsigned(zr::seedClock()), OutputBase(data.path),
                 decomposition))
    return false;
  if (decomposition.K < 1) return true;
  return WriteResults(busy, data, OutputBase(data.path), decomposition);
}

}  // namespace emeg_ica
