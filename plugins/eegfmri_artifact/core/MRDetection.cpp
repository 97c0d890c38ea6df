// MR acquisition timing found in the recording itself: the quiet runs between gradient bursts
// give the slice and volume gaps, and spline matching of the bursts gives their sub-sample
// distances.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "ArtifactSignal.h"
#include "EMEGLaneKernels.h"
#include "GradientModel.h"

namespace artifact {

namespace {
constexpr int kMaxClusters = 256;
constexpr int kShiftPairs = 200;  // slice pairs whose distances reveal continuous volumes
constexpr double kMinimumBurstContrast = 10.0;

// Its gains are worked out as the spectrum is scaled: the detection filters once per run.
bool FilterInPlace(double* data, int fftOrder, int64_t n, bool lowPass, double cutoff) {
  const auto filter = SpectrumFilter::Make(lowPass, cutoff, 5, fftOrder, false);
  if (!filter) return false;
  filter->Apply(data, n);
  return true;
}

struct Band {
  double low = 0, high = -1;
  explicit Band(double centre) : low(std::floor(centre / 1.4)), high(std::ceil(1.4 * centre)) {}
  Band() = default;
  bool Holds(double length) const { return length >= low && length <= high; }
};
}  // namespace

namespace {

// Envelope of the activity above 100 Hz and its threshold: half the mean of the envelope above
// its 0.9 quantile. Empty when the span shows no gradient bursts.
struct Envelope {
  std::vector<double>& values;
  double threshold = 0.0;
};
// The envelope takes the span's place.
std::optional<Envelope> FindEnvelope(MRDetection& c) {
  const int64_t N = c.Filters.NrOfWindowSamples;
  const double T = c.Input.SamplingPeriod;
  Envelope envelope{c.Span};
  std::vector<double>& A = envelope.values;
  if (!FilterInPlace(A.data(), c.Filters.FFTOrder, N, false, 200.0 * T)) return std::nullopt;
  for (int64_t i = 0; i < N; ++i) A[i] = std::fabs(A[i]);
  if (!FilterInPlace(A.data(), c.Filters.FFTOrder, N, true, 200.0 * T)) return std::nullopt;

  double largest = 0.0;
  for (int64_t i = 0; i < N; ++i) largest = std::max(largest, std::fabs(A[i]));
  if (!(largest > 0.0) || !std::isfinite(largest)) return std::nullopt;
  const double scale = 10000.0 / largest;
  std::vector<int64_t> histogram(10001, 0);
  for (int64_t i = 0; i < N; ++i)
    ++histogram[std::min<int64_t>(10000, static_cast<int64_t>(std::fabs(A[i]) * scale))];
  const int64_t target = static_cast<int64_t>(std::floor(0.9 * N));
  int64_t before = 0;
  int bin = 0;
  while (bin < 10000 && before + histogram[bin] < target) before += histogram[bin++];
  const double quantile =
      (bin - 1 + static_cast<double>(target - before) / std::max<int64_t>(1, histogram[bin])) /
      scale;
  double sum = 0.0;
  int64_t above = 0;
  for (int64_t i = 0; i < N; ++i)
    if (A[i] > quantile) {
      sum += A[i];
      ++above;
    }
  if (above == 0) return std::nullopt;
  envelope.threshold = 0.5 * sum / above;
  // Gradient bursts stand far above the quiet between them; the envelope of EEG alone (or of
  // noise) stays within a few times its lower decile, where any run pattern is chance.
  const int64_t decile = static_cast<int64_t>(std::floor(0.1 * N));
  int64_t counted = 0;
  int low = 0;
  while (low < 10000 && counted + histogram[low] < decile) counted += histogram[low++];
  if (2.0 * envelope.threshold < kMinimumBurstContrast * (low + 1) / scale) return std::nullopt;
  return envelope;
}

// Quiet runs (envelope within the threshold) longer than 10 ms, into Gradient.QuietRunStarts and
// Gradient.QuietRunLengths.
void CollectQuietRuns(MRDetection& c, const Envelope& envelope) {
  const int64_t N = c.Filters.NrOfWindowSamples;
  const std::vector<double>& A = envelope.values;
  const double threshold = envelope.threshold;
  c.Gradient.SearchHalfWidth = static_cast<int>(std::floor(0.01 * c.Input.SamplingFrequency));
  c.Gradient.QuietRunStarts.clear();
  c.Gradient.QuietRunLengths.clear();
  auto quiet = [&](int64_t i) { return A[i] >= -threshold && A[i] <= threshold; };
  for (int64_t pos = 0; pos < N;) {
    while (pos < N && !quiet(pos)) ++pos;
    if (pos >= N) break;
    const int64_t g = pos;
    while (pos < N && quiet(pos)) ++pos;
    if (pos - g > c.Gradient.SearchHalfWidth) {
      c.Gradient.QuietRunStarts.push_back(g);
      c.Gradient.QuietRunLengths.push_back(pos - g);
    }
  }
}

// The run lengths sorted into slice gaps and volume gaps, and the first and last run that
// open a regular stretch of slices.
struct RunPattern {
  Band slice, volume;
  bool volumeMode = false;
  int first = 0, last = 0;
};
RunPattern ClassifyRuns(MRDetection& c) {
  const int K = static_cast<int>(c.Gradient.QuietRunStarts.size());
  auto L = [&](int k) { return static_cast<double>(c.Gradient.QuietRunLengths[k]); };

  // Clusters of run lengths, kept ordered by count.
  std::vector<std::pair<double, int>> clusters;  // centre, count
  for (int k = 0; k < K; ++k) {
    std::size_t i = 0;
    while (i < clusters.size() &&
           !(L(k) <= 1.4 * clusters[i].first && clusters[i].first <= 1.4 * L(k)))
      ++i;
    if (i == clusters.size()) {
      if (clusters.size() >= kMaxClusters) continue;
      clusters.emplace_back(L(k), 0);
    }
    ++clusters[i].second;
    while (i > 0 && clusters[i].second > clusters[i - 1].second) {
      std::swap(clusters[i], clusters[i - 1]);
      --i;
    }
  }
  RunPattern pattern;
  pattern.slice = Band(clusters[0].first);
  for (std::size_t i = 1; i < clusters.size(); ++i) {
    const double count0 = clusters[0].second;
    if (clusters[i].first >= clusters[0].first && count0 <= 100.0 * clusters[i].second + 100 &&
        count0 > 1.5 * (clusters[1].second + 1)) {
      pattern.volume = Band(clusters[i].first);
      pattern.volumeMode = true;
      break;
    }
  }
  if (!pattern.volumeMode) c.Log("No volumes gaps in this data set (continuous acquisition)");
  const Band& slice = pattern.slice;
  const Band& opening = pattern.volumeMode ? pattern.volume : slice;

  pattern.first = std::max(K - 2, 0);
  for (int j = 0; j < K - 2; ++j)
    if (opening.Holds(L(j)) && slice.Holds(L(j + 1)) && slice.Holds(L(j + 2))) {
      pattern.first = j;
      break;
    }
  pattern.last = std::min(K - 1, 1);
  for (int m = K - 1; m >= 2; --m)
    if (opening.Holds(L(m)) && slice.Holds(L(m - 1)) && slice.Holds(L(m - 2))) {
      pattern.last = m;
      break;
    }
  return pattern;
}

// Slices per volume and volumes, from the gaps (volume mode) or from the distances of
// successive slices (continuous mode, where a volume boundary moves the slice distance).
// False when the pattern gives no acquisition.
bool CountSlices(MRDetection& c, const RunPattern& pattern, MRAcquisition& found) {
  const int K = static_cast<int>(c.Gradient.QuietRunStarts.size());
  const double T = c.Input.SamplingPeriod;
  auto L = [&](int k) { return static_cast<double>(c.Gradient.QuietRunLengths[k]); };
  const Band &slice = pattern.slice, &volume = pattern.volume;
  int first = pattern.first;
  const int last = pattern.last;
  int n = 0, V = 0;
  if (pattern.volumeMode) {
    int v = 0, s = 0;
    for (int j = first; j < last; ++j) {
      if (volume.Holds(L(j)))
        ++v;
      else if (slice.Holds(L(j)))
        ++s;
    }
    if (v == 0) return false;
    V = v;
    n = static_cast<int>(std::floor(static_cast<double>(s) / v + 0.5)) + 1;
    if (first - n >= 0 && slice.Holds(L(first - n + 1)) && slice.Holds(L(first - n + 2))) {
      ++V;
      first -= n;
    }
    if (last + n < K && slice.Holds(L(last + n - 1)) && slice.Holds(L(last + n - 2))) ++V;
  } else {
    if (first + kShiftPairs + 1 >= K) return false;
    std::vector<std::pair<double, int>> shifts;  // distance (s), slice index
    for (int s = 0; s < kShiftPairs; ++s) {
      const double r = c.RefineSliceShift(first + s, first + s + 1) * T;
      auto place = std::upper_bound(shifts.begin(), shifts.end(), r,
                                    [](double value, const auto& e) { return value < e.first; });
      shifts.insert(place, {r, first + s});
    }
    int split = 0;
    double jump = shifts[1].first - shifts[0].first;
    double threshold = (shifts[0].first + shifts[1].first) / 2;
    for (int a = 1; a < kShiftPairs - 1; ++a)
      if (shifts[a + 1].first - shifts[a].first > jump) {
        jump = shifts[a + 1].first - shifts[a].first;
        split = a;
        threshold = (shifts[a].first + shifts[a + 1].first) / 2;
      }
    for (int s = 0; s < kShiftPairs; ++s) {
      const double r = c.RefineSliceShift(first + s, first + s + 1) * T;
      if (r > threshold) c.Log.f("%d / %.10f / %.10f", first + s, r, threshold);
    }
    if (split >= kShiftPairs - 2) return false;
    int lo = shifts[split + 1].second, hi = lo;
    for (int a = split + 1; a < kShiftPairs; ++a) {
      lo = std::min(lo, shifts[a].second);
      hi = std::max(hi, shifts[a].second);
    }
    n = static_cast<int>(std::floor(static_cast<double>(hi - lo) / (198 - split) + 0.5));
    first = lo + 2 - n < 0 ? lo + 2 : lo + 2 - n;
    V = n > 0 ? (last + 2 - first) / n : 0;
  }
  c.Gradient.NrOfVolumes = V;
  c.Gradient.NrOfSlicesPerVolume = n;
  c.Log.f("Number of volumes: %d", V);
  c.Log.f("Number of slices per volume: %d", n);
  c.Log.f("First slice: %d", first);
  found = {pattern.volumeMode, first, n, V};
  // The durations divide by n - 3, and in continuous acquisition by V - 3.
  return !(n < 4 || V < (pattern.volumeMode ? 1 : 4) || first < 0 || first + n * V > K);
}

// Gradient.VolumeDuration and Gradient.SliceDuration from the sub-sample distances of matching
// slices; false when they cannot be an acquisition.
bool MeasureDurations(MRDetection& c, const MRAcquisition& a) {
  const double T = c.Input.SamplingPeriod;
  const int n = a.slices, V = a.volumes, first = a.first;
  c.Gradient.VolumeDuration = 0.0;
  if (V > 1) {
    double total = 0.0;
    for (int s = 0; s < n; ++s)
      total += a.volumeMode
                   ? c.RefineSliceShift(first + s, first + n * (V - 1) + s) * T / (V - 1)
                   : c.RefineSliceShift(first + n + s, first + n * (V - 2) + s) * T / (V - 3);
    c.Gradient.VolumeDuration = total / n;
    c.Log.f("Volume duration (s): %.14f", c.Gradient.VolumeDuration);
  }
  double total = 0.0;
  for (int v = 0; v < V; ++v)
    total += c.RefineSliceShift(first + 1 + v * n, first - 2 + (v + 1) * n) * T / (n - 3);
  c.Gradient.SliceDuration = total / V;
  c.Log.f("Slice duration (s): %.14f", c.Gradient.SliceDuration);
  const double slice = c.Gradient.SliceDuration, volume = c.Gradient.VolumeDuration;
  return slice > 0.0 && std::isfinite(slice) && std::isfinite(volume) && volume >= 0.0 &&
         !(V > 1 && volume < n * slice);
}

// Gradient.FirstTriggerTime: one slice before the first burst in continuous acquisition; in volume
// mode, where the summed slope, read 30 % into every volume gap and on, first rises well above
// its level in the gap.
void FindFirstTrigger(MRDetection& c, const MRAcquisition& a) {
  const int64_t N = c.Filters.NrOfWindowSamples;
  const double T = c.Input.SamplingPeriod, fs = c.Input.SamplingFrequency;
  const int n = a.slices, V = a.volumes;
  const double E0 =
      static_cast<double>(c.Gradient.QuietRunStarts[a.first] + c.Gradient.QuietRunLengths[a.first]);
  if (!a.volumeMode) {
    c.Gradient.FirstTriggerTime = E0 * T - c.Gradient.SliceDuration;
    c.Log.f("First trigger time: %f", c.Gradient.FirstTriggerTime);
    return;
  }
  const double acquisition = n * c.Gradient.SliceDuration;
  const int64_t gap = static_cast<int64_t>((c.Gradient.VolumeDuration - acquisition) * fs);
  const int64_t P = static_cast<int64_t>(std::ceil(0.7 * gap));
  const double base = E0 + acquisition * fs + 0.3 * gap;
  // The mean slope over the first P samples of the volume gaps (at most one more than the span).
  std::vector<double> slope(static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(P, N + 1))),
                            0.0);
  const double* y = c.Span.data();
  const int64_t usable = std::min<int64_t>(P, static_cast<int64_t>(slope.size()));
  for (int v = 0; v <= V - 2; ++v) {
    const double x = v * c.Gradient.VolumeDuration * fs + base;
    const int64_t k = static_cast<int64_t>(std::floor(x));
    const double t = x - k;
    // Intervals k + j within 0 .. N - 2, each reading the curvature at its end too.
    const int64_t from = std::clamp<int64_t>(k, 0, N - 1);
    const int64_t to = std::clamp<int64_t>(k + usable, from, N - 1);
    const double* C = to > from ? c.Curvature(from, to + 1) : nullptr;
    for (int64_t j = 0; j < usable; ++j) {
      const int64_t m = k + j;
      if (m < 0 || m > N - 2) continue;
      const double* Cm = C + (m - from);
      slope[j] += emeg_lanes::UnitSplineB(y + m, Cm, 0) + 2.0 * Cm[0] * t +
                  3.0 * emeg_lanes::UnitSplineD(Cm, 0) * t * t;
    }
  }
  const int64_t h = P > 3 ? std::max<int64_t>(P / 2, 2) : 1;
  double level = 0.0;
  for (int64_t j = 0; j < std::min(h, usable); ++j) level = std::max(level, std::fabs(slope[j]));
  int64_t j = h;
  while (j < usable && std::fabs(slope[j]) < 3.0 * level) ++j;
  if (j >= usable) j = P;
  c.Gradient.FirstTriggerTime = (base + j) * T - c.Gradient.VolumeDuration;
  c.Log.f("First trigger time (s): %f", c.Gradient.FirstTriggerTime);
}
}  // namespace

