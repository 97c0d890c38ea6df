// Stimulation protocols written for generated data sets, in the PRT text layout the host and
// the plug-ins read: CR LF line ends, keys padded so values begin in column 21, one block per
// condition with its interval count, "onset offset" lines and a colour. Times are written as
// given, already in the protocol's unit, rounded to whole numbers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zr::synth {

enum class PrtTime { Usec, Msec, Volumes };

struct PrtCondition {
  std::string name;
  std::vector<std::pair<double, double>> intervals;  // onset, offset
  int colour[3] = {255, 0, 0};
};

// The text of a protocol.
std::string PrtText(PrtTime unit, const std::string& experiment,
                    const std::vector<PrtCondition>& conditions);
// Writes it; throws std::runtime_error naming the file when it cannot be written whole.
void WritePrt(const std::string& path, PrtTime unit, const std::string& experiment,
              const std::vector<PrtCondition>& conditions);

}  // namespace zr::synth
