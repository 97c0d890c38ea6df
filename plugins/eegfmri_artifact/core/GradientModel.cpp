// The gradient artifact's estimate for one channel: every volume (or slice) gets a template
// averaged from its neighbours, read through the channel's spline at its own sub-sample phase
// and weighted by their distance in time; the templates are blended into each other with
// smooth ramps.
#include "GradientModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ArtifactSignal.h"
#include "EMEGLaneKernels.h"

namespace artifact {

namespace {
using namespace emeg_lanes;

struct Stretch {
  double onset;  // in samples
  int64_t end;   // last sample
};

// The estimate of a stretch of the span that moves forward: the entries of the samples not yet
// taken off the span, each the sum of what was added to it from zero, kept in a ring that grows
// when a sample lies beyond it. SubtractUpTo takes the entries before a sample off the span and
// clears them; no entry before that sample may be asked for again.
class EstimateRing {
 public:
  // The entries live in `ring`, which may come from an earlier pass at the size it grew to
  // there: at least 1024 and a power of two long, they start at zero.
  EstimateRing(double* span, int64_t samples, std::vector<double>& ring, const TakeOff* takeOff)
      : span_(span), samples_(samples), ring_(ring), takeOff_(takeOff) {
    size_t size = 1024;
    while (size < ring_.size()) size *= 2;
    ring_.resize(size);
    std::fill(ring_.begin(), ring_.end(), 0.0);
  }

  // Room for the entries of every sample up to `last`.
  void Reserve(int64_t last) {
    if (last - done_ >= static_cast<int64_t>(ring_.size())) Grow(last - done_ + 1);
  }
  // The entry of sample i, not yet taken off and within the room reserved.
  double& At(int64_t i) { return ring_[static_cast<size_t>(i) & (ring_.size() - 1)]; }
  // The entries of samples i .. i + *length - 1 where they lie side by side: *length, at most
  // `wanted`, stops at the ring's end.
  double* Run(int64_t i, int64_t wanted, int64_t* length) {
    const size_t at = static_cast<size_t>(i) & (ring_.size() - 1);
    *length = std::min<int64_t>(wanted, static_cast<int64_t>(ring_.size() - at));
    return ring_.data() + at;
  }

  void SubtractUpTo(int64_t end) {
    end = std::min(end, samples_);
    while (done_ < end) {
      // The entries up to the ring's end, then from its start.
      const size_t at = static_cast<size_t>(done_) & (ring_.size() - 1);
      const int64_t run = std::min<int64_t>(end - done_, static_cast<int64_t>(ring_.size() - at));
      double* entries = ring_.data() + at;
      double* samples = span_ + done_;
      if (takeOff_)
        (*takeOff_)(samples, entries, done_, run);
      else
        for (int64_t k = 0; k < run; ++k) samples[k] -= entries[k];
      std::fill(entries, entries + run, 0.0);
      done_ += run;
    }
  }

 private:
  void Grow(int64_t needed) {
    size_t size = ring_.size();
    while (static_cast<int64_t>(size) < needed) size *= 2;
    std::vector<double> grown(size, 0.0);
    for (int64_t i = done_; i < done_ + static_cast<int64_t>(ring_.size()); ++i)
      grown[static_cast<size_t>(i) & (size - 1)] =
          ring_[static_cast<size_t>(i) & (ring_.size() - 1)];
    ring_.swap(grown);
  }

