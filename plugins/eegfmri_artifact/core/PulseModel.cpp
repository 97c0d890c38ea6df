// The heart-pulse model of one channel: every beat interval warped onto a common pulse shape,
// the segments around the beats reduced to their three leading components, and the result
// warped back onto each interval. PrepareHeartPulseModel builds the tables all channels share,
// ModelChannelHeartPulses models one channel with them.
#include "PulseModel.h"

#include <algorithm>
#include <cmath>

#include "ArtifactSignal.h"
#include "EMEGHeartPulseMath.h"
#include "EMEGLaneKernels.h"
#include "fft/FFTSignalProcessor.h"

namespace artifact {

namespace {

// Linear interpolation of table at position ot, held inside the table.
double Interpolate(const double* table, int64_t size, double ot) {
  if (size < 2) return size == 1 ? table[0] : 0.0;
  ot = std::clamp(ot, 0.0, static_cast<double>(size - 1));
  const int64_t offset = std::min<int64_t>(static_cast<int64_t>(ot), size - 2);
  const double kt = ot - static_cast<double>(offset);
  return (1.0 - kt) * table[offset] + kt * table[offset + 1];
}

using namespace emeg_lanes;

// Interval k of a channel's copy warped onto the common pulse shape with the current warp
// tables.
void WarpInterval(const PulseModel& p, const std::vector<double>& copy, const PulseModelTables& M,
                  int k, double* out) {
  const double o = p.PulsePositions[k], dur = M.durations[k];
  if (p.NrOfPulseSamples < 2) {
    for (int t = 0; t < p.PulseLength; ++t)
      out[t] =
          Interpolate(copy.data(), p.NrOfPulseSamples, o + dur * p.WarpScale[t] + p.WarpOffset[t]);
    return;
  }
  WarpSamples(copy.data(), p.NrOfPulseSamples, o, dur, p.WarpScale.data(), p.WarpOffset.data(),
              out, p.PulseLength);
}

// The inflexion point that makes the normalised pulses agree best.
double SearchInflexion(PulseModel& p, const std::vector<double>& copy, PulseModelTables& M) {
  const int I = p.NrOfPulses, L = p.PulseLength;
  const double a = p.MinInflexion;
  // Intervals a group at a time: each warped into a row of its own, so the rows' norms are
  // summed side by side; then added to the average in interval order.
  std::vector<double> group(static_cast<size_t>(kLanes) * L);
  double* rows[kLanes];
  for (int b = 0; b < kLanes; ++b) rows[b] = group.data() + static_cast<size_t>(b) * L;
  double norms[kLanes];
  double correlations[5] = {-1.0, -1.0, -1.0, -1.0, -1.0};
  double dStart = a, dEnd = 1.0 - a, step = (dEnd - dStart) / 4.0;
  while (step > 0.001) {
    for (int j = 0; j < 5; ++j) {
      if (correlations[j] > -1.0) continue;
      NonLinearTimeWarping(p, dStart + j * step);
      std::fill(M.averagePulse.begin(), M.averagePulse.end(), 0.0);
      for (int k0 = 0; k0 < I; k0 += kLanes) {
        const int count = std::min(kLanes, I - k0);
        for (int b = 0; b < count; ++b) WarpInterval(p, copy, M, k0 + b, rows[b]);
        SumsOfSquares(rows, count, L, norms);
        for (int b = 0; b < count; ++b) {
          const double norm = std::sqrt(norms[b]);
          if (norm > 0.0) AddScaledPulse(rows[b], norm, M.averagePulse.data(), L);
        }
      }
      double energy = 0.0;
      for (double v : M.averagePulse) energy += v * v;
      correlations[j] = energy;
    }
    int best = 0;
    for (int j = 1; j < 5; ++j)
      if (correlations[j] > correlations[best]) best = j;
    best = std::clamp(best, 1, 3);
    dEnd = dStart + (best + 1) * step;
    dStart = dStart + (best - 1) * step;
    step /= 2.0;
    const double kept[5] = {correlations[best - 1], -1.0, correlations[best], -1.0,
                            correlations[best + 1]};
    std::copy(kept, kept + 5, correlations);
  }
  return (dStart + dEnd) / 2.0;
}

// The pulses warped with inflexion d, cut into rows around the inner beats and reduced to their
// three leading components: M.models holds the artifact of each row. Each interval is warped
// once and gives the start of its own row and the end of the row before.
void ModelPulseRows(PulseModel& p, const std::vector<double>& copy, PulseModelTables& M, double d) {
  const int I = p.NrOfPulses;
  NonLinearTimeWarping(p, d);
  // Rows centred on each inner beat: the end of one interval and the start of the next.
  const int overlap = M.overlap, margin = M.margin, rows = I - 1;
  std::vector<double>& pulse = M.heartPulse;
  for (int k = 0; k < I; ++k) {
    WarpInterval(p, copy, M, k, pulse.data());
    if (k < rows)
      for (int i = 0; i < overlap; ++i) M.models[k][i] = pulse[margin + i];
    if (k > 0)
      for (int j = 0; j <= overlap; ++j) M.models[k - 1][overlap + j] = pulse[j];
  }
  std::vector<double*> X(rows);
  for (int k = 0; k < rows; ++k) X[k] = M.models[k].data();
  KeepPrincipalComponents(3, X.data(), rows, M.modelLength);
}

// The modelled rows back onto every beat interval of the copy, nothing outside the beats.
void WarpBack(const PulseModel& p, std::vector<double>& model, const PulseModelTables& M,
              double d) {
  const int64_t n = p.NrOfPulseSamples;
  const int I = p.NrOfPulses, L = p.PulseLength;
  const double D = p.MedianPulseDuration, a = p.MinInflexion;
  double* copy = model.data();
  const std::vector<double>& positions = p.PulsePositions;
  const int overlap = M.overlap, margin = M.margin, rows = I - 1;
  // The outer ends of the first and last interval have no neighbouring row: they take the
  // mean of the modelled rows at the same phase, never the raw signal.
  std::vector<double> meanStart(L, 0.0), meanEnd(L, 0.0);
  for (int k = 0; k < rows; ++k)
    for (int i = 0; i < L; ++i) {
      if (i <= overlap) meanStart[i] += M.models[k][overlap + i] / rows;
      if (i >= margin) meanEnd[i] += M.models[k][i - margin] / rows;
    }
  std::vector<double> pulse(L);
  const double blendWidth = overlap - margin;
  // Where each sample of an interval lies on the pulse shape depends on the interval's length
  // alone: the places are solved for once per length and read by every interval of it.
  int shortest = 0, longest = -1;
  for (int k = 0; k < I; ++k) {
    const int dur = static_cast<int>(M.durations[k]);
    shortest = k == 0 ? dur : std::min(shortest, dur);
    longest = k == 0 ? dur : std::max(longest, dur);
  }
  std::vector<std::vector<double>> places(static_cast<size_t>(std::max(0, longest - shortest + 1)));
  auto placesOf = [&](int dur) -> const std::vector<double>& {
    std::vector<double>& ot = places[dur - shortest];
    if (!ot.empty() || dur <= 0) return ot;
    ot.resize(dur);
    const double f = (dur - D) / 2.0 + d * D, g = 3.0 * D * (d - a);
    const int inflexion = std::clamp(static_cast<int>(std::floor(f)), -1, dur - 1);
    double s = 0.0;
    for (int m = 0; m <= inflexion; ++m) {
      s = SolveNewton(
          s, m, [&](double z) { return ((f * z - g) * z + g) * z; },
          [&](double z) { return (3.0 * f * z - 2.0 * g) * z + g; });
      ot[m] = (L - 1) * (d * s * s * s + 3.0 * (d - a) * (1.0 - s) * s);
    }
    const double d1 = 1.0 - d, f1 = (dur - D) / 2.0 + d1 * D, g1 = 3.0 * D * (d1 - a);
    s = 0.0;
    for (int m = dur - 1; m > inflexion; --m) {
      s = SolveNewton(
          s, dur - m, [&](double z) { return ((f1 * z - g1) * z + g1) * z; },
          [&](double z) { return (3.0 * f1 * z - 2.0 * g1) * z + g1; });
      ot[m] = (L - 1) * (1.0 - d1 * s * s * s - 3.0 * (d1 - a) * (1.0 - s) * s);
    }
    return ot;
  };
  for (int k = 0; k < I; ++k) {
    for (int i = 0; i < L; ++i) {
      const double early = k > 0 ? M.models[k - 1][std::min(overlap + i, M.modelLength - 1)]
                                 : meanStart[std::min(i, overlap)];
      const double late =
          k < rows ? M.models[k][std::max(0, i - margin)] : meanEnd[std::max(i, margin)];
      if (i <= margin) {
        pulse[i] = early;
      } else if (i >= overlap) {
        pulse[i] = late;
      } else {
        const double w = (i - margin) / blendWidth;
        pulse[i] = (1.0 - w) * early + w * late;
      }
    }
    // Back onto the interval: each sample's place on the pulse shape by the inverse warp.
    const int64_t o = static_cast<int64_t>(positions[k]);
    const std::vector<double>& ot = placesOf(static_cast<int>(M.durations[k]));
    for (int m = 0; m < static_cast<int>(ot.size()); ++m)
      if (o + m >= 0 && o + m < n) copy[o + m] = Interpolate(pulse.data(), L, ot[m]);
  }

  // Outside the beats there is no model: subtracting the signal there would remove the EEG.
  // A short taper keeps the model from jumping at the first and last beat.
  const int64_t first = static_cast<int64_t>(positions.front());
  const int64_t last = static_cast<int64_t>(positions[I]);
  for (int64_t t = 0; t < n; ++t)
    if (t < first || t >= last) copy[t] = 0.0;
  const int64_t taper = std::max<int64_t>(
      1,
      std::min<int64_t>(static_cast<int64_t>(0.04 * p.PulseSamplingFrequency), (last - first) / 4));
  for (int64_t i = 0; i < taper; ++i) {
    const double w = static_cast<double>(i) / taper;
    if (first + i < n) copy[first + i] *= w;
    if (last - 1 - i >= 0) copy[last - 1 - i] *= w;
  }
}
}  // namespace

std::unique_ptr<float[]> LowPassBinGains(double cutoff, int order, int log2n) {
  const std::unique_ptr<SpectrumFilter> filter =
      SpectrumFilter::Make(true, cutoff, order, log2n, false);
  if (!filter) return nullptr;
  const int64_t bins = int64_t{1} << (log2n - 1);
  std::unique_ptr<float[]> gains(new float[bins + 1]);
  gains[0] = filter->Gain(0);
  gains[bins] = filter->Gain(1);
  for (int64_t k = 1; k < bins; ++k) gains[k] = filter->Gain(2 * k);
  return gains;
}

void EveryNthLowPassed(double* x, int log2n, int64_t nValid, const float* gains, int step,
                       float* out) {
  step = std::max(step, 1);
  // The fold: the largest power of two in step that leaves at least two bins.
  int fold = 0;
  while (fold + 1 < log2n && step % (2 << fold) == 0) ++fold;
  if (FFTSignalProcessor::NFilters == 0 || fold == 0) {
    // The processor's filter reads a gain per element of the packed spectrum.
    const int64_t n = int64_t{1} << log2n;
    std::unique_ptr<float[]> elements(new float[n]);
    elements[0] = gains[0];
    if (n > 1) elements[1] = gains[n / 2];
    for (int64_t i = 2; i < n; ++i) elements[i] = gains[i / 2];
    FFTSignalProcessor::rFilter(x, log2n, static_cast<int>(nValid), elements.get());
  } else {
    const int64_t n = int64_t{1} << log2n, m = n >> fold, F = int64_t{1} << fold;
    FFTSignalProcessor::PadFilterTail(x, log2n, nValid);
    FFTSignalProcessor::rFFTn(x, log2n);
    // Bin k of the filtered spectrum, 0 <= k < n (the upper half mirrors the lower one).
    auto bin = [&](int64_t k, double& re, double& im) {
      const bool upper = k > n / 2;
      const int64_t j = upper ? n - k : k;
      if (j == 0 || j == n / 2) {
        re = x[j == 0 ? 0 : 1] * gains[j];
        im = 0.0;
        return;
      }
      re = x[2 * j] * gains[j];
      im = x[2 * j + 1] * gains[j];
      if (upper) im = -im;
    };
    // Folded bin j is the sum of bins j + r m, r < F. The ends first: the lower one reads the
    // Nyquist element the upper one overwrites. The others read their own elements and ones
    // at or beyond m, so the folded spectrum can fill the front of x.
    double ends[2] = {0.0, 0.0};
    for (int e = 0; e < 2; ++e)
      for (int64_t r = 0; r < F; ++r) {
        double re, im;
        bin(e * (m / 2) + r * m, re, im);
        ends[e] += re;
      }
    x[0] = ends[0];
    x[1] = ends[1];
    for (int64_t j = 1; j < m / 2; ++j) {
      double sre = 0.0, sim = 0.0;
      for (int64_t r = 0; r < F; ++r) {
        double re, im;
        bin(j + r * m, re, im);
        sre += re;
        sim += im;
      }
      x[2 * j] = sre;
      x[2 * j + 1] = sim;
    }
    FFTSignalProcessor::irFFTn(x, log2n - fold);
    step >>= fold;
    nValid = (nValid - 1) / F + 1;  // kept samples from here on
  }
  for (int64_t k = 0; k * step < nValid; ++k) out[k] = static_cast<float>(x[k * step]);
}

// Interval statistics, the size of the common pulse shape and the shared arrays, from the
// beats in Pulse.PulsePositions; Pulse.NrOfPulses becomes the number of intervals.
std::unique_ptr<PulseModelTables> PrepareHeartPulseModel(PulseModel& Pulse, int channels) {
  const int C = channels;
  auto tables = std::make_unique<PulseModelTables>();
  PulseModelTables& M = *tables;
  const int beats = Pulse.NrOfPulses;
  Pulse.NrOfPulses = std::max(0, Pulse.NrOfPulses - 1);
  const int I = Pulse.NrOfPulses;
  for (int k = 0; k < I; ++k)
    M.durations.push_back(Pulse.PulsePositions[k + 1] - Pulse.PulsePositions[k]);
  M.dmin = 1e30;
  M.dmax = 0.0;
  for (double d : M.durations) {
    M.dmin = std::min(M.dmin, d);
    M.dmax = std::max(M.dmax, d);
  }
  Pulse.MedianPulseDuration = FastMedian(M.durations.data(), I);
  const double D = Pulse.MedianPulseDuration;
  if (beats < 3) {
    M.refusal = "Heart pulse artifacts are not removed: fewer than three heart pulses were found.";
  } else if (!(D - M.dmin >= 1.0)) {
    // The warp spreads the spread of the intervals; without one it has no shape.
    M.refusal = "Heart pulse artifacts are not removed: the heart pulse intervals do not vary.";
  } else {
    M.usable = true;
    M.smax = 1.0 / (1.0 - M.dmin / D);
    Pulse.PulseLength = 2 * static_cast<int>(std::floor(
                                Pulse.HeartPeriod * ((M.dmax - D) / (D - M.dmin) + 1.0) + 0.5)) +
                        1;
    Pulse.PulseStep = 1.0 / (Pulse.PulseLength - 1);
    Pulse.MinInflexion = 0.5 / M.smax;
    const int L = Pulse.PulseLength;
    M.overlap = static_cast<int>(std::ceil(0.6 * L));
    M.modelLength = 2 * M.overlap + 1;
    M.margin = (L - 1) - M.overlap;
    M.heartPulse.assign(L, 0.0);
    M.averagePulse.assign(L, 0.0);
    M.models.assign(I - 1, std::vector<double>(M.modelLength, 0.0));
    Pulse.InflexionParameters.assign(C, 0.5);
  }
  return tables;
}

// The model of one channel replaces its copy in Pulse.PulseCopies[channel].
bool ModelChannelHeartPulses(PulseModel& Pulse, PulseModelTables& M, int channel) {
  std::vector<double>& copy = Pulse.PulseCopies[channel];
  if (!M.usable) {
    // Nothing is subtracted from a channel without a model.
    std::fill(copy.begin(), copy.end(), 0.0);
    return true;
  }
  const double d = SearchInflexion(Pulse, copy, M);
  Pulse.InflexionParameters[channel] = d;
  ModelPulseRows(Pulse, copy, M, d);
  WarpBack(Pulse, copy, M, d);
  return true;
}

bool NonLinearTimeWarping(PulseModel& Pulse, double d) {
  const int L = Pulse.PulseLength;
  const double h = Pulse.PulseStep, D = Pulse.MedianPulseDuration, a = Pulse.MinInflexion;
  Pulse.WarpScale.assign(L, 0.0);
  Pulse.WarpOffset.assign(L, 0.0);
  if (L < 2) return true;
  Pulse.WarpScale[L - 1] = 1.0;
  const int q = static_cast<int>(std::ceil((L - 1) * d));
  double s = 1.0;
  for (int t = std::min(q, L - 1) - 1; t >= 1; --t) {
    const double tt = t * h;
    s = SolveNewton(
        s, tt, [&](double z) { return ((1.0 - z) * 3.0 * (d - a) + d * z * z) * z; },
        [&](double z) { return 3.0 * (d - a) * (1.0 - 2.0 * z) + 3.0 * d * z * z; });
    Pulse.WarpScale[t] = 0.5 * s * s * s;
    Pulse.WarpOffset[t] = (tt - Pulse.WarpScale[t]) * D;
  }
  const double e = 1.0 - d;
  s = 1.0;
  for (int t = std::max(q, 1); t <= L - 2; ++t) {
    const double tt = t * h;
    s = SolveNewton(
        s, 1.0 - tt, [&](double z) { return ((1.0 - z) * 3.0 * (e - a) + e * z * z) * z; },
        [&](double z) { return 3.0 * (e - a) * (1.0 - 2.0 * z) + 3.0 * e * z * z; });
    Pulse.WarpScale[t] = 1.0 - 0.5 * s * s * s;
    Pulse.WarpOffset[t] = (tt - Pulse.WarpScale[t]) * D;
  }
  return true;
}

namespace {
// The k leading components of the m rows of n values of X by power iteration, each taken out of
// X as it is found: X[i][j] -= us[c][i] vs[c][j]. Fewer when the remainder becomes empty.
void TakeLeadingComponents(int k, double** X, int m, int n, std::vector<std::vector<double>>& us,
                           std::vector<std::vector<double>>& vs) {
  us.clear();
  vs.clear();
  if (m <= 0 || n <= 0) return;
  std::vector<double> u(m), v(n), w(n);
  for (int component = 0; component < k; ++component) {
    double sigma = 0.0;
    for (int i = 0; i < m; ++i) {
      u[i] = X[i][0];
      sigma += u[i] * u[i];
    }
    if (sigma == 0.0) {
      // The first column is empty: start from all rows alike instead.
      std::fill(u.begin(), u.end(), 1.0);
      sigma = m;
    }
    for (int iteration = 0; iteration < 1000; ++iteration) {
      // v = X^T u: row by row, so the matrix is read in its own order; each v[j] still adds
      // its terms in the order of i. After the first step the pass that gave u gave it too.
      if (iteration == 0) {
        std::fill(v.begin(), v.end(), 0.0);
        for (int i = 0; i < m; ++i) AddScaledRow(X[i], u[i], v.data(), n);
      } else {
        std::swap(v, w);
      }
      double norm = 0.0;
      for (int j = 0; j < n; ++j) norm += v[j] * v[j];
      if (norm == 0.0) return;  // nothing left to remove
      norm = std::sqrt(norm);
      for (double& value : v) value /= norm;
      RowProductsAndBack(X, v.data(), u.data(), w.data(), m, n);
      double next = 0.0;
      for (int r = 0; r < m; ++r) next += u[r] * u[r];
      const bool done = std::fabs(next / sigma - 1.0) <= 1e-6;
      sigma = next;
      if (done) break;
    }
    for (int i = 0; i < m; ++i) SubtractComponent(X[i], u[i], v.data(), n);
    us.push_back(u);
    vs.push_back(v);
  }
}

// R[i] = the sum of the components, added to 0 in the order they were found.
void SumComponents(const std::vector<std::vector<double>>& us,
                   const std::vector<std::vector<double>>& vs, double** R, int m, int n) {
  if (n <= 0) return;
  for (int i = 0; i < m; ++i) {
    std::fill(R[i], R[i] + n, 0.0);
    for (size_t c = 0; c < us.size(); ++c) AddComponent(R[i], us[c][i], vs[c].data(), n);
  }
}
}  // namespace

bool RemovePrincipalComponents(int k, double** X, double** R, int m, int n) {
  std::vector<std::vector<double>> us, vs;
  TakeLeadingComponents(k, X, m, n, us, vs);
  SumComponents(us, vs, R, m, n);
  return true;
}

bool KeepPrincipalComponents(int k, double** rows, int m, int n) {
  std::vector<std::vector<double>> us, vs;
  TakeLeadingComponents(k, rows, m, n, us, vs);
  SumComponents(us, vs, rows, m, n);
  return true;
}

}  // namespace artifact
