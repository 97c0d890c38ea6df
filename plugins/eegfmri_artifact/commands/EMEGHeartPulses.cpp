// Routines of the heart-beat search: the central heart period, the pulse indicator (beat
// tracking, then one indicator per channel and their median) and the look-ahead beat search.
// ExtractHeartPulseTriggers and the pulse model live in files of their own.
#include <algorithm>
#include <cmath>

#include "EMEGFileConverter.h"
#include "EMEGLaneKernels.h"

namespace {
// Sample i of a heart-pulse copy of n samples; 0 outside, so windows near the ends stay safe.
double At(const std::vector<double>& x, int64_t n, int64_t i) {
  return i >= 0 && i < n ? x[i] : 0.0;
}

using namespace emeg_lanes;

using Converter = TLZRPluginEMEGFileConverter;

// The pulse copies seen through windows of 2P + 1 samples around a beat, weighted by w.
struct PulseWindows {
  const std::vector<std::vector<double>>& copies;
  int64_t n;
  int P, width, span;
  std::vector<double> w;

  PulseWindows(const std::vector<std::vector<double>>& pulseCopies, int64_t samples, int period)
      : copies(pulseCopies),
        n(samples),
        P(period),
        width(2 * period + 1),
        span(4 * period + 1),
        w(width) {
    for (int k = -P; k <= P; ++k) {
      const double z = k / (0.4 * P);
      w[k + P] = std::exp(-z * z) / (2.0 * P + 1.0);
    }
  }
  double x(int c, int64_t i) const { return At(copies[c], n, i); }
  double energy(int c, int64_t from, int count) const {
    double e = 0.0;
    for (int k = 0; k < count; ++k) e += x(c, from + k) * x(c, from + k);
    return std::sqrt(e);
  }
  static double over(double v, double e) { return e > 0.0 ? v / e : 0.0; }
};

// Beat tracking: each step finds the next period per channel, agrees on it across channels
// and re-aligns the beats found so far to the pattern of slope signs. Returns the beats.
std::vector<int64_t> TrackHeartBeats(Converter& converter, const PulseWindows& windows) {
  const int64_t n = windows.n;
  const int C = converter.Selection.NrOfSelectedChannels;
  const int P = windows.P, width = windows.width, span = windows.span;
  const std::vector<double>& w = windows.w;
  auto x = [&](int c, int64_t i) { return windows.x(c, i); };
  auto energy = [&](int c, int64_t from, int count) { return windows.energy(c, from, count); };
  auto over = &PulseWindows::over;

  std::vector<std::vector<double>> tmpl(C, std::vector<double>(span)),
      sign(C, std::vector<double>(span));
  std::vector<int64_t> q{3 * static_cast<int64_t>(P)};
  auto addBeat = [&](int64_t beat) {
    for (int c = 0; c < C; ++c) {
      const double e = energy(c, beat - P, width);
      const int64_t from = beat - 2 * P;
      for (int j = 0; j < span; ++j) {
        tmpl[c][j] += over(x(c, from + j), e);
        sign[c][j] += x(c, from + j + 1) > x(c, from + j - 1) ? 1.0 : -1.0;
      }
    }
  };
  addBeat(q[0]);

  std::vector<int> channelPeriod(C, P), shifts(C);
  std::vector<double> score(
      std::max(0, converter.Pulse.MaxHeartPeriod - converter.Pulse.MinHeartPeriod + 1)),
      y(width), term(span), costs(2 * P + 1);
  const int64_t limit = n - 2 * static_cast<int64_t>(P) - converter.Pulse.MaxHeartPeriod;
  // Re-alignment can move beats back; the step count keeps the walk finite.
  int64_t steps = n / std::max(1, converter.Pulse.MinHeartPeriod) * 4 + 16;
  while (q.back() < limit && steps-- > 0) {
    for (int c = 0; c < C; ++c) {
      int L = converter.Pulse.MinHeartPeriod;
      // Windows wholly inside the copy, kLanes periods at a time: each period keeps its own
      // sums, added in the same order as one at a time.
      const double* xc = windows.copies[c].data();
      for (; L + kLanes - 1 <= converter.Pulse.MaxHeartPeriod; L += kLanes) {
        const int64_t from = q.back() + L - P;
        if (from < 0 || from + kLanes - 1 + width > n ||
            !WindowScores(xc + from, width, w.data(), tmpl[c].data() + P,
                          &score[L - converter.Pulse.MinHeartPeriod]))
          break;
      }
      for (; L <= converter.Pulse.MaxHeartPeriod; ++L) {
        const int64_t from = q.back() + L - P;
        double e = 0.0;
        for (int k = 0; k < width; ++k) {
          y[k] = x(c, from + k);
          e += y[k] * y[k];
        }
        e = std::sqrt(e);
        double s = 0.0;
        for (int k = 0; k < width; ++k) {
          const double v = over(y[k], e) + tmpl[c][P + k];
          s += w[k] * v * v;
        }
        score[L - converter.Pulse.MinHeartPeriod] = s;
      }
      double best = 0.0;
      bool found = false;
      for (int L = converter.Pulse.MinHeartPeriod + 2; L <= converter.Pulse.MaxHeartPeriod; ++L) {
        const double mid = score[L - 1 - converter.Pulse.MinHeartPeriod];
        if (mid > score[L - 2 - converter.Pulse.MinHeartPeriod] &&
            mid > score[L - converter.Pulse.MinHeartPeriod] && (!found || mid > best)) {
          best = mid;
          found = true;
          channelPeriod[c] = L - 1;
        }
      }
    }
    for (int c = 0; c < C; ++c) converter.Pulse.ChannelScratch[c] = channelPeriod[c];
    const int period =
        std::max(1, static_cast<int>(artifact::Median(converter.Pulse.ChannelScratch.data(), C)));
    q.push_back(q.back() + period);
    addBeat(q.back());
    const double M = static_cast<double>(q.size());
    for (int c = 0; c < C; ++c) {
      // The cost term of a window position depends on that position only.
      for (int j = 0; j < span; ++j) {
        const double g = sign[c][j];
        term[j] = M - g * g / M;
      }
      ShiftCosts(term.data(), w.data(), width, 2 * P + 1, costs.data());
      double lowest = 0.0;
      for (int s = -P; s <= P; ++s) {
        const double cost = costs[s + P];
        if (s == -P || cost < lowest) {
          lowest = cost;
          shifts[c] = s;
        }
      }
      converter.Pulse.ChannelScratch[c] = shifts[c];
    }
    const int delta = -static_cast<int>(artifact::Median(converter.Pulse.ChannelScratch.data(), C));
    if (delta != 0) {
      for (int64_t& beat : q) beat -= delta;
      std::vector<double> t(span);
      for (auto* table : {&tmpl, &sign})
        for (int c = 0; c < C; ++c) {
          for (int j = 0; j < span; ++j) t[((j + delta) % span + span) % span] = (*table)[c][j];
          (*table)[c] = t;
        }
    }
  }

  return q;
}

// Indicator of one channel: correlation of every window with the channel's pulse shape, the
// shape taken from the better-correlated half of the beats.
std::vector<float> ChannelPulseIndicator(const PulseWindows& windows, const std::vector<int64_t>& q,
                                         int c) {
  const int64_t n = windows.n;
  const int P = windows.P, width = windows.width;
  const std::vector<double>& w = windows.w;
  auto x = [&](int channel, int64_t i) { return windows.x(channel, i); };
  auto energy = [&](int channel, int64_t from, int count) {
    return windows.energy(channel, from, count);
  };
  auto over = &PulseWindows::over;
  const int beats = static_cast<int>(q.size());
  std::vector<float> indicator(n, 0.0f);
  std::vector<double> e(beats), scores(beats), total(width), h(width);
  // The sum over all other beats equals the sum over all beats less the beat itself; this
  // linear form rounds differently from the pairwise sum only in the last bits.
  std::fill(total.begin(), total.end(), 0.0);
  for (int i = 0; i < beats; ++i) {
    e[i] = energy(c, q[i] - P, width);
    for (int k = 0; k < width; ++k) total[k] += over(x(c, q[i] - P + k), e[i]);
  }
  for (int i = 0; i < beats; ++i) {
    double s = 0.0;
    for (int k = 0; k < width; ++k) {
      const double own = over(x(c, q[i] - P + k), e[i]);
      s += w[k] * own * (total[k] - own);
    }
    scores[i] = -s;
  }
  const double med = artifact::FastMedian(scores.data(), beats);
  std::fill(h.begin(), h.end(), 0.0);
  for (int i = 0; i < beats; ++i)
    if (scores[i] < med)
      for (int k = 0; k < width; ++k) h[k] += over(x(c, q[i] - P + k), e[i]);
  const std::vector<double>& xc = windows.copies[c];
  int64_t t = P;
  for (; t + kLanes - 1 + P < n; t += kLanes)
    WindowIndicators(xc.data() + (t - P), width, w.data(), h.data(), &indicator[t]);
  for (; t + P < n; ++t) {
    const double* window = xc.data() + (t - P);
    double s = 0.0, squares = 0.0;
    for (int k = 0; k < width; ++k) {
      s += window[k] * w[k] * h[k];
      squares += window[k] * window[k];
    }
    indicator[t] = squares > 0.0 ? static_cast<float>(-s / std::sqrt(squares)) : 0.0f;
  }
  return indicator;
}

}  // namespace

