// A synthetic ASL series with its calibration series, written as FMR/STC files: background voxels
// (first value below 100) and brain voxels on a drifting baseline whose control images exceed the
// label images by the difference a chosen flow gives under the single-compartment model.
#pragma once

#include <string>
#include <vector>

#include "synth/scorecard.h"

namespace zr::synth {

struct AslSettings {
  int dim = 16, slices = 6, volumes = 40;
  int controlOdd = 1;  // 1: the 1st, 3rd, ... volume is a control image
  int calVolumes = 2, calExtraSlices = 2;
  double drift = 0.5;                                // per volume
  double tr = 3000, te = 13, ti1 = 700, ti2 = 1400;  // ms
  double alpha = 0.95, lambda = 0.98, t2s = 44.2, t1a = 1664;
  bool casl = false;
  std::vector<double> flows = {60, 25};  // ml/100g/min per region (left, right part)
  double calibration = 2000;             // calibration signal of brain voxels
};

// The difference signal of one voxel in slice s under the model the settings name.
double AslDeltaM(const AslSettings& s, double flow, double calibration, int slice);

// Writes NAME.fmr/.stc, NAME_cal.fmr/.stc and NAME_truth.json (flow, dM and M0 per region) for
// `out` = NAME.fmr. Throws std::runtime_error when a file cannot be written.
void WriteAsl(const AslSettings& settings, const std::string& out);

// Writes a float FMR/STC pair: `values` holds volumes * slices * dim * dim values, volume by
// volume; `header` adds keys ("TR").
void WriteFloatFmr(const std::string& path, int dim, int slices, int volumes,
                   const std::vector<float>& values,
                   const std::vector<std::pair<std::string, std::string>>& header);

// The table of generated against recovered values per region of a generated series: the mean
// dM from relative CBF and the flow from absolute CBF, read from the computation's series (their
// first volume, less `bias`; the absolute one on the calibration's slices) or from the volume
// maps made of them (the host's map-set files, one map voxel per series voxel). An empty path
// leaves its part out. Throws std::runtime_error when a file cannot be read or does not fit the
// truth.
struct AslSummaryFiles {
  std::string truth, relativeFmr, absoluteFmr, relativeVmp, absoluteVmp;
  double bias = 0;
};
// With `rows`, also the figures of the summary for targets: dm_error and flow_error, the
// largest relative error of a region's recovered mean dM and flow over the files given.
std::string AslSummary(const AslSummaryFiles& files, std::vector<ScoreRow>* rows = nullptr);

// Stands in for the host script between the computation and the finalisations: from the
// "T2s.fmr", "dM.fmr", "rCBF.fmr" and "aCBF.fmr" series in `dir` it writes "T2s.vtc", "dM.vtc",
// "rCBF.vtc" and "aCBF.vtc" there, one VTC voxel per series voxel of the ASL slices (the
// absolute series' extra slices left out) over a box from `start` at `resolution`. Throws
// std::runtime_error when a series cannot be read or a VTC written.
struct AslVtcSettings {
  std::string dir = ".";
  std::vector<int> start = {100, 100, 100};  // x, y, z
  int resolution = 3;
};
void WriteAslVtcs(const AslVtcSettings& settings);

}  // namespace zr::synth
