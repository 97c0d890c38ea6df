// Distances between two images (or image columns): sums of squared differences and the
// normalised cross-correlation, over whole volumes, listed voxels or vectors. Differences are
// formed in float and their squares summed in double; the correlation sums in float.
// Mismatched sizes fail as preconditions.
#pragma once

#include <glm/vec3.hpp>
#include <vector>

#include "vector.h"
#include "volume.h"

double ssd(const Volume<float>& a, const Volume<float>& b);
// ssd divided by the number of voxels.
double ssd_norm(const Volume<float>& a, const Volume<float>& b);
// Undefined (not a number) for a constant image: the callers detect a failed run by it.
double ncc(const Volume<float>& a, const Volume<float>& b);

// Over the listed voxels (x, y, z) only; an unchecked index into both volumes.
double ssd(const Volume<float>& a, const Volume<float>& b, const std::vector<glm::ivec3>& voxels);
double ncc(const Volume<float>& a, const Volume<float>& b, const std::vector<glm::ivec3>& voxels);

// The correlation of `count` pairs from their single-precision sums Σa, Σb, Σa², Σb², Σab,
// evaluated in single precision as the two above do.
double nccOfSums(float count, float sa, float sb, float saa, float sbb, float sab);

double ssd(const Vector<float>& a, const Vector<float>& b);
double ssd_norm(const Vector<float>& a, const Vector<float>& b);
// The mean squared difference over the positions where neither value is 0 (NaN counts as
// nonzero); 0 when there is none.
double ssd_norm_nonbackground(const Vector<float>& a, const Vector<float>& b);
