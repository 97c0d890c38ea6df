/*
 * Synthesises a pair of images of an ellipsoidal textured head, displaced in opposite directions
 * along the phase-encoding axis, writes them with the true field and undistorted head, and scores
 * a recovered field map against that truth. MakeRpePair builds a Scene from the settings and calls
 * distortLine once with sign +1 and once with -1 for every line along that axis, then adds noise.
 * WriteRpe checks the output name, writes the two series, two npy volumes and a JSON truth that
 * lists their base names. ScoreRpeMap reads that JSON, opens the named volumes next to it and
 * returns RMS errors over head voxels.
 */
#include "synth/rpe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>

#include "json_file.h"
#include "synth/random.h"
#include "zrfiles/map.h"
#include "zrfiles/npy.h"
#include "zrfiles/series.h"

namespace zr::synth {

namespace {

// Distinct stream numbers give texture, field and noise independent sequences from one seed, so
// changing the noise level leaves the head and field unchanged.
constexpr uint64_t kTextureStream = 1;
constexpr uint64_t kFieldStream = 2;
constexpr uint64_t kNoiseStream = 3;

constexpr double kTissue = 800.0;    // mean intensity inside the head
constexpr double kEdgeWidth = 1.2;   // voxels over which the head's border falls off
constexpr double kTexture = 0.25;    // relative amplitude of the texture
constexpr double kWavelength = 9.0;  // voxels, of the texture's plane waves

// A plane wave: amplitude * cos(k . p + phase).
struct Wave {
  // Components of the wave vector in radians per voxel, plus the phase; the amplitude is applied
  // in head().
  double kx, ky, kz, phase;
};

// Everything the distortion needs in the generation frame, where the phase-encoding axis is y
// (a, y, z with a the other in-plane axis).
class Scene {
 public:
  // s_ is a reference, so the settings must outlive the Scene. Each wave gets a random direction
  // scaled to magnitude 2π/9, a wavelength of 9 voxels; the 1e-12 keeps the division finite if all
  // three Gaussians are zero.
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
    // The bump centre lies within ±10% of each axis around the middle; e.g. na = 64 gives 31.5 ±
    // 6.4.
    bumpCentre_[0] = 0.5 * (na - 1) + field.Uniform(-0.1, 0.1) * na;
    bumpCentre_[1] = 0.5 * (ny - 1) + field.Uniform(-0.1, 0.1) * ny;
    bumpCentre_[2] = 0.5 * (nz - 1) + field.Uniform(-0.1, 0.1) * nz;
  }

  // The undistorted head at a point.
  double head(double a, double y, double z) const {
    // Radii are 0.38 of each in-plane size and 0.42 of the slice count, so r = 1 on the
    // ellipsoid's surface.
    const double ra = (a - 0.5 * (na_ - 1)) / (0.38 * na_);
    const double ry = (y - 0.5 * (ny_ - 1)) / (0.38 * ny_);
    const double rz = (z - 0.5 * (nz_ - 1)) / (0.42 * nz_);
    const double r = std::sqrt(ra * ra + ry * ry + rz * rz);
    // Signed distance to the border, roughly in voxels of the smallest in-plane axis.
    const double inside = (1.0 - r) * 0.38 * std::min(na_, ny_);
    // Example with na = ny = 64 and r = 0.5: inside = 12.16 voxels and border ≈ 1; at r = 1 the
    // border is exactly 0.5.
    const double border = 0.5 * (1.0 + std::tanh(inside / kEdgeWidth));
    double texture = 0.0;
    for (const auto& w : waves_) texture += std::cos(w.kx * a + w.ky * y + w.kz * z + w.phase);
    // The three cosines sum to within ±3, so the texture varies intensity by at most ±25%, between
    // 600 and 1000 where border = 1.
    return kTissue * border * (1.0 + kTexture / 3.0 * texture);
  }

  // The displacement along y and its derivative along y.
  double field(double a, double y, double z, double* slope) const {
    // Affine: displacement is linear in y with slope alpha and offset beta, both varying smoothly
    // over a and z, so the returned slope is exactly alpha.
    if (s_.field == RpeField::Affine) {
      const double u = a / na_, w = z / std::max(nz_, 1);
      const double alpha =
          s_.stretch * std::cos(2.0 * std::numbers::pi * (0.7 * u + 0.3 * w) + fieldPhases_[0]);
      const double beta =
          s_.shift * std::sin(2.0 * std::numbers::pi * (0.5 * u - 0.4 * w) + fieldPhases_[1]);
      if (slope) *slope = alpha;
      return alpha * (y - 0.5 * ny_) + beta;
    }
    // Bump: a Gaussian of height shift and width bumpWidth around bumpCentre_; slope is its
    // analytic derivative along y.
    const double sigma = s_.bumpWidth;
    const double da = a - bumpCentre_[0], dy = y - bumpCentre_[1], dz = z - bumpCentre_[2];
    const double g = std::exp(-(da * da + dy * dy + dz * dz) / (2.0 * sigma * sigma));
    if (slope) *slope = -s_.shift * g * dy / (sigma * sigma);
    return s_.shift * g;
  }

