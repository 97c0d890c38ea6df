/*
 * Resampling maps each destination voxel through a 4×4 matrix into the source and interpolates
 * there. The centred and scaling variants only build that matrix for affineLinear. Both paddings
 * build a larger volume whose voxels each copy a source voxel picked per axis, mirrored or
 * clamped.
 */
#include "volumetransform.h"

#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec4.hpp>

#include "assertion.h"

namespace {

// The middle of an axis, between two voxels when the count is even: 64 voxels give 31.5.
glm::vec3 centreOf(glm::ivec3 dims) {
  return (glm::vec3(dims) - glm::vec3(1.0f, 1.0f, 1.0f)) / 2.0f;
}

// The padded volume whose voxel (i, j, k) is the old one at (source(i, x), source(j, y),
// source(k, z)): source maps a new index on one axis to an old one.
template <class Source>
Volume<float> padded(const Volume<float>& volume, glm::ivec3 newDims, Source source) {
  Volume<float> result(newDims);
  for (int k = 0; k < newDims.z; ++k) {
    const int z = source(k, 2);
    for (int j = 0; j < newDims.y; ++j) {
      const int y = source(j, 1);
      for (int i = 0; i < newDims.x; ++i) result.at(i, j, k) = volume.at(source(i, 0), y, z);
    }
  }
  return result;
}

}  // namespace

template <class T>
void affineLinear(Volume<T>& dst, const Volume<T>& src, const glm::mat4& m) {
  // The destination is written while the source is still being read, so they must be different
  // volumes.
  RIVO_ASSERT(&dst != &src, "src/volumetransform", 14);
  for (int z = 0; z < dst.nz(); ++z)
    for (int y = 0; y < dst.ny(); ++y)
      for (int x = 0; x < dst.nx(); ++x) {
        const glm::vec4 p = m * glm::vec4(static_cast<float>(x), static_cast<float>(y),
                                          static_cast<float>(z), 1.0f);
        dst.at(x, y, z) = src.linear(p.x, p.y, p.z);
      }
}

template <class T>
void affineCenterLinear(Volume<T>& dst, const Volume<T>& src, const glm::mat4& m) {
  RIVO_ASSERT(&dst != &src, "src/volumetransform", 27);
  const glm::mat4 identity(1.0f);
  // A destination voxel v goes to m·(v − dst centre) + src centre; with the identity, a 32-voxel
  // destination's 15.5 lands on a 64-voxel source's 31.5.
  const glm::mat4 centred = glm::translate(identity, centreOf(src.dimensions())) * m *
                            glm::translate(identity, -centreOf(dst.dimensions()));
  affineLinear(dst, src, centred);
}

template <class T>
void scaleVolumeLinear(Volume<T>& dst, const Volume<T>& src) {
  RIVO_ASSERT(&dst != &src, "src/volumetransform", 38);
  glm::mat4 m(1.0f);
  // Source voxels per destination voxel: src 64 and dst 32 give 2, so dst x 0 samples (0 − 15.5)·2
  // + 31.5 = 0.5 and x 31 samples 62.5, spanning the same extent.
  m[0][0] = static_cast<float>(src.nx()) / static_cast<float>(dst.nx());
  m[1][1] = static_cast<float>(src.ny()) / static_cast<float>(dst.ny());
  m[2][2] = static_cast<float>(src.nz()) / static_cast<float>(dst.nz());
  affineCenterLinear(dst, src, m);
}

void growVolumeMirror(Volume<float>& volume, glm::ivec3 n) {
  const glm::ivec3 size = volume.dimensions();
  // Capped so every mirrored index stays inside its axis.
  const glm::ivec3 width = glm::min(n, size);
  volume = padded(volume, size + 2 * width, [&](int i, int axis) {
    // Size 5 with width 2 reads old indices 1 0 | 0 1 2 3 4 | 4 3, so each edge voxel appears
    // twice.
    if (i < width[axis]) return width[axis] - 1 - i;
    if (i >= width[axis] + size[axis]) return 2 * size[axis] + width[axis] - 1 - i;
    return i - width[axis];
  });
}

void growVolumeReplicateBoundary(Volume<float>& volume, glm::ivec3 n) {
  volume = paddedReplicateBoundary(volume, n);
}

Volume<float> paddedReplicateBoundary(const Volume<float>& volume, glm::ivec3 n) {
  const glm::ivec3 size = volume.dimensions();
  // No border to repeat.
  if (volume.size() == 0) return Volume<float>(size + 2 * n, 0.0f);
  const glm::ivec3 newDims = size + 2 * n;
  Volume<float> result(newDims);
  for (int k = 0; k < newDims.z; ++k) {
    // k − n.z is the old index clamped to the edge: n 2 and size 4 give 0 0 0 1 2 3 3 3.
    const int z = std::clamp(k - n.z, 0, size.z - 1);
    for (int j = 0; j < newDims.y; ++j) {
      const int y = std::clamp(j - n.y, 0, size.y - 1);
      // Rows are addressed as runs along x starting at voxel (0, y, z).
      const float* from = volume.data() + volume.index(0, y, z);
      float* to = result.data() + result.index(0, j, k);
      for (int i = 0; i < newDims.x; ++i) to[i] = from[std::clamp(i - n.x, 0, size.x - 1)];
    }
  }
  return result;
}

// The float and double instances that the header's extern declarations point other files to.
template void affineLinear(Volume<float>&, const Volume<float>&, const glm::mat4&);
template void affineLinear(Volume<double>&, const Volume<double>&, const glm::mat4&);
template void affineCenterLinear(Volume<float>&, const Volume<float>&, const glm::mat4&);
template void affineCenterLinear(Volume<double>&, const Volume<double>&, const glm::mat4&);
template void scaleVolumeLinear(Volume<float>&, const Volume<float>&);
template void scaleVolumeLinear(Volume<double>&, const Volume<double>&);
