// The load commands: each asks for one file, hands its name to the script, reads it, reports
// what the script needs (header, component guess, component count) and releases it.
#include <cmath>
#include <vector>

#include "EMEGTemporalICA.h"
#include "emegfiles/ccd.h"

namespace emeg_ica {
namespace {

// The host's open-file dialog; empty when it was cancelled.
std::string AskForFile(const char* caption, const char* filter) {
  int chosen = 0;
  std::string path = zr::readHostText(
      [&](char* buffer) { return zrGetOpenFileName(caption, "", filter, buffer); }, &chosen);
  return chosen > 0 ? path : std::string();
}

// Asks for a file; a chosen one is logged and handed to the script under `parameter`.
// Empty when the dialog was cancelled (after the `cancelled` line).
std::string ChooseFile(const char* caption, const char* filter, const char* cancelled,
                       const char* parameter) {
  const std::string path = AskForFile(caption, filter);
  if (path.empty()) {
    kLog(cancelled);
    return path;
  }
  kLog(path);
  zrSetStringParameter(parameter, path.c_str());
  return path;
}

// The script's default for the number of components to extract.
void SetComponentGuess(CTCDataSet& data) {
  const int stable = StableComponentCount(data->NrOfSamples);
  kLog.f("// Druvel> Max nr. of stable ICs with this sample size : %i", stable);
  const unsigned channels = data->NrOfChannels;
  zrSetIntParameter("NrOfICsGuess", unsigned(stable) < channels ? stable : int(channels));
}

// The line that names a CTC file and why it cannot be used.
void LogUnusable(const std::string& path, const std::string& reason) {
  kLog.f("// Druvel> The CTC file %s cannot be used: %s.", path.c_str(), reason.c_str());
}

// Reads a CTC the dialog chose into `data`; on failure logs the reading error's line.
bool ReadChosenCTC(CTCDataSet& data, const std::string& path, const char* failureLine) {
  if (data.Read(path)) return true;
  LogUnreadable(data, path);
  kLog(failureLine);
  return false;
}

}  // namespace

void LogUnreadable(const CTCDataSet& data, const std::string& path) {
  if (!data.problem().empty()) LogUnusable(path, data.problem());
}

bool RecordingUsable(CTCDataSet& data, const std::string& path) {
  const std::string problem = CTCRecordingProblem(data.get());
  if (problem.empty()) return true;
  LogUnusable(path, problem);
  return false;
}

bool ReadRecording(CTCDataSet& data, const std::string& path, const char* failureLine) {
  if (!ReadChosenCTC(data, path, failureLine)) return false;
  if (RecordingUsable(data, path)) return true;
  kLog(failureLine);
  return false;
}

void ReportHeader(CTCDataSet& data) {
  kLog("// Druvel> Reading OK.");
  kLog.f("// Druvel> Number of Channels : %i", int(data->NrOfChannels));
  kLog.f("// Druvel> Sampling frequency [Hz] : %f", double(data->SamplingFrequency));
  kLog.f("// Druvel> Total number of data points : %i", int(data->NrOfSamples));
}

std::string ResolveLinkedCTC(const std::string& ccdPath, const std::string& ctcName) {
  if (!ctcName.empty() && ctcName.front() == '/') return ctcName;
  const std::size_t cut = ccdPath.find_last_of("/\\");
  return (cut == std::string::npos ? std::string() : ccdPath.substr(0, cut + 1)) + ctcName;
}

int StableComponentCount(unsigned int nrOfSamples) {
  // floor(sqrt(T / 25)) in integers: the largest n with n * n <= T / 25.
  const unsigned long long q = nrOfSamples / 25u;
  unsigned long long n = static_cast<unsigned long long>(std::sqrt(double(q)));
  while (n * n > q) --n;
  while ((n + 1) * (n + 1) <= q) ++n;
  return int(n);
}

bool LoadCCD() {
  const std::string ccdPath = ChooseFile(
      "Please select the file with channel configuration data set:", "*.ccd",
      "// Druvel> Channel configuration data file not selected correctly.", "CCDInputFileName");
  if (ccdPath.empty()) return false;

  CCDHeader* header = nullptr;
  CCDChannel** channels = nullptr;
  CCDTransformation** transformations = nullptr;
  if (!ReadCCD(ccdPath.c_str(), header, channels, transformations)) {
    kLog("// Druvel> Error selecting or reading CCD file.");
    return false;
  }
  // Only the header is needed; the records go at once.
  const std::unique_ptr<CCDHeader> owned(header);
  for (unsigned i = 0; i < header->NrOfChannels; ++i) delete channels[i];
  delete[] channels;
  for (unsigned i = 0; i < header->NrOfTransformations; ++i) delete transformations[i];
  delete[] transformations;

  // CCDs of this suite name their CTC without a folder: it lies beside the CCD, wherever
  // the host's working folder is.
  const std::string ctcPath = ResolveLinkedCTC(ccdPath, header->CTCFile());
  CTCDataSet data;
  if (const std::string tooLong = CTCPathProblem(ctcPath.c_str()); !tooLong.empty()) {
    LogUnusable(ctcPath, tooLong);
    kLog("// Druvel> No CTC linked to this CTC ...");
    return false;
  }
  zrSetStringParameter("CTCInputFileName", ctcPath.c_str());
  zrSetIntParameter("NrOfICsGuess", int(header->NrOfExportedChannels));
  if (!ReadRecording(data, ctcPath, "// Druvel> No CTC linked to this CTC ...")) return false;
  ReportHeader(data);
  // The configuration describes the channels of its recording; another count means that one
  // of the two is not the file the user thinks.
  if (header->NrOfChannels != data->NrOfChannels)
    kLog.f("// Druvel> Warning: the CCD file describes %u channels, the CTC file holds %u.",
           unsigned(header->NrOfChannels), data->NrOfChannels);
  // The run takes rate and length from the CTC file; the configuration's are only named.
  if (const std::string problem = CCDRecordingProblem(*header); !problem.empty())
    kLog.f("// Druvel> Warning: the CCD file %s states %s, which no recording has.",
           ccdPath.c_str(), problem.c_str());
  SetComponentGuess(data);
  return true;
}

bool LoadCTC() {
  const std::string path = ChooseFile(
      "Please select the file with channel time-course data set:", "*.ctc",
      "// Druvel> Channel time-course data file not selected correctly.", "CTCInputFileName");
  if (path.empty()) return false;
  CTCDataSet data;
  if (!ReadRecording(data, path, "// Druvel> Error selecting or reading CTC file.")) return false;
  ReportHeader(data);
  SetComponentGuess(data);
  return true;
}

bool LoadRefCTC() {
  const std::string path = ChooseFile(
      "Please select the file with reference time-course data set:", "*.ctc",
      "// Druvel> Reference time-course data file not selected correctly.", "RefCTCInputFileName");
  if (path.empty()) return false;
  CTCDataSet data;
  if (!ReadRecording(data, path, "// Druvel> Error selecting or reading CTC file.")) return false;
  ReportHeader(data);
  return true;
}

bool LoadICTP() {
  if (ChooseFile("Please select the file with ica component weights (topoplots):", "*.ictp",
                 "// Druvel> ICA component topoplot file not selected correctly.",
                 "ICTPInputFileName")
          .empty())
    return false;
  const std::string path = zr::getStringParameter("ICTPInputFileName");
  if (path.empty()) {
    kLog("// Druvel> ICA Component Topoplot data file not selected correctly.");
    return false;
  }
  CTCDataSet data;
  if (!ReadChosenCTC(data, path, "// Druvel> Error selecting or reading ICTP file.")) return false;
  // The components of a weight file are its samples.
  if (data->NrOfSamples < 1) {
    kLog("// Druvel> Error selecting or reading ICTP file (No components found).");
    return false;
  }
  kLog("// Druvel> Reading OK.");
  zrSetIntParameter("NrOfICs", int(data->NrOfSamples));
  return true;
}

bool LoadICTC() {
  if (ChooseFile("Please select the file with ica component time-courses :", "*.ctc",
                 "// Druvel> ICA component time-course file not selected correctly.",
                 "ICTCInputFileName")
          .empty())
    return false;
  const std::string path = zr::getStringParameter("ICTCInputFileName");
  if (path.empty()) {
    kLog("// Druvel> ICA Component time-course file not selected correctly.");
    return false;
  }
  CTCDataSet data;
  if (!ReadChosenCTC(data, path, "// Druvel> Error selecting or reading ICTC file.")) return false;
  if (data->NrOfChannels < 1) {
    kLog("// Druvel> Error selecting or reading ICTP file (No components found).");
    return false;
  }
  kLog("// Druvel> Reading OK.");
  zrSetIntParameter("NrOfICs", int(data->NrOfChannels));
  return true;
}

}  // namespace emeg_ica
