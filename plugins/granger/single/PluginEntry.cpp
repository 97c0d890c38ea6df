// granger_plugin: Granger causality mapping for one subject. A run asks, through the host's
// dialogs, for the reference VOIs, how intervals are given, the conditions with their VTCs and
// intervals, and a result prefix; the engine then writes one ".gcm" and one ".log" per VOI.
#include "GCMSinglePlugin.h"
#include "zr/plugin_entry.h"

ZR_PLUGIN_FACTORY(gcm_single::GCMPlugin)
ZR_PLUGIN_TEXT(getPluginName, "Granger Causality Mapping (GCM) v1.6")
ZR_PLUGIN_TEXT(getPluginDescription,
               "Computes Granger Causality Maps (<i>GCM</i>s) for selected reference regions "
               "(VOIs).<br><br>Granger causality mapping is a technique which explores directed "
               "influences (effective connectivity) between distinct regions in fMRI data. See "
               "The <b><a href=\"GCM_Help/main.html\">GCM Help Pages</a></b> for more...<br>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: Granger causality mapping")
ZR_PLUGIN_TEXT(getHelpFile, "GCM_Help/main.html")
ZR_PLUGIN_TEXT(getGUIScript, "")
ZR_PLUGIN_TEXT(getRegistrationOfGenericComponentLoader, "Overlay Granger Causality Maps (gcm)")
