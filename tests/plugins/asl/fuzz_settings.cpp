// The settings reader on arbitrary text: every line read or left at its default, never a read
// past the text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ASLSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  asl::ParseSettings(in);
  return 0;
}
