// The hot loops of the artifact corrections; see EMEGLaneKernels.h. No loop here reorders the
// terms of a sum: lanes run separate sums side by side.
#include "EMEGLaneKernels.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#define ZR_LANE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ZR_LANE_KERNEL
#endif

namespace emeg_lanes {

// Scores of kLanes beat candidates one sample apart: the window from x[l] (l < kLanes) of
// `width` samples, divided by its energy, plus the template, squared and weighted. False, and
// no score, when a window is empty (or not finite): those take the path one at a time.
ZR_LANE_KERNEL bool WindowScores(const double* x, int width, const double* w, const double* tmpl,
                                 double* score) {
  double e[kLanes] = {}, s[kLanes] = {};
  for (int k = 0; k < width; ++k)
    for (int l = 0; l < kLanes; ++l) e[l] += x[l + k] * x[l + k];
  bool usable = true;
  for (int l = 0; l < kLanes; ++l) {
    e[l] = std::sqrt(e[l]);
    usable = usable && e[l] > 0.0;
  }
  if (!usable) return false;
  for (int k = 0; k < width; ++k)
    for (int l = 0; l < kLanes; ++l) {
      const double v = x[l + k] / e[l] + tmpl[k];
      s[l] += w[k] * v * v;
    }
  for (int l = 0; l < kLanes; ++l) score[l] = s[l];
  return true;
}

// cost[s] = sum over k < width of w[k] term[s + k], for s < shifts.
ZR_LANE_KERNEL void ShiftCosts(const double* term, const double* w, int width, int shifts,
                               double* cost) {
  int s = 0;
  for (; s + kLanes <= shifts; s += kLanes) {
    double a[kLanes] = {};
    for (int k = 0; k < width; ++k)
      for (int l = 0; l < kLanes; ++l) a[l] += w[k] * term[s + l + k];
    for (int l = 0; l < kLanes; ++l) cost[s + l] = a[l];
  }
  for (; s < shifts; ++s) {
    double a = 0.0;
    for (int k = 0; k < width; ++k) a += w[k] * term[s + k];
    cost[s] = a;
  }
}

// Indicator of kLanes windows one sample apart, from x[l].
ZR_LANE_KERNEL void WindowIndicators(const double* x, int width, const double* w, const double* h,
                                     float* indicator) {
  double s[kLanes] = {}, squares[kLanes] = {};
  for (int k = 0; k < width; ++k)
    for (int l = 0; l < kLanes; ++l) {
      s[l] += x[l + k] * w[k] * h[k];
      squares[l] += x[l + k] * x[l + k];
    }
  for (int l = 0; l < kLanes; ++l)
    indicator[l] = squares[l] > 0.0 ? static_cast<float>(-s[l] / std::sqrt(squares[l])) : 0.0f;
}

// r[l] = sum over i = first .. last of x[i] x[i + lag + l].
ZR_LANE_KERNEL void LaggedProducts(const double* x, int64_t first, int64_t last, int lag,
                                   double* r) {
  double a[kLanes] = {};
  for (int64_t i = first; i <= last; ++i)
    for (int l = 0; l < kLanes; ++l) a[l] += x[i] * x[i + lag + l];
  for (int l = 0; l < kLanes; ++l) r[l] = a[l];
}

// v[j] += row[j] u for j < n.
ZR_LANE_KERNEL void AddScaledRow(const double* row, double u, double* v, int n) {
  for (int j = 0; j < n; ++j) v[j] += row[j] * u;
}

// X[i][j] -= u[i] v[j] and R[i][j] += u[i] v[j] for one row i.
ZR_LANE_KERNEL void MoveComponent(double* x, double* r, double u, const double* v, int n) {
  for (int j = 0; j < n; ++j) {
    x[j] -= u * v[j];
    r[j] += u * v[j];
  }
}

ZR_LANE_KERNEL void RowProducts(const double* const* rows, const double* v, double* u, int m,
                                int n) {
  int i = 0;
  for (; i + kLanes <= m; i += kLanes) {
    double s[kLanes] = {};
    for (int j = 0; j < n; ++j)
      for (int r = 0; r < kLanes; ++r) s[r] += rows[i + r][j] * v[j];
    for (int r = 0; r < kLanes; ++r) u[i + r] = s[r];
  }
  for (; i < m; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += rows[i][j] * v[j];
    u[i] = s;
  }
}

// out[t] = the table read by Interpolate at o + dur scale[t] + offset[t], for t < count; the
// table holds at least two values.
ZR_LANE_KERNEL void WarpSamples(const double* table, int64_t size, double o, double dur,
                                const double* scale, const double* offset, double* out, int count) {
  const double top = static_cast<double>(size - 1);
  for (int t = 0; t < count; ++t) {
    const double ot = std::clamp(o + dur * scale[t] + offset[t], 0.0, top);
    const int64_t at = std::min<int64_t>(static_cast<int64_t>(ot), size - 2);
    const double kt = ot - static_cast<double>(at);
    out[t] = (1.0 - kt) * table[at] + kt * table[at + 1];
  }
}

// average[t] += pulse[t] / norm for t < count.
ZR_LANE_KERNEL void AddScaledPulse(const double* pulse, double norm, double* average, int count) {
  for (int t = 0; t < count; ++t) average[t] += pulse[t] / norm;
}

ZR_LANE_KERNEL void AddDonor(const double* y, const double* B, const double* C, const double* D,
                             double t, double w, double* sum, double* weight, int64_t length) {
  for (int64_t j = 0; j < length; ++j) {
    sum[j] += w * (((D[j] * t + C[j]) * t + B[j]) * t + y[j]);
    weight[j] += w;
  }
}

// Four donors into a template over the samples all four cover, added one donor after the other
// to each sample as AddDonor would add them. y, B, C and D point at each donor's first interval.
ZR_LANE_KERNEL void AddFourDonors(const double* const* y, const double* const* B,
                                  const double* const* C, const double* const* D, const double* t,
                                  const double* w, double* __restrict sum,
                                  double* __restrict weight, int64_t length) {
  const double* __restrict y0 = y[0], * __restrict y1 = y[1], * __restrict y2 = y[2], * __restrict y3 = y[3];
  const double* __restrict B0 = B[0], * __restrict B1 = B[1], * __restrict B2 = B[2], * __restrict B3 = B[3];
  const double* __restrict C0 = C[0], * __restrict C1 = C[1], * __restrict C2 = C[2], * __restrict C3 = C[3];
  const double* __restrict D0 = D[0], * __restrict D1 = D[1], * __restrict D2 = D[2], * __restrict D3 = D[3];
  const double t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
  const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (int64_t j = 0; j < length; ++j) {
    double s = sum[j];
    s += w0 * (((D0[j] * t0 + C0[j]) * t0 + B0[j]) * t0 + y0[j]);
    s += w1 * (((D1[j] * t1 + C1[j]) * t1 + B1[j]) * t1 + y1[j]);
    s += w2 * (((D2[j] * t2 + C2[j]) * t2 + B2[j]) * t2 + y2[j]);
    s += w3 * (((D3[j] * t3 + C3[j]) * t3 + B3[j]) * t3 + y3[j]);
    sum[j] = s;
    weight[j] = (((weight[j] + w0) + w1) + w2) + w3;
  }
}

void AddDonorParts(const std::vector<DonorPart>& list, const double* y, const double* C,
                   const double* B, const double* D, int64_t firstBD, double* templ,
                   double* weights) {
  auto one = [&](const DonorPart& p, int64_t from, int64_t to) {  // samples from .. to - 1
    if (from >= to) return;
    const int64_t m = p.m0 + (from - p.first), k = m - firstBD;
    AddDonor(y + m, B + k, C + k, D + k, p.t, p.w, templ + from, weights + from, to - from);
  };
  std::size_t g = 0;
  for (; g + 4 <= list.size(); g += 4) {
    int64_t from = list[g].first, to = list[g].first + list[g].length;
    for (std::size_t d = g + 1; d < g + 4; ++d) {
      from = std::max(from, list[d].first);
      to = std::min(to, list[d].first + list[d].length);
    }
    if (from >= to) {
      for (std::size_t d = g; d < g + 4; ++d)
        one(list[d], list[d].first, list[d].first + list[d].length);
      continue;
    }
    // Outside the shared samples each donor on its own, in order; those samples are not
    // touched by the shared pass, so every sample still sees the donors in order.
    for (std::size_t d = g; d < g + 4; ++d) {
      one(list[d], list[d].first, from);
      one(list[d], to, list[d].first + list[d].length);
    }
    const double *yd[4], *Bd[4], *Cd[4], *Dd[4];
    double td[4], wd[4];
    for (int d = 0; d < 4; ++d) {
      const DonorPart& p = list[g + d];
      const int64_t m = p.m0 + (from - p.first), k = m - firstBD;
      yd[d] = y + m;
      Bd[d] = B + k;
      Cd[d] = C + k;
      Dd[d] = D + k;
      td[d] = p.t;
      wd[d] = p.w;
    }
    AddFourDonors(yd, Bd, Cd, Dd, td, wd, templ + from, weights + from, to - from);
  }
  for (; g < list.size(); ++g) one(list[g], list[g].first, list[g].first + list[g].length);
}

}  // namespace emeg_lanes
