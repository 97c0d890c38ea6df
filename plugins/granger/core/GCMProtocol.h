// Intervals of a GCM condition taken from a stimulation protocol: linking a protocol file to
// the current VMR's VTC, and turning one protocol condition's intervals into volume intervals.
// Both Granger plug-ins use these; the texts they produce carry no prompt (each plug-in writes
// them with its own).
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>

#include "GCM_Pars.h"
#include "zr/host_records.h"

namespace gcm {

// Time resolutions of the host's protocol record.
inline constexpr int PRT_RESOLUTION_VOLUMES = 1;
inline constexpr int PRT_RESOLUTION_MSEC = 2;

// Links the protocol file `path` to the current VMR's VTC, whose record `vtc` holds (as
// zrGetVTCOfCurrentVMR filled it): the path becomes the record's protocol name and the record
// is handed to `store` (the module's storeVtcInHost: zrSetVTCParametersOfCurrentVMR, which
// makes the host load that protocol).
// Returns 1, or 3 with an "ERROR: ..." text in `error` when the path does not fit the record's
// field (it is refused, never cut; record and host stay as they were) or the host refuses the
// record (so a protocol loaded before is never taken for this one).
int linkProtocolToVTC(VTC_Header& vtc, const std::string& path, std::string& error,
                      const std::function<bool(VTC_Header&)>& store);

// The line under "Could not get access to protocol definition" after linking `path`: why the
// file cannot be read, else the first thing in its text that is not a protocol
// (protocolTextProblem), else that the host did not take it as a protocol.
std::string protocolProblem(const std::string& path);

// The first thing in a protocol (PRT) text that the host's protocol records cannot take, in
// words: header lines "Key: value" up to "NrOfConditions:" (at most 255), with
// "ResolutionOfTime:" Volumes, msec or usec; per condition a name, an interval count, one line
// of two whole numbers (32-bit) per interval and an optional "Color:" line of three; nothing
// after the last condition. Empty when the text is such a protocol. Reads the stream once and
// allocates nothing by the counts it reads.
std::string protocolTextProblem(std::istream& in);

// Appends the intervals of protocol condition `condition` to `set` as volume intervals
// (1-based, both ends inclusive). `tr` is the TR in milliseconds of the VTC the intervals
// belong to, `p` the autoregression order. Every text goes to `log` as one call, in order:
// for a millisecond protocol its two warnings, then per interval its volumes when `echo` is
// set, or the error that ends the step.
//
// Volume protocols are taken as they are (the engine checks them against the VTC).
// Millisecond intervals become a = int(start / TR + 0.5), b = int(end / TR + 0.5), first =
// a + 1, last = b when a < b and a + 1 otherwise; one with last - first + 1 <= p ends the step
// with 2. A millisecond protocol on a VTC whose TR is not positive, a converted bound beyond
// the int range and any other time resolution end it with 3.
int appendProtocolIntervals(const Protocol_Header& protocol,
                            const ProtocolCondition_Header& condition, std::int32_t tr, int p,
                            bool echo, GCM_VTC_intv_set& set,
                            const std::function<void(const std::string&)>& log);

}  // namespace gcm
