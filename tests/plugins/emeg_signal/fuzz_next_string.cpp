// getNextString on arbitrary bytes with every delimiter byte the input starts with and a few
// field lengths: it never writes past maxLen + 1 bytes and always terminates what it wrote.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "EMEGSignalRoutines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char delimiter = static_cast<char>(data[0]);
  for (int maxLen : {0, 1, 7, 64}) {
    std::FILE* f = std::tmpfile();
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::rewind(f);
    std::vector<char> out(maxLen + 1);
    while (emeg::getNextString(delimiter, out.data(), f, maxLen) == 1)
      if (std::strlen(out.data()) > static_cast<size_t>(maxLen)) __builtin_trap();
    std::fclose(f);
  }
  return 0;
}
