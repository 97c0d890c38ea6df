/*
 * Computes sums of squared differences, their means, and the normalised cross-correlation between
 * two volumes or two vectors, over all elements or over a list of voxels. Two templates do the
 * summing, each with an index function that maps the i-th pair to one element index used in both
 * arrays. The whole-image forms pass the identity; the voxel-list forms pass the first volume's
 * index of each listed voxel. Sizes are asserted equal before any element is read.
 */
#include "distance.h"

#include <cmath>
#include <cstdint>

#include "assertion.h"

namespace {

double squaredDifference(float a, float b) {
  const double difference = a - b;
  return difference * difference;
}

// Σ (a - b)² over n element pairs, each pair taken from the element indices given by at(i).
template <class Index>
double sumOfSquaredDifferences(const float* a, const float* b, std::int64_t n, Index at) {
  double sum = 0.0;
  // One index serves both arrays, so the two layouts must agree, which the callers' size
  // assertions ensure.
  for (std::int64_t i = 0; i < n; ++i) sum += squaredDifference(a[at(i)], b[at(i)]);
  return sum;
}

// The normalised cross-correlation of n element pairs, sums and result in float.
template <class Index>
double normalisedCrossCorrelation(const float* a, const float* b, std::int64_t n, Index at) {
  float sa = 0.0f, sb = 0.0f, saa = 0.0f, sbb = 0.0f, sab = 0.0f;
  for (std::int64_t i = 0; i < n; ++i) {
    const float va = a[at(i)];
    const float vb = b[at(i)];
    sa += va;
    sb += vb;
    saa += va * va;
    sbb += vb * vb;
    sab += va * vb;
  }
  return nccOfSums(static_cast<float>(n), sa, sb, saa, sbb, sab);
}

const auto identityIndex = [](std::int64_t i) { return i; };

}  // namespace

double nccOfSums(float count, float sa, float sb, float saa, float sbb, float sab) {
  // For a = (1, 2, 3) and b = (2, 4, 6): count 3, Σa 6, Σb 12, Σa² 14, Σb² 56, Σab 28, so (84 -
  // 72) / (√24 · √6) = 12 / 12 = 1.
  return (count * sab - sa * sb) /
         (std::sqrt(count * sbb - sb * sb) * std::sqrt(count * saa - sa * sa));
}

double ssd(const Volume<float>& a, const Volume<float>& b) {
  const glm::ivec3 dim1 = a.dimensions();
  const glm::ivec3 dim2 = b.dimensions();
  RIVO_ASSERT(dim1 == dim2, "src/distance", 15);
  // a.size() serves as the element count of both arrays, which the equal dimensions make valid.
  return sumOfSquaredDifferences(a.data(), b.data(), a.size(), identityIndex);
}

double ssd_norm(const Volume<float>& a, const Volume<float>& b) {
  // The mean over all voxels, with the division done in double.
  return ssd(a, b) / static_cast<double>(a.size());
}

double ncc(const Volume<float>& a, const Volume<float>& b) {
  const glm::ivec3 dim1 = a.dimensions();
  const glm::ivec3 dim2 = b.dimensions();
  RIVO_ASSERT(dim1 == dim2, "src/distance", 37);
  return normalisedCrossCorrelation(a.data(), b.data(), a.size(), identityIndex);
}

double ssd(const Volume<float>& vol1, const Volume<float>& vol2,
           const std::vector<glm::ivec3>& voxels) {
  RIVO_ASSERT(vol1.dimensions() == vol2.dimensions(), "src/distance", 63);
  // Indices come from vol1 only; the equal dimensions make the same index address the same voxel
  // in vol2.
  return sumOfSquaredDifferences(vol1.data(), vol2.data(), static_cast<std::int64_t>(voxels.size()),
                                 [&](std::int64_t i) { return vol1.index(voxels[i]); });
}

double ncc(const Volume<float>& vol1, const Volume<float>& vol2,
           const std::vector<glm::ivec3>& voxels) {
  RIVO_ASSERT(vol1.dimensions() == vol2.dimensions(), "src/distance", 76);
  return normalisedCrossCorrelation(vol1.data(), vol2.data(),
                                    static_cast<std::int64_t>(voxels.size()),
                                    [&](std::int64_t i) { return vol1.index(voxels[i]); });
}

double ssd(const Vector<float>& vec1, const Vector<float>& vec2) {
  RIVO_ASSERT(vec1.size() == vec2.size(), "src/distance", 109);
  return sumOfSquaredDifferences(vec1.data(), vec2.data(), vec1.size(), identityIndex);
}

double ssd_norm(const Vector<float>& a, const Vector<float>& b) {
  return ssd(a, b) / static_cast<double>(a.size());
}

double ssd_norm_nonbackground(const Vector<float>& vec1, const Vector<float>& vec2) {
  RIVO_ASSERT(vec1.size() == vec2.size(), "src/distance", 133);
  double sum = 0.0;
  std::int64_t counted = 0;
  for (std::int64_t i = 0; i < vec1.size(); ++i) {
    // An exact 0 in either vector marks background and drops the pair. For (0, 2, 3) and (1, 2, 5)
    // only the last two pairs count, giving (0 + 4) / 2 = 2.
    if (vec1[i] == 0.0f || vec2[i] == 0.0f) continue;
    sum += squaredDifference(vec1[i], vec2[i]);
    ++counted;
  }
  return counted == 0 ? 0.0 : sum / static_cast<double>(counted);
}
