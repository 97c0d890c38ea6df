// rfx_granger_plugin: Granger causality mapping across several subjects, driven by a GUI
// script that sets named host parameters and names its action in "COMMAND". One object
// serves the whole script: "StartCheck" keeps the folder of the group files, "RunGCM" keeps
// the VOI, condition and subject of the last subject computed, and "PrepareForANCOVA" builds
// the group map files from them.
#include "RfxGCMPlugin.h"
#include "zr/plugin_entry.h"

ZR_PLUGIN_FACTORY(rfxgcm::GCMPlugin)
ZR_PLUGIN_TEXT(getPluginName, "RFX Granger Causality Mapping (GCM) v2.5")
ZR_PLUGIN_TEXT(getPluginDescription,
               "Computes Granger Causality Maps (<i>GCM</i>s) for a reference region (VOI) across "
               "data of multiple subjects. A generic VOI may be used for all subjects or "
               "subject-specific VOI definitions, e.g. from individual localizer experiments. For "
               "more information, consult the <b><a href=\"RFXGCM_Help/index.html\">RFX GCM Help "
               "Page</a></b>.")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: Granger causality mapping")
ZR_PLUGIN_TEXT(getHelpFile, "RFXGCM_Help/index.html")
ZR_PLUGIN_TEXT(getGUIScript, "RFXGCMPlugin.js")
ZR_PLUGIN_TEXT(getRegistrationOfGenericComponentLoader, "Overlay Granger Causality Maps (gcm)")
