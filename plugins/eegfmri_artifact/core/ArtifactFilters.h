// What the processing does to the selected channels: the corrections chosen, the exported
// window and its decimation, the read span with its filter margins and transform size, and the
// user's filters and notches.
#pragma once

#include <cstdint>
#include <vector>

#include "ChannelSelection.h"

struct ArtifactFilters {
  // The corrections and repairs; ints as the run sequence tests them.
  int ProcessingRequired = 0, DoFiltering = 0, DoAverageReference = 0, DoSaturationCorrection = 0,
      DoGradientCorrection = 0, DoHeartPulseCorrection = 0, DoOcularCorrection = 0,
      DoLineNoiseRemoval = 0, DoArtifactCorrection = 0, DoScaling = 0;
  int VolumeWise = -1;  // the gradient template: 1 volume-wise, 0 slice-wise

  // Exported window and output shape.
  float msFirstTimePoint = 0.0f, msLastTimePoint = 0.0f;
  bool TimeIntervalChanged = false;
  int Decimation = 1, FilterOrder = 2, ScalingOrder = 0;
  int64_t FirstSample = 0, LastSample = 0, NrOfWindowSamples = 0, NrOfOutputSamples = 0;

  // Read span and transform size.
  int64_t FirstReadSample = 0, LastReadSample = 0, MarginSamples = 0;
  int FFTOrder = 0;
  int64_t FFTLength = 0;

  // Answers of the optional filter settings.
  int HighPassMode = 0, LowPassMode = 0, NotchMode = 0;
  int NrOfNotches = 0;
  std::vector<double> NotchFrequencies, NotchWidths;
  double HighPassFrequency = 0.0, LowPassFrequency = 0.0;
};
