// Fuzz target of the PRT reader: any text is read or refused, never read past its end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TLZRProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLZRProtocol protocol(false, nullptr, 0);
  std::string problem;
  protocol.Parse(std::string_view(reinterpret_cast<const char*>(data), size), &problem);
  return 0;
}
