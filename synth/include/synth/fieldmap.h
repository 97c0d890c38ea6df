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

// An EPI series of the field map's object, distorted along a phase-encoding direction by the
// field's pixel shifts s = field / bandwidth, so that the undistortion with that direction
// undoes it: for +y (pedir 3) the distorted value at y + s(y) is the undistorted value at y
// (for -y at y - s(y); x and z likewise). The object is a smooth ellipsoid with a gentle
// texture whose brightness rises by 2 % per volume; the distorted image samples it through
// the inverse of y -> y + s(y), found on a grid `oversampling` times finer than the voxels
// with the field evaluated between voxels.
struct EpiSettings {
  int volumes = 3;
  int pedir = 3;               // 1 +x, 2 -x, 3 +y, 4 -y, 5 +z, 6 -z
  double bandwidthHz = 200.0;  // Hz per pixel along the phase-encoding direction
  int oversampling = 16;
};

struct SynthEpi {
  EpiSettings settings;
  std::vector<double> shiftPixels;  // one volume: the field over the bandwidth
  std::vector<float> distorted;     // volumes one after another, x fastest
  std::vector<float> undistorted;   // the truth, the same layout
  double maxShiftPixels = 0;        // the largest |s|
};

// Throws std::invalid_argument for a direction outside 1..6, fewer than 1 volume, a bandwidth
// that is not positive, or shifts that fold the image (y + s(y) not increasing).
SynthEpi MakeDistortedEpi(const SynthFieldmap& fieldmap, const EpiSettings& settings);

// Writes, for a base BASE: BASE_epi (.nii, 4-D float, and .npy of shape (volumes, slices, y,
// x) <f4), BASE_pixshift (.nii and .npy, the shift map in pixels as the undistortion's input),
// the truth BASE_truth_epi.npy (the undistorted series) and BASE_truth_shift.npy (pixels), and
// the summary BASE_epi_truth.json.
void WriteDistortedEpi(const SynthFieldmap& fieldmap, const SynthEpi& epi, const std::string& base);

}  // namespace zr::synth
