// The fieldmap code's three ways to talk to the user.
#include "distortioncorrector.h"
#include "zr/host_api.h"
#include "zr/log.h"

namespace morvane {

void distortioncorrector::useMsgBox(const char* text) {
  zrMessageBox(text ? text : "");
}

int distortioncorrector::intWindow(const char* prompt, int defaultValue, int minimum, int maximum) {
  return zrGetIntegerInput(prompt ? prompt : "", defaultValue, minimum, maximum);
}

void distortioncorrector::sendLogText(const char* text, bool prefix) {
  static const zr::Log tagged(kLogPrefix), untagged;
  (prefix ? tagged : untagged)(text ? text : "");
}

}  // namespace morvane
