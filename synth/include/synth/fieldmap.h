// Synthetic field-map data with known truth: a smooth off-resonance field in Hz (two Gaussian
// lobes of opposite sign), the phase it gives over an echo-time difference wrapped to
// [-pi, pi), a magnitude image with an object on a dark background, and the matching real and
// imaginary images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::synth {

struct FieldmapSettings {
  int dims[3] = {32, 32, 4};                // x, y, slices
  float voxelSize[3] = {3.0f, 3.0f, 3.0f};  // mm
  double peakHz = 400.0;                    // height of each lobe
  double sigma = 3.0;                       // lobe width in voxels, every axis
  double echoTimeDiffMs = 2.46;
  double objectIntensity = 1000.0;
  double background = 20.0;
  double noise = 10.0;  // sd of the magnitude's noise
  uint64_t seed = 1;
};

struct SynthFieldmap {
  FieldmapSettings settings;
  // Voxel indices of the two lobes' centres (x, y, z): the positive and the negative lobe.
  int positiveLobe[3] = {}, negativeLobe[3] = {};
  // One value per voxel, (z * ny + y) * nx + x.
  std::vector<double> fieldHz;
  std::vector<double> unwrappedPhase;  // 2 pi * echo-time difference * field, radians
  std::vector<float> wrappedPhase;     // the same wrapped into [-pi, pi)
  std::vector<float> magnitude, real, imaginary;
  std::vector<std::uint8_t> mask;  // 1 inside the object
};

// Throws std::invalid_argument for settings that give no image or lobes that overlap the
// grid's edge.
SynthFieldmap MakeFieldmap(const FieldmapSettings& settings);

// Writes, for a base BASE: BASE_phase, BASE_magnitude, BASE_real and BASE_imaginary, each as
// .nii (NIfTI-1, float) and as .npy (shape (1, slices, y, x), <f4, as the stand-in host loads
// float FMR documents); the truth BASE_truth_phase.npy (unwrapped phase, radians),
// BASE_truth_field.npy (Hz), both <f4, and BASE_truth_mask.npy (|u1), all of the same shape;
// and the summary BASE_truth.json. Throws std::runtime_error naming a file that cannot be
// written.
void WriteFieldmap(const SynthFieldmap& fieldmap, const std::string& base);

}  // namespace zr::synth
