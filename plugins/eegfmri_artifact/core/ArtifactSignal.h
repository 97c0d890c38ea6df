// The cubic splines the corrections share and the medians of the heart-pulse search: plain
// arithmetic on arrays, without a converter.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace artifact {

// The natural-end spline through y[0..n-1] at unit spacing: interval i is
// y[i] + b[i] t + c[i] t^2 + d[i] t^3 for t in [0, 1].
void GetSplineRepresentation(double* y, double* b, double* c, double* d, int n);
// The second-order coefficients c of the unit-spacing spline alone, equal to those of
// GetSplineRepresentation; its b and d follow from y and c (UnitSplineB, UnitSplineD).
void GetSplineCurvature(const double* y, double* c, int n);

// GetSplineCurvature's values a stretch at a time, without a table for the whole span: the
// forward elimination is carried from one stretch to the next, and each back substitution
// starts kMargin rows past its stretch with a zero (the span's own end where it lies within
// reach). Each row passes on its error divided by a pivot of about 3.73, so a stretch read
// further than kMargin rows from such a start meets the whole solve to the rounding of the
// last bit, where the two become equal and stay so.
class SplineCurvatureStream {
 public:
  static constexpr int64_t kMargin = 96;
  static constexpr int64_t kPiece = 8192;  // rows substituted back at a time
  // y[0 .. n-1] must stay as they are while rows ahead of the last stretch are read.
  // `continuing`: stretches mostly follow each other, so each call also eliminates the rows of
  // a following stretch as long as its own, beside its back substitution (the two chains of
  // divisions overlap); a one-off stretch wants none.
  SplineCurvatureStream(const double* y, int64_t n, bool continuing = false);
  ~SplineCurvatureStream();
  SplineCurvatureStream(const SplineCurvatureStream&) = delete;
  SplineCurvatureStream& operator=(const SplineCurvatureStream&) = delete;
  // c[from .. to-1] into out (0 <= from <= to <= n). A stretch that does not start where the
  // last one ended starts the elimination again, kMargin rows before it, from a zero. A long
  // stretch more than kMargin rows from both ends of the span (up to kLanes x 4096 rows at a
  // time) is cut into kLanes parts, each eliminated from a zero kMargin rows before it and
  // substituted back from a zero kMargin rows past it, all side by side (independent chains of
  // divisions): by the same decay of the errors, the same values.
  void Next(int64_t from, int64_t to, double* out);

 private:
  struct Rows;
  void NextPiece(int64_t from, int64_t to, double* out, bool ahead);
  // A long stretch well inside the span (see Next) as kLanes stretches side by side.
  void NextInLanes(int64_t from, int64_t to, double* out);
  static constexpr int kLanes = 8;
  const double* y_;
  int64_t n_;
  bool continuing_;
  std::unique_ptr<Rows> rows_;
  std::vector<double> back_, lanes_;
  int64_t next_ = -1;
};
// One stretch of c on its own.
void GetSplineCurvatureStretch(const double* y, int64_t n, int64_t from, int64_t to, double* out);
// The spline through y at knot distances h[0..n-2]; b, c and d serve as work space.
void GetIrregularSplineRepresentation(double* h, double* y, double* b, double* c, double* d, int n);

// One filter of the FFT signal processor's kind (a low-pass or a high-pass of a given order and
// cut-off, as a fraction of the Nyquist frequency) on spans of transforms of 2^fftOrder samples:
// the numbers FFTSignalProcessor::rFilter gives with the gains ComputeFilter builds for it, without
// a gain array of the transform's size. The gains are worked out as the spectrum is scaled, a
// block at a time, or, kept, only those before the constant stretch that ends the spectrum
// (a high-pass's gains rise to the round trip's 1/N, in single precision, well below Nyquist).
class SpectrumFilter {
 public:
  // Replaces the processor's filter list by this filter alone, as building its gains did; null
  // when the list refuses it. `keep` works the gains out once and keeps those before the
  // constant stretch; otherwise each Apply works them out again.
  static std::unique_ptr<SpectrumFilter> Make(bool lowPass, double cutoff, int order, int fftOrder,
                                              bool keep);
  // Filters 2^fftOrder doubles in place: the first nValid are the signal, the rest is padding
  // filled here, as rFilter does.
  void Apply(double* data, int64_t nValid) const;
  // The gain of element i of the packed spectrum, as ComputeFilter gives it.
  float Gain(int64_t i) const;
  // Gains kept (0 when worked out each time); the elements from there on share one gain.
  int64_t KeptGains() const { return static_cast<int64_t>(kept_.size()); }

 private:
  SpectrumFilter(bool lowPass, double cutoff, int order, int fftOrder);
  void ScaleSpectrum(double* data) const;
  float BinGain(int64_t k) const;  // k = 0 .. N
  bool lowPass_;
  double cutoff_, twoOrder_, cutoffTerm_;
  int fftOrder_;
  int64_t bins_;  // N: the spectrum's bins up to Nyquist
  std::vector<float> kept_;
  float tail_ = 0.0f;
};

// The middle value of count values (sorted in place): values[count / 2] once sorted.
double Median(double* values, int count);
// What Median returns, to the bit (the sign of a zero included), without sorting: the values
// stay as they are. work holds count values of scratch.
double MiddleValue(const double* values, int count, double* work);
// The median found by narrowing a histogram window around the mean; values stay as they are.
double FastMedian(const double* values, int count);

}  // namespace artifact
