// Import of the input: the files to use, the CTC header and the channel configuration, the
// artifact menu, then the exported window, the read span, the transform length and the chunk
// sizes.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "EMEGFileConverter.h"
#include "emegfiles/ctc.h"
#include "fft/FFTSignalProcessor.h"
#include "zr/host_api.h"
#include "zr/log.h"
#include "zr/parameters.h"

namespace {
// Compares the last four characters case-insensitively, so "run1.CTC" passes; a path shorter than
// four characters is refused outright.
bool EndsWithCTC(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ending = path.substr(path.size() - 4);
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".ctc";
}

// A file name that stays in the folder it is looked up in.
bool IsPlainFileName(const std::string& name) {
  // Any slash or backslash fails the test, and so does ".." anywhere in the name, so even
  // "a..b.ctc" is refused.
  return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

// Gives -1 when fstat fails; the caller passes that value on to the CTC reader as it is.
int64_t FileSizeOf(FILE* file) {
  struct stat status;
  return fstat(fileno(file), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}
}  // namespace

// The steps run in order and the first failure ends the import. The CTC header must be read before
// the parameters are defined, and the buffers must be laid out before the chunks are extracted.
bool TLZRPluginEMEGFileConverter::ImportData() {
  if (!ReadFile() || !DefineParameters()) return false;
  DefineDataBuffers();
  if (!CreateExportedFileName() || !ExtractChunks()) return false;
  // The input is read once, into the chunks.
  DataFile.reset();
  return ReadProtocol();
}

bool TLZRPluginEMEGFileConverter::ReadFile() {
  InputFiles.clear();
  // A chosen file's path; empty when the dialog was cancelled or gave no name.
  const auto choose = [](const char* caption, const char* initialName, const char* filter) {
    int chosen = 0;
    std::string path = zr::readHostText(
        [&](char* buffer) { return zrGetOpenFileName(caption, initialName, filter, buffer); },
        &chosen);
    // The dialog's flag decides the result: a cancelled dialog yields an empty path even if the
    // buffer holds text.
    return chosen ? path : std::string();
  };
  std::string path, protocolPath, ctcPath;
  // The CCD is offered first, then a PRT file. The CTC dialog below appears only when no CCD was
  // read, because a CCD supplies the CTC path itself.
  if (!(path = choose("Please select a CCD file...", "*.ccd", "CCD files (*.ccd)")).empty()) {
    const std::string ccdPath = path;
    if (!ReadCCD(ccdPath)) return false;
    // The names come from the file: they may only name files beside it.
    const std::string ctcName = CCDFileHeader->CTCFile(), prtName = CCDFileHeader->PRTFile();
    // Both names are checked before any path is built, and the first one that fails is reported.
    for (const std::string* name : {&ctcName, &prtName}) {
      if (IsPlainFileName(*name)) continue;
      std::snprintf(MessageText, sizeof MessageText,
                    "The CCD file names the file \"%s\".<br>Only a plain file name in the CCD "
                    "file's folder is accepted.",
                    name->c_str());
      return Error(MessageText);
    }
    HasProtocol = true;
    // Both names are joined onto the CCD file's own folder.
    protocolPath = FolderPart(ccdPath) + prtName;
    ctcPath = FolderPart(ccdPath) + ctcName;
  } else if (!(path = choose("Please select a PRT file...", "*.prt", "PRT files (*.prt)"))
                  .empty()) {
    HasProtocol = true;
    protocolPath = path;
  }

  if (HasProtocol) {
    PRTName = TLZRProtocol::ProtocolName(protocolPath);
    ReadPRT(nullptr);
    ReadPRT("_ArtifactsTriggers");
  }

  if (!CCDFileHeader) {
    if ((path = choose("Please select a CTC file...", "*.ctc", "CTC files (*.ctc)")).empty())
      return Error("This plugin requires a CTC file.");
    ctcPath = path;
  }
  // The extension check also covers a CTC path that was named inside a CCD file.
  if (!EndsWithCTC(ctcPath)) {
    std::snprintf(MessageText, sizeof MessageText,
                  "The file \"%s\" is not a CTC file: its name must end in \".ctc\".",
                  ctcPath.c_str());
    return Error(MessageText);
  }
  FileName = ctcPath;
  DefineFilePrefix();
  ProjectName = ctcPath;

  // Resetting the handle closes any file it held before.
  DataFile.reset(std::fopen(FileName.c_str(), "rb"));
  if (!DataFile) return FileError("Error accessing CTC file.");
  RememberInput(DataFile.get());
  try {
    // The byte-order flag from the current Input is passed in, and then the whole Input is
    // replaced by the result.
    Input = artifact::ReadCTCInput(DataFile.get(), FileSizeOf(DataFile.get()), Input.ByteReversal);
  } catch (const artifact::StageError& failure) {
    return Report(failure);
  }

  // Without a CCD file, a configuration is built from the CTC header: one record per channel at
  // the CTC rate, each with Good set to 0, and no transformations.
  if (!CCDFileHeader) {
    CCDFileHeader = std::make_unique<CCDHeader>();
    CCDFileHeader->NrOfChannels = static_cast<uint16_t>(Input.NrOfChannels);
    CCDChannels.clear();
    for (int i = 0; i < Input.NrOfChannels; ++i) {
      auto channel = std::make_unique<CCDChannel>(nullptr, i, 0, Input.SamplingFrequency);
      channel->Good = 0;
      CCDChannels.push_back(std::move(channel));
    }
    CCDTransformations.clear();
  } else if (CCDFileHeader->NrOfChannels != Input.NrOfChannels) {
    Log.f("Warning: the CCD file describes %d channels, the CTC file holds %d.",
          static_cast<int>(CCDFileHeader->NrOfChannels), Input.NrOfChannels);
  }
  return true;
}

bool TLZRPluginEMEGFileConverter::ReadCCD(const std::string& path) {
  // ::ReadCCD fills these raw pointers. The records are handed to owning containers straight
  // after.
  CCDHeader* header = nullptr;
  CCDChannel** channels = nullptr;
  CCDTransformation** transformations = nullptr;
  // A file shorter than its header announces leaves errno as it was: 0 names the end of file.
  errno = 0;
  if (!::ReadCCD(path.c_str(), header, channels, transformations))
    return FileError("Error accessing CCD file.");
  CCDFileHeader.reset(header);
  std::vector<std::unique_ptr<CCDChannel>> channelRecords;
  std::vector<std::unique_ptr<CCDTransformation>> transformationRecords;
  // The header's counts set how many records are taken from each array.
  for (std::size_t i = 0; i < CCDFileHeader->NrOfChannels; ++i)
    channelRecords.emplace_back(channels[i]);
  for (std::size_t j = 0; j < CCDFileHeader->NrOfTransformations; ++j)
    transformationRecords.emplace_back(transformations[j]);
  // Only the pointer arrays are freed here; the records they pointed to now belong to the
  // unique_ptrs.
  delete[] channels;
  delete[] transformations;
  if (CCDFileHeader->PRTFileName[0] != '\0') HasProtocol = true;
  // The correction takes rate and length from the CTC file; the configuration's own values are
  // carried into the output as they are, and named when no recording has them.
  if (const std::string problem = CCDRecordingProblem(*CCDFileHeader); !problem.empty())
    Log.f("Warning: the CCD file %s states %s, which no recording has.", path.c_str(),
          problem.c_str());
  // The member lists are replaced only once the whole read has succeeded.
  CCDChannels = std::move(channelRecords);
  CCDTransformations = std::move(transformationRecords);
  RememberInput(path);
  return true;
}

bool TLZRPluginEMEGFileConverter::DefineArtifactOptions() {
  // All four correction flags are cleared first, so a cancelled choice leaves every correction
  // off.
  Filters.DoSaturationCorrection = Filters.DoGradientCorrection = Filters.DoHeartPulseCorrection =
      Filters.DoOcularCorrection = 0;
  const int answer = zrGetIntegerInput(
      "Please make a choice for EEG-fMRI artifact correction:\n"
      "1 - Correct MRI gradient artifact only.\n"
      "2 - Correct MRI gradient artifact and BCG artifact (experimental)\n\n"
      "Please Note: BCG artifact correction is only experimental and its use may lead to "
      "instability or unsatisfactory results.\n"
      "In such cases, please use the general purpose ICA or OBS methods (available among the "
      "other EEG-MEG plugins)\n",
      1, 1, 2);
  // A cancelled input answers below the minimum.
  if (answer < 1) {
    AskArtifacts = false;
    zr::Log().plain("// EMEG artifacts > No choice made. Exiting plugin.");
  }
  // When no choice was made, the method still reports success, with no correction set.
  if (!AskArtifacts) return true;
  Filters.DoGradientCorrection = answer == 1 || answer == 2;
  if (Filters.DoGradientCorrection) {
    Filters.VolumeWise = -1;
    Filters.VolumeWise = zrYesNoMessageBox(
        "Should artifact correction be performed volume-wise (preferred)?\n"
        "Otherwise it will be performed slice-wise.");
  }
  Filters.DoHeartPulseCorrection = answer == 2;
  return true;
}

bool TLZRPluginEMEGFileConverter::DefineParameters() {
  Log("Defining parameters");
  // The duration is samples times period in milliseconds. For example, 5000 samples at 0.002 s
  // give 10000 ms.
  Input.msDuration = static_cast<float>(Input.NrOfSamples * Input.SamplingPeriod * 1000.0);
  Filters.msFirstTimePoint = 0.0f;
  Filters.msLastTimePoint = Input.msDuration;
  Filters.Decimation = 1;
  Filters.FilterOrder = 2;
  Filters.NrOfNotches = 0;
  Filters.LowPassFrequency = Filters.HighPassFrequency = 0.0;
  Filters.ScalingOrder = 0;
  Selection.ChannelSelectionChanged = Filters.TimeIntervalChanged = false;
  // On a full conversion, the header takes its rate, duration and sample count from the CTC input.
  if (FullConversion) {
    CCDFileHeader->SamplingFrequency = Input.SamplingFrequency;
    CCDFileHeader->msDuration = Input.msDuration;
    CCDFileHeader->NrOfSamples = static_cast<uint32_t>(Input.NrOfSamples);
  }
  if (!GetChannelSelectionMode() || !SelectChannels() || !DefineTimeParameters()) return false;
  DefineArtifactOptions();
  if (!DefineFilters() || !DefineScalingParameters()) return false;

  Filters.DoScaling = Filters.ScalingOrder != 0;
  // For example, a ScalingOrder of 3 multiplies the gain and baseline of each selected channel by
  // 1000. Unselected channels are left unchanged.
  const double scale = std::pow(10.0, Filters.ScalingOrder);
  for (int k = 0; k < Selection.NrOfSelectedChannels; ++k) {
    Input.ChannelGains[Selection.SelectedChannels[k]] *= scale;
    Input.ChannelBaselines[Selection.SelectedChannels[k]] *= scale;
  }
  // Whether to filter depends only on the FFT processor's filter count after DefineFilters has
  // run.
  const bool filtering = FFTSignalProcessor::NFilters > 0;
  Filters.DoFiltering = filtering;
  Filters.DoArtifactCorrection =
      Filters.DoGradientCorrection || Filters.DoHeartPulseCorrection || Filters.DoOcularCorrection;
  Filters.ProcessingRequired = filtering || Filters.DoSaturationCorrection ||
                               Filters.DoArtifactCorrection || Filters.DoLineNoiseRemoval ||
                               Filters.DoAverageReference;
  if (FullConversion) {
    ExportData = ExportConfiguration = true;
  } else {
    // Without a full conversion, data is exported only if something changes it. The configuration
    // is exported only after a time cut.
    ExportData = Filters.TimeIntervalChanged || Selection.ChannelSelectionChanged ||
                 Filters.ProcessingRequired || Filters.DoScaling;
    ExportConfiguration = Filters.TimeIntervalChanged;
  }
  // Returning false here ends the import even though nothing failed; the log line gives the
  // reason.
  if (!ExportData) {
    Log("No processing is required: exiting plugin.");
    return false;
  }

  // The read span is planned first, then the chunks are sized for the selected channel count.
  artifact::PlanSpan(Filters, Input, filtering);
  Chunks.Plan(Filters, Selection.NrOfSelectedChannels);
  return true;
}

bool TLZRPluginEMEGFileConverter::DefineDataBuffers() {
  artifact::PlanInputLayout(Input, Chunks, Filters);
  return true;
}
