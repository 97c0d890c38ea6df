// Channel processing: one channel at a time out of the chunk files, in double precision, with
// the 1 Hz split around the artifact corrections, the optional repairs and filters, decimation
// and the average reference, and the cubic splines the corrections share.
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "EMEGFileConverter.h"
#include "fft/FFTSignalProcessor.h"
#include "zr/host_api.h"

namespace {
// Value of spline interval k at offset t. Past the last defined interval (knots - 2) the
// last interval is continued, so no sample reads coefficients the spline routine never set.
double SplineAt(const double* y, const double* b, const double* c, const double* d, int knots,
                int64_t k, double t) {
  if (knots < 2) return knots == 1 ? y[0] : 0.0;
  const int64_t last = knots - 2;
  if (k > last) {
    t += static_cast<double>(k - last);
    k = last;
  }
  return ((d[k] * t + c[k]) * t + b[k]) * t + y[k];
}
}  // namespace

// One channel flows through the stage as follows. CorrectChannel reads it from the chunks
// into Chunks.FFTBuffer, repairs saturations, splits off the part below 1 Hz (SplitLowPart),
// removes the gradient artifact and line noise from the rest, and either adds the low part back and
// writes the output samples (FinishChannel), or, on the heart-pulse path, writes the corrected
// span back and keeps a low-passed copy for the beat search (KeepForHeartPulsePass). On that
// path RemoveHeartPulses then finds the beats in all copies, reads each channel once more,
// subtracts its pulse model and adds its low part back, and writes the output samples. Where
// the gradient removal is the last correction, it splits, corrects, adds back and takes the
// output samples itself as it finishes each stretch of the span (FinishesInGradientRemoval).
bool TLZRPluginEMEGFileConverter::ProcessChannels() {
  if (!Filters.ProcessingRequired) return true;

  // Whatever way the stage ends, its working arrays go.
  struct Release {
    TLZRPluginEMEGFileConverter& c;
    ~Release() {
      for (auto* v :
           {&c.Work.SplineB, &c.Work.SplineC, &c.Work.SplineD, &c.Work.ArtifactEstimate}) {
        v->clear();
        v->shrink_to_fit();
      }
      c.Work.HighPass.reset();
      c.Work.FilterGains.reset();
      c.Pulse.PulseCopies.clear();
      c.Chunks.PulseCopies.Remove();
      c.Chunks.PulseGains.Remove();
      c.Work.LowParts.clear();
      c.Work.ReferenceSum.clear();
      c.Work.Gradient = artifact::GradientWorkspace();
      // The output is written from the chunks.
      std::vector<double>().swap(c.Chunks.FFTBuffer);
      std::vector<float>().swap(c.Chunks.ChannelData);
    }
  } release{*this};

  if (!PrepareChannelProcessing()) return false;
  for (int c = 0; c < Selection.NrOfSelectedChannels; ++c)
    if (!CorrectChannel(c)) return false;
  if (Filters.DoHeartPulseCorrection && !RemoveHeartPulses()) return false;
  return FinishProcessing();
}

// The output's rate, then the average reference over the written channels.
bool TLZRPluginEMEGFileConverter::FinishProcessing() {
  Input.SamplingFrequency /= Filters.Decimation;
  Input.SamplingPeriod *= Filters.Decimation;
  return !Filters.DoAverageReference || SubtractAverageReference();
}

