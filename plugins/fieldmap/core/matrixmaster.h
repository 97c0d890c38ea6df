// Operations on the 4 x 4 matrices of the fieldmap plug-in. Matrices are returned by value.
#pragma once

#include <array>
#include <string>

#include "mat44d.h"

namespace morvane {

class matrixmaster {
 public:
  // Sets all 16 elements to 0; returns false.
  bool initialize(mat44d* m) const;
  // Diagonal 1 and the twelve other elements summing to 0.
  bool isidentity(const mat44d& m) const;
  bool isempty(const mat44d& m) const;
  bool hasrowdir(const mat44d& m) const;
  bool hascoldir(const mat44d& m) const;
  void copy(const mat44d& from, mat44d* to) const;
  double getdeterminant(const mat44d& m) const;
  // Adjugate over determinant; a singular matrix gives non-finite elements.
  void getinverse(const mat44d& m, mat44d* out) const;
  void multiply(const mat44d& a, const mat44d& b, mat44d* out) const;
  std::array<float, 3> getcrossproduct(const float* a, const float* b) const;
  // m * p for a 4-vector p, formed in double and stored as float.
  std::array<float, 4> computepoint(const mat44d& m, const float* p) const;
  std::string matrix2char(const mat44d& m, const char* name) const;
  std::string matrix2html(const mat44d& m) const;
  mat44d getisovoxelmatrix(float a, float b, float c, float d, short mode) const;
  mat44d getisovoxelmatrix(float a, float b, float c, float d) const;
  mat44d getscalingmatrix(float a, float b, float c, float d, float e, float f) const;
  mat44d getscalingmatrix(float a, float b, float c) const;
  mat44d world2voxelmapping(float vx, float vy, float vz, float nx, float ny, float nz) const;
  mat44d getzeros44d() const;
  mat44d geteye() const;
  mat44d mapnifti2tlzrinternal(const mat44d& m, float vx, float vy, float vz, float nx, float ny,
                               float nz) const;
  // Nothing reads this matrix; it is returned as zeros.
  mat44d getmatrix_tlzrinternal2dicom(const mat44d& m, bool flag) const;
  // The reorientation between two coordinate systems; only the last integer (a translation
  // of the TL-system-to-DICOM entry) is read of the three.
  mat44d getreorientationmatrix(long from, long to, int unused1, int unused2, int c) const;
};

}  // namespace morvane
