// The heart beats found in the heart-pulse copies: the central heart period, the pulse
// indicator (beat tracking, then one indicator per channel and their median), its minima ranked
// by how far they dominate their neighbourhood, the regular runs among the dominant ones, and
// the gaps between runs bridged by a look-ahead search or, where it is undecided, by
// interpolation.
#include <algorithm>
#include <cmath>

#include "ArtifactSignal.h"
#include "EMEGLaneKernels.h"
#include "PulseModel.h"

namespace artifact {
namespace {
// The beat chosen after (direction 1) or before (-1) a candidate and the path behind it.
struct BeatPath {
  int index = 0;
  double levelSum = 0.0, length = 0.0;
};
}  // namespace

namespace {
// Sample i of a heart-pulse copy of n samples; 0 outside, so windows near the ends stay safe.
double At(const std::vector<double>& x, int64_t n, int64_t i) {
  return i >= 0 && i < n ? x[i] : 0.0;
}

using namespace emeg_lanes;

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

// The period of channel c after the beat at `last`: the highest interior peak of the match of
// the channel's template over the accepted periods. `period` keeps its value without one.
void ChannelPeriod(const PulseModel& Pulse, const PulseWindows& windows, int c, int64_t last,
                   const std::vector<double>& tmpl, WindowPeriodScratch& scratch, int& period) {
  period = WindowMatchPeriod(windows.copies[c].data(), windows.n, last, windows.P,
                             Pulse.MinHeartPeriod, Pulse.MaxHeartPeriod, windows.w.data(),
                             tmpl.data() + windows.P, period, scratch);
}

// The shift (-P .. P) of a channel's pattern of slope signs, summed over M beats, with the
// lowest cost; the first of equal ones.
int BestShift(const PulseWindows& windows, const std::vector<double>& sign, double M,
              std::vector<double>& term, ShiftCostScratch& scratch) {
  const int P = windows.P, span = windows.span;
  // The cost term of a window position depends on that position only.
  for (int j = 0; j < span; ++j) {
    const double g = sign[j];
    term[j] = M - g * g / M;
  }
  return LowestCostShift(term.data(), windows.w.data(), windows.width, 2 * P + 1, scratch) - P;
}

// Beat tracking: each step finds the next period per channel, agrees on it across channels
// and re-aligns the beats found so far to the pattern of slope signs. Returns the beats.
std::vector<int64_t> TrackHeartBeats(PulseModel& Pulse, int channels, const PulseWindows& windows) {
  const int64_t n = windows.n;
  const int C = channels;
  const int P = windows.P, width = windows.width, span = windows.span;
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

  std::vector<int> channelPeriod(C, P);
  WindowPeriodScratch scratch;
  std::vector<double> term(span);
  ShiftCostScratch shiftScratch;
  const int64_t limit = n - 2 * static_cast<int64_t>(P) - Pulse.MaxHeartPeriod;
  // Re-alignment can move beats back; the step count keeps the walk finite.
  int64_t steps = n / std::max(1, Pulse.MinHeartPeriod) * 4 + 16;
  while (q.back() < limit && steps-- > 0) {
    for (int c = 0; c < C; ++c)
      ChannelPeriod(Pulse, windows, c, q.back(), tmpl[c], scratch, channelPeriod[c]);
    for (int c = 0; c < C; ++c) Pulse.ChannelScratch[c] = channelPeriod[c];
    const int period =
        std::max(1, static_cast<int>(artifact::Median(Pulse.ChannelScratch.data(), C)));
    q.push_back(q.back() + period);
    addBeat(q.back());
    const double M = static_cast<double>(q.size());
    for (int c = 0; c < C; ++c)
      Pulse.ChannelScratch[c] = BestShift(windows, sign[c], M, term, shiftScratch);
    const int delta = -static_cast<int>(artifact::Median(Pulse.ChannelScratch.data(), C));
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

// The pulse shape of one channel, which its indicator correlates every window with: taken from
// the better-correlated half of the beats.
std::vector<double> ChannelPulseShape(const PulseWindows& windows, const std::vector<int64_t>& q,
                                      int c) {
  const int P = windows.P, width = windows.width;
  const std::vector<double>& w = windows.w;
  auto x = [&](int channel, int64_t i) { return windows.x(channel, i); };
  auto energy = [&](int channel, int64_t from, int count) {
    return windows.energy(channel, from, count);
  };
  auto over = &PulseWindows::over;
  const int beats = static_cast<int>(q.size());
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
  return h;
}

// The indicators of all channels for the windows centred at first .. first + count - 1, channel
// c's at block[c * count ..]: the correlation of every window wholly inside the copy (centred
// at P .. n - 1 - P) with the channel's shape, 0 for the others. Each window's value depends on
// that window alone, so the indicators can be made a block of windows at a time.
void IndicatorBlock(const PulseWindows& windows, const std::vector<std::vector<double>>& shapes,
                    int64_t first, int64_t count, float* block) {
  const int64_t P = windows.P;
  const int64_t from = std::max(first, P), to = std::min(first + count, windows.n - P);
  for (size_t c = 0; c < shapes.size(); ++c) {
    float* own = block + static_cast<int64_t>(c) * count;
    std::fill(own, own + count, 0.0f);
    if (to > from)
      WindowIndicators(windows.copies[c].data() + (from - P), static_cast<int>(to - from),
                       windows.width, windows.w.data(), shapes[c].data(), own + (from - first));
  }
}

}  // namespace

namespace {
// The first of the lowest costs, as a plain pass over them takes it.
int FirstLowest(const double* cost, int count) {
  double lowest = 0.0;
  int first = 0;
  for (int s = 0; s < count; ++s)
    if (s == 0 || cost[s] < lowest) {
      lowest = cost[s];
      first = s;
    }
  return first;
}
}  // namespace

int LowestCostShift(const double* term, const double* w, int width, int shifts,
                    ShiftCostScratch& scratch) {
  ShiftCostScratch& s = scratch;
  s.cost.resize(shifts);
  constexpr double kFloatUnit = 0x1p-24, kDoubleUnit = 0x1p-53;
  // Each estimate's terms pass through at most width + 2 roundings in single precision (two
  // conversions, the product, the additions), each cost's through width + 1 in double. With
  // terms not below 0, each sum differs from its exact value by at most gamma(m) = m u / (1 - m u)
  // of that value (m roundings of unit u); so est and the double sum differ by at most
  // (gammaF + gammaD) exact <= (gammaF + gammaD) / (1 - gammaF) est, taken twice over here.
  const double mf = (width + 2.0) * kFloatUnit, md = (width + 1.0) * kDoubleUnit;
  bool moderate = shifts > 0 && width > 0 && mf < 0.25;
  if (moderate) {
    s.term.resize(width + shifts - 1);
    s.w.resize(width);
    // Values of this size keep products of two, and sums of up to 2^31 of those, in the
    // normal range of single precision.
    moderate = CopyToFloatsWithin(w, width, 1e-12, 1e12, s.w.data()) &&
               CopyToFloatsWithin(term, width + shifts - 1, 1e-12, 1e12, s.term.data());
  }
  if (!moderate) {
    ShiftCosts(term, w, width, shifts, s.cost.data());
    s.checked = shifts;
    return FirstLowest(s.cost.data(), shifts);
  }
  s.estimate.resize(shifts);
  ShiftCostEstimates(s.term.data(), s.w.data(), width, shifts, s.estimate.data());
  const double gammaF = mf / (1.0 - mf), gammaD = md / (1.0 - md);
  const double relative = 2.0 * (gammaF + gammaD) / (1.0 - gammaF);
  // The lowest upper end of the estimates' ranges (e + relative e, rounded, grows with e: the
  // lowest estimate gives it); a cost whose range lies wholly above it cannot be the lowest.
  const double least = LowestFloat(s.estimate.data(), shifts);
  const double ceiling = least + relative * least;
  auto open = [&](int k) {
    const double e = s.estimate[k];
    return e - relative * e <= ceiling;
  };
  int lo = 0, hi = shifts - 1;
  while (!open(lo)) ++lo;  // the lowest upper end's own shift is open
  while (!open(hi)) --hi;
  // The double sums of the open stretch, widened to whole groups of lanes where the shifts
  // allow (each sum's bits do not depend on the lanes beside it).
  const int count = std::min(shifts, (hi - lo + 1 + kLanes - 1) / kLanes * kLanes);
  const int from = std::min(lo, shifts - count);
  ShiftCosts(term + from, w, width, count, s.cost.data() + from);
  s.checked = count;
  double lowest = 0.0;
  int first = -1;
  for (int k = lo; k <= hi; ++k)
    if (open(k) && (first < 0 || s.cost[k] < lowest)) {
      lowest = s.cost[k];
      first = k;
    }
  return first;
}

int WindowMatchPeriod(const double* x, int64_t n, int64_t last, int P, int minPeriod,
                      int maxPeriod, const double* w, const double* tmpl, int period,
                      WindowPeriodScratch& scratch) {
  const int width = 2 * P + 1, count = maxPeriod - minPeriod + 1;
  if (count < 3) return period;  // no interior score
  WindowPeriodScratch& s = scratch;
  constexpr unsigned char kEstimated = 1, kKnown = 2;
  s.state.assign(count, 0);
  s.approx.resize(count);
  s.radius.resize(count);
  s.exact.resize(count);
  // The score as the plain loop makes it, for windows partly outside the copy too.
  auto exact = [&](int i) {
    if (s.state[i] & kKnown) return s.exact[i];
    const int64_t from = last + minPeriod + i - P;
    auto at = [&](int k) { return from + k >= 0 && from + k < n ? x[from + k] : 0.0; };
    double e = 0.0;
    for (int k = 0; k < width; ++k) e += at(k) * at(k);
    e = std::sqrt(e);
    double sum = 0.0;
    for (int k = 0; k < width; ++k) {
      const double v = (e > 0.0 ? at(k) / e : 0.0) + tmpl[k];
      sum += w[k] * v * v;
    }
    s.state[i] |= kKnown;
    return s.exact[i] = sum;
  };
  // Estimates for the windows wholly inside the copy: weighted / e^2 + 2 cross / e + T. Both it
  // and the plain sum differ from the score with exact arithmetic by at most (n + 8) units of
  // rounding times Q = (sqrt(weighted) / e + sqrt(T))^2, which bounds every term's size (the
  // weighted mean of (|x / e| + |tmpl|)^2); the radius takes twice that and more. Windows whose
  // moments are not finite, or so large or small that e^2 would leave the normal range, are
  // left to the plain sum.
  const int64_t start = last + minPeriod - P;
  // (The bound holds for weights that are not negative, as the pulse windows' are.)
  const bool weightsAtLeastZero = std::all_of(w, w + width, [](double v) { return v >= 0.0; });
  const int inside = start >= 0 && weightsAtLeastZero
                         ? static_cast<int>(std::clamp<int64_t>(n - width - start + 1, 0, count))
                         : 0;
  if (inside > 0) {
    s.wt.resize(width);
    double T = 0.0;
    for (int k = 0; k < width; ++k) {
      s.wt[k] = w[k] * tmpl[k];
      T += s.wt[k] * tmpl[k];
    }
    s.squares.resize(count);
    s.weighted.resize(count);
    s.cross.resize(count);
    WindowMoments(x + start, inside, width, w, s.wt.data(), s.squares.data(), s.weighted.data(),
                  s.cross.data());
    const double rounding = (4.0 * width + 64.0) * std::ldexp(1.0, -53), rootT = std::sqrt(T);
    for (int i = 0; i < inside; ++i) {
      const double squares = s.squares[i];
      if (!(squares >= 1e-290 && squares <= 1e290)) continue;
      const double e = std::sqrt(squares);
      const double estimate = s.weighted[i] / (e * e) + 2.0 * s.cross[i] / e + T;
      const double size = std::sqrt(s.weighted[i]) / e + rootT;
      const double radius = rounding * size * size + 1e-300;
      if (!std::isfinite(estimate) || !std::isfinite(radius)) continue;
      s.approx[i] = estimate;
      s.radius[i] = radius;
      s.state[i] = kEstimated;
    }
  }
  // Whether score a > score b: from the estimates where their ranges do not meet.
  auto above = [&](int a, int b) {
    if (s.state[a] & s.state[b] & kEstimated) {
      if (s.approx[a] - s.radius[a] > s.approx[b] + s.radius[b]) return true;
      if (s.approx[a] + s.radius[a] < s.approx[b] - s.radius[b]) return false;
    }
    return exact(a) > exact(b);
  };
  bool found = false;
  int best = 0;
  for (int i = 1; i + 1 < count; ++i)
    if (above(i, i - 1) && above(i, i + 1) && (!found || above(i, best))) {
      best = i;
      found = true;
      period = minPeriod + i;
    }
  return period;
}

void CentralHeartPeriod(PulseModel& Pulse, int channels) {
  const int64_t n = Pulse.NrOfPulseSamples;
  const double f = Pulse.PulseSamplingFrequency;
  const int lagLo = static_cast<int>(std::floor(60.0 * f / 140.0 + 0.5));
  const int lagHi = static_cast<int>(std::floor(60.0 * f / 35.0 + 0.5));
  const int64_t first = static_cast<int64_t>(std::floor((1.0 - 0.85) * n + 0.5));
  const int64_t last = static_cast<int64_t>(std::floor(0.85 * n + 0.5));
  Pulse.ChannelScratch.assign(std::max(1, channels), 0.0);
  std::vector<double> r(std::max(0, lagHi - lagLo + 1));
  for (int c = 0; c < channels; ++c) {
    const std::vector<double>& x = Pulse.PulseCopies[c];
    // Lags side by side, as many as fit below lagHi, while the lagged copy reaches past the
    // last term; short records sum each of the rest only as far as the copy goes.
    for (int lag = lagLo; lag <= lagHi;) {
      auto fits = [&](int lanes) { return lag + lanes - 1 <= lagHi && last <= n - lag - lanes; };
      if (fits(kWideLags)) {
        LaggedProductsWide(x.data(), first, last, lag, &r[lag - lagLo]);
        lag += kWideLags;
      } else if (fits(kLanes)) {
        LaggedProducts(x.data(), first, last, lag, &r[lag - lagLo]);
        lag += kLanes;
      } else {
        const int64_t end = std::min(last, n - 1 - lag);
        double sum = 0.0;
        for (int64_t i = first; i <= end; ++i) sum += x[i] * x[i + lag];
        r[lag - lagLo] = sum;
        ++lag;
      }
    }
    double best = -1e60;
    int bestLag = lagLo;
    for (int lag = lagLo; lag <= lagHi; ++lag)
      if (r[lag - lagLo] > best) {
        best = r[lag - lagLo];
        bestLag = lag;
      }
    Pulse.ChannelScratch[c] = bestLag;
  }
  Pulse.HeartPeriod =
      std::max(1, static_cast<int>(artifact::Median(Pulse.ChannelScratch.data(), channels)));
  Pulse.MinHeartPeriod =
      std::max(1, static_cast<int>(std::floor(std::pow(2.0, -0.5) * Pulse.HeartPeriod + 0.5)));
  Pulse.MaxHeartPeriod = static_cast<int>(std::floor(std::pow(2.0, 0.5) * Pulse.HeartPeriod + 0.5));
}

void HeartPulseIndicator(PulseModel& Pulse, int channels, int64_t blockLength) {
  const int64_t n = Pulse.NrOfPulseSamples;
  const int C = channels;
  const PulseWindows windows(Pulse.PulseCopies, n, Pulse.HeartPeriod);
  const std::vector<int64_t> q = TrackHeartBeats(Pulse, channels, windows);
  std::vector<std::vector<double>> shapes(C);
  for (int c = 0; c < C; ++c) shapes[c] = ChannelPulseShape(windows, q, c);
  // The channels' indicators a block of windows at a time, not a whole copy's length each.
  Pulse.PulseIndicator.assign(n, 0.0f);
  blockLength = std::max<int64_t>(1, std::min(n, blockLength));
  std::vector<float> block(static_cast<size_t>(C * blockLength));
  std::vector<double> work(std::max(1, C));
  for (int64_t first = 0; first < n; first += blockLength) {
    const int64_t count = std::min(blockLength, n - first);
    IndicatorBlock(windows, shapes, first, count, block.data());
    for (int64_t t = 0; t < count; ++t) {
      for (int c = 0; c < C; ++c) Pulse.ChannelScratch[c] = block[c * count + t];
      Pulse.PulseIndicator[first + t] =
          static_cast<float>(artifact::MiddleValue(Pulse.ChannelScratch.data(), C, work.data()));
    }
  }
}

namespace {
BeatPath SearchPath(const PulseModel& Pulse, int i, double interval, int depth, int direction);
int SearchMinimum(PulseModel& Pulse, int i, double interval, signed char depth, int direction);

int NextMinimum(PulseModel& Pulse, int i, double interval, signed char depth) {
  return SearchMinimum(Pulse, i, interval, depth, 1);
}

int PrevMinimum(PulseModel& Pulse, int i, double interval, signed char depth) {
  return SearchMinimum(Pulse, i, interval, depth, -1);
}

// The look-ahead of both directions, with the chosen path's level sum and length left in
// Pulse.PathLevelSum and Pulse.PathLength.
int SearchMinimum(PulseModel& Pulse, int i, double interval, signed char depth, int direction) {
  const BeatPath path = SearchPath(Pulse, i, interval, depth, direction);
  Pulse.PathLevelSum = path.levelSum;
  Pulse.PathLength = path.length;
  return path.index;
}

// The next beat is the candidate, within the accepted range of intervals, whose best path of
// `depth` further beats has the lowest mean level.
BeatPath SearchPath(const PulseModel& Pulse, int i, double interval, int depth, int direction) {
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
        SearchPath(Pulse, k, std::fabs(Pulse.CandidatePositions[k] - p), depth - 1, direction);
    const double mean = next.levelSum / next.length;
    if (k == j || mean < bestMean) {
      best = {k, next.levelSum, next.length};
      bestMean = mean;
    }
  }
  return {best.index, best.levelSum + own, best.length + 1.0};
}
}  // namespace

namespace {
using Chain = std::vector<int>;  // candidate indices in ascending order

// Largest relative change (as a log ratio) between neighbouring beat intervals of one run.
const double tau = std::log(2.0) / 4.0;

// The beat candidates of a run as the steps below read them.
class BeatCandidates {
 public:
  explicit BeatCandidates(PulseModel& c) : c_(c) {}
  int pos(int i) const { return c_.CandidatePositions[i]; }
  float value(int i) const { return c_.PulseIndicator[c_.CandidatePositions[i]]; }
  int count() const { return c_.NrOfCandidates; }