// The gains, working arrays and trigger protocol of the stage. Every single filter built here
// replaces the FFT processor's filter list, so the user's list is turned into gains first.
bool TLZRPluginEMEGFileConverter::PrepareChannelProcessing() {
  const int64_t N = Filters.NrOfWindowSamples;
  const double fs = Input.SamplingFrequency;
  if (Filters.DoFiltering)
    Work.FilterGains.reset(FFTSignalProcessor::ComputeFilter(Filters.FFTOrder));
  if (Filters.DoArtifactCorrection) {
    Work.LowStep = std::max<int64_t>(1, static_cast<int64_t>(std::floor(0.1 * fs)));
    Work.LowParts.assign(Selection.NrOfSelectedChannels,
                         std::vector<double>((N - 1) / Work.LowStep + 1, 0.0));
  }
  if (Filters.DoHeartPulseCorrection) Pulse.PulseLowPassFrequency = 35.0f;
  if (!BuildCorrectionGains()) return false;

  // The first gradient removal detects the MR triggers.
  Gradient.SliceDuration = 0.0;
  // The saturation repair's work array; the gradient removal keeps its estimate itself.
  if (Filters.DoSaturationCorrection) Work.ArtifactEstimate.assign(N + 1, 0.0);

  if (Filters.DoGradientCorrection || Filters.DoHeartPulseCorrection) {
    Gradient.TriggerTimeScale = 1000000.0;
    if (!AddProtocol(false, "_ArtifactsTriggers", 0))
      return Error("Too many protocols: the trigger protocol cannot be added.");
    CurrentProtocol()->SetBaselineCondition();
  }
  if (Filters.DoLineNoiseRemoval) PrepareLineNoise();
  // The reference sum is read only by the average reference, so only that path keeps one.
  if (Filters.DoAverageReference) Work.ReferenceSum.assign(Filters.NrOfOutputSamples, 0.0f);
  // The chunk buffer serves the extraction only. The transform buffer takes its place.
  Chunks.ChunkBuffer.clear();
  Chunks.ChunkBuffer.shrink_to_fit();
  Chunks.FFTBuffer.assign(Filters.FFTLength, 0.0);

  if (Filters.DoHeartPulseCorrection) {
    Pulse.PulseDecimation = std::max(1, static_cast<int>(std::floor(fs / 250.0)));
    Pulse.PulseSamplingFrequency = static_cast<float>(fs / Pulse.PulseDecimation);
    Pulse.PulseSamplingPeriod = 1.0f / Pulse.PulseSamplingFrequency;
    Pulse.NrOfPulseSamples = (N - 1) / Pulse.PulseDecimation + 1;
    // Each copy is made when its channel is first processed and waits in a file of its own
    // (single precision, the values it holds) until the second pass.
    try {
      Chunks.PulseCopies.Create(FilePrefix + "PulseCopies.tmp", Selection.NrOfSelectedChannels,
                                Pulse.NrOfPulseSamples + 1);
    } catch (const artifact::StageError& failure) {
      return Report(failure);
    }
    Pulse.PulseCopies.assign(Selection.NrOfSelectedChannels, std::vector<double>());
  }
  // The spline of a whole span is read a stretch at a time (the gradient stages derive its
  // coefficients as they go); a full coefficient table serves the saturation repair, at the
  // full rate. The heart-pulse models take theirs in the second pass.
  if (Filters.DoSaturationCorrection)
    for (auto* table : {&Work.SplineB, &Work.SplineC, &Work.SplineD}) table->assign(N + 1, 0.0);
  return true;
}

// The gains of the 1 Hz split and of the heart-pulse copies' low-pass. The copies' gains, one
// per bin of the transform, wait in a file of their own and are read into the channel buffer
// for each copy (the buffer's values are in the chunks by then), so they never take memory
// beside the transform buffer, nor beside the MR trigger detection's gains.
bool TLZRPluginEMEGFileConverter::BuildCorrectionGains() {
  const double T = Input.SamplingPeriod;
  if (Filters.DoArtifactCorrection && !Work.HighPass)
    Work.HighPass = artifact::SpectrumFilter::Make(false, 2.0 * T, 3, Filters.FFTOrder, true);
  if (Filters.DoArtifactCorrection && !Work.HighPass)
    return Error("The filters of the artifact correction cannot be built for this recording.");
  if (Filters.DoHeartPulseCorrection && !Chunks.PulseGains.Holds(0)) {
    const std::unique_ptr<float[]> gains =
        artifact::LowPassBinGains(2.0 * Pulse.PulseLowPassFrequency * T, 3, Filters.FFTOrder);
    if (!gains)
      return Error("The filters of the artifact correction cannot be built for this recording.");
    try {
      Chunks.PulseGains.Create(FilePrefix + "PulseGains.tmp", 1, PulseGainCount());
      Chunks.PulseGains.Write(0, gains.get());
    } catch (const artifact::StageError& failure) {
      return Report(failure);
    }
  }
  return true;
}

