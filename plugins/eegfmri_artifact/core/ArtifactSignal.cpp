// The cubic splines the corrections share and the medians of the heart-pulse search.
#include "ArtifactSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "fft/FFTSignalProcessor.h"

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

namespace {
// The pivots of the unit-spacing elimination (4, then 4 - 1 / the previous one) do not depend on
// the values and settle on one double within a few rows, so they are kept until they do and the
// last one serves from there on. Row 0 has none.
class UnitPivots {
 public:
  explicit UnitPivots(int64_t rows) {
    while (static_cast<int64_t>(pivots_.size()) < rows) {
      const double next = 4.0 - 1.0 / pivots_.back();
      if (next == pivots_.back()) break;
      pivots_.push_back(next);
    }
    settled_ = static_cast<int64_t>(pivots_.size()) - 1;
  }
  double operator()(int64_t i) const { return pivots_[std::min(i, settled_)]; }

 private:
  std::vector<double> pivots_{0.0, 4.0};
  int64_t settled_ = 1;
};

// Right-hand side of row i (1 <= i <= n - 2) before the elimination.
double CurvatureRow(const double* y, int64_t i) {
  return 3.0 * ((y[i + 1] - y[i]) - (y[i] - y[i - 1]));
}
}  // namespace

// The same elimination as above with the right-hand sides kept in c itself.
void GetSplineCurvature(const double* y, double* c, int n) {
  if (n < 3) {
    if (n >= 1) c[0] = 0.0;
    if (n == 2) c[1] = 0.0;
    return;
  }
  const UnitPivots pivot(n);
  c[1] = CurvatureRow(y, 1);
  for (int i = 2; i < n - 1; ++i) c[i] = CurvatureRow(y, i) - c[i - 1] / pivot(i - 1);
  c[n - 1] = c[n - 2] / (1.0 - 2.0 * pivot(n - 2));
  for (int i = n - 2; i >= 1; --i) c[i] = (c[i] - c[i + 1]) / pivot(i);
  c[0] = -0.5 * c[1];
}

// The eliminated right-hand sides of rows from .. End() - 1, and the last one eliminated.
struct SplineCurvatureStream::Rows {
  std::vector<double> values;
  int64_t from = 1;
  double last = 0.0;
  int64_t End() const { return from + static_cast<int64_t>(values.size()); }
};

SplineCurvatureStream::SplineCurvatureStream(const double* y, int64_t n, bool continuing)
    : y_(y), n_(n), continuing_(continuing), rows_(std::make_unique<Rows>()) {}
SplineCurvatureStream::~SplineCurvatureStream() = default;

void SplineCurvatureStream::Next(int64_t from, int64_t to, double* out) {
  // Rows from 64 on share one pivot (settled within a few rows). At most kLanes x 4096 rows at
  // a time, so the lanes' rows stay few; a rest too short for lanes carries on from them.
  if (from - kMargin - 1 >= 64 && to - 1 + kMargin <= n_ - 3)
    for (int64_t part; to - from >= kLanes * 512; from += part, out += part) {
      part = std::min<int64_t>(to - from, kLanes * 4096);
      NextInLanes(from, from + part, out);
    }
  // Long stretches in pieces that continue each other, so the rows kept stay few.
  for (; to - from > kPiece; from += kPiece, out += kPiece)
    NextPiece(from, from + kPiece, out, true);
  NextPiece(from, to, out, continuing_);
}

