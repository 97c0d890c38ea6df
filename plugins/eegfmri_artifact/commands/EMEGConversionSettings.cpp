// Optional conversion settings: channel selection, time window, filters and average
// reference. Each step asks only when its option flag is on and otherwise leaves the neutral
// result; answers may also come from the host's indexed dialog parameters.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "EMEGFileConverter.h"
#include "fft/FFTSignalProcessor.h"
#include "zr/host_api.h"
#include "zr/parameters.h"

bool TLZRPluginEMEGFileConverter::GetChannelSelectionMode() {
  if (!AskChannels) return true;
  ChannelSelectionMode = zrGetDlgIntegerParameter(1);
  if (ChannelSelectionMode > 0) return true;
  WriteCTCPreamble();
  const char* prompt =
      IsEEG ? "Would you like to export:<br>"
              "                        - 1: all EEG channels?<br>"
              "                        - 2: a custom selection of EEG channels?"
            : "Would you like to export:<br>"
              "                        - 1: all gradiometer channels?<br>"
              "                        - 2: a custom selection of gradiometer channels?<br>"
              "                        - 3: all magnetometer channels?<br>"
              "                        - 4: a custom selection of magnetometer channels?<br>"
              "                        - 5: all gradiometer and magnetometer channels?";
  const std::size_t used = std::strlen(MessageText);
  std::snprintf(MessageText + used, sizeof MessageText - used, "%s", prompt);
  ChannelSelectionMode = zrGetIntegerInput(MessageText, 1, 1, IsEEG ? 2 : 5);
  if (ChannelSelectionMode < 1) return Aborted();
  return true;
}

bool TLZRPluginEMEGFileConverter::SelectChannels() {
  if (!AskChannels) {
    NrOfSelectedChannels = NrOfChannels;
    SelectedChannels.resize(NrOfChannels);
    for (int c = 0; c < NrOfChannels; ++c) SelectedChannels[c] = c;
    return true;
  }
  bool ok = true;
  if (IsEEG) {
    if (ChannelSelectionMode == 1)
      ok = DefineChannels(NrOfSelectedChannels, SelectedChannels, NrOfEEGChannels);
    else if (ChannelSelectionMode == 2)
      ok = DefineChannels(NrOfSelectedChannels, SelectedChannels, NrOfEEGChannels, nullptr, "EEG",
                          SourceFormatName);
  } else {
    const int mode = ChannelSelectionMode;
    NrOfSelectedGradiometers = NrOfSelectedMagnetometers = 0;
    SelectedGradiometers.clear();
    SelectedMagnetometers.clear();
    const int gradiometers = std::min<int>(NrOfGradiometers, GradiometerChannels.size());
    const int magnetometers = std::min<int>(NrOfMagnetometers, MagnetometerChannels.size());
    if (mode == 1 || mode == 5) {
      NrOfSelectedGradiometers = gradiometers;
      SelectedGradiometers.assign(GradiometerChannels.begin(),
                                  GradiometerChannels.begin() + gradiometers);
    } else if (mode == 2) {
      ok = DefineChannels(NrOfSelectedGradiometers, SelectedGradiometers, gradiometers,
                          GradiometerChannels.data(), "gradiometer", SourceFormatName);
    }
    if (mode == 3 || mode == 5) {
      NrOfSelectedMagnetometers = magnetometers;
      SelectedMagnetometers.assign(MagnetometerChannels.begin(),
                                   MagnetometerChannels.begin() + magnetometers);
    } else if (mode == 4) {
      ok = ok && DefineChannels(NrOfSelectedMagnetometers, SelectedMagnetometers, magnetometers,
                                MagnetometerChannels.data(), "magnetometer", SourceFormatName);
    }
    SelectedChannels = SelectedGradiometers;
    SelectedChannels.insert(SelectedChannels.end(), SelectedMagnetometers.begin(),
                            SelectedMagnetometers.end());
    NrOfSelectedChannels = static_cast<int>(SelectedChannels.size());
  }
  if (!ok) return false;
  ChannelSelectionChanged = NrOfSelectedChannels != NrOfChannels;
  if (NrOfSelectedChannels == 0) {
    zrMessageBox("No channels found!");
    return false;
  }
  return true;
}

bool TLZRPluginEMEGFileConverter::DefineChannels(int& count, std::vector<int>& list, int total) {
  count = total;
  list.resize(total);
  for (int c = 0; c < total; ++c) list[c] = c;
  return true;
}