  double* span_;
  const int64_t samples_;
  std::vector<double>& ring_;  // a power of two long
  const TakeOff* takeOff_;
  int64_t done_ = 0;
};
}  // namespace

namespace {
// The templates of one channel: each target stretch (a volume, or a slice) gets the average of
// its donors, read through the channel's spline at their own sub-sample phase and weighted by
// their distance in time, blended into the artifact estimate with smooth ramps of M samples.
class GradientTemplates {
 public:
  // The estimate goes either whole into `estimate`, or, with `ring`, into a ring that takes it
  // off the span behind the volumes (BlendVolumes only). Its arrays are those of `work`.
  GradientTemplates(const GradientModel& model, bool volumeWise, double rate, int64_t samples,
                    const double* span, const double* curvature, std::vector<double>* estimate,
                    EstimateRing* ring, GradientWorkspace& work)
      : g_(model),
        y_(span),
        C_(curvature),
        stream_(curvature ? nullptr : std::make_unique<SplineCurvatureStream>(span, samples, true)),
        estimate_(estimate),
        ring_(ring),
        N(samples),
        fs(rate),
        V(model.NrOfVolumes),
        n(model.NrOfSlicesPerVolume),
        W(model.WindowHalfLength * fs),
        volumeRange(V > 1 ? static_cast<int>(std::ceil(2.0 * W / (model.VolumeDuration * fs))) : 0),
        templ(work.Template),
        weights(work.Weights),
        coefficientC(work.Curvature) {
    const double volumeDuration = model.VolumeDuration, sliceDuration = model.SliceDuration;
    M = static_cast<int64_t>(volumeWise
                                 ? std::ceil((volumeDuration - (n - 0.5) * sliceDuration) * fs)
                                 : std::ceil(0.33333 * fs * sliceDuration));
    const int64_t longest =
        static_cast<int64_t>(std::ceil((volumeWise ? volumeDuration : sliceDuration) * fs));
    // One template (and its weights) per target of a batch; slice-wise the first only.
    stride = M + longest + 2;
    if (M > 1) {
      const std::vector<double> ramp = BlendingRamp(M);
      rampIn_.assign(ramp.begin() + 1, ramp.begin() + M);
      rampOut_.assign(ramp.rbegin() + 1, ramp.rbegin() + M);
    }
    templ.resize(kBatch * stride);
    weights.resize(kBatch * stride);
    // The curvature of the donors of one target at most: their onsets lie within the averaging
    // window (and, slice-wise, a volume), each reads a template's length from one sample before
    // its onset's. Twice as much again is room to move forward in: what lies before a target's
    // stretch is dropped (the rest moved to the front) only when that room is used up, so the
    // window's curvature is moved about once per two windows of targets, not once per target
    // (a few MB at most, against moving each channel's curvature twice over).
    // Made once at that size, it never grows (and a workspace carried from an earlier channel of
    // the same acquisition already has it).
    if (stream_) {
      const double spread =
          2.0 * volumeRange * volumeDuration * fs + (volumeWise ? 0.0 : volumeDuration * fs);
      const int64_t reach = static_cast<int64_t>(std::ceil(spread)) + stride + 3;
      // A batch of volumes reads a volume further per target after its first.
      const int64_t batch = volumeWise ? (kBatch - 1) * longest : 0;
      const int64_t most = std::min<int64_t>(N + 1, reach + batch + 2 * reach);
      if (static_cast<int64_t>(coefficientC.size()) < most) coefficientC.resize(most);
    }
  }

  // Every volume from the volumes around it. Neighbouring volumes share most donors, so the
  // templates of a batch of them are summed side by side, a range of samples at a time, while
  // the donors' stretch of the span is in the cache; then each is blended in and the span
  // behind it taken off in turn. No volume of a batch reads what an earlier one takes off, and
  // each template's samples take the same additions in the same order as alone.
  void BlendVolumes() {
    const double volumeDuration = g_.VolumeDuration;
    std::vector<double> donors;
    for (int v0 = 0; v0 < V; v0 += kBatch) {
      const int count = std::min(kBatch, V - v0);
      for (int b = 0; b < count; ++b) {
        const int v = v0 + b;
        const double x0 = onsetOf(v, 0);
        donors.clear();
        const int hi = v + volumeRange < V - 1 ? v + volumeRange : V - 2;
        for (int u = std::max(1, v - volumeRange); u <= hi; ++u)
          if (u != v) donors.push_back(onsetOf(u, 0));
        Prepare({x0, static_cast<int64_t>(std::floor(volumeDuration * fs + x0))}, donors,
                slots_[b]);
      }
      SumTemplates(count);
      for (int b = 0; b < count; ++b) {
        Finish(slots_[b], "Volume", v0 + b);
        if (ring_) ring_->SubtractUpTo(UntouchedAfterVolume(v0 + b));
      }
    }
    if (ring_) ring_->SubtractUpTo(N);
  }

