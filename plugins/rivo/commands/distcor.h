// The reversed phase-encoding plug-in: the host's script sets "task" and calls execute() once
// per user action; every task reads its inputs from the named parameters again, and only the
// log stream lives from one call to the next.
#pragma once

#include <memory>

#include "zr/host_report.h"
#include "zr/plugin_interface.h"
#include "zr/report_stream.h"

class distcor : public TLZRPluginInterface {
 public:
  ~distcor() override = default;

  bool execute() override;
  bool initPlugin() override;

  // The tasks the script names (tasks.cpp).
  void selectFMRorDMR();
  void selectVDM();
  void check();
  void estimate();
  void apply();

 private:
  // The stream every task logs through: one host log line per flush.
  zr::ReportStream& log();

  zr::HostReport report_;
  std::unique_ptr<zr::ReportStream> log_;
};