bool TLZRPluginEMEGFileConverter::DefineChannels(int& count, std::vector<int>& list, int total,
                                                 const int* map, const char* kindName,
                                                 const char* fileKind) {
  std::snprintf(MessageText, sizeof MessageText,
                "Please indicate the number of %s channels to select [1 - %d].", kindName, total);
  const int wanted = zrGetIntegerInput(MessageText, 1, 1, total);
  if (wanted < 1) return Aborted();
  list.assign(wanted, 0);
  count = wanted;
  int previous = 0;
  for (int i = 0; i < wanted; ++i) {
    std::snprintf(MessageText, sizeof MessageText,
                  "Please indicate channel #%d/%d.<br>Channel number should stay within the "
                  "interval [1 - %d].",
                  i + 1, wanted, total);
    const int chosen = zrGetIntegerInput(MessageText, std::min(previous + 1, total), 1, total);
    if (chosen < 1 || chosen > total) return Aborted();
    const int channel = map ? map[chosen - 1] : chosen - 1;
    const bool bad = channel >= 0 && channel < static_cast<int>(CCDChannels.size()) &&
                     CCDChannels[channel] && CCDChannels[channel]->Good == 0;
    if (bad) {
      std::snprintf(
          MessageText, sizeof MessageText,
          "The channel %d was marked as bad in the %s file.<br>Do you want to discard it?", chosen,
          fileKind ? fileKind : "");
      if (zrYesNoMessageBox(MessageText) == 1) {
        --i;  // ask the same position again
        continue;
      }
    }
    list[i] = channel;
    previous = chosen;
  }
  return true;
}

bool TLZRPluginEMEGFileConverter::DefineTimeParameters() {
  if (!AskTimeInterval || zrGetDlgIntegerParameter(2) == 1) return true;
  std::snprintf(MessageText, sizeof MessageText,
                "Please indicate the starting point of the time interval to export.<br>Starting "
                "time must stay between 0 and %.2f ms.",
                msDuration);
  // A cancelled input answers below the minimum.
  const float first = zrGetFloatInput(MessageText, 0.0f, 0.0f, msDuration);
  if (first < 0.0f) return Aborted();
  msFirstTimePoint = first;
  std::snprintf(MessageText, sizeof MessageText,
                "Please indicate the end point of the time interval to export.<br>End time must "
                "stay between %.2f and %.2f ms.",
                msFirstTimePoint, msDuration);
  const float last = zrGetFloatInput(MessageText, msDuration, msFirstTimePoint, msDuration);
  if (last < 0.0f || last < msFirstTimePoint) return Aborted();
  msLastTimePoint = last;
  TimeIntervalChanged = msFirstTimePoint > 0.0f || msLastTimePoint < msDuration;
  return true;
}

namespace {
// Fraction of the Nyquist frequency for a cut-off in Hz.
double NyquistFraction(double hz, double samplingPeriod) {
  return 2.0 * hz * samplingPeriod;
}
}  // namespace

bool TLZRPluginEMEGFileConverter::DefineFilters() {
  DoLineNoiseRemoval = 0;
  FFTSignalProcessor::ClearFilters();
  if (!AskFilters) return true;

  const double fs = SamplingFrequency, nyquist = fs / 2.0;
  Decimation = zrGetDlgIntegerParameter(3);
  if (Decimation < 1) {
    std::snprintf(MessageText, sizeof MessageText,
                  "Please provide a decimation factor if you want to downsample the data.<br>- 1 "
                  "will preserve the original sampling frequency of %.2f Hz<br>- 2 will result in "
                  "a sampling frequency of %.2f Hz<br>- 10 will result in a sampling frequency of "
                  "%.2f Hz",
                  fs, fs / 2.0, fs / 10.0);
    Decimation = zrGetIntegerInput(MessageText, 1, 1, 20);
    if (Decimation < 1) {
      Decimation = 1;
      return Aborted();
    }
  }

  HighPassMode = zrGetDlgIntegerParameter(0);
  LowPassMode = zrGetDlgIntegerParameter(1);
  NotchMode = zrGetDlgIntegerParameter(2);

  NotchFrequencies.clear();
  NotchWidths.clear();
  if (NotchMode < 0) {
    NrOfNotches = zrGetIntegerInput("Please provide the required number of notches.", 0, 0, 20);
    if (NrOfNotches < 0) {
      NrOfNotches = 0;
      return Aborted();
    }
    for (int n = 0; n < NrOfNotches; ++n) {
      std::snprintf(MessageText, sizeof MessageText,
                    "Please provide the frequency [0-%.2f] for notch #%d.", nyquist, n + 1);
      const float frequency = zrGetFloatInput(MessageText, 0.0f, 0.0f, nyquist);
      if (frequency < 0.0f) return Aborted();
      const double widest = frequency > fs / 4.0 ? nyquist - frequency : frequency;
      std::snprintf(MessageText, sizeof MessageText,
                    "Please provide the width [0-%.2f] for notch #%d.", widest, n + 1);
      const float width = zrGetFloatInput(MessageText, 0.0f, 0.0f, widest);
      if (width < 0.0f) return Aborted();
      NotchFrequencies.push_back(frequency);
      NotchWidths.push_back(width);
    }
  } else if (NotchMode == 2) {
    NrOfNotches = 1;
    NotchFrequencies.push_back(zrGetDlgFloatParameter(2));
    NotchWidths.push_back(zrGetDlgFloatParameter(3));
  } else {
    NrOfNotches = 0;
  }

  auto cutOff = [&](int mode, int parameter, const char* kind, double& frequency) {
    frequency = 0.0;
    if (mode < 0) {
      std::snprintf(MessageText, sizeof MessageText,
                    "Please provide the cut-frequency [0-%.2f] of the %s filter\n(leave 0 for no "
                    "%s filtering).",
                    nyquist, kind, kind);
      frequency = zrGetFloatInput(MessageText, 0.0f, 0.0f, nyquist);
    } else if (mode == 2) {
      frequency = zrGetDlgFloatParameter(parameter);
    }
    return frequency >= 0.0;
  };
  if (!cutOff(HighPassMode, 0, "high-pass", HighPassFrequency)) return Aborted();
  if (!cutOff(LowPassMode, 1, "low-pass", LowPassFrequency)) return Aborted();

  const int order = zrGetDlgIntegerParameter(3);
  FilterOrder = order < 0 ? 2 : order;

  // The filter list holds at most 32 filters.
  const int needed =
      (Decimation >= 2) + (HighPassFrequency > 0) + 2 * NrOfNotches + (LowPassFrequency > 0);
  if (needed > 32) {
    std::snprintf(MessageText, sizeof MessageText,
                  "Too many filters requested (%d); at most 32 can be applied.", needed);
    return Error(MessageText);
  }
  // The filter list refuses an edge at or below 0 Hz (a notch reaching down to 0 Hz).
  bool appended = true;
  auto append = [&](bool lowPass, double cutoff, double order) {
    appended = FFTSignalProcessor::AppendFilter(lowPass, cutoff, order, 1, nullptr) && appended;
  };
  if (Decimation >= 2) append(true, 1.0 / Decimation, 3);
  if (HighPassFrequency > 0)
    append(false, NyquistFraction(HighPassFrequency, SamplingPeriod), FilterOrder);
  for (int n = 0; n < NrOfNotches; ++n) {
    const double f = NotchFrequencies[n], w = NotchWidths[n];
    append(true, NyquistFraction(f - w / 2.0, SamplingPeriod), FilterOrder);
    append(false, NyquistFraction(f + w / 2.0, SamplingPeriod), FilterOrder);
  }
  if (LowPassFrequency > 0)
    append(true, NyquistFraction(LowPassFrequency, SamplingPeriod), FilterOrder);
  if (!appended) {
    FFTSignalProcessor::ClearFilters();
    return Error("A filter edge at or below 0 Hz cannot be applied: please check the notches.");
  }
  return true;
}