// The bins of the copies' low-pass: DC to Nyquist of the transform.
int64_t TLZRPluginEMEGFileConverter::PulseGainCount() const {
  return (int64_t{1} << (Filters.FFTOrder - 1)) + 1;
}

// The channel's span from the chunks into Chunks.FFTBuffer, each chunk's stretch widened as
// soon as it is read, while it is in the cache.
bool TLZRPluginEMEGFileConverter::ReadSpan(int channel) {
  const int64_t spanOffset = Filters.FirstSample - Filters.FirstReadSample;
  const int64_t N = Filters.NrOfWindowSamples;
  const auto widen = [&](int64_t first, int64_t count) {
    const int64_t from = std::max(first, spanOffset), to = std::min(first + count, spanOffset + N);
    if (from < to)
      artifact::WidenFloats(Chunks.ChannelData.data() + from,
                            Chunks.FFTBuffer.data() + (from - spanOffset), to - from);
  };
  if (!ReadChannelFromChunks(channel, Filters.LastReadSample + 1 - Filters.FirstReadSample, widen))
    return false;
  Work.SpanChannel = channel;
  Work.SpanStored = false;
  return true;
}

// The channel's span as the gradient removal takes it: read, repaired and split. The MR trigger
// detection loads it once more after filtering the span in its place; a repair is logged once.
bool TLZRPluginEMEGFileConverter::LoadSpan(int channel, bool logRepairs) {
  if (!ReadSpan(channel)) return false;
  if (Filters.DoSaturationCorrection) {
    if (logRepairs)
      RemoveSaturations();
    else
      artifact::RepairSaturations(Chunks.FFTBuffer.data(), Filters.NrOfWindowSamples,
                                  Input.DataFormat, Work);
  }
  // Where the gradient removal finishes each sample, it splits off the part below 1 Hz itself
  // from the span's input, which then stays as read.
  if (FinishesInGradientRemoval())
    Work.HighPass->Apply(Chunks.FFTBuffer.data(), Filters.NrOfWindowSamples);
  else if (Filters.DoArtifactCorrection)
    SplitLowPart(channel);
  return true;
}

// Leaves the part above 1 Hz in Chunks.FFTBuffer and keeps the part below it: on the heart-pulse
// path at every Work.LowStep-th sample in the channel's low-part array, else, rounded to single
// precision, in place of the span in Chunks.ChannelData, which held the span's input until then.
void TLZRPluginEMEGFileConverter::SplitLowPart(int channel) {
  const int64_t N = Filters.NrOfWindowSamples;
  double* x = Chunks.FFTBuffer.data();
  float* span = Chunks.ChannelData.data() + (Filters.FirstSample - Filters.FirstReadSample);
  // A repaired span no longer equals its input in Chunks.ChannelData: it is kept whole.
  std::vector<double> repaired;
  if (Filters.DoSaturationCorrection) repaired.assign(x, x + N);
  auto input = [&](int64_t i) {
    return Filters.DoSaturationCorrection ? repaired[i] : static_cast<double>(span[i]);
  };
  Work.HighPass->Apply(x, N);
  if (Filters.DoHeartPulseCorrection) {
    std::vector<double>& lowPart = Work.LowParts[channel];
    for (int64_t k = 0; k * Work.LowStep < N; ++k)
      lowPart[k] = input(k * Work.LowStep) - x[k * Work.LowStep];
  } else {
    for (int64_t i = 0; i < N; ++i) span[i] = static_cast<float>(input(i) - x[i]);
  }
}

