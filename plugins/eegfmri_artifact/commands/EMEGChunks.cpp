// Temporary chunk files: the read span transposed once into 32 files, each a stretch of time
// for every selected channel stored channel after channel, so that one channel over the whole
// span is gathered with 32 reads and written back with 32 writes.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "EMEGFileConverter.h"

namespace {
bool SeekTo(FILE* file, int64_t offset) {
  return file && offset >= 0 && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool ReadFloats(FILE* file, float* values, int64_t count) {
  errno = 0;
  return std::fread(values, sizeof(float), count, file) == static_cast<std::size_t>(count);
}

bool WriteFloats(FILE* file, const float* values, int64_t count) {
  return std::fwrite(values, sizeof(float), count, file) == static_cast<std::size_t>(count);
}
}  // namespace

bool TLZRPluginEMEGFileConverter::ExtractChunks() {
  if (!ExportData) return true;
  const int64_t span = Filters.LastReadSample - Filters.FirstReadSample + 1;
  const int channels = Input.NrOfChannels;
  // One chunk of raw input: all channels of a time-major block, or one channel's stretch.
  std::vector<unsigned char> raw(Chunks.ChunkLength * Input.BytesPerSample *
                                 (Input.TimeMajorInput ? channels : 1));
  for (int j = 0; j < Chunks.NrOfChunks; ++j) {
    // A short span leaves the last chunks partly or wholly past its end.
    const int64_t first = int64_t{j} * Chunks.ChunkLength;
    const int64_t count = std::clamp<int64_t>(span - first, 0, Chunks.ChunkLength);
    std::fill(Chunks.ChunkBuffer.begin(), Chunks.ChunkBuffer.end(), 0.0f);
    if (count > 0 && Input.TimeMajorInput) {
      if (!SeekTo(DataFile.get(), Input.BlockOffsets[j]) ||
          !ReadInputValues(raw.data(), count * channels))
        return FileError("Error reading file: ");
      for (int k = 0; k < Selection.NrOfSelectedChannels; ++k) {
        const int c = Selection.SelectedChannels[k];
        for (int64_t t = 0; t < count; ++t)
          Chunks.ChunkBuffer[k * Chunks.ChunkLength + t] =
              InputValue(raw.data(), t * channels + c, c);
      }
    } else if (count > 0) {
      for (int k = 0; k < Selection.NrOfSelectedChannels; ++k) {
        const int c = Selection.SelectedChannels[k];
        const int64_t offset =
            Input.ChannelDataOffsets[c] + (Filters.FirstReadSample + first) * Input.BytesPerSample;
        if (!SeekTo(DataFile.get(), offset) || !ReadInputValues(raw.data(), count))
          return FileError("Error reading file: ");
        for (int64_t t = 0; t < count; ++t)
          Chunks.ChunkBuffer[k * Chunks.ChunkLength + t] = InputValue(raw.data(), t, c);
      }
    }
    if (!CreateChunk(j)) return false;
  }
  return true;
}

bool TLZRPluginEMEGFileConverter::CreateChunk(int j) {
  Log.f("Creating chunk #%d/%d", j + 1, Chunks.NrOfChunks);
  char name[32];
  std::snprintf(name, sizeof name, "Chunk%02d.tmp", j);
  if (!Chunks.ChunkFiles.Create(j, FilePrefix + name)) {
    std::snprintf(MessageText, sizeof MessageText, "Error #%d while creating chunk %d.", errno, j);
    return Error(MessageText);
  }
  if (!WriteFloats(Chunks.ChunkFiles[j], Chunks.ChunkBuffer.data(),
                   Chunks.ChunkLength * Selection.NrOfSelectedChannels) ||
      std::fflush(Chunks.ChunkFiles[j]) != 0)
    return FileError("Error accessing CTC file.");
  return true;
}

bool TLZRPluginEMEGFileConverter::ReadChannelFromChunks(int k, int64_t n) {
  return WalkChannelInChunks(k, n, false);
}

bool TLZRPluginEMEGFileConverter::WriteChannelToChunks(int k, int64_t n) {
  return WalkChannelInChunks(k, n, true);
}

// Chunks.ChannelData[i] is position i of the concatenated chunks of channel k.
bool TLZRPluginEMEGFileConverter::WalkChannelInChunks(int k, int64_t n, bool write) {
  if (k < 0 || k >= Selection.NrOfSelectedChannels || n < 0 ||
      n > int64_t{Chunks.NrOfChunks} * Chunks.ChunkLength ||
      n > static_cast<int64_t>(Chunks.ChannelData.size()))
    return false;
  const int64_t channelOffset =
      int64_t{k} * Chunks.ChunkLength * static_cast<int64_t>(sizeof(float));
  for (int j = 0; int64_t{j} * Chunks.ChunkLength < n; ++j) {
    const int64_t first = int64_t{j} * Chunks.ChunkLength;
    const int64_t count = std::min(Chunks.ChunkLength, n - first);
    FILE* chunk = Chunks.ChunkFiles[j];
    const bool ok = SeekTo(chunk, channelOffset) &&
                    (write ? WriteFloats(chunk, &Chunks.ChannelData[first], count)
                           : ReadFloats(chunk, &Chunks.ChannelData[first], count));
    if (!ok) return FileError("Error accessing CTC file.");
  }
  return true;
}

// Reads count values of the input format, in the machine's byte order.
bool TLZRPluginEMEGFileConverter::ReadInputValues(void* buffer, int64_t count) {
  errno = 0;
  if (std::fread(buffer, Input.BytesPerSample, count, DataFile.get()) !=
      static_cast<std::size_t>(count))
    return false;
  if (Input.ByteReversal && Input.BytesPerSample > 1) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (int64_t i = 0; i < count; ++i)
      std::reverse(bytes + i * Input.BytesPerSample, bytes + (i + 1) * Input.BytesPerSample);
  }
  return true;
}

// Value `index` of a raw buffer in physical units (raw x scale + offset of a scaled input).
float TLZRPluginEMEGFileConverter::InputValue(const unsigned char* raw, int64_t index,
                                              int channel) const {
  double value;
  switch (Input.DataFormat) {
    case 1: {
      int16_t v;
      std::memcpy(&v, raw + index * 2, 2);
      value = v;
      break;
    }
    case 3: {
      int32_t v;
      std::memcpy(&v, raw + index * 4, 4);
      value = v;
      break;
    }
    case 4: {
      std::memcpy(&value, raw + index * 8, 8);
      break;
    }
    default: {
      float v;
      std::memcpy(&v, raw + index * 4, 4);
      value = v;
      break;
    }
  }
  return static_cast<float>(value * Input.ChannelScales[channel] + Input.ChannelOffsets[channel]);
}
