// The toolbox's NIfTI-1 files and complex image pairs: images read through a file dialog,
// containers written as single ".nii" files (double, float, complex), raw float files, and a
// complex image assembled from two images of an FMR document, VMR files or NIfTI files.
#pragma once

#include <complex>

#include "datahandler.h"
#include "niftiinput.h"

namespace morvane {

// nifti_type of an image record that stands for a cancelled or failed read.
inline constexpr int NIFTI_NOT_READ = 92;

// The NIfTI-1 file the user picks, with its voxels; a record marked NIFTI_NOT_READ after a
// cancel or a failed read.
NiftiPtr getniftigui(const char* prompt);
NiftiPtr getniftigui();
// The image's voxel array taken as complex pairs of doubles (DT_COMPLEX128); null otherwise.
std::complex<double>* getniicdata(nifti_image* image);

// The container as "<name without extension><suffix>.nii": double (DT_FLOAT64), float
// (DT_FLOAT32) with the sform from its position, or complex (DT_COMPLEX128) named by its
// representation. A container of more than one volume is written 4-D. False (logged) when the
// file was not written whole.
bool writedouble2nii(datahandler<double>* image, const char* suffix);
bool writef2nii(datahandler<float>* image, const char* suffix);
bool writecomplexnifti(datahandler<std::complex<double>>* image);
// Does nothing.
bool write2nii(datahandler<double>* image, const char* suffix);
// n floats as raw native values into the name with ".img".
bool writeimg(const char* name, const float* data, int n);

// Two images of one shape, magnitude and phase (representation '1') or real and imaginary
// part ('0'; 0 asks): from the current FMR document and a second STC file (file-type id 21),
// two VMR files (20) or two NIfTI files (1); 0 asks. False when a choice was cancelled, an
// image could not be read or the two differ in nx, ny or nz.
bool readcomplexpair(datahandler<double>* first, datahandler<double>* second, int representation,
                     int filetypeid);
// A complex image from one complex NIfTI file or from a pair of images.
bool readcomplexdata(datahandler<std::complex<double>>* out);

}  // namespace morvane
