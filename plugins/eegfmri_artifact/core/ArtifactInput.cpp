// The first stage of an artifact run: the input recording's description from its CTC header.
#include "ArtifactInput.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>

#include "emegfiles/ctc.h"

namespace artifact {
namespace {
// The method's 100 Hz envelope filters need a Nyquist frequency well above 100 Hz.
constexpr double kMinimumSamplingFrequency = 250.0;
// Every one of the 32 chunks must hold samples, and the 1 Hz split needs a few cycles.
constexpr int64_t kMinimumSamples = 993;
constexpr double kMinimumSeconds = 2.0;
// The transform of the read span (with its margins) must stay within 2^30 points.
constexpr int kMaximumFFTOrder = 30;

const char kAccessError[] = "Error accessing CTC file.";

void ReadBytes(FILE* file, void* destination, std::size_t bytes) {
  errno = 0;
  if (std::fread(destination, 1, bytes, file) != bytes) throw StageError(kAccessError, errno);
}

// A message of the size the message box takes.
template <typename... Args>
[[noreturn]] void Refuse(const char* format, Args... args) {
  char text[1024];
  std::snprintf(text, sizeof text, format, args...);
  throw StageError(text);
}

// The header's fields, in its layout.
void ReadHeader(FILE* file, ArtifactInput& input) {
  uint32_t head[2];
  ReadBytes(file, head, sizeof head);
  // Version 0 marks a file without a data set; the layout gives no other version a meaning.
  if (head[0] == 0)
    throw StageError("The CTC file states FileVersion 0, which marks a file without a data set.");
  if (head[1] != 0) throw StageError("Compressed CTC files are not supported by this plugin.");

  uint32_t fields[4];
  float frequency;
  ReadBytes(file, fields, sizeof fields);
  ReadBytes(file, &frequency, sizeof frequency);
  const uint32_t dataType = fields[0], ordering = fields[1], channels = fields[2];
  switch (dataType) {
    case CTC_FLOAT32:
      input.DataFormat = 2;
      break;
    case CTC_FLOAT64:
      input.DataFormat = 4;
      break;
    case CTC_INT16_SCALED:
      input.DataFormat = 1;
      break;
    default:
      throw StageError("Unsupported data type");
  }
  if (ordering != CTC_CHANNEL_MAJOR && ordering != CTC_TIME_MAJOR)
    Refuse(
        "Only continuous CTC files (sample ordering 1 or 2) are supported; this file has sample "
        "ordering %" PRIu32 ".",
        ordering);
  if (channels < 1 || channels > 32767)
    Refuse("The CTC file announces %" PRIu32 " channels; 1 to 32767 are supported.", channels);
  input.TimeMajorInput = ordering != CTC_CHANNEL_MAJOR;
  input.NrOfChannels = static_cast<int>(channels);
  input.NrOfSamples = fields[3];  // unsigned in the file: up to 2^32 - 1
  input.SamplingFrequency = frequency;

  input.ChannelScales.assign(input.NrOfChannels, 1.0);
  input.ChannelOffsets.assign(input.NrOfChannels, 0.0);
  if (dataType >= CTC_INT16_SCALED) {
    std::vector<float> offsets(input.NrOfChannels), scales(input.NrOfChannels);
    ReadBytes(file, offsets.data(), offsets.size() * sizeof(float));
    ReadBytes(file, scales.data(), scales.size() * sizeof(float));
    input.ChannelOffsets.assign(offsets.begin(), offsets.end());
    input.ChannelScales.assign(scales.begin(), scales.end());
  }
  uint32_t conditions;
  ReadBytes(file, &conditions, sizeof conditions);
  if (conditions != 0)
    throw StageError("CTC files with conditions are not supported by this plugin.");
  input.DataOffset = std::ftell(file);
}

// Refuses, before anything is written, what the correction cannot work on.
void Validate(const ArtifactInput& input) {
  const double fs = input.SamplingFrequency;
  if (!(fs >= kMinimumSamplingFrequency))
    Refuse(
        "Artifact correction needs a sampling frequency of at least %.0f Hz; the CTC file states "
        "%g Hz.",
        kMinimumSamplingFrequency, fs);
  // Every window and lag of the method is a number of seconds times the rate.
  if (!(fs <= CTC_MAX_SAMPLING_FREQUENCY))
    Refuse(
        "Artifact correction needs a sampling frequency of at most %.0f Hz; the CTC file states "
        "%g Hz.",
        CTC_MAX_SAMPLING_FREQUENCY, fs);
  const int64_t n = input.NrOfSamples;
  const int64_t minimum =
      std::max<int64_t>(kMinimumSamples, static_cast<int64_t>(std::ceil(kMinimumSeconds * fs)));
  if (n < minimum)
    Refuse("The recording is too short for artifact correction: %" PRId64
           " samples, at least %" PRId64 " are needed.",
           n, minimum);
  const int64_t maximum = (int64_t{1} << kMaximumFFTOrder) - 10;
  if (n > maximum)
    Refuse("The recording is too long for artifact correction: %" PRId64
           " samples, at most %" PRId64 " can be processed.",
           n, maximum);
  const int bytes = input.DataFormat == 1 ? 2 : input.DataFormat == 4 ? 8 : 4;
  if (input.DataOffset + int64_t{input.NrOfChannels} * n * bytes > input.DataFileSize)
    Refuse("The CTC file is shorter than its header announces: %" PRId64
           " bytes for %d channels of %" PRId64 " samples.",
           input.DataFileSize, input.NrOfChannels, n);
}
}  // namespace

ArtifactInput ReadCTCInput(FILE* file, int64_t fileSize, bool byteReversal) {
  ArtifactInput input;
  input.ByteReversal = byteReversal;
  input.DataFileSize = fileSize;
  ReadHeader(file, input);
  Validate(input);
  input.NrOfEEGChannels = input.NrOfChannels;
  input.SamplingPeriod = 1.0 / input.SamplingFrequency;
  input.ChannelGains.assign(input.NrOfChannels, 1.0);
  input.ChannelBaselines.assign(input.NrOfChannels, 0.0);
  return input;
}

}  // namespace artifact
