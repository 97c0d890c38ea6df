/*
 * Shared helpers for the synthetic-data tests. ReadCtc loads a CTC file through the host library
 * into per-channel float vectors plus header values, reporting problems as non-fatal gtest
 * failures and returning false. ShortScan builds EEG settings with fixed scan timing, leaving
 * channels, rate, length and seed to the caller.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace synthtest {

bool ReadCtc(const std::string& path, CtcFile* out) {
  CTCStruct ctc;
  std::memset(&ctc, 0, sizeof ctc);
  if (!ReadEntireCTC(&ctc, path.c_str(), 0)) {
    ADD_FAILURE() << "cannot read " << path;
    return false;
  }
  out->data_type = ctc.DataType;
  out->ordering = ctc.SampleOrdering;
  out->nr_channels = ctc.NrOfChannels;
  out->nr_samples = ctc.NrOfSamples;
  out->rate = ctc.SamplingFrequency;
  // Channel offsets and scales are copied only for data types 3 and above; for lower types these
  // vectors in out are left as they were.
  if (ctc.DataType >= 3) {
    out->offsets.assign(ctc.ChannelOffsets, ctc.ChannelOffsets + ctc.NrOfChannels);
    out->scales.assign(ctc.ChannelScales, ctc.ChannelScales + ctc.NrOfChannels);
  }
  out->channels.assign(ctc.NrOfChannels, std::vector<float>(ctc.NrOfSamples));
  bool ok = true;
  // The loop stops at the first channel that yields fewer samples than asked for, leaving the
  // later channels zero-filled.
  for (unsigned c = 0; c < ctc.NrOfChannels && ok; ++c)
    ok = GetChannelSamples(out->channels[c].data(), &ctc, c, 0, ctc.NrOfSamples) == ctc.NrOfSamples;
  // The library's memory is released whether or not every channel was read.
  FreeCTCMemory(&ctc);
  if (!ok) ADD_FAILURE() << "cannot read the samples of " << path;
  return ok;
}

// Timing is fixed at a 1000 ms TR, a 250 ms gap, an 800 ms lead-in and a 600 ms lead-out.
zr::synth::EegSettings ShortScan(unsigned channels, double rate_hz, double seconds, uint64_t seed) {
  zr::synth::EegSettings s;
  s.channels = channels;
  s.rate_hz = rate_hz;
  s.seconds = seconds;
  s.tr_ms = 1000;
  s.gap_ms = 250;
  s.lead_in_ms = 800;
  s.lead_out_ms = 600;
  s.seed = seed;
  return s;
}

}  // namespace synthtest
