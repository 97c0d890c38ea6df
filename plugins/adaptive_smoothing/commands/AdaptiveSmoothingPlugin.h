// The adaptive smoothing plug-in object: the host check, the run through the host's documents
// and the segmentation's data from the current GLM; the steps themselves are the core's.
#pragma once

#include <memory>

#include "AdaptiveSegmentation.h"
#include "zr/host_records.h"
#include "zr/plugin_interface.h"

class AdaptiveSmoothingPlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override;
  bool execute() override;

  // The residual series E (nvox·nt, voxel-major) of the data the host holds for the current
  // document (documentType 1: the FMR's STC, 3: the VMR's VTC; dataType 2: float samples,
  // else 16-bit), pre-whitened with the voxel's AR(p) coefficients for p ≥ 1 and centred;
  // fills betas (nP maps of nvox) and sigma2, the variance of the contrast estimate c·β per
  // voxel. dims = {nx, ny, nz, nt}; the GLM must fit that grid and time count, with X and
  // (XᵀX)⁻¹ present and nt > nP. Null (with a log line) when the host hands out no data.
  std::unique_ptr<float[]> getData(GLM_Header glm, float* glmData, int* dims, bool* mask, float* c,
                                   float* sigma2, float* betas, int documentType,
                                   int dataType) const;
};