  // Every slice from the slices around it; the first and the last slices of a volume (and the
  // stretch after the last) only from the same slice of the volumes around.
  void BlendSlices() {
    const double sliceDuration = g_.SliceDuration, volumeDuration = g_.VolumeDuration;
    const int sliceStep = static_cast<int>(std::ceil(0.35 / sliceDuration));
    const int sliceRange = static_cast<int>(std::ceil(2.0 * W / (sliceDuration * fs)));
    std::vector<double> donors;
    auto sliceEnd = [&](double x0, int64_t shorter) {
      return static_cast<int64_t>(std::floor(sliceDuration * fs + x0)) - shorter;
    };
    for (int v = 0; v < V; ++v) {
      const int ulo = std::max(0, v - volumeRange), uhi = std::min(v + volumeRange, V - 1);
      for (int s = 1; s <= n - 2; ++s) {
        const double x0 = onsetOf(v, s);
        donors.clear();
        const int lo = std::max(1, s - sliceRange), hi = std::min(n - 2, s + sliceRange);
        for (int u = ulo; u <= uhi; ++u)
          for (int sp = lo; sp <= hi; ++sp)
            if ((sp - s) % sliceStep == 0 && !(u == v && sp == s)) donors.push_back(onsetOf(u, sp));
        Blend({x0, sliceEnd(x0, 0)}, donors, "Slice", v * n + s);
      }
    }
    for (int v = 0; v < V; ++v) {
      const int ulo = std::max(0, v - volumeRange), uhi = std::min(v + volumeRange, V - 1);
      const double x0 = onsetOf(v, 0);
      donors.clear();
      for (int u = ulo; u <= uhi; ++u)
        if (u != v) donors.push_back(onsetOf(u, 0));
      Blend({x0, sliceEnd(x0, 1)}, donors, "Slice", v * n);
    }
    // Without a volume gap the stretch after the last slice is the next volume's first
    // slice, which has its own template: a second one would subtract it twice.
    const bool gapless = volumeDuration - n * sliceDuration < sliceDuration;
    for (int v = 0; v < V; ++v) {
      const int ulo = std::max(0, v - volumeRange), uhi = std::min(v + volumeRange, V - 1);
      const int lastStretch = gapless && v < V - 1 ? n - 1 : n;
      for (int s = n - 1; s <= lastStretch; ++s) {
        const double x0 = onsetOf(v, s);
        donors.clear();
        for (int u = ulo; u <= uhi; ++u)
          if (u != v) donors.push_back(onsetOf(u, s));
        Blend({x0, sliceEnd(x0, 0)}, donors, "Slice", v * n + s);
      }
    }
  }

  // The first sample that a volume after v may still read as a donor's or add to as a target's:
  // the donors of volume w (from w - volumeRange on, never volume 0) read from M samples
  // before their onset on, a spline interval reads one sample past its own, and a target adds
  // from M - 1 samples before its onset on. A curvature stream that starts again reads the
  // span up to its margin (and one more sample) before the stretch.
  int64_t UntouchedAfterVolume(int v) const {
    const int next = v + 1, firstDonor = std::max(1, next - volumeRange);
    const double earliest = std::min(onsetOf(std::min(firstDonor, next), 0), onsetOf(next, 0));
    const int64_t restart = stream_ ? SplineCurvatureStream::kMargin + 1 : 0;
    return static_cast<int64_t>(std::floor(earliest)) - M - 2 - restart;
  }

  // The stretches left unchanged, in the order they came.
  std::vector<UnblendedStretch> Unblended() { return std::move(unblended_); }

 private:
  double onsetOf(int v, int s) const {
    return (v * g_.VolumeDuration + g_.FirstTriggerTime + s * g_.SliceDuration) * fs;
  }

  // A target, its donors' parts and its template (one of the batch's).
  struct Slot {
    Stretch target{};
    int64_t k0 = 0, count = 0;  // count: template samples; 0 when the target has none
    double total = 0.0;         // weight sum
    std::vector<DonorPart> parts;
  };

  // Template of one target from its donors, blended into the estimate. Donor samples outside
  // the span are left out of the average, and so are target samples outside it.
  void Blend(const Stretch& target, const std::vector<double>& donors, const char* kind,
             int index) {
    Prepare(target, donors, slots_[0]);
    SumTemplates(1);
    Finish(slots_[0], kind, index);
  }

