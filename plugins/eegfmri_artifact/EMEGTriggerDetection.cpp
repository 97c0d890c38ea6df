// MR acquisition timing found in the recording itself: the quiet runs between gradient bursts
// give the slice and volume gaps, spline matching of the bursts gives their sub-sample
// distances, and the slice or volume onsets go into the trigger protocol.
#include <algorithm>
#include <cmath>
#include <utility>

#include "EMEGFileConverter.h"
#include "fft/FFTSignalProcessor.h"
#include "zr/host_api.h"

namespace {
// Once this many clusters exist, a run whose length fits none of them is not counted at all.
constexpr int kMaxClusters = 256;
constexpr int kShiftPairs = 200;  // slice pairs whose distances reveal continuous volumes
constexpr double kMinimumBurstContrast = 10.0;

// Returns false only when the filter cannot be appended.
bool FilterInPlace(double* data, int fftOrder, int64_t n, bool lowPass, double cutoff) {
  FFTSignalProcessor::NFilters = 0;
  if (!FFTSignalProcessor::AppendFilter(lowPass, cutoff, 5, 1, nullptr)) return false;
  std::unique_ptr<float[]> gains(FFTSignalProcessor::ComputeFilter(fftOrder));
  FFTSignalProcessor::rFilter(data, fftOrder, static_cast<int>(n), gains.get());
  return true;
}

// Range of run lengths within a factor 1.4 of a centre: Band(100) holds 71 to 140, and a default
// Band holds nothing because its low end lies above its high end.
struct Band {
  double low = 0, high = -1;
  explicit Band(double centre) : low(std::floor(centre / 1.4)), high(std::ceil(1.4 * centre)) {}
  Band() = default;
  bool Holds(double length) const { return length >= low && length <= high; }
};
}  // namespace

