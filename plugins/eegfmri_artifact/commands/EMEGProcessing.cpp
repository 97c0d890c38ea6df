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
// subtracts its pulse model and adds its low part back, and writes the output samples.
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
      c.Work.PulseLowPassGains.reset();
      c.Work.FilterGains.reset();
      c.Pulse.PulseCopies.clear();
      c.Chunks.PulseCopies.Remove();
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
  // The chunk buffer serves the extraction and the final write; it is built again there. The
  // transform buffer takes its place.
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
  // coefficients as they go); full coefficient tables serve the saturation repair, at the full
  // rate, and the heart-pulse model and the low parts, at their own rates.
  int64_t tables = 0;
  if (Filters.DoSaturationCorrection) tables = N + 1;
  if (Filters.DoHeartPulseCorrection) tables = std::max(tables, Pulse.NrOfPulseSamples + 1);
  if (Filters.DoArtifactCorrection) tables = std::max(tables, (N - 1) / Work.LowStep + 1);
  for (auto* table : {&Work.SplineB, &Work.SplineC, &Work.SplineD}) table->assign(tables, 0.0);
  return true;
}

// The gains of the 1 Hz split and of the heart-pulse copies' low-pass, those not there yet. The
// MR trigger detection releases the copies' gains while it builds its own and calls this again
// after, so the gains of the two never take memory side by side.
bool TLZRPluginEMEGFileConverter::BuildCorrectionGains() {
  const double T = Input.SamplingPeriod;
  if (Filters.DoArtifactCorrection && !Work.HighPass)
    Work.HighPass = artifact::SpectrumFilter::Make(false, 2.0 * T, 3, Filters.FFTOrder, true);
  if (Filters.DoHeartPulseCorrection && !Work.PulseLowPassGains)
    Work.PulseLowPassGains =
        artifact::LowPassBinGains(2.0 * Pulse.PulseLowPassFrequency * T, 3, Filters.FFTOrder);
  if ((Filters.DoArtifactCorrection && !Work.HighPass) ||
      (Filters.DoHeartPulseCorrection && !Work.PulseLowPassGains))
    return Error("The filters of the artifact correction cannot be built for this recording.");
  return true;
}

// The channel's span from the chunks into Chunks.FFTBuffer.
bool TLZRPluginEMEGFileConverter::ReadSpan(int channel) {
  if (!ReadChannelFromChunks(channel, Filters.LastReadSample + 1 - Filters.FirstReadSample))
    return false;
  const int64_t spanOffset = Filters.FirstSample - Filters.FirstReadSample;
  for (int64_t i = 0; i < Filters.NrOfWindowSamples; ++i)
    Chunks.FFTBuffer[i] = Chunks.ChannelData[spanOffset + i];
  Work.SpanChannel = channel;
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
  if (Filters.DoArtifactCorrection) SplitLowPart(channel);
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
  if (Filters.DoArtifactCorrection) AddLowPart();
  return FinishChannel(channel);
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
  for (int64_t i = 0; i < N; ++i) Chunks.ChannelData[spanOffset + i] = static_cast<float>(x[i]);
  if (!WriteChannelToChunks(channel, Filters.LastReadSample + 1 - Filters.FirstReadSample))
    return false;
  std::vector<float> copy(Pulse.NrOfPulseSamples + 1, 0.0f);
  artifact::EveryNthLowPassed(x, Filters.FFTOrder, N, Work.PulseLowPassGains.get(),
                              Pulse.PulseDecimation, copy.data());
  try {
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
  Work.PulseLowPassGains.reset();
  std::vector<double>().swap(Chunks.FFTBuffer);
  std::vector<float>().swap(Chunks.ChannelData);
  for (int c = 0; c < static_cast<int>(Pulse.PulseCopies.size()); ++c)
    if (!WidenPulseCopy(c)) return false;
  return true;
}

// After the beat search: the copies go (their file still holds them), and the channel buffers
// are made again for the models.
void TLZRPluginEMEGFileConverter::EndHeartBeatSearch() {
  for (std::vector<double>& wide : Pulse.PulseCopies) std::vector<double>().swap(wide);
  // The copies were made after large blocks had come and gone, so the allocator placed them in
  // its heap, where their pages would stay with the process beside the buffers made next.
  malloc_trim(0);
  Chunks.FFTBuffer.assign(Filters.FFTLength, 0.0);
  Chunks.ChannelData.assign(Filters.LastReadSample + 1 - Filters.FirstReadSample, 0.0f);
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
    if (!WidenPulseCopy(c) || !ReadSpan(c)) return false;
    if (!ModelChannelHeartPulses(*tables, c)) return false;
    if (c == Selection.NrOfSelectedChannels - 1) FinishHeartPulseModel(*tables);
    SubtractPulseModel(c);
    std::vector<double>().swap(Pulse.PulseCopies[c]);
    if (!FinishChannel(c)) return false;
  }
  Pulse.PulseCopies.clear();
  Chunks.PulseCopies.Remove();
  return true;
}

