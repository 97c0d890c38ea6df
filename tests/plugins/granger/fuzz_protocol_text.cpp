// Fuzz target: any bytes as a protocol file the host refused, read for the reason.
#include <cstdint>
#include <sstream>
#include <string>

#include "GCMProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  (void)gcm::protocolTextProblem(in);
  return 0;
}
