#include "synth/fieldmap.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>

#include "json_file.h"
#include "nifti_writer.h"
#include "synth/random.h"
#include "zrfiles/npy.h"

namespace zr::synth {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::uint64_t kLobeStream = 1, kNoiseStream = 2;

// The float closest to a phase in [-pi, pi) that still lies in it: rounding pi's neighbours
// to float can step outside (float(pi) > pi).
float PhaseAsFloat(double phase) {
  static const float kLow = std::nextafter(float(-kPi), 0.0f);
  static const float kHigh = std::nextafter(float(kPi), 0.0f);
  const float f = float(phase);
  return f < kLow ? kLow : (f > kHigh ? kHigh : f);
}

double Wrap(double phase) {
  return phase - 2 * kPi * std::floor((phase + kPi) / (2 * kPi));
}

double Lobe(const int centre[3], double sigma, int x, int y, int z) {
  const double dx = x - centre[0], dy = y - centre[1], dz = z - centre[2];
  return std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * sigma * sigma));
}

void Check(bool ok, const std::string& path, const std::string& error) {
  if (!ok) throw std::runtime_error(path + ": " + error);
}

}  // namespace

SynthFieldmap MakeFieldmap(const FieldmapSettings& s) {
  const int nx = s.dims[0], ny = s.dims[1], nz = s.dims[2];
  if (nx < 8 || ny < 4 || nz < 1 || std::int64_t(nx) * ny * nz > (1 << 26))
    throw std::invalid_argument("the field map needs at least 8 x 4 x 1 and at most 2^26 voxels");
  if (!(s.sigma > 0) || !(s.echoTimeDiffMs > 0) || !(s.noise >= 0))
    throw std::invalid_argument("the lobe width and echo-time difference must be positive");
  SynthFieldmap m;
  m.settings = s;
  // The lobes sit a quarter of the width in from either side, moved by up to a voxel.
  Random lobes(s.seed, kLobeStream);
  auto jitter = [&lobes] { return int(std::floor(lobes.Uniform(-1.0, 2.0))); };
  const int positive[3] = {nx / 4 + jitter(), ny / 2 + jitter(), nz / 2};
  const int negative[3] = {(3 * nx) / 4 + jitter(), ny / 2 + jitter(), nz / 2};
  for (int k = 0; k < 3; ++k) {
    m.positiveLobe[k] = positive[k];
    m.negativeLobe[k] = negative[k];
  }

  const std::size_t n = std::size_t(nx) * ny * nz;
  m.fieldHz.resize(n);
  m.unwrappedPhase.resize(n);
  m.wrappedPhase.resize(n);
  m.magnitude.resize(n);
  m.real.resize(n);
  m.imaginary.resize(n);
  m.mask.resize(n);
  // The object: an ellipsoid of 0.4 of the width and height about the centre, through every
  // slice.
  const double centre[3] = {(nx - 1) / 2.0, (ny - 1) / 2.0, (nz - 1) / 2.0};
  const double radius[3] = {0.4 * nx, 0.4 * ny, nz / 2.0 + 0.5};
  const double twoPiTe = 2 * kPi * s.echoTimeDiffMs * 1e-3;
  Random noise(s.seed, kNoiseStream);
  std::size_t v = 0;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x, ++v) {
        const double field =
            s.peakHz * (Lobe(positive, s.sigma, x, y, z) - Lobe(negative, s.sigma, x, y, z));
        m.fieldHz[v] = field;
        m.unwrappedPhase[v] = twoPiTe * field;
        const double wrapped = Wrap(m.unwrappedPhase[v]);
        m.wrappedPhase[v] = PhaseAsFloat(wrapped);
        double r2 = 0;
        const int at[3] = {x, y, z};
        for (int k = 0; k < 3; ++k) r2 += std::pow((at[k] - centre[k]) / radius[k], 2);
        m.mask[v] = r2 <= 1.0 ? 1 : 0;
        const double level = m.mask[v] ? s.objectIntensity : s.background;
        const double magnitude = std::fabs(level + s.noise * noise.Gaussian());
        m.magnitude[v] = float(magnitude);
        m.real[v] = float(magnitude * std::cos(wrapped));
        m.imaginary[v] = float(magnitude * std::sin(wrapped));
      }
  return m;
}

void WriteFieldmap(const SynthFieldmap& m, const std::string& base) {
  const FieldmapSettings& s = m.settings;
  const std::vector<std::int64_t> shape = {1, s.dims[2], s.dims[1], s.dims[0]};
  const int niftiDims[4] = {s.dims[0], s.dims[1], s.dims[2], 1};
  std::string error;
  auto writeFloat = [&](const std::string& name, const std::vector<float>& values, bool nifti) {
    const std::string npy = base + name + ".npy";
    Check(zrfiles::writeNpy(npy, zrfiles::makeArray(zrfiles::DType::Float32, shape, values), error),
          npy, error);
    if (nifti) WriteNiftiFloat(base + name + ".nii", niftiDims, s.voxelSize, values);
  };
  writeFloat("_phase", m.wrappedPhase, true);
  writeFloat("_magnitude", m.magnitude, true);
  writeFloat("_real", m.real, true);
  writeFloat("_imaginary", m.imaginary, true);
  writeFloat("_truth_phase", std::vector<float>(m.unwrappedPhase.begin(), m.unwrappedPhase.end()),
             false);
  writeFloat("_truth_field", std::vector<float>(m.fieldHz.begin(), m.fieldHz.end()), false);
  const std::string maskPath = base + "_truth_mask.npy";
  Check(
      zrfiles::writeNpy(maskPath, zrfiles::makeArray(zrfiles::DType::UInt8, shape, m.mask), error),
      maskPath, error);

  double fieldMin = 0, fieldMax = 0;
  std::size_t inside = 0;
  for (std::size_t v = 0; v < m.fieldHz.size(); ++v) {
    fieldMin = std::min(fieldMin, m.fieldHz[v]);
    fieldMax = std::max(fieldMax, m.fieldHz[v]);
    inside += m.mask[v];
  }
  nlohmann::json truth = {
      {"dims", {s.dims[0], s.dims[1], s.dims[2]}},
      {"voxel_size_mm", {s.voxelSize[0], s.voxelSize[1], s.voxelSize[2]}},
      {"echo_time_difference_ms", s.echoTimeDiffMs},
      {"peak_hz", s.peakHz},
      {"sigma_voxels", s.sigma},
      {"positive_lobe", {m.positiveLobe[0], m.positiveLobe[1], m.positiveLobe[2]}},
      {"negative_lobe", {m.negativeLobe[0], m.negativeLobe[1], m.negativeLobe[2]}},
      {"field_min_hz", fieldMin},
      {"field_max_hz", fieldMax},
      {"object_intensity", s.objectIntensity},
      {"background", s.background},
      {"noise", s.noise},
      {"object_voxels", inside},
      {"seed", s.seed},
      {"images", {"_phase", "_magnitude", "_real", "_imaginary"}},
      {"truth",
       {{"phase_radians", "_truth_phase.npy"},
        {"field_hz", "_truth_field.npy"},
        {"mask", "_truth_mask.npy"}}}};
  WriteJsonFile(truth, base + "_truth.json", 2);
}

}  // namespace zr::synth
