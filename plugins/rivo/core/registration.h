// Rigid registration of two MR volumes by Gauss-Newton iteration on a masked grid of sample
// points (squared differences, or normalised gradient fields), the routines it is made of, and
// the resampling of a volume through a rigid or affine 4 x 4 matrix.
//
// Points, grids, rigid parameters and matrix layout are those of gridsampling.h. Derivative
// volumes come in the order x, y, z (first order) or xx, xy, xz, yy, yz, zz (second order);
// derivative lists hold one value per sample point, one list per derivative volume. A derivative
// "in millimetres" here is the derivative per voxel index multiplied by the voxel size to the
// power of its order.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <vector>

#include "gridsampling.h"
#include "vector.h"
#include "volume.h"
#include "zr/report_stream.h"

// How the registrations sample volumes; passed as an int, where 1 selects the cubic B-spline
// and any other value trilinear interpolation.
enum Interpolation { LinearInterpolation = 0, SplineInterpolation = 1 };
// Where the registrations take the moving image's derivatives from; passed as an int, where 1
// means Gaussian derivative volumes computed once, any other value the interpolator's own
// gradient at every iteration.
enum Derivatives { InterpolatorDerivatives = 0, GaussianDerivatives = 1 };

// Foreground: voxels above `threshold`, smoothed over 3 mm, then 1.0 where the smoothed value
// exceeds `level` and 0.0 elsewhere. Dimensions and field of view of vol.
MRVolume<float> getMask(const MRVolume<float>& vol, int threshold, float level);
// Zeroes the voxels where the mask is 0.0.
void applyMask(MRVolume<float>& vol, const MRVolume<float>& mask);
void applyMask(std::vector<MRVolume<float>>& vols, const MRVolume<float>& mask);

// The product over the axes of the voxel size raised to that axis's order, in float.
float getScaleFactor(const MRVolume<float>& vol, glm::ivec3 order);
// Gaussian smoothing (order 0) or derivative with widths sigma in millimetres, in place; the
// result is scaled by getScaleFactor. getGaussConvolvedData returns a convolved copy.
void gaussConvolveData(MRVolume<float>& vol, glm::ivec3 order, glm::dvec3 sigma);
MRVolume<float> getGaussConvolvedData(const MRVolume<float>& vol, glm::ivec3 order,
                                      glm::dvec3 sigma);
std::vector<MRVolume<float>> getFirstOrderDerivatives(const MRVolume<float>& vol, glm::dvec3 sigma);
std::vector<MRVolume<float>> getSecondOrderDerivatives(const MRVolume<float>& vol,
                                                       glm::dvec3 sigma);

// |gradient| per voxel of the first three volumes (which have equal sizes).
std::vector<float> getGradientMagnitude(const std::vector<MRVolume<float>>& derivs);
// 1 / sqrt(|g|^2 + eps^2) per voxel with eps = eta times the mean of the positive magnitudes;
// all 0 when no magnitude is positive.
std::vector<float> getNormalizedGradientMagnitude(const std::vector<MRVolume<float>>& derivs,
                                                  float eta);
// Multiplies every volume of derivs (and of others) by getNormalizedGradientMagnitude(derivs),
// which makes the first three a normalised gradient field.
void normalizeDerivatives(std::vector<MRVolume<float>>& derivs, float eta,
                          std::vector<MRVolume<float>>& others);
void normalizeDerivatives(std::vector<MRVolume<float>>& derivs, float eta);

// n derivative vectors (dx[i], dy[i], dz[i]) multiplied by Rinv, the upper-left 3 x 3 block of
// glm::inverse(M) read in the rigid layout; the outputs may be the inputs.
void rotateDerivatives(const float* dx, const float* dy, const float* dz, std::int64_t n,
                       const glm::mat4& M, float* outx, float* outy, float* outz);
// Three new volumes (dimensions and field of view of the first) of rotated derivatives.
std::vector<MRVolume<float>> getRotatedFirstOrderDerivatives(
    const std::vector<MRVolume<float>>& vol, const glm::mat4& M);
// In place on three lists.
void rotateFirstOrderDerivatives(std::vector<std::vector<float>>& vec, const glm::mat4& M);
// Nine lists from the six of a symmetric second-derivative matrix H per point: list 3j + r is
// (Rinv H)(r, j).
std::vector<std::vector<float>> getRotatedSecondOrderDerivatives(
    const std::vector<std::vector<float>>& vec, const glm::mat4& M);

// The sum of the positive lengths of w times the number of vectors, divided by the number of
// positive lengths; 0 when no length is positive.
float NGFvalue(const std::vector<glm::vec3>& w);

// The evaluator's values and x, y, z derivatives at the points, the derivatives multiplied by
// the voxel size along their axis.
std::vector<std::vector<float>> getEvalGridAndGrad(const MRVolume<float>& vol,
                                                   const std::vector<glm::vec3>& points,
                                                   GridGradientEvaluator evaluator);
// For each volume i: its values appended to `values`, its three derivative lists to `grads`
// (list 3i + j is the derivative of volume i along axis j). Both lists are replaced.
void getDerivativesFromEvalGridAndGrad(const std::vector<MRVolume<float>>& volumes,
                                       const std::vector<glm::vec3>& points,
                                       GridGradientEvaluator evaluator,
                                       std::vector<std::vector<float>>& values,
                                       std::vector<std::vector<float>>& grads);

// Rigid parameters (six, updated in place) under which moving(M p) matches fixed(p) on a
// gridDims grid over the fixed volume's field of view, restricted to its foreground; sigma is
// the Gaussian derivative width in millimetres. Each iteration must lower the cost by at least
// 1.0 to go on; a step that made it worse is taken back. Returns the number of kept steps (at
// most 300). Throws std::runtime_error "Matrix Inversion Failed!" when the normal matrix cannot
// be inverted, std::logic_error when params does not hold six values. The log is not written.
int registrationSSD(const MRVolume<float>& fixed, const MRVolume<float>& moving,
                    glm::ivec3 gridDims, double sigma, Vector<float>& params, zr::ReportStream& log,
                    int interpolation, int derivatives);
// The same with the normalised-gradient-field measure, eta scaling the noise level of the
// gradient normalisation.
int registrationNGF(const MRVolume<float>& fixed, const MRVolume<float>& moving,
                    glm::ivec3 gridDims, double sigma, float eta, Vector<float>& params,
                    zr::ReportStream& log, int interpolation, int derivatives);

// vol resampled at M p for every voxel centre p (millimetres about the centre): trilinear, or
// cubic B-spline with zero continuation. Dimensions and field of view of vol. The Vector forms
// take rigid parameters (getTrfMatrix).
template <class T>
MRVolume<T> affineLinear(const MRVolume<T>& vol, const glm::mat4& M);
template <class T>
MRVolume<T> affineLinear(const MRVolume<T>& vol, const Vector<float>& params);
template <class T>
MRVolume<T> affineSpline(const MRVolume<T>& vol, const glm::mat4& M);
template <class T>
MRVolume<T> affineSpline(const MRVolume<T>& vol, const Vector<float>& params);

extern template MRVolume<float> affineLinear(const MRVolume<float>&, const glm::mat4&);
extern template MRVolume<float> affineLinear(const MRVolume<float>&, const Vector<float>&);
extern template MRVolume<float> affineSpline(const MRVolume<float>&, const glm::mat4&);
extern template MRVolume<float> affineSpline(const MRVolume<float>&, const Vector<float>&);