bool TLZRPluginEMEGFileConverter::GetCentralHeartPeriod() {
  const int64_t n = Pulse.NrOfPulseSamples;
  const double f = Pulse.PulseSamplingFrequency;
  const int lagLo = static_cast<int>(std::floor(60.0 * f / 140.0 + 0.5));
  const int lagHi = static_cast<int>(std::floor(60.0 * f / 35.0 + 0.5));
  const int64_t first = static_cast<int64_t>(std::floor((1.0 - 0.85) * n + 0.5));
  const int64_t last = static_cast<int64_t>(std::floor(0.85 * n + 0.5));
  Pulse.ChannelScratch.assign(std::max(1, Selection.NrOfSelectedChannels), 0.0);
  for (int c = 0; c < Selection.NrOfSelectedChannels; ++c) {
    const std::vector<double>& x = Pulse.PulseCopies[c];
    double best = -1e60;
    int bestLag = lagLo;
    int lag = lagLo;
    double r[kLanes];
    for (; lag <= lagHi; ++lag) {
      // Short records: the sum stops where the lagged copy ends. While it does not, kLanes
      // lags are summed side by side.
      const int lane = (lag - lagLo) % kLanes;
      if (lane == 0) {
        if (lag + kLanes - 1 <= lagHi && last <= n - 1 - (lag + kLanes - 1))
          LaggedProducts(x.data(), first, last, lag, r);
        else
          for (int l = 0; l < kLanes && lag + l <= lagHi; ++l) {
            const int64_t end = std::min(last, n - 1 - (lag + l));
            r[l] = 0.0;
            for (int64_t i = first; i <= end; ++i) r[l] += x[i] * x[i + lag + l];
          }
      }
      if (r[lane] > best) {
        best = r[lane];
        bestLag = lag;
      }
    }
    Pulse.ChannelScratch[c] = bestLag;
  }
  Pulse.HeartPeriod =
      std::max(1, static_cast<int>(artifact::Median(Pulse.ChannelScratch.data(),
                                                    Selection.NrOfSelectedChannels)));
  Pulse.MinHeartPeriod =
      std::max(1, static_cast<int>(std::floor(std::pow(2.0, -0.5) * Pulse.HeartPeriod + 0.5)));
  Pulse.MaxHeartPeriod = static_cast<int>(std::floor(std::pow(2.0, 0.5) * Pulse.HeartPeriod + 0.5));
  Log.f("Heart pulsations per minute: %.2f", 60.0 * f / Pulse.HeartPeriod);
  return true;
}

