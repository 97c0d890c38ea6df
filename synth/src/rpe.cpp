#include "synth/rpe.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "synth/random.h"

namespace zr::synth {

namespace {

constexpr uint64_t kTextureStream = 1;
constexpr uint64_t kFieldStream = 2;
constexpr uint64_t kNoiseStream = 3;

constexpr double kTissue = 800.0;    // mean intensity inside the head
constexpr double kEdgeWidth = 1.2;   // voxels over which the head's border falls off
constexpr double kTexture = 0.25;    // relative amplitude of the texture
constexpr double kWavelength = 9.0;  // voxels, of the texture's plane waves

// A plane wave: amplitude * cos(k . p + phase).
struct Wave {
  double kx, ky, kz, phase;
};

// Everything the distortion needs in the generation frame, where the phase-encoding axis is y
// (a, y, z with a the other in-plane axis).
class Scene {
 public:
  Scene(const RpeSettings& s, int na, int ny, int nz) : s_(s), na_(na), ny_(ny), nz_(nz) {
    Random texture(s.seed, kTextureStream);
    for (auto& wave : waves_) {
      // Random directions, fixed wavelength, random phase.
      double dx = texture.Gaussian(), dy = texture.Gaussian(), dz = texture.Gaussian();
      const double norm = std::sqrt(dx * dx + dy * dy + dz * dz) + 1e-12;
      const double k = 2.0 * std::numbers::pi / kWavelength;
      wave = {k * dx / norm, k * dy / norm, k * dz / norm,
              texture.Uniform(0.0, 2.0 * std::numbers::pi)};
    }
    Random field(s.seed, kFieldStream);
    for (double& phase : fieldPhases_) phase = field.Uniform(0.0, 2.0 * std::numbers::pi);
    bumpCentre_[0] = 0.5 * (na - 1) + field.Uniform(-0.1, 0.1) * na;
    bumpCentre_[1] = 0.5 * (ny - 1) + field.Uniform(-0.1, 0.1) * ny;
    bumpCentre_[2] = 0.5 * (nz - 1) + field.Uniform(-0.1, 0.1) * nz;
  }

  // The undistorted head at a point.
  double head(double a, double y, double z) const {
    const double ra = (a - 0.5 * (na_ - 1)) / (0.38 * na_);
    const double ry = (y - 0.5 * (ny_ - 1)) / (0.38 * ny_);
    const double rz = (z - 0.5 * (nz_ - 1)) / (0.42 * nz_);
    const double r = std::sqrt(ra * ra + ry * ry + rz * rz);
    // Signed distance to the border, roughly in voxels of the smallest in-plane axis.
    const double inside = (1.0 - r) * 0.38 * std::min(na_, ny_);
    const double border = 0.5 * (1.0 + std::tanh(inside / kEdgeWidth));
    double texture = 0.0;
    for (const auto& w : waves_) texture += std::cos(w.kx * a + w.ky * y + w.kz * z + w.phase);
    return kTissue * border * (1.0 + kTexture / 3.0 * texture);
  }

  // The displacement along y and its derivative along y.
  double field(double a, double y, double z, double* slope) const {
    if (s_.field == RpeField::Affine) {
      const double u = a / na_, w = z / std::max(nz_, 1);
      const double alpha =
          s_.stretch * std::cos(2.0 * std::numbers::pi * (0.7 * u + 0.3 * w) + fieldPhases_[0]);
      const double beta =
          s_.shift * std::sin(2.0 * std::numbers::pi * (0.5 * u - 0.4 * w) + fieldPhases_[1]);
      if (slope) *slope = alpha;
      return alpha * (y - 0.5 * ny_) + beta;
    }
    const double sigma = s_.bumpWidth;
    const double da = a - bumpCentre_[0], dy = y - bumpCentre_[1], dz = z - bumpCentre_[2];
    const double g = std::exp(-(da * da + dy * dy + dz * dz) / (2.0 * sigma * sigma));
    if (slope) *slope = -s_.shift * g * dy / (sigma * sigma);
    return s_.shift * g;
  }

  // The largest |d| and the bound on |dd/dy| the settings allow.
  double largestShift() const {
    return s_.field == RpeField::Affine ? s_.shift + s_.stretch * 0.5 * ny_ : std::fabs(s_.shift);
  }
  double slopeBound() const {
    return s_.field == RpeField::Affine ? std::fabs(s_.stretch)
                                        : std::fabs(s_.shift) / s_.bumpWidth * std::exp(-0.5);
  }

