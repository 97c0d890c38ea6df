// Synthetic single-run GLM data for the adaptive smoothing plug-in: a grid of voxels whose
// series are a baseline, a slow trend and, inside cuboid blocks, a box-car response of known
// effect, plus AR(1) or AR(2) noise; written as an FMR (float or 16-bit) or as a VTC with a
// VMR volume, beside the host's GLM of that data (betas by OLS, X, (XᵀX)⁻¹, the lag-k
// autocorrelation maps of the residuals) with its contrasts, and the truth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::synth {

struct GlmSettings {
  int dims[3] = {32, 32, 16};
  int volumes = 120;
  std::string format = "fmr";  // "fmr" or "vtc"
  bool floatData = true;       // false: 16-bit samples (kept below 32768)
  int block = 10;              // box-car half period in volumes (off first)
  int order = 1;               // AR order of the noise and of the GLM: 1 or 2
  double ar[2] = {0.4, 0.0};   // AR coefficients
  double baseline = 1000;
  double trend = 20;  // signal change over the run
  double noise = 10;  // standard deviation of the innovations
  double effect = 15;
  bool percent = false;  // fit the GLM on percent-signal-change data
  int resolution = 3;    // VTC voxel edge in VMR voxels
  uint64_t seed = 1;
};

// A cuboid of active voxels, first and last grid voxel inclusive, with its effect (the
// box-car's amplitude in signal units).
struct ActiveBlock {
  int first[3], last[3];
  double effect;
};

struct SynthGlm {
  GlmSettings settings;
  std::vector<ActiveBlock> blocks;
  std::vector<double> X;      // volumes x 3 (box-car, trend, constant), row-major
  std::vector<float> values;  // voxel by voxel (x fastest), each voxel's volumes together,
                              // as stored (16-bit data rounded)
};

// The predictors' values at volume t: box-car, linear trend from -0.5 to 0.5, constant.
std::vector<double> GlmDesign(const GlmSettings& settings);
SynthGlm MakeGlm(const GlmSettings& settings);

// For `out` = NAME.fmr: NAME.fmr/.stc; for NAME.vtc: NAME.vtc and NAME_vmr.npy. Both with
// NAME.glm (the host's container, kind "GLM", contrasts "Task" and "Trend") and
// NAME_truth.json. Throws std::runtime_error naming a file that cannot be written.
void WriteGlm(const SynthGlm& glm, const std::string& out);

// Labelled voxels (nonzero values) of a result map inside and outside the truth's active
// blocks. The map is a .npy of shape (slices, y, x), <f4 (an exported FMR map), or the first
// map of a saved volume-map set (the host's container). Throws std::runtime_error naming a
// file that cannot be read or a map whose grid is not the truth's.
struct GlmScore {
  long long activeLabelled = 0, active = 0, nullLabelled = 0, null = 0;
};
GlmScore ScoreGlmMap(const std::string& truthPath, const std::string& mapPath);

}  // namespace zr::synth
