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

// A positive dialog parameter 1 is used as the mode without asking. Otherwise the channel-count
// preamble and the prompt are shown. The answer must lie in 1–2 for EEG or 1–5 for MEG, and a
// cancelled answer below 1 aborts the run.
bool TLZRPluginEMEGFileConverter::GetChannelSelectionMode() {
  if (!AskChannels) return true;
  Selection.ChannelSelectionMode = zrGetDlgIntegerParameter(1);
  if (Selection.ChannelSelectionMode > 0) return true;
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
  // The prompt is appended after the preamble that WriteCTCPreamble just wrote into MessageText.
  // It is cut to whatever room is left in the buffer.
  const std::size_t used = std::strlen(MessageText);
  std::snprintf(MessageText + used, sizeof MessageText - used, "%s", prompt);
  Selection.ChannelSelectionMode = zrGetIntegerInput(MessageText, 1, 1, IsEEG ? 2 : 5);
  if (Selection.ChannelSelectionMode < 1) return Aborted();
  return true;
}

bool TLZRPluginEMEGFileConverter::SelectChannels() {
  // When channels are not asked, every input channel is selected in its own order, so channel c
  // maps to index c.
  if (!AskChannels) {
    Selection.NrOfSelectedChannels = Input.NrOfChannels;
    Selection.SelectedChannels.resize(Input.NrOfChannels);
    for (int c = 0; c < Input.NrOfChannels; ++c) Selection.SelectedChannels[c] = c;
    return true;
  }
  bool ok = true;
  if (IsEEG) {
    if (Selection.ChannelSelectionMode == 1)
      ok = DefineChannels(Selection.NrOfSelectedChannels, Selection.SelectedChannels,
                          Input.NrOfEEGChannels);
    else if (Selection.ChannelSelectionMode == 2)
      ok = DefineChannels(Selection.NrOfSelectedChannels, Selection.SelectedChannels,
                          Input.NrOfEEGChannels, nullptr, "EEG", SourceFormatName);
  } else {
    const int mode = Selection.ChannelSelectionMode;
    Selection.NrOfSelectedGradiometers = Selection.NrOfSelectedMagnetometers = 0;
    Selection.SelectedGradiometers.clear();
    Selection.SelectedMagnetometers.clear();
    // Each count is clamped to the size of its channel map. This keeps assign and DefineChannels
    // within the map even when the input declares more channels than the map holds.
    const int gradiometers =
        std::min<int>(Input.NrOfGradiometers, Selection.GradiometerChannels.size());
    const int magnetometers =
        std::min<int>(Input.NrOfMagnetometers, Selection.MagnetometerChannels.size());
    // Modes 1 and 5 take the first entries of the gradiometer map without asking, and mode 2 asks.
    // Modes 3 and 4 leave the gradiometers empty.
    if (mode == 1 || mode == 5) {
      Selection.NrOfSelectedGradiometers = gradiometers;
      Selection.SelectedGradiometers.assign(Selection.GradiometerChannels.begin(),
                                            Selection.GradiometerChannels.begin() + gradiometers);
    } else if (mode == 2) {
      ok = DefineChannels(Selection.NrOfSelectedGradiometers, Selection.SelectedGradiometers,
                          gradiometers, Selection.GradiometerChannels.data(), "gradiometer",
                          SourceFormatName);
    }
    if (mode == 3 || mode == 5) {
      Selection.NrOfSelectedMagnetometers = magnetometers;
      Selection.SelectedMagnetometers.assign(
          Selection.MagnetometerChannels.begin(),
          Selection.MagnetometerChannels.begin() + magnetometers);
    } else if (mode == 4) {
      ok =
          ok && DefineChannels(Selection.NrOfSelectedMagnetometers, Selection.SelectedMagnetometers,
                               magnetometers, Selection.MagnetometerChannels.data(), "magnetometer",
                               SourceFormatName);
    }
    // The combined list holds the gradiometers first, then the magnetometers. For example, mode 5
    // with 204 and 102 channels gives 306.
    Selection.SelectedChannels = Selection.SelectedGradiometers;
    Selection.SelectedChannels.insert(Selection.SelectedChannels.end(),
                                      Selection.SelectedMagnetometers.begin(),
                                      Selection.SelectedMagnetometers.end());
    Selection.NrOfSelectedChannels = static_cast<int>(Selection.SelectedChannels.size());
  }
  // A failed dialog returns here, before the change flag is set. Aborted has already logged the
  // reason.
  if (!ok) return false;
  // Only the counts are compared. A custom selection of as many channels as the input has
  // therefore counts as unchanged.
  Selection.ChannelSelectionChanged = Selection.NrOfSelectedChannels != Input.NrOfChannels;
  // An empty result, such as mode 1 on a file without EEG channels, shows a box and fails.
  if (Selection.NrOfSelectedChannels == 0) {
    zrMessageBox("No channels found!");
    return false;
  }
  return true;
}

