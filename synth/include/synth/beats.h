// The true heart beats of a generated recording as a stimulation protocol of one condition,
// "HeartPulseTriggers", as the EEG-fMRI artifact plug-in names its heart-pulse triggers. Each
// beat becomes the whole sample nearest its onset; that sample's time is written in the
// protocol's unit: microseconds or milliseconds from the start of the recording (rounded to
// whole units), or the sample counted from 1 ("Volumes").
#pragma once

#include <string>

#include "synth/eeg.h"
#include "synth/prt.h"

namespace zr::synth {

inline constexpr const char* kBeatCondition = "HeartPulseTriggers";

PrtCondition BeatCondition(const EegRecording& recording, PrtTime unit);

// "run1.ctc" gives "run1_beats.prt".
std::string BeatProtocolPath(const std::string& recording_path);

// Writes the protocol beside the recording; its path. Throws std::runtime_error when it
// cannot be written.
std::string WriteBeatProtocol(const EegRecording& recording, const std::string& recording_path,
                              PrtTime unit);

}  // namespace zr::synth
