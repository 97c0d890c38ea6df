// Steps of the run that later versions of this plug-in provide. Each ends the run with a
// log line saying so, so that no run reports work it has not done.
#include "EMEGFileConverter.h"

bool TLZRPluginEMEGFileConverter::ProcessChannels() {
  return StepNotBuiltYet("ProcessChannels");
}