// Selects the first total channels in order without asking and always succeeds. A total of 0 gives
// an empty list.
bool TLZRPluginEMEGFileConverter::DefineChannels(int& count, std::vector<int>& list, int total) {
  count = total;
  list.resize(total);
  for (int c = 0; c < total; ++c) list[c] = c;
  return true;
}

// Asks for the count, then for each channel in turn. The proposed default is the previous answer
// plus one, capped at total: after choosing 5 the next default is 6.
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
    // A cancelled or out-of-range answer ends the run through Aborted.
    if (chosen < 1 || chosen > total) return Aborted();
    // With a map, the 1-based answer is looked up in it. Without one, answer 3 becomes channel
    // index 2.
    const int channel = map ? map[chosen - 1] : chosen - 1;
    // A channel is tested against the CCD entries only when the index lies within CCDChannels and
    // the entry exists. A Good value of 0 marks it bad.
    const bool bad = channel >= 0 && channel < static_cast<int>(CCDChannels.size()) &&
                     CCDChannels[channel] && CCDChannels[channel]->Good == 0;
    if (bad) {
      std::snprintf(
          MessageText, sizeof MessageText,
          "The channel %d was marked as bad in the %s file.<br>Do you want to discard it?", chosen,
          fileKind ? fileKind : "");
      // Answering yes discards the channel and asks the same position again. Because previous is
      // not updated, the default stays the same. Answering no keeps the bad channel.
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
  // The time window is skipped when it is not asked or when dialog parameter 2 is 1. The neutral
  // window is then left in place.
  if (!AskTimeInterval || zrGetDlgIntegerParameter(2) == 1) return true;
  std::snprintf(MessageText, sizeof MessageText,
                "Please indicate the starting point of the time interval to export.<br>Starting "
                "time must stay between 0 and %.2f ms.",
                Input.msDuration);
  // A cancelled input answers below the minimum.
  const float first = zrGetFloatInput(MessageText, 0.0f, 0.0f, Input.msDuration);
  if (first < 0.0f) return Aborted();
  Filters.msFirstTimePoint = first;
  std::snprintf(MessageText, sizeof MessageText,
                "Please indicate the end point of the time interval to export.<br>End time must "
                "stay between %.2f and %.2f ms.",
                Filters.msFirstTimePoint, Input.msDuration);
  // The end point is bounded below by the chosen start, so the window can never be reversed.
  const float last =
      zrGetFloatInput(MessageText, Input.msDuration, Filters.msFirstTimePoint, Input.msDuration);
  // A cancel answers below the minimum, which is why both a negative value and one before the
  // start abort.
  if (last < 0.0f || last < Filters.msFirstTimePoint) return Aborted();
  Filters.msLastTimePoint = last;
  // The flag is set only for a window narrower than the whole recording. Choosing 0 to msDuration
  // leaves it false.
  Filters.TimeIntervalChanged =
      Filters.msFirstTimePoint > 0.0f || Filters.msLastTimePoint < Input.msDuration;
  return true;
}

namespace {
// Fraction of the Nyquist frequency for a cut-off in Hz.
double NyquistFraction(double hz, double samplingPeriod) {
  // For example, 50 Hz with a SamplingPeriod of 0.001 gives 2 × 50 × 0.001 = 0.1.
  return 2.0 * hz * samplingPeriod;
}
}  // namespace

bool TLZRPluginEMEGFileConverter::DefineFilters() {
  // Line-noise removal and the FFT filter list are cleared before the AskFilters test. A run that
  // does not ask for filters therefore applies none.
  Filters.DoLineNoiseRemoval = 0;
  FFTSignalProcessor::ClearFilters();
  if (!AskFilters) return true;
  if (!AskDecimation()) return false;

  Filters.HighPassMode = zrGetDlgIntegerParameter(0);
  Filters.LowPassMode = zrGetDlgIntegerParameter(1);
  Filters.NotchMode = zrGetDlgIntegerParameter(2);
  if (!AskNotches()) return false;

  const double nyquist = Input.SamplingFrequency / 2.0;
  // A mode below 0 asks for a cut-off between 0 and Nyquist, and mode 2 reads the given dialog
  // parameter. Any other mode leaves 0, which means no filter. A negative result, from a cancel or
  // from the parameter, makes the lambda return false.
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
  if (!cutOff(Filters.HighPassMode, 0, "high-pass", Filters.HighPassFrequency)) return Aborted();
  if (!cutOff(Filters.LowPassMode, 1, "low-pass", Filters.LowPassFrequency)) return Aborted();

  const int order = zrGetDlgIntegerParameter(3);
  // A negative order parameter falls back to order 2.
  Filters.FilterOrder = order < 0 ? 2 : order;
  return BuildFilterList();
}

