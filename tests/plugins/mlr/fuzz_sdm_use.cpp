// Fuzz target: any bytes as the design matrix of a study, used as the regression run uses it.
// The host loads the file (zrLoadSingleStudyGLMDesignMatrix); the plug-in reads the data-point
// count from the file's header itself and, when that count covers the study's volumes, reads
// that many values of every predictor the host hands out. Both readers take the file, so the
// plug-in's count must never exceed what the host's predictors hold: the sanitizers see a read
// past a host block.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "MLRRun.h"
#include "zr/host_api.h"
#include "zrsim/host.h"
#include "zrtest/support.h"

namespace {
volatile float sink;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zrtest::TempDir folder("zr_fuzz_sdm");
  static const bool bound = InitZRAccess();
  if (!bound) __builtin_trap();
  zrsim::reset();
  zrsim::setWorkdir(folder.path().string());
  const std::string path = (folder.path() / "study.sdm").string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) __builtin_trap();
  }
  zrClearDesignMatrix();
  if (!zrLoadSingleStudyGLMDesignMatrix(path.c_str())) return 0;
  const auto rows = mlr::sdmDataPoints(path);
  if (!rows || *rows < 1) return 0;  // the run refuses the file
  // The run's longest study: as many volumes as the header announces.
  const std::int64_t volumes = *rows;
  float sum = 0;
  for (int p = 0; p < std::numeric_limits<int>::max(); ++p) {
    const float* values = zrGetPredictor(p);
    if (values == nullptr) break;
    for (std::int64_t t = 0; t < volumes; ++t) sum += values[t];
  }
  sink = sum;
  return 0;
}
