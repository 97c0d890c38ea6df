// Heart beats found in the EEG itself: the minima of the pulse indicator, ranked by how far
// they dominate their neighbourhood, the regular runs among the dominant ones, and the gaps
// between runs bridged by a look-ahead search or, where it is undecided, by interpolation.
#include <algorithm>
#include <cmath>

#include "EMEGFileConverter.h"

namespace {
using Chain = std::vector<int>;  // candidate indices in ascending order
using Converter = TLZRPluginEMEGFileConverter;

// Largest relative change (as a log ratio) between neighbouring beat intervals of one run.
const double tau = std::log(2.0) / 4.0;

// The beat candidates of a run as the steps below read them.
class BeatCandidates {
 public:
  explicit BeatCandidates(Converter& c) : c_(c) {}
  int pos(int i) const { return c_.Pulse.CandidatePositions[i]; }
  float value(int i) const { return c_.Pulse.PulseIndicator[c_.Pulse.CandidatePositions[i]]; }
  int count() const { return c_.Pulse.NrOfCandidates; }

  // The forward chain from a (interval from a' to a) up to b, and the backward chain from b
  // (interval from b to b') down to a, both in ascending order.
  Chain forward(int a, int before, int b) const {
    Chain chain{a};
    double interval = pos(a) - pos(before);
    int current = a;
    while (pos(current) < pos(b)) {
      const int next = c_.NextMinimum(current, interval, 3);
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
      const int next = c_.PrevMinimum(current, interval, 3);
      if (next == current) break;
      interval = pos(current) - pos(next);
      chain.push_back(current = next);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
  }

 private:
  Converter& c_;
};

// Candidates: the strict local minima of the indicator.
void FindCandidates(Converter& c) {
  const int64_t n = c.Pulse.NrOfPulseSamples;
  const std::vector<float>& indicator = c.Pulse.PulseIndicator;
  c.Pulse.CandidatePositions.clear();
  for (int64_t t = 1; t + 1 < n; ++t)
    if (indicator[t] < indicator[t - 1] && indicator[t] < indicator[t + 1])
      c.Pulse.CandidatePositions.push_back(static_cast<int>(t));
  c.Pulse.NrOfCandidates = static_cast<int>(c.Pulse.CandidatePositions.size());
}

// Levels into Pulse.CandidateLevels; returns the dominant candidates (level -7).
Chain RankCandidates(Converter& c) {
  const BeatCandidates candidates(c);
  const int64_t n = c.Pulse.NrOfPulseSamples;
  const int K = candidates.count();
  c.Pulse.CandidateLevels.assign(K, 0);
  auto pos = [&](int i) { return candidates.pos(i); };
  auto value = [&](int i) { return candidates.value(i); };

  // A candidate is dominant when nothing still competing within the shortest beat
  // interval around it reaches as low.
  Chain dominant;
  for (int level = -7; level <= -1; ++level) {
    for (int i = 0; i < K; ++i) {
      if (c.Pulse.CandidateLevels[i] != 0) continue;
      const int64_t from = std::max<int64_t>(pos(i) - c.Pulse.MinHeartPeriod, 0);
      const int64_t to = std::min<int64_t>(pos(i) + c.Pulse.MinHeartPeriod, n - 1);
      const int first = static_cast<int>(std::lower_bound(c.Pulse.CandidatePositions.begin(),
                                                          c.Pulse.CandidatePositions.end(), from) -
                                         c.Pulse.CandidatePositions.begin());
      bool isDominant = true;
      for (int j = first; j < K && pos(j) <= to && isDominant; ++j)
        if (j != i && (c.Pulse.CandidateLevels[j] == 0 || c.Pulse.CandidateLevels[j] == level) &&
            value(j) <= value(i))
          isDominant = false;
      if (!isDominant) continue;
      c.Pulse.CandidateLevels[i] = static_cast<signed char>(level);
      if (level == -7) dominant.push_back(i);
    }
  }

  return dominant;
}

// Regular runs of the dominant minima: the first segments of the beat sequence.
std::vector<Chain> RegularRuns(const Converter& c, const Chain& dominant) {
  auto pos = [&](int i) { return c.Pulse.CandidatePositions[i]; };
  std::vector<Chain> segments;
  const int nd = static_cast<int>(dominant.size());
  auto spacing = [&](int k) {
    return static_cast<double>(pos(dominant[k + 1]) - pos(dominant[k]));
  };
  auto consistent = [&](double other, double s) {
    return other < c.Pulse.MaxHeartPeriod && std::fabs(std::log(other / s)) <= tau;
  };
  int start = -1;
  auto close = [&](int k) {
    if (start >= 0 && k - start >= 2)
      segments.emplace_back(dominant.begin() + start, dominant.begin() + k + 1);
    start = -1;
  };
  for (int k = 0; k + 1 < nd; ++k) {
    const double s = spacing(k);
    const bool ok = s < c.Pulse.MaxHeartPeriod && (k == 0 || consistent(spacing(k - 1), s)) &&
                    (k == nd - 2 || consistent(spacing(k + 1), s));
    if (ok && start < 0) start = k;
    if (!ok && start >= 0) close(k);
  }
  if (nd > 0) close(nd - 1);

  return segments;
}

// Gap search: where the forward and the backward chain between two segments agree on three or
// more beats, those beats are taken.
void SearchGaps(Converter& c, std::vector<Chain>& segments) {
  const BeatCandidates candidates(c);
  auto forward = [&](int a, int before, int b) { return candidates.forward(a, before, b); };
  auto backward = [&](int b, int after, int a) { return candidates.backward(b, after, a); };
  for (double x : {0.25, 0.30, 0.35}) {
    c.Pulse.LowerStepFactor = std::pow(2.0, -x);
    c.Pulse.UpperStepFactor = std::pow(2.0, x);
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

// Closing the gaps: the better-ranked chain, or interpolation where neither is better. Returns
// the beats.
Chain CloseGaps(Converter& c, std::vector<Chain> segments) {
  const BeatCandidates candidates(c);
  const int K = candidates.count();
  auto pos = [&](int i) { return candidates.pos(i); };
  auto value = [&](int i) { return candidates.value(i); };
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
        sum += c.Pulse.CandidateLevels[chain[k]];
      return sum / static_cast<double>(chain.size() - 1);
    };
    const double scoreF = score(F, true), scoreB = score(B, false);
    Chain bridge;
    if (scoreF != scoreB) {
      bridge = scoreB > scoreF ? F : B;
    } else {
      // Interpolation from both sides towards the middle of the gap.
      Chain early{a}, late{b};
      double dA = (pos(a) - pos(a2)) / 2.0, dB = (pos(b2) - pos(b)) / 2.0;
      double g = pos(b) - pos(a);
      auto expected = [&] { return dA + dB > 0.0 ? std::floor(2.0 * g / (dA + dB) + 0.5) : 0.0; };
      double m = expected();
      double slope = m > 1.0 ? (dB - dA) / (m - 1.0) : 0.0;
      double step = m > 0.0 ? g / m + (dA - dB) / 2.0 : 0.0;
      // The candidate with the lowest indicator in [lo, hi) (or (lo, hi]), else the better one
      // of the two around the window; -1 when there is none inside the gap.
      auto pick = [&](double lo, double hi, bool fromEnd) {
        int best = -1;
        for (int k = 0; k < K; ++k) {
          const double p = pos(k);
          const bool inside = fromEnd ? (p > lo && p <= hi) : (p >= lo && p < hi);
          if (inside &&
              (best < 0 || value(k) < value(best) || (fromEnd && value(k) == value(best))))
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
      };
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
      bridge = early;
      bridge.insert(bridge.end(), late.begin(), late.end());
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

bool TLZRPluginEMEGFileConverter::ExtractHeartPulseTriggers() {
  Pulse.ChannelScratch.assign(std::max(1, Selection.NrOfSelectedChannels), 0.0);
  GetCentralHeartPeriod();
  GetHeartPulseIndicator();
  FindCandidates(*this);
  const Chain dominant = RankCandidates(*this);
  std::vector<Chain> segments = RegularRuns(*this, dominant);
  SearchGaps(*this, segments);
  const Chain beats = CloseGaps(*this, std::move(segments));

  Log("Writing heart pulse triggers");
  const int count = static_cast<int>(beats.size());
  if (CurrentProtocol) CurrentProtocol->SetCondition("HeartPulseTriggers", count, 255, 64, 64);
  Pulse.PulsePositions.clear();
  Pulse.PulsePositions.reserve(count);
  Pulse.NrOfPulses = 0;
  Pulse.PulseTimeScale = Pulse.PulseSamplingPeriod * Gradient.TriggerTimeScale;
  for (int k : beats) {
    Pulse.PulsePositions.push_back(Pulse.CandidatePositions[k]);
    ++Pulse.NrOfPulses;
    const double u = std::floor(Pulse.PulseTimeScale * Pulse.CandidatePositions[k] + 0.5);
    if (CurrentProtocol) CurrentProtocol->AddStimulus(u, u);
  }
  return true;
}
