// The cubic splines the corrections share and the medians of the heart-pulse search.
#include "ArtifactSignal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace artifact {

// --- Cubic splines -------------------------------------------------------------------------

// The spline at unit spacing: the irregular routine below with every h[i] = 1, whose
// multiplications and divisions by 1 drop out exactly, so both give the same coefficients.
void GetSplineRepresentation(double* y, double* b, double* c, double* d, int n) {
  if (n < 3) {
    if (n == 2) {
      b[0] = y[1] - y[0];
      c[0] = c[1] = d[0] = 0.0;
    } else if (n == 1) {
      b[0] = c[0] = d[0] = 0.0;
    }
    return;
  }
  for (int i = 0; i < n - 1; ++i) b[i] = y[i + 1] - y[i];
  c[1] = 4.0;
  d[1] = 3.0 * (b[1] - b[0]);
  for (int i = 2; i < n - 1; ++i) {
    c[i] = 4.0 - 1.0 / c[i - 1];
    d[i] = 3.0 * (b[i] - b[i - 1]) - d[i - 1] / c[i - 1];
  }
  c[n - 1] = d[n - 2] / (1.0 - 2.0 * c[n - 2]);
  for (int i = n - 2; i >= 1; --i) c[i] = (d[i] - c[i + 1]) / c[i];
  c[0] = -0.5 * c[1];
  for (int i = 0; i < n - 1; ++i) {
    b[i] -= (2.0 * c[i] + c[i + 1]) / 3.0;
    d[i] = (c[i + 1] - c[i]) / 3.0;
  }
}

// The same elimination as above with the right-hand sides kept in c itself. The pivots (4, then
// 4 - 1 / the previous one) do not depend on the values and settle on one double within a few
// rows, so they are kept until they do and the last one serves from there on.
void GetSplineCurvature(const double* y, double* c, int n) {
  if (n < 3) {
    if (n >= 1) c[0] = 0.0;
    if (n == 2) c[1] = 0.0;
    return;
  }
  std::vector<double> pivots{0.0, 4.0};  // pivots[i] for row i; row 0 has none
  while (pivots.size() < static_cast<std::size_t>(n)) {
    const double next = 4.0 - 1.0 / pivots.back();
    if (next == pivots.back()) break;
    pivots.push_back(next);
  }
  const int settled = static_cast<int>(pivots.size()) - 1;
  auto pivot = [&](int i) { return pivots[std::min(i, settled)]; };
  c[1] = 3.0 * ((y[2] - y[1]) - (y[1] - y[0]));
  for (int i = 2; i < n - 1; ++i)
    c[i] = 3.0 * ((y[i + 1] - y[i]) - (y[i] - y[i - 1])) - c[i - 1] / pivot(i - 1);
  c[n - 1] = c[n - 2] / (1.0 - 2.0 * pivot(n - 2));
  for (int i = n - 2; i >= 1; --i) c[i] = (c[i] - c[i + 1]) / pivot(i);
  c[0] = -0.5 * c[1];
}

// Interval i: y[i] + b[i] t + c[i] t^2 + d[i] t^3 for t in [0, h[i]]. b, c and d serve as
// work space for the tridiagonal system in c; the ends tie c[0] to c[1] and c[n-1] to c[n-2].
void GetIrregularSplineRepresentation(double* h, double* y, double* b, double* c, double* d,
                                      int n) {
  if (n < 3) {
    // Too few knots for the system: a line (or a constant) through them.
    if (n == 2) {
      b[0] = (y[1] - y[0]) / h[0];
      c[0] = c[1] = d[0] = 0.0;
    } else if (n == 1) {
      b[0] = c[0] = d[0] = 0.0;
    }
    return;
  }
  for (int i = 0; i < n - 1; ++i) b[i] = (y[i + 1] - y[i]) / h[i];
  c[1] = 2.0 * (h[0] + h[1]);
  d[1] = 3.0 * (b[1] - b[0]);
  for (int i = 2; i < n - 1; ++i) {
    c[i] = 2.0 * (h[i - 1] + h[i]) - h[i - 1] * h[i - 1] / c[i - 1];
    d[i] = 3.0 * (b[i] - b[i - 1]) - h[i - 1] * d[i - 1] / c[i - 1];
  }
  c[n - 1] = d[n - 2] / (1.0 - 2.0 * c[n - 2]);
  for (int i = n - 2; i >= 1; --i) c[i] = (d[i] - h[i] * c[i + 1]) / c[i];
  c[0] = -0.5 * c[1];
  for (int i = 0; i < n - 1; ++i) {
    b[i] -= h[i] * (2.0 * c[i] + c[i + 1]) / 3.0;
    d[i] = (c[i + 1] - c[i]) / (3.0 * h[i]);
  }
}

// --- Medians ---------------------------------------------------------------------------------

double Median(double* values, int count) {
  if (count <= 0) return 0.0;
  for (int i = 1; i < count; ++i) {
    const double v = values[i];
    int j = i - 1;
    for (; j >= 0 && values[j] > v; --j) values[j + 1] = values[j];
    values[j + 1] = v;
  }
  return values[count / 2];
}

double FastMedian(const double* values, int count) {
  if (count <= 0) return 0.0;
  double sum = 0.0, squares = 0.0;
  for (int i = 0; i < count; ++i) {
    const double v = values[i] * 0.001;
    sum += v;
    squares += v * v;
  }
  const double mean = sum / count;
  const double sd = std::sqrt(std::max(0.0, squares / count - mean * mean)) * 1000.0;
  double lo = mean * 1000.0 - sd, hi = mean * 1000.0 + sd;
  const double tolerance = 1e-6 * sd;
  constexpr int kBins = 1000;
  std::vector<int> bins(kBins);
  while (hi - lo > tolerance) {
    std::fill(bins.begin(), bins.end(), 0);
    int below = 0;
    for (int i = 0; i < count; ++i) {
      const double v = values[i];
      if (v < lo) {
        ++below;
      } else if (v < hi) {
        const int b = std::min(kBins - 1, static_cast<int>((v - lo) * kBins / (hi - lo)));
        ++bins[b];
      }
    }
    int added = 0;
    while (below < count / 2 && added < kBins) below += bins[added++];
    if (added == 0) {
      // Half of the values already lie below the window: no bin holds the median, so take
      // the exact one of a copy.
      std::vector<double> copy(values, values + count);
      return Median(copy.data(), count);
    }
    const int k = added - 1;
    const double width = (hi - lo) / kBins;
    const double newLo = lo + k * width, newHi = lo + (k + 1) * width;
    lo = newLo;
    hi = newHi;
    if (bins[k] < 5) break;
  }
  return (lo + hi) / 2.0;
}

}  // namespace artifact
