// The ASL settings through the host: the script's parameters written to and read from a
// settings file.
#pragma once

#include <string>

#include "ASLSettingsFile.h"

namespace asl {

// The settings the script holds now, naming `fileName` in line 3.
AcquisitionSettings SettingsFromScript(const std::string& fileName);
// Reads a settings file into the script parameters, or sets the defaults when it cannot be
// opened; both say so in the log.
void ReadSettingsIntoScript(const std::string& path);
// "ExportSettingsToFile" and "ImportSettingsFromFile" after the document listing: the dialog,
// then the write or read in the working folder. Both return true, also when cancelled.
bool ExportSettingsToFile();
bool ImportSettingsFromFile();

}  // namespace asl
