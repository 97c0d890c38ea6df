// libmorvane_v10: fieldmap-based correction of EPI distortions.
#include "distortioncorrector.h"
#include "fieldmapdriver.h"
#include "zr/host_check.h"
#include "zr/plugin_entry.h"

namespace morvane {

// The destructor is defaulted out of line here, in this file rather than in the header.
distortioncorrector::~distortioncorrector() = default;

// The result of the host check, which requires version 2.2.0, is returned through zr::runGuarded
// under kLogPrefix, and that is the value initPlugin reports.
bool distortioncorrector::initPlugin() {
  return zr::runGuarded(kLogPrefix, [] {
    return zr::bindAndCheckHost(
        {2, 2, 0}, "Can not execute this plugin - Talvoro ZR version 2.2 or higher required.");
  });
}

// Hands runfieldmapcommand to executecommand and passes back its result unchanged.
bool distortioncorrector::execute() {
  return executecommand(runfieldmapcommand);
}

}  // namespace morvane

using morvane::distortioncorrector;

// The factory and the text getters below are what the host reads to create the plugin and to list
// its name, description, author, help, version and GUI script.
ZR_PLUGIN_FACTORY(distortioncorrector)
ZR_PLUGIN_TEXT(getPluginName, "morvane (v1.0)")
ZR_PLUGIN_TEXT(getPluginDescription,
               "Fieldmap-based EPI distortion correction using the pixelshift algorithm "
               "(Jezzard P, Balaban RS. Correction for geometric distortion in echo planar "
               "images from B0 field variations. Magn Reson Med 1995;34:65-73).<BR>"
               "Please consult the manual (PDF) for usage and background information.<BR>")
ZR_PLUGIN_TEXT(getAuthor,
               "<I>Talvoro ZR plug-in suite: fieldmap distortion correction, made for the "
               "Talvoro ZR workbench</I>")
ZR_PLUGIN_TEXT(getHelpFile, "Located at the Talvoro support site.")
ZR_PLUGIN_TEXT(getPluginVersion, "")
ZR_PLUGIN_TEXT(getGUIScript, "morvane_v10.js")