// Parameter 3, or asked: a cancelled answer aborts the run.
bool TLZRPluginEMEGFileConverter::AskDecimation() {
  const double fs = Input.SamplingFrequency;
  // A dialog value of 1 or more is used as it is. Otherwise the factor is asked in 1–20, and the
  // prompt shows the resulting rates: at 1000 Hz these are 500 Hz and 100 Hz.
  Filters.Decimation = zrGetDlgIntegerParameter(3);
  if (Filters.Decimation < 1) {
    std::snprintf(MessageText, sizeof MessageText,
                  "Please provide a decimation factor if you want to downsample the data.<br>- 1 "
                  "will preserve the original sampling frequency of %.2f Hz<br>- 2 will result in "
                  "a sampling frequency of %.2f Hz<br>- 10 will result in a sampling frequency of "
                  "%.2f Hz",
                  fs, fs / 2.0, fs / 10.0);
    Filters.Decimation = zrGetIntegerInput(MessageText, 1, 1, 20);
    if (Filters.Decimation < 1) {
      // The factor is reset to 1 before aborting so the field still holds a usable decimation.
      Filters.Decimation = 1;
      return Aborted();
    }
  }
  return true;
}

// The notches of the notch mode: asked one by one (mode below 0), one from the parameters
// (mode 2), or none.
bool TLZRPluginEMEGFileConverter::AskNotches() {
  const double fs = Input.SamplingFrequency, nyquist = fs / 2.0;
  Filters.NotchFrequencies.clear();
  Filters.NotchWidths.clear();
  if (Filters.NotchMode < 0) {
    // The count is asked in 0–20, and a cancel resets it to 0 before aborting.
    Filters.NrOfNotches =
        zrGetIntegerInput("Please provide the required number of notches.", 0, 0, 20);
    if (Filters.NrOfNotches < 0) {
      Filters.NrOfNotches = 0;
      return Aborted();
    }
    for (int n = 0; n < Filters.NrOfNotches; ++n) {
      std::snprintf(MessageText, sizeof MessageText,
                    "Please provide the frequency [0-%.2f] for notch #%d.", nyquist, n + 1);
      const float frequency = zrGetFloatInput(MessageText, 0.0f, 0.0f, nyquist);
      if (frequency < 0.0f) return Aborted();
      // The width bound keeps both notch edges between 0 and Nyquist. At fs 1000, a 50 Hz notch
      // may be at most 50 Hz wide, giving edges 25 and 75. A 400 Hz notch may be at most 100 Hz
      // wide, giving edges 350 and 450. A 0 Hz notch allows only width 0.
      const double widest = frequency > fs / 4.0 ? nyquist - frequency : frequency;
      std::snprintf(MessageText, sizeof MessageText,
                    "Please provide the width [0-%.2f] for notch #%d.", widest, n + 1);
      const float width = zrGetFloatInput(MessageText, 0.0f, 0.0f, widest);
      if (width < 0.0f) return Aborted();
      Filters.NotchFrequencies.push_back(frequency);
      Filters.NotchWidths.push_back(width);
    }
  } else if (Filters.NotchMode == 2) {
    // Exactly one notch is taken, with its frequency from dialog parameter 2 and its width from
    // parameter 3.
    Filters.NrOfNotches = 1;
    Filters.NotchFrequencies.push_back(zrGetDlgFloatParameter(2));
    Filters.NotchWidths.push_back(zrGetDlgFloatParameter(3));
  } else {
    Filters.NrOfNotches = 0;
  }
  return true;
}

