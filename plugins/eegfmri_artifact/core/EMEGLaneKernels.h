// The hot loops of the artifact corrections. Each one runs several independent sums side by
// side (windows one sample apart, lags, rows) or works on independent samples, and adds every
// sum's terms in the same order as the plain loop it replaces, so its results equal that loop's
// to the last bit; only the gradient templates' donor sums (AddDonorParts) are regrouped. They
// are built for AVX2 and for the base instruction set (some also for AVX-512) and picked when
// the module loads; no build fuses a multiplication into an addition.
#pragma once

#include <cstdint>
#include <vector>

namespace emeg_lanes {

// Lags or rows handled side by side (the pulse windows go in larger groups).
constexpr int kLanes = 8;

// The moments of `count` windows of `width` samples one sample apart from x, each sum in the
// order of k: squares[l] = sum of x[l + k]^2, weighted[l] = sum of w[k] x[l + k]^2 and
// cross[l] = sum of wt[k] x[l + k]. With wt = w tmpl they give a window's score as
// weighted / e^2 + 2 cross / e + sum of w tmpl^2 (e the norm), which equals the window's score
// sum over k of w[k] (x[l + k] / e + tmpl[k])^2 up to rounding, for a few operations per sample
// and no division.
void WindowMoments(const double* x, int count, int width, const double* w, const double* wt,
                   double* squares, double* weighted, double* cross);

// cost[s] = sum over k < width of w[k] term[s + k], for s < shifts.
void ShiftCosts(const double* term, const double* w, int width, int shifts, double* cost);
// The same sums in single precision, each in the order of k: estimates for a bound on rounding.
void ShiftCostEstimates(const float* term, const float* w, int width, int shifts, float* cost);
// copy[i] = v[i] in single precision, for i < count; false when some v[i] is neither 0 nor
// between `low` and `high` (NaN among them). The copy is whole either way.
bool CopyToFloatsWithin(const double* v, int count, double low, double high, float* copy);
// The lowest of v[0 .. count - 1] (count > 0, no NaN among them).
float LowestFloat(const float* v, int count);

// For `count` windows of `width` samples one sample apart from x:
// indicator[l] = -(sum over k of x[l + k] w[k] h[k]) / the window's norm, in single precision;
// 0 for an empty window.
void WindowIndicators(const double* x, int count, int width, const double* w, const double* h,
                      float* indicator);

// r[l] = sum over i = first .. last of x[i] x[i + lag + l], for l < kLanes.
void LaggedProducts(const double* x, int64_t first, int64_t last, int lag, double* r);
// The same for l < kWideLags.
constexpr int kWideLags = 32;
void LaggedProductsWide(const double* x, int64_t first, int64_t last, int lag, double* r);

// Component steps: v[j] += row[j] u; x[j] -= u v[j]; r[j] += u v[j]; for j < n.
void AddScaledRow(const double* row, double u, double* v, int n);
void SubtractComponent(double* x, double u, const double* v, int n);
void AddComponent(double* r, double u, const double* v, int n);

// u[i] = sum over j < n of rows[i][j] v[j] for i < m, and in the same pass over the rows
// w[j] = sum over i < m of rows[i][j] u[i] for j < n (from 0, the rows added in order, as
// AddScaledRow row after row would add them).
void RowProductsAndBack(const double* const* rows, const double* v, double* u, double* w, int m,
                        int n);

// Pulse warps: out[t] = the table (of size >= 2) read linearly at o + dur scale[t] +
// offset[t], the position held inside the table, for t < count.
void WarpSamples(const double* table, int64_t size, double o, double dur, const double* scale,
                 const double* offset, double* out, int count);

// sums[i] = sum over j < n of rows[i][j]^2 for i < count, each in the order of j; several rows
// side by side, so their sums do not wait on each other.
void SumsOfSquares(const double* const* rows, int count, int n, double* sums);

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
// spline intervals from m0 on at offset t, with weight w.
struct DonorPart {
  int64_t first, length, m0;
  double t, w;
};

// Every part into the template sums and weights: sum[j] += w S(m, t) and weight[j] += w for
// the intervals m the part reads, S the unit-spacing spline through y with second-order
// coefficients C. Interval m at offset t is read as a blend of its two knots' values and
// curvatures, y[m] (1 - t) + y[m + 1] t - C[m] t (1 - t) (2 - t) / 3 - C[m + 1] t (1 - t)
// (1 + t) / 3, which equals the cubic with the derived first- and third-order coefficients up
// to rounding; several donors share one pass over the samples they all cover. y is indexed by
// knot, C by knot - firstC (it may cover only the knots the parts read).
void AddDonorParts(const std::vector<DonorPart>& parts, const double* y, const double* C,
                   int64_t firstC, double* sum, double* weight);
// The same for the template samples lo .. hi - 1 only: calls over ranges that tile the
// template leave every sum and weight as one whole call does, to the bit. Templates that read
// the same stretch of the span (neighbouring targets share most donors) can so be summed a
// range at a time side by side while that stretch is in the cache.
void AddDonorParts(const std::vector<DonorPart>& parts, const double* y, const double* C,
                   int64_t firstC, double* sum, double* weight, int64_t lo, int64_t hi);

// A finished template into the estimate: out[k] += f_k sums[k] / totals[k] for k < count where
// totals[k] > 0 (the others stay as they are), with f_k = 1 (AddQuotients), or f_k = f[k]
// (AddFactoredQuotients), f the blending ramp's values at (a + s k) / M from BlendingRamp (the
// ramp is the same for every stretch of a run).
void AddQuotients(double* out, const double* sums, const double* totals, int64_t count);
void AddFactoredQuotients(double* out, const double* sums, const double* totals, int64_t count,
                          const double* f);
// The blending ramp ramp(u) = ((6u - 15)u + 10)u u u at u = i / M, for i = 0 .. M.
std::vector<double> BlendingRamp(int64_t M);

}  // namespace emeg_lanes