// The spline through the channel's pulse model (its copy, now the model, at the copies' rate)
// off the span, and on the artifact path the spline through its low part back on.
void TLZRPluginEMEGFileConverter::SubtractPulseModel(int channel) {
  std::vector<double>& model = Pulse.PulseCopies[channel];
  model[Pulse.NrOfPulseSamples] = 0.0;
  const int pulseKnots = static_cast<int>(Pulse.NrOfPulseSamples + 1);
  artifact::GetSplineRepresentation(model.data(), Work.SplineB.data(), Work.SplineC.data(),
                                    Work.SplineD.data(), pulseKnots);
  AddSpline(model, pulseKnots, 1.0 / Pulse.PulseDecimation, -1.0);
  if (Filters.DoArtifactCorrection) {
    std::vector<double>& low = Work.LowParts[channel];
    const int lowKnots = static_cast<int>((Filters.NrOfWindowSamples - 1) / Work.LowStep + 1);
    artifact::GetSplineRepresentation(low.data(), Work.SplineB.data(), Work.SplineC.data(),
                                      Work.SplineD.data(), lowKnots);
    AddSpline(low, lowKnots, 1.0 / static_cast<double>(Work.LowStep), 1.0);
  }
}

// Adds sign x the spline through `values` (coefficients in Work), at `step` knots per sample,
// to the span. The offset inside an interval counts up by step from 0 and starts again at 0 in
// the next interval, so every interval reads the same offsets: they are taken once, and the
// intervals up to the last one are read with them, a run of samples at a time.
void TLZRPluginEMEGFileConverter::AddSpline(const std::vector<double>& values, int knots,
                                            double step, double sign) {
  double* x = Chunks.FFTBuffer.data();
  const int64_t N = Filters.NrOfWindowSamples;
  const double *y = values.data(), *b = Work.SplineB.data(), *c = Work.SplineC.data(),
               *d = Work.SplineD.data();
  int64_t i = 0, k = 0;
  if (knots >= 2 && step > 0.0) {
    std::vector<double> offsets;
    for (double t = 0.0; static_cast<int64_t>(offsets.size()) < N; t += step) {
      offsets.push_back(t);
      if (t + step > 0.99999) break;
    }
    const int64_t run = static_cast<int64_t>(offsets.size());
    const double* tk = offsets.data();
    for (; k <= knots - 2 && i < N; ++k, i += run) {
      const int64_t count = std::min(run, N - i);
      const double dk = d[k], ck = c[k], bk = b[k], yk = y[k];
      for (int64_t p = 0; p < count; ++p) {
        const double t = tk[p];
        x[i + p] += sign * (((dk * t + ck) * t + bk) * t + yk);
      }
    }
    i = std::min(i, N);
  }
  // Past the last interval (or for a spline of fewer than two knots), one sample at a time.
  double t = 0.0;
  for (; i < N; ++i) {
    x[i] += sign * SplineAt(y, b, c, d, knots, k, t);
    t += step;
    if (t > 0.99999) {
      ++k;
      t = 0.0;
    }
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