void SplineCurvatureStream::NextPiece(int64_t from, int64_t to, double* out, bool ahead) {
  if (to <= from) return;
  const int64_t n = n_;
  if (n < 3) {
    std::fill(out, out + (to - from), 0.0);
    next_ = to;
    return;
  }
  const UnitPivots pivot(std::min<int64_t>(n, 64));
  const int64_t lastRow = n - 2;
  // Rows lo .. hi are substituted back; row 0 follows row 1 and row n - 1 the last row.
  const int64_t lo = std::clamp<int64_t>(from, 1, lastRow);
  const int64_t hi = std::min(std::max(to - 1, lo) + kMargin, lastRow);
  Rows& r = *rows_;
  if (from != next_ || lo < r.from || lo > r.End()) {
    // A fresh start: the row before the first is taken as zero unless it is row 1.
    r.values.clear();
    r.from = std::max<int64_t>(1, lo - kMargin);
    r.last = 0.0;
  } else if (lo > r.from) {
    r.values.erase(r.values.begin(), r.values.begin() + (lo - r.from));
    r.from = lo;
  }
  for (int64_t i = r.End(); i <= hi; ++i) {
    const double value = i == 1 ? CurvatureRow(y_, 1) : CurvatureRow(y_, i) - r.last / pivot(i - 1);
    r.values.push_back(value);
    r.last = value;
  }
  // Back substitution from hi (closed by the end row at the span's end, else by a zero). Rows
  // after the last one eliminated, up to one per row substituted back, may be eliminated in the
  // same loop for the stretch to come: the elimination goes on exactly as it would have there.
  const int64_t firstAhead = r.End();
  const int64_t aheadRows =
      ahead ? std::clamp<int64_t>(lastRow - firstAhead + 1, 0, hi - lo + 1) : 0;
  r.values.resize(r.values.size() + static_cast<size_t>(aheadRows));
  back_.resize(static_cast<size_t>(hi - lo + 2));
  double* const values = r.values.data();  // values[i - r.from] is row i
  double* const back = back_.data();       // back[i - lo] is c[i]
  const int64_t v0 = r.from;
  double after = hi == lastRow ? values[lastRow - v0] / (1.0 - 2.0 * pivot(lastRow)) : 0.0;
  back[hi + 1 - lo] = after;
  double last = r.last;
  int64_t i = hi;
  for (int64_t k = 0; k < aheadRows; ++k, --i) {
    after = (values[i - v0] - after) / pivot(i);
    back[i - lo] = after;
    const int64_t f = firstAhead + k;
    last = CurvatureRow(y_, f) - last / pivot(f - 1);
    values[f - v0] = last;
  }
  r.last = last;
  for (; i >= lo; --i) {
    after = (values[i - v0] - after) / pivot(i);
    back[i - lo] = after;
  }
  // back_[i - lo] holds c[i] for lo <= i <= hi + 1.
  for (int64_t j = from; j < to; ++j) out[j - from] = j == 0 ? -0.5 * back[1 - lo] : back[j - lo];
  next_ = to;
}

void SplineCurvatureStream::NextInLanes(int64_t from, int64_t to, double* out) {
  const double p = UnitPivots(64)(from - kMargin - 1);  // the pivot of every row read here
  // Lane q's stretch: S rows from from + q S, the last lane's ending at to - 1 (it may overlap
  // the one before it, which then gets the same values twice). Each lane reads kMargin rows
  // before and after its stretch.
  const int64_t S = (to - from + kLanes - 1) / kLanes, F = S + 2 * kMargin;
  int64_t first[kLanes];  // each lane's first row
  for (int q = 0; q < kLanes; ++q) first[q] = (q < kLanes - 1 ? from + q * S : to - S) - kMargin;
  lanes_.resize(static_cast<size_t>(F * kLanes));
  double* const v = lanes_.data();  // v[k kLanes + q]: row first[q] + k
  double last[kLanes] = {};
  for (int64_t k = 0; k < F; ++k)
    for (int q = 0; q < kLanes; ++q) {
      last[q] = CurvatureRow(y_, first[q] + k) - last[q] / p;
      v[k * kLanes + q] = last[q];
    }
  // The stream goes on after `to` from row to - 1 eliminated, as after a stretch of its own.
  Rows& r = *rows_;
  r.values.clear();
  r.from = to;
  r.last = v[(S - 1 + kMargin) * kLanes + (kLanes - 1)];
  double after[kLanes] = {};
  for (int64_t k = F - 1; k >= kMargin; --k)
    for (int q = 0; q < kLanes; ++q) {
      after[q] = (v[k * kLanes + q] - after[q]) / p;
      v[k * kLanes + q] = after[q];
    }
  for (int q = 0; q < kLanes; ++q)
    for (int64_t k = kMargin; k < kMargin + S; ++k) out[first[q] + k - from] = v[k * kLanes + q];
  next_ = to;
}

