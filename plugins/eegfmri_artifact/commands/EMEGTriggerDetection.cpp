// MR acquisition timing for the gradient removal (core/MRDetection.cpp), its slice or volume
// onsets in the trigger protocol, and the averaging window asked of the user.
#include <algorithm>
#include <cmath>

#include "EMEGFileConverter.h"
#include "zr/host_api.h"

bool TLZRPluginEMEGFileConverter::AutomaticMRTriggerDetection() {
  Log("Automatic detection of MR sequence parameters");
  MRAcquisition found;
  if (!DetectMRAcquisition(found)) {
    // A recording made outside the scanner has no gradient bursts to time.
    Gradient.SliceDuration = 0.0;
    zrMessageBox("No MR gradient artifact could be detected in this recording.");
    Chunks.ChunkFiles.RemoveAll();
    return false;
  }
  return WriteMRTriggers(found) && AskWindowHalfLength();
}

// The acquisition found in the span in Chunks.FFTBuffer. Its quiet runs come from the envelope
// alone, which is filtered in the span's place so that the two never take memory side by side;
// the timing then reads the span, loaded again, through its spline.
bool TLZRPluginEMEGFileConverter::DetectMRAcquisition(MRAcquisition& found) {
  artifact::StageLog log([this](const std::string& line) { Log(line); });
  artifact::MRDetection detection{Gradient, Filters, Input, Chunks.FFTBuffer, log};
  if (!detection.FindQuietRuns()) return false;
  if (!LoadSpan(Work.SpanChannel, false)) return false;
  return detection.TimeAcquisition(found);
}

// The slice onsets (volume mode) or the volume onsets (continuous acquisition) as the
// condition "MRGradientTriggers" of the trigger protocol.
bool TLZRPluginEMEGFileConverter::WriteMRTriggers(const MRAcquisition& a) {
  Log("Writing MR gradient triggers");
  const int n = a.slices, V = a.volumes;
  CurrentProtocol()->SetCondition("MRGradientTriggers", n * V, 64, 64, 255);
  auto add = [&](double time) {
    const double u = std::floor(Gradient.TriggerTimeScale * time + 0.5);
    CurrentProtocol()->AddStimulus(u, u);
  };
  for (int v = 0; v < V; ++v) {
    if (a.volumeMode)
      for (int s = 0; s < n; ++s)
        add(v * Gradient.VolumeDuration + Gradient.FirstTriggerTime + s * Gradient.SliceDuration);
    else
      add(v * Gradient.VolumeDuration + Gradient.FirstTriggerTime);
  }
  return true;
}

// The averaging window: dialog parameter 0, else asked; a cancel or non-positive answer
// aborts the run.
bool TLZRPluginEMEGFileConverter::AskWindowHalfLength() {
  const int n = Gradient.NrOfSlicesPerVolume;
  const double rate =
      n / (Gradient.NrOfVolumes > 1 ? Gradient.VolumeDuration : n * Gradient.SliceDuration);
  char prompt[128];
  std::snprintf(prompt, sizeof prompt, "Window half-length in slices (%.2f slices/s):", rate);
  int w = zrGetDlgIntegerParameter(0);
  if (w < 0) w = zrGetIntegerInput(prompt, 150, 1, 1000);
  if (w <= 0) return Aborted();
  Gradient.WindowHalfLength = static_cast<int>(std::ceil(w / rate));
  return true;
}