// The first (or only) pass over one channel.
bool TLZRPluginEMEGFileConverter::CorrectChannel(int channel) {
  Log.f(Filters.DoHeartPulseCorrection ? "Pre-processing channel #%d" : "Processing channel #%d",
        Selection.SelectedChannels[channel]);
  if (!LoadSpan(channel, true)) return false;
  if (Filters.DoGradientCorrection && !RemoveMRGradientArtifacts()) return false;
  // The split's gains serve no later channel (the detection on the first one splits again).
  if (channel == Selection.NrOfSelectedChannels - 1) Work.HighPass.reset();
  if (Filters.DoLineNoiseRemoval) RemoveLineNoise();
  if (Filters.DoHeartPulseCorrection) return KeepForHeartPulsePass(channel);
  if (FinishesInGradientRemoval()) return WriteOutputChannel(channel);
  if (Filters.DoArtifactCorrection && !Filters.DoFiltering) return FinishWithLowPart(channel);
  if (Filters.DoArtifactCorrection) AddLowPart();
  return FinishChannel(channel);
}

// With the gradient removal the last step and the span's input kept as it was read, the
// removal finishes each sample as it takes the estimate off (artifact::FinishCorrectedSamples):
// the part below 1 Hz split off, the sample corrected, the low part added back and the output
// sample taken, in one pass while the sample is in the cache, with the arithmetic of
// SplitLowPart and FinishWithLowPart.
bool TLZRPluginEMEGFileConverter::FinishesInGradientRemoval() const {
  return Filters.DoArtifactCorrection && Filters.DoGradientCorrection && !Filters.DoFiltering &&
         !Filters.DoHeartPulseCorrection && !Filters.DoLineNoiseRemoval &&
         !Filters.DoSaturationCorrection;
}

// Without the user's filters, the part below 1 Hz is added back to each output sample as it is
// taken (the same sums as AddLowPart's, then FinishChannel's decimation): one pass over the span
// instead of two. Output sample j goes to Chunks.ChannelData[j], which is at or before the low
// part's place of every sample still to be read.
bool TLZRPluginEMEGFileConverter::FinishWithLowPart(int channel) {
  const int64_t N = Filters.NrOfWindowSamples, step = Filters.Decimation;
  const double* x = Chunks.FFTBuffer.data();
  float* data = Chunks.ChannelData.data();
  const float* low = data + (Filters.FirstSample - Filters.FirstReadSample);
  for (int64_t j = 0, i = 0; i < N; ++j, i += step)
    data[j] = static_cast<float>(x[i] + static_cast<double>(low[i]));
  return WriteOutputChannel(channel);
}

// Off the heart-pulse path: the part below 1 Hz that SplitLowPart left in Chunks.ChannelData
// back onto the span.
void TLZRPluginEMEGFileConverter::AddLowPart() {
  const float* low = Chunks.ChannelData.data() + (Filters.FirstSample - Filters.FirstReadSample);
  for (int64_t i = 0; i < Filters.NrOfWindowSamples; ++i) Chunks.FFTBuffer[i] += low[i];
}

// Heart-pulse path: the corrected span back into the chunks at full rate, and the low-passed,
// decimated copy the beat search works on.
bool TLZRPluginEMEGFileConverter::KeepForHeartPulsePass(int channel) {
  const int64_t N = Filters.NrOfWindowSamples;
  const int64_t spanOffset = Filters.FirstSample - Filters.FirstReadSample;
  double* x = Chunks.FFTBuffer.data();
  // The gradient removal may have put it there as it finished the span.
  if (!Work.SpanStored)
    for (int64_t i = 0; i < N; ++i) Chunks.ChannelData[spanOffset + i] = static_cast<float>(x[i]);
  if (!WriteChannelToChunks(channel, Filters.LastReadSample + 1 - Filters.FirstReadSample))
    return false;
  // The channel's values are in the chunks: its buffer takes the low-pass gains.
  if (static_cast<int64_t>(Chunks.ChannelData.size()) < PulseGainCount())
    Chunks.ChannelData.resize(PulseGainCount());
  std::vector<float> copy(Pulse.NrOfPulseSamples + 1, 0.0f);
  try {
    Chunks.PulseGains.Read(0, Chunks.ChannelData.data());
    artifact::EveryNthLowPassed(x, Filters.FFTOrder, N, Chunks.ChannelData.data(),
                                Pulse.PulseDecimation, copy.data());
    Chunks.PulseCopies.Write(channel, copy.data());
  } catch (const artifact::StageError& failure) {
    return Report(failure);
  }
  return true;
}