// The user's filters into the FFT processor's list, in their order: decimation low-pass,
// high-pass, notch edges, low-pass.
bool TLZRPluginEMEGFileConverter::BuildFilterList() {
  // The filter list holds at most 32 filters.
  const int needed = (Filters.Decimation >= 2) + (Filters.HighPassFrequency > 0) +
                     2 * Filters.NrOfNotches + (Filters.LowPassFrequency > 0);
  // Each notch costs two filters. Decimation 2, both cut-offs and 20 notches need 1 + 1 + 40 + 1 =
  // 43 and are refused.
  if (needed > 32) {
    std::snprintf(MessageText, sizeof MessageText,
                  "Too many filters requested (%d); at most 32 can be applied.", needed);
    return Error(MessageText);
  }
  // The filter list refuses an edge at or below 0 Hz (a notch reaching down to 0 Hz).
  bool appended = true;
  // Every filter is still attempted after a refusal; only the combined result is kept. The list is
  // then cleared as a whole, so no partial filter list survives.
  auto append = [&](bool lowPass, double cutoff, double order) {
    appended = FFTSignalProcessor::AppendFilter(lowPass, cutoff, order, 1, nullptr) && appended;
  };
  // The anti-alias low-pass sits at the new Nyquist: decimation 4 puts it at 0.25 of the old one,
  // with order 3.
  if (Filters.Decimation >= 2) append(true, 1.0 / Filters.Decimation, 3);
  if (Filters.HighPassFrequency > 0)
    append(false, NyquistFraction(Filters.HighPassFrequency, Input.SamplingPeriod),
           Filters.FilterOrder);
  for (int n = 0; n < Filters.NrOfNotches; ++n) {
    const double f = Filters.NotchFrequencies[n], w = Filters.NotchWidths[n];
    // A notch is a low-pass at its lower edge plus a high-pass at its upper edge. For 50 Hz, width
    // 4 and period 0.001, these are 0.096 and 0.104.
    append(true, NyquistFraction(f - w / 2.0, Input.SamplingPeriod), Filters.FilterOrder);
    append(false, NyquistFraction(f + w / 2.0, Input.SamplingPeriod), Filters.FilterOrder);
  }
  if (Filters.LowPassFrequency > 0)
    append(true, NyquistFraction(Filters.LowPassFrequency, Input.SamplingPeriod),
           Filters.FilterOrder);
  if (!appended) {
    FFTSignalProcessor::ClearFilters();
    return Error("A filter edge at or below 0 Hz cannot be applied: please check the notches.");
  }
  return true;
}

bool TLZRPluginEMEGFileConverter::DefineScalingParameters() {
  Filters.DoAverageReference = 0;
  if (!AskAverageReference || !IsEEG) return true;
  // Dialog parameter 6 is shifted down by one: 2 or more means yes, 1 means no, and 0 or below
  // leads to the question.
  Filters.DoAverageReference = zrGetDlgIntegerParameter(6) - 1;
  if (Filters.DoAverageReference < 0)
    Filters.DoAverageReference =
        zrYesNoMessageBox("Do you want to transform the data to the average reference?");
  // A negative answer from the yes/no box is taken as a cancel.
  if (Filters.DoAverageReference < 0) {
    Filters.DoAverageReference = 0;
    return Aborted();
  }
  // Any other nonzero value is folded to 1.
  Filters.DoAverageReference = Filters.DoAverageReference ? 1 : 0;
  if (Filters.DoAverageReference)
    Selection.ReferenceWeights.assign(Selection.NrOfSelectedChannels,
                                      1.0 / Selection.NrOfSelectedChannels);
  return true;
}

void TLZRPluginEMEGFileConverter::WriteCTCPreamble() {
  // The preamble overwrites MessageText. GetChannelSelectionMode then appends its prompt after it.
  std::snprintf(MessageText, sizeof MessageText,
                "Total number of channels: %d.<br>"
                "                    - %d stimulation channels;<br>"
                "                    - %d MEG gradiometer channels;<br>"
                "                    - %d MEG magnetometer channels;<br>"
                "                    - %d EEG channels;<br><br>"
                "                    - %d EOG, %d EMG, %d ECG and %d respiration channels;<br>"
                "                    - %d other channels.<br><br>",
                Input.NrOfChannels, Input.NrOfStimulusChannels, Input.NrOfGradiometers,
                Input.NrOfMagnetometers, Input.NrOfEEGChannels, Input.NrOfEOGChannels,
                Input.NrOfEMGChannels, Input.NrOfECGChannels, Input.NrOfRespirationChannels,
                Input.NrOfOtherChannels);
}

bool TLZRPluginEMEGFileConverter::GetSourceFileName(const char* caption, const char* initialName,
                                                    const char* filter, const char* errorText) {
  int given = 0;
  // The script's parameter 0 wins. The open dialog is shown only when it is missing or empty, and
  // an empty choice shows errorText and fails.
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
  // The prefix is the path up to its last dot: "/data/s01.vhdr" becomes "/data/s01".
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
