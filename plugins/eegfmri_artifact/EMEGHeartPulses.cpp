// Heart-pulse triggers from all channels together, and each channel's heart-pulse model.
#include "EMEGFileConverter.h"

bool TLZRPluginEMEGFileConverter::ExtractHeartPulseTriggers() {
  return StepNotBuiltYet("ExtractHeartPulseTriggers");
}

bool TLZRPluginEMEGFileConverter::ModelHeartPulses(int) {
  return StepNotBuiltYet("ModelHeartPulses");
}
