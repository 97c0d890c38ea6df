/*
 * Rigidly registers a moving volume to a fixed one by Gauss-Newton iterations, on either a sum of
 * squared differences or a normalised-gradient-field cost, and resamples volumes through the
 * resulting transform. Each registration masks the fixed volume into a list of foreground grid
 * points and samples the fixed data there once. It then repeats: build the matrix from params,
 * move the points, sample the moving data or its derivatives, multiply the derivatives by the
 * inverse rotation, and compute the cost. GaussNewtonSteps decides from that cost whether to stop
 * or undo the last step; otherwise NormalEquations turns the per-point rows into a six-parameter
 * step.
 */
#include "registration.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "assertion.h"
#include "bspline.h"
#include "matrix.h"
#include "svd.h"
#include "volumegauss.h"

namespace {

constexpr const char* kSource = "src/registration";

// Foreground of the fixed image: above this intensity, then smoothed over kMaskWidth mm.
constexpr int kMaskThreshold = 75;
constexpr double kMaskWidth = 3.0;
constexpr float kSsdMaskLevel = 0.1f;
constexpr float kNgfMaskLevel = 0.5f;

// An iteration goes on only while the cost falls by at least this much (in the cost's own
// units), and never beyond kStepLimit kept steps.
constexpr double kRequiredImprovement = 1.0;
constexpr int kStepLimit = 300;

// Millimetres per voxel along each axis; a 240 mm field over 120 voxels gives 2.
glm::vec3 voxelSize(const MRVolume<float>& vol) {
  return vol.fov / glm::vec3(vol.dimensions());
}

// Rinv(r, c): element 4c + r of glm::inverse(M), the rigid layout's rotation block.
struct InverseRotation {
  float e[3][3];

  // The upper-left 3 x 3 block of the stored matrix's inverse is the inverse rotation in the same
  // layout. e[r][c] is therefore Rinv in row-major order, and the translation plays no part.
  explicit InverseRotation(const glm::mat4& M) {
    const glm::mat4 inverse = glm::inverse(M);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) e[r][c] = inverse[c][r];
  }
  glm::vec3 operator*(glm::vec3 d) const {
    return glm::vec3(e[0][0] * d.x + e[0][1] * d.y + e[0][2] * d.z,
                     e[1][0] * d.x + e[1][1] * d.y + e[1][2] * d.z,
                     e[2][0] * d.x + e[2][1] * d.y + e[2][2] * d.z);
  }
};

// The sampling routines of one interpolation family, chosen once per registration.
struct Evaluators {
  GridEvaluator value;
  GridGradientEvaluator valueAndGradient;
  GridListEvaluator list;
};

// Any value other than SplineInterpolation selects the linear family.
Evaluators chooseEvaluators(int interpolation) {
  if (interpolation == SplineInterpolation)
    return {evaluateGridSpline3D, evaluateGridSplineAndGrad3D, evaluateAllGridSpline3D};
  return {evaluateGridLinear3D, evaluateGridLinearAndGrad3D, evaluateAllGridLinear3D};
}

// One copy per order, in the given order, each one convolved and then scaled by getScaleFactor
// inside getGaussConvolvedData.
std::vector<MRVolume<float>> convolvedCopies(const MRVolume<float>& vol, glm::dvec3 sigma,
                                             std::initializer_list<glm::ivec3> orders) {
  std::vector<MRVolume<float>> copies;
  copies.reserve(orders.size());
  for (const glm::ivec3& order : orders) copies.push_back(getGaussConvolvedData(vol, order, sigma));
  return copies;
}

// Reads the three lists starting at index first, at point p. With first 0 and lists of x, y and z
// derivatives, this is point p's gradient.
glm::vec3 pointOf(const std::vector<std::vector<float>>& lists, std::size_t first, std::size_t p) {
  return glm::vec3(lists[first][p], lists[first + 1][p], lists[first + 2][p]);
}

// The foreground sample points of the fixed volume.
std::vector<glm::vec3> maskedGrid(const MRVolume<float>& fixed, glm::ivec3 gridDims,
                                  float maskLevel) {
  // getMask turns the fixed volume into a 0/1 volume. The grid covers the same field of view, and
  // points that lie over the mask's background are then dropped.
  const MRVolume<float> mask = getMask(fixed, kMaskThreshold, maskLevel);
  std::vector<glm::vec3> grid = getGrid3D(gridDims, fixed.fov);
  removeBackgroundGridPoints(grid, mask);
  return grid;
}

