// Removal of the MR gradient artifact from the part of a channel above 1 Hz. Kept in a file
// of its own so that a test program can put its own version in its place.
#include "EMEGFileConverter.h"

bool TLZRPluginEMEGFileConverter::RemoveMRGradientArtifacts() {
  return StepNotBuiltYet("RemoveMRGradientArtifacts");
}
