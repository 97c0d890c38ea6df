/*
 * Generates a synthetic regression data set and writes it out. MakeMlr builds sine predictors for
 * each study, plus weights and a baseline for each voxel. Each voxel's time course is its baseline
 * plus its weighted predictors plus noise. WriteMlr writes one protocol shared by every study,
 * then a linked VTC and a design-matrix text per study, two VOI sets, a mask and a truth JSON that
 * holds the weights and baselines for scoring.
 */
#include "synth/mlr.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "json_file.h"
#include "synth/prt.h"
#include "synth/random.h"
#include "synth/vtc.h"
#include "zrfiles/container.h"

namespace zr::synth {

SynthMlr MakeMlr(const MlrSettings& s) {
  // Also requires at least two volumes.
  if (s.studies < 1 || s.volumes < 2 || s.predictors < 1 || s.resolution < 1 || s.dims[0] < 1 ||
      s.dims[1] < 1 || s.dims[2] < 1)
    throw std::invalid_argument("mlr: studies, predictors, dims and resolution must be positive");
  SynthMlr m;
  m.settings = s;
  // A single generator serves everything, drawn in a fixed order: all phases first, then each
  // voxel's baseline and weights, then the noise.
  Random rng(s.seed, 0x6d6c72);
  const int N = s.dims[0] * s.dims[1] * s.dims[2];
  // Smooth predictors: sines of distinct periods and phases per study.
  m.predictors.assign(s.studies, std::vector<std::vector<double>>(s.predictors));
  for (int st = 0; st < s.studies; ++st)
    for (int p = 0; p < s.predictors; ++p) {
      // Periods are 8 + 5p volumes (8, 13, 18, …). Each study and predictor draws its own phase,
      // so the same predictor is shifted between studies.
      const double period = 8.0 + 5.0 * p, phase = rng.Uniform(0, 6.283185307179586);
      auto& c = m.predictors[st][p];
      c.resize(s.volumes);
      for (int t = 0; t < s.volumes; ++t) c[t] = std::sin(6.283185307179586 * t / period + phase);
    }
  // Weights and baselines are per voxel and shared by every study; only the predictors differ
  // between studies.
  m.weights.assign(N, std::vector<double>(s.predictors));
  m.baselines.resize(N);
  for (int v = 0; v < N; ++v) {
    m.baselines[v] = s.baseline * rng.Uniform(0.8, 1.2);
    for (auto& w : m.weights[v]) w = rng.Uniform(-10, 10);
  }
  // Each study's values are voxel-major: the value of voxel v at volume t sits at v * volumes + t.
  m.values.assign(s.studies, std::vector<float>(static_cast<std::size_t>(N) * s.volumes));
  for (int st = 0; st < s.studies; ++st)
    for (int v = 0; v < N; ++v)
      for (int t = 0; t < s.volumes; ++t) {
        double x = m.baselines[v] + s.noise * rng.Gaussian();
        for (int p = 0; p < s.predictors; ++p) x += m.weights[v][p] * m.predictors[st][p][t];
        m.values[st][static_cast<std::size_t>(v) * s.volumes + t] = static_cast<float>(x);
      }
  return m;
}

namespace {

void writeVois(const std::string& path, bool talairach, const MlrSettings& s) {
  // One VOI: the VMR voxels at the centres of the box's first row of VTC voxels.
  std::vector<int32_t> voxels;
  for (int x = 0; x < s.dims[0]; ++x) {
    // For each x along the first row, this takes the coordinate at that cell's start, with y and z
    // held at the box start.
    const int vx = s.start[0] + x * s.resolution, vy = s.start[1], vz = s.start[2];
    // The Talairach form stores (128 - z, 128 - x, 128 - y); for example, (100, 110, 120) becomes
    // (8, 28, 18).
    if (talairach)
      voxels.insert(voxels.end(), {128 - vz, 128 - vx, 128 - vy});
    else
      voxels.insert(voxels.end(), {vx, vy, vz});
  }
  zrfiles::Container set;
  set.kind = "VOI set";
  set.fields["reference_space"] = talairach ? 3 : 1;
  set.fields["names"] = nlohmann::json::array({"FirstRow"});
  set.arrays["voi_0"] = zrfiles::makeArray(zrfiles::DType::Int32,
                                           {static_cast<int64_t>(voxels.size() / 3), 3}, voxels);
  std::string error;
  if (!zrfiles::writeContainer(path, set, error)) throw std::runtime_error(error);
}

}  // namespace

void WriteMlr(const SynthMlr& m, const std::string& base) {
  const MlrSettings& s = m.settings;
  const int box[6] = {s.start[0], s.start[0] + s.dims[0] * s.resolution,
                      s.start[1], s.start[1] + s.dims[1] * s.resolution,
                      s.start[2], s.start[2] + s.dims[2] * s.resolution};
  // Volumes are numbered from 1, with Rest the first half and Task the rest: 10 volumes give Rest
  // 1..5 and Task 6..10, and 11 give Rest 1..5 and Task 6..11.
  WritePrt(base + ".prt", PrtTime::Volumes, "Synthetic regression run",
           {{"Rest", {{1, s.volumes / 2}}}, {"Task", {{s.volumes / 2 + 1, s.volumes}}}});
  for (int st = 0; st < s.studies; ++st) {
    VtcFileHeader h;
    h.linked = true;
    h.protocol = base + ".prt";
    h.volumes = s.volumes;
    h.resolution = s.resolution;
    std::copy(box, box + 6, h.box);
    // File names count studies from zero: base_s0, base_s1, and so on.
    const std::string name = base + "_s" + std::to_string(st);
    WriteVtc(name + ".vtc", h, m.values[st]);
    std::ostringstream sdm;
    // The matrix has predictors + 1 columns, with the constant last. Its 1-based number,
    // predictors + 1, is also given as the first confound.
    sdm << "FileVersion: 1\n\nNrOfPredictors: " << s.predictors + 1
        << "\nNrOfDataPoints: " << s.volumes
        << "\nIncludesConstant: 1\nFirstConfoundPredictor: " << s.predictors + 1 << "\n\n";
    // Writes one colour per column, the constant included.
    for (int p = 0; p <= s.predictors; ++p) sdm << (p ? " " : "") << "255 0 0";
    sdm << "\n";
    for (int p = 0; p < s.predictors; ++p) sdm << "\"Predictor " << p + 1 << "\" ";
    sdm << "\"Constant\"\n";
    // Predictor values are written with nine significant digits; the constant column is written as
    // a plain 1.
    sdm.precision(9);
    for (int t = 0; t < s.volumes; ++t) {
      for (int p = 0; p < s.predictors; ++p) sdm << m.predictors[st][p][t] << " ";
      sdm << "1\n";
    }
    WritePlainFile(name + ".sdm", sdm.str());
  }
  writeVois(base + "_vois.zrc", false, s);
  writeVois(base + "_tal_vois.zrc", true, s);

  // Mask: every voxel with an even x.
  std::vector<uint8_t> bytes(static_cast<std::size_t>(s.dims[0]) * s.dims[1] * s.dims[2]);
  // Uses the same even-x pattern as the mdss mask: i % dims[0] is the voxel's x.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % s.dims[0]) % 2 == 0 ? 1 : 0;
  zrfiles::Container mask;
  mask.kind = "mask";
  mask.fields = {{"box", box}, {"resolution", s.resolution}};
  mask.arrays["mask"] =
      zrfiles::makeArray(zrfiles::DType::UInt8, {s.dims[2], s.dims[1], s.dims[0]}, bytes);
  std::string error;
  if (!zrfiles::writeContainer(base + "_mask.zrc", mask, error)) throw std::runtime_error(error);

  nlohmann::json truth;
  truth["studies"] = s.studies;
  truth["volumes"] = s.volumes;
  truth["predictors"] = s.predictors;
  truth["dims"] = s.dims;
  truth["box"] = box;
  truth["resolution"] = s.resolution;
  truth["noise_sd"] = s.noise;
  truth["seed"] = s.seed;
  // The weights are stored per voxel in the order used by MakeMlr; ScoreMlr compares them by flat
  // position.
  truth["weights"] = m.weights;
  truth["baselines"] = m.baselines;
  truth["mask"] = "voxels with an even x";
  truth["voi"] = "FirstRow: the voxels with y = 0 and z = 0";
  WriteJsonFile(truth, base + "_truth.json", 1);
}

}  // namespace zr::synth
