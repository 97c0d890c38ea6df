/*
 * Derives per-voxel perfusion series and means from an interleaved control/label ASL series, and
 * absolute CBF from those means and a calibration series. Each voxel's series is demeaned and
 * split into two alternating halves. Each half is upsampled to twice its rate, and the halves are
 * paired at equal volume times into sums S and differences D. One UniformSplineMidpoints serves
 * every voxel; its scratch arrays are shared state, so it handles one series at a time.
 */
#include "ASLPerfusionMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ASLRoutines.h"
#include "numerics/statistics.h"

namespace asl {

UniformSplineMidpoints::UniformSplineMidpoints(int n)
    : n_(n),
      inverse_(std::size_t(std::max(n, 0)), 0.0),
      d_(inverse_.size(), 0.0),
      m_(inverse_.size(), 0.0) {
  // With unit spacing the second derivatives m[1..n-2] solve
  // m[i-1] + 4 m[i] + m[i+1] = 6 (y[i+1] - 2 y[i] + y[i-1]), m[0] = m[n-1] = 0; the spacing h
  // scales m by 1/h^2 and the midpoint correction h^2 (m[i] + m[i+1]) / 16 back.
  for (int i = 1; i + 1 < n; ++i)
    inverse_[std::size_t(i)] = 1.0 / (4.0 - (i > 1 ? inverse_[std::size_t(i - 1)] : 0.0));
}

void UniformSplineMidpoints::operator()(const float* y, float* out) {
  const int n = n_;
  if (n < 1) return;
  double* d = d_.data();
  double* m = m_.data();
  const double* inv = inverse_.data();
  double previous = 0.0;
  for (int i = 1; i + 1 < n; ++i) {
    const double rhs =
        6.0 * ((double(y[i + 1]) - double(y[i])) - (double(y[i]) - double(y[i - 1])));
    previous = (rhs - previous) * inv[i];
    d[i] = previous;
  }
  double next = 0.0;  // m[n-1]
  for (int i = n - 2; i >= 1; --i) {
    // Back substitution starts from m[n-1] = 0. Example with n 3 and y 0, 1, 0: rhs is -12, d[1] =
    // m[1] = -3, and out is 0, 0.6875, 1, 0.6875, 0.
    next = d[i] - inv[i] * next;
    m[i] = next;
  }
  m[0] = 0.0;
  m[n - 1] = 0.0;
  out[0] = y[0];
  for (int i = 0; i + 1 < n; ++i) {
    // -1/16 is (0.5^3 - 0.5) / 6, the cubic weight of each end's second derivative at the midpoint
    // of a unit interval.
    out[2 * i + 1] =
        float(0.5 * (double(y[i]) + double(y[i + 1])) - (m[i] + m[i + 1]) * (1.0 / 16.0));
    out[2 * i + 2] = y[i + 1];
  }
}

PerfusionResult ComputePerfusion(const PerfusionInput& in, const float* const* volumes) {
  PerfusionResult out;
  ComputePerfusion(in, volumes, out);
  return out;
}

void ComputePerfusion(const PerfusionInput& in, const float* const* volumes, PerfusionResult& out) {
  const std::size_t nvox = std::size_t(in.pix) * std::size_t(in.ns);
  const int nv = in.nv;
  const int H = nv / 2;
  out.H = H;
  out.noPositiveMean = false;
  // Example with nv 6: H is 3, each half gives 5 interpolated values, and used is 4. S[1] and S[2]
  // are computed, and S[0] and S[3] are copied from them.
  const int used = 2 * H - 2;
  // Every value is written below: the arrays only take their sizes.
  out.mean.resize(nvox);
  out.brain.resize(nvox);
  out.S.resize(nvox * std::size_t(used));
  out.D.resize(nvox * std::size_t(used));
  out.m.resize(nvox);

  const auto count = [](int n) { return static_cast<std::size_t>(n); };
  std::vector<float> series(std::size_t(nv) + 1);  // 1-based for avevar
  std::vector<float> A(count(H)), B(count(H));
  std::vector<float> a(count(2 * H - 1)), b(count(2 * H - 1));
  UniformSplineMidpoints spline(in.intType == 2 ? H : 0);
  const int c = in.controlOdd ? 1 : 0;

  for (std::size_t v = 0; v < nvox; ++v) {
    for (int t = 0; t < nv; ++t) series[std::size_t(t) + 1] = volumes[t][v];
    float mu = 0, var = 0;
    numerics::avevar(series.data(), static_cast<unsigned long>(nv), &mu, &var);
    out.mean[v] = mu;
    out.brain[v] = series[1] >= 100.0f;
    int ia = 0, ib = 0;
    for (int t = 0; t < 2 * H; ++t) {
      const float x = series[std::size_t(t) + 1] - mu;
      // A takes t = 1, 3, ... when controlOdd is 0 and t = 0, 2, ... when it is 1; B takes the
      // rest.
      if (t % 2 == 1 - c)
        A[std::size_t(ia++)] = x;
      else
        B[std::size_t(ib++)] = x;
    }
    if (in.intType == 2) {
      spline(A.data(), a.data());
      spline(B.data(), b.data());
    } else {
      linearinterp(nullptr, A.data(), H, a.data());
      linearinterp(nullptr, B.data(), H, b.data());
    }
    float* S = &out.S[v * std::size_t(used)];
    float* D = &out.D[v * std::size_t(used)];
    for (int k = 1; k <= 2 * H - 4; ++k) {
      // Picks the b value at a[k]'s volume time. With c 0, a[k] sits at volume k + 1 and b[j] at
      // volume j; with c 1, a[k] sits at k and b[j] at j + 1.
      const float bk = c == 0 ? b[std::size_t(k + 1)] : b[std::size_t(k - 1)];
      S[k] = a[std::size_t(k)] + bk;
      D[k] = a[std::size_t(k)] - bk;
    }
    S[0] = S[1];
    D[0] = D[1];
    S[used - 1] = S[used - 2];
    D[used - 1] = D[used - 2];
    // The mean of the whole dM series as written out, its two repeated ends included.
    double sum = 0;
    for (int k = 0; k < used; ++k) sum += D[k];
    out.m[v] = sum / used;
  }

  out.r = out.m;
  if (in.pscScaling) {
    // dmax is at least 0, so M > 0 needs a positive mean dM somewhere. With M 2.5, m 1.0 becomes r
    // 40.
    const double M = nvox ? dmax(out.m.data(), int(nvox)) : 0.0;
    if (M > 0)
      for (double& r : out.r) r = 100.0 * r / M;
    else
      out.noPositiveMean = true;
  }
}

double SliceInversionTime(const QuantificationSettings& q, int s, int ns) {
  return q.TI2 + s * (q.TR - q.TI2) / ns;
}

double SliceDelay(const QuantificationSettings& q, int s, int ns) {
  return q.TI2 + ((s + 1) * (q.TR - q.TI1 - q.TI2) / ns) * 0.5;
}

std::vector<double> AbsoluteCBF(const std::vector<double>& m, const std::vector<double>& cal,
                                int pix, int ns, const QuantificationSettings& q) {
  std::vector<double> a(m.size(), 0.0);
  for (std::size_t v = 0; v < m.size(); ++v) {
    // The negated test also skips a NaN calibration value, leaving that voxel at 0; cal needs at
    // least m.size() values.
    if (!(cal[v] > 100)) continue;
    const int s = int(v / std::size_t(pix));
    const double M0 = cal[v] * std::exp(q.TE / q.T2s) / q.lambda;
    // casl is tested first, so when both flags are set the continuous formula applies.
    if (q.casl) {
      const double w = SliceDelay(q, s, ns);
      a[v] = 6000000.0 * m[v] /
             (M0 * 2 * q.alpha * q.T1A * (std::exp(-w / q.T1A) - std::exp(-(q.TI1 + w) / q.T1A)));
    } else {
      const double ti = SliceInversionTime(q, s, ns);
      a[v] = 6000000.0 * m[v] / (std::exp(-ti / q.T1A) * M0 * 2 * q.alpha * q.TI1);
    }
  }
  return a;
}

}  // namespace asl
