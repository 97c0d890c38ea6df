// The corrected outputs: the CTC file built from the processed chunks, then the channel
// configuration that names it and the output protocol.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "EMEGFileConverter.h"

namespace {
// Removes a partly written output unless the write completed.
class PartialOutput {
 public:
  explicit PartialOutput(std::string path) : path_(std::move(path)) {}
  ~PartialOutput() {
    if (!complete_) std::remove(path_.c_str());
  }
  void Complete() { complete_ = true; }

 private:
  std::string path_;
  bool complete_ = false;
};

bool Write(FILE* file, const void* data, std::size_t bytes) {
  return std::fwrite(data, 1, bytes, file) == bytes;
}
}  // namespace

bool TLZRPluginEMEGFileConverter::WriteCTC(int dataType, int ordering) {
  if (!ExportData) return true;
  if (dataType != 1 || ordering != 2)
    return Error("Only float32 time-major CTC output is supported.");
  Log("Writing CTC");
  ProjectName = FilePrefix + CTCSuffix + ".ctc";
  CCDFileHeader->SetCTCFileName(FileNamePart(ProjectName).c_str());
  // A writer never truncates an input of the run, under whatever name it is reached.
  if (IsInputFile(ProjectName)) {
    errno = EEXIST;
    return FileError("Error accessing CTC file.");
  }

  FilePtr file(std::fopen(ProjectName.c_str(), "wb"));
  if (!file) return FileError("Error accessing CTC file.");
  PartialOutput partial(ProjectName);
  const int selected = NrOfSelectedChannels;
  uint32_t head[8] = {1,
                      0,
                      1,
                      2,
                      static_cast<uint32_t>(selected & 0xffff),
                      static_cast<uint32_t>(NrOfOutputSamples),
                      0,
                      0};
  const float frequency = static_cast<float>(SamplingFrequency);
  std::memcpy(&head[6], &frequency, sizeof frequency);
  if (!Write(file.get(), head, sizeof head)) return FileError("Error accessing CTC file.");

  std::vector<float> chunkValues(ChunkLength * selected);
  // Released while the channels were processed.
  if (ChunkBuffer.size() < chunkValues.size()) ChunkBuffer.resize(chunkValues.size());
  for (int j = 0; j < NrOfChunks && int64_t{j} * ChunkLength < NrOfOutputSamples; ++j) {
    const int64_t first = int64_t{j} * ChunkLength;
    const int64_t count = std::min(ChunkLength, NrOfOutputSamples - first);
    FILE* chunk = ChunkFiles[j];
    errno = 0;
    if (!chunk || fseeko(chunk, 0, SEEK_SET) != 0 ||
        std::fread(chunkValues.data(), sizeof(float), chunkValues.size(), chunk) !=
            chunkValues.size())
      return FileError("Error accessing CTC file.");
    for (int k = 0; k < selected; ++k) {
      const int c = SelectedChannels[k];
      for (int64_t t = 0; t < count; ++t)
        ChunkBuffer[k + selected * t] = static_cast<float>(
            static_cast<double>(chunkValues[k * ChunkLength + t]) * ChannelGains[c] +
            ChannelBaselines[c]);
    }
    if (!Write(file.get(), ChunkBuffer.data(), count * selected * sizeof(float)))
      return FileError("Error accessing CTC file.");
  }
  if (!emegfiles::CloseChecked(file)) return FileError("Error accessing CTC file.");
  partial.Complete();
  // Every chunk has been read back in full, so closing them can lose nothing.
  ChunkFiles.RemoveAll();
  return true;
}

bool TLZRPluginEMEGFileConverter::WriteCCD() {
  if (!ExportData && !ExportConfiguration) return true;
  Log("Writing CCD");
  ProjectName = FilePrefix + CTCSuffix + ".ccd";
  CCDHeader& header = *CCDFileHeader;
  if (FullConversion || ChannelSelectionChanged) {
    header.NrOfExportedChannels = static_cast<uint16_t>(NrOfSelectedChannels);
    const int flagged = std::min<int>(NrOfSelectedChannels, CCDChannels.size());
    for (int i = 0; i < flagged; ++i) CCDChannels[i]->Exported = 1;
  }
  if (FullConversion || TimeIntervalChanged) {
    header.msFirstTimePoint = msFirstTimePoint;
    header.msLastTimePoint = msLastTimePoint;
    header.msExportedDuration = msLastTimePoint - msFirstTimePoint;
  }
  if (FullConversion || Decimation >= 2) {
    header.DecimationFactor = static_cast<uint16_t>(Decimation);
    header.ExportedSamplingFrequency = SamplingFrequency;
  }
  if (FullConversion || TimeIntervalChanged || Decimation >= 2)
    header.NrOfExportedSamples = static_cast<uint32_t>(NrOfOutputSamples);
  // Flags are only ever set: those of earlier processing stay.
  if (TimeIntervalChanged) header.TimeCutApplied = 1;
  if (DoFiltering) header.FilterApplied = 1;
  if (DoAverageReference) header.AverageReferenceApplied = 1;
  if (DoSaturationCorrection) header.SaturationsCorrected = 1;
  if (DoGradientCorrection) header.MRGradientRemoved = 1;
  if (DoHeartPulseCorrection) header.BCGRemoved = 1;
  if (DoOcularCorrection) header.OcularRemoved = 1;
  if (DoLineNoiseRemoval) header.LineNoiseRemoved = 1;

  if (IsInputFile(ProjectName)) {
    errno = EEXIST;
    return FileError("Error accessing CCD file.");
  }
  std::vector<CCDChannel*> channels;
  std::vector<CCDTransformation*> transformations;
  for (const auto& record : CCDChannels) channels.push_back(record.get());
  for (const auto& record : CCDTransformations) transformations.push_back(record.get());
  // The output is created here, so that a failure below removes only what this run made.
  if (FilePtr created = emegfiles::OpenFile(ProjectName.c_str(), "wb"); !created)
    return FileError("Error accessing CCD file.");
  PartialOutput partial(ProjectName);
  // As many records as the header announces, which are the records held.
  errno = 0;
  if (!::WriteCCD(ProjectName.c_str(), &header, channels.data(), transformations.data(),
                  channels.size(), transformations.size()))
    return FileError("Error accessing CCD file.");
  partial.Complete();
  return true;
}
