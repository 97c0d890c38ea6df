// The run, in the order the user meets it: the input data set and its copy, the protocol and
// the condition with the triggers, the epoch window, the trigger list, the method's settings,
// the correction and the closing of the copy.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "EMEGArtifactRemoval.h"
#include "emegfiles/ctc_data_set.h"
#include "zr/file_name.h"
#include "zr/host_api.h"
#include "zr/host_records.h"

namespace emeg_obs {
namespace {

void Log(const std::string& line) {
  zrLogText(line.c_str());
}

// The printf-format attribute lets the compiler check each call's arguments against its format
// string.
void LogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[ZR_MAX_TEXT];
  std::vsnprintf(line, sizeof line, format, args);  // a log line only: may be shortened
  va_end(args);
  zrLogText(line);
}

// A text field of a host record, bounded by the field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field that fills its whole array with no terminator still yields at
  // most N characters and no read beyond it.
  return std::string(field, strnlen(field, N));
}

// The host's open-file dialog; nothing when it was cancelled.
std::optional<std::string> AskForFile(const char* caption, const char* filter) {
  // The host writes into a zeroed buffer of ZR_MAX_TEXT characters, and a result of zero or below
  // counts as cancelled.
  std::vector<char> path(ZR_MAX_TEXT, '\0');
  if (zrGetOpenFileName(caption, "", filter, path.data()) <= 0) return std::nullopt;
  // Forcing the last character to a terminator keeps the string built below within the buffer even
  // when the host filled all of it.
  path.back() = '\0';
  return std::string(path.data());
}

