// Arbitrary bytes as a POS file under a fixed registration: at most 1000 channels are taken,
// and every channel accepted lies in the host frame with finite coordinates.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "EMEGCCDUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.empty()) text.push_back('\n');
  emeg_ccd::TextLines pos;
  if (!pos.Open(fmemopen(text.data(), text.size(), "r"))) return 0;
  const emeg_ccd::Registration r = {
      {2.5f, -1.25f, 4.0f}, {10.0f, -20.0f, 30.0f}, {1.05f, 0.95f, 1.1f}, {127.5f, 130.0f, 126.0f}};
  std::vector<emeg_ccd::Channel> channels;
  const bool read = emeg_ccd::ReadCoilChannels(pos, "fuzz.pos", r, channels);
  if (channels.size() > size_t(emeg_ccd::kMaxChannels)) __builtin_trap();
  if (!read) return 0;
  for (const emeg_ccd::Channel& c : channels)
    for (const emeg_ccd::Vec3* v : {&c.position, &c.secondCoil, &c.orientation})
      for (float x : *v)
        if (!std::isfinite(x)) __builtin_trap();
  return 0;
}
