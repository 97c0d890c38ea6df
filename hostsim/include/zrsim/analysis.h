// Analysis data of the stand-in host, for tests and scenarios: the design matrix, masks of a
// VMR and GLMs with their contrasts on a VMR or FMR document.
//
// Masks and GLMs live in the host's container (zrfiles/container.h):
//
//   kind "mask":  fields "box" (XStart, XEnd, YStart, YEnd, ZStart, ZEnd) and "resolution";
//                 array "mask" of shape (z, y, x), |u1, one byte per voxel of the box grid
//                 ((End - Start) / resolution voxels per axis), nonzero = inside.
//   kind "GLM":   fields "data_type", "serial_correlation_order" (p: 0, 1 or 2),
//                 "percent_signal_change", "z_transformed", "file_name", "box" and
//                 "resolution" (optional), "predictors" and "time_points" (required without
//                 X), "contrast_names" (one text per contrast), "without_inverse" (true: the
//                 host hands out no inverse);
//                 arrays "maps" (2P + 3 + p maps, z or slices, y, x), "X" (T, P), "contrasts"
//                 (contrasts, weights) and "inverse" (P, P), all <f4; every array but "maps"
//                 is optional. Without "inverse" (and without "without_inverse") the host
//                 computes (X^T X)^-1 from X in long double; a singular X is refused.
#pragma once

#include <string>
#include <vector>

#include "zrsim/host.h"

namespace zrsim {

// Loads an SDM file as zrLoadSingleStudyGLMDesignMatrix does; false (a setup error) when the
// file is refused, leaving the design matrix as it was.
ZRSIM_API bool loadDesignMatrix(const std::string& path);

// A mask from a .npy of shape (z, y, x), |u1, over `box` at `resolution`; an empty box starts
// at 0.
struct MaskFile {
  std::string npy;
  std::vector<int> box;
  int resolution = 3;
};
ZRSIM_API bool writeMask(const std::string& path, const MaskFile& mask);
// Loads a mask onto the VMR at workspace index `document` as zrLoadMaskToCurrentVMR does for
// the current one; false (a setup error) when the file is refused or does not fit.
ZRSIM_API bool loadMask(int document, const std::string& path);

// A GLM from .npy files ("" for an array not given); see the container above.
struct GLMFile {
  std::string maps, design, contrasts, inverse;
  std::vector<std::string> contrastNames;
  bool withoutInverse = false;
  std::vector<int> box;  // empty: none given
  int resolution = 1;
  int dataType = 2;
  int serialCorrelationOrder = 0;
  int percentSignalChange = 0;
  int zTransformed = 0;
  std::string fileName;
  int predictors = -1, timePoints = -1;  // -1: from X
};
ZRSIM_API bool writeGLM(const std::string& path, const GLMFile& glm);
// Attaches the GLM file to the VMR or FMR document at `document`; false (a setup error) when
// the file is refused. A grid or time count other than the document's, a contrast weight
// count other than P, a GLM without X or without the inverse are accepted and noted in the
// document calls.
ZRSIM_API bool attachGLM(int document, const std::string& path);

}  // namespace zrsim
