// The perfusion computation of the ASL plug-ins, host-free: from alternating control and label
// volumes the perfusion-weighted difference series dM, the BOLD-weighted sum series T2s and the
// relative CBF (the mean dM); with a calibration series the absolute CBF in ml/100g/min.
#pragma once

#include <vector>

namespace asl {

// The ASL series as the computation sees it: nv volumes of pix * ns float values each.
struct PerfusionInput {
  // The control and label series are sampled every 2 TR; the values midway between their samples
  // do not depend on TR for either interpolation, so TR is not needed here.
  int pix = 0, ns = 0, nv = 0;
  int controlOdd = 0;  // 1: the 1st, 3rd, ... volume is a control image
  int intType = 1;     // 1 linear, 2 natural cubic spline
  bool pscScaling = false;
};

// Per voxel results. S and D hold 2H-2 values per voxel, voxel after voxel.
struct PerfusionResult {
  int H = 0;
  std::vector<float> mean;
  std::vector<unsigned char> brain;  // first value at least 100
  std::vector<float> S, D;
  std::vector<double> m, r;
  bool noPositiveMean = false;  // PSC scaling asked for, but no voxel has a positive mean dM
  int Used() const { return 2 * H - 2; }
};

// The natural cubic spline through n equally spaced samples, read at the samples and midway
// between them (2n - 1 values). The elimination factors of its tridiagonal system depend on n
// only and are worked out once; each series then costs one forward and one backward sweep.
class UniformSplineMidpoints {
 public:
  explicit UniformSplineMidpoints(int n);
  // y: n values; out: 2n - 1 values (out[2i] = y[i]).
  void operator()(const float* y, float* out);

 private:
  int n_;
  std::vector<double> inverse_, d_, m_;
};

// volumes[t] points at volume t's pix * ns values. Needs nv >= 6 and intType 1 or 2.
PerfusionResult ComputePerfusion(const PerfusionInput& in, const float* const* volumes);
// The same into a result whose arrays are reused (resized, every value rewritten).
void ComputePerfusion(const PerfusionInput& in, const float* const* volumes, PerfusionResult& out);

// The acquisition settings of the absolute quantification (times in ms).
struct QuantificationSettings {
  double TR = 0, TE = 0, TI1 = 0, TI2 = 0;
  double alpha = 0, lambda = 0, T2s = 0, T1A = 0;
  bool pasl = false, casl = false;  // both set: CASL
};

// Inversion time of slice s (pulsed labelling) and post-label delay of slice s (continuous).
double SliceInversionTime(const QuantificationSettings& q, int s, int ns);
double SliceDelay(const QuantificationSettings& q, int s, int ns);

// Absolute CBF per voxel from the mean dM m_v and the calibration mean cal_v (voxel v lies in
// slice v / pix); 0 where cal_v <= 100.
std::vector<double> AbsoluteCBF(const std::vector<double>& m, const std::vector<double>& cal,
                                int pix, int ns, const QuantificationSettings& q);

}  // namespace asl
