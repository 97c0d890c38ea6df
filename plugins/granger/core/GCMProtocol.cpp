#include "GCMProtocol.h"

#include <cstdio>
#include <cstring>

#include "GCMComputer.h"
#include "zr/file_problem.h"

namespace gcm {

int linkProtocolToVTC(VTC_Header& vtc, const std::string& path, std::string& error,
                      const std::function<bool(VTC_Header&)>& store) {
  if (path.size() >= sizeof vtc.ProtocolFileName) {
    error = "ERROR: The protocol path is longer than " +
            std::to_string(sizeof vtc.ProtocolFileName - 1) +
            " characters, the VTC can not link it: " + path;
    return GCM_TERMINAL_ERROR;
  }
  std::memset(vtc.ProtocolFileName, 0, sizeof vtc.ProtocolFileName);
  std::memcpy(vtc.ProtocolFileName, path.data(), path.size());
  if (!store(vtc)) {
    error = "ERROR: Could not link the protocol to the VTC: " + path;
    return GCM_TERMINAL_ERROR;
  }
  return GCM_OK;
}

std::string protocolProblem(const std::string& path) {
  const std::string problem = zr::fileReadProblem(path);
  return "ERROR: " +
         (problem.empty() ? path + ": the host did not read it as a protocol" : problem);
}

namespace {

// int(ms / TR + 0.5) with the quotient in float, as the host's TR is a float of the VTC; false
// when the volume (and the one after it) would not be an int.
bool msecToVolume(std::int32_t ms, float tr, std::int32_t& volume) {
  const float quotient = float(ms) / tr;
  const double rounded = double(quotient) + 0.5;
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
      intv.first = start;
      intv.last = end;
    } else if (resolution == PRT_RESOLUTION_MSEC) {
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
      intv.first = a + 1;
      intv.last = a < b ? b : a + 1;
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
    set.intvs.push_back(intv);
    if (echo) log(intervalText(intv.first, intv.last));
  }
  return GCM_OK;
}

}  // namespace gcm