  // The donors' parts of a target into its slot, its template and weights cleared.
  void Prepare(const Stretch& target, const std::vector<double>& donors, Slot& slot) {
    slot.target = target;
    slot.parts.clear();
    slot.total = 0.0;
    const double x0 = target.onset;
    const int64_t k0 = static_cast<int64_t>(std::floor(x0));
    slot.k0 = k0;
    const int64_t length = target.end - k0 + M + 1;
    slot.count = length <= 0 ? 0 : std::min<int64_t>(length, stride);
    if (slot.count == 0) return;
    const int64_t count = slot.count;
    double* sums = templateOf(slot);
    std::fill(sums, sums + count, 0.0);
    std::fill(weightsOf(slot), weightsOf(slot) + count, 0.0);
    for (double xu : donors) {
      const double x = xu + (static_cast<double>(k0) - x0);
      const int64_t k = static_cast<int64_t>(std::floor(x));
      const double t = x - static_cast<double>(k);
      const double w = W > 0.0 ? std::exp(-std::pow((xu - x0) / W, 2)) : 0.0;
      if (!(w > 0.0)) continue;
      slot.total += w;
      // Only donor samples 0 .. N - 2 have a spline interval.
      const int64_t first = std::max<int64_t>(0, M - k);
      const int64_t last = std::min<int64_t>(count - 1, N - 2 - k + M);
      if (first > last) continue;
      slot.parts.push_back({first, last - first + 1, k - M + first, t, w});
    }
  }

  // The templates of the first `count` slots from their parts, side by side a range of
  // samples at a time.
  void SumTemplates(int count) {
    int64_t from = 0, to = 0, longest = 0;
    bool any = false;
    for (int b = 0; b < count; ++b)
      for (const DonorPart& p : slots_[b].parts) {
        from = any ? std::min(from, p.m0) : p.m0;
        to = any ? std::max(to, p.m0 + p.length) : p.m0 + p.length;
        longest = std::max(longest, p.first + p.length);
        any = true;
      }
    if (!any) return;
    const double* C = C_;
    int64_t firstC = 0;
    if (!C) {
      CoverIntervals(from, to);
      C = coefficientC.data();
      firstC = coveredFrom;
    }
    const int64_t step = count > 1 ? kSamplesAtATime : longest;
    for (int64_t lo = 0; lo < longest; lo += step)
      for (int b = 0; b < count; ++b)
        if (!slots_[b].parts.empty())
          AddDonorParts(slots_[b].parts, y_, C, firstC, templateOf(slots_[b]),
                        weightsOf(slots_[b]), lo, lo + step);
  }

  // A finished template blended into the estimate; with no donor at all the target is
  // reported instead.
  void Finish(const Slot& slot, const char* kind, int index) {
    if (slot.count == 0) return;
    if (!(slot.total > 0.0)) {
      unblended_.push_back({kind, index});
      return;
    }
    const Stretch& target = slot.target;
    const int64_t k0 = slot.k0, count = slot.count;
    const double *sums = templateOf(slot), *totals = weightsOf(slot);
    // The target adds to samples before its end only.
    if (ring_) ring_->Reserve(std::min<int64_t>(N - 1, target.end));
    // Samples i0 + k from template samples j0 + k, k < length, within the span and the
    // template, a stretch of the estimate (or of the ring, up to its end) at a time.
    auto add = [&](int64_t i0, int64_t j0, int64_t length, auto&& kernel) {
      const int64_t lo = std::max<int64_t>({0, -i0, -j0});
      const int64_t hi = std::min<int64_t>({length, N - i0, count - j0});
      for (int64_t k = lo; k < hi;) {
        int64_t run = hi - k;
        double* out = estimate_ ? estimate_->data() + (i0 + k) : ring_->Run(i0 + k, run, &run);
        kernel(out, sums + j0 + k, totals + j0 + k, run, k);
        k += run;
      }
    };
    // Ramp in (template samples 1 .. M - 1), body, ramp out (M - 1 samples from the end's).
    // The ramps' factors are those of every stretch: rampIn_[k] at (1 + k) / M, rampOut_[k] at
    // (M - 1 - k) / M.
    if (M > 1)
      add(k0 - M + 1, 1, M - 1,
          [&](double* out, const double* t, const double* w, int64_t run, int64_t k) {
            AddFactoredQuotients(out, t, w, run, rampIn_.data() + k);
          });
    add(k0, M, target.end - M - k0 + 1,
        [](double* out, const double* t, const double* w, int64_t run, int64_t) {
          AddQuotients(out, t, w, run);
        });
    if (M > 1)
      add(target.end - M + 1, target.end + 1 - k0, M - 1,
          [&](double* out, const double* t, const double* w, int64_t run, int64_t k) {
            AddFactoredQuotients(out, t, w, run, rampOut_.data() + k);
          });
  }

