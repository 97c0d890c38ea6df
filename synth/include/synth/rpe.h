// A synthetic pair of echo-planar volumes acquired with opposite phase-encoding directions: a
// smooth textured ellipsoid head distorted along the phase-encoding axis by a known
// displacement field d, once by +d and once by −d. The first image shows at position y + d(y)
// what the undistorted head holds at y, the second at y − d(y); with the Jacobian on, the
// intensity changes with the local stretch (mass is conserved along each line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::synth {

enum class RpeField {
  Affine,  // per column d = alpha(x, z) * (y - ny / 2) + beta(x, z)
  Bump,    // a Gaussian bump of displacement, smooth in every direction
};

struct RpeSettings {
  int nx = 32, ny = 40, nz = 10;  // voxels
  RpeField field = RpeField::Affine;
  // Affine: the largest |beta|; bump: the peak displacement. In voxels.
  double shift = 2.0;
  // Affine: the largest |alpha|, the stretch along the phase-encoding axis.
  double stretch = 0.08;
  // Bump: its width (standard deviation) in voxels along every axis.
  double bumpWidth = 6.0;
  bool jacobian = true;
  // Phase encoding along x: the field and the distortion run along x instead of y.
  bool alongX = false;
  // Samples per voxel of the fine grid on which each line is distorted.
  int oversampling = 16;
  double noise = 0.0;  // standard deviation of added Gaussian noise
  uint64_t seed = 1;
};

// Volumes of nx * ny * nz values, x fastest.
struct RpePair {
  int nx = 0, ny = 0, nz = 0;
  std::vector<float> first, second;  // distorted by +d and by -d
  std::vector<float> field;          // d in voxels: the first image's displacement map
  std::vector<float> undistorted;    // the head sampled at the voxel centres
};

// Throws std::invalid_argument for dimensions below 4, an oversampling below 1, or a field
// whose derivative along the phase-encoding axis could reach 1 (the distortion would fold).
RpePair MakeRpePair(const RpeSettings& settings);

}  // namespace zr::synth

namespace zr::synth {

// The files of a written pair.
struct RpeFiles {
  std::string first, second, field, head, truth;
};

// For `out` = NAME.fmr (float STC) or NAME.dmr (16-bit DWI, rounded and clamped): the pair as
// NAME_ap and NAME_pa datasets of `volumes` volumes each (the image, then the same brighter by
// 2 % per volume), voxels of 2 x 2 x (1.5 + 0.5) mm; the true field (the first dataset's
// displacement map, in voxels) as NAME_field.npy and the undistorted head as NAME_head.npy,
// both (z, y, x) <f4; and NAME_truth.json. Throws std::runtime_error when a file cannot be
// written or the name ends in neither extension.
RpeFiles WriteRpe(const RpeSettings& settings, const std::string& out, int volumes);

// A saved displacement map (the first map of a MAP file, read with the host's map reader)
// against the truth WriteRpe wrote, inside the head and away from the first and last three
// rows along the phase-encoding axis. `negated` scores the second dataset's map.
struct RpeMapScore {
  double error = 0;        // RMS of the map minus the true displacement, voxels
  double uncorrected = 0;  // RMS of the true displacement: the error of no correction at all
  long voxels = 0;         // voxels scored
};
// Throws std::runtime_error when a file cannot be read, the map's size differs from the
// truth's or no voxel lies inside the head.
RpeMapScore ScoreRpeMap(const std::string& truth, const std::string& map, bool negated = false);

}  // namespace zr::synth
