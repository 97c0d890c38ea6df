// What each of the thirteen deliverables promises the host: its entry-point texts, where
// it binds and checks the host, its minimum version and refusal message.
#pragma once

#include <string>
#include <vector>

#include "zr/host_api.h"

namespace contract {

// Names the call that looks up the host names and checks the host version: initPlugin or execute.
enum class CheckIn { InitPlugin, Execute };

// One row per deliverable. Tests index rows by position (6, 12 and 2) and assert the deliverable
// there, so reordering rows makes those tests fail.
struct ModuleSpec {
  // Base name of the shared object; modulePath adds the folder and ".so".
  const char* deliverable;
  // The host API names the module must look up, compared in table order with the rows of
  // zr::kHostApiRows that zr::inSet places in this set.
  zr::NameSet nameSet;
  // Execute rows must succeed in initPlugin without looking up any name.
  CheckIn checkIn;
  // Lowest accepted host version as major, minor, patch. The version just below it must be refused
  // and a 3.0.0 host accepted.
  int minimum[3];
  // Exact text of the single message box shown on refusal; the wording differs between rows.
  const char* refusal;
  // Exact text getPluginName must return.
  const char* name;
  const char* version;  // null: getter not exported
  // Compared exactly; an empty string means the getter returns "" rather than being absent.
  const char* guiScript;
  const char* helpFile;
  const char* registration;  // null: getter not exported
  // A fragment the description must contain; an empty one requires an empty description.
  const char* descriptionContains;
};

// clang-format off
inline const ModuleSpec kModules[] = {
  {"eeg_fmri_artifact_plugin", zr::NameSet::A, CheckIn::Execute, {1, 9, 9},
   "Can not execute this plugin - TalvoroZR version 1.9.9 or higher required.",
   "EEG-fMRI Artifact removal (MR gradients, heart pulses) ...", "1.0", "", "", nullptr, "EMEG Artifact Plugin."},
  {"libmorvane_v10", zr::NameSet::A, CheckIn::InitPlugin, {2, 2, 0},
   "Can not execute this plugin - Talvoro ZR version 2.2 or higher required.",
   "morvane (v1.0)", "", "morvane_v10.js", "Located at the Talvoro support site.", nullptr,
   "Fieldmap-based EPI distortion correction using the pixelshift algorithm"},
  {"libRIVO", zr::NameSet::C, CheckIn::InitPlugin, {2, 6, 0},
   "Error: Talvoro ZR version 2.6 or higher required.",
   "RIVO v1.1 (batch)", "1.1", "RIVO_v11.js", "RivoPluginHelp/index.html", nullptr, "(RIVO 1.1), KWZ~~<BR>"},
  {"emeg_ica_plugin", zr::NameSet::A, CheckIn::Execute, {2, 1, 0},
   "Can not execute this plugin - TalvoroZR version 2.1.0 or higher required.",
   "EEG/MEG Temporal Independent Component Analysis ...", "2.0", "EMEGTemporalICAPlugin.js", "", nullptr, "FastICA"},
  {"emeg_ccd_update_plugin", zr::NameSet::A, CheckIn::Execute, {2, 2, 0},
   "Can not execute this plugin - TalvoroZR version 2.2.0 or higher required.",
   "EEG/MEG Channel configuration data update from SFH/POS ...", "0.0", "EMEGCCDUpdatePlugin.js", "", nullptr, ""},
  {"granger_plugin", zr::NameSet::A, CheckIn::InitPlugin, {2, 1, 0},
   "Sorry, can not execute the GCM plugin - TalvoroZR version 2.1.0 or higher required.",
   "Granger Causality Mapping (GCM) v1.6", nullptr, "", "GCM_Help/main.html",
   "Overlay Granger Causality Maps (gcm)", "GCM_Help/main.html"},
  {"mlr_plugin", zr::NameSet::C, CheckIn::InitPlugin, {2, 6, 0},
   "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required.",
   "Multivariate Linear Regression (MLR) Analysis ...", "1.1", "MLRPlugin.js", "",
   "Overlay multivariate linear regression maps (mlr)", "MLRPluginHelp/MLRPluginHelp.html"},
  {"rfx_granger_plugin", zr::NameSet::AP, CheckIn::InitPlugin, {2, 2, 0},
   "Sorry, can not execute the GCM plugin - TalvoroZR version 2.2.0 or higher required.",
   "RFX Granger Causality Mapping (GCM) v2.5", nullptr, "RFXGCMPlugin.js", "RFXGCM_Help/index.html",
   "Overlay Granger Causality Maps (gcm)", "RFXGCM_Help/index.html"},
  {"emeg_obs_plugin", zr::NameSet::A, CheckIn::Execute, {1, 8, 3},
   "Can not execute this plugin - TalvoroZR version 1.8.3 or higher required.",
   "EEG/MEG artifact removal with optimal basis set (OBS) approach ...", "0.0", "", "", nullptr,
   "EEG/MEG distributed solution plugin online help"},
  {"asl_volume_plugin", zr::NameSet::B, CheckIn::Execute, {2, 6, 0},
   "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required.",
   "ASL Perfusion Volume Data Processing Plugin...", "1.0.0", "ASLVolumePlugin.js", "", nullptr,
   "ASLPluginHelp/ASLPluginHelp.html"},
  {"asl_slice_plugin", zr::NameSet::B, CheckIn::Execute, {2, 6, 0},
   "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required.",
   "ASL Perfusion Slice Data Processing Plugin...", "1.0.0", "ASLSlicePlugin.js", "", nullptr,
   "ASLPluginHelp/ASLPluginHelp.html"},
  {"mdss_plot_plugin", zr::NameSet::C, CheckIn::Execute, {2, 6, 0},
   "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required.",
   "Multidimensional Scaling Similarity (MDSS) Plot ...", nullptr, "MDSSPlotPlugin.js", "", "",
   "MDSSPlotPluginHelp/MDSSPlotPluginHelp.html\">MDSS Plot Plugin Online Help</a>"},
  {"adaptive_smoothing_plugin", zr::NameSet::C, CheckIn::InitPlugin, {2, 8, 0},
   "Can not execute this plugin - Talvoro ZR version 2.8.0 or higher required.",
   "Adaptive Smoothing Plugin", "1.0", "AdaptiveSmoothingPlugin.js", "", nullptr,
   "./AdaptiveSmoothingPluginHelp/ASPHelp.html"},
};
// clang-format on

inline std::string modulePath(const char* deliverable) {
  // Joins ZR_MODULES_DIR, a slash, the deliverable and ".so".
  return std::string(ZR_MODULES_DIR) + "/" + deliverable + ".so";
}

}  // namespace contract
