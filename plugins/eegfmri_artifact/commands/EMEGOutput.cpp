// The corrected outputs: the CTC file built from the processed chunks, then the channel
// configuration that names it and the output protocol.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "EMEGFileConverter.h"
#include "zr/whole_file.h"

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

  // The output is written beside its name and takes it only once the run has written it whole:
  // an earlier output of that name stays as it was until then, and whatever way the run fails.
  // An output that cannot be made leaves the chunk files as they are.
  zr::WholeFile file(ProjectName);
  // The box's words, then the file and the system's words for the failure.
  auto failed = [&](int error) {
    const std::string problem =
        !file.problem().empty() ? file.problem()
                                : file.target() + ": " + zr::systemReason(error != 0 ? error : EIO);
    return Error(("Error accessing CTC file.<br>" + problem + ".").c_str());
  };
  if (!file.ok()) return failed(0);
  // Once it is made, no chunk file outlives the output, whatever way it ends: each goes as soon
  // as the output has taken it, the rest (those past a decimated output, or all after a failure
  // part way) here.
  struct DropChunks {
    ChunkFileSet& files;
    ~DropChunks() { files.RemoveAll(); }
  } dropChunks{Chunks.ChunkFiles};
  const int selected = Selection.NrOfSelectedChannels;
  uint32_t head[8] = {1,
                      0,
                      1,
                      2,
                      static_cast<uint32_t>(selected & 0xffff),
                      static_cast<uint32_t>(Filters.NrOfOutputSamples),
                      0,
                      0};
  const float frequency = static_cast<float>(Input.SamplingFrequency);
  std::memcpy(&head[6], &frequency, sizeof frequency);
  if (!file.write(head, sizeof head)) return failed(0);

  std::vector<float> chunkValues(Chunks.ChunkLength * selected);
  // The rows go out a stretch at a time from a buffer that stays in the cache: filled a band
  // of rows at a time, written, filled again.
  constexpr int64_t kRowsPerBand = 64;
  const int64_t rowsPerStretch =
      std::max<int64_t>(1, Chunks.OutputStretchFloats / std::max(1, selected) / kRowsPerBand) *
      kRowsPerBand;
  std::vector<float> stretch(static_cast<size_t>(rowsPerStretch * selected));
  int64_t position = sizeof head;
  int64_t previous = position;  // the start of the piece written last
  for (int j = 0;
       j < Chunks.NrOfChunks && int64_t{j} * Chunks.ChunkLength < Filters.NrOfOutputSamples; ++j) {
    const int64_t first = int64_t{j} * Chunks.ChunkLength;
    const int64_t count = std::min(Chunks.ChunkLength, Filters.NrOfOutputSamples - first);
    try {
      Chunks.Take(j, selected, chunkValues.data());
    } catch (const artifact::StageError& failure) {
      return Report(failure);
    }
    // The chunks no longer sit in the page cache to give the output their pages: the block's
    // values go to disk a piece at a time (as the next is written), and each piece leaves the
    // cache for the one after, so that the pages in flight are few and mostly those just given
    // back. A piece may take several stretches, or a stretch several pieces.
    const int64_t values = count * selected, most = std::max<int64_t>(1, Chunks.WritePieceFloats);
    int64_t written = 0, pieceStart = 0;  // values of the block written; the piece's first
    for (int64_t row = 0; row < count; row += rowsPerStretch) {
      const int64_t rows = std::min(rowsPerStretch, count - row);
      // Channel-major to time-major a band of rows at a time: each channel's stretch of the
      // band takes its gain and baseline in place (a run of neighbouring values, several per
      // instruction), then the band's rows are filled from the channels while both are in cache.
      for (int64_t band = row; band < row + rows; band += kRowsPerBand) {
        const int64_t end = std::min(row + rows, band + kRowsPerBand);
        for (int k = 0; k < selected; ++k) {
          const int c = Selection.SelectedChannels[k];
          const double gain = Input.ChannelGains[c], baseline = Input.ChannelBaselines[c];
          float* channel = chunkValues.data() + k * Chunks.ChunkLength;
          for (int64_t t = band; t < end; ++t)
            channel[t] = static_cast<float>(static_cast<double>(channel[t]) * gain + baseline);
        }
        for (int64_t t = band; t < end; ++t) {
          float* out = stretch.data() + selected * (t - row);
          for (int k = 0; k < selected; ++k) out[k] = chunkValues[k * Chunks.ChunkLength + t];
        }
      }
      for (int64_t from = 0, filled = rows * selected; from < filled;) {
        const int64_t pieceEnd = std::min(pieceStart + most, values);
        const int64_t take = std::min(filled - from, pieceEnd - written);
        if (!file.write(stretch.data() + from, static_cast<std::size_t>(take) * sizeof(float)))
          return failed(0);
        from += take;
        written += take;
        if (written < pieceEnd) continue;
        const int64_t bytes = (pieceEnd - pieceStart) * static_cast<int64_t>(sizeof(float));
        artifact::StartWriteback(file.stream(), file.descriptor(), position, bytes);
        if (position > previous &&
            !artifact::DropOnceWritten(file.stream(), file.descriptor(), previous,
                                       position - previous))
          return failed(errno);
        previous = position;
        position += bytes;
        pieceStart = pieceEnd;
      }
    }
  }
  if (!file.commit()) return failed(0);
  return true;
}