bool TLZRPluginEMEGFileConverter::AutomaticMRTriggerDetection() {
  Log("Automatic detection of MR sequence parameters");
  const int64_t N = NrOfWindowSamples;
  const double T = SamplingPeriod, fs = SamplingFrequency;
  // A recording made outside the scanner has no gradient bursts to time.
  auto noArtifact = [&] {
    SliceDuration = 0.0;
    // SplineValues may still point at the local envelope A, so it is set back to FFTBuffer before
    // A goes out of scope.
    SplineValues = FFTBuffer.data();
    zrMessageBox("No MR gradient artifact could be detected in this recording.");
    ChunkFiles.RemoveAll();
    return false;
  };

  // Envelope of the activity above 100 Hz.
  std::vector<double> A(FFTLength, 0.0);
  std::copy(FFTBuffer.begin(), FFTBuffer.begin() + N, A.begin());
  SplineValues = A.data();
  if (!FilterInPlace(A.data(), FFTOrder, N, false, 200.0 * T)) return noArtifact();
  for (int64_t i = 0; i < N; ++i) A[i] = std::fabs(A[i]);
  if (!FilterInPlace(A.data(), FFTOrder, N, true, 200.0 * T)) return noArtifact();

  // Threshold: half the mean of the envelope above its 0.9 quantile.
  double largest = 0.0;
  for (int64_t i = 0; i < N; ++i) largest = std::max(largest, std::fabs(A[i]));
  if (!(largest > 0.0) || !std::isfinite(largest)) return noArtifact();
  // scale maps the largest envelope value to bin 10000; a largest value of 50 gives scale 200, so
  // a value of 12.3 lands in bin 2460.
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
  if (above == 0) return noArtifact();
  // If 100 samples lie above the quantile and their sum is 800, the threshold is 0.5 × 800 / 100 =
  // 4.
  EnvelopeThreshold = 0.5 * sum / above;
  // Gradient bursts stand far above the quiet between them; the envelope of EEG alone (or of
  // noise) stays within a few times its lower decile, where any run pattern is chance.
  const int64_t decile = static_cast<int64_t>(std::floor(0.1 * N));
  int64_t counted = 0;
  int low = 0;
  while (low < 10000 && counted + histogram[low] < decile) counted += histogram[low++];
  if (2.0 * EnvelopeThreshold < kMinimumBurstContrast * (low + 1) / scale) return noArtifact();

  // Quiet runs longer than 10 ms.
  SearchHalfWidth = static_cast<int>(std::floor(0.01 * fs));
  QuietRunStarts.clear();
  QuietRunLengths.clear();
  auto quiet = [&](int64_t i) { return A[i] >= -EnvelopeThreshold && A[i] <= EnvelopeThreshold; };
  for (int64_t pos = 0; pos < N;) {
    while (pos < N && !quiet(pos)) ++pos;
    if (pos >= N) break;
    const int64_t g = pos;
    while (pos < N && quiet(pos)) ++pos;
    if (pos - g > SearchHalfWidth) {
      QuietRunStarts.push_back(g);
      QuietRunLengths.push_back(pos - g);
    }
  }
  const int K = static_cast<int>(QuietRunStarts.size());
  // Fewer than three runs cannot hold an opening gap followed by two slice gaps.
  if (K < 3) return noArtifact();
  auto L = [&](int k) { return static_cast<double>(QuietRunLengths[k]); };

  // Clusters of run lengths, kept ordered by count.
  std::vector<std::pair<double, int>> clusters;  // centre, count
  for (int k = 0; k < K; ++k) {
    // A run joins the first cluster whose centre lies within a factor 1.4 of its length both ways;
    // a centre of 100 takes a run of 130 but not one of 150, and a centre stays at the first
    // length that opened it.
    std::size_t c = 0;
    while (c < clusters.size() &&
           !(L(k) <= 1.4 * clusters[c].first && clusters[c].first <= 1.4 * L(k)))
      ++c;
    if (c == clusters.size()) {
      if (clusters.size() >= kMaxClusters) continue;
      clusters.emplace_back(L(k), 0);
    }
    ++clusters[c].second;
    // Keeps the clusters ordered by count, largest first; on equal counts the older cluster stays
    // ahead.
    while (c > 0 && clusters[c].second > clusters[c - 1].second) {
      std::swap(clusters[c], clusters[c - 1]);
      --c;
    }
  }
  const Band slice(clusters[0].first);
  Band volume;
  bool volumeMode = false;
  for (std::size_t i = 1; i < clusters.size(); ++i) {
    const double count0 = clusters[0].second;
    // A volume cluster must be no shorter than the slice centre and must meet count0 ≤ 100 × its
    // count + 100, and the top cluster must outnumber the second by more than 1.5 × (that
    // cluster's count + 1); 600 slice gaps and 20 long gaps pass, since 600 ≤ 2100 and 600 > 31.5.
    if (clusters[i].first >= clusters[0].first && count0 <= 100.0 * clusters[i].second + 100 &&
        count0 > 1.5 * (clusters[1].second + 1)) {
      volume = Band(clusters[i].first);
      volumeMode = true;
      break;
    }
  }
  if (!volumeMode) Log("No volumes gaps in this data set (continuous acquisition)");
  const Band& opening = volumeMode ? volume : slice;

  // first is the first run of the opening kind followed by two slice-length runs; with no match it
  // stays at K - 2.
  int first = std::max(K - 2, 0);
  for (int j = 0; j < K - 2; ++j)
    if (opening.Holds(L(j)) && slice.Holds(L(j + 1)) && slice.Holds(L(j + 2))) {
      first = j;
      break;
    }
  int last = std::min(K - 1, 1);
  for (int m = K - 1; m >= 2; --m)
    if (opening.Holds(L(m)) && slice.Holds(L(m - 1)) && slice.Holds(L(m - 2))) {
      last = m;
      break;
    }
  // From here the search half-width for shift refinement is a fifth of 10 ms, for example 10
  // samples at 5000 Hz.
  SearchHalfWidth /= 5;
  SplineValues = FFTBuffer.data();
  A = {};

  int n = 0, V = 0;
  if (volumeMode) {
    int v = 0, s = 0;
    // Counts the volume gaps and slice gaps between first and last; 10 volume gaps and 190 slice
    // gaps give n = round(19) + 1 = 20 slices per volume.
    for (int j = first; j < last; ++j) {
      if (volume.Holds(L(j)))
        ++v;
      else if (slice.Holds(L(j)))
        ++s;
    }
    if (v == 0) return noArtifact();
    V = v;
    n = static_cast<int>(std::floor(static_cast<double>(s) / v + 0.5)) + 1;
    if (first - n >= 0 && slice.Holds(L(first - n + 1)) && slice.Holds(L(first - n + 2))) {
      ++V;
      first -= n;
    }
    if (last + n < K && slice.Holds(L(last + n - 1)) && slice.Holds(L(last + n - 2))) ++V;
  } else {
    // The 200 pairs refined below read runs up to first + 201, so that run must exist.
    if (first + kShiftPairs + 1 >= K) return noArtifact();
    std::vector<std::pair<double, int>> shifts;  // distance (s), slice index
    for (int s = 0; s < kShiftPairs; ++s) {
      const double r = RefineSliceShift(first + s, first + s + 1) * T;
      auto place = std::upper_bound(shifts.begin(), shifts.end(), r,
                                    [](double value, const auto& e) { return value < e.first; });
      shifts.insert(place, {r, first + s});
    }
    // The widest jump between neighbouring sorted distances splits short distances from long ones,
    // and the threshold is the midpoint of that jump.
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
      const double r = RefineSliceShift(first + s, first + s + 1) * T;
      if (r > threshold) Log("%d / %.10f / %.10f", first + s, r, threshold);
    }
    if (split >= kShiftPairs - 2) return noArtifact();
    int lo = shifts[split + 1].second, hi = lo;
    for (int a = split + 1; a < kShiftPairs; ++a) {
      lo = std::min(lo, shifts[a].second);
      hi = std::max(hi, shifts[a].second);
    }
    n = static_cast<int>(std::floor(static_cast<double>(hi - lo) / (198 - split) + 0.5));
    first = lo + 2 - n < 0 ? lo + 2 : lo + 2 - n;
    V = n > 0 ? (last + 2 - first) / n : 0;
  }
  NrOfVolumes = V;
  NrOfSlicesPerVolume = n;
  Log("Number of volumes: %d", V);
  Log("Number of slices per volume: %d", n);
  Log("First slice: %d", first);
  // The durations divide by n - 3, and in continuous acquisition by V - 3.
  if (n < 4 || V < (volumeMode ? 1 : 4) || first < 0 || first + n * V > K) return noArtifact();

  VolumeDuration = 0.0;
  if (V > 1) {
    // With volume gaps, each slice is timed from the first volume to the last, over V - 1 volumes;
    // without gaps, from volume 1 to volume V - 2, over V - 3; the mean over the n slices is kept.
    double total = 0.0;
    for (int s = 0; s < n; ++s)
      total += volumeMode ? RefineSliceShift(first + s, first + n * (V - 1) + s) * T / (V - 1)
                          : RefineSliceShift(first + n + s, first + n * (V - 2) + s) * T / (V - 3);
    VolumeDuration = total / n;
    Log("Volume duration (s): %.14f", VolumeDuration);
  }
  double total = 0.0;
  // Within each volume, the shift from slice 1 to slice n - 2 spans n - 3 slice steps (17 for n =
  // 20), and the mean over the volumes is kept.
  for (int v = 0; v < V; ++v)
    total += RefineSliceShift(first + 1 + v * n, first - 2 + (v + 1) * n) * T / (n - 3);
  SliceDuration = total / V;
  Log("Slice duration (s): %.14f", SliceDuration);
  if (!(SliceDuration > 0.0) || !std::isfinite(SliceDuration) || !std::isfinite(VolumeDuration) ||
      VolumeDuration < 0.0 || (V > 1 && VolumeDuration < n * SliceDuration))
    return noArtifact();
  const double E0 = static_cast<double>(QuietRunStarts[first] + QuietRunLengths[first]);

  if (!volumeMode) {
    FirstTriggerTime = E0 * T - SliceDuration;
    Log("First trigger time: %f", FirstTriggerTime);
  } else {
    // The first volume starts where the summed slope, read 30 % into every volume gap and
    // on, first rises well above its level in the gap.
    const double acquisition = n * SliceDuration;
    // With VolumeDuration 2 s, 20 slices of 0.09 s and 5000 Hz, the gap is 0.2 s or 1000 samples,
    // P is 700, and base lies 9300 samples past E0.
    const int64_t gap = static_cast<int64_t>((VolumeDuration - acquisition) * fs);
    const int64_t P = static_cast<int64_t>(std::ceil(0.7 * gap));
    const double base = E0 + acquisition * fs + 0.3 * gap;
    std::fill(ArtifactEstimate.begin(), ArtifactEstimate.end(), 0.0);
    const int64_t usable = std::min<int64_t>(P, static_cast<int64_t>(ArtifactEstimate.size()));
    for (int v = 0; v <= V - 2; ++v) {
      const double x = v * VolumeDuration * fs + base;
      const int64_t k = static_cast<int64_t>(std::floor(x));
      const double t = x - k;
      for (int64_t c = 0; c < usable; ++c) {
        const int64_t m = k + c;
        if (m < 0 || m > N - 2) continue;
        // Slope of the cubic spline at the fractional position t, summed over the V - 1 gaps into
        // ArtifactEstimate, which serves only as scratch here.
        ArtifactEstimate[c] += SplineB[m] + 2.0 * SplineC[m] * t + 3.0 * SplineD[m] * t * t;
      }
    }
    // The first h samples set the gap level, the largest absolute summed slope there; c is the
    // first later sample whose slope reaches three times that level, or P if none does.
    const int64_t h = P > 3 ? std::max<int64_t>(P / 2, 2) : 1;
    double level = 0.0;
    for (int64_t j = 0; j < std::min(h, usable); ++j)
      level = std::max(level, std::fabs(ArtifactEstimate[j]));
    int64_t c = h;
    while (c < usable && std::fabs(ArtifactEstimate[c]) < 3.0 * level) ++c;
    if (c >= usable) c = P;
    // base + c lies in the gap after volume 0 and marks where the next volume starts, so one
    // volume duration is taken off to reach volume 0.
    FirstTriggerTime = (base + c) * T - VolumeDuration;
    Log("First trigger time (s): %f", FirstTriggerTime);
  }

  Log("Writing MR gradient triggers");
  CurrentProtocol->SetCondition("MRGradientTriggers", n * V, 64, 64, 255);
  auto add = [&](double time) {
    // Times in seconds are scaled by TriggerTimeScale and rounded, and each stimulus starts and
    // ends at that point.
    const double u = std::floor(TriggerTimeScale * time + 0.5);
    CurrentProtocol->AddStimulus(u, u);
  };
  for (int v = 0; v < V; ++v) {
    // With volume gaps every slice gets a trigger; without them, only each volume start does.
    if (volumeMode)
      for (int s = 0; s < n; ++s) add(v * VolumeDuration + FirstTriggerTime + s * SliceDuration);
    else
      add(v * VolumeDuration + FirstTriggerTime);
  }

  const double rate = n / (V > 1 ? VolumeDuration : n * SliceDuration);
  char prompt[128];
  std::snprintf(prompt, sizeof prompt, "Window half-length in slices (%.2f slices/s):", rate);
  // A non-negative dialog value is used as given; otherwise the user is asked, with a default of
  // 150 within 1 to 1000, and a value of zero or less aborts.
  int w = zrGetDlgIntegerParameter(0);
  if (w < 0) w = zrGetIntegerInput(prompt, 150, 1, 1000);
  if (w <= 0) return Aborted();
  WindowHalfLength = static_cast<int>(std::ceil(w / rate));
  return true;
}

