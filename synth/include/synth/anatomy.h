// A synthetic anatomical volume with spherical regions of interest, written as the stand-in
// host reads them: the VMR as .npy (z, y, x), |u1, the regions as a VOI set container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::synth {

struct AnatomySettings {
  int dim = 64;         // voxels per axis
  int regions = 3;      // spherical VOIs
  double radius = 4.0;  // of each VOI, in voxels
  uint64_t seed = 1;
};

struct Region {
  std::string name;
  int centre[3];                // x, y, z
  std::vector<int32_t> voxels;  // x, y, z per voxel within the radius, x fastest
};

struct Anatomy {
  int dim = 0;
  std::vector<uint8_t> voxels;  // (z * dim + y) * dim + x
  std::vector<Region> regions;
};

// A head (an ellipsoid of tissue, 100 +- noise) with brighter spheres (200) as regions.
Anatomy MakeAnatomy(const AnatomySettings& settings);

// Writes NAME.npy, NAME_vois.zrc and NAME_truth.json for `out` = NAME.npy.
void WriteAnatomy(const Anatomy& anatomy, const std::string& out);

}  // namespace zr::synth
