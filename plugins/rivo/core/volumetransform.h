// Resampling of volumes through affine matrices with trilinear interpolation (zero outside),
// and padding by mirroring or by repeating the border. The destination of a resampling keeps
// the dimensions it has; the paddings replace the volume by a larger one.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "volume.h"

// dst(v) = src interpolated at m · (v, 1) for every voxel v of dst (m applied to a column
// vector, the translation in the last column). Defined for float and double volumes.
template <class T>
void affineLinear(Volume<T>& dst, const Volume<T>& src, const glm::mat4& m);

// affineLinear with m applied about the volume centres: translate(src centre) · m ·
// translate(−dst centre), so that with the identity the two centres meet.
template <class T>
void affineCenterLinear(Volume<T>& dst, const Volume<T>& src, const glm::mat4& m);

// Resamples src to dst's dimensions over the same field of view.
template <class T>
void scaleVolumeLinear(Volume<T>& dst, const Volume<T>& src);

// Pads n voxels on each side of every axis with the symmetric extension (the border voxel is
// repeated once); each width is first limited to the size of its axis.
void growVolumeMirror(Volume<float>& volume, glm::ivec3 n);

// Pads n voxels on each side of every axis, repeating the border voxels.
void growVolumeReplicateBoundary(Volume<float>& volume, glm::ivec3 n);
// The padded copy growVolumeReplicateBoundary puts in place of the volume.
Volume<float> paddedReplicateBoundary(const Volume<float>& volume, glm::ivec3 n);

extern template void affineLinear(Volume<float>&, const Volume<float>&, const glm::mat4&);
extern template void affineLinear(Volume<double>&, const Volume<double>&, const glm::mat4&);
extern template void affineCenterLinear(Volume<float>&, const Volume<float>&, const glm::mat4&);
extern template void affineCenterLinear(Volume<double>&, const Volume<double>&, const glm::mat4&);
extern template void scaleVolumeLinear(Volume<float>&, const Volume<float>&);
extern template void scaleVolumeLinear(Volume<double>&, const Volume<double>&);
