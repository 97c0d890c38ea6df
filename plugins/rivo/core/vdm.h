// Voxel displacement maps (VDM): a VDM holds, per voxel, the displacement along y, in voxels, at
// which the corrected image finds its value in the distorted one. These routines move images by a
// VDM (forward with +VDM, reverse with -VDM), warp a list of voxels by a VDM plus a trial shift,
// invert a VDM column by column, and count and repair fold-overs (y-neighbours whose
// displacements differ by more than one voxel).
#pragma once

#include <cstdint>
#include <glm/vec3.hpp>
#include <memory>
#include <vector>

#include "bspline.h"
#include "sizes.h"
#include "volume.h"

// Trilinear interpolation at (x, y + d, z), 0 outside the source.
void applyVdmYLinear(Volume<float>& dst, const Volume<float>& src, const Volume<float>& vdm,
                     bool reverse);
void applyVdmYLinear(Volume<double>& dst, const Volume<double>& src, const Volume<float>& vdm,
                     bool reverse);
void applyVdmYLinearReverse(Volume<float>& dst, const Volume<float>& src, const Volume<float>& vdm);
void applyVdmYLinearReverse(Volume<double>& dst, const Volume<double>& src,
                            const Volume<float>& vdm);

// Cubic B-spline interpolation of the source at (x, y + d, z), with the spline's zero
// continuation outside.
void applyVdmYSpline(Volume<float>& dst, const Volume<float>& src, const Volume<float>& vdm,
                     bool reverse);
void applyVdmYSplineReverse(Volume<float>& dst, const Volume<float>& src, const Volume<float>& vdm);

// The same warp prepared once for a map and then applied to many volumes of its size (a series
// corrected by one map): the nodes and weights of every voxel depend on the map alone.
class YSplineWarp {
 public:
  YSplineWarp(const Volume<float>& vdm, bool reverse);
  // Same result as applyVdmYSpline(dst, src, vdm, reverse) for the map given at construction.
  void apply(Volume<float>& dst, const Volume<float>& src) const;
  // The same for one slice z alone (nx * ny values, x fastest, in `src` and `dst`, which must not
  // overlap): each slice is warped on its own. `coefficients` is working space the caller may
  // keep between calls.
  void applyToSlice(int z, const float* src, float* dst, std::vector<double>& coefficients) const;

  // The nodes a voxel's sample reads, first + lo .. first + hi of its column, and their weights;
  // an empty range (lo > hi) gives 0.
  struct Node {
    std::int32_t first;
    std::int16_t lo, hi;
    double weight[4];
  };

 private:
  glm::ivec3 dims_;
  BSplinePivots pivots_;
  // Read once per volume of the series: in an element block, so it gets huge pages as volumes do.
  std::unique_ptr<Node[], ElementBlockDelete> nodes_;
};

// The trial warp of the local search: only the listed voxels, with the displacement
// box(boxVoxel) * shift + vdm(voxel), interpolated linearly along y between two source rows.
// A voxel whose position is not strictly between the first and the last row keeps its value.
void applyVdmPlusLocalYLinearFast(Volume<float>& dst, const Volume<float>& src,
                                  const Volume<float>& vdm, const std::vector<glm::ivec3>& voxels,
                                  const Volume<float>& box,
                                  const std::vector<glm::ivec3>& boxVoxels, float shift,
                                  bool reverse);
void applyVdmPlusLocalYLinearReverseFast(Volume<float>& dst, const Volume<float>& src,
                                         const Volume<float>& vdm,
                                         const std::vector<glm::ivec3>& voxels,
                                         const Volume<float>& box,
                                         const std::vector<glm::ivec3>& boxVoxels, float shift);

// The inverse map, column by column. Rows that no pair of forward positions brackets take the
// nearest bracketed row's value of their column (so the inverse is flat there), and a column with
// no bracketed row is 0.
Volume<float> invertVDM(const Volume<float>& vdm);

// Number of y-neighbour pairs whose displacements differ by more than 1.0.
int nrOfErrorsInVDM(const Volume<float>& vdm);

// Moves the two values of every such pair 0.05 towards each other until each column is clean,
// and returns the number of moves. A pair that a move cannot change (an infinite value, or one
// so large that 0.05 is below its float resolution) is left as it is.
std::int64_t smoothErrors(Volume<float>& vdm);
