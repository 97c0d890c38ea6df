// The pipeline's steps after the phase is in cycles: the weighted, regularised relaxation that
// unwraps it, the field map in Hz, the pixel-shift map along the phase-encoding direction, and
// the undistortion that moves every EPI value back by its shift.
#pragma once

#include <cstdint>
#include <memory>

#include "datahandler.h"
#include "fieldmapparams.h"

namespace morvane {

// 2 * iterations half-sweeps of red-black Gauss-Seidel over an nx * ny * nz grid (x fastest,
// periodic neighbours): u (zeros on entry) receives the phase in cycles whose wrapped
// differences, weighted by the product of the neighbours' magnitudes, best match those of
// `phase` (cycles), with lambda pulling every value towards its neighbours' mean. The result
// is defined up to a constant. Returns 2 * iterations.
int relax_unwrap(const int dims[3], const double* phase, const double* magnitude, double* u,
                 int iterations, double lambda);

// The first volume of a phase in cycles divided by the echo-time difference: the field map in
// Hz, saved as "_b0" beside the phase; status 89 when it and its AMR file were written, else
// 94.
std::unique_ptr<datahandler<double>> computefieldinhomogeneity(datahandler<double>* phase,
                                                               const fieldmapparams* params);

// The first volume of a field map in Hz divided by the bandwidth (times 2 pi with
// `applytwopi`): the shift of every voxel in pixels, saved as "_pixshift"; status 89 when it
// and its AMR file were written, else 94. The map keeps the field map's name.
std::unique_ptr<datahandler<double>> computepixelshiftmap(datahandler<double>* fieldmap,
                                                          const fieldmapparams* params);

// Every volume of the EPI, in place: the value at each voxel becomes the EPI's value, linearly
// interpolated, at the voxel's position moved by its shift along the phase-encoding direction
// (positions clamped to the image; a shift that is not finite counts as 0). The result is
// saved as "_undistort" and named in "NameUndistortedFile". False, with the EPI untouched,
// for a direction outside 1..6 or a shift map smaller than the EPI; false when the save or
// its AMR file failed.
bool undistort1d(datahandler<double>* epi, const datahandler<double>* shifts,
                 const fieldmapparams* params);

// The image's size along the phase-encoding direction of `pedir` (1..6).
std::int64_t extentalong(const datahandler<double>& image, int pedir);

// The voxels of the EPI's first nx * ny * nz whose shift in the map's first volume is at least
// the EPI's whole extent along the phase-encoding direction of `pedir` (1..6): wherever they
// lie, they read from outside the image (the undistortion takes the edge's value there).
std::int64_t shiftsbeyondextent(const datahandler<double>& shifts, const datahandler<double>& epi,
                                int pedir);

}  // namespace morvane