  // The largest |d| and the bound on |dd/dy| the settings allow.
  double largestShift() const {
    // Affine returns shift + stretch * ny / 2 as given, without absolute values; bump returns
    // |shift|.
    return s_.field == RpeField::Affine ? s_.shift + s_.stretch * 0.5 * ny_ : std::fabs(s_.shift);
  }
  double slopeBound() const {
    // The bump's y-derivative peaks at dy = σ, where it equals |shift| / σ · e^-0.5.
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
  // The fine grid spans [-margin, ny - 1 + margin] in steps of 1/k, so every point landing on a
  // row lies on it. E.g. ny = 64, largest shift 5, k = 4: margin 7, 309 samples from -7 to 70.
  const double margin = scene.largestShift() + 2.0;
  const int k = s.oversampling;
  const int samples = static_cast<int>(std::ceil((ny - 1 + 2.0 * margin) * k)) + 1;
  std::vector<double> position(samples), landing(samples);
  for (int i = 0; i < samples; ++i) {
    position[i] = -margin + static_cast<double>(i) / k;
    landing[i] = position[i] + sign * scene.field(a, position[i], z, nullptr);
  }
  // i only moves forward: with the slope bound below 1, landing strictly increases, so one sweep
  // finds each row's bracket landing[i] <= row < landing[i+1].
  int i = 0;
  for (int row = 0; row < ny; ++row) {
    while (i + 1 < samples && landing[i + 1] <= row) ++i;
    double value = 0.0;
    // Rows that no landing interval brackets keep the value 0.
    if (i + 1 < samples && landing[i] <= row) {
      // Linear interpolation between the two fine samples; e.g. landing 9.8 and 10.05 with row 10
      // give f = 0.8, so y = position[i] + 0.2 when k = 4.
      const double f = (row - landing[i]) / (landing[i + 1] - landing[i]);
      const double y = position[i] + f / k;
      value = scene.head(a, y, z);
      if (s.jacobian) {
        double slope = 0.0;
        scene.field(a, y, z, &slope);
        // Intensity is divided by the local stretch 1 + sign·slope; a slope of 0.2 divides the
        // first image by 1.2 and the second by 0.8.
        value /= 1.0 + sign * slope;
      }
    }
    // Writing at offset + row * stride lets the same routine fill lines along x or along y of the
    // output.
    out[offset + static_cast<std::size_t>(row) * stride] = static_cast<float>(value);
  }
}

}  // namespace

RpePair MakeRpePair(const RpeSettings& s) {
  if (s.nx < 4 || s.ny < 4 || s.nz < 1)
    throw std::invalid_argument("rpe: the volume needs at least 4 x 4 x 1 voxels");
  if (s.oversampling < 1) throw std::invalid_argument("rpe: the oversampling must be at least 1");
  // The negated comparison also rejects a NaN width.
  if (s.field == RpeField::Bump && !(s.bumpWidth > 0.0))
    throw std::invalid_argument("rpe: the bump width must be positive");
  // Generation frame: y is the phase-encoding axis, a the other in-plane axis.
  const int na = s.alongX ? s.ny : s.nx;
  const int ny = s.alongX ? s.nx : s.ny;
  const int nz = s.nz;
  const Scene scene(s, na, ny, nz);
  // A bound below 1 keeps 1 ± slope positive, so landings stay ordered and the Jacobian never
  // divides by zero or flips sign; the negated test also rejects NaN, and a finite shift keeps the
  // sample count finite.
  if (!(scene.slopeBound() < 1.0) || !std::isfinite(scene.largestShift()))
    throw std::invalid_argument(
        "rpe: the field's derivative along the phase-encoding axis must stay below 1");

  RpePair pair;
  pair.nx = s.nx;
  pair.ny = s.ny;
  pair.nz = s.nz;
  // The voxel count is computed in size_t so large volumes do not overflow int.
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
      // Both images fill the same output line, displaced in opposite directions.
      distortLine(scene, s, a, z, ny, +1.0, pair.first, index(a, 0, z), stride);
      distortLine(scene, s, a, z, ny, -1.0, pair.second, index(a, 0, z), stride);
      for (int y = 0; y < ny; ++y) {
        pair.field[index(a, y, z)] = static_cast<float>(scene.field(a, y, z, nullptr));
        pair.undistorted[index(a, y, z)] = static_cast<float>(scene.head(a, y, z));
      }
    }
  }
  // Noise is added only to the two distorted images, never to the field or head; the first image's
  // draws come before the second's, so a seed reproduces both.
  if (s.noise > 0.0) {
    Random noise(s.seed, kNoiseStream);
    for (float& v : pair.first) v += static_cast<float>(s.noise * noise.Gaussian());
    for (float& v : pair.second) v += static_cast<float>(s.noise * noise.Gaussian());
  }
  return pair;
}

}  // namespace zr::synth

