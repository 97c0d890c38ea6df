// adaptive_smoothing_plugin: structural adaptive smoothing and segmentation of a statistical
// map.
#include "AdaptiveSmoothingPlugin.h"
#include "zr/plugin_entry.h"

// AdaptiveSmoothingPlugin is the class whose initPlugin requires host version 2.8.0 or later and
// an open document, and whose execute segments the map of one GLM contrast; the text entries below
// give its name, description, version and GUI script.
ZR_PLUGIN_FACTORY(AdaptiveSmoothingPlugin)
ZR_PLUGIN_TEXT(getPluginName, "Adaptive Smoothing Plugin")
ZR_PLUGIN_TEXT(
    getPluginDescription,
    "Structural adaptive smoothing and segmentation of statistical maps, as published in "
    "Tabelow K, Polzehl J. Structural adaptive segmentation for statistical parametric "
    "mapping. NeuroImage 2010;52:515-523.<br>"
    "For the usage of the plugin please check the "
    "<a href=\"./AdaptiveSmoothingPluginHelp/ASPHelp.html\">Help File</a>")
ZR_PLUGIN_TEXT(getAuthor, "<b>Talvoro ZR plug-in suite</b>: adaptive smoothing")
ZR_PLUGIN_TEXT(getHelpFile, "")
ZR_PLUGIN_TEXT(getPluginVersion, "1.0")
ZR_PLUGIN_TEXT(getGUIScript, "AdaptiveSmoothingPlugin.js")