 private:
  const RpeSettings& s_;
  int na_, ny_, nz_;
  Wave waves_[3];
  double fieldPhases_[2];
  double bumpCentre_[3];
};

// One line of a distorted image: the head moved along y by sign * d on a fine grid. Each output
// row Y takes the head at the point y* that lands on it (y* + sign d(y*) = Y, found between two
// fine samples), scaled by the local compression with the Jacobian on.
void distortLine(const Scene& scene, const RpeSettings& s, int a, int z, int ny, double sign,
                 std::vector<float>& out, std::size_t offset, std::size_t stride) {
  const double margin = scene.largestShift() + 2.0;
  const int k = s.oversampling;
  const int samples = static_cast<int>(std::ceil((ny - 1 + 2.0 * margin) * k)) + 1;
  std::vector<double> position(samples), landing(samples);
  for (int i = 0; i < samples; ++i) {
    position[i] = -margin + static_cast<double>(i) / k;
    landing[i] = position[i] + sign * scene.field(a, position[i], z, nullptr);
  }
  int i = 0;
  for (int row = 0; row < ny; ++row) {
    while (i + 1 < samples && landing[i + 1] <= row) ++i;
    double value = 0.0;
    if (i + 1 < samples && landing[i] <= row) {
      const double f = (row - landing[i]) / (landing[i + 1] - landing[i]);
      const double y = position[i] + f / k;
      value = scene.head(a, y, z);
      if (s.jacobian) {
        double slope = 0.0;
        scene.field(a, y, z, &slope);
        value /= 1.0 + sign * slope;
      }
    }
    out[offset + static_cast<std::size_t>(row) * stride] = static_cast<float>(value);
  }
}

}  // namespace

RpePair MakeRpePair(const RpeSettings& s) {
  if (s.nx < 4 || s.ny < 4 || s.nz < 1)
    throw std::invalid_argument("rpe: the volume needs at least 4 x 4 x 1 voxels");
  if (s.oversampling < 1) throw std::invalid_argument("rpe: the oversampling must be at least 1");
  if (s.field == RpeField::Bump && !(s.bumpWidth > 0.0))
    throw std::invalid_argument("rpe: the bump width must be positive");
  // Generation frame: y is the phase-encoding axis, a the other in-plane axis.
  const int na = s.alongX ? s.ny : s.nx;
  const int ny = s.alongX ? s.nx : s.ny;
  const int nz = s.nz;
  const Scene scene(s, na, ny, nz);
  if (!(scene.slopeBound() < 1.0) || !std::isfinite(scene.largestShift()))
    throw std::invalid_argument(
        "rpe: the field's derivative along the phase-encoding axis must stay below 1");

  RpePair pair;
  pair.nx = s.nx;
  pair.ny = s.ny;
  pair.nz = s.nz;
  const std::size_t count = std::size_t(s.nx) * std::size_t(s.ny) * std::size_t(s.nz);
  pair.first.assign(count, 0.0f);
  pair.second.assign(count, 0.0f);
  pair.field.assign(count, 0.0f);
  pair.undistorted.assign(count, 0.0f);
  // Index of the generation-frame voxel (a, y, z) in the output, and the step along y.
  const auto index = [&](int a, int y, int z) {
    const int x = s.alongX ? y : a, yy = s.alongX ? a : y;
    return (std::size_t(z) * std::size_t(s.ny) + std::size_t(yy)) * std::size_t(s.nx) +
           std::size_t(x);
  };
  const std::size_t stride = s.alongX ? 1 : std::size_t(s.nx);
  for (int z = 0; z < nz; ++z) {
    for (int a = 0; a < na; ++a) {
      distortLine(scene, s, a, z, ny, +1.0, pair.first, index(a, 0, z), stride);
      distortLine(scene, s, a, z, ny, -1.0, pair.second, index(a, 0, z), stride);
      for (int y = 0; y < ny; ++y) {
        pair.field[index(a, y, z)] = static_cast<float>(scene.field(a, y, z, nullptr));
        pair.undistorted[index(a, y, z)] = static_cast<float>(scene.head(a, y, z));
      }
    }
  }
  if (s.noise > 0.0) {
    Random noise(s.seed, kNoiseStream);
    for (float& v : pair.first) v += static_cast<float>(s.noise * noise.Gaussian());
    for (float& v : pair.second) v += static_cast<float>(s.noise * noise.Gaussian());
  }
  return pair;
}

}  // namespace zr::synth
