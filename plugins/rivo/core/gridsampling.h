// Point grids in millimetres, their rigid transforms and Jacobians, sampling of volumes at point
// lists, and the rigid parameters of the registration.
//
// Points are millimetres with 0 at the centre of the field of view. A rigid parameter vector
// holds six values: rotations about x, y and z in radians, then translations along x, y and z
// in millimetres. A rigid 4 x 4 matrix keeps its rotation R(r, c) in element 4c + r of glm's
// storage (m[c][r]) and its translation in elements 3, 7 and 11 (m[0][3], m[1][3], m[2][3]);
// it moves p to R p + t (never through glm's mat4 * vec4, which would read that layout
// differently).
#pragma once

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <vector>

#include "vector.h"
#include "volume.h"

std::vector<glm::vec3> getGrid3D(glm::ivec3 dims, glm::vec3 fov);
std::vector<glm::vec3> getTransformedGrid3D(const std::vector<glm::vec3>& points,
                                            const glm::mat4& m);
std::vector<glm::vec3> getTransformedGrid3D(const std::vector<glm::vec3>& points,
                                            const glm::mat3& m);

// Sampling at a point list with the volume's own voxel size; the gradient forms return the
// values and the derivatives along x, y and z (per voxel index), in that order.
std::vector<float> evaluateGridLinear3D(const MRVolume<float>& volume,
                                        const std::vector<glm::vec3>& points);
std::vector<std::vector<float>> evaluateAllGridLinear3D(const std::vector<MRVolume<float>>& volumes,
                                                        const std::vector<glm::vec3>& points);
std::vector<std::vector<float>> evaluateGridLinearAndGrad3D(const MRVolume<float>& volume,
                                                            const std::vector<glm::vec3>& points);
std::vector<float> evaluateGridSpline3D(const MRVolume<float>& volume,
                                        const std::vector<glm::vec3>& points);
std::vector<std::vector<float>> evaluateAllGridSpline3D(const std::vector<MRVolume<float>>& volumes,
                                                        const std::vector<glm::vec3>& points);
std::vector<std::vector<float>> evaluateGridSplineAndGrad3D(const MRVolume<float>& volume,
                                                            const std::vector<glm::vec3>& points);

// The registration picks the linear or the spline family once and calls it through these.
using GridEvaluator = std::vector<float> (*)(const MRVolume<float>&, const std::vector<glm::vec3>&);
using GridGradientEvaluator = std::vector<std::vector<float>> (*)(const MRVolume<float>&,
                                                                  const std::vector<glm::vec3>&);
using GridListEvaluator = std::vector<std::vector<float>> (*)(const std::vector<MRVolume<float>>&,
                                                              const std::vector<glm::vec3>&);

// Per parameter, the derivative of every moved point R p + t with respect to it. Six parameters
// only; any other count gives no lists.
std::vector<std::vector<glm::vec3>> getGridDerivatives(const std::vector<glm::vec3>& points,
                                                       const Vector<float>& params);

// Keeps, in their order, the points at which the mask's trilinear value is not 0.
void removeBackgroundGridPoints(std::vector<glm::vec3>& points, const MRVolume<float>& mask);

// The rigid matrix of six parameters: rotation about x first, then y, then z, then the
// translation. Any other count gives the identity.
glm::mat4 getTrfMatrix(const Vector<float>& params);
Vector<float> getParametersFromRigidTrfMatrix(const glm::mat4& m);

// The host writes the same motion as (tx, ty, tz, rx, ry, rz): translations with the opposite
// sign, rotations in degrees.
Vector<float> convertTLtoInternalParameters(const Vector<float>& params);
Vector<float> convertInternaltoTLParameters(const Vector<float>& params);
glm::mat4 getTrfMatrixTL(const Vector<float>& params);

// Distance between two rigid matrices: translation difference plus the rotation difference
// weighted as over a sphere of radius r.
float dRMS(const glm::mat4& A, const glm::mat4& B, float r);

// The motion `accumulated` followed by `next`, as maps: p -> R_next (R_acc p + t_acc) + t_next.
// (glm's product of the stored elements would not compose them, because of the layout above.)
glm::mat4 composeRigidTrfMatrices(const glm::mat4& accumulated, const glm::mat4& next);
