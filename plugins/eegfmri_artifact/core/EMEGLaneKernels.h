// The hot loops of the artifact corrections. Each one runs several independent sums side by
// side (windows one sample apart, lags, rows, donors) or works on independent samples, and adds
// every sum's terms in the same order as the plain loop it replaces, so its results equal that
// loop's to the last bit. They are built for AVX2 and for the base instruction set and picked
// when the module loads; neither build fuses a multiplication into an addition.
#pragma once

#include <cstdint>
#include <vector>

namespace emeg_lanes {

// Windows, lags or rows handled side by side.
constexpr int kLanes = 8;

// Pulse windows. x points at the first of kLanes windows of `width` samples, one sample apart.
// score[l] = sum over k of w[k] (x[l + k] / e_l + tmpl[k])^2 with e_l the window's Euclidean
// norm. False, and no score written, when a window's norm is not above 0 (empty, or not
// finite): such windows are left to the caller.
bool WindowScores(const double* x, int width, const double* w, const double* tmpl, double* score);

// cost[s] = sum over k < width of w[k] term[s + k], for s < shifts.
void ShiftCosts(const double* term, const double* w, int width, int shifts, double* cost);

// For the kLanes windows from x: indicator[l] = -(sum over k of x[l + k] w[k] h[k]) / the
// window's norm, in single precision; 0 for an empty window.
void WindowIndicators(const double* x, int width, const double* w, const double* h,
                      float* indicator);

// r[l] = sum over i = first .. last of x[i] x[i + lag + l], for l < kLanes.
void LaggedProducts(const double* x, int64_t first, int64_t last, int lag, double* r);

// Component steps: v[j] += row[j] u; and x[j] -= u v[j], r[j] += u v[j]; for j < n.
void AddScaledRow(const double* row, double u, double* v, int n);
void MoveComponent(double* x, double* r, double u, const double* v, int n);

// u[i] = sum over j < n of rows[i][j] v[j] for i < m.
void RowProducts(const double* const* rows, const double* v, double* u, int m, int n);

// Pulse warps: out[t] = the table (of size >= 2) read linearly at o + dur scale[t] +
// offset[t], the position held inside the table, for t < count.
void WarpSamples(const double* table, int64_t size, double o, double dur, const double* scale,
                 const double* offset, double* out, int count);

// average[t] += pulse[t] / norm for t < count.
void AddScaledPulse(const double* pulse, double norm, double* average, int count);

// Interval i of the unit-spacing spline through y with second-order coefficients c: its first-
// and third-order coefficients as the spline routine computes them, for i <= n - 2.
inline double UnitSplineB(const double* y, const double* c, int64_t i) {
  return (y[i + 1] - y[i]) - (2.0 * c[i] + c[i + 1]) / 3.0;
}
inline double UnitSplineD(const double* c, int64_t i) {
  return (c[i + 1] - c[i]) / 3.0;
}

// Gradient templates. A donor's part: template samples first .. first + length - 1 read the
// spline intervals from m0 on (values y, coefficients B, C, D) at offset t, with weight w.
struct DonorPart {
  int64_t first, length, m0;
  double t, w;
};

// One donor: sum[j] += w S(j, t) and weight[j] += w for j < length, S(j, t) the spline
// interval j at offset t.
void AddDonor(const double* y, const double* B, const double* C, const double* D, double t,
              double w, double* sum, double* weight, int64_t length);

// Every part into the template sums and weights, each sample receiving the donors in the list's
// order; four donors share one pass over the samples they all cover. y is indexed by interval,
// B, C and D by interval - firstBD (they may cover only the intervals the parts read).
void AddDonorParts(const std::vector<DonorPart>& parts, const double* y, const double* C,
                   const double* B, const double* D, int64_t firstBD, double* sum, double* weight);

}  // namespace emeg_lanes