// A whole number for a log line, saturated at the ends of int.
int Whole(double value) {
  // NaN becomes 0, and infinities become INT_MIN or INT_MAX through the clamp. For example, zero
  // samples at a rate of 0 give 0/0, which is NaN. The clamp runs before the conversion because
  // converting an out-of-range double to int is undefined.
  if (std::isnan(value)) return 0;
  return int(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}

void ReportHeader(CTCDataSet& data) {
  const double fs = data->SamplingFrequency;
  const double samples = data->NrOfSamples;
  Log("// Druvel> Reading OK.");
  LogF("// Druvel> FileVersion: %i", int(data->FileVersion));
  LogF("// Druvel> CompressionType: %i", int(data->CompressionType));
  LogF("// Druvel> NrOfCompressionParams: %i", int(data->NrOfCompressionParams));
  LogF("// Druvel> DataType: %i", int(data->DataType));
  LogF("// Druvel> Number of channels : %i", int(data->NrOfChannels));
  LogF("// Druvel> Sampling frequency [Hz] : %f", fs);
  LogF("// Druvel> Number of samples : %i", int(data->NrOfSamples));
  LogF("// Druvel> Total data segment duration [min] : %f", samples / (60.0 * fs));
  LogF("// Druvel> Total data segment duration [msec] : %i", Whole(1000.0 * samples / fs));
}

// Lists the protocol's conditions; the count of them.
int ReportProtocol(const Protocol_Header& protocol) {
  LogF("// Druvel> Experiment Name : %s", FieldText(protocol.ExperimentName).c_str());
  LogF("// Druvel> Number of conditions : %i", protocol.NrOfConditions);
  for (int i = 1; i <= protocol.NrOfConditions; ++i) {
    ProtocolCondition_Header condition{};
    // The host numbers conditions from 0, while the log numbers them from 1, so i - 1 fetches the
    // condition that line i names.
    zrGetProtocolCondition(i - 1, &condition);
    LogF("// Druvel>>> Condition n.%i : %s", i, FieldText(condition.Name).c_str());
    LogF("// Druvel>>>>> Nr. of trials : %i", condition.NrOfIntervals);
  }
  return protocol.NrOfConditions;
}

// An integer dialog; nothing when it was cancelled (a value below its minimum).
std::optional<int> AskForInteger(const char* prompt, int defaultValue, int minimum, int maximum) {
  const int value = zrGetIntegerInput(prompt, defaultValue, minimum, maximum);
  // Any result below the minimum is taken as a cancellation, so a cancelled dialog must return a
  // value under `minimum` for this to tell the two apart.
  if (value < minimum) return std::nullopt;
  return value;
}

// Always false, so that a caller can end the run with `return CancelledSetting(...)` after the log
// line.
bool CancelledSetting(const char* setting) {
  LogF("// Druvel> %s not specified correctly. Exiting plugin.", setting);
  return false;
}

// Writes the trigger list and fills the trigger samples from the chosen condition.
bool WriteTriggerList(const std::string& path, const ProtocolCondition_Header& condition,
                      int resolution, float fs, std::vector<int64_t>& triggers) {
  const std::string name = FieldText(condition.Name);
  std::ofstream list(path, std::ios::binary | std::ios::trunc);
  // A null start array or a negative interval count gives zero triggers and an empty list file.
  const int count = condition.IntervalStarts ? std::max(condition.NrOfIntervals, 0) : 0;
  triggers.clear();
  triggers.reserve(size_t(count));
  for (int j = 0; j < count; ++j) {
    const int32_t start = condition.IntervalStarts[j];
    // The trigger vector is filled even when writing the file fails later, so callers must go by
    // the returned flag.
    triggers.push_back(TriggerSample(resolution, start, fs));
    list << TriggerListTime(resolution, start, fs) << ' ' << name << '\n';
  }
  list.close();
  // The stream's state after close covers a failed open as well as a failed write or flush.
  return bool(list);
}

// Returns false after an error or a cancelled file or setting dialog. It returns true on
// completion and also when no condition is chosen or there are too few triggers.
bool Run() {
  zrShowLogTab();
  Log(" ");
  Log("// Druvel> Running EEG/MEG plugin (Artifact template removal with OBS method) ...");
  int dimX = 0, dimY = 0, dimZ = 0;
  if (zrGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr) {
    Log("// Druvel>  Could not get VMR!");
    return false;
  }

  const auto input = AskForFile("Please select the file with input data set:", "*.ctc");
  if (!input) {
    Log("// Druvel> Data file not selected correctly. Exiting plugin.");
    return false;
  }

  zrShowBusyCursor();
  Log("// Druvel> Creating the output file ...");
  zrUpdateActiveWindow();
  // For example, "a/run.ctc" gives the base "a/run", the output "a/run_OBS.ctc" and trigger lists
  // named "a/run_OBS_<condition>.trl".
  const std::string base = OutputBase(*input);
  const std::string output = base + "_OBS.ctc";
  // Each failure path below stops the busy cursor before its log line, so no early return leaves
  // the cursor on.
  if (!CopyDataFile(*input, output)) {
    zrStopBusyCursor();
    Log("// Druvel> Error creating the output file. Exiting plugin.");
    return false;
  }
  zrStopBusyCursor();
  Log("// Druvel> Accessing data ...");
  zrShowBusyCursor();
  CTCDataSet data;
  // Checked once: the windows and trigger samples below are derived from the rate.
  const bool opened = data.Open(output);
  const std::string problem = opened ? CTCRecordingProblem(data.get()) : "";
  if (!opened || !problem.empty()) {
    zrStopBusyCursor();
    if (!problem.empty())
      LogF("// Druvel> The CTC file %s cannot be used: %s.", input->c_str(), problem.c_str());
    Log("// Druvel> Error reading CTC file. Exiting plugin.");
    return false;
  }
  ReportHeader(data);
  zrStopBusyCursor();
  const float fs = data->SamplingFrequency;

  const auto protocolPath =
      AskForFile("Please select the protocol file with artifact timing information:", "*.prt");
  if (!protocolPath) {
    Log("// Druvel> Protocol file not specified correctly. Exiting plugin.");
    return false;
  }
  Log("// Druvel> Accessing protocol information ...");
  zrShowBusyCursor();
  // The protocol is cleared before loading, so a zero from zrGetProtocol means the chosen file was
  // not applied, not that an earlier protocol is still present.
  zrClearProtocol();
  zrLoadProtocol(protocolPath->c_str());
  Protocol_Header protocol{};
  if (zrGetProtocol(&protocol) == 0) {
    Log("// Druvel> Protocol not applied to the current VMR/SRF. Exiting plugin.");
    zrStopBusyCursor();
    return false;
  }
  const int conditions = ReportProtocol(protocol);
  zrStopBusyCursor();

  // The dialog's default is the last condition. Any value outside 1..conditions is treated as no
  // choice and ends the run with true.
  const int chosen = zrGetIntegerInput(
      "Please select the condition with the artifact triggers:", conditions, 1, conditions);
  if (chosen <= 0 || chosen > conditions) {
    Log("// Druvel> Protocol condition not selected. Exiting plugin.");
    return true;
  }

  const auto preMs = AskForInteger(
      "Temporal window definition:\nPlease enter pre-trigger time [ms]:", 500, 0, 5000);
  if (!preMs) return CancelledSetting("Pre-trigger time");
  const auto postMs = AskForInteger(
      "Temporal window definition:\nPlease enter post-trigger time [ms]:", 1200, 0, 5000);
  if (!postMs) return CancelledSetting("Post-trigger time");
  ObsSettings settings;
  // Milliseconds become whole samples, truncated in float. For example, 500 ms at 250 Hz gives 125
  // samples and 1200 ms gives 300.
  settings.pre = int(float(*preMs) * fs / 1000.0f);
  settings.post = int(float(*postMs) * fs / 1000.0f);

  zrShowBusyCursor();
  ProtocolCondition_Header condition{};
  zrGetProtocolCondition(chosen - 1, &condition);
  // The condition name becomes part of the trigger list's path, so a name that cannot be a file
  // name component ends the run before any list is written.
  const auto safeName = zr::safeFileNameComponent(FieldText(condition.Name));
  if (!safeName) {
    zrStopBusyCursor();
    Log("// Druvel> Condition name not usable in a file name. Exiting plugin.");
    return false;
  }
  std::vector<int64_t> triggers;
  if (!WriteTriggerList(base + "_OBS_" + *safeName + ".trl", condition, protocol.TimeResolution, fs,
                        triggers)) {
    zrStopBusyCursor();
    Log("// Druvel> Error writing the trigger list. Exiting plugin.");
    return false;
  }
  zrStopBusyCursor();

  const int N = static_cast<int>(triggers.size());
  static constexpr const char* kTooFew =
      "Too few artifact examples to cover the OBS segment!\nYou may try with a smaller OBS "
      "segment. Exiting plugin.";
  constexpr int kFewestPerSegment = 10;
  // Fewer than ten triggers cannot fill even the smallest segment the next dialog allows, so the
  // run ends with a message and true.
  if (N < kFewestPerSegment) {
    zrMessageBox(kTooFew);
    return true;
  }
  // The segment size lies between 10 and N, and the number of kept components lies between 1 and
  // that size.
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
  // The component count is capped at the segment size, so a segment never asks for more components
  // than it has epochs.
  settings.components = std::min(*P, *E);

  zrShowBusyCursor();
  LogF("// Druvel> Resulting number of segments: %i", SegmentCount(N, *E));
  zrUpdateActiveWindow();
  const CorrectionResult result = RemoveArtifactTemplates(data.get(), triggers, settings);
  // A read failure gets its own message, and every other result other than kDone is reported as a
  // write error.
  if (result != CorrectionResult::kDone) {
    zrStopBusyCursor();
    Log(result == CorrectionResult::kReadFailed ? "// Druvel> Error reading data. Exiting plugin."
                                                : "// Druvel> Error writing data. Exiting plugin.");
    return false;
  }

  Log("");
  Log("");
  Log("// Druvel> Closing the output file ...");
  zrUpdateActiveWindow();
  // The data set is flushed and closed only after a full correction, and the run succeeds only if
  // this close succeeds too.
  const bool closed = data.FlushAndClose();
  zrStopBusyCursor();
  if (!closed) {
    Log("// Druvel> Error writing data. Exiting plugin.");
    return false;
  }
  Log("// Druvel> Artifact template removal completed!");
  Log(" ");
  return true;
}

}  // namespace