void GetSplineCurvatureStretch(const double* y, int64_t n, int64_t from, int64_t to, double* out) {
  SplineCurvatureStream(y, n).Next(from, to, out);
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

// --- Filters of the FFT signal processor --------------------------------------------------------

SpectrumFilter::SpectrumFilter(bool lowPass, double cutoff, int order, int fftOrder)
    : lowPass_(lowPass),
      cutoff_(cutoff),
      twoOrder_(2.0 * static_cast<double>(order)),
      fftOrder_(fftOrder),
      bins_(int64_t{1} << (fftOrder - 1)) {
  cutoffTerm_ = twoOrder_ * std::log(static_cast<int>(bins_) * cutoff_);
}

std::unique_ptr<SpectrumFilter> SpectrumFilter::Make(bool lowPass, double cutoff, int order,
                                                     int fftOrder, bool keep) {
  FFTSignalProcessor::NFilters = 0;
  if (fftOrder < 1 || fftOrder > 30 ||
      !FFTSignalProcessor::AppendFilter(lowPass, cutoff, order, 1, nullptr))
    return nullptr;
  std::unique_ptr<SpectrumFilter> filter(new SpectrumFilter(lowPass, cutoff, order, fftOrder));
  if (keep) {
    // Elements 0 and 1 (DC and Nyquist) are kept; after them the bins 1 .. N-1, each of two
    // elements, up to the last whose gain differs from that of the spectrum's end.
    const int64_t N = filter->bins_;
    const float tail = filter->BinGain(N - 1);
    int64_t last = 0;
    for (int64_t k = 1; k < N; ++k)
      if (filter->BinGain(k) != tail) last = k;
    filter->kept_.resize(static_cast<size_t>(2 * last + 2));
    for (int64_t i = 0; i < 2 * last + 2; ++i)
      filter->kept_[static_cast<size_t>(i)] = filter->Gain(i);
    filter->tail_ = tail;
  }
  return filter;
}

// As the processor scales its initial 1/N by the response of the filter at the element's bin
// (element 0 is DC, 1 Nyquist, 2k and 2k+1 bin k).
float SpectrumFilter::Gain(int64_t i) const {
  return BinGain(i == 0 ? 0 : i == 1 ? bins_ : i / 2);
}

float SpectrumFilter::BinGain(int64_t k) const {
  const int N = static_cast<int>(bins_);
  double pass = 1.0;
  if (k == N)
    pass = 1.0 / (std::exp(-twoOrder_ * std::log(cutoff_)) + 1.0);
  else if (k > 0)
    pass = 1.0 / (std::exp(twoOrder_ * std::log(static_cast<double>(k)) - cutoffTerm_) + 1.0);
  const double response = lowPass_ ? pass : 1.0 - pass;
  return static_cast<float>(static_cast<double>(static_cast<float>(1.0 / N)) * response);
}

// Each element times its gain, as the inverse transform of the filter reads it.
void SpectrumFilter::ScaleSpectrum(double* data) const {
  const int64_t length = 2 * bins_;
  // Bin by bin (DC and Nyquist first), both elements of a bin by its one gain.
  for (int64_t i = 0; i < std::min<int64_t>(2, length); ++i)
    data[i] *= static_cast<double>(Gain(i));
  for (int64_t k = 1; k < bins_; ++k) {
    const double gain = static_cast<double>(BinGain(k));
    data[2 * k] *= gain;
    data[2 * k + 1] *= gain;
  }
}

void SpectrumFilter::Apply(double* data, int64_t nValid) const {
  if (!kept_.empty()) {
    // The processor's own round trip, scaling the spectrum between its two split steps.
    FFTSignalProcessor::rFilterHeadTail(data, fftOrder_, nValid, kept_.data(),
                                        static_cast<int64_t>(kept_.size()), tail_);
    return;
  }
  FFTSignalProcessor::PadFilterTail(data, fftOrder_, nValid);
  FFTSignalProcessor::rFFTn(data, fftOrder_);
  ScaleSpectrum(data);
  FFTSignalProcessor::irFFTn(data, fftOrder_);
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

// The sorted array's middle holds the (count / 2 + 1)-th smallest value; of the values equal to
// it (only a zero can equal a value of other bits) the sort, which keeps equal values in their
// order, puts there the one that comes as many places after the smaller values as the middle
// does. With a NaN, whose comparisons the sort's placing depends on, the sort itself decides.
double MiddleValue(const double* values, int count, double* work) {
  if (count <= 0) return 0.0;
  std::copy(values, values + count, work);
  for (int i = 0; i < count; ++i)
    if (std::isnan(values[i])) return Median(work, count);
  const int k = count / 2;
  std::nth_element(work, work + k, work + count);
  const double middle = work[k];
  int rank = k;
  for (int i = 0; i < count; ++i)
    if (values[i] < middle) --rank;
  for (int i = 0; i < count; ++i)
    if (values[i] == middle && rank-- == 0) return values[i];
  return middle;  // not reached: the middle value is among the values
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
