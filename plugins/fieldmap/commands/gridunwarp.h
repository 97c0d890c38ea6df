// Coordinate grids in millimetres, a trilinear sampler on them, and the two one-dimensional
// resamplers that move an image along the phase-encoding direction according to a map.
//
// A grid of n = nx * ny * nz points is three blocks of n values: all x coordinates, then all y,
// then all z, each block indexed i + nx * j + nx * ny * k. The voxel centre along an axis of d
// voxels over a field of view f (mm) lies at (index + 0.5) * (f / d) - f / 2, in single
// precision. Directions as in fieldmapparams: 1 and 2 along x, 3 and 4 along y, 5 and 6 along z.
#pragma once

#include <memory>

#include "datahandler.h"
#include "fieldmapparams.h"

namespace morvane {

// Suffix of the resamplers' NIfTI and AMR results.
inline constexpr const char* kUnwarpedSuffix = "_unwarped1dim";

// Every point's voxel-centre coordinates (mm); grid holds 3 * nx * ny * nz doubles.
void getGrid3D(int const dims[3], float const fov[3], double* grid);
// The same, with the pixel-shift map's value at each point subtracted from its y coordinate.
void getGrid3DwithPixshiftmap(int const dims[3], float const fov[3], double* grid,
                              double* pixshift);
// One block (nx * ny * nz floats) of the voxel-centre coordinate along the direction's axis;
// false, out untouched, for a direction outside 1..6.
bool getgrid1coordinate(int const dims[3], float const fov[3], float* out, int direction);

// n points given in mm (three blocks of n) sampled from `values` (an nx * ny * nz image):
// each coordinate becomes the voxel index (c + f / 2) / (f / d) - 0.5, then
// linearInterpolation3D.
void evaluateGrid3D(int const dims[3], float const fov[3], double* values, int n, double* points,
                    double* out);
// n points given as voxel indices (three blocks of n): trilinear samples of `values` (x
// fastest) where all three indices lie strictly between 0 and d - 1, the fractions in single
// precision; 0 for every other point (the border, outside, not finite).
void linearInterpolation3D(int const dims[3], double* values, int n, double* indices, double* out);

// The three float blocks of the map's nx * ny * nz points: the block of the direction's axis
// takes the map's values, the other two the integer index along their own axis. A direction
// outside 1..6 gives indices in all three; a map without a whole volume of data leaves the
// grid untouched.
void datahandlergrid2gridkevo(datahandler<double>* map, float* grid, fieldmapparams* params);

// One volume shaped like the image: for directions 3 and 4, rows 3 .. ny - 4 of every slice
// move by the fraction of the map's shift (positive shifts divided by 1000); stored as the
// image's first volume and written with kUnwarpedSuffix (NIfTI and AMR). Other directions
// write the zero volume. Status 94 (nothing written) when the parameters are not valid, an
// input holds no data of its own, or the map's nx, ny, nz differ from the image's.
std::unique_ptr<datahandler<double>> unwarp1dim(datahandler<double>* map,
                                                datahandler<double>* image, fieldmapparams* params);

// Every volume of the image resampled in place along the direction's axis: along x and z the
// map gives the position each voxel reads from (clamped to the image, a non-finite position
// read as the voxel's own); along y only its fraction is used, row 0 pairing with itself. The
// last volume's result is written with kUnwarpedSuffix (NIfTI and AMR). False (the image
// untouched, nothing written) when the parameters are not valid, an input holds no data of its
// own, or the map's nx, ny, nz differ from the image's; true otherwise, also for a direction
// outside 1..6 or an image without volumes, which write a zero volume.
bool interpolate1d(datahandler<double>* map, datahandler<double>* image, fieldmapparams* params);

}  // namespace morvane