// Between the passes: the arrays only the first pass reads go, and so do the channel buffers
// until the models need them; the copies are read back in double precision for the beat
// search.
bool TLZRPluginEMEGFileConverter::BeginHeartPulsePass() {
  Work.ArtifactEstimate.clear();
  Work.ArtifactEstimate.shrink_to_fit();
  Work.HighPass.reset();
  Chunks.PulseGains.Remove();
  std::vector<double>().swap(Chunks.FFTBuffer);
  std::vector<float>().swap(Chunks.ChannelData);
  for (int c = 0; c < static_cast<int>(Pulse.PulseCopies.size()); ++c)
    if (!WidenPulseCopy(c)) return false;
  return true;
}

// After the beat search: the copies go (their file still holds them), and the channel buffer
// and the models' spline coefficients are made; the transform buffer only for the user's
// filters, which need the whole span at once.
void TLZRPluginEMEGFileConverter::EndHeartBeatSearch() {
  for (std::vector<double>& wide : Pulse.PulseCopies) std::vector<double>().swap(wide);
  // The copies were made after large blocks had come and gone, so the allocator placed them in
  // its heap, where their pages would stay with the process beside the buffers made next.
  malloc_trim(0);
  if (Filters.DoFiltering) Chunks.FFTBuffer.assign(Filters.FFTLength, 0.0);
  Chunks.ChannelData.assign(Filters.LastReadSample + 1 - Filters.FirstReadSample, 0.0f);
  const size_t knots = static_cast<size_t>(Pulse.NrOfPulseSamples + 1);
  for (auto* table : {&Work.SplineB, &Work.SplineC, &Work.SplineD})
    if (table->size() < knots) table->assign(knots, 0.0);
}

// The channel's copy from its file into Pulse.PulseCopies in double precision (exactly).
bool TLZRPluginEMEGFileConverter::WidenPulseCopy(int channel) {
  std::vector<float> narrow(Pulse.NrOfPulseSamples + 1);
  try {
    Chunks.PulseCopies.Read(channel, narrow.data());
  } catch (const artifact::StageError& failure) {
    return Report(failure);
  }
  Pulse.PulseCopies[channel].assign(narrow.begin(), narrow.end());
  return true;
}

// The second pass of the heart-pulse path: the beats of all channels, then each channel less
// its pulse model, with its low part added back. A channel's copy is read again when its model
// is made and goes with it.
bool TLZRPluginEMEGFileConverter::RemoveHeartPulses() {
  if (!BeginHeartPulsePass()) return false;
  Log("Automatic detection of heart pulses");
  if (!ExtractHeartPulseTriggers()) return false;
  const std::unique_ptr<PulseModelTables> tables = PrepareHeartPulseModel();
  EndHeartBeatSearch();
  for (int c = 0; c < Selection.NrOfSelectedChannels; ++c) {
    Log.f("Removing heart pulse artifacts from channel #%d", Selection.SelectedChannels[c]);
    if (!WidenPulseCopy(c)) return false;
    if (!ReadChannelFromChunks(c, Filters.LastReadSample + 1 - Filters.FirstReadSample))
      return false;
    if (!ModelChannelHeartPulses(*tables, c)) return false;
    if (c == Selection.NrOfSelectedChannels - 1) FinishHeartPulseModel(*tables);
    if (!SubtractPulseModel(c)) return false;
    std::vector<double>().swap(Pulse.PulseCopies[c]);
  }
  Pulse.PulseCopies.clear();
  Chunks.PulseCopies.Remove();
  return true;
}

