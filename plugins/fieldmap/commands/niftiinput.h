// Conversion of a NIfTI-1 image's voxels to double.
#pragma once

#include <nifti1_io.h>

#include <memory>

namespace morvane {

struct NiftiFree {
  void operator()(nifti_image* image) const { nifti_image_free(image); }
};
using NiftiPtr = std::unique_ptr<nifti_image, NiftiFree>;

// The header of a NIfTI-1 file, checked against the file before any voxel is read: every
// dimension at least 1, nvox covering their product, the data block within the file (a
// compressed file may announce at most 2^31 values). Null when it cannot be read or fails.
NiftiPtr readcheckedniftiheader(const char* path);

// The first nx*ny*nz*nt values of the image in file order, without the scaling slope and
// intercept; null (with its log line) for a type that cannot be converted.
std::unique_ptr<double[]> getniidata2double(const nifti_image* image);
// The image's nvox values as floats: for DT_FLOAT32 the image's own array (changing it changes
// the image), otherwise a new array held in `converted`; null (with its log line) for a type
// that cannot be converted.
float* getniidata(nifti_image* image, std::unique_ptr<float[]>& converted);

}  // namespace morvane
