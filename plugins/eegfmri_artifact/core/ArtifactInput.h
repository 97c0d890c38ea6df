// What a run knows about its input recording once the CTC header (and the CCD file, when one
// was chosen) is read: layout, rate, channels and their scaling, and where each part of the
// samples lies in the file. The first stage value of a run; every later stage reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "StageError.h"

struct ArtifactInput {
  double SamplingFrequency = 0.0;  // of the output once the processing has decimated
  double SamplingPeriod = 0.0;
  bool ByteReversal = false;  // the file's byte order is not the machine's
  bool TimeMajorInput = false;
  int DataFormat = 0;  // 1 int16, 2 float32, 3 int32, 4 float64
  int BytesPerSample = 0;
  int64_t DataFileSize = 0;
  int64_t DataOffset = 0;  // of the first sample
  int64_t NrOfSamples = 0;
  float msDuration = 0.0f;

  int NrOfChannels = 0, NrOfStimulusChannels = 0, NrOfGradiometers = 0, NrOfMagnetometers = 0,
      NrOfEEGChannels = 0, NrOfEOGChannels = 0, NrOfEMGChannels = 0, NrOfECGChannels = 0,
      NrOfRespirationChannels = 0, NrOfOtherChannels = 0;

  // Per input channel of a scaled integer input: physical value = raw x scale + offset.
  std::vector<double> ChannelScales, ChannelOffsets;
  // Per input channel: output value = sample x gain + baseline.
  std::vector<double> ChannelGains, ChannelBaselines;
  // Channel-major input: where each channel's samples start.
  std::vector<int64_t> ChannelDataOffsets;
  // Time-major input: blocks of BlockLength samples of every channel, BlockSize values each.
  int64_t BlockLength = 0, BlockSize = 0;
  int NrOfBlocks = 0;
  std::vector<int64_t> BlockOffsets;
};

namespace artifact {

// The input description of the CTC recording open in `file`, read from its current position
// (its start) in the layout of the CTC files: only continuous, uncompressed recordings without
// conditions, with a rate, a length and a size the correction can work on. Gains 1 and
// baselines 0 for every channel, all of them EEG. Throws StageError.
ArtifactInput ReadCTCInput(FILE* file, int64_t fileSize, bool byteReversal);

}  // namespace artifact
