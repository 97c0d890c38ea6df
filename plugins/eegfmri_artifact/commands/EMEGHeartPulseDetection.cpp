// The heart beats of a run (core/HeartBeatSearch.cpp) as the trigger protocol's condition,
// with their positions kept for the pulse model.
#include <algorithm>
#include <cmath>

#include "EMEGFileConverter.h"

// Turns the beat indices from FindHeartBeats into the current protocol's HeartPulseTriggers
// condition and keeps each beat's candidate position in Pulse.PulsePositions for the pulse model.
bool TLZRPluginEMEGFileConverter::ExtractHeartPulseTriggers() {
  const std::vector<int> beats = artifact::FindHeartBeats(Pulse, Selection.NrOfSelectedChannels);
  // Example: 100 Hz pulse sampling and a heart period of 80 samples log 75.00.
  Log.f("Heart pulsations per minute: %.2f",
        60.0 * Pulse.PulseSamplingFrequency / Pulse.HeartPeriod);

  Log("Writing heart pulse triggers");
  const int count = static_cast<int>(beats.size());
  if (CurrentProtocol()) CurrentProtocol()->SetCondition("HeartPulseTriggers", count, 255, 64, 64);
  // Cleared first, so positions from an earlier call are not kept.
  Pulse.PulsePositions.clear();
  Pulse.PulsePositions.reserve(count);
  Pulse.NrOfPulses = 0;
  Pulse.PulseTimeScale = Pulse.PulseSamplingPeriod * Gradient.TriggerTimeScale;
  for (int k : beats) {
    Pulse.PulsePositions.push_back(Pulse.CandidatePositions[k]);
    ++Pulse.NrOfPulses;
    // Pulse-sample position to trigger time, rounded: scale 2.5 and position 7 give 18.
    const double u = std::floor(Pulse.PulseTimeScale * Pulse.CandidatePositions[k] + 0.5);
    // Without a protocol the positions are still kept.
    if (CurrentProtocol()) CurrentProtocol()->AddStimulus(u, u);
  }
  return true;
}
