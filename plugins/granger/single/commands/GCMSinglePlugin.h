// The single-subject Granger plug-in object: every run asks its questions through the host's
// dialogs and hands the engine one parameter set.
#pragma once

#include <sstream>
#include <string>

#include "GCM_Pars.h"
#include "zr/host_records.h"
#include "zr/plugin_interface.h"

namespace gcm_single {

class GCMPlugin : public TLZRPluginInterface {
 public:
  bool initPlugin() override;
  bool execute() override;

 private:
  bool run();
  void readParameterFile(gcm::GCM_Pars& pars, std::ostringstream& err);
  int gcmGetParametersFromUser(gcm::GCM_Pars& pars, const VOIs_Header& vois);
  int gcmGetVOIParametersFromUser(gcm::GCM_Pars& pars, const VOIs_Header& vois);
  int gcmGetVtcsForConditionFromUser(gcm::GCM_Pars& pars, gcm::GCM_Cond_Pars& cond, int method);
  int gcmGetVtcPairsForConditionFromUser(gcm::GCM_Pars& pars, gcm::GCM_Cond_Pars& cond, int method);
  int intervalsOfSet(gcm::GCM_VTC_intv_set& set, const std::string& path, int p, int method);
  int gcmGetVtcBeginEndFromUser(gcm::GCM_VTC_intv_set& set, const std::string& path, int p);
  int gcmGetVtcIntvsFromUser(gcm::GCM_VTC_intv_set& set, const std::string& path, int p);
  static bool checkVTC(gcm::GCM_Pars& pars, const std::string& path);

  void echo(const std::string& text) const;

  bool echo_ = true;  // the user's selections are written to the log as they are made
};

}  // namespace gcm_single
