// The converter's side of the heart-pulse model (core/PulseModel.cpp): the shared tables with
// their log lines, one channel at a time, and the summary once all channels are done.
#include <algorithm>

#include "EMEGFileConverter.h"

bool TLZRPluginEMEGFileConverter::ModelHeartPulses(int channel) {
  if (channel == 0) Pulse.PulseModelState = PrepareHeartPulseModel();
  if (!Pulse.PulseModelState) {
    // Without the tables of channel 0 there is no model: nothing is subtracted.
    std::fill(Pulse.PulseCopies[channel].begin(), Pulse.PulseCopies[channel].end(), 0.0);
    return true;
  }
  ModelChannelHeartPulses(*Pulse.PulseModelState, channel);
  if (channel == Selection.NrOfSelectedChannels - 1) {
    FinishHeartPulseModel(*Pulse.PulseModelState);
    Pulse.PulseModelState.reset();
  }
  return true;
}

// The shared tables, with the reason in the log when the beats give no model.
std::unique_ptr<PulseModelTables> TLZRPluginEMEGFileConverter::PrepareHeartPulseModel() {
  auto tables = artifact::PrepareHeartPulseModel(Pulse, Selection.NrOfSelectedChannels);
  if (tables->refusal) Log(tables->refusal);
  return tables;
}

void TLZRPluginEMEGFileConverter::FinishHeartPulseModel(const PulseModelTables& M) {
  if (M.usable) {
    const int C = Selection.NrOfSelectedChannels;
    Log.f("PulseModel: %d channels X %d timepoints", C, static_cast<int>(Pulse.NrOfPulseSamples));
    Log.f("TimeCorrectedPulses: %d channels X %d pulses X %d timepoints", C, Pulse.NrOfPulses - 1,
          M.modelLength);
  }
  Pulse.WarpScale.clear();
  Pulse.WarpOffset.clear();
  Pulse.InflexionParameters.clear();
}

bool TLZRPluginEMEGFileConverter::ModelChannelHeartPulses(PulseModelTables& M, int channel) {
  return artifact::ModelChannelHeartPulses(Pulse, M, channel);
}
