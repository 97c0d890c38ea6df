// The host's design matrix: predictors loaded from an SDM file, each a host block of one value
// per data point.
#include <cstring>

#include "analysis_state.h"
#include "handlers.h"
#include "zrfiles/sdm.h"
#include "zrsim/analysis.h"

namespace {
using namespace zrsim::detail;

bool load(const std::string& path, std::string& why) {
  zrfiles::DesignMatrix file;
  if (!zrfiles::readSdm(hostPath(path), file, why)) return false;
  auto matrix = std::make_shared<HostDesignMatrix>();
  matrix->fileName = hostPath(path);
  for (const auto& values : file.predictors) {
    auto block = HostBlock<float>::zeros(values.size());
    std::memcpy(block.data.get(), values.data(), values.size() * sizeof(float));
    matrix->predictors.push_back(std::move(block));
  }
  state().designMatrix = std::move(matrix);
  return true;
}
}  // namespace

ZRSIM_HANDLER(zrClearDesignMatrix, int, ()) {
  state().designMatrix.reset();
  documentCall("zrClearDesignMatrix", {}, 1);
  return 1;
}

ZRSIM_HANDLER(zrLoadSingleStudyGLMDesignMatrix, int, (const char* path)) {
  const std::string given = path ? path : "";
  std::string why;
  const bool loaded = load(given, why);
  documentCall("zrLoadSingleStudyGLMDesignMatrix", {given}, loaded ? 1 : 0, why);
  return loaded ? 1 : 0;
}

// Past the last predictor the host answers null: that is how callers count predictors.
ZRSIM_HANDLER(zrGetPredictor, float*, (int predictor)) {
  const auto* matrix = state().designMatrix.get();
  if (matrix == nullptr || predictor < 0 ||
      predictor >= static_cast<int>(matrix->predictors.size()))
    return nullptr;
  return matrix->predictors[predictor].data.get();
}

namespace zrsim {
bool loadDesignMatrix(const std::string& path) {
  std::string why;
  if (load(path, why)) return true;
  setupError("design matrix: " + why);
  return false;
}
}  // namespace zrsim
