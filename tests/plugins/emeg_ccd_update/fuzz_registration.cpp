// Arbitrary bytes as the registration block the host appends to an SFH: a registration that is
// accepted holds only finite numbers and no zero scale, and the fiducials go through it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "EMEGCCDUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The stream reads the caller's bytes; a copy keeps them writable for fmemopen.
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.empty()) text.push_back('\n');
  emeg_ccd::TextLines file;
  if (!file.Open(fmemopen(text.data(), text.size(), "r"))) return 0;
  emeg_ccd::Registration r;
  if (emeg_ccd::ReadRegistration(file, "fuzz.sfh", r)) return 0;
  for (const emeg_ccd::Vec3* v : {&r.t, &r.a, &r.s, &r.c})
    for (float x : *v)
      if (!std::isfinite(x)) __builtin_trap();
  for (float x : r.s)
    if (x == 0.0f) __builtin_trap();
  const emeg_ccd::Vec3 nasion = emeg_ccd::ToHost(r, {0.0f, 80.0f, 0.0f});
  (void)nasion;
  return 0;
}
