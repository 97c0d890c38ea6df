// Single-file NIfTI-1 images (.nii) of 32-bit floats, written field by field in little-endian
// order, so the generators need no imaging library.
#pragma once

#include <string>
#include <vector>

namespace zr::synth {

// dims: x, y, z, t (t of 1 writes a three-dimensional image); voxelSize in mm. The values are
// x fastest, then y, z, t. Throws std::invalid_argument when the values do not fill the dims,
// CannotWrite when the file cannot be written whole.
void WriteNiftiFloat(const std::string& path, const int dims[4], const float voxelSize[3],
                     const std::vector<float>& values);

}  // namespace zr::synth
