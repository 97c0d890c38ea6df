// Fixtures of the temporal ICA plug-in's tests: CTC and CCD files written byte by byte, and
// one call of the real module through the stand-in host with what it left behind.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrtest/support.h"

namespace ica_test {

using Lines = std::vector<std::string>;
using Rows = std::vector<std::vector<float>>;  // one row per channel

// A CTC file as its bytes. Rows are per channel; the sample ordering decides how they are
// laid out (1: channel after channel, 2: time point after time point).
struct CtcFile {
  unsigned version = 1;
  unsigned ordering = 1;
  float samplingFrequency = 250.0f;
  Rows rows;                                        // DataType 1
  std::vector<std::vector<int16_t>> raw;            // DataType 3 when not empty
  std::vector<float> offsets, scales;               // DataType 3
  std::vector<std::array<uint32_t, 3>> conditions;  // trials, pre- and post-samples
  std::optional<uint32_t> channels, samples;        // header counts other than the data's

  zrtest::ByteWriter Bytes() const {
    const bool int16 = !raw.empty();
    const uint32_t nCh = channels ? *channels : uint32_t(int16 ? raw.size() : rows.size());
    const size_t dataT =
        int16 ? (raw.empty() ? 0 : raw[0].size()) : (rows.empty() ? 0 : rows[0].size());
    const uint32_t T = samples ? *samples : uint32_t(dataT);
    zrtest::ByteWriter w;
    w.U32(version).U32(0).U32(int16 ? 3 : 1).U32(ordering).U32(nCh).U32(T).F32(samplingFrequency);
    if (int16) {
      for (float o : offsets) w.F32(o);
      for (float s : scales) w.F32(s);
    }
    w.U32(uint32_t(conditions.size()));
    for (size_t k = 0; k < 3; ++k)
      for (const auto& c : conditions) w.U32(c[k]);
    const size_t n = int16 ? raw.size() : rows.size();
    auto sample = [&](size_t c, size_t t) {
      if (int16)
        w.I16(raw[c][t]);
      else
        w.F32(rows[c][t]);
    };
    if (ordering == 2) {
      for (size_t t = 0; t < dataT; ++t)
        for (size_t c = 0; c < n; ++c) sample(c, t);
    } else {
      for (size_t c = 0; c < n; ++c)
        for (size_t t = 0; t < dataT; ++t) sample(c, t);
    }
    return w;
  }
  void Save(const std::string& path, size_t keep = SIZE_MAX) const { Bytes().Save(path, keep); }
};

// A channel-configuration file: the 584-byte header naming its CTC, then the channel records.
inline zrtest::ByteWriter CcdBytes(const std::string& ctcName, unsigned channels, unsigned exported,
                                   double rate = 250.0, std::uint32_t samples = 250) {
  zrtest::ByteWriter w;
  w.U8(0).Text(ctcName, 256).Text("", 256).U16(channels).F64(rate).F64(1000.0).U32(samples);
  w.U16(1).U16(exported).F64(250.0).F64(1000.0).F64(0.0).F64(996.0).U32(250);
  w.U8(0).Zeros(8);
  for (unsigned c = 0; c < channels; ++c) w.Text("Ch" + std::to_string(c + 1), 32).Zeros(388);
  return w;
}

// One call of the module: a fresh stand-in host (version 3.0.0 unless given, a small VMR open
// unless asked otherwise), the parameters and dialog answers set, then execute().
struct Call {
  std::map<std::string, std::string> strings;
  std::map<std::string, int> ints;
  std::map<std::string, float> floats;
  // Open-file dialog answers, in order; nullopt: cancelled.
  std::vector<std::optional<std::string>> files;
  bool withVMR = true;
  std::array<int, 3> version = {3, 0, 0};
  std::vector<std::string> hidden;
};

struct Outcome : zrsim::RunRecord {
  bool result = false;

  // The values a parameter was set to, in order.
  std::vector<std::string> SetValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& e : parameters)
      if (e.op == "set" && e.name == name) values.push_back(e.value);
    return values;
  }
  bool WasRead(const std::string& prefix) const {
    for (const auto& e : parameters)
      if (e.op == "get" && e.name.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// Opens a small anatomical volume as the current document.
void OpenVMR();

// The module, loaded once per process as a host does.
const zrsim::Module& IcaModule();

// Prepares the stand-in host for a call without running it.
void PrepareHost(const Call& call);
// Runs one call of a new plug-in object on the prepared host.
Outcome Execute();
inline Outcome RunCall(const Call& call) {
  PrepareHost(call);
  return Execute();
}

// nCh rows of T samples, uniform in [-scale, scale), plus a different offset per channel so
// that the means matter.
Rows RandomRows(int nCh, int T, unsigned seed, float scale = 50.0f);

// The two blank lines every call that passes the host check starts with.
inline Lines Head(Lines rest = {}) {
  Lines lines{" ", " "};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// The header report after a data set was read.
Lines HeaderReport(int channels, const std::string& frequency, int samples);

}  // namespace ica_test