  double* templateOf(const Slot& slot) { return templ.data() + (&slot - slots_) * stride; }
  double* weightsOf(const Slot& slot) { return weights.data() + (&slot - slots_) * stride; }

  // The second-order coefficients of the spline's knots from .. to (those of intervals
  // from .. to - 1) in coefficientC, from coveredFrom on, when the span's curvature is not a
  // table: they are derived by the stream, which reads the span only ahead of the stretch, for
  // the stretch the donors of one target read; it moves forward with the targets, so each is
  // derived about once per pass.
  void CoverIntervals(int64_t from, int64_t to) {
    if (from < coveredFrom || from > coveredTo) coveredFrom = coveredTo = from;  // a new pass
    if (to - coveredFrom >= static_cast<int64_t>(coefficientC.size()) && from > coveredFrom) {
      // Drop what lies before this stretch.
      const int64_t keep = coveredTo - from, drop = from - coveredFrom;
      std::copy(coefficientC.begin() + drop, coefficientC.begin() + drop + keep + 1,
                coefficientC.begin());
      coveredFrom = from;
    }
    if (to - coveredFrom >= static_cast<int64_t>(coefficientC.size()))
      coefficientC.resize(2 * (to - coveredFrom) + 1);
    // c of knot coveredTo is there already unless the pass is new.
    const int64_t firstC = coveredTo == coveredFrom ? coveredTo : coveredTo + 1;
    if (firstC <= to) stream_->Next(firstC, to + 1, coefficientC.data() + (firstC - coveredFrom));
    coveredTo = std::max(coveredTo, to);
  }

  const GradientModel& g_;
  const double *y_, *C_;
  std::unique_ptr<SplineCurvatureStream> stream_;
  std::vector<double>* estimate_;
  EstimateRing* ring_;
  std::vector<UnblendedStretch> unblended_;
  const int64_t N;
  const double fs;
  const int V, n;
  const double W;  // window half-length in samples
  const int volumeRange;
  int64_t M = 0;
  // Volumes summed side by side, and the template samples summed for all of them before the
  // next range: the donors of a batch span about kBatch volumes more than one target's, and
  // a range of their samples stays in the cache across the batch.
  static constexpr int kBatch = 4;
  static constexpr int64_t kSamplesAtATime = 1024;
  // The templates and their weights, `stride` apart; stride bounds the stretch a template
  // covers.
  std::vector<double>&templ, &weights;
  int64_t stride = 0;
  std::vector<double> rampIn_, rampOut_;  // the blending ramp's factors, M - 1 each
  Slot slots_[kBatch];
  std::vector<double>& coefficientC;
  int64_t coveredFrom = 0, coveredTo = 0;
};
}  // namespace

std::vector<UnblendedStretch> EstimateGradientArtifact(const GradientModel& model, bool volumeWise,
                                                       double rate, int64_t samples,
                                                       const double* span, const double* curvature,
                                                       std::vector<double>& estimate) {
  GradientWorkspace work;
  GradientTemplates templates(model, volumeWise, rate, samples, span, curvature, &estimate, nullptr,
                              work);
  if (volumeWise)
    templates.BlendVolumes();
  else
    templates.BlendSlices();
  return templates.Unblended();
}

std::vector<UnblendedStretch> RemoveGradientArtifact(const GradientModel& model, bool volumeWise,
                                                     double rate, int64_t samples, double* span,
                                                     const double* curvature,
                                                     GradientWorkspace* workspace,
                                                     const TakeOff* takeOff) {
  if (!volumeWise || !(model.VolumeDuration > 0.0)) {
    // Slices are blended out of order (and volumes without a duration would be): the estimate
    // is kept whole.
    std::vector<double> estimate(samples + 1, 0.0);
    auto unblended =
        EstimateGradientArtifact(model, volumeWise, rate, samples, span, curvature, estimate);
    if (takeOff)
      (*takeOff)(span, estimate.data(), 0, samples);
    else
      for (int64_t i = 0; i < samples; ++i) span[i] -= estimate[i];
    return unblended;
  }
  GradientWorkspace own;
  GradientWorkspace& work = workspace ? *workspace : own;
  EstimateRing ring(span, samples, work.Ring, takeOff);
  GradientTemplates templates(model, true, rate, samples, span, curvature, nullptr, &ring, work);
  templates.BlendVolumes();
  return templates.Unblended();
}

}  // namespace artifact
