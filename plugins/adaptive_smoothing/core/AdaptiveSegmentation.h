// Structural adaptive smoothing and segmentation of a statistical map, host-free. The formulas
// are free functions of their arguments; a segmentation is planned once from its input (the
// mask, the variances, the bandwidth of every step and the critical value) and then run step by
// step, each step a function from the previous step's state to the next.
//
// Conventions of every step: voxel index v = x + nx·(y + ny·z); residual series are
// voxel-major (sample t of voxel v at v·nt + t); bandwidths are counted in voxels of the first
// axis, and the voxel sizes enter only as the ratios {w1/w0, w2/w0}. Arithmetic is single
// precision unless a step says otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zr/report.h"

namespace asp {

// A grid of nx × ny × nz voxels.
struct Grid {
  int nx = 0, ny = 0, nz = 0;
  std::int64_t voxels() const { return std::int64_t(nx) * ny * nz; }
};

// What a segmentation reads: a map over a grid with a residual series of nt samples per voxel.
// A view of the caller's arrays, which the segmentation never writes; each must hold at least
// the entries named.
struct MapSeries {
  Grid grid;
  int nt = 0;
  std::span<const float> y;          // the map (nvox)
  std::span<const float> variance;   // σ² of each voxel's estimate (nvox)
  std::span<const float> residuals;  // nvox·nt, voxel-major
  const bool* mask = nullptr;        // nvox; null: every voxel
  std::array<float, 3> voxelSizes{1, 1, 1};
};

// The user's choices of a run.
struct Settings {
  float hmax = 0;  // largest bandwidth in units of the smallest voxel size; 0: 5
  float df = 0;    // degrees of freedom of the residuals
  float delta = 0;
  float alpha = 0.05f;
  int threads = 0;  // threads the voxel loop may use; 0: one per processor
};

// Everything a run needs that does not change over its steps.
struct Plan {
  Grid grid;
  int nt = 0;
  float df = 0, lambda = 0, delta = 0, crit = 0;
  float N = 0;                        // voxels in the mask
  std::array<float, 2> ratios{1, 1};  // {w1/w0, w2/w0}
  std::vector<float> bandwidths;      // h of each step (empty: no step runs)
  std::vector<float> progress;        // share of the work done after each step
  std::unique_ptr<bool[]> mask;       // the voxels that take part (nvox)
  std::vector<float> si2;             // 1/σ² of each voxel's estimate
  std::vector<float> s2;              // variance of each voxel's raw residual series
  std::vector<float> vred;            // s2/σ²
  int threads = 0;
};

// The state between two steps (all nvox long).
struct StepState {
  std::vector<float> theta;  // estimates
  std::vector<float> b;      // precision weights
  std::vector<float> s1;     // variance of each voxel's smoothed residual series
  std::vector<int> s;        // labels: -1 below -delta, +1 above +delta, 0 neither
};

// What a segmentation run hands back.
struct SegmentationResult {
  std::vector<float> theta;  // final estimates
  std::vector<float> b;      // precision weights of the last step
  std::vector<float> s1;     // variance of each voxel's smoothed residual series
  std::vector<float> y;      // the input map
  std::vector<int> s;        // labels
  float lastBandwidth = 0;   // bandwidth of the last step (0 when no step ran)
  std::unique_ptr<bool[]> mask;
};

// {minimum, maximum, mean} of n values; the minimum starts at 1e21, the maximum at -1e21.
std::array<float, 3> fp_stats(const float* a, int n);
// The value written for a voxel of label s and estimate theta: 0 without a label, else the
// estimate, magnitudes below thr written as +thr whatever their sign.
float outputValue(int label, float theta, float thr);
// y[v] = Σj betas[j·nvox + v]·c[j].
std::vector<float> calcSPM(const float* betas, const float* c, int nvox, int nP);
// The degrees of freedom df of an AR(p) model reduced by the lag-p autocorrelation ρ of
// a[t] = Σj X[t][j]·M[j][j]·c[j]: df / (1 + 2ρ²). p = 0 leaves df.
float effectiveDF(float df, float** X, float** M, const float* c, int nt, int nP, int p);

// Variance of each voxel's residual series; 1e20 outside the mask.
void ivar(const float* res, const bool* mask, int nx, int ny, int nz, int nt, float* out);
// y += a·x over n samples; unit strides only (anything else does nothing).
void atxpy(int n, float a, const float* x, int incx, float* y, int incy);
// Kernel value at a squared normalised distance x.
float lkern(int kern, float x);
// Variance reduction (Σw)²/Σw² of the kernel window of bandwidth h.
float sofw3D(float h, int kern, const float* ratios);
// The bandwidth whose variance reduction is target, to relative tolerance eps.
float gethani(float hlow, float hhigh, int kern, float target, const float* ratios, float eps);
// Location weights for squared bandwidth h2 in a d1 × d2 × d3 window (x fastest); offsets
// of the kernel that fall outside the window are dropped.
void locwghts(int d1, int d2, int d3, const float* ratios, float h2, int kern, float* out);
// Window widths: 2⌊h⌋ + 1, then 2⌊h/ratios[k−1]⌋ + 1 for k = 1 … n−1.
std::vector<int> getDLW(float h, const float* ratios, int n);
// Share of the work done after each of n steps (step i weighs 1.25^(i+1)).
std::vector<float> cumsumdivsum(int n);
// Critical value of the test over n voxels and k steps at level alpha.
float getcrval(float df, float ladjust, float n, int k, float alpha);
// Corrections {a, b} of the test statistic for df and the variance reduction x.
std::array<float, 2> getdfnab(float df, float x);

// The plan of a segmentation: null (with a log line to report) for a grid that is not
// three-dimensional, no residual samples, df ≤ 1 or not finite, or voxel sizes that are not
// positive. Arrays shorter than the grid and series need throw std::invalid_argument. Voxels
// whose variance is not positive and below 1e16 leave the mask.
std::optional<Plan> plan(const MapSeries& data, const Settings& settings, zr::Report& report);
// The state a run starts from: the map as estimates, 1/σ² as weights, no labels.
StepState initialState(const Plan& plan, const MapSeries& data);
// One smoothing and test step at bandwidth h; widths = the unclipped window widths (getDLW),
// clipped here to the grid. Labels of the previous state persist unless a test fires.
StepState segm3d(float h, const int* widths, const Plan& plan, const MapSeries& data,
                 const StepState& previous);
// Every planned step, with a progress line to report after each.
SegmentationResult run(const Plan& plan, const MapSeries& data, zr::Report& report);
// The whole segmentation: plan, then run.
std::optional<SegmentationResult> segm(const MapSeries& data, const Settings& settings,
                                       zr::Report& report);

}  // namespace asp
