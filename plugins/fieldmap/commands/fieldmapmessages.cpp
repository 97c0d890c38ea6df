// The fieldmap code's three ways to talk to the user.
#include <string>

#include "distortioncorrector.h"
#include "zr/host_api.h"

namespace morvane {

void distortioncorrector::useMsgBox(const char* text) {
  zrMessageBox(text ? text : "");
}

int distortioncorrector::intWindow(const char* prompt, int defaultValue, int minimum, int maximum) {
  return zrGetIntegerInput(prompt ? prompt : "", defaultValue, minimum, maximum);
}

void distortioncorrector::sendLogText(const char* text, bool prefix) {
  const char* body = text ? text : "";
  if (!prefix) {
    zrLogText(body);
    return;
  }
  zrLogText((std::string("morvane > ") + body).c_str());
}

}  // namespace morvane