// The spline through the channel's pulse model (its copy, now the model, at the copies' rate)
// off the span, and on the artifact path the spline through its low part back on, then the
// output samples. The span is read from Chunks.ChannelData. With the user's filters it is
// worked on whole in the transform buffer; otherwise a block at a time, and the output samples
// take the span's place in Chunks.ChannelData (each one at or before the samples it is made
// from).
bool TLZRPluginEMEGFileConverter::SubtractPulseModel(int channel) {
  const int64_t N = Filters.NrOfWindowSamples;
  std::vector<double>& model = Pulse.PulseCopies[channel];
  model[Pulse.NrOfPulseSamples] = 0.0;
  const int pulseKnots = static_cast<int>(Pulse.NrOfPulseSamples + 1);
  artifact::GetSplineRepresentation(model.data(), Work.SplineB.data(), Work.SplineC.data(),
                                    Work.SplineD.data(), pulseKnots);
  const SplineCoefficients pulseSpline{Work.SplineB.data(), Work.SplineC.data(),
                                       Work.SplineD.data()};
  const bool low = Filters.DoArtifactCorrection;
  const int lowKnots = low ? static_cast<int>((N - 1) / Work.LowStep + 1) : 0;
  std::vector<double> lowB(lowKnots), lowC(lowKnots), lowD(lowKnots);
  if (low)
    artifact::GetSplineRepresentation(Work.LowParts[channel].data(), lowB.data(), lowC.data(),
                                      lowD.data(), lowKnots);
  const SplineCoefficients lowSpline{lowB.data(), lowC.data(), lowD.data()};
  const std::vector<double> pulseOffsets = SplineOffsets(1.0 / Pulse.PulseDecimation),
                            lowOffsets = SplineOffsets(1.0 / static_cast<double>(Work.LowStep));
  auto correct = [&](int64_t from, int64_t to, double* x) {
    AddSpline(model, pulseSpline, pulseKnots, pulseOffsets, -1.0, from, to, x);
    if (low) AddSpline(Work.LowParts[channel], lowSpline, lowKnots, lowOffsets, 1.0, from, to, x);
  };
  float* data = Chunks.ChannelData.data();
  const float* span = data + (Filters.FirstSample - Filters.FirstReadSample);
  if (Filters.DoFiltering) {
    for (int64_t i = 0; i < N; ++i) Chunks.FFTBuffer[i] = span[i];
    correct(0, N, Chunks.FFTBuffer.data());
    return FinishChannel(channel);
  }
  constexpr int64_t kBlock = 2048;
  const int64_t step = Filters.Decimation;
  std::vector<double> block(static_cast<size_t>(std::min(N, kBlock)));
  int64_t j = 0;  // the next output sample
  for (int64_t from = 0; from < N; from += kBlock) {
    const int64_t to = std::min(N, from + kBlock);
    for (int64_t i = from; i < to; ++i) block[i - from] = span[i];
    correct(from, to, block.data());
    for (; j * step < to; ++j) data[j] = static_cast<float>(block[j * step - from]);
  }
  return WriteOutputChannel(channel);
}

// The offsets inside a spline interval of the samples it covers, at `step` knots per sample:
// counting up by step from 0, the interval ends where the next offset would pass 0.99999 (and
// the span ends). Every interval reads the same offsets.
std::vector<double> TLZRPluginEMEGFileConverter::SplineOffsets(double step) const {
  std::vector<double> offsets;
  for (double t = 0.0; static_cast<int64_t>(offsets.size()) < Filters.NrOfWindowSamples;
       t += step) {
    offsets.push_back(t);
    if (t + step > 0.99999) break;
  }
  return offsets;
}

