// Conversion of a NIfTI-1 image's voxels to double.
#pragma once

#include <nifti1_io.h>

#include <memory>

namespace morvane {

// The first nx*ny*nz*nt values of the image in file order, without the scaling slope and
// intercept; null (with its log line) for a type that cannot be converted.
std::unique_ptr<double[]> getniidata2double(const nifti_image* image);

}  // namespace morvane
