// The heart-pulse model of one channel: every beat interval warped onto a common pulse shape,
// the segments around the beats reduced to their three leading components, and the result
// warped back onto each interval. PrepareHeartPulseModel builds the tables all channels share,
// ModelChannelHeartPulses models one channel with them, FinishHeartPulseModel reports once all
// channels are done; ModelHeartPulses(channel) runs them for one channel at a time.
#include <algorithm>
#include <cmath>

#include "EMEGFileConverter.h"
#include "EMEGHeartPulseMath.h"
#include "EMEGLaneKernels.h"

namespace {

// Linear interpolation of table at position ot, held inside the table.
double Interpolate(const double* table, int64_t size, double ot) {
  if (size < 2) return size == 1 ? table[0] : 0.0;
  ot = std::clamp(ot, 0.0, static_cast<double>(size - 1));
  const int64_t offset = std::min<int64_t>(static_cast<int64_t>(ot), size - 2);
  const double kt = ot - static_cast<double>(offset);
  return (1.0 - kt) * table[offset] + kt * table[offset + 1];
}

using Converter = TLZRPluginEMEGFileConverter;
using namespace emeg_lanes;

// Interval k of the channel in work (its copy, Pulse.ModelChannel) warped onto the common pulse
// shape with the current warp tables.
void WarpInterval(const Converter& c, const Converter::PulseModelTables& M, int k,
                  std::vector<double>& out) {
  const double o = c.Pulse.PulsePositions[k], dur = M.durations[k];
  if (c.Pulse.NrOfPulseSamples < 2) {
    for (int t = 0; t < c.Pulse.PulseLength; ++t)
      out[t] =
          Interpolate(c.Pulse.PulseCopies[c.Pulse.ModelChannel].data(), c.Pulse.NrOfPulseSamples,
                      o + dur * c.Pulse.WarpScale[t] + c.Pulse.WarpOffset[t]);
    return;
  }
  WarpSamples(c.Pulse.PulseCopies[c.Pulse.ModelChannel].data(), c.Pulse.NrOfPulseSamples, o, dur,
              c.Pulse.WarpScale.data(), c.Pulse.WarpOffset.data(), out.data(), c.Pulse.PulseLength);
}

// The inflexion point that makes the normalised pulses agree best.
double SearchInflexion(Converter& c, Converter::PulseModelTables& M) {
  const int I = c.Pulse.NrOfPulses, L = c.Pulse.PulseLength;
  const double a = c.Pulse.MinInflexion;
  auto warp = [&](int k, std::vector<double>& out) { WarpInterval(c, M, k, out); };
  double correlations[5] = {-1.0, -1.0, -1.0, -1.0, -1.0};
  double dStart = a, dEnd = 1.0 - a, step = (dEnd - dStart) / 4.0;
  while (step > 0.001) {
    for (int j = 0; j < 5; ++j) {
      if (correlations[j] > -1.0) continue;
      c.NonLinearTimeWarping(dStart + j * step);
      std::fill(M.averagePulse.begin(), M.averagePulse.end(), 0.0);
      for (int k = 0; k < I; ++k) {
        warp(k, M.heartPulse);
        double norm = 0.0;
        for (double v : M.heartPulse) norm += v * v;
        norm = std::sqrt(norm);
        if (norm > 0.0) AddScaledPulse(M.heartPulse.data(), norm, M.averagePulse.data(), L);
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
// three leading components: M.models holds the artifact of each row.
void ModelPulseRows(Converter& c, Converter::PulseModelTables& M, double d) {
  const int I = c.Pulse.NrOfPulses;
  auto warp = [&](int k, std::vector<double>& out) { WarpInterval(c, M, k, out); };
  c.NonLinearTimeWarping(d);
  for (int k = 0; k < I; ++k) warp(k, M.heartPulses[k]);

  // Rows centred on each inner beat: the end of one interval and the start of the next.
  const int overlap = M.overlap, margin = M.margin, rows = I - 1;
  for (int k = 0; k < rows; ++k) {
    for (int i = 0; i < overlap; ++i) M.models[k][i] = M.heartPulses[k][margin + i];
    for (int j = 0; j <= overlap; ++j) M.models[k][overlap + j] = M.heartPulses[k + 1][j];
  }
  std::vector<double*> X(rows), R(rows);
  for (int k = 0; k < rows; ++k) {
    X[k] = M.models[k].data();
    R[k] = M.correction[k].data();
  }
  Converter::RemovePrincipalComponents(3, X.data(), R.data(), rows, M.modelLength);
  std::swap(M.models, M.correction);  // models: the three-component part, the artifact
}

// The modelled rows back onto every beat interval of the copy, nothing outside the beats.
void WarpBack(Converter& c, const Converter::PulseModelTables& M, double d) {
  const int64_t n = c.Pulse.NrOfPulseSamples;
  const int I = c.Pulse.NrOfPulses, L = c.Pulse.PulseLength;
  const double D = c.Pulse.MedianPulseDuration, a = c.Pulse.MinInflexion;
  double* copy = c.Pulse.PulseCopies[c.Pulse.ModelChannel].data();
  const std::vector<double>& positions = c.Pulse.PulsePositions;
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
    const int dur = static_cast<int>(M.durations[k]);
    const double f = (dur - D) / 2.0 + d * D, g = 3.0 * D * (d - a);
    const int inflexion = std::clamp(static_cast<int>(std::floor(f)), -1, dur - 1);
    double s = 0.0;
    for (int m = 0; m <= inflexion; ++m) {
      s = SolveNewton(
          s, m, [&](double z) { return ((f * z - g) * z + g) * z; },
          [&](double z) { return (3.0 * f * z - 2.0 * g) * z + g; });
      const double ot = (L - 1) * (d * s * s * s + 3.0 * (d - a) * (1.0 - s) * s);
      if (o + m >= 0 && o + m < n) copy[o + m] = Interpolate(pulse.data(), L, ot);
    }
    const double d1 = 1.0 - d, f1 = (dur - D) / 2.0 + d1 * D, g1 = 3.0 * D * (d1 - a);
    s = 0.0;
    for (int m = dur - 1; m > inflexion; --m) {
      s = SolveNewton(
          s, dur - m, [&](double z) { return ((f1 * z - g1) * z + g1) * z; },
          [&](double z) { return (3.0 * f1 * z - 2.0 * g1) * z + g1; });
      const double ot = (L - 1) * (1.0 - d1 * s * s * s - 3.0 * (d1 - a) * (1.0 - s) * s);
      if (o + m >= 0 && o + m < n) copy[o + m] = Interpolate(pulse.data(), L, ot);
    }
  }

  // Outside the beats there is no model: subtracting the signal there would remove the EEG.
  // A short taper keeps the model from jumping at the first and last beat.
  const int64_t first = static_cast<int64_t>(positions.front());
  const int64_t last = static_cast<int64_t>(positions[I]);
  for (int64_t t = 0; t < n; ++t)
    if (t < first || t >= last) copy[t] = 0.0;
  const int64_t taper = std::max<int64_t>(
      1, std::min<int64_t>(static_cast<int64_t>(0.04 * c.Pulse.PulseSamplingFrequency),
                           (last - first) / 4));
  for (int64_t i = 0; i < taper; ++i) {
    const double w = static_cast<double>(i) / taper;
    if (first + i < n) copy[first + i] *= w;
    if (last - 1 - i >= 0) copy[last - 1 - i] *= w;
  }
}
}  // namespace

bool TLZRPluginEMEGFileConverter::ModelHeartPulses(int channel) {
  if (channel == 0) Pulse.PulseModelState = PrepareHeartPulseModel();
  if (!Pulse.PulseModelState) {
    // Without the tables of channel 0 there is no model: nothing is subtracted.
    std::fill(Pulse.PulseCopies[channel].begin(), Pulse.PulseCopies[channel].end(), 0.0);
    return true;
  }
  ModelChannelHeartPulses(*Pulse.PulseModelState, channel);
  if (channel == Selection.NrOfSelectedChannels - 1) {
    FinishHeartPulseModel(*Pulse.PulseModelState);
    Pulse.PulseModelState.reset();
  }
  return true;
}

// Interval statistics, the size of the common pulse shape and the shared arrays, from the
// beats in Pulse.PulsePositions; Pulse.NrOfPulses becomes the number of intervals.
std::unique_ptr<TLZRPluginEMEGFileConverter::PulseModelTables>
TLZRPluginEMEGFileConverter::PrepareHeartPulseModel() {
  const int C = Selection.NrOfSelectedChannels;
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
  Pulse.MedianPulseDuration = artifact::FastMedian(M.durations.data(), I);
  const double D = Pulse.MedianPulseDuration;
  if (beats < 3) {
    Log("Heart pulse artifacts are not removed: fewer than three heart pulses were found.");
  } else if (!(D - M.dmin >= 1.0)) {
    // The warp spreads the spread of the intervals; without one it has no shape.
    Log("Heart pulse artifacts are not removed: the heart pulse intervals do not vary.");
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
    M.heartPulses.assign(I, std::vector<double>(L, 0.0));
    M.models.assign(I - 1, std::vector<double>(M.modelLength, 0.0));
    M.correction.assign(I - 1, std::vector<double>(M.modelLength, 0.0));
    Pulse.InflexionParameters.assign(C, 0.5);
  }
  return tables;
}

void TLZRPluginEMEGFileConverter::FinishHeartPulseModel(const PulseModelTables& M) {
  if (M.usable) {
    const int C = Selection.NrOfSelectedChannels;
    Log.f("PulseModel: %d channels X %d timepoints", C, static_cast<int>(Pulse.NrOfPulseSamples));
    Log.f("TimeCorrectedPulses: %d channels X %d pulses X %d timepoints", C, Pulse.NrOfPulses - 1,
          M.modelLength);
  }
  Pulse.WarpScale.clear();
  Pulse.WarpOffset.clear();
  Pulse.InflexionParameters.clear();
}

// The model of one channel replaces its copy in Pulse.PulseCopies[channel].
bool TLZRPluginEMEGFileConverter::ModelChannelHeartPulses(PulseModelTables& M, int channel) {
  std::vector<double>& copy = Pulse.PulseCopies[channel];
  Pulse.ModelChannel = channel;
  if (!M.usable) {
    // Nothing is subtracted from a channel without a model.
    std::fill(copy.begin(), copy.end(), 0.0);
    return true;
  }
  const double d = SearchInflexion(*this, M);
  Pulse.InflexionParameters[channel] = d;
  ModelPulseRows(*this, M, d);
  WarpBack(*this, M, d);
  return true;
}
