/*
 * Generates a synthetic arterial spin labelling data set with known perfusion and scores a host's
 * CBF outputs against it. WriteAsl writes label/control float FMR series over vertical bands of
 * given flows, a calibration series with extra slices, and a truth JSON of each band's flow,
 * per-slice dM and x range. AslSummary reads that truth back and compares band means of recovered
 * relative (dM) and absolute (flow) outputs, given as FMR series or volume-map containers.
 * WriteAslVtcs turns four named result series into VTC files over the ASL slices. AslDeltaM is the
 * one signal model both the series and the truth use.
 */
#include "synth/asl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json_file.h"
#include "synth/vtc.h"
#include "zrfiles/container.h"
#include "zrfiles/series.h"

namespace zr::synth {

double AslDeltaM(const AslSettings& s, double flow, double calibration, int slice) {
  // m0 is the calibration signal corrected for T2* decay at TE and divided by lambda; the result
  // is linear in flow, so doubling flow doubles dM.
  const double m0 = calibration * std::exp(s.te / s.t2s) / s.lambda;  // arterial blood M0
  if (s.casl) {
    // In CASL the delay w grows with the slice index, so later slices see a longer post-labelling
    // delay and a smaller difference.
    const double w = s.ti2 + ((slice + 1) * (s.tr - s.ti1 - s.ti2) / s.slices) * 0.5;
    return flow * m0 * 2 * s.alpha * s.t1a *
           (std::exp(-w / s.t1a) - std::exp(-(s.ti1 + w) / s.t1a)) / 6000000.0;
  }
  // In PASL each slice is read later by (tr - ti2) / slices, so dM falls by exp(-ti / t1a) from
  // the first slice to the last.
  const double ti = s.ti2 + slice * (s.tr - s.ti2) / s.slices;
  return flow * std::exp(-ti / s.t1a) * m0 * 2 * s.alpha * s.ti1 / 6000000.0;
}

void WriteFloatFmr(const std::string& path, int dim, int slices, int volumes,
                   const std::vector<float>& values,
                   const std::vector<std::pair<std::string, std::string>>& header) {
  zrfiles::SliceSeries series;
  series.kind = zrfiles::SeriesKind::Fmr;
  series.volumes = volumes;
  series.slices = slices;
  series.dimX = series.dimY = dim;
  series.floatData = true;
  // Values are one flat array, volume after volume; with dim 64 and 10 slices each volume is 40960
  // values.
  const std::size_t per = std::size_t(dim) * std::size_t(dim) * std::size_t(slices);
  if (values.size() != per * std::size_t(volumes))
    throw std::runtime_error(path + ": values do not match the dimensions");
  for (int t = 0; t < volumes; ++t)
    series.floats.emplace_back(values.begin() + long(per) * t,
                               values.begin() + long(per) * (t + 1));
  // The series prefix is the file name without directory or extension, so out/asl.fmr gives asl;
  // the header pairs are applied after describeSeries.
  std::string prefix = path.substr(path.find_last_of('/') + 1);
  prefix = prefix.substr(0, prefix.rfind('.'));
  zrfiles::describeSeries(series, prefix);
  for (const auto& [key, value] : header) series.header.set(key, value);
  std::string error;
  Written(zrfiles::writeSeries(path, series, error), error);
}

void WriteAsl(const AslSettings& s, const std::string& out) {
  // The length check rejects a name that is only the extension.
  if (out.size() < 5 || out.substr(out.size() - 4) != ".fmr")
    throw std::runtime_error("the ASL series must end in .fmr: " + out);
  const std::string base = out.substr(0, out.size() - 4);
  const int pix = s.dim * s.dim, nvox = pix * s.slices;
  const int regions = int(s.flows.size());
  // Region of a brain voxel: vertical bands across x; the first two rows are background.
  const auto brain = [&](int v) { return (v / s.dim) % s.dim >= 2; };
  // Bands split x evenly and are clamped to the last band; with dim 64 and 3 flows, x 0..21 is
  // band 0, 22..42 band 1 and 43..63 band 2.
  const auto region = [&](int v) { return std::min(regions - 1, (v % s.dim) * regions / s.dim); };
  std::vector<float> asl(std::size_t(nvox) * std::size_t(s.volumes));
  for (int t = 0; t < s.volumes; ++t)
    for (int v = 0; v < nvox; ++v) {
      // With controlOdd 1 the control volumes are t = 0, 2, 4…, with 0 they are t = 1, 3, 5…; only
      // control volumes carry dM.
      const bool control = t % 2 == 1 - s.controlOdd;
      double x = 30.0 + v % 7;
      if (brain(v)) {
        // Brain voxels get a spatial ripple and a linear drift over time, which the difference of
        // neighbouring volumes leaves as a residue of the drift.
        x = 700.0 + v % 23 + s.drift * t;
        if (control) x += AslDeltaM(s, s.flows[std::size_t(region(v))], s.calibration, v / pix);
      }
      asl[std::size_t(t) * std::size_t(nvox) + std::size_t(v)] = float(x);
    }
  WriteFloatFmr(out, s.dim, s.slices, s.volumes, asl, {{"TR", std::to_string(int(s.tr))}});

  const int calSlices = s.slices + s.calExtraSlices;
  // The ASL slices sit centred in the calibration series: with 4 extra slices they occupy
  // calibration slices 2 onwards, and first is that offset in voxels.
  const int first = (s.calExtraSlices / 2) * pix;
  std::vector<float> cal(std::size_t(calSlices) * std::size_t(pix) * std::size_t(s.calVolumes));
  for (int t = 0; t < s.calVolumes; ++t)
    for (int u = 0; u < calSlices * pix; ++u) {
      const int v = u - first;
      // Voxels in the extra slices or outside the brain get 50; brain voxels of the ASL slices get
      // the calibration value.
      const bool inside = v >= 0 && v < nvox && brain(v);
      cal[std::size_t(t) * std::size_t(calSlices * pix) + std::size_t(u)] =
          float(inside ? s.calibration : 50.0);
    }
  WriteFloatFmr(base + "_cal.fmr", s.dim, calSlices, s.calVolumes, cal,
                {{"TR", std::to_string(int(s.tr))}});

  nlohmann::json truth = {{"sequence", s.casl ? "CASL" : "PASL"},
                          {"control_odd", s.controlOdd},
                          {"regions", nlohmann::json::array()}};
  for (int r = 0; r < regions; ++r) {
    nlohmann::json dm = nlohmann::json::array();
    for (int sl = 0; sl < s.slices; ++sl)
      dm.push_back(AslDeltaM(s, s.flows[std::size_t(r)], s.calibration, sl));
    truth["regions"].push_back({{"flow", s.flows[std::size_t(r)]},
                                {"dM_per_slice", dm},
                                {"M0", s.calibration * std::exp(s.te / s.t2s) / s.lambda},
                                {"x_from", r * s.dim / regions},
                                {"x_to", (r + 1) * s.dim / regions}});
  }
  // These geometry fields are what RegionMeans and AslSummary read back to locate the bands, brain
  // rows and ASL slices.
  truth["dim"] = s.dim;
  truth["slices"] = s.slices;
  truth["brain_rows_from"] = 2;
  truth["cal_first_slice"] = s.calExtraSlices / 2;
  WriteJsonFile(truth, base + "_truth.json", 2);
}

namespace {

nlohmann::json ReadTruth(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  // Parsing without exceptions turns malformed JSON into a discarded value, so it is reported with
  // the same message as a file lacking regions.
  nlohmann::json truth = nlohmann::json::parse(in, nullptr, false);
  if (truth.is_discarded() || !truth.contains("regions") || !truth["regions"].is_array())
    throw std::runtime_error(path + ": not an ASL truth file");
  return truth;
}

// One volume of values, x fastest, then y, then slice.
struct Volume {
  int dimX = 0, dimY = 0, slices = 0;
  std::vector<float> values;
};

zrfiles::SliceSeries ReadFloatSeries(const std::string& fmrPath) {
  zrfiles::SliceSeries series;
  std::string error;
  if (!zrfiles::readSeries(fmrPath, zrfiles::SeriesKind::Fmr, series, error))
    throw std::runtime_error(fmrPath + ": " + error);
  // Integer series and series without volumes are refused, since callers index floats directly.
  if (!series.floatData || series.floats.empty())
    throw std::runtime_error(fmrPath + ": not a float series");
  return series;
}

Volume FirstVolume(const std::string& fmrPath) {
  zrfiles::SliceSeries series = ReadFloatSeries(fmrPath);
  // Only the first volume is kept; the rest of the series is dropped.
  return {series.dimX, series.dimY, series.slices, std::move(series.floats.front())};
}

// The first map of a volume-map set the host saved (its container, data (maps, z, y, x)).
Volume FirstMap(const std::string& vmpPath) {
  zrfiles::Container set;
  std::string error;
  if (!zrfiles::readContainer(vmpPath, set, error))
    throw std::runtime_error(vmpPath + ": " + error);
  const auto data = set.arrays.find("data");
  if (set.kind != "NR-VMP set" || data == set.arrays.end() ||
      data->second.dtype != zrfiles::DType::Float32 || data->second.shape.size() != 4 ||
      data->second.shape[0] < 1)
    throw std::runtime_error(vmpPath + ": not a volume-map set");
  const auto& shape = data->second.shape;
  // The shape is (maps, z, y, x), so x comes from the last axis; the first map occupies the start
  // of the data bytes, which is all that is copied.
  Volume v{int(shape[3]), int(shape[2]), int(shape[1]), {}};
  v.values.resize(std::size_t(v.dimX) * std::size_t(v.dimY) * std::size_t(v.slices));
  std::memcpy(v.values.data(), data->second.bytes.data(), v.values.size() * sizeof(float));
  return v;
}

// Per region, the mean over the region's brain voxels of the ASL slices, less the bias;
// `firstSlice` is the slice the ASL series starts at.
std::vector<double> RegionMeans(const nlohmann::json& truth, const Volume& volume, int firstSlice,
                                double bias, const std::string& path) {
  const int dim = truth.value("dim", 0), slices = truth.value("slices", 0);
  const int rowsFrom = truth.value("brain_rows_from", 0);
  // A volume may have more slices than the ASL series, as the calibration-based outputs do,
  // provided the ASL range from firstSlice fits.
  if (volume.dimX != dim || volume.dimY != dim || volume.slices < firstSlice + slices)
    throw std::runtime_error(path + ": not of the generated geometry");
  std::vector<double> means;
  for (const auto& region : truth["regions"]) {
    const int from = region.value("x_from", 0), to = region.value("x_to", 0);
    double sum = 0;
    long count = 0;
    for (int z = firstSlice; z < firstSlice + slices; ++z)
      for (int y = rowsFrom; y < dim; ++y)
        for (int x = std::max(from, 0); x < std::min(to, dim); ++x, ++count)
          sum +=
              volume
                  .values[(std::size_t(z) * std::size_t(dim) + std::size_t(y)) * std::size_t(dim) +
                          std::size_t(x)] -
              bias;
    means.push_back(count ? sum / double(count) : 0.0);
  }
  return means;
}

}  // namespace

std::string AslSummary(const AslSummaryFiles& files, std::vector<ScoreRow>* rows) {
  const nlohmann::json truth = ReadTruth(files.truth);
  double dmError = 0, flowError = 0;
  bool dmSeen = false, flowSeen = false;
  // Error is relative to the generated value, or absolute when that is 0: generated 2.0, recovered
  // 2.1 gives 0.05.
  const auto relativeError = [](double generated, double recovered) {
    return generated != 0 ? std::abs(recovered - generated) / std::abs(generated)
                          : std::abs(recovered);
  };
  std::string text;
  // snprintf truncates anything past 319 characters on a line.
  char line[320];
  const auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    text += line;
  };
  add("%-8s %8s %8s %16s %16s\n", "region", "x from", "x to", "generated", "recovered");
  // The relative CBF is the mean dM; the generated one is the mean over the slices.
  const auto relative = [&](const std::string& path, const Volume& volume, double bias) {
    const std::vector<double> recovered = RegionMeans(truth, volume, 0, bias, path);
    add("mean dM (%s)\n", path.c_str());
    for (std::size_t r = 0; r < recovered.size(); ++r) {
      const auto& region = truth["regions"][r];
      double generated = 0;
      for (const auto& dm : region["dM_per_slice"]) generated += dm.get<double>();
      // Every slice has the same voxel count per band, so the average of per-slice dM equals the
      // mean the recovered volume gives over the band; the max with 1 avoids dividing by zero.
      generated /= double(std::max<std::size_t>(region["dM_per_slice"].size(), 1));
      add("%-8zu %8d %8d %16.4f %16.4f\n", r + 1, region.value("x_from", 0),
          region.value("x_to", 0), generated, recovered[r]);
      // Only the worst band across every input scored is kept, for dM and flow separately.
      dmError = std::max(dmError, relativeError(generated, recovered[r]));
      dmSeen = true;
    }
  };
  const auto absolute = [&](const std::string& path, const Volume& volume, int firstSlice,
                            double bias) {
    const std::vector<double> recovered = RegionMeans(truth, volume, firstSlice, bias, path);
    add("flow, ml/100g/min (%s)\n", path.c_str());
    for (std::size_t r = 0; r < recovered.size(); ++r) {
      const auto& region = truth["regions"][r];
      add("%-8zu %8d %8d %16.4f %16.4f\n", r + 1, region.value("x_from", 0),
          region.value("x_to", 0), region.value("flow", 0.0), recovered[r]);
      flowError = std::max(flowError, relativeError(region.value("flow", 0.0), recovered[r]));
      flowSeen = true;
    }
  };
  if (!files.relativeFmr.empty())
    relative(files.relativeFmr, FirstVolume(files.relativeFmr), files.bias);
  // The absolute FMR lies on the calibration geometry, so its ASL slices start at cal_first_slice;
  // FMR inputs have files.bias taken off each voxel.
  if (!files.absoluteFmr.empty())
    absolute(files.absoluteFmr, FirstVolume(files.absoluteFmr), truth.value("cal_first_slice", 0),
             files.bias);
  // The volume maps hold the ASL slices only, the bias already taken off.
  if (!files.relativeVmp.empty()) relative(files.relativeVmp, FirstMap(files.relativeVmp), 0);
  if (!files.absoluteVmp.empty()) absolute(files.absoluteVmp, FirstMap(files.absoluteVmp), 0, 0);
  if (rows) {
    // A figure with nothing to judge is not a number: a target on it is missed.
    const double none = std::numeric_limits<double>::quiet_NaN();
    rows->push_back(
        {"dm_error", "mean dM, largest relative error", "", dmSeen ? dmError : none, "%.3g"});
    rows->push_back(
        {"flow_error", "flow, largest relative error", "", flowSeen ? flowError : none, "%.3g"});
  }
  return text;
}