bool TLZRPluginEMEGFileConverter::GetHeartPulseIndicator() {
  const int64_t n = Pulse.NrOfPulseSamples;
  const int C = Selection.NrOfSelectedChannels;
  const PulseWindows windows(Pulse.PulseCopies, n, Pulse.HeartPeriod);
  const std::vector<int64_t> q = TrackHeartBeats(*this, windows);
  std::vector<std::vector<float>> indicator(C);
  for (int c = 0; c < C; ++c) indicator[c] = ChannelPulseIndicator(windows, q, c);
  Pulse.PulseIndicator.assign(n, 0.0f);
  for (int64_t t = 0; t < n; ++t) {
    for (int c = 0; c < C; ++c) Pulse.ChannelScratch[c] = indicator[c][t];
    Pulse.PulseIndicator[t] = static_cast<float>(artifact::Median(Pulse.ChannelScratch.data(), C));
  }
  return true;
}

int TLZRPluginEMEGFileConverter::NextMinimum(int i, double interval, signed char depth) {
  return SearchMinimum(i, interval, depth, 1);
}

int TLZRPluginEMEGFileConverter::PrevMinimum(int i, double interval, signed char depth) {
  return SearchMinimum(i, interval, depth, -1);
}

// The look-ahead of both directions, with the chosen path's level sum and length left in
// Pulse.PathLevelSum and Pulse.PathLength.
int TLZRPluginEMEGFileConverter::SearchMinimum(int i, double interval, signed char depth,
                                               int direction) {
  const BeatPath path = SearchPath(i, interval, depth, direction);
  Pulse.PathLevelSum = path.levelSum;
  Pulse.PathLength = path.length;
  return path.index;
}