// Adds sign x the spline through `values` (coefficients `spline`, offsets from SplineOffsets)
// to samples from .. to - 1 of the span, x[0] being sample `from`: each interval read with the
// offsets, a run of samples at a time. Past the last interval (and for a spline of fewer than
// two knots) the last interval is continued.
void TLZRPluginEMEGFileConverter::AddSpline(const std::vector<double>& values,
                                            const SplineCoefficients& spline, int knots,
                                            const std::vector<double>& offsets, double sign,
                                            int64_t from, int64_t to, double* x) const {
  const double *y = values.data(), *b = spline.b, *c = spline.c, *d = spline.d;
  const int64_t run = static_cast<int64_t>(offsets.size());
  if (run == 0 || from >= to) return;
  const double* tk = offsets.data();
  int64_t k = from / run, p = from % run;
  for (int64_t i = from; i < to; ++k, p = 0) {
    const int64_t count = std::min(run - p, to - i);
    double* out = x + (i - from);
    if (knots >= 2 && k <= knots - 2) {
      const double dk = d[k], ck = c[k], bk = b[k], yk = y[k];
      for (int64_t q = 0; q < count; ++q) {
        const double t = tk[p + q];
        out[q] += sign * (((dk * t + ck) * t + bk) * t + yk);
      }
    } else {
      for (int64_t q = 0; q < count; ++q)
        out[q] += sign * SplineAt(y, b, c, d, knots, k, tk[p + q]);
    }
    i += count;
  }
}

// Steps shared by both ways through: filters, decimation, reference sum, write.
bool TLZRPluginEMEGFileConverter::FinishChannel(int channel) {
  const int64_t N = Filters.NrOfWindowSamples;
  double* x = Chunks.FFTBuffer.data();
  if (Filters.DoFiltering)
    FFTSignalProcessor::rFilter(x, Filters.FFTOrder, static_cast<int>(N), Work.FilterGains.get());
  for (int64_t j = 0; j * Filters.Decimation < N; ++j)
    Chunks.ChannelData[j] = static_cast<float>(x[j * Filters.Decimation]);
  return WriteOutputChannel(channel);
}

// The channel's output samples, at the front of Chunks.ChannelData, into the reference sum and
// the chunks.
bool TLZRPluginEMEGFileConverter::WriteOutputChannel(int channel) {
  if (Filters.DoAverageReference && Selection.ReferenceWeights[channel] != 0.0)
    for (int64_t j = 0; j < Filters.NrOfOutputSamples; ++j)
      Work.ReferenceSum[j] +=
          static_cast<float>(Chunks.ChannelData[j] * Selection.ReferenceWeights[channel]);
  return WriteChannelToChunks(channel, Filters.NrOfOutputSamples);
}

bool TLZRPluginEMEGFileConverter::SubtractAverageReference() {
  for (int c = 0; c < Selection.NrOfSelectedChannels; ++c) {
    if (!ReadChannelFromChunks(c, Filters.NrOfOutputSamples)) return false;
    for (int64_t j = 0; j < Filters.NrOfOutputSamples; ++j)
      Chunks.ChannelData[j] -= Work.ReferenceSum[j];
    if (!WriteChannelToChunks(c, Filters.NrOfOutputSamples)) return false;
  }
  return true;
}

// --- Signal routines (core/SignalRepairs.cpp) ------------------------------------------------

bool TLZRPluginEMEGFileConverter::RemoveSaturations() {
  if (artifact::RepairSaturations(Chunks.FFTBuffer.data(), Filters.NrOfWindowSamples,
                                  Input.DataFormat, Work))
    Log("Saturations were detected and are being corrected.");
  return true;
}

bool TLZRPluginEMEGFileConverter::PrepareLineNoise() {
  Work.NotchCycleSamples =
      artifact::NotchCycleSamples(Filters, Input.SamplingPeriod, Filters.NrOfWindowSamples);
  return true;
}

bool TLZRPluginEMEGFileConverter::RemoveLineNoise() {
  artifact::RemoveLineNoise(Chunks.FFTBuffer.data(), Filters.NrOfWindowSamples, Filters,
                            Input.SamplingPeriod, Work.NotchCycleSamples);
  return true;
}
