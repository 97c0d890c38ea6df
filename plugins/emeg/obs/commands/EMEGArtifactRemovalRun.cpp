// The run, in the order the user meets it: the input data set and its copy, the protocol and
// the condition with the triggers, the epoch window, the trigger list, the method's settings,
// the correction and the closing of the copy.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

#include "EMEGArtifactRemoval.h"
#include "emegfiles/ctc_data_set.h"
#include "zr/busy_cursor.h"
#include "zr/file_name.h"
#include "zr/host_api.h"
#include "zr/host_records.h"
#include "zr/host_report.h"
#include "zr/log.h"
#include "zr/parameters.h"
#include "zr/whole_file.h"

namespace emeg_obs {
namespace {

// The plug-in's lines carry their own marks: the log adds none.
const zr::Log kLog;

// A text field of a host record, bounded by the field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The host's open-file dialog; nothing when it was cancelled.
std::optional<std::string> AskForFile(const char* caption, const char* filter) {
  int chosen = 0;
  std::string path = zr::readHostText(
      [&](char* buffer) { return zrGetOpenFileName(caption, "", filter, buffer); }, &chosen);
  if (chosen <= 0) return std::nullopt;
  return path;
}

// A whole number for a log line, saturated at the ends of int.
int Whole(double value) {
  if (std::isnan(value)) return 0;
  return int(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}

void ReportHeader(CTCDataSet& data) {
  const double fs = data->SamplingFrequency;
  const double samples = data->NrOfSamples;
  kLog("// Druvel> Reading OK.");
  kLog.f("// Druvel> FileVersion: %i", int(data->FileVersion));
  kLog.f("// Druvel> CompressionType: %i", int(data->CompressionType));
  kLog.f("// Druvel> NrOfCompressionParams: %i", int(data->NrOfCompressionParams));
  kLog.f("// Druvel> DataType: %i", int(data->DataType));
  kLog.f("// Druvel> Number of channels : %i", int(data->NrOfChannels));
  kLog.f("// Druvel> Sampling frequency [Hz] : %f", fs);
  kLog.f("// Druvel> Number of samples : %i", int(data->NrOfSamples));
  kLog.f("// Druvel> Total data segment duration [min] : %f", samples / (60.0 * fs));
  kLog.f("// Druvel> Total data segment duration [msec] : %i", Whole(1000.0 * samples / fs));
}

// Lists the protocol's conditions; the count of them.
int ReportProtocol(const Protocol_Header& protocol) {
  kLog.f("// Druvel> Experiment Name : %s", FieldText(protocol.ExperimentName).c_str());
  kLog.f("// Druvel> Number of conditions : %i", protocol.NrOfConditions);
  for (int i = 1; i <= protocol.NrOfConditions; ++i) {
    ProtocolCondition_Header condition{};
    zrGetProtocolCondition(i - 1, &condition);
    kLog.f("// Druvel>>> Condition n.%i : %s", i, FieldText(condition.Name).c_str());
    kLog.f("// Druvel>>>>> Nr. of trials : %i", condition.NrOfIntervals);
  }
  return protocol.NrOfConditions;
}

// An integer dialog; nothing when it was cancelled (a value below its minimum).
std::optional<int> AskForInteger(const char* prompt, int defaultValue, int minimum, int maximum) {
  const int value = zrGetIntegerInput(prompt, defaultValue, minimum, maximum);
  if (value < minimum) return std::nullopt;
  return value;
}

bool CancelledSetting(const char* setting) {
  kLog.f("// Druvel> %s not specified correctly. Exiting plugin.", setting);
  return false;
}

// The files a run makes: removed again unless the run completes, so that neither an uncorrected
// copy nor the list of a run that stopped stays under a result's name.
class RunResults {
 public:
  RunResults() = default;
  RunResults(const RunResults&) = delete;
  RunResults& operator=(const RunResults&) = delete;
  ~RunResults() {
    if (!completed_)
      for (const std::string& path : made_) std::remove(path.c_str());
  }
  void Made(const std::string& path) { made_.push_back(path); }
  void Completed() { completed_ = true; }

 private:
  std::vector<std::string> made_;
  bool completed_ = false;
};

// A line naming the file and why it could not be used or written, before the line that ends
// the run.
void LogProblem(const std::string& problem) {
  if (!problem.empty()) kLog.f("// Druvel> %s.", problem.c_str());
}

// The line that says why the CTC file at `path` cannot be read, when the reason is known.
void LogUnreadable(const std::string& path, const std::string& reason) {
  if (!reason.empty())
    kLog.f("// Druvel> The CTC file %s cannot be used: %s.", path.c_str(), reason.c_str());
}

// Writes the trigger list and fills the trigger samples from the chosen condition; on failure
// `problem` names the list and the system's reason.
bool WriteTriggerList(const std::string& path, const ProtocolCondition_Header& condition,
                      int resolution, float fs, std::vector<int64_t>& triggers,
                      std::string& problem) {
  const std::string name = FieldText(condition.Name);
  std::ostringstream list;
  const int count = condition.IntervalStarts ? std::max(condition.NrOfIntervals, 0) : 0;
  triggers.clear();
  triggers.reserve(size_t(count));
  for (int j = 0; j < count; ++j) {
    const int32_t start = condition.IntervalStarts[j];
    triggers.push_back(TriggerSample(resolution, start, fs));
    list << TriggerListTime(resolution, start, fs) << ' ' << name << '\n';
  }
  problem = zr::writeWholeFile(path, list.str());
  return problem.empty();
}

bool Run() {
  zrShowLogTab();
  kLog(" ");
  kLog("// Druvel> Running EEG/MEG plugin (Artifact template removal with OBS method) ...");
  int dimX = 0, dimY = 0, dimZ = 0;
  if (zrGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr) {
    kLog("// Druvel>  Could not get VMR!");
    return false;
  }

  const auto input = AskForFile("Please select the file with input data set:", "*.ctc");
  if (!input) {
    kLog("// Druvel> Data file not selected correctly. Exiting plugin.");
    return false;
  }

  const std::string base = OutputBase(*input);
  const std::string output = base + "_OBS.ctc";
  // The copy is read as a data set, whose name holds CTC_MAX_PATH characters: a longer name
  // is refused before anything is copied.
  if (const std::string tooLong = CTCPathProblem(output.c_str()); !tooLong.empty()) {
    LogUnreadable(output, tooLong);
    kLog("// Druvel> Error reading CTC file. Exiting plugin.");
    return false;
  }
  // Declared before the data set, so that its file is closed before a stopped run removes it.
  RunResults results;
  zr::BusyCursor copying;
  kLog("// Druvel> Creating the output file ...");
  zrUpdateActiveWindow();
  std::string copyProblem;
  if (!CopyDataFile(*input, output, &copyProblem)) {
    copying.stop();
    LogProblem(copyProblem);
    kLog("// Druvel> Error creating the output file. Exiting plugin.");
    return false;
  }
  results.Made(output);
  copying.stop();
  kLog("// Druvel> Accessing data ...");
  zr::BusyCursor reading;
  CTCDataSet data;
  // Checked once: the windows and trigger samples below are derived from the rate.
  const bool opened = data.Open(output);
  const std::string problem = opened ? CTCRecordingProblem(data.get()) : "";
  if (!opened || !problem.empty()) {
    reading.stop();
    if (opened)
      LogUnreadable(*input, problem);
    else
      LogUnreadable(output, data.problem());
    kLog("// Druvel> Error reading CTC file. Exiting plugin.");
    return false;
  }
  ReportHeader(data);
  reading.stop();
  const float fs = data->SamplingFrequency;

  const auto protocolPath =
      AskForFile("Please select the protocol file with artifact timing information:", "*.prt");
  if (!protocolPath) {
    kLog("// Druvel> Protocol file not specified correctly. Exiting plugin.");
    return false;
  }
  kLog("// Druvel> Accessing protocol information ...");
  zr::BusyCursor loading;
  zrClearProtocol();
  zrLoadProtocol(protocolPath->c_str());
  Protocol_Header protocol{};
  if (zrGetProtocol(&protocol) == 0) {
    kLog("// Druvel> Protocol not applied to the current VMR/SRF. Exiting plugin.");
    loading.stop();
    return false;
  }
  const int conditions = ReportProtocol(protocol);
  loading.stop();

  const int chosen = zrGetIntegerInput(
      "Please select the condition with the artifact triggers:", conditions, 1, conditions);
  if (chosen <= 0 || chosen > conditions) {
    kLog("// Druvel> Protocol condition not selected. Exiting plugin.");
    return true;
  }

  const auto preMs = AskForInteger(
      "Temporal window definition:\nPlease enter pre-trigger time [ms]:", 500, 0, 5000);
  if (!preMs) return CancelledSetting("Pre-trigger time");
  const auto postMs = AskForInteger(
      "Temporal window definition:\nPlease enter post-trigger time [ms]:", 1200, 0, 5000);
  if (!postMs) return CancelledSetting("Post-trigger time");
  ObsSettings settings;
  settings.pre = int(float(*preMs) * fs / 1000.0f);
  settings.post = int(float(*postMs) * fs / 1000.0f);

  zr::BusyCursor listing;
  ProtocolCondition_Header condition{};
  zrGetProtocolCondition(chosen - 1, &condition);
  const auto safeName = zr::safeFileNameComponent(FieldText(condition.Name));
  if (!safeName) {
    listing.stop();
    kLog("// Druvel> Condition name not usable in a file name. Exiting plugin.");
    return false;
  }
  std::vector<int64_t> triggers;
  const std::string listPath = base + "_OBS_" + *safeName + ".trl";
  std::string listProblem;
  if (!WriteTriggerList(listPath, condition, protocol.TimeResolution, fs, triggers, listProblem)) {
    listing.stop();
    LogProblem(listProblem);
    kLog("// Druvel> Error writing the trigger list. Exiting plugin.");
    return false;
  }
  results.Made(listPath);
  listing.stop();

  const int N = static_cast<int>(triggers.size());
  static constexpr const char* kTooFew =
      "Too few artifact examples to cover the OBS segment!\nYou may try with a smaller OBS "
      "segment. Exiting plugin.";
  constexpr int kFewestPerSegment = 10;
  if (N < kFewestPerSegment) {
    zrMessageBox(kTooFew);
    return true;
  }
  const auto E =
      AskForInteger("OBS Settings (1).\nPlease enter number of artifacts per segment:", 100,
                    kFewestPerSegment, N);
  if (!E) return CancelledSetting("Number of artifacts per segment");
  const auto P = AskForInteger(
      "OBS Settings (2).\nPlease enter number of desired PCs to keep in OBS:", 3, 1, *E);
  if (!P) return CancelledSetting("Number of PCs");
  if (N < *E) {
    zrMessageBox(kTooFew);
    return true;
  }
  settings.epochsPerSegment = *E;
  settings.components = std::min(*P, *E);

  zr::BusyCursor correcting;
  kLog.f("// Druvel> Resulting number of segments: %i", SegmentCount(N, *E));
  zrUpdateActiveWindow();
  zr::HostReport report;
  const CorrectionResult result = RemoveArtifactTemplates(report, data.get(), triggers, settings);
  if (result != CorrectionResult::kDone) {
    correcting.stop();
    kLog(result == CorrectionResult::kReadFailed
             ? "// Druvel> Error reading data. Exiting plugin."
             : "// Druvel> Error writing data. Exiting plugin.");
    return false;
  }

  kLog("");
  kLog("");
  kLog("// Druvel> Closing the output file ...");
  zrUpdateActiveWindow();
  const bool closed = data.FlushAndClose();
  correcting.stop();
  if (!closed) {
    kLog("// Druvel> Error writing data. Exiting plugin.");
    return false;
  }
  results.Completed();
  kLog("// Druvel> Artifact template removal completed!");
  kLog(" ");
  return true;
}

}  // namespace

bool RunArtifactRemoval() {
  return Run();
}

std::string OutputBase(const std::string& inputPath) {
  return inputPath.size() > 4 ? inputPath.substr(0, inputPath.size() - 4) : std::string();
}

int64_t TriggerSample(int resolution, int32_t start, float samplingFrequency) {
  // In double: a product of a microsecond start and the rate in single precision rounds below
  // the whole sample it names, and truncation then moves the trigger one sample early.
  const double fs = samplingFrequency;
  switch (resolution) {
    case kResolutionSamples:
      return int64_t(start) - 1;
    case kResolutionMilliseconds:
      return int64_t(std::trunc(double(start) * fs / 1e3));
    default:
      return int64_t(std::trunc(double(start) * fs / 1e6));
  }
}

std::string TriggerListTime(int resolution, int32_t start, float samplingFrequency) {
  std::ostringstream time;
  switch (resolution) {
    case kResolutionSamples:
      time << double(float((double(start) - 1.0) * 1e6 / double(samplingFrequency)));
      break;
    case kResolutionMilliseconds:
      time << int64_t(start) * 1000;
      break;
    default:
      time << start;
  }
  return time.str();
}

bool CopyDataFile(const std::string& from, const std::string& to, std::string* problem) {
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  const auto failed = [&](std::string text) {
    if (problem) *problem = std::move(text);
    return false;
  };
  std::unique_ptr<std::FILE, Close> in(std::fopen(from.c_str(), "rb"));
  if (!in) return failed(from + ": " + zr::systemReason(errno));
  zr::WholeFile out(to);
  if (!out.ok()) return failed(out.problem());
  std::vector<char> buffer(size_t(1) << 20);
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got > 0 && !out.write(buffer.data(), got)) break;
    if (got < buffer.size()) {
      if (std::ferror(in.get())) return failed(from + ": " + zr::systemReason(EIO));
      break;
    }
  }
  // A failed write is found here too: nothing is left under the copy's name.
  if (!out.commit()) return failed(out.problem());
  return true;
}

}  // namespace emeg_obs
