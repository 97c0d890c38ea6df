// Fuzz target: any bytes as "GCMPlugin.ini".
#include <cstdint>
#include <sstream>
#include <string>

#include "GCM_Pars.h"

// Any bytes become the INI stream. The result and message are dropped, so only crashes or hangs in
// loadINIFile show.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream msg;
  gcm::GCM_Pars pars;
  gcm::loadINIFile(in, pars, msg);
  return 0;
}
