/*
 * Builds a synthetic two-echo field map and an EPI distorted by that same field, then writes each
 * as .npy arrays, NIfTI images and a truth JSON. MakeFieldmap places two Gaussian lobes of
 * opposite sign, turns the field in Hz into phase over the echo-time difference, wraps it, and
 * pairs it with a noisy ellipsoid magnitude and its real and imaginary parts. MakeDistortedEpi
 * reads that map's settings, lobe centres and fieldHz, so it needs a map from MakeFieldmap. It
 * moves a soft-edged object along the phase-encoding axis by field / bandwidth pixels. Voxels are
 * stored with x fastest, then y, then z.
 */
#include "synth/fieldmap.h"

#include <algorithm>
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
  // nextafter toward zero gives the largest float strictly inside the range. float(pi) lies just
  // above pi, so phases that round to it are clamped to kHigh, and -pi itself becomes kLow.
  static const float kLow = std::nextafter(float(-kPi), 0.0f);
  static const float kHigh = std::nextafter(float(kPi), 0.0f);
  const float f = float(phase);
  return f < kLow ? kLow : (f > kHigh ? kHigh : f);
}

double Wrap(double phase) {
  // Maps any phase into [-pi, pi). Example: 4 rad gives floor((4 + pi) / 2pi) = 1, so the result
  // is 4 - 2pi, about -2.283.
  return phase - 2 * kPi * std::floor((phase + kPi) / (2 * kPi));
}

double Lobe(const int centre[3], double sigma, double x, double y, double z) {
  const double dx = x - centre[0], dy = y - centre[1], dz = z - centre[2];
  // An unnormalised Gaussian with height 1 at the centre and sigma in voxels.
  return std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * sigma * sigma));
}

// The field between voxels too: the same two lobes at any position.
double FieldAt(const SynthFieldmap& m, double x, double y, double z) {
  const FieldmapSettings& s = m.settings;
  // Uses the lobe centres stored in m and the same formula as the MakeFieldmap loop, so at whole
  // voxels it equals fieldHz.
  return s.peakHz *
         (Lobe(m.positiveLobe, s.sigma, x, y, z) - Lobe(m.negativeLobe, s.sigma, x, y, z));
}

// The EPI's object at any position: the magnitude's ellipsoid with a soft edge about two
// voxels wide along every axis (the distance to the surface in voxels, to first order) and a
// gentle texture, so that linear interpolation of its samples stays close to it.
double ObjectAt(const FieldmapSettings& s, double x, double y, double z) {
  const int n[3] = {s.dims[0], s.dims[1], s.dims[2]};
  const double at[3] = {x, y, z};
  double r2 = 0, gradient2 = 0;
  for (int k = 0; k < 3; ++k) {
    const double centre = (n[k] - 1) / 2.0;
    const double radius = k < 2 ? 0.4 * n[k] : n[k] / 2.0 + 0.5;
    r2 += std::pow((at[k] - centre) / radius, 2);
    gradient2 += std::pow((at[k] - centre) / (radius * radius), 2);
  }
  const double r = std::sqrt(r2), gradient = std::sqrt(gradient2);
  // r is the normalised ellipsoid radius, and (r - 1) * r / gradient is the first-order distance
  // to the surface in voxels. The logistic over that distance equals 0.5 on the surface. Within
  // 1e-12 of the centre the gradient vanishes, and the point counts as fully inside.
  const double inside =
      gradient < 1e-12 ? 1.0 : 1.0 / (1.0 + std::exp((r - 1.0) * r / gradient / 0.5));
  // A +/-25% cosine with a period of 12 voxels along x + 0.5 y.
  const double texture = 1.0 + 0.25 * std::cos(2 * kPi * (x + 0.5 * y) / 12.0);
  return s.objectIntensity * inside * texture;
}

}  // namespace

SynthFieldmap MakeFieldmap(const FieldmapSettings& s) {
  const int nx = s.dims[0], ny = s.dims[1], nz = s.dims[2];
  // The voxel count is multiplied in 64 bits so it cannot overflow int before being compared with
  // 2^26.
  if (nx < 8 || ny < 4 || nz < 1 || std::int64_t(nx) * ny * nz > (1 << 26))
    throw std::invalid_argument("the field map needs at least 8 x 4 x 1 and at most 2^26 voxels");
  // The negated comparisons also reject NaN.
  if (!(s.sigma > 0) || !(s.echoTimeDiffMs > 0) || !(s.noise >= 0))
    throw std::invalid_argument("the lobe width and echo-time difference must be positive");
  SynthFieldmap m;
  m.settings = s;
  // The lobes sit a quarter of the width in from either side, moved by up to a voxel.
  Random lobes(s.seed, kLobeStream);
  auto jitter = [&lobes] { return int(std::floor(lobes.Uniform(-1.0, 2.0))); };
  // Example: nx = 64 puts the positive lobe near x = 16 and the negative one near x = 48. Both
  // stay on the middle slice. The calls draw in a fixed order, so one seed always gives the same
  // centres.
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
  // Phase equals 2pi times the echo-time difference in seconds times the field. Example: a
  // difference of 2.46 ms and 100 Hz give about 1.546 rad.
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
        // The hard-edged form of ObjectAt's ellipsoid, using the same centre and radii. The z
        // radius of nz/2 + 0.5 makes every slice fall inside.
        m.mask[v] = r2 <= 1.0 ? 1 : 0;
        const double level = m.mask[v] ? s.objectIntensity : s.background;
        // fabs keeps the magnitude non-negative when noise pushes it below zero. The real and
        // imaginary parts use this noisy magnitude with the unclamped wrapped phase.
        const double magnitude = std::fabs(level + s.noise * noise.Gaussian());
        m.magnitude[v] = float(magnitude);
        m.real[v] = float(magnitude * std::cos(wrapped));
        m.imaginary[v] = float(magnitude * std::sin(wrapped));
      }
  return m;
}