bool TLZRPluginEMEGFileConverter::DefineScalingParameters() {
  DoAverageReference = 0;
  if (!AskAverageReference || !IsEEG) return true;
  DoAverageReference = zrGetDlgIntegerParameter(6) - 1;
  if (DoAverageReference < 0)
    DoAverageReference =
        zrYesNoMessageBox("Do you want to transform the data to the average reference?");
  if (DoAverageReference < 0) {
    DoAverageReference = 0;
    return Aborted();
  }
  DoAverageReference = DoAverageReference ? 1 : 0;
  if (DoAverageReference) ReferenceWeights.assign(NrOfSelectedChannels, 1.0 / NrOfSelectedChannels);
  return true;
}

void TLZRPluginEMEGFileConverter::WriteCTCPreamble() {
  std::snprintf(MessageText, sizeof MessageText,
                "Total number of channels: %d.<br>"
                "                    - %d stimulation channels;<br>"
                "                    - %d MEG gradiometer channels;<br>"
                "                    - %d MEG magnetometer channels;<br>"
                "                    - %d EEG channels;<br><br>"
                "                    - %d EOG, %d EMG, %d ECG and %d respiration channels;<br>"
                "                    - %d other channels.<br><br>",
                NrOfChannels, NrOfStimulusChannels, NrOfGradiometers, NrOfMagnetometers,
                NrOfEEGChannels, NrOfEOGChannels, NrOfEMGChannels, NrOfECGChannels,
                NrOfRespirationChannels, NrOfOtherChannels);
}

bool TLZRPluginEMEGFileConverter::GetSourceFileName(const char* caption, const char* initialName,
                                                    const char* filter, const char* errorText) {
  int given = 0;
  std::string path =
      zr::readHostText([](char* buffer) { return zrGetDlgStringParameter(0, buffer); }, &given);
  if (!given || path.empty()) {
    int chosen = 0;
    path = zr::readHostText(
        [&](char* buffer) { return zrGetOpenFileName(caption, initialName, filter, buffer); },
        &chosen);
    if (!chosen || path.empty()) return Error(errorText);
  }
  FileName = path;
  const std::size_t dot = FileName.find_last_of('.');
  FilePrefix = dot == std::string::npos ? FileName : FileName.substr(0, dot);
  // The project's name from the script, else from the save dialog, else the file's.
  int named = 0;
  std::string project =
      zr::readHostText([](char* buffer) { return zrGetDlgStringParameter(1, buffer); }, &named);
  if (!named || project.empty())
    project = zr::readHostText(
        [](char* buffer) {
          return zrGetSaveFileName("Please specify a name for the project ...", "", "", buffer);
        },
        &named);
  ProjectName = named && !project.empty() ? project : FileName;
  return true;
}
