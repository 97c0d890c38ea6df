// The report a module hands its algorithms: log lines, message boxes, the busy cursor and
// window updates go to the host; questions are answered by the function the module gives
// (from its settings), or put to the user in a yes/no box when it gives none. Given the
// caller's BusyCursor, progress goes through that guard, so the guard knows what shows when the
// scope ends.
#pragma once

#include <functional>
#include <string>

#include "zr/busy_cursor.h"
#include "zr/host_api.h"
#include "zr/report.h"

namespace zr {

class HostReport : public Report {
 public:
  HostReport() = default;
  explicit HostReport(std::function<bool(const std::string&)> answer)
      : answer_(std::move(answer)) {}
  explicit HostReport(BusyCursor& busy, std::function<bool(const std::string&)> answer = {})
      : busy_(&busy), answer_(std::move(answer)) {}

  void information(const std::string& line) override { zrLogText(line.c_str()); }
  void warning(const std::string& message) override { zrMessageBox(message.c_str()); }
  void progress(bool working) override {
    if (busy_ != nullptr)
      working ? busy_->resume() : busy_->stop();
    else if (working)
      zrShowBusyCursor();
    else
      zrStopBusyCursor();
  }
  void repaint() override { zrUpdateActiveWindow(); }
  bool question(const std::string& text) override {
    if (answer_) return answer_(text);
    return zrYesNoMessageBox(text.c_str()) == 1;
  }

 private:
  BusyCursor* busy_ = nullptr;
  std::function<bool(const std::string&)> answer_;
};

}  // namespace zr