void WriteFieldmap(const SynthFieldmap& m, const std::string& base) {
  const FieldmapSettings& s = m.settings;
  // The .npy shape lists z, y, x with x varying fastest, matching the voxel index v. NIfTI takes
  // the dimensions in x, y, z order.
  const std::vector<std::int64_t> shape = {1, s.dims[2], s.dims[1], s.dims[0]};
  const int niftiDims[4] = {s.dims[0], s.dims[1], s.dims[2], 1};
  std::string error;
  auto writeFloat = [&](const std::string& name, const std::vector<float>& values, bool nifti) {
    const std::string npy = base + name + ".npy";
    Written(
        zrfiles::writeNpy(npy, zrfiles::makeArray(zrfiles::DType::Float32, shape, values), error),
        error);
    if (nifti) WriteNiftiFloat(base + name + ".nii", niftiDims, s.voxelSize, values);
  };
  writeFloat("_phase", m.wrappedPhase, true);
  writeFloat("_magnitude", m.magnitude, true);
  writeFloat("_real", m.real, true);
  writeFloat("_imaginary", m.imaginary, true);
  // The double-precision truth phase and field are narrowed to float and are written only as .npy.
  writeFloat("_truth_phase", std::vector<float>(m.unwrappedPhase.begin(), m.unwrappedPhase.end()),
             false);
  writeFloat("_truth_field", std::vector<float>(m.fieldHz.begin(), m.fieldHz.end()), false);
  const std::string maskPath = base + "_truth_mask.npy";
  Written(
      zrfiles::writeNpy(maskPath, zrfiles::makeArray(zrfiles::DType::UInt8, shape, m.mask), error),
      error);

  // Starting both extremes at 0 means the recorded range always includes 0.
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

// pedir selects the axis through (pedir - 1) / 2, so 1 and 2 give x, 3 and 4 give y, and 5 and 6
// give z. Odd values shift along +axis and even values along -axis. Example: 50 Hz at a bandwidth
// of 25 Hz per pixel is a shift of 2 pixels.
SynthEpi MakeDistortedEpi(const SynthFieldmap& m, const EpiSettings& settings) {
  if (settings.pedir < 1 || settings.pedir > 6)
    throw std::invalid_argument("the phase-encoding direction must be 1 to 6");
  if (settings.volumes < 1 || settings.volumes > 1000 || settings.oversampling < 1 ||
      settings.oversampling > 1024)
    throw std::invalid_argument("the EPI needs 1 to 1000 volumes and an oversampling of 1 to 1024");
  if (!(settings.bandwidthHz > 0)) throw std::invalid_argument("the bandwidth must be positive");
  const FieldmapSettings& s = m.settings;
  const int n[3] = {s.dims[0], s.dims[1], s.dims[2]};
  const int axis = (settings.pedir - 1) / 2;
  const double sign = settings.pedir % 2 == 1 ? 1.0 : -1.0;
  const std::size_t voxels = std::size_t(n[0]) * n[1] * n[2];

  SynthEpi epi;
  epi.settings = settings;
  epi.shiftPixels.resize(voxels);
  for (std::size_t v = 0; v < voxels; ++v) {
    epi.shiftPixels[v] = m.fieldHz[v] / settings.bandwidthHz;
    epi.maxShiftPixels = std::max(epi.maxShiftPixels, std::fabs(epi.shiftPixels[v]));
  }

  // One line along the axis at a time: the forward positions f(u) = u + sign * s(u) on the
  // fine grid, inverted by linear interpolation at every whole position.
  const int length = n[axis];
  // No field exceeds peakHz in magnitude, since each lobe lies in [0, 1]. Sampling from -margin to
  // length - 1 + margin therefore covers every position a whole output pixel can map back to.
  // Example: peak 60 Hz at 25 Hz per pixel gives margin 5. With length 64 and oversampling 10
  // there are 731 samples, from -5 to 68 in steps of 0.1.
  const int margin = int(std::ceil(s.peakHz / settings.bandwidthHz)) + 2;
  const int fine = settings.oversampling;
  const int samples = (length - 1 + 2 * margin) * fine + 1;
  std::vector<double> position(samples), forward(samples);
  std::vector<double> distortedLine(length);
  std::vector<float> distorted(voxels), undistorted(voxels);
  const int across[2] = {axis == 0 ? 1 : 0, axis == 2 ? 1 : 2};
  for (int a = 0; a < n[across[0]]; ++a)
    for (int b = 0; b < n[across[1]]; ++b) {
      double at[3];
      at[across[0]] = a;
      at[across[1]] = b;
      for (int j = 0; j < samples; ++j) {
        position[j] = -margin + double(j) / fine;
        at[axis] = position[j];
        forward[j] = position[j] + sign * FieldAt(m, at[0], at[1], at[2]) / settings.bandwidthHz;
        // The inverse is well defined only while forward rises strictly. A fold would send two
        // positions to the same pixel.
        if (j > 0 && !(forward[j] > forward[j - 1]))
          throw std::invalid_argument(
              "the shifts fold the image along the phase-encoding direction: lower the peak or "
              "raise the bandwidth");
      }
      int j = 0;
      for (int k = 0; k < length; ++k) {
        while (j + 2 < samples && forward[j + 1] <= k) ++j;
        const double u =
            position[j] + (k - forward[j]) / (forward[j + 1] - forward[j]) / double(fine);
        at[axis] = u;
        // Each distorted pixel samples the object at the position u that the field moves onto it.
        // The value is not scaled for the local stretch of the grid.
        distortedLine[k] = ObjectAt(s, at[0], at[1], at[2]);
      }
      for (int k = 0; k < length; ++k) {
        int index[3];
        index[across[0]] = a;
        index[across[1]] = b;
        index[axis] = k;
        // The same x-fastest index as the field map.
        const std::size_t v = (std::size_t(index[2]) * n[1] + index[1]) * n[0] + index[0];
        distorted[v] = float(distortedLine[k]);
        undistorted[v] = float(ObjectAt(s, index[0], index[1], index[2]));
      }
    }
  for (int t = 0; t < settings.volumes; ++t) {
    // A 2% rise per volume. Example: volume 10 is 1.2 times as bright. The distorted and
    // undistorted series share the same factor.
    const double brightness = 1.0 + 0.02 * t;
    for (std::size_t v = 0; v < voxels; ++v) {
      epi.distorted.push_back(float(distorted[v] * brightness));
      epi.undistorted.push_back(float(undistorted[v] * brightness));
    }
  }
  return epi;
}

// The series arrays have shape volumes by z by y by x, and the shift map is a single volume. The
// shift map is written both as an input image and as truth. NIfTI files are made only for _epi and
// _pixshift.
void WriteDistortedEpi(const SynthFieldmap& m, const SynthEpi& epi, const std::string& base) {
  const FieldmapSettings& s = m.settings;
  const int volumes = epi.settings.volumes;
  const std::vector<std::int64_t> series = {volumes, s.dims[2], s.dims[1], s.dims[0]};
  const std::vector<std::int64_t> single = {1, s.dims[2], s.dims[1], s.dims[0]};
  std::string error;
  auto writeNpy = [&](const std::string& name, const std::vector<std::int64_t>& shape,
                      const std::vector<float>& values) {
    const std::string path = base + name + ".npy";
    Written(
        zrfiles::writeNpy(path, zrfiles::makeArray(zrfiles::DType::Float32, shape, values), error),
        error);
  };
  const std::vector<float> shifts(epi.shiftPixels.begin(), epi.shiftPixels.end());
  const int seriesDims[4] = {s.dims[0], s.dims[1], s.dims[2], volumes};
  const int volumeDims[4] = {s.dims[0], s.dims[1], s.dims[2], 1};
  writeNpy("_epi", series, epi.distorted);
  WriteNiftiFloat(base + "_epi.nii", seriesDims, s.voxelSize, epi.distorted);
  writeNpy("_pixshift", single, shifts);
  WriteNiftiFloat(base + "_pixshift.nii", volumeDims, s.voxelSize, shifts);
  writeNpy("_truth_epi", series, epi.undistorted);
  writeNpy("_truth_shift", single, shifts);
  nlohmann::json truth = {
      {"dims", {s.dims[0], s.dims[1], s.dims[2]}},
      {"volumes", volumes},
      {"phase_encoding_direction", epi.settings.pedir},
      {"bandwidth_hz_per_pixel", epi.settings.bandwidthHz},
      {"max_shift_pixels", epi.maxShiftPixels},
      {"oversampling", epi.settings.oversampling},
      {"images", {"_epi", "_pixshift"}},
      {"truth", {{"undistorted_epi", "_truth_epi.npy"}, {"shift_pixels", "_truth_shift.npy"}}}};
  WriteJsonFile(truth, base + "_epi_truth.json", 2);
}

}  // namespace zr::synth
