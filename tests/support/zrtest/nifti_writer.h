// A NIfTI-1 single-file image (".nii") written byte by byte from the format's field layout,
// independently of nifticlib: the 348-byte header, the 4-byte extension flag, then the voxels.
// Every field is written as given, so a test can build files a reader must refuse.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "zrtest/support.h"

namespace zrtest {

struct NiftiLayout {
  std::array<int16_t, 8> dim = {3, 1, 1, 1, 1, 1, 1, 1};  // dim[0]: number of dimensions
  int16_t datatype = 16;                                  // DT_FLOAT32
  int16_t bitpix = 32;
  std::array<float, 8> pixdim = {1, 1, 1, 1, 0, 0, 0, 0};  // pixdim[1..3]: voxel sizes
  float voxOffset = 352;
  float sclSlope = 0;
  float sclInter = 0;
  int16_t sformCode = 0;
  std::array<float, 12> srow = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};  // srow_x, srow_y, srow_z
  std::string descrip;
  std::string magic = "n+1";
};

// The header and, when voxOffset leaves room for it, the extension flag (no extensions) and
// zero bytes up to voxOffset. Append the voxels with the ByteWriter's little-endian methods.
ByteWriter NiftiHeader(const NiftiLayout& layout);

// Writes bytes gzip-compressed (a ".nii.gz" image).
void WriteGzipFile(const std::string& path, const Bytes& bytes);

}  // namespace zrtest
