// The CTC writer the generators share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synth/eeg.h"

namespace zr::synth {

// Writes `data` (channel-major, channel c sample i at c x samples + i) as a CTC file of the
// given sample type and ordering; int16 files carry one scale for all channels and offset 0.
// Throws std::runtime_error ("cannot write <path>: <the writer's reason>") when the file cannot
// be written.
void WriteCtc(const std::vector<float>& data, unsigned channels, uint32_t samples, float rate,
              SampleType type, SampleOrder order, const std::string& path);

}  // namespace zr::synth
