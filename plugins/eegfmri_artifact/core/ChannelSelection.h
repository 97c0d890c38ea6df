// The channels a run processes, chosen from the input's, in output order, and their weights
// in the average reference.
#pragma once

#include <vector>

#include "ArtifactInput.h"

struct ChannelSelection {
  int ChannelSelectionMode = 0;
  bool ChannelSelectionChanged = false;
  int NrOfSelectedChannels = 0, NrOfSelectedGradiometers = 0, NrOfSelectedMagnetometers = 0;
  // Input channel numbers.
  std::vector<int> SelectedChannels, GradiometerChannels, MagnetometerChannels,
      SelectedGradiometers, SelectedMagnetometers;
  std::vector<double> ReferenceWeights;  // per selected channel
};
