// Fixtures of the OBS plug-in's tests: CTC files read back byte by byte (independently of the
// file library the plug-in uses), protocols written as the host reads them, and one call of
// the real module through the stand-in host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "synth/prt.h"
#include "zrsim/host.h"
#include "zrtest/support.h"

namespace obs_test {

using Lines = std::vector<std::string>;

// A CTC file of DataType 1 (float) or 3 (int16 with per-channel scale and offset), without
// compression or conditions, read from its bytes.
struct CtcData {
  zrtest::Bytes bytes;
  uint32_t dataType = 0, ordering = 0, channels = 0, samples = 0;
  float fs = 0;
  std::vector<float> offsets, scales;
  size_t dataStart = 0;

  size_t SampleSize() const { return dataType == 3 ? 2 : 4; }
  // Byte position of sample i of channel c.
  size_t At(uint32_t c, uint32_t i) const {
    const size_t element = ordering == 2 ? size_t(i) * channels + c : size_t(c) * samples + i;
    return dataStart + element * SampleSize();
  }
  double Value(uint32_t c, uint32_t i) const;
  std::vector<double> Channel(uint32_t c) const;
};
CtcData ReadCtc(const std::string& path);

// Writes a float CTC (DataType 1) of the given rows, channel- or time-major.
void WriteFloatCtc(const std::string& path, const std::vector<std::vector<float>>& rows, float fs,
                   uint32_t ordering = 1);

// A protocol file of one condition whose intervals start (and end) at `starts`, already in
// the protocol's unit.
void WriteProtocol(const std::string& path, zr::synth::PrtTime unit, const std::string& condition,
                   const std::vector<long long>& starts);

// One call of the module: a fresh stand-in host with a small VMR open (unless withVMR is
// false), the file answers (data set, then protocol) and the integer answers in order
// (condition, pre, post, E, P); nullopt: cancelled.
struct Call {
  std::string workdir;
  std::vector<std::optional<std::string>> files;
  std::vector<std::optional<int>> numbers;
  bool withVMR = true;
};

struct Outcome : zrsim::RunRecord {
  bool result = false;

  bool Logged(const std::string& line) const;
  // The prompts of the integer dialogs asked, in order.
  Lines IntegerPrompts() const;
};

Outcome RunPlugin(const Call& call);

// The windows [trigger - pre, trigger + post] that lie inside a recording of `samples`
// samples, as a per-sample mask.
std::vector<bool> WindowMask(const std::vector<long long>& triggers, int pre, int post,
                             uint32_t samples);

// Every sample outside the mask holds the same bytes in both files, and the headers agree.
// Empty when so; else the first difference.
std::string DifferenceOutside(const CtcData& before, const CtcData& after,
                              const std::vector<bool>& mask);

}  // namespace obs_test