// Normal equations of n parameters, accumulated in double over the points.
class NormalEquations {
 public:
  explicit NormalEquations(int n) : n_(n), a_(std::size_t(n) * n, 0.0), b_(n, 0.0) {}

  // One point's row of the linearised residual: a_i · a_j into A and a_i · r into b.
  template <class Row, class Product>
  void add(const Row& row, const Product& dot, const typename Row::value_type& residual) {
    // Row holds floats in SSD and vec3 in NGF, and dot supplies the matching product as a double.
    // Both halves of A are filled, so A is symmetric by construction.
    for (int i = 0; i < n_; ++i) {
      for (int j = 0; j < n_; ++j) a_[std::size_t(i) * n_ + j] += dot(row[i], row[j]);
      b_[i] += dot(row[i], residual);
    }
  }

  // A^-1 b in single precision; the inverse through the SVD leaves out zero singular values.
  Vector<float> solve() const {
    Matrix<float> inverse(n_, n_);
    for (int i = 0; i < n_; ++i)
      for (int j = 0; j < n_; ++j)
        inverse.at(i, j) = static_cast<float>(a_[std::size_t(i) * n_ + j]);
    // A failed inversion ends the registration with an exception instead of taking a step.
    if (!invertMatrix(inverse)) throw std::runtime_error("Matrix Inversion Failed!");
    Vector<float> b(n_);
    for (int i = 0; i < n_; ++i) b[i] = static_cast<float>(b_[i]);
    return inverse * b;
  }

 private:
  int n_;
  std::vector<double> a_, b_;
};

// The step bookkeeping both registrations share.
class GaussNewtonSteps {
 public:
  // True when the run ends at this cost: after kStepLimit steps, or when the last step did not
  // lower the cost by kRequiredImprovement. A step that raised it is taken back first.
  bool finished(double cost, Vector<float>& params) {
    // While steps_ is 0, only the step limit can end the run. With a previous cost of 120 and a
    // new cost of 119.5, the fall of 0.5 is under 1, so the run ends and keeps the step. A new
    // cost of 121 also ends the run, but first removes the last step and stops counting it.
    if (!(steps_ >= kStepLimit || (steps_ > 0 && cost - previous_ > -kRequiredImprovement)))
      return false;
    if (cost - previous_ > 0) {
      params -= last_;
      --steps_;
    }
    return true;
  }
  // previous_ records the cost measured before this step, so the next call to finished compares
  // the cost after the step with it; last_ keeps the step so it can be undone.
  void take(Vector<float> step, Vector<float>& params, double cost) {
    params += step;
    last_ = std::move(step);
    ++steps_;
    previous_ = cost;
  }
  int steps() const { return steps_; }

 private:
  int steps_ = 0;
  double previous_ = 0.0;
  Vector<float> last_;
};

