/*
 * Checks and converts stimulation-protocol data for the Granger run. `linkProtocolToVTC` writes a
 * protocol path into a VTC header's fixed-size name field and hands the header to a
 * caller-supplied store. `protocolProblem` and `protocolTextProblem` explain why a protocol file
 * was not accepted: first whether it can be read at all, then whether its text fits the host's
 * record limits. `appendProtocolIntervals` turns one condition's intervals into volume intervals
 * appended to a `GCM_VTC_intv_set`, converting millisecond bounds through the VTC's TR. Outcomes
 * use the `GCM_OK` / `GCM_TERMINAL_ERROR` / `GCM_INVALID_PARAMETERS` codes, or an empty text for
 * no problem.
 */
#include "GCMProtocol.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

#include "GCMComputer.h"
#include "zr/file_problem.h"
#include "zr/text_lines.h"

namespace gcm {

int linkProtocolToVTC(VTC_Header& vtc, const std::string& path, std::string& error,
                      const std::function<bool(VTC_Header&)>& store) {
  // Uses `>=` because the field must keep one byte for the closing NUL: an N-byte field holds at
  // most N-1 characters.
  if (path.size() >= sizeof vtc.ProtocolFileName) {
    error = "ERROR: The protocol path is longer than " +
            std::to_string(sizeof vtc.ProtocolFileName - 1) +
            " characters, the VTC can not link it: " + path;
    return GCM_TERMINAL_ERROR;
  }
  // Zero-filling first clears the tail of any longer earlier name and leaves the copied path
  // NUL-terminated.
  std::memset(vtc.ProtocolFileName, 0, sizeof vtc.ProtocolFileName);
  std::memcpy(vtc.ProtocolFileName, path.data(), path.size());
  // The in-memory header already holds the new path even when the store fails.
  if (!store(vtc)) {
    error = "ERROR: Could not link the protocol to the VTC: " + path;
    return GCM_TERMINAL_ERROR;
  }
  return GCM_OK;
}

// Tries the causes in order: file access, then the text's shape. When neither finds a fault it
// still returns a text, so the result always begins with "ERROR: ".
std::string protocolProblem(const std::string& path) {
  if (const std::string problem = zr::fileReadProblem(path); !problem.empty())
    return "ERROR: " + problem;
  std::ifstream in(path, std::ios::binary);
  if (const std::string problem = protocolTextProblem(in); !problem.empty())
    return "ERROR: " + path + ": " + problem;
  return "ERROR: " + path + ": the host did not read it as a protocol";
}

namespace {

// The host's records: a condition name of at most 255 characters, an experiment name of at
// most 299, interval bounds of 32 bits.
constexpr std::size_t kLongestConditionName = sizeof(ProtocolCondition_Header::Name) - 1;
constexpr std::size_t kLongestExperiment = sizeof(Protocol_Header::ExperimentName) - 1;
constexpr long long kMostConditions = 255;

std::string lineText(long long number) {
  return "line " + std::to_string(number);
}

// "condition 2 of 3 ("Rest")"
std::string conditionText(long long k, long long count, const std::string& name) {
  return "condition " + std::to_string(k) + " of " + std::to_string(count) + " (" +
         zr::quotedExcerpt(name) + ")";
}

}  // namespace

// Expects "Key: value" header lines up to `NrOfConditions`. Then, for each condition: a name line,
// an interval count, that many lines of two 32-bit whole numbers, and an optional "Color:" line of
// three whole numbers. Nothing may follow. Returns "" when all of it holds.
std::string protocolTextProblem(std::istream& in) {
  zr::TextLines lines(in);
  std::string line;
  std::optional<long long> count;
  while (!count) {
    if (!lines.nextFilled(line)) return "it has no \"NrOfConditions:\" line";
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
      return lineText(lines.number()) + ", " + zr::quotedExcerpt(line) +
             ", is not a \"Key: value\" line of its header";
    const std::string_view key = zr::TextLines::trim(std::string_view(line).substr(0, colon));
    const std::string_view value = zr::TextLines::trim(std::string_view(line).substr(colon + 1));
    // Header keys other than the three checked here pass unexamined. Only a line without a colon
    // ends the header scan with an error.
    if (key == "ResolutionOfTime" && value != "Volumes" && value != "msec" && value != "usec")
      return "its ResolutionOfTime is " + zr::quotedExcerpt(value) + ", not Volumes, msec or usec";
    if (key == "Experiment" && value.size() > kLongestExperiment)
      return "its experiment name is longer than " + std::to_string(kLongestExperiment) +
             " characters";
    if (key == "NrOfConditions") {
      count = zr::wholeNumber(value);
      if (!count || *count < 0)
        return "its NrOfConditions is " + zr::quotedExcerpt(value) + ", not a whole number";
      if (*count > kMostConditions)
        return "it announces " + std::to_string(*count) + " conditions, more than " +
               std::to_string(kMostConditions);
    }
  }
  // A line read past a condition's intervals that was not its colour: the next name.
  std::optional<std::string> ahead;
  // With a count of 0 this loop does not run, and any further line is then reported as following
  // the last condition.
  for (long long k = 1; k <= *count; ++k) {
    if (ahead)
      line = *std::exchange(ahead, std::nullopt);
    else if (!lines.nextFilled(line))
      return "it ends before condition " + std::to_string(k) + " of " + std::to_string(*count);
    const std::string name = line;
    if (name.size() > kLongestConditionName)
      return "the name of condition " + std::to_string(k) + " (" + lineText(lines.number()) +
             ") is longer than " + std::to_string(kLongestConditionName) + " characters";
    if (!lines.nextFilled(line))
      return "it ends before the interval count of " + conditionText(k, *count, name);
    const auto intervals = zr::wholeNumber(line);
    if (!intervals || *intervals < 0)
      return "the interval count of " + conditionText(k, *count, name) + " is " +
             zr::quotedExcerpt(line) + ", not a whole number";
    for (long long i = 1; i <= *intervals; ++i) {
      if (!lines.nextFilled(line))
        return "it ends after " + std::to_string(i - 1) + " of the " + std::to_string(*intervals) +
               " intervals of " + conditionText(k, *count, name);
      zr::Words words(line);
      const auto onset = words.next(), offset = words.next();
      // `two` means exactly two words. The bound loop then gives one message for a line with too
      // few words, too many words, or a non-number.
      const bool two = onset && offset && !words.next();
      for (const auto& bound : {onset, offset}) {
        const auto value = bound ? zr::wholeNumber(*bound) : std::nullopt;
        if (!two || !value || *value < INT32_MIN || *value > INT32_MAX)
          return lineText(lines.number()) + ", interval " + std::to_string(i) + " of " +
                 conditionText(k, *count, name) + ", is " + zr::quotedExcerpt(line) +
                 ", not two whole numbers of 32 bits";
      }
    }
    // Input ending after a condition's intervals is accepted here. If more conditions are
    // announced, the next pass reports the early end.
    if (!lines.nextFilled(line)) continue;
    // A line shorter than six characters compares unequal too, so it is kept as the next
    // condition's name.
    if (line.compare(0, 6, "Color:") != 0) {
      ahead = line;
      continue;
    }
    zr::Words colour(std::string_view(line).substr(6));
    int numbers = 0;
    bool whole = true;
    // Every word is counted, so "Color: 1 2 3 4" fails on the count even though each word is a
    // number.
    for (std::optional<std::string_view> word; (word = colour.next()); ++numbers) {
      const auto value = zr::wholeNumber(*word);
      whole = whole && value && *value >= INT32_MIN && *value <= INT32_MAX;
    }
    if (numbers != 3 || !whole)
      return lineText(lines.number()) + ", the colour of " + conditionText(k, *count, name) +
             ", is " + zr::quotedExcerpt(line) + ", not three whole numbers";
  }
  // `ahead` still set means the line read after the last intervals was not a colour line, so it is
  // the extra line reported.
  if (ahead || lines.nextFilled(line))
    return lineText(lines.number()) + ", " + zr::quotedExcerpt(ahead ? *ahead : line) +
           ", follows the last condition";
  return "";
}

namespace {

// int(ms / TR + 0.5) with the quotient in float, as the host's TR is a float of the VTC; false
// when the volume (and the one after it) would not be an int.
bool msecToVolume(std::int32_t ms, float tr, std::int32_t& volume) {
  // For example, 4500 ms at a TR of 2000 gives 2.25, then 2.75 after adding 0.5, so volume 2. The
  // cast truncates toward zero, so -500 ms gives -0.25 + 0.5 = 0.25, which becomes 0.
  const float quotient = float(ms) / tr;
  const double rounded = double(quotient) + 0.5;
  // The check runs before the cast, because converting an out-of-range double to int is undefined.
  // The strict upper bound keeps the volume at 2147483646 or below, so the `a + 1` below still
  // fits.
  if (!(rounded > -2147483648.0 && rounded < 2147483647.0)) return false;
  volume = std::int32_t(rounded);
  return true;
}

std::string intervalText(std::int32_t first, std::int32_t last) {
  return "\t\t" + std::to_string(first) + "\t-\t" + std::to_string(last);
}

}  // namespace

int appendProtocolIntervals(const Protocol_Header& protocol,
                            const ProtocolCondition_Header& condition, std::int32_t tr, int p,
                            bool echo, GCM_VTC_intv_set& set,
                            const std::function<void(const std::string&)>& log) {
  const int resolution = protocol.TimeResolution;
  if (resolution == PRT_RESOLUTION_MSEC) {
    log("\tWARNING: The specified protocol has millisecond resolution, GCM requires volumes");
    log("\tWARNING: Converting milliseconds to volumes (using current VTC's TR), please check "
        "intervals below or in written log-file");
  }
  // A negative interval count is treated as no intervals.
  const int count = condition.NrOfIntervals > 0 ? condition.NrOfIntervals : 0;
  if (count > 0 && (condition.IntervalStarts == nullptr || condition.IntervalEnds == nullptr)) {
    log("ERROR: Could not get access to protocol definition");
    return GCM_TERMINAL_ERROR;
  }
  for (int i = 0; i < count; ++i) {
    const std::int32_t start = condition.IntervalStarts[i];
    const std::int32_t end = condition.IntervalEnds[i];
    GCM_intv intv;
    if (resolution == PRT_RESOLUTION_VOLUMES) {
      // Volume bounds are copied unchanged.
      intv.first = start;
      intv.last = end;
    } else if (resolution == PRT_RESOLUTION_MSEC) {
      // The TR is checked only when a millisecond interval is actually converted.
      if (tr <= 0) {
        log("ERROR: The current VTC's TR is " + std::to_string(tr) +
            " ms, milliseconds can not be converted to volumes");
        return GCM_TERMINAL_ERROR;
      }
      std::int32_t a = 0, b = 0;
      if (!msecToVolume(start, float(tr), a) || !msecToVolume(end, float(tr), b)) {
        log("ERROR: The interval (" + std::to_string(start) + ", " + std::to_string(end) +
            ") ms lies beyond the volumes a VTC can hold");
        return GCM_TERMINAL_ERROR;
      }
      // For example, 0 to 10000 ms at a TR of 2000 gives a = 0 and b = 5, so the interval runs
      // from volume 1 to 5. When the end does not round past the start, last is first, a single
      // volume.
      intv.first = a + 1;
      intv.last = a < b ? b : a + 1;
      // The 64-bit arithmetic keeps `last - first + 1` from overflowing. An interval of five
      // volumes fails when p is 5 or more, with `GCM_INVALID_PARAMETERS` rather than a terminal
      // code.
      if (std::int64_t(intv.last) - intv.first + 1 <= p) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "ERROR : The interval (%d, %d) is invalid: last-first+1 must be greater "
                      "than AR-order(%d)",
                      int(intv.first), int(intv.last), p);
        log(line);
        return GCM_INVALID_PARAMETERS;
      }
    } else {
      log("ERROR: Unknown protocol time-resolution: not volumes or msec");
      return GCM_TERMINAL_ERROR;
    }
    // Intervals are added after those already in the set. Intervals appended before an error in
    // this call remain in the set.
    set.intvs.push_back(intv);
    if (echo) log(intervalText(intv.first, intv.last));
  }
  return GCM_OK;
}

}  // namespace gcm
