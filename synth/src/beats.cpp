#include "synth/beats.h"

#include <cmath>

namespace zr::synth {

PrtCondition BeatCondition(const EegRecording& recording, PrtTime unit) {
  // The rate the CTC file stores, so that the times name the samples a reader of it finds.
  const double rate = float(recording.settings.rate_hz);
  PrtCondition condition;
  condition.name = kBeatCondition;
  for (double onset : recording.truth.beat_onsets) {
    const double sample = std::round(onset);
    double time = sample + 1.0;
    if (unit == PrtTime::Usec) time = sample * 1e6 / rate;
    if (unit == PrtTime::Msec) time = sample * 1e3 / rate;
    condition.intervals.emplace_back(time, time);
  }
  return condition;
}

std::string BeatProtocolPath(const std::string& recording_path) {
  EegFileNamesFor(recording_path);  // refuses a name without ".ctc"
  return recording_path.substr(0, recording_path.size() - 4) + "_beats.prt";
}

std::string WriteBeatProtocol(const EegRecording& recording, const std::string& recording_path,
                              PrtTime unit) {
  const std::string path = BeatProtocolPath(recording_path);
  WritePrt(path, unit, "Heart beats of a generated recording", {BeatCondition(recording, unit)});
  return path;
}

}  // namespace zr::synth
