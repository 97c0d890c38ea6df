// The converter of an artifact run: the plain converter with the artifact run sequence.
#pragma once

#include "EMEGFileConverter.h"

class EMEGArtifactPreprocessor : public TLZRPluginEEGFileConverter {
 public:
  using TLZRPluginEEGFileConverter::TLZRPluginEEGFileConverter;
  // Version check, import, processing, then the CTC, PRT and CCD outputs; the first false
  // step ends the run.
  bool execute(int major, int minor, int sub) override;
};
