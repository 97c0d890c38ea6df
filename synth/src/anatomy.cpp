/*
 * Builds a synthetic anatomical cube and writes it out with its ground truth. MakeAnatomy fills a
 * dim³ byte volume with a noisy ellipsoid of tissue, then paints spherical regions of value 200
 * into it and records each region's voxel coordinates. WriteAnatomy saves the cube as .npy, the
 * regions as a VOI-set container and their centres and sizes as a truth JSON beside it. Tissue
 * noise and region placement draw from separate streams of the same seed, so the region count does
 * not change the tissue.
 */
#include "synth/anatomy.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json_file.h"
#include "synth/random.h"
#include "zrfiles/container.h"

namespace zr::synth {
namespace {
constexpr uint64_t kTissueStream = 40, kRegionStream = 41;
}

Anatomy MakeAnatomy(const AnatomySettings& s) {
  if (s.dim < 8 || s.dim > 512) throw std::invalid_argument("--dim must lie in 8..512");
  if (s.regions < 0 || s.regions > 100) throw std::invalid_argument("--regions must lie in 0..100");
  if (!(s.radius > 0 && s.radius * 4 < s.dim))
    throw std::invalid_argument("--radius must be positive and below a quarter of --dim");
  Anatomy a;
  a.dim = s.dim;
  // Voxel count dim³, computed in size_t; at the largest dim of 512 this is 134217728 bytes.
  const std::size_t n = std::size_t(s.dim) * s.dim * s.dim;
  a.voxels.assign(n, 0);
  Random tissue(s.seed, kTissueStream);
  // c is the cube's middle in voxel coordinates (31.5 for dim 64); the tissue ellipsoid has
  // semi-axes r, 1.1r and 0.9r along x, y and z.
  const double c = (s.dim - 1) / 2.0, r = 0.45 * s.dim;
  for (int z = 0; z < s.dim; ++z)
    for (int y = 0; y < s.dim; ++y)
      for (int x = 0; x < s.dim; ++x) {
        const double dx = (x - c) / r, dy = (y - c) / (1.1 * r), dz = (z - c) / (0.9 * r);
        // Tissue intensities are Gaussian around 100 with spread 10, clamped to 1..180, so tissue
        // stays nonzero and below the region value 200; voxels outside stay 0.
        if (dx * dx + dy * dy + dz * dz <= 1.0)
          a.voxels[(std::size_t(z) * s.dim + y) * s.dim + x] = static_cast<uint8_t>(
              std::lround(std::clamp(100 + 10 * tissue.Gaussian(), 1.0, 180.0)));
      }
  Random place(s.seed, kRegionStream);
  // reach bounds the cube of candidate offsets searched around each centre; the distance test then
  // keeps the sphere.
  const int reach = static_cast<int>(std::ceil(s.radius));
  for (int k = 0; k < s.regions; ++k) {
    Region region{"Region " + std::to_string(k + 1), {}, {}};
    for (int& centre : region.centre)
      centre = static_cast<int>(place.Uniform(c - 0.25 * s.dim, c + 0.25 * s.dim));
    for (int z = region.centre[2] - reach; z <= region.centre[2] + reach; ++z)
      for (int y = region.centre[1] - reach; y <= region.centre[1] + reach; ++y)
        for (int x = region.centre[0] - reach; x <= region.centre[0] + reach; ++x) {
          const double dx = x - region.centre[0], dy = y - region.centre[1],
                       dz = z - region.centre[2];
          if (dx * dx + dy * dy + dz * dz > s.radius * s.radius) continue;
          // Coordinates go in as flat x, y, z triples; overlapping regions each keep their full
          // list, though the later one overwrites the shared voxels' value.
          region.voxels.insert(region.voxels.end(), {x, y, z});
          a.voxels[(std::size_t(z) * s.dim + y) * s.dim + x] = 200;
        }
    a.regions.push_back(std::move(region));
  }
  return a;
}

void WriteAnatomy(const Anatomy& a, const std::string& out) {
  const std::string suffix = ".npy";
  if (out.size() <= suffix.size() ||
      out.compare(out.size() - suffix.size(), suffix.size(), suffix) != 0)
    throw std::invalid_argument("--out must end in .npy");
  // Sibling files share the stem, so head.npy yields head_vois.zrc and head_truth.json.
  const std::string base = out.substr(0, out.size() - suffix.size());
  std::string error;
  if (!zrfiles::writeNpy(
          out, zrfiles::makeArray(zrfiles::DType::UInt8, {a.dim, a.dim, a.dim}, a.voxels), error))
    throw std::runtime_error(error);
  zrfiles::Container set;
  set.kind = "VOI set";
  set.fields["reference_space"] = 1;  // VMR coordinates
  set.fields["names"] = nlohmann::json::array();
  nlohmann::json truth = {{"dim", a.dim}, {"regions", nlohmann::json::array()}};
  for (std::size_t k = 0; k < a.regions.size(); ++k) {
    const Region& r = a.regions[k];
    set.fields["names"].push_back(r.name);
    // Each region becomes an int32 array of shape (voxel count, 3) built from its flat triples.
    set.arrays["voi_" + std::to_string(k)] = zrfiles::makeArray(
        zrfiles::DType::Int32, {static_cast<int64_t>(r.voxels.size() / 3), 3}, r.voxels);
    truth["regions"].push_back(
        {{"name", r.name}, {"centre", r.centre}, {"voxels", r.voxels.size() / 3}});
  }
  if (!zrfiles::writeContainer(base + "_vois.zrc", set, error)) throw std::runtime_error(error);
  WriteJsonFile(truth, base + "_truth.json", 2);
}

}  // namespace zr::synth
