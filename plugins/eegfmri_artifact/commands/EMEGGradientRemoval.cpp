// Removal of the MR gradient artifact from the part of a channel above 1 Hz: the MR triggers
// found on the first channel, then the estimate of the artifact (core/GradientModel.cpp)
// subtracted.
#include <algorithm>
#include <cmath>

#include "EMEGFileConverter.h"
#include "zr/host_api.h"

namespace {
constexpr int kMinimumVolumes = 4;
}  // namespace

bool TLZRPluginEMEGFileConverter::RemoveMRGradientArtifacts() {
  const int64_t N = Filters.NrOfWindowSamples;
  if (Gradient.SliceDuration == 0.0) {
    // The detection filters the span in its place and loads it again after.
    if (!AutomaticMRTriggerDetection()) return false;
    // Fewer volumes leave some volume without a neighbour to average from.
    if (Gradient.NrOfVolumes < kMinimumVolumes) {
      Gradient.SliceDuration = 0.0;
      std::snprintf(MessageText, sizeof MessageText,
                    "Gradient artifact removal needs at least %d volumes; the recording holds "
                    "%d.",
                    kMinimumVolumes, Gradient.NrOfVolumes);
      zrMessageBox(MessageText);
      Chunks.ChunkFiles.RemoveAll();
      return false;
    }
  }
  // The spline's curvature is derived from the span as the removal goes. Where nothing follows
  // but the output, each sample is finished as the estimate comes off it.
  const artifact::TakeOff finish = [this](double* x, const double* e, int64_t first,
                                          int64_t count) {
    float* data = Chunks.ChannelData.data();
    const float* input = data + (Filters.FirstSample - Filters.FirstReadSample);
    artifact::FinishCorrectedSamples(x, e, input, data, first, count, Filters.Decimation);
  };
  // On the heart-pulse path the corrected span goes into the channel buffer the same way.
  const bool store = Filters.DoHeartPulseCorrection && !Filters.DoLineNoiseRemoval;
  const artifact::TakeOff keep = [this](double* x, const double* e, int64_t first, int64_t count) {
    float* span = Chunks.ChannelData.data() + (Filters.FirstSample - Filters.FirstReadSample);
    artifact::TakeOffAndStore(x, e, span + first, count);
  };
  const artifact::TakeOff* takeOff = FinishesInGradientRemoval() ? &finish
                                     : store                     ? &keep
                                                                 : nullptr;
  const auto unblended = artifact::RemoveGradientArtifact(
      Gradient, Filters.VolumeWise != 0, Input.SamplingFrequency, N, Chunks.FFTBuffer.data(),
      nullptr, &Work.Gradient, takeOff);
  Work.SpanStored = store;
  // The removal's arrays wait for the next channel; the last one's go.
  if (Work.SpanChannel == Selection.NrOfSelectedChannels - 1)
    Work.Gradient = artifact::GradientWorkspace();
  for (const auto& stretch : unblended)
    Log.f("%s %d has no neighbour to average from: left unchanged.", stretch.kind, stretch.index);
  return true;
}
