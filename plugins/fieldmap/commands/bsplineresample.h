// Affine resampling of volumes with B-spline interpolation of degree 0 to 7 (mirror-symmetric
// boundaries), and the change of an image's matrix size built on it.
//
// Conventions: volumes are nx * ny * nz floats, x fastest. A transformation is 16 doubles, a
// row-major 4 x 4 matrix whose row 3 is exactly 0 0 0 1; it maps input positions to output
// positions about an origin o: output - o = A * (input - o) + t.
#pragma once

#include <memory>

#include "datahandler.h"
#include "mat44d.h"

namespace morvane {

// The image at the new matrix size (status 89), its content zoomed about index 0 so that
// output index p reads input position p * n_old / n_new on every axis; status 94 when the
// sizes grow along one axis and shrink along another (or are not positive). Shrinking zooms
// the source image in place before the copy. The result is saved as "_newres" into the current
// FMR document when that has the new shape (its name is logged then). Sizes whose product
// passes 2^28 values are refused (status 94) before anything is allocated.
std::unique_ptr<datahandler<double>> resample(datahandler<double>* image, int newx, int newy,
                                              int newz);

// Every volume of the image transformed in place with degree 4 and background 0. False, with
// the image unchanged, when the transformation is refused.
bool transform(datahandler<double>* image, const mat44d* matrix, const double* origin);

// 0 on success; 1 (the output untouched) for a row 3 other than 0 0 0 1, a singular linear
// part, a degree outside 0..7 or a volume too large to filter.
int affineTransform(const double origin[3], const float* in, float* out, long nx, long ny, long nz,
                    float background, const double matrix[16], int degree);

// The B-spline coefficients of a volume (degrees 2 to 7; 0 and 1 copy it): 0, or 1 for a
// degree outside 0..7.
int directBsplineMirror(const float* in, float* out, long nx, long ny, long nz, int degree);

// The recursive prefilter of one line of n values, mirror-symmetric at both ends.
void iirConvolveMirror(const double* in, double* out, long n, const double* poles, long npoles,
                       double gain);

// The index k mirrored into 0..n-1 (whole-sample symmetry, period 2n - 2).
long fold(long k, long n);

// The centred B-spline of each degree at x - k.
double BsplnWght3(long k, double x);
double BsplnWght4(long k, double x);
double BsplnWght5(long k, double x);
double BsplnWght6(long k, double x);
double BsplnWght7(long k, double x);

}  // namespace morvane