void WriteAslVtcs(const AslVtcSettings& settings) {
  // The box needs exactly three start coordinates; a resolution below 1 is refused.
  if (settings.start.size() != 3 || settings.resolution < 1)
    throw std::runtime_error("the VTC box needs a start x y z and a resolution of at least 1");
  const std::string dir = settings.dir.empty() ? "." : settings.dir;
  // The ASL slices: those of the relative CBF series; the absolute one (made on the
  // calibration series) has as many more at each end.
  const int slices = ReadFloatSeries(dir + "/rCBF.fmr").slices;
  for (const char* name : {"T2s", "dM", "rCBF", "aCBF"}) {
    const std::string fmr = dir + "/" + name + ".fmr";
    const zrfiles::SliceSeries series = ReadFloatSeries(fmr);
    // Each series must frame the rCBF slices evenly: rCBF with 10 slices and aCBF with 14 give
    // extra 4 and first 2, so slices 2..11 are used.
    const int extra = series.slices - slices;
    if (extra < 0 || extra % 2 != 0)
      throw std::runtime_error(fmr + ": its slices do not frame the ASL series' " +
                               std::to_string(slices));
    const int first = extra / 2;
    const std::size_t pix = std::size_t(series.dimX) * std::size_t(series.dimY);
    VtcFileHeader header;
    header.source = std::string(name) + ".fmr";
    header.volumes = series.volumes;
    header.resolution = settings.resolution;
    const int dims[3] = {series.dimX, series.dimY, slices};
    for (int axis = 0; axis < 3; ++axis) {
      // Each axis of the box runs from its start over the slice grid's extent scaled by the
      // resolution.
      header.box[2 * axis] = settings.start[std::size_t(axis)];
      header.box[2 * axis + 1] =
          settings.start[std::size_t(axis)] + dims[axis] * settings.resolution;
    }
    // TR is copied only when the header holds a positive integer; otherwise the header keeps its
    // own value.
    if (const auto tr = series.header.integer("TR"); tr && *tr > 0) header.tr = float(*tr);
    std::vector<float> values;
    values.reserve(pix * std::size_t(slices) * std::size_t(series.volumes));
    // Values are reordered from the series' per-volume layout to time fastest, then pixel, then
    // slice, with only the framed ASL slices kept.
    for (int z = 0; z < slices; ++z)
      for (std::size_t p = 0; p < pix; ++p)
        for (int t = 0; t < series.volumes; ++t)
          values.push_back(series.floats[std::size_t(t)][std::size_t(z + first) * pix + p]);
    WriteVtc(dir + "/" + name + ".vtc", header, values);
  }
}

}  // namespace zr::synth