  // The forward chain from a (interval from a' to a) up to b, and the backward chain from b
  // (interval from b to b') down to a, both in ascending order.
  Chain forward(int a, int before, int b) const {
    Chain chain{a};
    double interval = pos(a) - pos(before);
    int current = a;
    while (pos(current) < pos(b)) {
      const int next = NextMinimum(c_, current, interval, 3);
      if (next == current) break;
      interval = pos(next) - pos(current);
      chain.push_back(current = next);
    }
    return chain;
  }
  Chain backward(int b, int after, int a) const {
    Chain chain{b};
    double interval = pos(after) - pos(b);
    int current = b;
    while (pos(current) > pos(a)) {
      const int next = PrevMinimum(c_, current, interval, 3);
      if (next == current) break;
      interval = pos(current) - pos(next);
      chain.push_back(current = next);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
  }

 private:
  PulseModel& c_;
};

// Candidates: the strict local minima of the indicator.
void FindCandidates(PulseModel& c) {
  const int64_t n = c.NrOfPulseSamples;
  const std::vector<float>& indicator = c.PulseIndicator;
  c.CandidatePositions.clear();
  for (int64_t t = 1; t + 1 < n; ++t)
    if (indicator[t] < indicator[t - 1] && indicator[t] < indicator[t + 1])
      c.CandidatePositions.push_back(static_cast<int>(t));
  c.NrOfCandidates = static_cast<int>(c.CandidatePositions.size());
}

// Levels into Pulse.CandidateLevels; returns the dominant candidates (level -7).
Chain RankCandidates(PulseModel& c) {
  const BeatCandidates candidates(c);
  const int64_t n = c.NrOfPulseSamples;
  const int K = candidates.count();
  c.CandidateLevels.assign(K, 0);
  auto pos = [&](int i) { return candidates.pos(i); };
  auto value = [&](int i) { return candidates.value(i); };

  // A candidate is dominant when nothing still competing within the shortest beat
  // interval around it reaches as low.
  Chain dominant;
  for (int level = -7; level <= -1; ++level) {
    for (int i = 0; i < K; ++i) {
      if (c.CandidateLevels[i] != 0) continue;
      const int64_t from = std::max<int64_t>(pos(i) - c.MinHeartPeriod, 0);
      const int64_t to = std::min<int64_t>(pos(i) + c.MinHeartPeriod, n - 1);
      const int first = static_cast<int>(
          std::lower_bound(c.CandidatePositions.begin(), c.CandidatePositions.end(), from) -
          c.CandidatePositions.begin());
      bool isDominant = true;
      for (int j = first; j < K && pos(j) <= to && isDominant; ++j)
        if (j != i && (c.CandidateLevels[j] == 0 || c.CandidateLevels[j] == level) &&
            value(j) <= value(i))
          isDominant = false;
      if (!isDominant) continue;
      c.CandidateLevels[i] = static_cast<signed char>(level);
      if (level == -7) dominant.push_back(i);
    }
  }

  return dominant;
}

// Regular runs of the dominant minima: the first segments of the beat sequence.
std::vector<Chain> RegularRuns(const PulseModel& c, const Chain& dominant) {
  auto pos = [&](int i) { return c.CandidatePositions[i]; };
  std::vector<Chain> segments;
  const int nd = static_cast<int>(dominant.size());
  auto spacing = [&](int k) {
    return static_cast<double>(pos(dominant[k + 1]) - pos(dominant[k]));
  };
  auto consistent = [&](double other, double s) {
    return other < c.MaxHeartPeriod && std::fabs(std::log(other / s)) <= tau;
  };
  int start = -1;
  auto close = [&](int k) {
    if (start >= 0 && k - start >= 2)
      segments.emplace_back(dominant.begin() + start, dominant.begin() + k + 1);
    start = -1;
  };
  for (int k = 0; k + 1 < nd; ++k) {
    const double s = spacing(k);
    const bool ok = s < c.MaxHeartPeriod && (k == 0 || consistent(spacing(k - 1), s)) &&
                    (k == nd - 2 || consistent(spacing(k + 1), s));
    if (ok && start < 0) start = k;
    if (!ok && start >= 0) close(k);
  }
  if (nd > 0) close(nd - 1);

  return segments;
}

// Gap search: where the forward and the backward chain between two segments agree on three or
// more beats, those beats are taken.
void SearchGaps(PulseModel& c, std::vector<Chain>& segments) {
  const BeatCandidates candidates(c);
  auto forward = [&](int a, int before, int b) { return candidates.forward(a, before, b); };
  auto backward = [&](int b, int after, int a) { return candidates.backward(b, after, a); };
  for (double x : {0.25, 0.30, 0.35}) {
    c.LowerStepFactor = std::pow(2.0, -x);
    c.UpperStepFactor = std::pow(2.0, x);
    for (std::size_t s = 1; s < segments.size();) {
      const Chain& left = segments[s - 1];
      const int a = left.back(), a1 = left[left.size() - 2];
      const int b = segments[s].front(), b1 = segments[s][1];
      const Chain F = forward(a, a1, b), B = backward(b, b1, a);
      bool joined = false;
      std::size_t i = 0, j = 0;
      while (i < F.size() && j < B.size() && !joined) {
        if (F[i] < B[j]) {
          ++i;
        } else if (F[i] > B[j]) {
          ++j;
        } else {
          std::size_t r = 0;
          while (i + r < F.size() && j + r < B.size() && F[i + r] == B[j + r]) ++r;
          if (r >= 3) {
            const int u = F[i], w = F[i + r - 1];
            if (u == a && w == b) {
              segments[s - 1].insert(segments[s - 1].end(), F.begin() + i + 1,
                                     F.begin() + i + r - 1);
              segments[s - 1].insert(segments[s - 1].end(), segments[s].begin(), segments[s].end());
              segments.erase(segments.begin() + s);
              joined = true;
            } else if (u == a) {
              segments[s - 1].insert(segments[s - 1].end(), F.begin() + i + 1, F.begin() + i + r);
            } else if (w == b) {
              segments[s].insert(segments[s].begin(), F.begin() + i, F.begin() + i + r - 1);
            } else {
              segments.insert(segments.begin() + s, Chain(F.begin() + i, F.begin() + i + r));
              ++s;
            }
          }
          i += r;
          j += r;
        }
      }
      if (!joined) ++s;
    }
  }
}

// The candidate with the lowest indicator in [lo, hi) (or (lo, hi] from the end), else the
// better one of the two around the window; -1 when there is none.
int PickInWindow(const BeatCandidates& candidates, double lo, double hi, bool fromEnd) {
  const int K = candidates.count();
  auto pos = [&](int i) { return candidates.pos(i); };
  auto value = [&](int i) { return candidates.value(i); };
  int best = -1;
  for (int k = 0; k < K; ++k) {
    const double p = pos(k);
    const bool inside = fromEnd ? (p > lo && p <= hi) : (p >= lo && p < hi);
    if (inside && (best < 0 || value(k) < value(best) || (fromEnd && value(k) == value(best))))
      best = k;
  }
  if (best >= 0) return best;
  int before = -1, after = -1;
  for (int k = 0; k < K; ++k) {
    if (fromEnd ? pos(k) <= lo : pos(k) < lo) before = k;
    if (after < 0 && (fromEnd ? pos(k) > hi : pos(k) >= hi)) after = k;
  }
  if (before < 0) return after;
  if (after < 0) return before;
  if (fromEnd) return value(after) > value(before) ? before : after;
  return value(before) > value(after) ? after : before;
}

// The bridge from beat a (after a2) to beat b (before b2) interpolated from both sides towards
// the middle of the gap, each step within r of the expected interval.
Chain InterpolateBridge(const BeatCandidates& candidates, int a, int a2, int b, int b2, double r) {
  auto pos = [&](int i) { return candidates.pos(i); };
  auto pick = [&](double lo, double hi, bool fromEnd) {
    return PickInWindow(candidates, lo, hi, fromEnd);
  };
  Chain early{a}, late{b};
  double dA = (pos(a) - pos(a2)) / 2.0, dB = (pos(b2) - pos(b)) / 2.0;
  double g = pos(b) - pos(a);
  auto expected = [&] { return dA + dB > 0.0 ? std::floor(2.0 * g / (dA + dB) + 0.5) : 0.0; };
  double m = expected();
  double slope = m > 1.0 ? (dB - dA) / (m - 1.0) : 0.0;
  double step = m > 0.0 ? g / m + (dA - dB) / 2.0 : 0.0;
  while (m >= 2.0) {
    const int pA = pos(early.back()), pB = pos(late.front());
    const int A = pick(pA + step - r * step, pA + step + r * step, false);
    if (A < 0 || pos(A) <= pA || pos(A) >= pB) break;
    early.push_back(A);
    if (m == 2.0) break;
    dA = (dA + (pos(A) - pA)) / 2.0;
    const double stepB = step + (m - 1.0) * slope;
    const int Bk = pick(pB - stepB - r * stepB, pB - stepB + r * stepB, true);
    if (Bk < 0 || pos(Bk) <= pos(A) || pos(Bk) >= pB) break;
    late.insert(late.begin(), Bk);
    dB = (dB + (pB - pos(Bk))) / 2.0;
    g = pos(late.front()) - pos(early.back());
    m = expected();
    if (m <= 1.0) break;
    slope = (dB - dA) / (m - 1.0);
    step = g / m + (dA - dB) / 2.0;
  }
  early.insert(early.end(), late.begin(), late.end());
  return early;
}

// Closing the gaps: the better-ranked chain, or interpolation where neither is better. Returns
// the beats.
Chain CloseGaps(PulseModel& c, std::vector<Chain> segments) {
  const BeatCandidates candidates(c);
  auto forward = [&](int a, int before, int b) { return candidates.forward(a, before, b); };
  auto backward = [&](int b, int after, int a) { return candidates.backward(b, after, a); };
  const double r = (std::exp(tau) - std::exp(-tau)) / (2.0 + std::exp(tau) + std::exp(-tau));
  while (segments.size() > 1) {
    Chain& first = segments[0];
    const Chain& second = segments[1];
    const int a = first.back(), a1 = first[first.size() - 2], a2 = first[first.size() - 3];
    const int b = second.front(), b1 = second[1], b2 = second[2];
    const Chain F = forward(a, a1, b), B = backward(b, b1, a);
    auto score = [&](const Chain& chain, bool fromStart) {
      const bool valid =
          (chain.front() == a || chain.front() == a1) && (chain.back() == b || chain.back() == b1);
      if (!valid || chain.size() < 2) return 0.0;
      // Every candidate but the one the search ended on.
      double sum = 0.0;
      for (std::size_t k = fromStart ? 0 : 1; k < chain.size() - (fromStart ? 1 : 0); ++k)
        sum += c.CandidateLevels[chain[k]];
      return sum / static_cast<double>(chain.size() - 1);
    };
    const double scoreF = score(F, true), scoreB = score(B, false);
    Chain bridge;
    if (scoreF != scoreB) {
      bridge = scoreB > scoreF ? F : B;
    } else {
      bridge = InterpolateBridge(candidates, a, a2, b, b2, r);
    }
    // The bridge replaces the ends of both segments from its first to its last candidate.
    Chain merged;
    for (int k : first)
      if (k < bridge.front()) merged.push_back(k);
    merged.insert(merged.end(), bridge.begin(), bridge.end());
    for (int k : second)
      if (k > bridge.back()) merged.push_back(k);
    segments[0] = std::move(merged);
    segments.erase(segments.begin() + 1);
  }

  return segments.empty() ? Chain{} : segments[0];
}
}  // namespace

std::vector<int> FindHeartBeats(PulseModel& pulse, int channels) {
  pulse.ChannelScratch.assign(std::max(1, channels), 0.0);
  CentralHeartPeriod(pulse, channels);
  HeartPulseIndicator(pulse, channels);
  FindCandidates(pulse);
  const Chain dominant = RankCandidates(pulse);
  std::vector<Chain> segments = RegularRuns(pulse, dominant);
  SearchGaps(pulse, segments);
  return CloseGaps(pulse, std::move(segments));
}

}  // namespace artifact