namespace zr::synth {

namespace {

// The last dot must follow the last slash and the extension must be exactly ".fmr" or ".dmr"; e.g.
// "out/run.v2.fmr" gives stem "out/run.v2", while "a.d/run" throws.
std::string Stem(const std::string& out, std::string* extension) {
  const std::size_t dot = out.rfind('.');
  const std::size_t slash = out.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    throw std::runtime_error("rpe: the output must end in .fmr or .dmr: " + out);
  *extension = out.substr(dot);
  if (*extension != ".fmr" && *extension != ".dmr")
    throw std::runtime_error("rpe: the output must end in .fmr or .dmr: " + out);
  return out.substr(0, dot);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Volume v holds the image times 1 + 0.02v (volume 3 gets 1.06). FMR stores floats; DMR rounds to
// int16 and clamps values beyond -32768..32767.
void WriteDataset(const std::string& path, const std::vector<float>& image, const RpePair& p,
                  bool fmr, int volumes) {
  zrfiles::SliceSeries series;
  series.kind = fmr ? zrfiles::SeriesKind::Fmr : zrfiles::SeriesKind::Dmr;
  series.volumes = volumes;
  series.slices = p.nz;
  series.dimX = p.nx;
  series.dimY = p.ny;
  series.floatData = fmr;
  for (int v = 0; v < volumes; ++v) {
    const float gain = 1.0f + 0.02f * static_cast<float>(v);
    if (fmr) {
      std::vector<float> values(image.size());
      for (std::size_t i = 0; i < image.size(); ++i) values[i] = image[i] * gain;
      series.floats.push_back(std::move(values));
    } else {
      std::vector<std::int16_t> words(image.size());
      for (std::size_t i = 0; i < image.size(); ++i)
        words[i] =
            static_cast<std::int16_t>(std::clamp(std::lround(image[i] * gain), -32768L, 32767L));
      series.words.push_back(std::move(words));
    }
  }
  std::string prefix = BaseName(path);
  // The prefix is the base name without its last extension.
  prefix = prefix.substr(0, prefix.rfind('.'));
  zrfiles::describeSeries(series, prefix);
  series.header.set("InplaneResolutionX", "2");
  series.header.set("InplaneResolutionY", "2");
  series.header.set("SliceThickness", "1.5");
  series.header.set("SliceGap", "0.5");
  // DMR gets one gradient entry per volume: all zeros for volume 0, and 1, 0, 0, 1000 for every
  // later one.
  if (!fmr)
    for (int v = 0; v < volumes; ++v)
      series.header.gradients.push_back(
          {v == 0 ? 0.0f : 1.0f, 0.0f, 0.0f, v == 0 ? 0.0f : 1000.0f});
  std::string error;
  Written(zrfiles::writeSeries(path, series, error), error);
}

void WriteVolumeNpy(const std::string& path, const std::vector<float>& values, const RpePair& p) {
  std::string error;
  // The shape (nz, ny, nx) matches the x-fastest layout of the vectors.
  Written(zrfiles::writeNpy(
              path, zrfiles::makeArray(zrfiles::DType::Float32, {p.nz, p.ny, p.nx}, values), error),
          error);
}

// Accepts only float32 arrays of exactly (nz, ny, nx) before copying their bytes.
std::vector<float> ReadVolumeNpy(const std::string& path, int nx, int ny, int nz) {
  zrfiles::Array array;
  std::string error;
  if (!zrfiles::readNpy(path, array, error)) throw std::runtime_error(path + ": " + error);
  if (array.dtype != zrfiles::DType::Float32 ||
      array.shape != std::vector<std::int64_t>{nz, ny, nx})
    throw std::runtime_error(path + ": not a (z, y, x) <f4 array of the truth's size");
  std::vector<float> values(array.count());
  std::memcpy(values.data(), array.bytes.data(), values.size() * sizeof(float));
  return values;
}

}  // namespace

RpeFiles WriteRpe(const RpeSettings& s, const std::string& out, int volumes) {
  // Invalid volume counts, names and settings all throw before any file is written.
  if (volumes < 1) throw std::runtime_error("rpe: at least one volume");
  std::string extension;
  const std::string stem = Stem(out, &extension);
  const bool fmr = extension == ".fmr";
  const RpePair pair = MakeRpePair(s);
  // The truth stores only base names, so the five files must stay in one folder for ScoreRpeMap to
  // find them.
  RpeFiles files{stem + "_ap" + extension, stem + "_pa" + extension, stem + "_field.npy",
                 stem + "_head.npy", stem + "_truth.json"};
  WriteDataset(files.first, pair.first, pair, fmr, volumes);
  WriteDataset(files.second, pair.second, pair, fmr, volumes);
  WriteVolumeNpy(files.field, pair.field, pair);
  WriteVolumeNpy(files.head, pair.undistorted, pair);
  const nlohmann::json truth = {{"kind", "rpe"},
                                {"first", BaseName(files.first)},
                                {"second", BaseName(files.second)},
                                {"field", BaseName(files.field)},
                                {"head", BaseName(files.head)},
                                {"dims", {s.nx, s.ny, s.nz}},
                                {"field_type", s.field == RpeField::Affine ? "affine" : "bump"},
                                {"shift", s.shift},
                                {"stretch", s.stretch},
                                {"bump_width", s.bumpWidth},
                                {"jacobian", s.jacobian},
                                {"along_x", s.alongX},
                                {"volumes", volumes},
                                {"seed", s.seed}};
  WriteJsonFile(truth, files.truth, 2);
  return files;
}

RpeMapScore ScoreRpeMap(const std::string& truthPath, const std::string& mapPath, bool negated) {
  std::ifstream in(truthPath);
  nlohmann::json truth;
  try {
    in >> truth;
  } catch (const std::exception&) {
    throw std::runtime_error("cannot read " + truthPath);
  }
  // A stream that failed for any reason other than reaching end of file counts as unreadable.
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + truthPath);
  const auto dims = truth.at("dims").get<std::vector<int>>();
  if (dims.size() != 3) throw std::runtime_error(truthPath + ": dims must hold three values");
  const int nx = dims[0], ny = dims[1], nz = dims[2];
  const bool alongX = truth.at("along_x").get<bool>();
  // The folder keeps its trailing slash; with no slash, npos + 1 wraps to 0 and names resolve
  // against the working directory.
  const std::string folder = truthPath.substr(0, truthPath.find_last_of('/') + 1);
  const std::vector<float> field =
      ReadVolumeNpy(folder + truth.at("field").get<std::string>(), nx, ny, nz);
  const std::vector<float> head =
      ReadVolumeNpy(folder + truth.at("head").get<std::string>(), nx, ny, nz);
  std::vector<zrfiles::MapRecord> maps;
  std::string error;
  if (!zrfiles::readMaps(mapPath, maps, error)) throw std::runtime_error(mapPath + ": " + error);
  // Only the first map in the file is scored, and it must match the truth's dimensions.
  if (maps.empty() || maps[0].dimX != nx || maps[0].dimY != ny || maps[0].slices != nz)
    throw std::runtime_error(mapPath + ": its first map is not of the truth's size");
  const std::vector<float>& map = maps[0].values;
  const int n = alongX ? nx : ny;
  long double error2 = 0, none2 = 0;
  long count = 0;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const std::size_t i = (std::size_t(z) * ny + y) * nx + x;
        const int q = alongX ? x : y;
        // Skips three voxels at each end of the phase-encoding axis and voxels whose undistorted
        // head is not above 400 (NaN included); e.g. n = 64 scores q from 3 to 60.
        if (q < 3 || q >= n - 3 || !(head[i] > 400.0f)) continue;
        // negated compares against the field with its sign flipped.
        const long double expected = negated ? -field[i] : field[i];
        error2 += (map[i] - expected) * (map[i] - expected);
        // none2 accumulates the error an all-zero map would have, giving a baseline for the first
        // result.
        none2 += expected * expected;
        ++count;
      }
  if (count == 0) throw std::runtime_error(truthPath + ": no voxel inside the head");
  // Returns the map's RMS error, the zero-map RMS, and the number of voxels scored.
  return {static_cast<double>(std::sqrt(error2 / count)),
          static_cast<double>(std::sqrt(none2 / count)), count};
}

}  // namespace zr::synth
