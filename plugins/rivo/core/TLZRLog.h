// The reversed phase-encoding plug-in's log: an output stream whose every flush becomes one
// line of a report (the module's report is the host's log) or of a line function (tests).
// Host-free.
#pragma once

#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "zr/report.h"

class TLZRLog : public std::ostream {
 public:
  using LogFunction = void (*)(const char*);

  explicit TLZRLog(LogFunction log);
  // Lines go to report.information(); the report must outlive the stream.
  explicit TLZRLog(zr::Report& report);
  ~TLZRLog() override;

  class TLZRBuf : public std::stringbuf {
   public:
    explicit TLZRBuf(std::function<void(const std::string&)> line);
    ~TLZRBuf() override;

   protected:
    // Hands the whole text written since the last flush to the host as one line, also when
    // it is empty.
    int sync() override;

   private:
    std::function<void(const std::string&)> line_;
  };

 private:
  TLZRBuf* buffer_;
};
