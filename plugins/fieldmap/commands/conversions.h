// The toolbox's conversion menu: a change of notation of a complex image pair written as a
// complex NIfTI image, and the interactive scalings of a phase image to radians and of a
// radians image to cycles.
#pragma once

#include <nifti1_io.h>

#include "datahandler.h"

namespace morvane {

// The complex pair of the other notation than `target` (magnitude and phase for '0',
// real and imaginary for '1'; magnitude and phase for 0, which asks for the new notation)
// read with a file-type dialog, merged, changed into the target notation (full values) and
// written as a complex NIfTI image named by the notation it holds. False when the pair could
// not be read or merged, the target is invalid (the pair is still written, unchanged) or the
// file was not written.
bool convertcomplexnotation(int target);

// Runs the conversion of menu id 40 (polar to rectangular), 41 (rectangular to polar), 42
// (scale to radians) or 43 (radians to Hertz) and returns its result; false for other ids.
bool convertimage(int id);

// The current FMR document's single volume scaled to radians by the method the user picks,
// written as NIfTI with "_radTOR", "_radASN", "_radRNG" or "_radBIT" (methods 1 to 4), and on
// request also as an AMR file with "_rad". False without a one-volume document, after a
// cancel, or when a file was not written.
bool scale2radians_gui();

// A NIfTI image in radians the user picks, divided by 2 pi and written as "<name>_hz.nii"
// beside it. False when the image could not be read or the file was not written.
bool radians2hertz_gui();

// A NIfTI image (status not 92) as a double container: nx, ny, nz, the file name, the voxel
// sizes dx, dy, dz, status 89, and with every volume nt and dt (nvox = nx * ny * nz * nt), with
// the first only nt = 1 and 0 (nvox = nx * ny * nz). False, the container untouched, when the
// values cannot be converted or the name does not fit.
bool niftiasdouble(const nifti_image* image, datahandler<double>* out, bool everyVolume);
bool niftifirstvolume(const nifti_image* image, datahandler<double>* out);

}  // namespace morvane