float dot3(glm::vec3 a, glm::vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

// Voxels above threshold become 1, and the result is smoothed with a Gaussian of kMaskWidth mm
// converted to voxels per axis (3 mm over 2 mm voxels gives 1.5). Voxels whose smoothed value is
// strictly above level then become 1 and all others 0. A smaller level keeps more of the smoothed
// rim, so the SSD level of 0.1 gives a wider mask than the NGF level of 0.5.
MRVolume<float> getMask(const MRVolume<float>& vol, int threshold, float level) {
  MRVolume<float> mask(Volume<float>(vol.dimensions(), 0.0f), vol.fov);
  const float bright = static_cast<float>(threshold);
  for (std::int64_t i = 0; i < vol.size(); ++i)
    if (vol[i] > bright) mask[i] = 1.0f;
  const glm::vec3 s = voxelSize(vol);
  applyGauss(mask, glm::dvec3(kMaskWidth / s.x, kMaskWidth / s.y, kMaskWidth / s.z),
             glm::ivec3(0, 0, 0), true);
  for (std::int64_t i = 0; i < mask.size(); ++i) mask[i] = level < mask[i] ? 1.0f : 0.0f;
  return mask;
}

// Voxels where the mask is exactly 0 are zeroed; the mask must hold at least vol.size() elements.
void applyMask(MRVolume<float>& vol, const MRVolume<float>& mask) {
  for (std::int64_t i = 0; i < vol.size(); ++i)
    if (mask[i] == 0.0f) vol[i] = 0.0f;
}

void applyMask(std::vector<MRVolume<float>>& vols, const MRVolume<float>& mask) {
  for (MRVolume<float>& vol : vols) applyMask(vol, mask);
}

// The product of the voxel sizes, each raised to its axis's order. With 2 mm voxels along x, order
// (2, 0, 0) gives 4; order (0, 0, 0) gives 1.
float getScaleFactor(const MRVolume<float>& vol, glm::ivec3 order) {
  const glm::vec3 s = voxelSize(vol);
  return std::pow(s.x, static_cast<float>(order.x)) * std::pow(s.y, static_cast<float>(order.y)) *
         std::pow(s.z, static_cast<float>(order.z));
}

void gaussConvolveData(MRVolume<float>& vol, glm::ivec3 order, glm::dvec3 sigma) {
  const glm::vec3 s = voxelSize(vol);
  // sigma is divided per axis by the voxel size, so 1.5 mm over 0.5 mm voxels passes 3.
  applyGauss(vol, glm::dvec3(sigma.x / s.x, sigma.y / s.y, sigma.z / s.z), order, true);
  vol *= getScaleFactor(vol, order);
}

MRVolume<float> getGaussConvolvedData(const MRVolume<float>& vol, glm::ivec3 order,
                                      glm::dvec3 sigma) {
  MRVolume<float> convolved = vol;
  gaussConvolveData(convolved, order, sigma);
  return convolved;
}

std::vector<MRVolume<float>> getFirstOrderDerivatives(const MRVolume<float>& vol,
                                                      glm::dvec3 sigma) {
  // One volume per axis, in the order x, y, z, which pointOf and rotateDerivatives assume.
  return convolvedCopies(vol, sigma, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
}

std::vector<MRVolume<float>> getSecondOrderDerivatives(const MRVolume<float>& vol,
                                                       glm::dvec3 sigma) {
  // The six distinct second derivatives, in the order xx, xy, xz, yy, yz, zz that kSymmetric
  // indexes.
  return convolvedCopies(vol, sigma,
                         {{2, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2}});
}

std::vector<float> getGradientMagnitude(const std::vector<MRVolume<float>>& derivs) {
  // The size comes from the first volume, so derivs needs at least three volumes of that size.
  std::vector<float> magnitude(static_cast<std::size_t>(derivs[0].size()));
  for (std::size_t i = 0; i < magnitude.size(); ++i) {
    const float x = derivs[0][i], y = derivs[1][i], z = derivs[2][i];
    magnitude[i] = std::sqrt(x * x + y * y + z * z);
  }
  return magnitude;
}

std::vector<float> getNormalizedGradientMagnitude(const std::vector<MRVolume<float>>& derivs,
                                                  float eta) {
  std::vector<float> g = getGradientMagnitude(derivs);
  double sum = 0.0;
  std::size_t count = 0;
  for (float v : g)
    if (v > 0.0f) {
      sum += v;
      ++count;
    }
  // A flat image has no gradient to normalise: its field stays 0 instead of 0 / 0.
  if (count == 0) {
    std::fill(g.begin(), g.end(), 0.0f);
    return g;
  }
  // eps is eta times the mean of the non-zero magnitudes, and each element becomes the factor 1 /
  // sqrt(|g|² + eps²). With eta 0.1 and a mean of 50, eps is 5: a zero gradient gets 0.2 and a
  // magnitude of 5 gets about 0.141.
  const float eps = eta * static_cast<float>(sum / static_cast<double>(count));
  const float eps2 = eps * eps;
  for (float& v : g) v = 1.0f / std::sqrt(v * v + eps2);
  return g;
}

void normalizeDerivatives(std::vector<MRVolume<float>>& derivs, float eta,
                          std::vector<MRVolume<float>>& others) {
  // The factor is computed from derivs before any scaling, so the others, such as second
  // derivatives, are scaled by the first-derivative factor as well.
  const std::vector<float> factor = getNormalizedGradientMagnitude(derivs, eta);
  for (auto* group : {&derivs, &others})
    for (MRVolume<float>& vol : *group)
      for (std::size_t i = 0; i < factor.size(); ++i) vol[i] *= factor[i];
}

void normalizeDerivatives(std::vector<MRVolume<float>>& derivs, float eta) {
  std::vector<MRVolume<float>> none;
  normalizeDerivatives(derivs, eta, none);
}

void rotateDerivatives(const float* dx, const float* dy, const float* dz, std::int64_t n,
                       const glm::mat4& M, float* outx, float* outy, float* outz) {
  // Each point's three values are read into a vec3 before any output is written, so the outputs
  // may be the inputs, as rotateFirstOrderDerivatives uses.
  const InverseRotation rinv(M);
  for (std::int64_t i = 0; i < n; ++i) {
    const glm::vec3 rotated = rinv * glm::vec3(dx[i], dy[i], dz[i]);
    outx[i] = rotated.x;
    outy[i] = rotated.y;
    outz[i] = rotated.z;
  }
}

std::vector<MRVolume<float>> getRotatedFirstOrderDerivatives(
    const std::vector<MRVolume<float>>& vol, const glm::mat4& M) {
  RIVO_ASSERT(vol.size() == 3, kSource, 139);
  std::vector<MRVolume<float>> rotated(
      3, MRVolume<float>(Volume<float>(vol[0].dimensions()), vol[0].fov));
  rotateDerivatives(vol[0].data(), vol[1].data(), vol[2].data(), vol[0].size(), M,
                    rotated[0].data(), rotated[1].data(), rotated[2].data());
  return rotated;
}

void rotateFirstOrderDerivatives(std::vector<std::vector<float>>& vec, const glm::mat4& M) {
  RIVO_ASSERT(vec.size() == 3, kSource, 147);
  rotateDerivatives(vec[0].data(), vec[1].data(), vec[2].data(),
                    static_cast<std::int64_t>(vec[0].size()), M, vec[0].data(), vec[1].data(),
                    vec[2].data());
}

std::vector<std::vector<float>> getRotatedSecondOrderDerivatives(
    const std::vector<std::vector<float>>& vec, const glm::mat4& M) {
  RIVO_ASSERT(vec.size() == 6, kSource, 153);
  const InverseRotation rinv(M);
  const std::size_t n = vec[0].size();
  // There are nine outputs: list 3j + r holds (Rinv H)(r, j), where H is the symmetric Hessian
  // rebuilt from the six lists. For j = 1 and r = 0, the sum takes Rinv(0, c) times the xy, yy and
  // yz lists.
  std::vector<std::vector<float>> rotated(9, std::vector<float>(n));
  // Positions of H(c, j) among xx, xy, xz, yy, yz, zz.
  constexpr int kSymmetric[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  for (std::size_t p = 0; p < n; ++p)
    for (int j = 0; j < 3; ++j)
      for (int r = 0; r < 3; ++r) {
        float sum = 0.0f;
        for (int c = 0; c < 3; ++c) sum += rinv.e[r][c] * vec[kSymmetric[c][j]][p];
        rotated[3 * j + r][p] = sum;
      }
  return rotated;
}

float NGFvalue(const std::vector<glm::vec3>& w) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const glm::vec3& v : w) {
    const float length = std::sqrt(dot3(v, v));
    if (length > 0.0f) {
      sum += length;
      ++count;
    }
  }
  // No aligned-or-not information at all: nothing to measure.
  if (count == 0) return 0.0f;
  // The sum of the non-zero lengths, multiplied by n / count. For four points with lengths 3, 5, 0
  // and 0, the value is 8 · 4 / 2 = 16, so zero cross products are left out of the average.
  return static_cast<float>(sum * static_cast<double>(w.size()) / static_cast<double>(count));
}

std::vector<std::vector<float>> getEvalGridAndGrad(const MRVolume<float>& vol,
                                                   const std::vector<glm::vec3>& points,
                                                   GridGradientEvaluator evaluator) {
  // r[0] holds the values, and r[1] to r[3] the derivatives along x, y and z, each multiplied by
  // the voxel size of its axis.
  std::vector<std::vector<float>> r = evaluator(vol, points);
  const glm::vec3 s = voxelSize(vol);
  for (int axis = 0; axis < 3; ++axis)
    for (float& d : r[axis + 1]) d *= s[axis];
  return r;
}

void getDerivativesFromEvalGridAndGrad(const std::vector<MRVolume<float>>& volumes,
                                       const std::vector<glm::vec3>& points,
                                       GridGradientEvaluator evaluator,
                                       std::vector<std::vector<float>>& values,
                                       std::vector<std::vector<float>>& grads) {
  values.clear();
  grads.clear();
  for (const MRVolume<float>& vol : volumes) {
    std::vector<std::vector<float>> r = getEvalGridAndGrad(vol, points, evaluator);
    // values gets one list per volume and grads three, so grads[3v + a] holds volume v's
    // derivative along axis a; three volumes give three lists and nine lists.
    values.push_back(std::move(r[0]));
    for (int axis = 1; axis <= 3; ++axis) grads.push_back(std::move(r[axis]));
  }
}

int registrationSSD(const MRVolume<float>& fixed, const MRVolume<float>& moving,
                    glm::ivec3 gridDims, double sigma, Vector<float>& params, zr::ReportStream& log,
                    int interpolation, int derivatives) {
  static_cast<void>(log);
  // The Jacobian and the normal equations are those of six rigid parameters.
  RIVO_ASSERT(params.size() == 6, kSource, 170);
  const Evaluators evaluate = chooseEvaluators(interpolation);
  const bool gaussian = derivatives == GaussianDerivatives;
  const std::vector<glm::vec3> grid = maskedGrid(fixed, gridDims, kSsdMaskLevel);
  const std::size_t n = grid.size();
  // The fixed values are sampled once at the unmoved points; only the moving side is resampled on
  // each iteration.
  const std::vector<float> f = evaluate.value(fixed, grid);
  std::vector<MRVolume<float>> D;
  // With Gaussian derivatives, the three smoothed derivative volumes are built once and sampled at
  // the moved points. Otherwise the interpolator's own gradient is used.
  if (gaussian) D = getFirstOrderDerivatives(moving, glm::dvec3(sigma, sigma, sigma));

  GaussNewtonSteps steps;
  for (;;) {
    const glm::mat4 M = getTrfMatrix(params);
    const std::vector<glm::vec3> q = getTransformedGrid3D(grid, M);
    const std::vector<std::vector<glm::vec3>> J = getGridDerivatives(grid, params);
    std::vector<float> m;
    std::vector<std::vector<float>> g;
    if (gaussian) {
      m = evaluate.value(moving, q);
      g = evaluate.list(D, q);
    } else {
      std::vector<std::vector<float>> r = getEvalGridAndGrad(moving, q, evaluate.valueAndGradient);
      m = std::move(r[0]);
      g.assign(std::make_move_iterator(r.begin() + 1), std::make_move_iterator(r.end()));
    }
    // Each sampled gradient is multiplied by the inverse rotation before it enters the Jacobian
    // rows.
    rotateFirstOrderDerivatives(g, M);

    std::vector<float> e(n);
    double sum = 0.0;
    for (std::size_t p = 0; p < n; ++p) {
      e[p] = f[p] - m[p];
      sum += static_cast<double>(e[p]) * e[p];
    }
    // Without foreground points there is nothing to fit: a zero cost ends the run after one
    // zero step instead of 300 undefined ones.
    const double cost = n > 0 ? sum / static_cast<double>(n) : 0.0;
    if (steps.finished(cost, params)) return steps.steps();

    NormalEquations normal(static_cast<int>(J.size()));
    std::vector<float> a(J.size());
    for (std::size_t p = 0; p < n; ++p) {
      const glm::vec3 gradient = pointOf(g, 0, p);
      // a_i = J_i(p) · gradient is point p's row of the linearised residual, and e[p] is its
      // right-hand side.
      for (std::size_t i = 0; i < J.size(); ++i) a[i] = dot3(J[i][p], gradient);
      normal.add(
          a, [](float x, float y) { return static_cast<double>(x) * y; }, e[p]);
    }
    steps.take(normal.solve(), params, cost);
  }
}

int registrationNGF(const MRVolume<float>& fixed, const MRVolume<float>& moving,
                    glm::ivec3 gridDims, double sigma, float eta, Vector<float>& params,
                    zr::ReportStream& log, int interpolation, int derivatives) {
  static_cast<void>(log);
  RIVO_ASSERT(params.size() == 6, kSource, 171);
  const Evaluators evaluate = chooseEvaluators(interpolation);
  const bool gaussian = derivatives == GaussianDerivatives;
  const std::vector<glm::vec3> grid = maskedGrid(fixed, gridDims, kNgfMaskLevel);
  const std::size_t n = grid.size();
  const glm::dvec3 widths(sigma, sigma, sigma);

  // The fixed derivatives are normalised once and sampled once below, at the unmoved points.
  std::vector<MRVolume<float>> Df = getFirstOrderDerivatives(fixed, widths);
  normalizeDerivatives(Df, eta);
  std::vector<MRVolume<float>> Dm = getFirstOrderDerivatives(moving, widths);
  std::vector<MRVolume<float>> Dm2;
  if (gaussian) Dm2 = getSecondOrderDerivatives(moving, widths);
  normalizeDerivatives(Dm, eta, Dm2);
  const std::vector<std::vector<float>> f = evaluate.list(Df, grid);

  GaussNewtonSteps steps;
  for (;;) {
    const glm::mat4 M = getTrfMatrix(params);
    const std::vector<glm::vec3> q = getTransformedGrid3D(grid, M);
    const std::vector<std::vector<glm::vec3>> J = getGridDerivatives(grid, params);
    std::vector<std::vector<float>> m, G;
    if (gaussian) {
      m = evaluate.list(Dm, q);
      rotateFirstOrderDerivatives(m, M);
    } else {
      getDerivativesFromEvalGridAndGrad(getRotatedFirstOrderDerivatives(Dm, M), q,
                                        evaluate.valueAndGradient, m, G);
    }

    std::vector<glm::vec3> w(n);
    // w is zero wherever the fixed and moving fields are parallel or either one is zero.
    for (std::size_t p = 0; p < n; ++p) w[p] = glm::cross(pointOf(f, 0, p), pointOf(m, 0, p));
    const double cost = NGFvalue(w);
    if (steps.finished(cost, params)) return steps.steps();

    // G is sampled and rotated only when the run continues. In the other branch, the interpolator
    // has already filled G with the spatial gradients of the rotated fields.
    if (gaussian) G = getRotatedSecondOrderDerivatives(evaluate.list(Dm2, q), M);
    NormalEquations normal(static_cast<int>(J.size()));
    std::vector<glm::vec3> d(J.size());
    for (std::size_t p = 0; p < n; ++p) {
      const glm::vec3 fp = pointOf(f, 0, p);
      for (std::size_t i = 0; i < J.size(); ++i) {
        glm::vec3 v(0.0f);
        for (int r = 0; r < 3; ++r)
          for (int j = 0; j < 3; ++j) v[r] += G[3 * j + r][p] * J[i][p][j];
        // d_i = f × v is the change of w for parameter i, so the normal equations use w itself as
        // the residual.
        d[i] = glm::cross(fp, v);
      }
      normal.add(
          d, [](glm::vec3 x, glm::vec3 y) { return static_cast<double>(dot3(x, y)); }, w[p]);
    }
    // NGF applies the negated solution, whereas SSD adds the solution as it is.
    steps.take(-normal.solve(), params, cost);
  }
}

template <class T>
MRVolume<T> affineLinear(const MRVolume<T>& vol, const glm::mat4& M) {
  MRVolume<T> result(Volume<T>(vol.dimensions()), vol.fov);
  // Each voxel's point is moved by M, and the voxel takes the trilinear value of vol at that
  // point's index position.
  const std::vector<glm::vec3> moved =
      getTransformedGrid3D(getGrid3D(vol.dimensions(), vol.fov), M);
  for (std::size_t i = 0; i < moved.size(); ++i)
    result[static_cast<std::int64_t>(i)] =
        vol.linear(millimetresToIndex(moved[i], vol.dimensions(), vol.fov));
  return result;
}

template <class T>
MRVolume<T> affineLinear(const MRVolume<T>& vol, const Vector<float>& params) {
  return affineLinear(vol, getTrfMatrix(params));
}

template <class T>
MRVolume<T> affineSpline(const MRVolume<T>& vol, const glm::mat4& M) {
  MRVolume<T> result(Volume<T>(vol.dimensions()), vol.fov);
  const std::vector<glm::vec3> moved =
      getTransformedGrid3D(getGrid3D(vol.dimensions(), vol.fov), M);
  // The B-spline coefficients of the whole volume are computed once, in double, and then evaluated
  // at all the moved points.
  const std::vector<double> coefficients = computeBSplineCoeff3D(vol.data(), vol.dimensions());
  std::vector<float> values(moved.size(), 0.0f);
  evalBSpline3D(coefficients, vol.dimensions(), moved, values, vol.fov);
  for (std::size_t i = 0; i < values.size(); ++i)
    result[static_cast<std::int64_t>(i)] = static_cast<T>(values[i]);
  return result;
}

template <class T>
MRVolume<T> affineSpline(const MRVolume<T>& vol, const Vector<float>& params) {
  return affineSpline(vol, getTrfMatrix(params));
}

// Only the float forms are instantiated.
template MRVolume<float> affineLinear(const MRVolume<float>&, const glm::mat4&);
template MRVolume<float> affineLinear(const MRVolume<float>&, const Vector<float>&);
template MRVolume<float> affineSpline(const MRVolume<float>&, const glm::mat4&);
template MRVolume<float> affineSpline(const MRVolume<float>&, const Vector<float>&);
