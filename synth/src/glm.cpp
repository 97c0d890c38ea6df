/*
 * Generates a synthetic block-design fMRI data set, writes it as an FMR or VTC series, and writes
 * beside it the GLM a host would fit and a JSON truth; it also scores a labelled map against that
 * truth. MakeGlm builds the design with GlmDesign, places one positive and one negative active
 * block, and fills voxel-major samples from a baseline, a trend, the block effect and AR noise.
 * WriteGlm takes that SynthGlm and writes the series, the .glm container built by GlmContainer,
 * and base_truth.json. ScoreGlmMap later reads only the truth JSON and a map, and counts labelled
 * voxels inside and outside the blocks.
 */
#include "synth/glm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json_file.h"
#include "synth/random.h"
#include "synth/vtc.h"
#include "zrfiles/container.h"
#include "zrfiles/npy.h"
#include "zrfiles/series.h"

namespace zr::synth {
namespace {

// The design's columns, in order, are box-car, linear trend and constant.
constexpr int kPredictors = 3;
// These AR noise samples are generated and dropped before the first volume, so the series does not
// start from the process's zero state.
constexpr int kBurnIn = 50;

// Strips a required extension: "run.fmr" with ".fmr" gives "run". A path that is the extension
// alone, or ends in anything else, is rejected.
std::string BaseOf(const std::string& out, const std::string& extension) {
  if (out.size() <= extension.size() ||
      out.compare(out.size() - extension.size(), extension.size(), extension) != 0)
    throw std::runtime_error("the output must end in " + extension + ": " + out);
  return out.substr(0, out.size() - extension.size());
}

// (XᵀX)⁻¹ of the 3-column design by Gauss-Jordan elimination with partial pivoting.
std::vector<double> InverseCrossProduct(const std::vector<double>& X, int rows) {
  constexpr int P = kPredictors;
  double a[P][2 * P] = {};
  for (int i = 0; i < P; ++i) {
    for (int j = 0; j < P; ++j)
      for (int t = 0; t < rows; ++t) a[i][j] += X[t * P + i] * X[t * P + j];
    a[i][P + i] = 1;
  }
  // Each column pivots on its largest remaining magnitude.
  for (int col = 0; col < P; ++col) {
    int pivot = col;
    for (int r = col + 1; r < P; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // An exact zero pivot means a column is dependent on the others. For example, when volumes ≤
    // block the box-car is all 0, so the first column has no pivot.
    if (a[pivot][col] == 0) throw std::runtime_error("the design is singular");
    std::swap(a[col], a[pivot]);
    const double scale = a[col][col];
    // Normalises the pivot row, then clears this column from every other row, including the rows
    // above it.
    for (double& value : a[col]) value /= scale;
    for (int r = 0; r < P; ++r) {
      if (r == col) continue;
      const double factor = a[r][col];
      for (int k = 0; k < 2 * P; ++k) a[r][k] -= factor * a[col][k];
    }
  }
  std::vector<double> inverse(P * P);
  for (int i = 0; i < P; ++i)
    for (int j = 0; j < P; ++j) inverse[i * P + j] = a[i][P + j];
  return inverse;
}

void Check(bool ok, const std::string& path, const std::string& error) {
  if (!ok) throw std::runtime_error(path + ": " + error);
}

// The host's GLM of the stored data: OLS betas (on percent-signal-change data when asked),
// the lag-k autocorrelations of the residuals, X, (XᵀX)⁻¹ and the contrasts.
zrfiles::Container GlmContainer(const SynthGlm& glm, const std::string& fileName,
                                const std::vector<int>& box) {
  const GlmSettings& s = glm.settings;
  constexpr int P = kPredictors;
  const int nt = s.volumes, p = s.order;
  const std::int64_t nvox = std::int64_t(s.dims[0]) * s.dims[1] * s.dims[2];
  std::vector<double> X(glm.X.size());
  // Rounds X through float, the precision the container stores it in, so the betas and the stored
  // inverse match the stored X.
  std::transform(glm.X.begin(), glm.X.end(), X.begin(), [](double x) { return double(float(x)); });
  const std::vector<double> M = InverseCrossProduct(X, nt);

  // Maps 0, 1 and P + 2 … 2P + 2 are not read by the plug-in and stay 0.
  const int maps = 2 * P + 3 + p;
  // Maps are stored one after another, each nvox long, with voxel index x + nx·(y + ny·z), the
  // same order as glm.values.
  std::vector<float> stack(std::size_t(maps) * nvox, 0.0f);
  std::vector<double> y(nt), u(nt);
  for (std::int64_t v = 0; v < nvox; ++v) {
    // Each voxel's nt samples are contiguous in glm.values.
    const float* series = glm.values.data() + v * nt;
    double mean = 0;
    for (int t = 0; t < nt; ++t) mean += series[t];
    mean /= nt;
    // Percent signal change scales by 100/mean: a voxel with mean 500 and sample 510 gives 102. A
    // voxel with zero mean is left unscaled.
    for (int t = 0; t < nt; ++t)
      y[t] = s.percent && mean != 0 ? series[t] * (100 / mean) : series[t];
    // Computes beta = (XᵀX)⁻¹ Xᵀy, with one inverse shared by all voxels.
    double xty[P] = {};
    for (int t = 0; t < nt; ++t)
      for (int j = 0; j < P; ++j) xty[j] += X[t * P + j] * y[t];
    double beta[P] = {};
    for (int i = 0; i < P; ++i)
      for (int j = 0; j < P; ++j) beta[i] += M[i * P + j] * xty[j];
    // Betas go to maps 2, 3 and 4 (task, trend, constant).
    for (int j = 0; j < P; ++j) stack[(2 + j) * nvox + v] = float(beta[j]);
    // Computes the residuals u = y − X·beta and their sum of squares.
    double power = 0;
    for (int t = 0; t < nt; ++t) {
      u[t] = y[t];
      for (int j = 0; j < P; ++j) u[t] -= X[t * P + j] * beta[j];
      power += u[t] * u[t];
    }
    // The lag-k autocorrelation is Σ u[t]·u[t−k] / Σ u², for k = 1 up to the AR order. It is
    // written to maps 2P+3 onward, and a voxel whose residuals are all zero gets 0.
    for (int k = 1; k <= p; ++k) {
      double lagged = 0;
      for (int t = k; t < nt; ++t) lagged += u[t] * u[t - k];
      stack[(2 * P + 2 + k) * nvox + v] = power > 0 ? float(lagged / power) : 0.0f;
    }
  }

  zrfiles::Container container;
  container.kind = "GLM";
  // data_type is 1 for FMR and 2 for VTC. FMR output always records resolution 1.
  container.fields = {{"data_type", s.format == "fmr" ? 1 : 2},
                      {"serial_correlation_order", p},
                      {"percent_signal_change", s.percent ? 1 : 0},
                      {"z_transformed", 0},
                      {"file_name", fileName},
                      {"resolution", s.format == "fmr" ? 1 : s.resolution},
                      {"contrast_names", {"Task", "Trend"}},
                      {"without_inverse", false}};
  // Only VTC output passes a box, so the FMR container has no box field.
  if (!box.empty()) container.fields["box"] = box;
  // The map shape is (maps, z, y, x), matching the stack layout above.
  const std::vector<std::int64_t> shape = {maps, s.dims[2], s.dims[1], s.dims[0]};
  container.arrays["maps"] = zrfiles::makeArray(zrfiles::DType::Float32, shape, stack);
  // Stores X converted from the original doubles, which round to the same floats used in the fit
  // above.
  std::vector<float> x(glm.X.begin(), glm.X.end()), inverse(M.begin(), M.end());
  container.arrays["X"] = zrfiles::makeArray(zrfiles::DType::Float32, {nt, P}, x);
  container.arrays["inverse"] = zrfiles::makeArray(zrfiles::DType::Float32, {P, P}, inverse);
  // Two contrast rows over (box-car, trend, constant): Task weights only the box-car, and Trend
  // weights only the trend.
  const std::vector<float> weights = {1, 0, 0, 0, 1, 0};
  container.arrays["contrasts"] = zrfiles::makeArray(zrfiles::DType::Float32, {2, P}, weights);
  return container;
}

}  // namespace

// Builds row-major rows of kPredictors values per volume. The box-car is 1 when t / block is odd,
// so with block 10, volumes 0–9 are rest and 10–19 are task. The trend runs linearly from −0.5 at
// the first volume to 0.5 at the last, or is 0 for a single volume. The constant is 1.
std::vector<double> GlmDesign(const GlmSettings& s) {
  std::vector<double> X(std::size_t(s.volumes) * kPredictors);
  for (int t = 0; t < s.volumes; ++t) {
    X[t * kPredictors] = (t / s.block) % 2 == 1 ? 1.0 : 0.0;
    X[t * kPredictors + 1] = s.volumes > 1 ? double(t) / (s.volumes - 1) - 0.5 : 0.0;
    X[t * kPredictors + 2] = 1.0;
  }
  return X;
}

SynthGlm MakeGlm(const GlmSettings& s) {
  if (s.order != 1 && s.order != 2) throw std::runtime_error("the AR order must be 1 or 2");
  // Requires at least 5 volumes for the 3 predictors, leaving the residuals at least 2 degrees of
  // freedom.
  if (s.volumes <= kPredictors + 1 || s.block < 1 || s.resolution < 1)
    throw std::runtime_error("more volumes than predictors and a block of a volume or more needed");
  for (int k = 0; k < 3; ++k)
    if (s.dims[k] < 1) throw std::runtime_error("every grid axis needs a voxel");
  SynthGlm glm;
  glm.settings = s;
  // Two blocks, one of positive and one of negative effect, a fifth of the grid each way.
  for (int sign : {1, -1}) {
    // The positive block starts at a fifth of each axis and the negative one at three fifths. Each
    // is max(1, dims/5) voxels long and clipped to the grid, so 20 voxels give 4–7 and 12–15, and
    // 3 voxels give 0–0 and 1–1.
    ActiveBlock block{};
    for (int k = 0; k < 3; ++k) {
      block.first[k] = (sign > 0 ? 1 : 3) * s.dims[k] / 5;
      block.last[k] = std::min(s.dims[k] - 1, block.first[k] + std::max(1, s.dims[k] / 5) - 1);
    }
    block.effect = sign * s.effect;
    glm.blocks.push_back(block);
  }
  glm.X = GlmDesign(s);

  const int nx = s.dims[0], ny = s.dims[1], nz = s.dims[2], nt = s.volumes;
  const std::int64_t nvox = std::int64_t(nx) * ny * nz;
  glm.values.resize(std::size_t(nvox) * nt);
  // One generator is shared by all voxels, so each voxel's noise continues from the previous
  // voxel's draws.
  Random random(s.seed, 0x61f);
  std::vector<double> noise(kBurnIn + nt);
  for (std::int64_t v = 0; v < nvox; ++v) {
    // Recovers x, y and z from v = x + nx·(y + ny·z).
    const int x = int(v % nx), y = int(v / nx % ny), z = int(v / nx / ny);
    double effect = 0;
    // A voxel lying in both blocks takes the later, negative effect.
    for (const auto& b : glm.blocks)
      if (x >= b.first[0] && x <= b.last[0] && y >= b.first[1] && y <= b.last[1] &&
          z >= b.first[2] && z <= b.last[2])
        effect = b.effect;
    // The baseline rises over the grid by 0, 2, 4, 6 or 8 percent according to (x + 2y + 3z) mod
    // 5.
    const double baseline = s.baseline * (1 + 0.02 * ((x + 2 * y + 3 * z) % 5));
    // The noise is AR: e[t] = noise·g + ar0·e[t−1], plus ar1·e[t−2] for order 2. The first kBurnIn
    // samples are then dropped.
    for (std::size_t t = 0; t < noise.size(); ++t) {
      double e = s.noise * random.Gaussian();
      if (t >= 1) e += s.ar[0] * noise[t - 1];
      if (t >= 2 && s.order == 2) e += s.ar[1] * noise[t - 2];
      noise[t] = e;
    }
    for (int t = 0; t < nt; ++t) {
      // Each sample is baseline + trend·(trend column) + effect·(box-car) + noise.
      double value = baseline + s.trend * glm.X[t * kPredictors + 1] +
                     effect * glm.X[t * kPredictors] + noise[kBurnIn + t];
      // 16-bit samples are stored rounded and within 0 … 32767.
      if (!s.floatData) value = std::clamp(std::round(value), 0.0, 32767.0);
      glm.values[v * nt + t] = float(value);
    }
  }
  return glm;
}

void WriteGlm(const SynthGlm& glm, const std::string& out) {
  const GlmSettings& s = glm.settings;
  const int nx = s.dims[0], ny = s.dims[1], nz = s.dims[2], nt = s.volumes;
  const std::int64_t nvox = std::int64_t(nx) * ny * nz;
  const bool fmr = s.format == "fmr";
  if (!fmr && s.format != "vtc") throw std::runtime_error("the format must be fmr or vtc");
  const std::string base = BaseOf(out, fmr ? ".fmr" : ".vtc");
  // Takes the name without its directory. With no '/', find_last_of returns npos, and npos + 1
  // wraps to 0, keeping the whole base.
  const std::string name = base.substr(base.find_last_of('/') + 1);
  std::string error;
  std::vector<int> box;
  if (fmr) {
    zrfiles::SliceSeries series;
    series.kind = zrfiles::SeriesKind::Fmr;
    series.volumes = nt;
    series.slices = nz;
    series.dimX = nx;
    series.dimY = ny;
    series.floatData = s.floatData;
    // glm.values is voxel-major, but the series holds one vector per volume, so each volume is
    // gathered across all voxels.
    for (int t = 0; t < nt; ++t) {
      std::vector<float> volume(nvox);
      for (std::int64_t v = 0; v < nvox; ++v) volume[v] = glm.values[v * nt + t];
      // For 16-bit data the values are already whole numbers in 0–32767 from MakeGlm.
      if (s.floatData)
        series.floats.push_back(std::move(volume));
      else
        series.words.emplace_back(volume.begin(), volume.end());
    }
    zrfiles::describeSeries(series, name);
    for (const auto& [key, value] : {std::pair{"TR", "2000"},
                                     {"InplaneResolutionX", "3"},
                                     {"InplaneResolutionY", "3"},
                                     {"SliceThickness", "3"},
                                     {"SliceGap", "0"}})
      series.header.set(key, value);
    Written(zrfiles::writeSeries(out, series, error), error);
  } else {
    VtcFileHeader header;
    header.floatData = s.floatData;
    header.volumes = nt;
    header.resolution = s.resolution;
    // Sets only the odd box entries, each to its axis's extent in anatomical voxels; for example,
    // 64 voxels at resolution 3 span 192.
    for (int k = 0; k < 3; ++k) header.box[2 * k + 1] = s.dims[k] * s.resolution;
    WriteVtc(out, header, glm.values);
    // The box is copied out so it reaches the GLM container, which happens for VTC output only.
    box.assign(header.box, header.box + 6);
    // The anatomical volume the VTC's box lies in: a plain bright block.
    const std::vector<std::uint8_t> anatomy(
        std::size_t(nx) * ny * nz * s.resolution * s.resolution * s.resolution, 100);
    // The _vmr.npy file holds one byte per anatomical voxel with shape (nz·res, ny·res, nx·res),
    // every byte 100.
    const std::string vmr = base + "_vmr.npy";
    Written(zrfiles::writeNpy(vmr,
                              zrfiles::makeArray(
                                  zrfiles::DType::UInt8,
                                  {std::int64_t(nz) * s.resolution, std::int64_t(ny) * s.resolution,
                                   std::int64_t(nx) * s.resolution},
                                  anatomy),
                              error),
            error);
  }
  const std::string glmPath = base + ".glm";
  // The container's file_name is the GLM's own file name, without its directory.
  Written(zrfiles::writeContainer(glmPath, GlmContainer(glm, name + ".glm", box), error), error);

  nlohmann::json blocks = nlohmann::json::array();
  for (const auto& b : glm.blocks)
    blocks.push_back({{"first", {b.first[0], b.first[1], b.first[2]}},
                      {"last", {b.last[0], b.last[1], b.last[2]}},
                      {"effect", b.effect}});
  nlohmann::json on = nlohmann::json::array();
  // Finds task periods as inclusive [first, last] volume ranges, one at each 0-to-1 step of the
  // box-car. Block 10 with 35 volumes gives [10, 19] and [30, 34].
  for (int t = 0; t < nt; ++t)
    if (glm.X[t * kPredictors] == 1 && (t == 0 || glm.X[(t - 1) * kPredictors] == 0))
      on.push_back({t, std::min(nt, t + s.block) - 1});
  // With order 1, the second AR coefficient is written as 0, because MakeGlm never used it.
  WriteJsonFile({{"dims", {nx, ny, nz}},
                 {"volumes", nt},
                 {"format", s.format},
                 {"float_data", s.floatData},
                 {"active_blocks", blocks},
                 {"task_volumes", on},
                 {"ar", {s.ar[0], s.order == 2 ? s.ar[1] : 0.0}},
                 {"order", s.order},
                 {"noise", s.noise},
                 {"baseline", s.baseline},
                 {"percent_signal_change", s.percent},
                 {"predictors", {"box-car", "trend", "constant"}}},
                base + "_truth.json", 2);
}

GlmScore ScoreGlmMap(const std::string& truthPath, const std::string& mapPath) {
  std::ifstream truthFile(truthPath);
  if (!truthFile) throw std::runtime_error(truthPath + ": cannot be read");
  // With exceptions off, parse returns a discarded value on bad JSON, which the next check
  // catches.
  const nlohmann::json truth = nlohmann::json::parse(truthFile, nullptr, false);
  if (truth.is_discarded() || !truth.contains("dims") || !truth.contains("active_blocks"))
    throw std::runtime_error(truthPath + ": not the truth of a generated GLM data set");
  const auto dims = truth["dims"].get<std::vector<std::int64_t>>();
  if (dims.size() != 3) throw std::runtime_error(truthPath + ": dims must hold three values");

  std::string error;
  zrfiles::Array map;
  // A .npy map must be (z, y, x). Anything else is read as a map-set container whose "data" array
  // is (maps, z, y, x).
  if (mapPath.size() > 4 && mapPath.substr(mapPath.size() - 4) == ".npy") {
    Check(zrfiles::readNpy(mapPath, map, error), mapPath, error);
    if (map.shape.size() != 3) throw std::runtime_error(mapPath + ": not a (slices, y, x) map");
  } else {
    zrfiles::Container set;
    Check(zrfiles::readContainer(mapPath, set, error), mapPath, error);
    const auto data = set.arrays.find("data");
    if (data == set.arrays.end() || data->second.shape.size() != 4)
      throw std::runtime_error(mapPath + ": no map set data of shape (maps, z, y, x)");
    map = data->second;
    // Only the maps axis is dropped and all bytes are kept. The offsets below reach only the first
    // nz·ny·nx floats, so only the first map is scored.
    map.shape.erase(map.shape.begin());
  }
  if (map.dtype != zrfiles::DType::Float32 || map.shape[0] != dims[2] || map.shape[1] != dims[1] ||
      map.shape[2] != dims[0])
    throw std::runtime_error(mapPath + ": the map's grid is not the data set's");
  GlmScore score;
  for (std::int64_t z = 0; z < dims[2]; ++z)
    for (std::int64_t y = 0; y < dims[1]; ++y)
      for (std::int64_t x = 0; x < dims[0]; ++x) {
        bool inside = false;
        // A voxel counts as active if it lies in any truth block, with both corners included.
        for (const auto& b : truth["active_blocks"]) {
          const std::int64_t at[3] = {x, y, z};
          bool in = true;
          for (int k = 0; k < 3; ++k)
            in = in && at[k] >= b["first"][k].get<std::int64_t>() &&
                 at[k] <= b["last"][k].get<std::int64_t>();
          inside = inside || in;
        }
        float value;
        // Reads the float32 at index x + nx·(y + ny·z). Any non-zero value counts as labelled,
        // whatever its sign or size.
        std::memcpy(&value, map.bytes.data() + 4 * (x + dims[0] * (y + dims[1] * z)), 4);
        (inside ? score.active : score.null) += 1;
        (inside ? score.activeLabelled : score.nullLabelled) += value != 0 ? 1 : 0;
      }
  return score;
}

}  // namespace zr::synth
