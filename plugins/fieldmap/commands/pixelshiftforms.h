// Older and interactive forms of the pixel-shift correction: a grid of positions deformed along
// the phase-encoding direction and the four-dimensional undistortion that resamples an EPI on
// it, a pixel-shift map computed from dialogs, and an experimental undistortion of NIfTI images
// that saves nothing.
#pragma once

#include <memory>

#include "datahandler.h"
#include "fieldmapparams.h"

namespace morvane {

// Suffix of the deformed grid's NIfTI and AMR files.
inline constexpr const char* kDeformedGridSuffix = "_deformedgrid1dim";

// A container with the shift map's header whose first volume holds, at every voxel, the
// position along the phase-encoding axis a value is read from: x + 1000 s (direction 1),
// x - 1000 s (2), y + 1000 s (3), y - 1000 s (4), z + 1000 s (5), z - 1000 s (6), with s the
// voxel's shift; written as NIfTI and AMR with kDeformedGridSuffix. Status 94, nothing written,
// for a direction outside 1..6 or a map without a whole volume of values.
std::unique_ptr<datahandler<double>> deformgrid1dim(datahandler<double>* shifts,
                                                    fieldmapparams* params);

// The EPI resampled in place on the deformed grid of the shift map (interpolate1d), then written
// as "_undistort" NIfTI with the message "Saved undistorted EPI!". False, the EPI untouched,
// when the grid could not be made or the resampling refused its inputs; false when the NIfTI
// file was not written.
bool undistort4d(datahandler<double>* shifts, datahandler<double>* epi, fieldmapparams* params);

// Acquisition parameters from "fieldmapparams.txt" or from dialogs (then saved), a B0 field map
// from an open FMR document or a NIfTI file, and its pixel-shift map saved again as
// "<field map>_pxshift.fmr" into the current FMR document. False when the parameters are not
// valid (or could not be saved), the field map could not be read, or the host did not save.
bool computepixelshiftmap_gui();

// An EPI and a pixel-shift map of its shape from NIfTI files: every voxel takes the EPI's value
// interpolated along y at row y + (s / the map's y voxel size) / 1000, the position clamped to
// the rows of the EPI (a position that is not finite reads the voxel's own row). Nothing is saved.
// False when either image could not be read (at once), the two differ in shape, or the acquisition
// parameters are not valid.
bool undistort3d_gui();

}  // namespace morvane
