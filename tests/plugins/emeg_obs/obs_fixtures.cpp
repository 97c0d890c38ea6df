#include "obs_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "zrsim/module.h"

namespace obs_test {

double CtcData::Value(uint32_t c, uint32_t i) const {
  const size_t at = At(c, i);
  // Type 3 stores int16 raw values. The 16-bit word is reinterpreted as signed, then scaled and
  // offset per channel: a word of all ones is -1, so with scale 0.5 and offset 10 it reads as 9.5.
  if (dataType == 3) return double(int16_t(zrtest::U16At(bytes, at))) * scales[c] + offsets[c];
  return zrtest::F32At(bytes, at);
}

std::vector<double> CtcData::Channel(uint32_t c) const {
  std::vector<double> values(samples);
  for (uint32_t i = 0; i < samples; ++i) values[i] = Value(c, i);
  return values;
}

CtcData ReadCtc(const std::string& path) {
  CtcData d;
  d.bytes = zrtest::ReadFileBytes(path);
  const auto& b = d.bytes;
  if (b.size() < 32) throw std::runtime_error(path + ": too short for a CTC header");
  if (zrtest::U32At(b, 4) != 0) throw std::runtime_error(path + ": compressed");
  d.dataType = zrtest::U32At(b, 8);
  d.ordering = zrtest::U32At(b, 12);
  d.channels = zrtest::U32At(b, 16);
  d.samples = zrtest::U32At(b, 20);
  d.fs = zrtest::F32At(b, 24);
  // Data type 3 places one float offset and then one float scale for each channel after the fixed
  // 28 bytes. Data type 1 places none, so its condition count sits at 28.
  size_t at = 28;
  if (d.dataType == 3) {
    for (uint32_t c = 0; c < d.channels; ++c, at += 4) d.offsets.push_back(zrtest::F32At(b, at));
    for (uint32_t c = 0; c < d.channels; ++c, at += 4) d.scales.push_back(zrtest::F32At(b, at));
  } else if (d.dataType != 1) {
    throw std::runtime_error(path + ": data type " + std::to_string(d.dataType));
  }
  if (zrtest::U32At(b, at) != 0) throw std::runtime_error(path + ": has conditions");
  d.dataStart = at + 4;
  // The body must exactly fill the rest of the file. For example, 2 float channels of 4000 samples
  // need 32 + 2 * 4000 * 4 = 32032 bytes.
  if (b.size() != d.dataStart + size_t(d.channels) * d.samples * d.SampleSize())
    throw std::runtime_error(path + ": size does not match its header");
  return d;
}

void WriteFloatCtc(const std::string& path, const std::vector<std::vector<float>>& rows, float fs,
                   uint32_t ordering) {
  const uint32_t channels = uint32_t(rows.size()), samples = uint32_t(rows.at(0).size());
  zrtest::ByteWriter w;
  // The fields are version 1, no compression, data type 1, the ordering, the channel and sample
  // counts, fs, and zero conditions. This matches the header that ReadCtc accepts.
  w.U32(1).U32(0).U32(1).U32(ordering).U32(channels).U32(samples).F32(fs).U32(0);
  if (ordering == 2) {
    for (uint32_t i = 0; i < samples; ++i)
      for (uint32_t c = 0; c < channels; ++c) w.F32(rows[c][i]);
  } else {
    for (const auto& row : rows)
      for (float v : row) w.F32(v);
  }
  w.Save(path);
}

void WriteProtocol(const std::string& path, zr::synth::PrtTime unit, const std::string& condition,
                   const std::vector<long long>& starts) {
  zr::synth::PrtCondition c;
  c.name = condition;
  for (long long s : starts) c.intervals.emplace_back(double(s), double(s));
  zr::synth::WritePrt(path, unit, "OBS test", {c});
}

namespace {
const zrsim::Module& ObsModule() {
  // The module is loaded on the first call and kept for the whole process. If loading throws, the
  // static is not set, so a later call tries to load it again.
  static std::unique_ptr<zrsim::Module> module = [] {
    std::string error;
    auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/emeg_obs_plugin.so", &error);
    if (!loaded) throw std::runtime_error("cannot load emeg_obs_plugin: " + error);
    return loaded;
  }();
  return *module;
}
}  // namespace

bool Outcome::Logged(const std::string& line) const {
  for (const auto& l : log)
    if (l == line) return true;
  return false;
}

Lines Outcome::IntegerPrompts() const {
  Lines prompts;
  for (const auto& d : dialogs)
    if (d.call == "zrGetIntegerInput") prompts.push_back(d.texts.at(0));
  return prompts;
}

Outcome RunPlugin(const Call& call) {
  // The reset has to come before the answers are queued, or it would throw them away. The answers
  // are consumed in queue order, and nullopt cancels that dialog.
  zrsim::reset();
  if (!call.workdir.empty()) zrsim::setWorkdir(call.workdir);
  if (call.withVMR) {
    zrsim::VMR vmr;
    vmr.name = "anatomy.vmr";
    vmr.dims[0] = vmr.dims[1] = vmr.dims[2] = 4;
    EXPECT_GE(zrsim::addVMR(vmr), 0);
  }
  for (const auto& file : call.files)
    zrsim::queueAnswer("zrGetOpenFileName", file ? zrsim::Answer(*file) : std::nullopt);
  for (const auto& number : call.numbers)
    zrsim::queueAnswer("zrGetIntegerInput",
                       number ? zrsim::Answer(static_cast<long long>(*number)) : std::nullopt);
  auto plugin = ObsModule().create();
  EXPECT_TRUE(plugin->initPlugin());
  const bool result = plugin->execute();
  return {zrsim::finishRunRecord(), result};
}

std::vector<bool> WindowMask(const std::vector<long long>& triggers, int pre, int post,
                             uint32_t samples) {
  std::vector<bool> mask(samples, false);
  for (long long t : triggers) {
    // A window that crosses either end of the recording is skipped entirely. With 2000 samples,
    // pre 20 and post 40, trigger 10 is dropped, trigger 1959 is kept, and trigger 1960 is
    // dropped.
    if (t - pre < 0 || t + post > (long long)samples - 1) continue;
    for (long long i = t - pre; i <= t + post; ++i) mask[size_t(i)] = true;
  }
  return mask;
}

std::string DifferenceOutside(const CtcData& before, const CtcData& after,
                              const std::vector<bool>& mask) {
  // The sizes are checked first so that the header comparison and the indexing with before's
  // layout cannot read past after's bytes.
  if (before.bytes.size() != after.bytes.size()) return "file sizes differ";
  if (std::memcmp(before.bytes.data(), after.bytes.data(), before.dataStart) != 0)
    return "headers differ";
  for (uint32_t c = 0; c < before.channels; ++c)
    for (uint32_t i = 0; i < before.samples; ++i) {
      if (mask[i]) continue;
      const size_t at = before.At(c, i);
      if (std::memcmp(&before.bytes[at], &after.bytes[at], before.SampleSize()) != 0)
        return "channel " + std::to_string(c) + " sample " + std::to_string(i) + " changed";
    }
  return "";
}

}  // namespace obs_test
