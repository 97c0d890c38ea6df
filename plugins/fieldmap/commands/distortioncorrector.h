// The fieldmap plug-in object and the message helpers through which the fieldmap code talks
// to the user. The helpers need no plug-in object, so the toolbox routines call them directly.
#pragma once

#include "zr/plugin_interface.h"

namespace morvane {

// The prefix of the plug-in's own log lines (not of the driver's), and of the lines the
// boundary writes for anything thrown out of a command.
inline constexpr const char* kLogPrefix = "morvane > ";

class distortioncorrector : public TLZRPluginInterface {
 public:
  ~distortioncorrector() override;
  bool execute() override;
  bool initPlugin() override;

  static void useMsgBox(const char* text);
  static int intWindow(const char* prompt, int defaultValue, int minimum, int maximum);
  // "morvane > <text>" with the prefix, the text alone without.
  static void sendLogText(const char* text, bool prefix);
};

}  // namespace morvane