// Finds the distance in samples between the bursts after two runs by minimising SliceCorrelation,
// first over a coarse grid across plus or minus h, then by halving steps.
double TLZRPluginEMEGFileConverter::RefineSliceShift(int reference, int other) {
  const int64_t N = NrOfWindowSamples;
  const int K = static_cast<int>(QuietRunStarts.size());
  // Onset of the activity after run k; past the last run, the end of the span.
  auto onset = [&](int k) { return k >= 0 && k < K ? QuietRunStarts[k] + QuietRunLengths[k] : N; };
  const double h = SearchHalfWidth;
  const int64_t ref = onset(reference), p = onset(other);
  int64_t q = onset(other + 1);
  // Keeps the compared stretch at least SearchHalfWidth short of the span's end, so shifted reads
  // stay inside the span.
  if (q + SearchHalfWidth > N) q = N - SearchHalfWidth;
  // count is the shorter of the two bursts, each taken up to the onset after the next run.
  const int64_t count = std::min(q - p, onset(reference + 1) - ref);
  auto err = [&](double x) { return SliceCorrelation(ref, p + x, count); };
  double best = -h, smallest = err(best);
  const double coarse = 0.2 * h;
  // With h = 0 no search is made, and the whole-sample distance is returned.
  if (coarse > 0.0)
    for (double x = -h + coarse; x <= h; x += coarse) {
      const double e = err(x);
      if (e < smallest) {
        smallest = e;
        best = x;
      }
    }
  // Each halving tries one step on either side and moves only to a strictly better point; the
  // search stops once the step is at most a millionth of h.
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
double TLZRPluginEMEGFileConverter::SliceCorrelation(int64_t start, double position,
                                                     int64_t count) {
  // Returns 0 when count is empty and when no sample lies inside the span.
  if (count <= 0) return 0.0;
  const int64_t N = NrOfWindowSamples;
  const double* y = SplineValues;
  const int64_t k = static_cast<int64_t>(std::floor(position));
  const double t = position - static_cast<double>(k);
  // from and to keep start + j inside the signal and m within 0 to N - 2.
  const int64_t from = std::max({int64_t{0}, -start, -k});
  const int64_t to = std::min({count, N - start, N - 1 - k});
  if (to <= from) return 0.0;
  double sum = 0.0;
  for (int64_t j = from; j < to; ++j) {
    const int64_t m = k + j;
    const double s = ((SplineD[m] * t + SplineC[m]) * t + SplineB[m]) * t + y[m];
    const double e = y[start + j] - s;
    sum += e * e;
  }
  return sum / static_cast<double>(count);
}