bool TLZRPluginEMEGFileConverter::WriteCCD() {
  if (!ExportData && !ExportConfiguration) return true;
  Log("Writing CCD");
  ProjectName = FilePrefix + CTCSuffix + ".ccd";
  CCDHeader& header = *CCDFileHeader;
  if (FullConversion || Selection.ChannelSelectionChanged) {
    header.NrOfExportedChannels = static_cast<uint16_t>(Selection.NrOfSelectedChannels);
    const int flagged = std::min<int>(Selection.NrOfSelectedChannels, CCDChannels.size());
    for (int i = 0; i < flagged; ++i) CCDChannels[i]->Exported = 1;
  }
  if (FullConversion || Filters.TimeIntervalChanged) {
    header.msFirstTimePoint = Filters.msFirstTimePoint;
    header.msLastTimePoint = Filters.msLastTimePoint;
    header.msExportedDuration = Filters.msLastTimePoint - Filters.msFirstTimePoint;
  }
  if (FullConversion || Filters.Decimation >= 2) {
    header.DecimationFactor = static_cast<uint16_t>(Filters.Decimation);
    header.ExportedSamplingFrequency = Input.SamplingFrequency;
  }
  if (FullConversion || Filters.TimeIntervalChanged || Filters.Decimation >= 2)
    header.NrOfExportedSamples = static_cast<uint32_t>(Filters.NrOfOutputSamples);
  // Flags are only ever set: those of earlier processing stay.
  if (Filters.TimeIntervalChanged) header.TimeCutApplied = 1;
  if (Filters.DoFiltering) header.FilterApplied = 1;
  if (Filters.DoAverageReference) header.AverageReferenceApplied = 1;
  if (Filters.DoSaturationCorrection) header.SaturationsCorrected = 1;
  if (Filters.DoGradientCorrection) header.MRGradientRemoved = 1;
  if (Filters.DoHeartPulseCorrection) header.BCGRemoved = 1;
  if (Filters.DoOcularCorrection) header.OcularRemoved = 1;
  if (Filters.DoLineNoiseRemoval) header.LineNoiseRemoved = 1;

  if (IsInputFile(ProjectName)) {
    errno = EEXIST;
    return FileError("Error accessing CCD file.");
  }
  std::vector<CCDChannel*> channels;
  std::vector<CCDTransformation*> transformations;
  for (const auto& record : CCDChannels) channels.push_back(record.get());
  for (const auto& record : CCDTransformations) transformations.push_back(record.get());
  // As many records as the header announces, which are the records held. The file is written
  // whole or not at all: an earlier configuration of that name stays as it was after a failure.
  errno = 0;
  std::string problem;
  if (!::WriteCCD(ProjectName.c_str(), &header, channels.data(), transformations.data(),
                  channels.size(), transformations.size(), &problem))
    return problem.empty() ? FileError("Error accessing CCD file.")
                           : Error(("Error accessing CCD file.<br>" + problem + ".").c_str());
  return true;
}