bool MRDetection::FindQuietRuns() {
  std::optional<Envelope> envelope = FindEnvelope(*this);
  if (!envelope) return false;
  Gradient.EnvelopeThreshold = envelope->threshold;
  CollectQuietRuns(*this, *envelope);
  return Gradient.QuietRunStarts.size() >= 3;
}

bool MRDetection::TimeAcquisition(MRAcquisition& found) {
  const RunPattern pattern = ClassifyRuns(*this);
  Gradient.SearchHalfWidth /= 5;
  if (!CountSlices(*this, pattern, found) || !MeasureDurations(*this, found)) return false;
  FindFirstTrigger(*this, found);
  return true;
}

double MRDetection::RefineSliceShift(int reference, int other) const {
  const int64_t N = Filters.NrOfWindowSamples;
  const int K = static_cast<int>(Gradient.QuietRunStarts.size());
  // Onset of the activity after run k; past the last run, the end of the span.
  auto onset = [&](int k) {
    return k >= 0 && k < K ? Gradient.QuietRunStarts[k] + Gradient.QuietRunLengths[k] : N;
  };
  const double h = Gradient.SearchHalfWidth;
  const int64_t ref = onset(reference), p = onset(other);
  int64_t q = onset(other + 1);
  if (q + Gradient.SearchHalfWidth > N) q = N - Gradient.SearchHalfWidth;
  const int64_t count = std::min(q - p, onset(reference + 1) - ref);
  // Every position tried lies within the search half-width of p: the curvature of the
  // intervals they read, at once.
  if (count > 0) {
    const int64_t from = std::clamp<int64_t>(p - Gradient.SearchHalfWidth - 1, 0, N);
    Curvature(from, std::clamp<int64_t>(p + Gradient.SearchHalfWidth + count + 1, from, N));
  }
  auto err = [&](double x) { return SliceCorrelation(ref, p + x, count); };
  double best = -h, smallest = err(best);
  const double coarse = 0.2 * h;
  if (coarse > 0.0)
    for (double x = -h + coarse; x <= h; x += coarse) {
      const double e = err(x);
      if (e < smallest) {
        smallest = e;
        best = x;
      }
    }
  for (double step = coarse / 2; step > 1e-6 * h; step /= 2) {
    const double e1 = err(best - step), e2 = err(best + step);
    if (smallest > e1 && e2 > e1) {
      best -= step;
      smallest = e1;
    } else if (smallest > e2 && e1 > e2) {
      best += step;
      smallest = e2;
    }
  }
  return best + static_cast<double>(p - ref);
}