// The next beat is the candidate, within the accepted range of intervals, whose best path of
// `depth` further beats has the lowest mean level.
TLZRPluginEMEGFileConverter::BeatPath TLZRPluginEMEGFileConverter::SearchPath(int i,
                                                                              double interval,
                                                                              int depth,
                                                                              int direction) const {
  const int K = Pulse.NrOfCandidates;
  const double own = Pulse.CandidateLevels[i];
  if (depth == 0) return {i, own, 1.0};
  const int p = Pulse.CandidatePositions[i];
  const double dir = direction;
  const double near =
      p + dir * std::max<double>(Pulse.MinHeartPeriod, Pulse.LowerStepFactor * interval);
  const double reach = std::min<double>(Pulse.MaxHeartPeriod, Pulse.UpperStepFactor * interval);
  const double far = direction > 0 ? std::min<double>(Pulse.NrOfPulseSamples - 1, p + reach)
                                   : std::max(0.0, p - reach);
  auto begin = Pulse.CandidatePositions.begin(), end = Pulse.CandidatePositions.begin() + K;
  // The first candidate at or after near (forward), the last at or before it (backward).
  const int j = direction > 0 ? static_cast<int>(std::lower_bound(begin, end, near) - begin)
                              : static_cast<int>(std::upper_bound(begin, end, near) - begin) - 1;
  if (direction > 0 ? near > Pulse.CandidatePositions[K - 1] : j < 0) return {i, own, 1.0};
  auto inRange = [&](int k) {
    return k >= 0 && k < K && dir * (Pulse.CandidatePositions[k] - far) <= 0.0;
  };
  if (!inRange(j)) {
    // Nothing in range: the nearer neighbour of the range, or the one beyond when it ranks
    // higher.
    const int pick =
        j >= 0 && j < K && Pulse.CandidateLevels[j] < Pulse.CandidateLevels[j - direction]
            ? j
            : j - direction;
    return {pick, Pulse.CandidateLevels[pick] + own, 2.0};
  }
  BeatPath best{j, 0.0, 1.0};
  double bestMean = 0.0;
  for (int k = j; inRange(k); k += direction) {
    const BeatPath next =
        SearchPath(k, std::fabs(Pulse.CandidatePositions[k] - p), depth - 1, direction);
    const double mean = next.levelSum / next.length;
    if (k == j || mean < bestMean) {
      best = {k, next.levelSum, next.length};
      bestMean = mean;
    }
  }
  return {best.index, best.levelSum + own, best.length + 1.0};
}
