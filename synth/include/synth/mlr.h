// Synthetic studies for the regression mapping plug-in: S float VTCs whose voxels are a
// baseline plus a known linear mix of P smooth predictors plus Gaussian noise, their design
// matrices (the P predictors and a constant), a protocol, two VOI sets (VMR and Talairach
// space), a mask over the box and the truth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::synth {

struct MlrSettings {
  int studies = 2;
  int volumes = 60;
  int predictors = 2;
  int dims[3] = {6, 5, 4};
  int start[3] = {60, 60, 60};
  int resolution = 3;
  double baseline = 500;
  double noise = 1;
  uint64_t seed = 1;
};

struct SynthMlr {
  MlrSettings settings;
  // predictors[s][p][t]; weights[v][p] and baselines[v] of box voxel v (x fastest).
  std::vector<std::vector<std::vector<double>>> predictors;
  std::vector<std::vector<double>> weights;
  std::vector<double> baselines;
  std::vector<std::vector<float>> values;  // per study, voxel by voxel, volumes together
};

SynthMlr MakeMlr(const MlrSettings& settings);
// Writes BASE_s<i>.vtc and BASE_s<i>.sdm per study, BASE.prt, BASE_vois.zrc (VMR space),
// BASE_tal_vois.zrc (Talairach space), BASE_mask.zrc and BASE_truth.json. Throws
// std::runtime_error naming a file that cannot be written.
void WriteMlr(const SynthMlr& mlr, const std::string& base);

}  // namespace zr::synth