// Reads stay inside the span: samples whose signal or spline position falls outside it are
// left out of the mean.
double MRDetection::SliceCorrelation(int64_t start, double position, int64_t count) const {
  if (count <= 0) return 0.0;
  const int64_t N = Filters.NrOfWindowSamples;
  const double* y = Span.data();
  const int64_t k = static_cast<int64_t>(std::floor(position));
  const double t = position - static_cast<double>(k);
  const int64_t from = std::max({int64_t{0}, -start, -k});
  const int64_t to = std::min({count, N - start, N - 1 - k});
  if (to <= from) return 0.0;
  // Intervals k + from .. k + to - 1, and the curvature at the end of the last.
  const double* C = Curvature(k + from, k + to + 1);
  double sum = 0.0;
  for (int64_t j = from; j < to; ++j) {
    const int64_t m = k + j;
    const double* Cm = C + (j - from);
    const double s =
        ((emeg_lanes::UnitSplineD(Cm, 0) * t + Cm[0]) * t + emeg_lanes::UnitSplineB(y + m, Cm, 0)) *
            t +
        y[m];
    const double e = y[start + j] - s;
    sum += e * e;
  }
  return sum / static_cast<double>(count);
}

const double* MRDetection::Curvature(int64_t from, int64_t to) const {
  if (from < curvatureFrom_ || to > curvatureTo_) {
    curvature_.resize(static_cast<size_t>(to - from));
    GetSplineCurvatureStretch(Span.data(), Filters.NrOfWindowSamples, from, to, curvature_.data());
    curvatureFrom_ = from;
    curvatureTo_ = to;
  }
  return curvature_.data() + (from - curvatureFrom_);
}

}  // namespace artifact
