// Sampled Gaussian kernels and their derivatives, direct (optionally weighted) convolution,
// and Gaussian smoothing of whole volumes by FFT through the host's FFT service (the
// plugin_fftw_* pointers, bound by InitMKLAccess). Kernels are computed in double and stored
// as float. Widths are in samples (voxels); a width must be positive and finite
// (std::invalid_argument otherwise).
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "matrix.h"
#include "vector.h"
#include "volume.h"

// n samples of the Gaussian of width sigma centred on index n / 2 (integer division), not
// renormalised; order 1 gives its first derivative, order 2 its second, any other order the
// Gaussian itself.
Vector<double> createGauss1D(int n, double sigma, int order);

// Separable kernels of the given size, per-axis widths and derivative orders, their support cut
// to about six widths. With wrap the kernel is shifted circularly so that its centre lies at
// index 0 on every axis, the layout fftwConvolve3D needs. The 2-D kernel's axes are the
// matrix's rows and columns.
Volume<float> createGaussianKernel3D(glm::ivec3 size, glm::dvec3 sigma, glm::ivec3 order,
                                     bool wrap);
Matrix<float> createGaussianKernel2D(glm::ivec2 size, glm::dvec2 sigma, glm::ivec2 order,
                                     bool wrap);

// Direct convolution of data in place, every input sample weighted (weights of the data's
// size; samples of weight 0 are skipped). With normalise each output is divided by the sum of
// the weighted kernel values that reached it, when that sum is positive.
void convolve3D(Volume<float>& data, const Volume<float>& kernel, const Volume<float>& weights,
                bool normalise);
void convolve2D(Matrix<float>& data, const Matrix<float>& kernel, const Matrix<float>& weights,
                bool normalise);

// Circular convolution of input in place with a kernel of the same dimensions (a wrapped kernel
// does not shift the result). When the FFT service cannot allocate its buffers this throws
// std::bad_alloc, and std::runtime_error when it cannot plan a transform; input is then
// unchanged and nothing is left allocated.
void fftwConvolve3D(Volume<float>& input, const Volume<float>& kernel);

// Gaussian smoothing (or Gaussian derivative) of a volume in place by FFT. With grow the volume
// is padded by 7 voxels on each side by repeating its border and cut back afterwards, so the
// circular convolution does not wrap the opposite borders into each other. On failure the
// volume is unchanged.
void applyGauss(Volume<float>& volume, glm::dvec3 sigma, glm::ivec3 order, bool grow);
// A smoothed copy: applyGauss with padding.
Volume<float> getAppliedGauss(const Volume<float>& volume, glm::dvec3 sigma, glm::ivec3 order);

// Central differences along y, (v(y + 1) − v(y − 1)) / 2; the first and last rows are 0.
Volume<float> getSimpleYDerivative(const Volume<float>& volume);
