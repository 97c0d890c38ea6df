// The host's busy cursor for the span of a scope: shown on construction, stopped once when
// the scope ends, however it ends, unless stopped earlier by hand (before a message box, say).
// A guard built hidden shows nothing until resume(); a stop of a cursor that does not show
// calls nothing.
#pragma once

#include "zr/host_api.h"

namespace zr {

class BusyCursor {
 public:
  BusyCursor() { zrShowBusyCursor(); }
  struct Hidden {};
  static constexpr Hidden hidden{};
  explicit BusyCursor(Hidden) : shown_(false) {}
  ~BusyCursor() { stop(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

  // Stops the cursor now; the end of the scope then does nothing.
  void stop() {
    if (shown_) zrStopBusyCursor();
    shown_ = false;
  }
  // Shows it again after a stop (a question answered, the work goes on).
  void resume() {
    if (!shown_) zrShowBusyCursor();
    shown_ = true;
  }
  bool shown() const { return shown_; }

 private:
  bool shown_ = true;
};

}  // namespace zr