bool RunArtifactRemoval() {
  return Run();
}

std::string OutputBase(const std::string& inputPath) {
  // Only the length is checked, not the extension. "x.ctc" gives "x", while "a.ct" and any shorter
  // name give an empty base.
  return inputPath.size() > 4 ? inputPath.substr(0, inputPath.size() - 4) : std::string();
}

int64_t TriggerSample(int resolution, int32_t start, float samplingFrequency) {
  // In double: a product of a microsecond start and the rate in single precision rounds below
  // the whole sample it names, and truncation then moves the trigger one sample early.
  const double fs = samplingFrequency;
  switch (resolution) {
    case kResolutionSamples:
      // Sample starts count from 1, so a start of 1 marks sample 0.
      return int64_t(start) - 1;
    case kResolutionMilliseconds:
      // Truncation goes towards zero. A start of 250 ms at 500 Hz gives sample 125, and 1,000,000
      // µs at 500 Hz (the default branch) gives sample 500.
      return int64_t(std::trunc(double(start) * fs / 1e3));
    default:
      return int64_t(std::trunc(double(start) * fs / 1e6));
  }
}

std::string TriggerListTime(int resolution, int32_t start, float samplingFrequency) {
  std::ostringstream time;
  switch (resolution) {
    case kResolutionSamples:
      // The sample position is turned into microseconds and rounded through float before printing.
      // For example, start 501 at 500 Hz prints 1e+06.
      time << double(float((double(start) - 1.0) * 1e6 / double(samplingFrequency)));
      break;
    case kResolutionMilliseconds:
      // The multiplication widens to int64_t first, so large millisecond starts do not overflow
      // int32_t. For example, 250 ms prints 250000.
      time << int64_t(start) * 1000;
      break;
    default:
      time << start;
  }
  return time.str();
}

bool CopyDataFile(const std::string& from, const std::string& to) {
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // The input closes through its deleter on every return. The output is closed by hand so that a
  // failing fclose can be counted.
  std::unique_ptr<std::FILE, Close> in(std::fopen(from.c_str(), "rb"));
  if (!in) return false;
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (!out) return false;
  // The copy runs in 1 MiB chunks. A read shorter than the buffer ends the loop, and ferror then
  // tells a read error from the end of the file.
  std::vector<char> buffer(size_t(1) << 20);
  bool ok = true;
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) {
      ok = false;
      break;
    }
    if (got < buffer.size()) {
      ok = !std::ferror(in.get());
      break;
    }
  }
  if (std::fclose(out) != 0) ok = false;
  // On any failure the partly written copy is removed, so no incomplete file stays under the
  // output name.
  if (!ok) std::remove(to.c_str());
  return ok;
}

}  // namespace emeg_obs
