// Structural adaptive smoothing and segmentation of a statistical map, host-free. The algorithm
// steps are ordinary members that use no state but the report, so tests call them on any
// instance.
//
// Conventions of every step: voxel index v = x + nx·(y + ny·z); residual series are
// voxel-major (sample t of voxel v at v·nt + t); bandwidths are counted in voxels of the first
// axis, and the voxel sizes enter only as the ratios {w1/w0, w2/w0}. Arithmetic is single
// precision unless a step says otherwise.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "zr/report.h"

// What a segmentation run hands back; the caller owns every array (nvox entries each).
struct SegmentationResult {
  std::vector<float> theta;  // final estimates
  std::vector<float> b;      // precision weights of the last step
  std::vector<float> s1;     // variance of each voxel's smoothed residual series
  std::vector<float> y;      // the input map
  std::vector<int> s;        // labels: -1 below -delta, +1 above +delta, 0 neither
  float lastBandwidth = 0;   // bandwidth of the last step (0 when no step ran)
  std::unique_ptr<bool[]> mask;
};

// The arrays and constants one smoothing step reads and writes (all nvox long, except res).
struct SegmentationStep {
  const float* y;
  const float* res;  // residual series, nvox·nt
  const float* si2;  // 1/σ² of each voxel's estimate
  const bool* mask;
  int nx, ny, nz, nt;
  float df, lambda, delta, crit, N;
  const float* ratios;  // {w1/w0, w2/w0}
  const float* vred;    // s2/σ²
  const float* s2;      // variance of each voxel's raw residual series
  const float* theta;   // estimates of the previous step
  float* b;             // precision weights: read for the penalty, then replaced
  float* thetanew;
  int* s;
  float* s1;
  int threads = 0;  // threads the voxel loop may use; 0: one per processor
};

class AdaptiveSegmentation {
 public:
  // Log lines of the segmentation go to `report`.
  explicit AdaptiveSegmentation(zr::Report& report) : report_(report) {}

  // {minimum, maximum, mean} of n values; the minimum starts at 1e21, the maximum at -1e21.
  std::array<float, 3> fp_stats(const float* a, int n) const;
  // The value written for a voxel of label s and estimate theta: 0 without a label, else the
  // estimate, magnitudes below thr written as +thr whatever their sign.
  float outputValue(int label, float theta, float thr) const;
  // y[v] = Σj betas[j·nvox + v]·c[j].
  std::vector<float> calcSPM(const float* betas, const float* c, int nvox, int nP) const;
  // The degrees of freedom df of an AR(p) model reduced by the lag-p autocorrelation ρ of
  // a[t] = Σj X[t][j]·M[j][j]·c[j]: df / (1 + 2ρ²). p = 0 leaves df.
  float effectiveDF(float df, float** X, float** M, const float* c, int nt, int nP, int p) const;

  // The whole segmentation. dims = {nx, ny, nz, nt}; wghts = voxel sizes (null: {1, 1, 1});
  // mask null: every voxel. sigma2 is replaced in place by 1/σ². No result (with a log line)
  // for a grid that is not three-dimensional, df ≤ 1 or not finite, or voxel sizes that are
  // not positive.
  std::optional<SegmentationResult> segm(float* y, float hmax, float df, float* sigma2, bool* mask,
                                         float* wghts, float* res, int* dims, float delta,
                                         float alpha) const;
  // One smoothing and test step at bandwidth h; widths = the unclipped window widths
  // (getDLW), clipped here to the grid.
  void segm3d(float h, const int* widths, const SegmentationStep& step) const;

  // Variance of each voxel's residual series; 1e20 outside the mask.
  void ivar(const float* res, const bool* mask, int nx, int ny, int nz, int nt, float* out) const;
  // y += a·x over n samples; unit strides only (anything else does nothing).
  void atxpy(int n, float a, const float* x, int incx, float* y, int incy) const;
  // Kernel value at a squared normalised distance x.
  float lkern(int kern, float x) const;
  // Variance reduction (Σw)²/Σw² of the kernel window of bandwidth h.
  float sofw3D(float h, int kern, const float* ratios) const;
  // The bandwidth whose variance reduction is target, to relative tolerance eps.
  float gethani(float hlow, float hhigh, int kern, float target, const float* ratios,
                float eps) const;
  // Location weights for squared bandwidth h2 in a d1 × d2 × d3 window (x fastest); offsets
  // of the kernel that fall outside the window are dropped.
  void locwghts(int d1, int d2, int d3, const float* ratios, float h2, int kern, float* out) const;
  // Window widths: 2⌊h⌋ + 1, then 2⌊h/ratios[k−1]⌋ + 1 for k = 1 … n−1.
  std::vector<int> getDLW(float h, const float* ratios, int n) const;
  // Share of the work done after each of n steps (step i weighs 1.25^(i+1)).
  std::vector<float> cumsumdivsum(int n) const;
  // Critical value of the test over n voxels and k steps at level alpha.
  float getcrval(float df, float ladjust, float n, int k, float alpha) const;
  // Corrections {a, b} of the test statistic for df and the variance reduction x.
  std::array<float, 2> getdfnab(float df, float x) const;

 protected:
  zr::Report& report_;
};
