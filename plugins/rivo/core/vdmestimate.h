// The thorough, multi-level estimate of a voxel displacement map (VDM): the column-wise estimate
// refined voxel by voxel. At every level each bright voxel tries a list of extra shifts over a
// small box around it and keeps the one under which the two corrected images agree best in the
// box; the map is then smoothed with weights and repaired where it folds over.
#pragma once

#include <glm/vec3.hpp>
#include <vector>

#include "vector.h"
#include "volume.h"
#include "zr/report_stream.h"

// The VDM of `first` (the AP image; the second's is the negated map). `voxel` is the voxel size
// in millimetres, `widths` the smoothing of the column-wise start in voxels. With use_ssd the
// images are compared by squared differences, else by normalised cross-correlation. Level l
// searches with the box localbox[l] around each voxel (its values weight the trial shift inside
// it), the trial shifts s_values[l] in voxels (at least one), and smooths the map afterwards with
// the widths vdm_smoothing[l] in voxels. With use_ic
// their intensities are corrected for the local stretch. A run whose first distance is not a
// number, or whose map moves a voxel by more than the rows or by no number (at the start or
// after a level's smoothing, see displacementsWithinExtent), returns a map whose first voxel is
// -99. With `motion`, from the second level on the two warped images are registered rigidly
// first and the second image is resampled by the accumulated motion.
Volume<float> estimate_vdm(const Volume<float>& first, const Volume<float>& second,
                           glm::dvec3 voxel, glm::dvec3 widths, bool use_ssd,
                           const std::vector<Volume<float>>& localbox,
                           const std::vector<Vector<float>>& s_values,
                           const std::vector<glm::dvec3>& vdm_smoothing, bool use_ic, bool motion,
                           zr::ReportStream& log, int order);

// Whether every displacement of the map is a finite number of at most its extent along y (ny
// voxels); otherwise logs that the estimate failed and returns false. A larger displacement
// moves every voxel out of the volume, and the fold-over repair would close gaps that wide in
// steps of 0.1 voxel.
bool displacementsWithinExtent(const Volume<float>& vdm, zr::ReportStream& log);

// One level of the local search on the working images fwd and rev (first and second moved by
// the VDM, as the level finds them). For z, y, then x, every voxel at which fwd or rev, as the
// trials of earlier voxels left them, exceeds 100.0 tries each shift in order: over the voxel's
// box clipped to the volume, fwd takes `first` and rev `second` moved linearly along y by
// ±(box value × shift + vdm) where that position lies strictly inside (else the voxel keeps its
// value), and the cost is the sum of squared differences of fwd and rev over the box (use_ssd)
// or minus their correlation. The working images keep what the last trial wrote. The earliest
// lowest cost wins: its shift is added to `next` at the voxel and `weights` there becomes 1.
// The four images, the map, `next` and `weights` have one size; fwd and rev are distinct and
// neither is first or second.
void searchLevel(Volume<float>& fwd, Volume<float>& rev, const Volume<float>& first,
                 const Volume<float>& second, const Volume<float>& vdm, const Volume<float>& box,
                 const Vector<float>& shifts, bool use_ssd, Volume<float>& next,
                 Volume<float>& weights);

// The images the local search compares: outFirst = first, outSecond = second, each with use_ic
// corrected for the stretch of the VDM (correctIntensities). With `motion` the second image
// (with the field of view `fov` in millimetres) is first resampled by cubic B-splines at the
// rigid motion of the six parameters.
void getCorrectedData(Volume<float>& outFirst, Volume<float>& outSecond, const Volume<float>& first,
                      const Volume<float>& second, glm::vec3 fov, const Volume<float>& vdm,
                      const Vector<float>& motionParameters, bool use_ic, bool motion);

// The rigid parameters of the accumulated motion after a new one was found between the images
// already moved by it: a point moves by `found` first, then by `accumulated`. All-zero
// accumulated parameters give `found` itself.
Vector<float> accumulateMotion(const Vector<float>& accumulated, const Vector<float>& found);

// first · (1 − d) and second · (1 + d) with d the y-derivative of the inverted VDM, each factor
// moved by the VDM (forward for the first image, reverse for the second).
void correctIntensities(Volume<float>& outFirst, Volume<float>& outSecond,
                        const Volume<float>& first, const Volume<float>& second,
                        const Volume<float>& vdm);

// The index of the element of smallest absolute value, the earliest on ties; 0 for fewer than
// two elements.
std::int64_t indexLowestAbsoluteValue(const Vector<float>& values);

// The voxels of a box of `boxDims` centred on `voxel` that lie inside a volume of `dims`
// (z outermost, x innermost), and beside each its position in the box. The lists are replaced.
void getLocalNeighbourhood(glm::ivec3 voxel, glm::ivec3 dims, glm::ivec3 boxDims,
                           std::vector<glm::ivec3>& voxels, std::vector<glm::ivec3>& boxVoxels);
